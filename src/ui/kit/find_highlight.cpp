/*
 * Cuts a text's formatted runs at the edges of its matches and lays a highlight over the matched
 * pieces. Match ranges count characters across the joined text of the runs, so a match may span
 * several runs and is highlighted in each. highlightRuns does the cutting, highlightedSpans uses
 * it for text in one style, and appendRuns or formatRanges hands the result to a QTextCursor or a
 * QTextLayout.
 */
#include "ui/kit/find_highlight.h"

#include <QFont>
#include <QTextCursor>

#include "ui/kit/theme.h"

namespace cartolan {

namespace {

int weightOf(const QTextCharFormat& format) {
  return format.hasProperty(QTextFormat::FontWeight) ? format.fontWeight() : int(QFont::Normal);
}

// The run's own format under the highlight; the heavier weight wins.
QTextCharFormat highlighted(const QTextCharFormat& own, const QTextCharFormat& highlight) {
  QTextCharFormat format = own;
  format.merge(highlight);
  // Against the current match's DemiBold (600), a Bold (700) run stays at 700, while a normal one
  // rises to 600.
  if (own.hasProperty(QTextFormat::FontWeight) && weightOf(own) > weightOf(format)) format.setFontWeight(weightOf(own));
  return format;
}

QTextCharFormat linkFormat(const TextRun& run) {
  QTextCharFormat format = run.format;
  if (run.anchor) {
    format.setAnchor(true);
    format.setAnchorHref(*run.anchor);
  }
  return format;
}

}  // namespace

QTextCharFormat currentMatchFormat() {
  QTextCharFormat format;
  format.setForeground(QColor::fromRgba(palette::ink));
  format.setBackground(QColor::fromRgba(palette::warningBorder));
  format.setFontWeight(QFont::DemiBold);
  return format;
}

QTextCharFormat otherMatchFormat() {
  QTextCharFormat format;
  format.setBackground(QColor::fromRgba(0xFFF8E9C8));
  format.setFontUnderline(true);
  format.setUnderlineColor(QColor::fromRgba(0xFFC08F2A));
  return format;
}

// Ranges have to be in ascending order and not overlap, since done only moves forward and the text
// before a range is emitted first. A run "harbour" at 0 with the range 3 to 5 becomes "har", "bo"
// and "ur".
QList<TextRun> highlightRuns(const QList<TextRun>& runs, const QList<FoundRange>& ranges,
                             const std::optional<FoundRange>& current) {
  if (ranges.isEmpty()) return runs;
  QList<TextRun> out;
  qsizetype runStart = 0;
  for (const TextRun& run : runs) {
    const qsizetype runEnd = runStart + run.text.size();
    if (run.text.isEmpty()) continue;
    qsizetype done = runStart;
    const auto piece = [&](qsizetype from, qsizetype to, const QTextCharFormat& format) {
      if (to > from) out << TextRun{run.text.mid(from - runStart, to - from), format, run.anchor};
    };
    for (const FoundRange& range : ranges) {
      if (range.end <= runStart || range.start >= runEnd) continue;
      const qsizetype from = std::max(range.start, runStart);
      const qsizetype to = std::min(range.end, runEnd);
      piece(done, from, run.format);
      const bool isCurrent = current && current->start == range.start && current->end == range.end;
      piece(from, to, highlighted(run.format, isCurrent ? currentMatchFormat() : otherMatchFormat()));
      done = std::max(done, to);
    }
    piece(done, runEnd, run.format);
    runStart = runEnd;
  }
  return out;
}

QList<TextRun> highlightedSpans(const QString& text, const QList<FoundRange>& ranges,
                                const std::optional<FoundRange>& current, const QTextCharFormat& style) {
  if (ranges.isEmpty()) return {TextRun{text, style, std::nullopt}};
  // The run starts with an empty format, so each piece comes back with the highlight alone, and
  // the merge below lets that override the style.
  QList<TextRun> runs = highlightRuns({TextRun{text, {}, std::nullopt}}, ranges, current);
  for (TextRun& run : runs) {
    QTextCharFormat format = style;
    format.merge(run.format);
    run.format = format;
  }
  return runs;
}

void appendRuns(QTextCursor& cursor, const QList<TextRun>& runs) {
  for (const TextRun& run : runs) cursor.insertText(run.text, linkFormat(run));
}

QList<QTextLayout::FormatRange> formatRanges(const QList<TextRun>& runs) {
  QList<QTextLayout::FormatRange> out;
  // Each start is an offset in the joined text, so the layout's text has to be the runs' texts in
  // order.
  int start = 0;
  for (const TextRun& run : runs) {
    out << QTextLayout::FormatRange{start, int(run.text.size()), linkFormat(run)};
    start += int(run.text.size());
  }
  return out;
}

}  // namespace cartolan
