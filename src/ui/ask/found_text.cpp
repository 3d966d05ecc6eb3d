/*
 * Lays a plain text out by hand and paints it, with the matches of a search drawn over it. Sizing,
 * painting and shownText go through layOut, which keeps one finished layout for the width last
 * asked, so a hint at another width replaces the one used for painting. A style change drops that
 * layout, since the cache checks nothing but the width. New ranges leave it alone and just
 * repaint, because highlights are applied while drawing.
 */
#include "ui/ask/found_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

#include "ui/kit/find_highlight.h"

namespace cartolan {

struct FoundText::Laid {
  int width = -1;
  QString shown;
  QTextLayout layout;
  int height = 0;
};

namespace {

// Lays `text` out in lines of `width`, stopping after `maxLines` (0: all);
// gives the start of each line.
QList<int> breakLines(QTextLayout& layout, qreal width, int maxLines) {
  QList<int> starts;
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (;;) {
    // Checked before a line is made, so with maxLines 2 the layout ends with exactly two lines
    // even when text is left over.
    if (maxLines > 0 && starts.size() == maxLines) break;
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    starts << line.textStart();
  }
  layout.endLayout();
  return starts;
}

}  // namespace

FoundText::FoundText(QString text, TextStyle style, int maxLines, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_style(std::move(style)), m_maxLines(maxLines),
      m_font(m_style.font()) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAccessibleName(m_text);
}

FoundText::~FoundText() = default;

void FoundText::setRanges(const QList<FoundRange>& ranges, const std::optional<FoundRange>& current) {
  if (ranges == m_ranges && current == m_current) return;
  m_ranges = ranges;
  m_current = current;
  update();
}

// The style's line height multiplies the pixel size of the font but never squeezes a line: 20
// pixels at 1.5 give 30, or the natural height if that is larger.
qreal FoundText::lineStep(qreal naturalHeight) const {
  if (!m_style.lineHeight) return naturalHeight;
  return std::max(naturalHeight, pixelSizeOf(m_font) * *m_style.lineHeight);
}

// The reference returned holds until a call with another width or a style change replaces the
// cached layout.
const FoundText::Laid& FoundText::layOut(int width) const {
  width = std::max(width, 1);
  if (m_laid && m_laid->width == width) return *m_laid;
  auto laid = std::make_unique<Laid>();
  laid->width = width;

  // A line break of the text stays one; it keeps its offset, so the matches
  // still fall where they did.
  QString shown = m_text;
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  if (m_maxLines > 0) {
    QTextLayout trial(shown, m_font);
    const QList<int> starts = breakLines(trial, width, m_maxLines);
    const QTextLine last = starts.isEmpty() ? QTextLine() : trial.lineAt(int(starts.size()) - 1);
    // Text remains after the last line allowed, so that line is made again from its start with
    // everything left, cut to one width.
    if (last.isValid() && last.textStart() + last.textLength() < shown.size()) {
      QString rest = shown.mid(last.textStart());
      // The rest has to fit on one line, so breaks inside it become spaces.
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      shown = shown.left(last.textStart()) + QFontMetricsF(m_font).elidedText(rest, Qt::ElideRight, width);
    }
  }
  laid->shown = shown;
  laid->layout.setText(shown);
  laid->layout.setFont(m_font);
  breakLines(laid->layout, width, 0);
  qreal y = 0;
  for (int i = 0; i < laid->layout.lineCount(); ++i) {
    QTextLine line = laid->layout.lineAt(i);
    const qreal step = lineStep(line.height());
    line.setPosition(QPointF(0, y + (step - line.height()) / 2));
    y += step;
  }
  if (laid->layout.lineCount() == 0) y = lineStep(QFontMetricsF(m_font).height());
  laid->height = int(std::ceil(y));
  m_laid = std::move(laid);
  return *m_laid;
}

QString FoundText::shownText() const {
  QString shown = layOut(width()).shown;
  shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
  return shown;
}

int FoundText::heightForWidth(int width) const { return layOut(width).height; }

QSize FoundText::sizeHint() const {
  const int natural = int(std::ceil(QFontMetricsF(m_font).horizontalAdvance(m_text))) + 1;
  // Short texts ask for their own width; long ones stop at 420 and wrap.
  const int width = std::clamp(natural, 1, 420);
  return QSize(width, heightForWidth(width));
}

QSize FoundText::minimumSizeHint() const {
  const int width = int(std::ceil(QFontMetricsF(m_font).averageCharWidth() * 4));
  // The height is taken at the present width if that is larger, as wrapping at four characters
  // would ask for a very tall label.
  return QSize(width, heightForWidth(std::max(width, this->width())));
}

void FoundText::paintEvent(QPaintEvent*) {
  const Laid& laid = layOut(width());
  QList<FoundRange> ranges;
  const qsizetype end = laid.shown.size();
  for (const FoundRange& range : m_ranges) {
    if (range.start >= end) continue;
    // Offsets count in the whole text, so a match across the cut is trimmed: 48 to 60 becomes 48
    // to 50 when 50 characters show.
    ranges << FoundRange{range.start, std::min(range.end, end)};
  }
  std::optional<FoundRange> current;
  if (m_current && m_current->start < end) current = FoundRange{m_current->start, std::min(m_current->end, end)};

  QPainter painter(this);
  painter.setPen(m_style.colour);
  const QVector<QTextLayout::FormatRange> formats =
      ranges.isEmpty() ? QVector<QTextLayout::FormatRange>()
                       : QVector<QTextLayout::FormatRange>(formatRanges(highlightedSpans(laid.shown, ranges, current)));
  laid.layout.draw(&painter, QPointF(0, 0), formats);
}

void FoundText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

void FoundText::changeEvent(QEvent* event) {
  // A new text scale arrives as a new style.
  if (event->type() == QEvent::StyleChange) {
    m_font = m_style.font();
    m_laid.reset();
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

}  // namespace cartolan
