// Reading an answer's text: its blocks, the runs of a block, and the text of
// each block as shown.
#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "ui/ask/answer_blocks.h"

namespace cartolan {
namespace {

// The three helpers fill text, number and bullet in that order. A block has a number or the bullet
// flag, or neither when it is a paragraph.
AnswerBlock para(const QString& text) { return {text, std::nullopt, false}; }
AnswerBlock item(int number, const QString& text) { return {text, number, false}; }
AnswerBlock bullet(const QString& text) { return {text, std::nullopt, true}; }

// Writes blocks on one line for failure messages: item 1 "Alpha" gives "1. Alpha | ", and an empty
// list gives an empty string.
std::string describe(const QList<AnswerBlock>& blocks) {
  std::string out;
  for (const AnswerBlock& b : blocks) {
    out += b.number ? std::to_string(*b.number) + ". " : b.bullet ? "• " : "¶ ";
    out += b.text.toStdString() + " | ";
  }
  return out;
}

// The table pairs inputs on both sides of each limit. Three leading spaces still allow a marker,
// four do not; "12." is a marker, "1234." is not; a marker needs a space after it. A line that is
// no marker joins the block before it, so "-four" ends up inside the third bullet but is a
// paragraph when it stands alone.
TEST(AnswerBlocks, ReadsParagraphsNumberedAndBulletItems) {
  struct Case {
    QString text;
    QList<AnswerBlock> blocks;
  };
  // Blank lines separate paragraphs but do not end an item: Beta and Gamma still belong to item 1.
  // A list inside a line is split only when it counts from 1 and its items are long enough to be
  // steps, so "See 1. and 2. below" stays whole, as does a text that starts at 2.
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

// Checks the rewriting step by itself. The whole gap after a bare number, two spaces or a tab,
// becomes a dot and one space, while lines outside the list stay as they are. A count that starts
// at 2 leaves the text untouched.
TEST(AnswerBlocks, BareNumbersBecomeItemsOnlyWhenTheyCountFromOne) {
  EXPECT_EQ(normaliseBareOrdered(QStringLiteral("Intro\n1  Tools\n2\tParts")),
            QStringLiteral("Intro\n1. Tools\n2. Parts"));
  EXPECT_EQ(normaliseBareOrdered(QStringLiteral("2 Tools\n3 Parts")), QStringLiteral("2 Tools\n3 Parts"));
  EXPECT_EQ(normaliseBareOrdered(QStringLiteral("1 \n2 Parts")), QStringLiteral("1 \n2 Parts"))
      << "a number followed by nothing is no item";
}

TEST(InlineRuns, CitationsAndBold) {
  using Runs = QList<InlineRun>;
  // A citation run keeps its brackets in the shown text and carries the bare label beside them:
  // label "3b" shows as "[3b]".
  const auto cite = [](const QString& label) { return InlineRun{QLatin1Char('[') + label + QLatin1Char(']'), label, false}; };
  const auto plain = [](const QString& text) { return InlineRun{text, std::nullopt, false}; };
  const auto bold = [](const QString& text) { return InlineRun{text, std::nullopt, true}; };
  struct Case {
    QString text;
    Runs runs;
  };
  // A label is digits with at most one lowercase letter after them; anything else in brackets
  // stays in the surrounding plain run. Bold wins over citations, so "**[3]**" is one bold run
  // without a label. Empty bold and bold across a carriage return keep their asterisks, and HTML
  // passes through as ordinary characters.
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

// Shown text loses the list markers and the bold asterisks but keeps citation brackets. Blank
// input gives no blocks at all, not one empty block.
TEST(AnswerDisplayBlocks, AreTheBlocksAsShown) {
  EXPECT_EQ(answerDisplayBlocks(QStringLiteral("Intro **bold** [2]\n\n1. **A** [3b]\n- x")),
            QStringList({QStringLiteral("Intro bold [2]"), QStringLiteral("A [3b]"), QStringLiteral("x")}));
  EXPECT_EQ(answerDisplayBlocks(QStringLiteral("  ")), QStringList());
}

// An answer read as it grows gives, at every length, the blocks of the whole
// text so far: also where a later line changes blocks read before (a second
// bare number that makes a list of the first, a third that breaks the count,
// a run-in list split once its second item comes, a plain line that continues
// an item across blank lines).
TEST(GrowingAnswerBlocks, GiveAtEveryLengthTheBlocksOfTheWholeTextSoFar) {
  const QStringList texts = {
      QStringLiteral("Intro [1]\n1. Alpha\n2. **Beta** and more\n- dot\n\nClosing paragraph [2b]."),
      QStringLiteral("1 Alpha\n2 Beta\n3 Gamma\n5 Epsilon\nafter"),
      QStringLiteral("Lead\n\n1 Alpha\nplain\n\n2 Beta"),
      QStringLiteral("Steps: 1. Open the settings screen first 2. Press it\nthen 1. again"),
      QStringLiteral("A **bold [3] claim** and [12].\n\n1. item\n\nstill the item\n\n- b\r\nx\n \n\t\n"),
      QStringLiteral("one\ntwo\n\nthree\n\n\n"),
  };
  for (const QString& whole : texts) {
    // One reader lives through all lengths of a text, so each step builds on what the step before
    // left in it.
    GrowingAnswerBlocks growing;
    // Runs from the empty text up to and including the whole, one character at a time, so every
    // marker, bold run and citation is also seen half written.
    for (qsizetype n = 0; n <= whole.size(); ++n) {
      const QString text = whole.left(n);
      ASSERT_EQ(growing.read(text), answerBlocks(text)) << text.toStdString();
      ASSERT_EQ(growing.blocks(), answerBlocks(text));
    }
    // Shorter, or changed before its end: read whole.
    EXPECT_EQ(growing.read(whole.left(whole.size() / 2)), answerBlocks(whole.left(whole.size() / 2)));
    // Longer than the half read just before, yet not a continuation of it: a reader that compared
    // only lengths would wrongly keep its old blocks.
    const QString changed = QStringLiteral("- ") + whole;
    EXPECT_EQ(growing.read(changed), answerBlocks(changed));
  }
}

// The blocks before the last line are not read again: a long answer grown by
// a piece keeps the very strings of its earlier blocks, and its display
// blocks are made again only for the blocks that changed.
TEST(GrowingAnswerBlocks, ALongAnswerGrownByAPieceKeepsItsEarlierBlocks) {
  QString text;
  // Makes 2000 paragraphs, blocks 0 to 1999, and the item added after them is block 2000.
  for (int i = 0; i < 2000; ++i) text += QStringLiteral("Paragraph %1 about the harbour [2].\n\n").arg(i);
  text += QStringLiteral("1. The last item");
  GrowingAnswerBlocks growing;
  GrowingAnswerDisplay display;
  // Kept by value on purpose. The copy shares its string buffers and holds them alive, so an equal
  // address below means the very same string and not a new one placed in freed memory.
  const QList<AnswerBlock> before = growing.read(text);
  const QStringList shownBefore = display.read(text);
  // Both the added words and the line after the blank one continue item 1, so only block 2000
  // changes.
  text += QStringLiteral(" grows [3]\n\nand continues");
  const QList<AnswerBlock>& after = growing.read(text);
  ASSERT_EQ(after, answerBlocks(text));
  ASSERT_EQ(display.read(text), answerDisplayBlocks(text));
  // Stops before block 2000, the one that grew and may have a new buffer.
  for (qsizetype i = 0; i < 2000; ++i) {
    // constData() gives pointers, so this compares addresses; equal text in a fresh copy would
    // fail.
    ASSERT_EQ(after[i].text.constData(), before[i].text.constData()) << i;
    // Reads the same text again on every round, so a repeated read without any change must keep
    // the strings too.
    ASSERT_EQ(display.read(text)[i].constData(), shownBefore[i].constData()) << i;
  }
}

}  // namespace
}  // namespace cartolan
