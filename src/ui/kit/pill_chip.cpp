/*
 * Paints a selectable chip and works out its size from the label font, the icon and fixed padding.
 * Setters that change the width (label, icon) ask for a new layout as well as a repaint; those
 * that change only colours just repaint. sizeHint, labelRect and paintEvent rest on the same
 * constants, so these must change together or the label is cut or misplaced.
 */
#include "ui/kit/pill_chip.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr qreal kRadius = 13;
constexpr int kBorder = 1;
constexpr int kPadAcross = 12;
constexpr int kPadDown = 7;
constexpr int kIcon = 13;
constexpr int kGap = 5;

}  // namespace

PillChip::PillChip(const QString& label, bool selected, const QIcon& icon, bool muted, QWidget* parent)
    : QAbstractButton(parent), m_label(label), m_icon(icon), m_selected(selected), m_muted(muted) {
  // Maximum lets a layout squeeze the chip below its hint, down to minimumSizeHint, but not
  // stretch it.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The label is kept apart from the button's own text(), which stays empty, so assistive
  // technology needs the name set here and again in setLabel.
  setAccessibleName(label);
}

void PillChip::setLabel(const QString& label) {
  if (m_label == label) return;
  m_label = label;
  setAccessibleName(label);
  updateGeometry();
  update();
}

void PillChip::setSelected(bool selected) {
  if (m_selected == selected) return;
  m_selected = selected;
  update();
}

void PillChip::setMuted(bool muted) {
  if (m_muted == muted) return;
  m_muted = muted;
  update();
}

void PillChip::setChipIcon(const QIcon& icon) {
  // QIcon has no equality operator, so there is no early return for an unchanged icon as in the
  // other setters.
  m_icon = icon;
  updateGeometry();
  update();
}

QColor PillChip::foreground() const {
  if (m_selected) return QColor::fromRgba(palette::teal);
  return QColor::fromRgba(m_muted ? palette::silenced : palette::mutedText);
}

QFont PillChip::labelFont() const { return chipLabelFont(); }

QSize PillChip::sizeHint() const {
  const QFontMetricsF metrics(labelFont());
  // A label 40.2 wide asks for 41 + 2 * 13 = 67 pixels; with an icon 18 more are added before
  // rounding, giving 59 + 26 = 85.
  const qreal content = (m_icon.isNull() ? 0 : kIcon + kGap) + metrics.horizontalAdvance(m_label);
  const qreal inner = std::max<qreal>(kIcon, metrics.height());
  return QSize(int(std::ceil(content)) + 2 * (kPadAcross + kBorder), int(std::ceil(inner)) + 2 * (kPadDown + kBorder));
}

QSize PillChip::minimumSizeHint() const {
  const QFontMetricsF metrics(labelFont());
  const int iconPart = m_icon.isNull() ? 0 : kIcon + kGap;
  // Room for the icon and a lone ellipsis is the least the chip accepts; the height never shrinks.
  return QSize(iconPart + int(std::ceil(metrics.horizontalAdvance(QStringLiteral("…")))) + 2 * (kPadAcross + kBorder),
               sizeHint().height());
}

QRectF PillChip::labelRect() const {
  QRectF inner = QRectF(rect()).adjusted(kBorder + kPadAcross, kBorder + kPadDown, -(kBorder + kPadAcross),
                                          -(kBorder + kPadDown));
  if (!m_icon.isNull()) inner.setLeft(inner.left() + kIcon + kGap);
  return inner;
}

QString PillChip::shownLabel() const {
  // A very narrow chip makes the label's rectangle negative in width, hence the floor of 0.
  return QFontMetricsF(labelFont()).elidedText(m_label, Qt::ElideRight, std::max<qreal>(0, labelRect().width()));
}

void PillChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRgb fill = m_selected ? palette::accentFill : palette::lightSand;
  QRgb border = m_selected ? palette::accentBorder : palette::sand;
  // Focus overrides the border of either state, as nothing else painted here shows it.
  if (hasFocus()) border = palette::teal;
  const qreal half = kBorder / 2.0;
  painter.setPen(QPen(QColor::fromRgba(border), kBorder));
  painter.setBrush(QColor::fromRgba(fill));
  painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), kRadius - half, kRadius - half);

  const QColor colour = foreground();
  const QRectF text = labelRect();
  if (!m_icon.isNull()) {
    // The icon is tinted with the label's colour, whatever colours it came with.
    const qreal ratio = devicePixelRatioF();
    // The pixmap may hold more pixels than 13 by 13, such as 26 by 26 at ratio 2.
    QPixmap tinted = m_icon.pixmap(QSize(kIcon, kIcon), ratio);
    {
      // The inner scope ends this painter before the pixmap is drawn below.
      QPainter tint(&tinted);
      // SourceIn keeps the icon's alpha and replaces its colours, so the shape and soft edges
      // survive the fill.
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(tinted.rect(), colour);
    }
    // labelRect already starts after the icon and gap, so the icon's place is found by stepping
    // back over both.
    const QRectF place(text.left() - kIcon - kGap, (height() - kIcon) / 2.0, kIcon, kIcon);
    painter.drawPixmap(place, tinted, QRectF(tinted.rect()));
  }
  painter.setPen(colour);
  painter.setFont(labelFont());
  painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownLabel());
}

void PillChip::changeEvent(QEvent* event) {
  // A new text scale arrives as a new application font.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
  QAbstractButton::changeEvent(event);
}

}  // namespace cartolan
