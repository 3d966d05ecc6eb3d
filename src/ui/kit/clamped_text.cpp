/*
 * Breaks plain text into a limited number of lines and paints those lines itself instead of
 * leaving it to QLabel. clampLines does the breaking, and layOut keeps its last result for the
 * height, the cut test and the painting, so all three agree at a given width. Text and font are
 * compared on each use, which is how a later setText or setFont is noticed without overriding
 * them.
 */
#include "ui/kit/clamped_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

namespace cartolan {

ClampedText::ClampedText(const QString& text, int maxLines, QWidget* parent)
    : QLabel(parent), m_maxLines(std::max(1, maxLines)) {
  setTextFormat(Qt::PlainText);
  setText(text);
  setWordWrap(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

ClampedLines clampLines(const QString& text, const QFont& font, int width, int maxLines) {
  ClampedLines lines;
  width = std::max(1, width);
  // At least one, since the test for the last line below is an equality: a limit of 0 would never
  // be met and the text would run on unlimited.
  maxLines = std::max(1, maxLines);
  const QFontMetrics metrics(font);
  const QStringList paragraphs = text.split(QLatin1Char('\n'));
  for (qsizetype p = 0; p < paragraphs.size(); ++p) {
    QTextLayout layout(paragraphs[p], font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qsizetype start = 0;
    bool more = true;
    // The body runs before `more` is tested, so an empty paragraph still takes a line.
    while (more) {
      QTextLine line = layout.createLine();
      if (line.isValid()) line.setLineWidth(width);
      const qsizetype length = line.isValid() ? line.textLength() : 0;
      if (line.isValid()) start = line.textStart();
      if (lines.texts.size() + 1 == maxLines) {
        // The last line that fits: all that is left, elided when it is more.
        QString rest = paragraphs[p].mid(start);
        // Later paragraphs join the last line with spaces: "one", "two" and "three" on separate
        // lines with a limit of 2 give "one" and "two three". That counts as cut only if the
        // joined text is wider than the line.
        for (qsizetype q = p + 1; q < paragraphs.size(); ++q) rest += QLatin1Char(' ') + paragraphs[q];
        const QString elided = metrics.elidedText(rest, Qt::ElideRight, width);
        lines.cut = elided != rest;
        lines.texts << elided;
        layout.endLayout();
        return lines;
      }
      lines.texts << paragraphs[p].mid(start, length);
      start += length;
      more = line.isValid() && start < paragraphs[p].size();
    }
    layout.endLayout();
  }
  return lines;
}

// The reference is to the one kept result, so a call with another width changes what an earlier
// caller holds.
const ClampedLines& ClampedText::layOut(int width) const {
  const QString shown = text();
  const QFont shape = font();
  if (m_laid.width != width || m_laid.text != shown || m_laid.font != shape) {
    m_lines = clampLines(shown, shape, width, m_maxLines);
    m_laid = {shown, shape, width};
  }
  return m_lines;
}

int ClampedText::naturalWidth() const {
  const QString shown = text();
  const QFont shape = font();
  if (m_natural.width < 0 || m_natural.text != shown || m_natural.font != shape)
    m_natural = {shown, shape, QFontMetrics(shape).horizontalAdvance(shown)};
  return m_natural.width;
}

void ClampedText::setMaxLines(int lines) {
  lines = std::max(1, lines);
  if (lines == m_maxLines) return;
  m_maxLines = lines;
  // The line limit is not among the values layOut compares, so the kept lines have to be dropped
  // by hand.
  m_laid.width = -1;
  updateGeometry();
  update();
}

bool ClampedText::isCut() const { return layOut(contentsRect().width()).cut; }

int ClampedText::heightForWidth(int width) const {
  const QMargins margins = contentsMargins();
  // The lines wrap inside the margins: a width of 200 with 10 on each side is laid out at 180, the
  // same width paintEvent gets from contentsRect.
  const int inner = width - margins.left() - margins.right();
  const qsizetype count = std::max<qsizetype>(1, layOut(inner).texts.size());
  return int(count) * QFontMetrics(font()).lineSpacing() + margins.top() + margins.bottom();
}

QSize ClampedText::sizeHint() const {
  const QMargins margins = contentsMargins();
  // A short text asks for its own length on one line; a longer one asks for 400 and takes its
  // height from wrapping there.
  const int width = std::min(naturalWidth(), 400) + margins.left() + margins.right();
  return QSize(width, heightForWidth(width));
}

// Room for about four letters on one line, so that a long text does not keep a layout from
// shrinking.
QSize ClampedText::minimumSizeHint() const {
  return QSize(QFontMetrics(font()).averageCharWidth() * 4, QFontMetrics(font()).lineSpacing());
}

void ClampedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const ClampedLines& lines = layOut(area.width());
  const QFontMetrics metrics(font());
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  int y = area.top();
  for (const QString& line : lines.texts) {
    // Each line is already fitted, so it is drawn as a single line and not wrapped again. It is
    // set left whatever alignment the label has.
    painter.drawText(QRect(area.left(), y, area.width(), metrics.lineSpacing()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
    y += metrics.lineSpacing();
  }
}

}  // namespace cartolan
