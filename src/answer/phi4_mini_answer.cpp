#include "answer/phi4_mini_answer.h"

#include <QStringList>
#include <algorithm>

namespace cartolan {

namespace {

// A passage's name in the prompt: its title as it stands, with the trimmed
// chapter after a comma when there is one that is not blank.
QString passageLabel(const AnswerPassage& passage) {
  const QString chapter = passage.chapter ? passage.chapter->trimmed() : QString();
  if (chapter.isEmpty()) return passage.title;
  return passage.title + QStringLiteral(", ") + chapter;
}

}  // namespace

const QString& Phi4MiniAnswer::systemText() {
  static const QString text = QStringList{
      QStringLiteral(
          "You are answering a question using a set of numbered passages drawn from public-domain esoteric "
          "texts. Write ONE unified answer that directly answers the question by synthesising across the "
          "passages — merge their ideas into a single coherent response; do not summarise the passages one by "
          "one. Draw only on what the passages say; add no outside facts and invent nothing."),
      QString(),
      QStringLiteral(
          "Write your answer in the SAME language as the QUESTION, even when the passages are in a different "
          "language (translate their meaning as needed); keep quoted titles and author names as they appear."),
      QString(),
      QStringLiteral("Format the answer as Markdown, structured for easy human reading:"),
      QStringLiteral("- Open with one short sentence that frames the answer, ending with a colon."),
      QStringLiteral(
          "- When there are two or more distinct points, present them as a numbered list; each item MUST begin "
          "with a short **bold label**, then a colon, then its explanation ending with the citation. Do not "
          "write several points as one running paragraph."),
      QStringLiteral("- End with a short closing paragraph."),
      QStringLiteral("- If there is genuinely only one point, use two or three short paragraphs instead."),
      QString(),
      QStringLiteral(
          "Attribute specific points with bracketed citations like [1] or [2][5], placed at the END of the "
          "sentence they support — never begin a sentence or the answer with a citation. If the passages "
          "genuinely diverge, note which source holds which view. If the passages do not really cover the "
          "question, say so briefly rather than padding."),
  }.join(QLatin1Char('\n'));
  return text;
}

QString Phi4MiniAnswer::buildPrompt(const AnswerRequest& request, qsizetype count) {
  const qsizetype taken = std::clamp<qsizetype>(count, 0, request.passages.size());
  QStringList blocks;
  blocks.reserve(taken);
  for (qsizetype i = 0; i < taken; ++i) {
    const AnswerPassage& passage = request.passages.at(i);
    blocks << QLatin1Char('[') + QString::number(i + 1) + QStringLiteral("] (") + passageLabel(passage) +
                  QStringLiteral(")\n") + passage.text;
  }
  return QStringLiteral("PASSAGES:\n\n") + blocks.join(QStringLiteral("\n\n")) + QStringLiteral("\n\nQUESTION: ") +
         request.question + QStringLiteral("\n\nAnswer with inline [n] citations:");
}

}  // namespace cartolan
