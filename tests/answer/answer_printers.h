// Lets GoogleTest show answer events as what they say, in failure messages.
#pragma once

#include <ostream>
#include <variant>

#include "answer/answer_event.h"
#include "support/qt_printers.h"

namespace cartolan {

inline void PrintTo(const AnswerFailed& failed, std::ostream* os) {
  *os << "AnswerFailed(\"" << failed.message.toStdString() << "\", " << (failed.retryable ? "retryable" : "final")
      << ")";
}

inline void PrintTo(const AnswerEvent& event, std::ostream* os) {
  std::visit(
      [os](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AnswerToken>) {
          *os << "AnswerToken(\"" << e.text.toStdString() << "\")";
        } else if constexpr (std::is_same_v<E, AnswerNote>) {
          *os << "AnswerNote(\"" << e.text.toStdString() << "\")";
        } else if constexpr (std::is_same_v<E, AnswerFailed>) {
          PrintTo(e, os);
        } else {
          *os << "AnswerDone";
        }
      },
      event);
}

}  // namespace cartolan
