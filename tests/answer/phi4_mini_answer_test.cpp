// The on-device composer: its system text, the user prompt it builds, and the
// answer events it makes of what the model does (here a stand-in model that
// plays a reply; the real model's paths are in local_answer_test.cpp).
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <stdexcept>

#include "answer/phi4_mini_answer.h"
#include "answer_printers.h"
#include "support/scripted_answer_source.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

// Pins down the on-device composer from both ends: the exact text handed to the model, and the
// events made of what the model does. The prompt tests call systemText and buildPrompt directly
// and compare with literals written out in full, so a changed space or line break fails them. The
// composer tests run a Phi4MiniAnswer over a PlayedLlm, which plays set pieces and an optional
// exception and records what it was asked. Its pieces and failure must be set before eventsOf
// pulls the events, and its call count tells whether the model was asked at all.
TEST(Phi4MiniAnswerPrompt, SystemTextIsTheFixedInstruction) {
  const QString expected = QStringLiteral(
      "You are answering a question using a set of numbered passages drawn from public-domain esoteric texts. "
      "Write ONE unified answer that directly answers the question by synthesising across the passages — merge "
      "their ideas into a single coherent response; do not summarise the passages one by one. Draw only on what "
      "the passages say; add no outside facts and invent nothing.\n"
      "\n"
      "Write your answer in the SAME language as the QUESTION, even when the passages are in a different language "
      "(translate their meaning as needed); keep quoted titles and author names as they appear.\n"
      "\n"
      "Format the answer as Markdown, structured for easy human reading:\n"
      "- Open with one short sentence that frames the answer, ending with a colon.\n"
      "- When there are two or more distinct points, present them as a numbered list; each item MUST begin with a "
      "short **bold label**, then a colon, then its explanation ending with the citation. Do not write several "
      "points as one running paragraph.\n"
      "- End with a short closing paragraph.\n"
      "- If there is genuinely only one point, use two or three short paragraphs instead.\n"
      "\n"
      "Attribute specific points with bracketed citations like [1] or [2][5], placed at the END of the sentence "
      "they support — never begin a sentence or the answer with a citation. If the passages genuinely diverge, "
      "note which source holds which view. If the passages do not really cover the question, say so briefly "
      "rather than padding.");
  const QString& text = Phi4MiniAnswer::systemText();
  EXPECT_EQ(text, expected);
  // QString counts UTF-16 units, so each of the two long dashes counts as one here; in UTF-8 they
  // take three bytes each and the text would be 1411 bytes long.
  EXPECT_EQ(text.size(), 1407);
  EXPECT_EQ(text.count(QChar(0x2014)), 2);
  EXPECT_EQ(text.count(QLatin1Char('\n')), 10);
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
}

// The chapter is trimmed and left out when it is missing, empty or blank, while title, text and
// question go in untouched. So "  p. 12 \n" becomes ", p. 12" after its title, but " Spaced title
// %1 " keeps its outer blanks.
TEST(Phi4MiniAnswerPrompt, TakesTheFirstPassagesInTheirNumberedLayout) {
  AnswerRequest request;
  request.question = QStringLiteral("  What is the 100% of it? \n");  // untrimmed, with a % that must survive
  // Eight passages against a limit of five: the last three must leave no trace. The %1 and %2 in
  // the fifth would be swallowed if the prompt were filled in by chained arg() calls, which also
  // replace markers in text already inserted.
  request.passages = {
      {QStringLiteral("Kybalion.pdf"), QStringLiteral("The All is Mind."), std::nullopt, true},
      {QStringLiteral("Empty chapter.txt"), QStringLiteral("Second text."), QString(), true},
      {QStringLiteral("Blank chapter.epub"), QStringLiteral("Third text."), QStringLiteral(" \t "), true},
      {QStringLiteral("Padded.pdf"), QStringLiteral("Fourth text."), QStringLiteral("  p. 12 \n"), true},
      {QStringLiteral(" Spaced title %1 "), QStringLiteral("Fifth, with %2 in it."), QStringLiteral("p. 3"), false},
      {QStringLiteral("Sixth.pdf"), QStringLiteral("Not given."), QStringLiteral("p. 6"), true},
      {QStringLiteral("Seventh.pdf"), QStringLiteral("Not given."), std::nullopt, true},
      {QStringLiteral("Eighth.pdf"), QStringLiteral("Not given."), std::nullopt, true},
  };

  // Blocks are parted by one blank line. The question brings its own two leading blanks and its
  // line break, hence three blanks after "QUESTION:" and two empty lines before the closing
  // instruction instead of one.
  const QString expected = QStringLiteral(
      "PASSAGES:\n"
      "\n"
      "[1] (Kybalion.pdf)\n"
      "The All is Mind.\n"
      "\n"
      "[2] (Empty chapter.txt)\n"
      "Second text.\n"
      "\n"
      "[3] (Blank chapter.epub)\n"
      "Third text.\n"
      "\n"
      "[4] (Padded.pdf, p. 12)\n"
      "Fourth text.\n"
      "\n"
      "[5] ( Spaced title %1 , p. 3)\n"
      "Fifth, with %2 in it.\n"
      "\n"
      "QUESTION:   What is the 100% of it? \n"
      "\n"
      "\n"
      "Answer with inline [n] citations:");
  EXPECT_EQ(Phi4MiniAnswer::buildPrompt(request, 5), expected);

  // More asked for than there are: all of them.
  const QString all = Phi4MiniAnswer::buildPrompt(request, 20);
  // A limit of 20 over eight passages must stop at the list's end and not read past it; the
  // numbering then runs to [8].
  EXPECT_TRUE(all.contains(QStringLiteral("\n\n[8] (Eighth.pdf)\nNot given.\n\nQUESTION: ")));
  EXPECT_FALSE(all.contains(QStringLiteral("[9]")));
}

