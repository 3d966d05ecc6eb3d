// The composer that answers on this computer with the local language model:
// the fixed system text it sends as the system message and the user prompt it
// builds from the question and the numbered passages.
#pragma once

#include <QString>

#include "answer/answer_request.h"

namespace cartolan {

class Phi4MiniAnswer {
 public:
  // The system message: how to answer (one synthesis in the question's
  // language, Markdown with bold-labelled points, citations like [2] at the
  // end of sentences). The answer views read that format.
  static const QString& systemText();

  // The user prompt for the first `count` passages of `request` (all of them
  // when there are fewer). Block i is headed "[i] (" title, chapter ")", so a
  // citation [n] means the request's n-th passage. Pure; never fails.
  static QString buildPrompt(const AnswerRequest& request, qsizetype count);
};

}  // namespace cartolan
