// An answer laid out for reading: paragraphs, numbered items behind a number
// disc, bullet items behind a dot, bold runs, and citations ("[3]", "[3b]")
// as links that call the citation action with their label ("3", "3b"). Block
// i of the answer (answerBlocks) is drawn with the find ranges that the
// ranges function gives for i; an owner whose answer blocks do not come first
// among its find blocks maps i onto its own.
//
// The text is read again whole on every change. A new text lays out again
// only the blocks from the first one that differs from what is shown, so a
// growing answer adds to the end of the document: the blocks before stay,
// with a selection made in them. A new find state or text scale lays out the
// whole text. One read-only, selectable text; copying gives the text as
// shown, an item's marker as "1. " or "• ".
#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "ui/ask/answer_blocks.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/text_runs_view.h"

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

 protected:
  void rebuild() override;
  QString objectText(const QTextCharFormat& format) const override;

 private:
  // Lays out `blocks` from block `first` on, in place of what is drawn from
  // there; the blocks before `first` stay.
  void layOut(const QList<AnswerBlock>& blocks, qsizetype first);

  QString m_text;
  QList<AnswerBlock> m_drawn;   // the blocks in the document, in order
  QList<int> m_starts;          // the document position where each of them starts
  CitationAction m_citation;
  FindRanges m_ranges;
};

}  // namespace cartolan
