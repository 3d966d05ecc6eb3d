// Reading an answer's text: its blocks, the runs of a block, and the text of
// each block as shown.
#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "ui/ask/answer_blocks.h"

namespace cartolan {
namespace {

AnswerBlock para(const QString& text) { return {text, std::nullopt, false}; }
AnswerBlock item(int number, const QString& text) { return {text, number, false}; }
AnswerBlock bullet(const QString& text) { return {text, std::nullopt, true}; }

std::string describe(const QList<AnswerBlock>& blocks) {
  std::string out;
  for (const AnswerBlock& b : blocks) {
    out += b.number ? std::to_string(*b.number) + ". " : b.bullet ? "• " : "¶ ";
    out += b.text.toStdString() + " | ";
  }
  return out;
}

TEST(AnswerBlocks, ReadsParagraphsNumberedAndBulletItems) {
  struct Case {
    QString text;
    QList<AnswerBlock> blocks;
  };
  const Case cases[] = {
      {QStringLiteral("1. Alpha"), {item(1, QStringLiteral("Alpha"))}},
      {QStringLiteral("1) Alpha"), {item(1, QStringLiteral("Alpha"))}},
      {QStringLiteral("   12. Alpha  "), {item(12, QStringLiteral("Alpha"))}},
      {QStringLiteral("    1. Alpha"), {para(QStringLiteral("1. Alpha"))}},
      {QStringLiteral("1.Alpha"), {para(QStringLiteral("1.Alpha"))}},
      {QStringLiteral("1234. Alpha"), {para(QStringLiteral("1234. Alpha"))}},
      {QStringLiteral("1. Alpha\r"), {para(QStringLiteral("1. Alpha"))}},
      {QStringLiteral("- Alpha\r"), {para(QStringLiteral("- Alpha"))}},
      {QStringLiteral("- one\n* two\n• three\n-four"),
       {bullet(QStringLiteral("one")), bullet(QStringLiteral("two")), bullet(QStringLiteral("three -four"))}},
      {QStringLiteral("-four"), {para(QStringLiteral("-four"))}},
      {QStringLiteral("1 Alpha\n2 Beta"), {item(1, QStringLiteral("Alpha")), item(2, QStringLiteral("Beta"))}},
      {QStringLiteral("3 apples"), {para(QStringLiteral("3 apples"))}},
      {QStringLiteral("1 Alpha\n3 Beta"), {para(QStringLiteral("1 Alpha 3 Beta"))}},
      {QStringLiteral("one\ntwo\n\nthree"), {para(QStringLiteral("one two")), para(QStringLiteral("three"))}},
      {QStringLiteral("1. Alpha\n\nBeta\n\nGamma\n2. Delta"),
       {item(1, QStringLiteral("Alpha Beta Gamma")), item(2, QStringLiteral("Delta"))}},
      {QStringLiteral("Intro\n1. Alpha\nmore"), {para(QStringLiteral("Intro")), item(1, QStringLiteral("Alpha more"))}},
      {QStringLiteral("1. \nAlpha"), {item(1, QStringLiteral("Alpha"))}},
      {QStringLiteral("Steps: 1. Open the settings screen first 2. Press it"),
       {para(QStringLiteral("Steps:")), item(1, QStringLiteral("Open the settings screen first")),
        item(2, QStringLiteral("Press it"))}},
      {QStringLiteral("See 1. and 2. below"), {para(QStringLiteral("See 1. and 2. below"))}},
      {QStringLiteral("Do 2. the long first item of this list 3. then"),
       {para(QStringLiteral("Do 2. the long first item of this list 3. then"))}},
      {QStringLiteral("1) the long first item of this list 2)\u00a0then"),
       {item(1, QStringLiteral("the long first item of this list")), item(2, QStringLiteral("then"))}},
      {QString(), {}},
      {QStringLiteral(" \n\t\n"), {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(answerBlocks(c.text), c.blocks) << c.text.toStdString() << " gave " << describe(answerBlocks(c.text));
}

TEST(AnswerBlocks, BareNumbersBecomeItemsOnlyWhenTheyCountFromOne) {
  EXPECT_EQ(normaliseBareOrdered(QStringLiteral("Intro\n1  Tools\n2\tParts")),
            QStringLiteral("Intro\n1. Tools\n2. Parts"));
  EXPECT_EQ(normaliseBareOrdered(QStringLiteral("2 Tools\n3 Parts")), QStringLiteral("2 Tools\n3 Parts"));
  EXPECT_EQ(normaliseBareOrdered(QStringLiteral("1 \n2 Parts")), QStringLiteral("1 \n2 Parts"))
      << "a number followed by nothing is no item";
}

TEST(InlineRuns, CitationsAndBold) {
  using Runs = QList<InlineRun>;
  const auto cite = [](const QString& label) { return InlineRun{QLatin1Char('[') + label + QLatin1Char(']'), label, false}; };
  const auto plain = [](const QString& text) { return InlineRun{text, std::nullopt, false}; };
  const auto bold = [](const QString& text) { return InlineRun{text, std::nullopt, true}; };
  struct Case {
    QString text;
    Runs runs;
  };
  const Case cases[] = {
      {QStringLiteral("See [3] and [12]."),
       {plain(QStringLiteral("See ")), cite(QStringLiteral("3")), plain(QStringLiteral(" and ")),
        cite(QStringLiteral("12")), plain(QStringLiteral("."))}},
      {QStringLiteral("[3b]"), {cite(QStringLiteral("3b"))}},
      {QStringLiteral("[3][4]"), {cite(QStringLiteral("3")), cite(QStringLiteral("4"))}},
      {QStringLiteral("[3B] [ 3] [3bc] [] [b]"), {plain(QStringLiteral("[3B] [ 3] [3bc] [] [b]"))}},
      {QStringLiteral("a **bold** b"), {plain(QStringLiteral("a ")), bold(QStringLiteral("bold")), plain(QStringLiteral(" b"))}},
      {QStringLiteral("****"), {plain(QStringLiteral("****"))}},
      {QStringLiteral("**[3]**"), {bold(QStringLiteral("[3]"))}},
      {QStringLiteral("**a\rb**"), {plain(QStringLiteral("**a\rb**"))}},
      {QStringLiteral("<b>x</b> &amp;"), {plain(QStringLiteral("<b>x</b> &amp;"))}},
      {QString(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(inlineRuns(c.text), c.runs) << c.text.toStdString();
}

TEST(AnswerDisplayBlocks, AreTheBlocksAsShown) {
  EXPECT_EQ(answerDisplayBlocks(QStringLiteral("Intro **bold** [2]\n\n1. **A** [3b]\n- x")),
            QStringList({QStringLiteral("Intro bold [2]"), QStringLiteral("A [3b]"), QStringLiteral("x")}));
  EXPECT_EQ(answerDisplayBlocks(QStringLiteral("  ")), QStringList());
}

}  // namespace
}  // namespace cartolan
