/*
 * Draws a fixed-size card whose colours and letters come from the title alone. paintEvent works
 * out the hue and the initials again on each paint, so no cached result has to be kept in step
 * with m_title. hueOf must stay a pure function of the title, or a work would change colour
 * between paints.
 */
#include "ui/ask/work_cover.h"

#include <QLinearGradient>
#include <QPainter>
#include <cstdint>
#include <cstdlib>

#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr QRgb kBorder = 0x385A4628;
constexpr QRgb kInitials = 0xFF4A4034;
constexpr qreal kRadius = 3;

bool isLetterOrDigit(char32_t c) { return QChar::isLetterOrNumber(c); }

}  // namespace

WorkCover::WorkCover(const QString& title, int width, int height, QWidget* parent)
    : QWidget(parent), m_title(title), m_size(width, height) {
  setFixedSize(m_size);
  setAccessibleName(title);
}

QString WorkCover::initialsOf(const QString& title) {
  QString initials;
  int pieces = 0;
  bool inPiece = false;
  for (const char32_t c : title.toUcs4()) {
    if (pieces == 2) break;
    // Any other character ends a run, so "Don't stop" gives "DT", not "DS".
    if (!isLetterOrDigit(c)) {
      inPiece = false;
      continue;
    }
    if (inPiece) continue;
    inPiece = true;
    ++pieces;
    initials += QString::fromUcs4(&c, 1).toUpper();
  }
  return pieces == 0 ? QStringLiteral("·") : initials;
}

int WorkCover::hueOf(const QString& title) {
  std::uint32_t h = 0;
  for (QChar c : title) h = h * 31u + c.unicode();
  // Widened to 64 bits first, since the smallest 32-bit value has no positive counterpart. "AB"
  // gives 65 × 31 + 66 = 2081, remainder 1, hue 38.
  const std::int64_t magnitude = std::llabs(std::int64_t(std::int32_t(h)));
  return int(magnitude % 5) * 14 + 24;
}

qreal WorkCover::initialsSize() const { return 0.29 * m_size.height() * appliedTextScale(); }

void WorkCover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal hue = hueOf(m_title) / 360.0;
  // Half a pixel in on each side, so the border, centred on the outline, is not clipped.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient gradient(box.topLeft(), box.bottomRight());
  gradient.setColorAt(0, QColor::fromHslF(float(hue), 0.30f, 0.89f));
  gradient.setColorAt(1, QColor::fromHslF(float(hue), 0.24f, 0.76f));
  painter.setPen(QPen(QColor::fromRgba(kBorder), 1));
  painter.setBrush(gradient);
  painter.drawRoundedRect(box, kRadius, kRadius);

  TextStyle style;
  style.size = initialsSize();
  style.weight = QFont::Bold;
  style.letterSpacing = 0.5;
  painter.setFont(style.font(1.0));
  painter.setPen(QColor::fromRgba(kInitials));
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, initialsOf(m_title));
}

}  // namespace cartolan
