/*
 * Turns pinches and Ctrl or Meta with the wheel into text-scale changes, and the mouse's side
 * buttons into back and forward calls. Both classes filter the events of the whole application and
 * act only on those sent to the window's QWindow, so an event is not handled again when Qt passes
 * it on to a widget. A pinch is tracked by finger id over press, update and release; the scale is
 * read through a callback, computed, snapped and handed to the setter only if it changed.
 */
#include "ui/shell/pointer_gestures.h"

#include <QCoreApplication>
#include <QEventPoint>
#include <QMouseEvent>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWindow>
#include <cmath>

#include "ui/kit/app_scope.h"
#include "ui/kit/guarded.h"
#include "ui/kit/zoom_view.h"

namespace cartolan {

namespace {

// Events reach the window itself before the widget under the pointer.
bool isWindowOf(const QWidget* window, const QObject* watched) {
  // The window handle is null until the native window exists; watched is checked first, so nothing
  // matches before then.
  return window && watched && window->windowHandle() == watched;
}

qreal distanceBetween(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

constexpr qreal kWheelStep = 0.05;

}  // namespace

PinchTextScale::PinchTextScale(QWidget* window, ScaleReader scale, Setter setter, QObject* parent)
    : QObject(parent), m_window(window), m_scale(std::move(scale)), m_setter(std::move(setter)) {
  QCoreApplication::instance()->installEventFilter(this);
}

PinchTextScale::~PinchTextScale() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool PinchTextScale::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      if (isWindowOf(m_window, watched)) touch(event);
      return false;  // the widgets under the fingers still get every touch
    case QEvent::Wheel:
      return isWindowOf(m_window, watched) && wheel(event);
    default:
      return false;
  }
}

void PinchTextScale::touch(const QEvent* event) {
  // Fingers that land on a view that zooms by itself pinch that view, until
  // they are all lifted.
  if (event->type() == QEvent::TouchBegin) {
    const auto* begin = static_cast<const QTouchEvent*>(event);
    m_touchOwnedByView =
        !begin->points().isEmpty() && ownsZoomGestures(m_window, begin->points().first().position());
  }
  if (m_touchOwnedByView) {
    if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel) m_touchOwnedByView = false;
    return;
  }
  if (event->type() == QEvent::TouchCancel) {
    // A cancel brings no releases, so without this the lost fingers would still be counted in the
    // next gesture.
    m_order.clear();
    m_positions.clear();
    m_startDistance.reset();
    return;
  }
  const auto* touchEvent = static_cast<const QTouchEvent*>(event);
  bool moved = false;
  for (const QEventPoint& point : touchEvent->points()) {
    const int id = point.id();
    switch (point.state()) {
      case QEventPoint::Pressed:
        if (!m_positions.contains(id)) m_order << id;
        m_positions.insert(id, point.position());
        // Only exactly two fingers pinch. A third stops the pinch, and when one of three lifts,
        // the two left start again from their present distance, so the scale does not jump.
        if (m_positions.size() == 2) startFromTwo();
        else m_startDistance.reset();
        break;
      case QEventPoint::Updated:
        if (!m_positions.contains(id)) break;
        m_positions.insert(id, point.position());
        moved = true;
        break;
      case QEventPoint::Released:
        if (!m_positions.contains(id)) break;
        m_positions.remove(id);
        m_order.removeOne(id);
        if (m_positions.size() == 2) startFromTwo();
        else m_startDistance.reset();
        break;
      default:
        break;
    }
  }
  if (!moved || !m_startDistance || m_positions.size() != 2 || *m_startDistance <= 0) return;
  const qreal now = distanceBetween(m_positions.value(m_order[0]), m_positions.value(m_order[1]));
  // Measured from the start of the pinch and not from the last update, so snapping errors do not
  // add up: a start scale of 1.0 at 200 pixels and 260 now gives 1.3 before snapping.
  propose(snapTextScale(m_startScale * now / *m_startDistance));
}

void PinchTextScale::startFromTwo() {
  m_startDistance = distanceBetween(m_positions.value(m_order[0]), m_positions.value(m_order[1]));
  m_startScale = m_scale ? m_scale() : 1.0;
}

bool PinchTextScale::wheel(const QEvent* event) {
  const auto* wheelEvent = static_cast<const QWheelEvent*>(event);
  if (!(wheelEvent->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) return false;
  if (ownsZoomGestures(m_window, wheelEvent->position())) return false;
  const int delta = wheelEvent->angleDelta().y();
  if (delta == 0) return false;
  // A positive delta is the wheel rolled up, away from the user: larger text.
  const qreal step = delta > 0 ? kWheelStep : -kWheelStep;
  // The step is 0.05 whatever the size of the delta: from 1.0, one event rolled up proposes 1.05
  // before snapping.
  propose(snapTextScale((m_scale ? m_scale() : 1.0) + step));
  // Swallowed even when the scale stays as it was, so the view under the pointer does not scroll
  // meanwhile.
  return true;
}

void PinchTextScale::propose(qreal scale) {
  if (m_scale && m_scale() == scale) return;
  if (m_setter) guarded(m_window, [&] { m_setter(scale); });
}

MouseBackButtons::MouseBackButtons(QWidget* window, std::function<void()> onBack, std::function<void()> onForward,
                                   QObject* parent)
    : QObject(parent), m_window(window), m_onBack(std::move(onBack)), m_onForward(std::move(onForward)) {
  QCoreApplication::instance()->installEventFilter(this);
}

MouseBackButtons::~MouseBackButtons() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool MouseBackButtons::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !isWindowOf(m_window, watched)) return false;
  const Qt::MouseButtons buttons = static_cast<const QMouseEvent*>(event)->buttons();
  // The handlers may close the window: hold on to what they need first.
  QPointer<QWidget> window = m_window;
  const auto onForward = m_onForward;
  if ((buttons & Qt::BackButton) && m_onBack) guarded(window, m_onBack);
  // The window pointer is null once the back handler has deleted the window, and this object may
  // be gone too, hence the local copies.
  if ((buttons & Qt::ForwardButton) && onForward && window) guarded(window, onForward);
  return false;
}

}  // namespace cartolan
