// Reading the text of an answer: the small line syntax a language model writes
// and a saved answer keeps. Lines are paragraphs, numbered items ("1. ",
// "1) ") or bullet items ("- ", "* ", "• "); inside a block, "**bold**" runs
// and citations in square brackets ("[3]", "[3b]") that point at the numbered
// sources beside the answer.
//
// Pure functions of the text, safe from any thread; GrowingAnswerBlocks reads
// an answer that grows at its end as it arrives. Lengths and offsets are
// UTF-16 code units.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace cartolan {

// One block of an answer. A paragraph has no number and no bullet; a block
// never has both.
struct AnswerBlock {
  QString text;                // with its inline markup still in it
  std::optional<int> number;   // the item number of a numbered item
  bool bullet = false;

  bool isParagraph() const { return !number && !bullet; }
  bool operator==(const AnswerBlock&) const = default;
};

// One run of a block's text.
struct InlineRun {
  QString text;                          // as shown: a citation with its brackets, bold without its asterisks
  std::optional<QString> citationLabel;  // "3", "3b": what is inside a citation's brackets
  bool bold = false;

  bool operator==(const InlineRun&) const = default;
};

// Turns lines that start with a bare number ("1 Alpha", "2 Beta") into
// numbered lines ("1. Alpha") when there are at least two of them, numbered
// 1, 2, 3… in order; otherwise gives the text unchanged.
QString normaliseBareOrdered(const QString& text);

// Splits one line holding a run-in numbered list ("Steps: 1. Open the
// settings screen first 2. Press it") into a line of the text before the list,
// when there is one, and a numbered line per item, joined with "\n". The line
// stays whole unless it has at least two markers numbered 1, 2, 3… and every
// item but the last is at least 25 long.
QString splitInlineOrderedList(const QString& line);

// The blocks of an answer. Plain lines after a list item continue that item,
// across blank lines, until the next item; other plain lines run together into
// paragraphs that blank lines end.
QList<AnswerBlock> answerBlocks(const QString& text);

// The blocks of an answer that grows at its end, as answerBlocks gives them:
// a text that holds the text read before reads again only its lines from the
// last complete one on (and, the few times a new bare numbered line changes
// how the earlier ones read, all of them). Blocks that did not change keep
// the very strings they had, so comparing them costs nothing. Any other text
// is read whole.
class GrowingAnswerBlocks {
 public:
  GrowingAnswerBlocks();
  ~GrowingAnswerBlocks();
  GrowingAnswerBlocks(const GrowingAnswerBlocks&) = delete;
  GrowingAnswerBlocks& operator=(const GrowingAnswerBlocks&) = delete;

  const QList<AnswerBlock>& read(const QString& text);
  // What the last read gave.
  const QList<AnswerBlock>& blocks() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Whether two blocks are the same; blocks that share their text's string
// compare at once.
bool sameAnswerBlock(const AnswerBlock& a, const AnswerBlock& b);

// answerDisplayBlocks for an answer that grows at its end: the blocks read
// by GrowingAnswerBlocks, and the text as shown made again only of those
// that changed.
class GrowingAnswerDisplay {
 public:
  const QStringList& read(const QString& text);

 private:
  GrowingAnswerBlocks m_blocks;
  QList<AnswerBlock> m_had;
  QStringList m_shown;
};

// The runs of one block's text: plain text, bold runs and citations. A
// citation inside bold stays bold text and is no link.
QList<InlineRun> inlineRuns(const QString& text);

// Each block's text exactly as shown (citations with their brackets, bold
// without its asterisks, an item without its number): what find searches.
QStringList answerDisplayBlocks(const QString& text);

}  // namespace cartolan