TEST(Phi4MiniAnswerPrompt, WithoutPassagesOnlyTheQuestionRemains) {
  // The four line breaks are the two after the heading and the two before the question, with an
  // empty passage list between them.
  const QString expected = QStringLiteral("PASSAGES:\n\n\n\nQUESTION: Why?\n\nAnswer with inline [n] citations:");
  AnswerRequest request{QStringLiteral("Why?"), {}, false};
  EXPECT_EQ(Phi4MiniAnswer::buildPrompt(request, 5), expected);
  // A limit of 0 with a passage present must give the same prompt as no passages at all.
  request.passages = {{QStringLiteral("a.pdf"), QStringLiteral("text"), std::nullopt, true}};
  EXPECT_EQ(Phi4MiniAnswer::buildPrompt(request, 0), expected);
}

// A model that plays a reply: pieces, then optionally a failure.
class PlayedLlm : public LocalLlm {
 public:
  bool installed = true;
  QStringList pieces;
  // Thrown after the last piece has been handed out; null means the reply ends normally.
  std::exception_ptr failure;

  // Counts generations that were actually started: a generator's body does not run until it is
  // first pulled.
  int calls = 0;
  int maxTokens = 0;
  QString system;
  QString user;

  QCoro::Task<bool> isInstalled() override { co_return installed; }
  // The texts are taken by value, so they live in the coroutine's own frame across its
  // suspensions. The pieces are read from the member while the reply plays, so this object has to
  // outlive the generator.
  QCoro::AsyncGenerator<QString> generate(int maxTokensAsked, QString systemText, QString userText) override {
    ++calls;
    maxTokens = maxTokensAsked;
    system = systemText;
    user = userText;
    for (QString piece : pieces) co_yield piece;
    // The null check is needed, since rethrowing a null exception_ptr is undefined behaviour.
    if (failure) std::rethrow_exception(failure);
  }
  QCoro::Task<> dispose() override { co_return; }
};

QList<AnswerEvent> eventsOf(AnswerSource& source, const AnswerRequest& request) {
  QList<AnswerEvent> events;
  // A lambda's captures live in the lambda object and not in the coroutine's frame, so `listen`
  // has to exist until its task has finished.
  auto listen = [&]() -> QCoro::Task<> {
    auto stream = source.generate(request);
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) events << *it;
  };
  test::runTask(listen());
  return events;
}

// The passages are flagged as local and the request carries no agreement to send them; the
// on-device composer answers such a request all the same.
AnswerRequest requestOf(int passages) {
  AnswerRequest request{QStringLiteral("Why?"), {}, false};
  for (int i = 1; i <= passages; ++i)
    request.passages << AnswerPassage{QStringLiteral("%1.pdf").arg(i), QStringLiteral("Text %1.").arg(i), std::nullopt, true};
  return request;
}

