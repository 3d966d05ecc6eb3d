// Drawing find matches into the text of one block. A block is drawn from runs:
// pieces of text, each with its own character format and, for a link, an
// anchor. Screens put runs into a document with appendRuns (never as HTML)
// or draw a plain text with formatRanges over a QTextLayout.
#pragma once

#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>
#include <optional>

#include "data/text_folding.h"

class QTextCursor;

namespace cartolan {

struct TextRun {
  QString text;
  QTextCharFormat format;
  std::optional<QString> anchor;  // a link: what its action is called with

  bool operator==(const TextRun& other) const {
    return text == other.text && format == other.format && anchor == other.anchor;
  }
};

// The highlight of the current match: ink on the warning border colour, 600.
QTextCharFormat currentMatchFormat();
// The highlight of the other matches: 0xFFF8E9C8, underlined in 0xFFC08F2A.
QTextCharFormat otherMatchFormat();

// Splits the runs at the edges of the ranges (offsets in the block, which is
// the runs' texts joined) and highlights the pieces inside them: the current
// range in the current style, the others in the other style, merged into the
// run's own format; a heavier weight of the run's own stays. Every piece
// keeps its run's anchor, so a link split by a match is still a link. Runs
// without text give nothing; with no ranges the runs come back unchanged.
QList<TextRun> highlightRuns(const QList<TextRun>& runs, const QList<FoundRange>& ranges,
                             const std::optional<FoundRange>& current);

// The runs of one plain text in `style`: one run with no ranges, else the
// highlighted pieces of it, each in `style` under its highlight.
QList<TextRun> highlightedSpans(const QString& text, const QList<FoundRange>& ranges,
                                const std::optional<FoundRange>& current, const QTextCharFormat& style = {});

// Inserts the runs at the cursor, each in its format; a run with an anchor
// becomes a link to it.
void appendRuns(QTextCursor& cursor, const QList<TextRun>& runs);

// The runs' formats as ranges over their joined text, for a QTextLayout.
QList<QTextLayout::FormatRange> formatRanges(const QList<TextRun>& runs);

}  // namespace cartolan
