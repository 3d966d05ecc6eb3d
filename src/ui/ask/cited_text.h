// An answer laid out for reading: paragraphs, numbered items behind a number
// disc, bullet items behind a dot, bold runs, and citations ("[3]", "[3b]")
// as links that call the citation action with their label ("3", "3b"). Block
// i of the answer (answerBlocks) is drawn with the find ranges that the
// ranges function gives for i; an owner whose answer blocks do not come first
// among its find blocks maps i onto its own.
//
// A new text that grows the one shown reads only its new lines
// (GrowingAnswerBlocks) and lays out again only the blocks from the first one
// that differs from what is shown; of a last block that changed, only what
// follows its first changed character. A long growing block is drawn in
// pieces, split where its lines start, so that only its last lines are laid
// out again; they look and copy as one. A growing answer thus adds to the end
// of the document: what was drawn before stays, with a selection made in it.
// A new find state, text scale or width lays out the whole text. At most
// some 32,000 characters are drawn at once, the rest a step at a time after
// the events waiting, so the window answers however long the text. One
// read-only, selectable text; copying gives the text as shown, an item's
// marker as "1. " or "• ".
#pragma once

#include <QList>
#include <QString>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <functional>

#include "ui/ask/answer_blocks.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/text_runs_view.h"

class QTimer;

namespace cartolan {

class CitedText : public TextRunsView {
  Q_OBJECT
 public:
  using CitationAction = std::function<void(const QString& label)>;
  using FindRanges = std::function<FindController::BlockRanges(qsizetype block)>;

  // `style` is the base style: its size and line height (1.45 when it has
  // none) measure the markers and the space between blocks.
  CitedText(const QString& text, CitationAction citation, const TextStyle& style, FindRanges ranges = {},
            QWidget* parent = nullptr);

  const QString& answerText() const { return m_text; }
  // Shows the new text: the blocks it shares at its start with the text
  // shown stay as they are drawn, the rest is laid out anew.
  void setAnswerText(const QString& text);
  // Lays the text out again with the ranges function's present ranges.
  void refresh() { rebuild(); }
  // Whether the whole text is drawn: a long text is drawn some 32,000
  // characters at a time, the rest after the events waiting.
  bool isWhole() const { return m_whole; }
  // While held (an answer still being written), the text is drawn only as
  // far as the view shows it and a view further; more once the view comes
  // near the end of what is drawn, and the rest once no longer held.
  void setHeld(bool held);
  // Whether what the view shows is drawn: the whole text, or what is drawn
  // reaches a view beyond what is seen.
  bool isShown() const;

 protected:
  void rebuild() override;
  QString objectText(const QTextCharFormat& format) const override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Whether the view shows the text within a view of the end of what is
  // drawn.
  bool seenNearTheEnd() const;
  // Draws the text, anew or from the first block that differs from what is
  // drawn, at most a step of it.
  void draw(bool anew);
  // Lays out `blocks` from block `first` on, in place of what is drawn from
  // there; the blocks before `first` stay.
  void layOut(const QList<AnswerBlock>& blocks, qsizetype first);
  // Draws the last block drawn as it is in `blocks` again from where it
  // first differs; false, changing nothing, when it became another kind of
  // block.
  bool growLast(const QList<AnswerBlock>& blocks);
  // Splits the last block where its last line starts when it is long.
  void splitLongLast(QTextCursor& cursor);
  // The format of a piece that continues the block `before` (one of its
  // pieces) whose format is `format`: no indent, no space above.
  static QTextBlockFormat continuing(QTextBlockFormat format, const QTextBlock& before);
  // The runs of block i, with its find highlights, up to `cut` characters
  // of their joined texts (all of them when negative).
  QList<TextRun> runsOf(const AnswerBlock& block, qsizetype i, qsizetype cut);

  QString m_text;
  QList<AnswerBlock> m_drawn;   // the blocks in the document, in order
  QList<int> m_starts;          // the document position where each of them starts
  QList<TextRun> m_lastRuns;    // the runs drawn of the last of them
  GrowingAnswerBlocks m_blocks;
  bool m_pieces = false;        // a block is drawn in pieces
  bool m_whole = true;          // the whole text is drawn
  bool m_held = false;          // drawn only as far as seen
  qsizetype m_stepCut = -1;     // of the last block this step draws, the characters drawn (negative: all)
  qsizetype m_lastCut = -1;     // the same of the last block drawn
  qsizetype m_runsIndex = -1;   // the block whose runs are kept
  QString m_runsText;           // its text
  QList<TextRun> m_runs;        // its runs
  QTimer* m_more = nullptr;     // draws the next step
  CitationAction m_citation;
  FindRanges m_ranges;
};

}  // namespace cartolan
