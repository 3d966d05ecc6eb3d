// The composer that answers on this computer with the local language model:
// the fixed system text it sends as the system message, the user prompt it
// builds from the question and the numbered passages, and the answer events it
// makes of the model's reply. Nothing it is given leaves the computer.
#pragma once

#include <QString>
#include <memory>

#include "answer/answer_event.h"
#include "answer/answer_request.h"
#include "answer/local_llm.h"

namespace cartolan {

class Phi4MiniAnswer : public AnswerSource {
 public:
  // Passages of a request the model is given, and tokens it may write.
  static constexpr qsizetype kPassages = 5;
  static constexpr int kMaxTokens = 700;

  // A composer that runs `llm`, which it keeps alive.
  explicit Phi4MiniAnswer(std::shared_ptr<LocalLlm> llm);

  bool isOnDevice() const override { return true; }

  // Asks the model about the first five passages and gives its reply as
  // tokens, then done. No passages: a note that there is nothing to answer
  // from, then done. A missing model: "The on-device model has not been
  // downloaded yet.", not retryable. An empty reply: a note that no answer
  // came back, then done. A failure of the model keeps the tokens before it
  // and ends the sequence with AnswerFailed (retryable unless the model file
  // is gone). Destroying the generator stops the model.
  QCoro::AsyncGenerator<AnswerEvent> generate(AnswerRequest request) override;

  // The system message: how to answer (one synthesis in the question's
  // language, Markdown with bold-labelled points, citations like [2] at the
  // end of sentences). The answer views read that format.
  static const QString& systemText();

  // The user prompt for the first `count` passages of `request` (all of them
  // when there are fewer). Block i is headed "[i] (" title, chapter ")", so a
  // citation [n] means the request's n-th passage. Pure; never fails.
  static QString buildPrompt(const AnswerRequest& request, qsizetype count);

 private:
  std::shared_ptr<LocalLlm> m_llm;
};

}  // namespace cartolan
