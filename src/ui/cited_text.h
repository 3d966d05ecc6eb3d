// An answer laid out for reading: paragraphs, numbered items behind a number
// disc, bullet items behind a dot, bold runs, and citations ("[3]", "[3b]")
// as links that call the citation action with their label ("3", "3b"). Block
// i of the answer (answerBlocks) is drawn with the find ranges that the
// ranges function gives for i; an owner whose answer blocks do not come first
// among its find blocks maps i onto its own.
//
// The text is read again and laid out whole on every change (a new piece of
// a growing answer, a new find state): nothing is cached between layouts.
// One read-only, selectable text; copying gives the text as shown, an item's
// marker as "1. " or "• ".
#pragma once

#include <QString>
#include <functional>

#include "ui/find_controller.h"
#include "ui/text_runs_view.h"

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
  // Lays the new text out.
  void setAnswerText(const QString& text);
  // Lays the text out again with the ranges function's present ranges.
  void refresh() { rebuild(); }

 protected:
  void rebuild() override;
  QString objectText(const QTextCharFormat& format) const override;

 private:
  QString m_text;
  CitationAction m_citation;
  FindRanges m_ranges;
};

}  // namespace cartolan
