// The local language model as the on-device composer sees it: one reply to
// one system message and one user message, streamed as text pieces, and the
// one failure it reports, LocalLlmException.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>

#include "data/user_error.h"

namespace cartolan {

enum class LocalLlmProblem {
  notInstalled,  // the model file is not on the computer
  failed,        // loading or running the model went wrong
};

// A failure of the local model; message() is a complete sentence for the user.
class LocalLlmException : public UserError {
 public:
  LocalLlmException(LocalLlmProblem problem, const QString& message);
  LocalLlmProblem problem() const noexcept { return m_problem; }
  // "LocalLlmException(LocalLlmProblem.failed): " and the message.
  QString toString() const;

 private:
  LocalLlmProblem m_problem;
};

class LocalLlm {
 public:
  virtual ~LocalLlm() = default;

  // Whether the model can be found now.
  virtual QCoro::Task<bool> isInstalled() = 0;

  // The reply to `systemText` and `userText` as non-empty text pieces, in
  // order, at most `maxTokens` tokens in all. Nothing runs before the first
  // pull; destroying the generator stops the generation. Failures are thrown
  // from the generator: a LocalLlmException when the model cannot be loaded or
  // the generation cannot be set up, the error itself when one comes while
  // pieces stream. The model must outlive the generator.
  virtual QCoro::AsyncGenerator<QString> generate(int maxTokens, QString systemText, QString userText) = 0;

  // Releases the model once nothing runs on it; a later generate loads it again.
  virtual QCoro::Task<> dispose() = 0;
};

}  // namespace cartolan
