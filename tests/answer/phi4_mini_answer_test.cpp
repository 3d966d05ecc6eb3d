// The on-device composer's system text and the user prompt it builds.
#include <gtest/gtest.h>

#include "answer/phi4_mini_answer.h"
#include "scripted_answer_source.h"

namespace cartolan {
namespace {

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
  EXPECT_EQ(text.size(), 1407);
  EXPECT_EQ(text.count(QChar(0x2014)), 2);
  EXPECT_EQ(text.count(QLatin1Char('\n')), 10);
  EXPECT_FALSE(text.endsWith(QLatin1Char('\n')));
}

TEST(Phi4MiniAnswerPrompt, TakesTheFirstPassagesInTheirNumberedLayout) {
  AnswerRequest request;
  request.question = QStringLiteral("  What is the 100% of it? \n");  // untrimmed, with a % that must survive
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
  EXPECT_TRUE(all.contains(QStringLiteral("\n\n[8] (Eighth.pdf)\nNot given.\n\nQUESTION: ")));
  EXPECT_FALSE(all.contains(QStringLiteral("[9]")));
}

TEST(Phi4MiniAnswerPrompt, WithoutPassagesOnlyTheQuestionRemains) {
  const QString expected = QStringLiteral("PASSAGES:\n\n\n\nQUESTION: Why?\n\nAnswer with inline [n] citations:");
  AnswerRequest request{QStringLiteral("Why?"), {}, false};
  EXPECT_EQ(Phi4MiniAnswer::buildPrompt(request, 5), expected);
  request.passages = {{QStringLiteral("a.pdf"), QStringLiteral("text"), std::nullopt, true}};
  EXPECT_EQ(Phi4MiniAnswer::buildPrompt(request, 0), expected);
}

}  // namespace
}  // namespace cartolan
