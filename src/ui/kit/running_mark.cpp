/*
 * Draws an arc whose start angle comes from an endless animation. Each animation step stores the
 * angle in m_turn and asks for a repaint; the show and hide events start and stop the animation,
 * so a hidden mark causes no repaints.
 */
#include "ui/kit/running_mark.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QVariantAnimation>

#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr qreal kStroke = 2;
constexpr int kTurnMs = 1333;
constexpr int kArcDegrees = 270;

// Null lets Qt go on to its other factories for objects of other classes.
QAccessibleInterface* accessibleMark(const QString& className, QObject* object) {
  if (className == QLatin1String("cartolan::RunningMark") && object->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Animation);
  return nullptr;
}

}  // namespace

RunningMark::RunningMark(const QString& label, int size, QWidget* parent)
    : QWidget(parent), m_label(label), m_size(size), m_animation(new QVariantAnimation(this)) {
  // The factory serves the whole program, so the static installs it once, with the first mark.
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(accessibleMark);
    return true;
  }();
  Q_UNUSED(factoryInstalled);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(label);
  m_animation->setStartValue(0.0);
  m_animation->setEndValue(360.0);
  m_animation->setDuration(kTurnMs);
  m_animation->setLoopCount(-1);
  connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    m_turn = value.toReal();
    update();
  });
}

void RunningMark::setLabel(const QString& label) {
  // An unchanged label returns early, so assistive technology is not told of a change that did not
  // happen.
  if (m_label == label) return;
  m_label = label;
  setAccessibleName(label);
  QAccessibleEvent event(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

bool RunningMark::isTurning() const { return m_animation->state() == QAbstractAnimation::Running; }

// At m_turn 0 the arc runs from twelve o'clock clockwise to nine; at 90 it starts at three. The
// negative span makes it clockwise.
void RunningMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = std::min(width(), height());
  const QRectF square(QRectF(rect()).center() - QPointF(side / 2, side / 2), QSizeF(side, side));
  // The pen is centred on its path, so half the stroke is taken off each side to keep the arc
  // inside the widget.
  const QRectF arc = square.adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2);
  QPen pen(QColor::fromRgba(palette::teal), kStroke);
  pen.setCapStyle(Qt::FlatCap);
  painter.setPen(pen);
  // Angles in sixteenths of a degree, counter-clockwise from three o'clock.
  painter.drawArc(arc, int((90 - m_turn) * 16), -kArcDegrees * 16);
}

void RunningMark::showEvent(QShowEvent* event) {
  m_animation->start();
  QWidget::showEvent(event);
}

void RunningMark::hideEvent(QHideEvent* event) {
  m_animation->stop();
  QWidget::hideEvent(event);
}

}  // namespace cartolan
