// Runs a coroutine to its end from a test, in a nested event loop. QCoro's own
// waitFor never returns when the task throws, so failures are caught here and
// handed back as their message.
#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>
#include <optional>

#include "data/user_error.h"

namespace cartolan::test {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::optional<QString> error;  // the UserError's message, or what() of any other exception
};

template <typename T>
QCoro::Task<Outcome<T>> captureOutcome(QCoro::Task<T> task) {
  Outcome<T> outcome;
  try {
    outcome.value = co_await std::move(task);
  } catch (const UserError& e) {
    outcome.error = e.message();
  } catch (const std::exception& e) {
    outcome.error = QString::fromUtf8(e.what());
  }
  co_return outcome;
}

// The task's value, or the text of the failure it ended with.
template <typename T>
Outcome<T> await(QCoro::Task<T>&& task) {
  return QCoro::waitFor(captureOutcome(std::move(task)));
}

}  // namespace cartolan::test
