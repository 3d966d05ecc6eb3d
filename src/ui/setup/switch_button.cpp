/*
 * Paints a checkable button as a switch and leaves clicks, keys and toggled() to QAbstractButton.
 * Painting reads the checked, enabled and focus states afresh, so no drawing state is kept.
 */
#include "ui/setup/switch_button.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kWidth = 44;
constexpr int kHeight = 26;

}  // namespace

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const { return QSize(kWidth, kHeight); }

void SwitchButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool on = isChecked();
  // The inset leaves room for the outline, which is centred on the track's edge and 2 wide with
  // focus. At 44 by 26 the track is 42 by 24 with radius 12, and the thumb is 18 across, starting
  // at x 4 when off and x 22 when on.
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = track.height() / 2;
  QColor fill = QColor::fromRgba(on ? palette::switchTrackOn : palette::switchTrackOff);
  QColor outline = QColor::fromRgba(on ? palette::switchOutlineOn : palette::switchOutlineOff);
  // Only the track fades when disabled; the thumb keeps its full colour.
  if (!isEnabled()) {
    fill.setAlphaF(0.4);
    outline.setAlphaF(0.4);
  }
  p.setPen(QPen(outline, hasFocus() ? 2 : 1));
  p.setBrush(fill);
  p.drawRoundedRect(track, radius, radius);
  const qreal thumb = track.height() - 6;
  const qreal x = on ? track.right() - 3 - thumb : track.left() + 3;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(on ? palette::switchThumbOn : palette::switchThumbOff));
  p.drawEllipse(QRectF(x, track.top() + 3, thumb, thumb));
}

}  // namespace cartolan
