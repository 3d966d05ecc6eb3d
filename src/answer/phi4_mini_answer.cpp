/*
 * Turns a question and its passages into a stream of answer events by running the local model.
 * generate first settles the cases that need no model, then sends systemText together with the
 * prompt from buildPrompt, whose passage numbers are what the citations asked for in systemText
 * refer to. Non-empty pieces are handed on as tokens while the model is still writing. A sequence
 * that runs to its end closes with either one AnswerFailed or one AnswerDone, not both; a note
 * comes before AnswerDone.
 */
#include "answer/phi4_mini_answer.h"

#include <QStringList>
#include <algorithm>
#include <optional>
#include <utility>

#include "data/guarded_wait.h"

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

Phi4MiniAnswer::Phi4MiniAnswer(std::shared_ptr<LocalLlm> llm) : m_llm(std::move(llm)) {}

QCoro::AsyncGenerator<AnswerEvent> Phi4MiniAnswer::generate(AnswerRequest request) {
  // Events are yielded from named variables: GCC 12 may destroy a temporary
  // made inside a co_yield twice, which frees a shared text too early.
  AnswerEvent event;
  // The model stays alive while this generator runs, whoever else lets go of it.
  const std::shared_ptr<LocalLlm> llm = m_llm;
  // Tested before the model is looked for, so a request without passages gets this note even where
  // the model is not installed.
  if (request.passages.isEmpty()) {
    event = AnswerNote{QStringLiteral("There is nothing to answer from — no passages were found for that.")};
    co_yield event;
    event = AnswerDone{};
    co_yield event;
    co_return;
  }
  // Guarded: the consumer may let this generator go while it waits.
  GuardedWait<bool> checking(llm->isInstalled());
  const bool installed = co_await checking;
  if (!installed) {
    event = AnswerFailed{QStringLiteral("The on-device model has not been downloaded yet."), false};
    co_yield event;
    co_return;
  }

  const QString prompt = buildPrompt(request, kPassages);
  bool anyPiece = false;
  // Filled in the handlers and yielded after them, because C++ does not allow a coroutine to
  // suspend inside a catch block.
  std::optional<AnswerFailed> failure;
  try {
    auto pieces = llm->generate(kMaxTokens, systemText(), prompt);
    // Awaiting begin() is the first pull, which starts the model; each further piece is pulled
    // only when the consumer asks for the next event.
    for (auto it = co_await pieces.begin(); it != pieces.end(); co_await ++it) {
      // Skipped before anyPiece is set, so a reply of nothing but empty pieces still gets the note
      // below. A piece of spaces counts as text.
      if ((*it).isEmpty()) continue;
      anyPiece = true;
      event = AnswerToken{*it};
      co_yield event;
    }
  } catch (const LocalLlmException& error) {
    // notInstalled can still arrive here although the check above passed, as the file may vanish
    // before the model is loaded.
    failure = AnswerFailed{error.message(), error.problem() != LocalLlmProblem::notInstalled};
  } catch (const UserError& error) {
    failure = AnswerFailed{QStringLiteral("The answer could not be composed on this device: ") + error.message(), true};
  } catch (const std::exception& error) {
    failure = AnswerFailed{
        QStringLiteral("The answer could not be composed on this device: ") + QString::fromUtf8(error.what()), true};
  }
  if (failure) {
    event = *failure;
    co_yield event;
    co_return;
  }
  if (!anyPiece) {
    event = AnswerNote{QStringLiteral("No answer came back from the model. The passages below are unaffected.")};
    co_yield event;
  }
  event = AnswerDone{};
  co_yield event;
}

const QString& Phi4MiniAnswer::systemText() {
  // Built once, on the first call; the returned reference stays valid for later calls.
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
  // With three passages a count of 5 takes 3, and a negative count takes none, so at() below stays
  // in range.
  const qsizetype taken = std::clamp<qsizetype>(count, 0, request.passages.size());
  QStringList blocks;
  blocks.reserve(taken);
  for (qsizetype i = 0; i < taken; ++i) {
    const AnswerPassage& passage = request.passages.at(i);
    // Numbers start at 1: the passage at index 0 titled "A" with chapter " II " is headed "[1] (A,
    // II)".
    blocks << QLatin1Char('[') + QString::number(i + 1) + QStringLiteral("] (") + passageLabel(passage) +
                  QStringLiteral(")\n") + passage.text;
  }
  return QStringLiteral("PASSAGES:\n\n") + blocks.join(QStringLiteral("\n\n")) + QStringLiteral("\n\nQUESTION: ") +
         request.question + QStringLiteral("\n\nAnswer with inline [n] citations:");
}

}  // namespace cartolan
