/*
 * Shows a number in a filled circle, either as a widget or through a static function that paints
 * with a caller's painter. The widget applies the current text scale on each use and keeps only
 * its unscaled size, so size hint and painting stay in step.
 */
#include "ui/kit/number_disc.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

#include "ui/kit/theme.h"

namespace cartolan {

NumberDisc::NumberDisc(int number, std::optional<qreal> size, QWidget* parent)
    : QWidget(parent), m_number(number), m_size(size.value_or(textStyle(TextRole::bodyMedium).size)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(QString::number(number));
}

void NumberDisc::setNumber(int number) {
  if (m_number == number) return;
  m_number = number;
  setAccessibleName(QString::number(number));
  // A repaint is enough, since the side does not depend on the number.
  update();
}

qreal NumberDisc::diameter() const { return 1.55 * m_size * appliedTextScale(); }

qreal NumberDisc::numberSize() const { return 0.78 * m_size * appliedTextScale(); }

QSize NumberDisc::sizeHint() const {
  // Rounded up so the circle is not cut: at scale 1 and size 15, 23.25 becomes a side of 24.
  const int side = int(std::ceil(diameter()));
  return {side, side};
}

void NumberDisc::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paint(painter, QRectF(rect()).center(), m_size * appliedTextScale(), m_number);
}

void NumberDisc::paint(QPainter& painter, const QPointF& centre, qreal size, int number) {
  // The painter belongs to the caller, so its state is put back afterwards.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal d = 1.55 * size;
  const QRectF circle(centre - QPointF(d / 2, d / 2), QSizeF(d, d));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(palette::sand));
  painter.drawEllipse(circle);
  TextStyle style;
  style.size = 0.78 * size;
  style.weight = QFont::Bold;
  painter.setFont(style.font(1.0));
  painter.setPen(QColor::fromRgba(palette::ink));
  painter.drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, QString::number(number));
  painter.restore();
}

void NumberDisc::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) updateGeometry();
  QWidget::changeEvent(event);
}

}  // namespace cartolan