TEST(Phi4MiniAnswer, AsksTheModelAboutTheFirstFivePassagesAndPassesItsPiecesOn) {
  auto llm = std::make_shared<PlayedLlm>();
  // The empty piece in the middle must yield no event: three pieces, two tokens.
  llm->pieces = {QStringLiteral("The "), QString(), QStringLiteral("answer [1].")};
  Phi4MiniAnswer composer(llm);
  EXPECT_TRUE(composer.isOnDevice());
  // Eight passages, more than the composer takes, so that the comparison with a prompt of five
  // shows the cut.
  const AnswerRequest request = requestOf(8);
  EXPECT_EQ(eventsOf(composer, request), (QList<AnswerEvent>{AnswerToken{QStringLiteral("The ")},
                                                             AnswerToken{QStringLiteral("answer [1].")}, AnswerDone{}}));
  EXPECT_EQ(llm->calls, 1);
  EXPECT_EQ(llm->maxTokens, 700);
  EXPECT_EQ(llm->system, Phi4MiniAnswer::systemText());
  EXPECT_EQ(llm->user, Phi4MiniAnswer::buildPrompt(request, 5));
}

TEST(Phi4MiniAnswer, TurnsWhatTheModelDoesIntoEvents) {
  // Put before the message of an exception that is not a LocalLlmException; the message of a
  // LocalLlmException is shown as it stands.
  const QString composeFailed = QStringLiteral("The answer could not be composed on this device: ");
  const QString notInstalled = QStringLiteral("The on-device model has not been downloaded yet.");
  const AnswerNote noAnswer{QStringLiteral("No answer came back from the model. The passages below are unaffected.")};
  struct Case {
    const char* name;
    int passages;
    bool installed;
    QStringList pieces;
    std::exception_ptr failure;
    QList<AnswerEvent> events;
    // 0 means the composer settled the matter before asking the model; "unasked" would turn up as
    // a token if it had not.
    int calls;
  };
  // Missing passages are checked before a missing model, so with neither the reader gets the note
  // and not the failure. A file that vanishes after the installed check gives the same event as
  // that check, but with one call made. Pieces sent before a failure stand, and no AnswerDone
  // follows an AnswerFailed. The failure's flag is false for a model that is not installed and
  // true for the other failures here.
  const Case cases[] = {
      {"no passages", 0, true, {QStringLiteral("unasked")}, nullptr,
       {AnswerNote{QStringLiteral("There is nothing to answer from — no passages were found for that.")}, AnswerDone{}}, 0},
      {"no passages and no model", 0, false, {}, nullptr,
       {AnswerNote{QStringLiteral("There is nothing to answer from — no passages were found for that.")}, AnswerDone{}}, 0},
      {"model not installed", 3, false, {QStringLiteral("unasked")}, nullptr, {AnswerFailed{notInstalled, false}}, 0},
      {"empty reply", 3, true, {}, nullptr, {noAnswer, AnswerDone{}}, 1},
      {"only empty pieces", 3, true, {QString(), QString()}, nullptr, {noAnswer, AnswerDone{}}, 1},
      {"file gone at load", 3, true, {},
       std::make_exception_ptr(LocalLlmException(LocalLlmProblem::notInstalled, notInstalled)),
       {AnswerFailed{notInstalled, false}}, 1},
      {"load failed", 3, true, {},
       std::make_exception_ptr(LocalLlmException(LocalLlmProblem::failed, QStringLiteral("Could not load."))),
       {AnswerFailed{QStringLiteral("Could not load."), true}}, 1},
      {"failure after pieces", 3, true, {QStringLiteral("Half "), QStringLiteral("an answer")},
       std::make_exception_ptr(std::runtime_error("decoding stopped")),
       {AnswerToken{QStringLiteral("Half ")}, AnswerToken{QStringLiteral("an answer")},
        AnswerFailed{composeFailed + QStringLiteral("decoding stopped"), true}},
       1},
      {"another user error", 3, true, {}, std::make_exception_ptr(UserError(QStringLiteral("Out of memory."))),
       {AnswerFailed{composeFailed + QStringLiteral("Out of memory."), true}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh model for each case, so its call count starts at 0.
    auto llm = std::make_shared<PlayedLlm>();
    llm->installed = c.installed;
    llm->pieces = c.pieces;
    llm->failure = c.failure;
    Phi4MiniAnswer composer(llm);
    EXPECT_EQ(eventsOf(composer, requestOf(c.passages)), c.events);
    EXPECT_EQ(llm->calls, c.calls);
  }
}

}  // namespace
}  // namespace cartolan
