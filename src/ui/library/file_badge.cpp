/*
 * Measures and paints the small rounded chips, either straight into a painter or through the
 * BadgeChip widget. Measuring and painting share the same font, paddings and icon size, so a box
 * from badgeSize holds its text uncut; a change to one must be made to the other.
 */
#include "ui/library/file_badge.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/kit/drawn_icons.h"
#include "ui/kit/theme.h"
#include "ui/library/file_thumb.h"

namespace cartolan {

namespace {

constexpr qreal kPadAcross = 8;
constexpr qreal kPadDown = 2;
constexpr qreal kIconGap = 3;

// The icon follows the font, so it grows with the text: a line height of 15 gives 12.
qreal iconSide(const QFontMetricsF& metrics) { return std::round(metrics.height() * 0.8); }

}  // namespace

QFont badgeFont() {
  TextStyle style;
  style.size = 11;
  style.weight = QFont::Medium;
  return style.font();
}

QSizeF badgeSize(const QString& text, bool tagIcon) {
  const QFontMetricsF metrics(badgeFont());
  const qreal icon = tagIcon ? iconSide(metrics) + kIconGap : 0;
  // Rounded up so the text never loses a fraction: 30.4 wide without an icon needs 46.4 and gets
  // 47.
  return {std::ceil(metrics.horizontalAdvance(text) + icon + 2 * kPadAcross), std::ceil(metrics.height() + 2 * kPadDown)};
}

void paintBadge(QPainter& painter, const QRectF& box, const QString& text, bool tagIcon) {
  const QFont font = badgeFont();
  const QFontMetricsF metrics(font);
  const QColor colour = QColor::fromRgba(palette::mutedText);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kThumbFill));
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  QRectF inner = box.adjusted(kPadAcross, kPadDown, -kPadAcross, -kPadDown);
  if (tagIcon) {
    const qreal side = iconSide(metrics);
    paintDrawnIcon(painter, DrawnIcon::tag, QRectF(inner.left(), box.center().y() - side / 2, side, side), colour);
    inner.setLeft(inner.left() + side + kIconGap);
  }
  painter.setFont(font);
  painter.setPen(colour);
  // The extra half pixel keeps rounding from cutting a text that just fits; the lower bound of 0
  // covers a box narrower than its paddings.
  painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(text, Qt::ElideRight, std::max<qreal>(0, inner.width() + 0.5)));
  painter.restore();
}

BadgeChip::BadgeChip(const QString& text, bool tagIcon, QWidget* parent)
    : QWidget(parent), m_text(text), m_tagIcon(tagIcon) {
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setAccessibleName(text);
}

QSize BadgeChip::sizeHint() const { return badgeSize(m_text, m_tagIcon).toSize(); }

void BadgeChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintBadge(painter, QRectF(rect()), m_text, m_tagIcon);
}

void BadgeChip::changeEvent(QEvent* event) {
  // The size depends on the font, so the layout has to ask for it again.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace cartolan
