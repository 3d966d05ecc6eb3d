// The closed family of events an answer arrives as, and the interface of the
// sources that compose answers (on this computer or on the service).
#pragma once

#include <QCoroAsyncGenerator>
#include <QString>
#include <variant>

#include "answer/answer_request.h"

namespace cartolan {

// A piece of answer text; pieces are appended in arrival order.
struct AnswerToken {
  QString text;
  bool operator==(const AnswerToken&) const = default;
};

// A note shown under the answer; a later note replaces an earlier one.
struct AnswerNote {
  QString text;
  bool operator==(const AnswerNote&) const = default;
};

// The answer failed. The message is a complete sentence for the user;
// retryable tells whether asking again can help.
struct AnswerFailed {
  QString message;
  bool retryable = false;
  bool operator==(const AnswerFailed&) const = default;
};

// The answer is complete. Consumers rely on the end of the sequence, not on
// this event: a sequence may end without it.
struct AnswerDone {
  bool operator==(const AnswerDone&) const = default;
};

using AnswerEvent = std::variant<AnswerToken, AnswerNote, AnswerFailed, AnswerDone>;

// Composes the answer to one request as a sequence of events.
class AnswerSource {
 public:
  virtual ~AnswerSource() = default;

  // True for a composer that runs on this computer; false for one that sends
  // the passages to the service.
  virtual bool isOnDevice() const = 0;

  // The events of the answer to `request`. Nothing runs before the first pull,
  // the next event is worked on only when it is pulled, and destroying the
  // generator cancels the work, also while it works on an event. Every problem the source knows of comes as an
  // AnswerFailed event, which is then the last one; the generator throws only
  // on faults it cannot describe. The source must outlive the generator.
  virtual QCoro::AsyncGenerator<AnswerEvent> generate(AnswerRequest request) = 0;
};

}  // namespace cartolan
