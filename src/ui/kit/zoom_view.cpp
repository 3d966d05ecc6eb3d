/*
 * Zooms and pans a child by giving it a new geometry, not by scaling its painting. The state is a
 * zoom factor and the child's top left corner; wheel, pinch, drag and double click change them and
 * then go through place(), which limits the corner and moves the child. A press opens a drag,
 * moves carry it on, and the release ends it or reports a click on the background.
 */
#include "ui/kit/zoom_view.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace cartolan {

namespace {

// Set on each view by its constructor and looked up by ownsZoomGestures(), which so needs no
// knowledge of the widget's class.
constexpr const char* kOwnsZoomProperty = "cartolanOwnsZoom";
constexpr qreal kDoubleClickZoom = 2.5;
constexpr qreal kWheelZoomStep = 1.15;  // per notch of 120
constexpr int kDragSlop = 4;

}  // namespace

ZoomView::ZoomView(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content) {
  setProperty(kOwnsZoomProperty, true);
  setAttribute(Qt::WA_AcceptTouchEvents);
  grabGesture(Qt::PinchGesture);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  content->setParent(this);
  // Every press, drag and wheel over the child is the view's.
  content->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Changing the parent hides a widget, so the child has to be shown again.
  content->show();
}

QSize ZoomView::sizeHint() const { return m_content ? m_content->sizeHint() : QSize(); }

// The child's size at zoom 1. In a view of 400 × 300, a child that needs 600 of height at width
// 400 becomes 400 × 300 / 600 = 200 wide and 300 high. The width must be worked out before the
// height is overwritten.
QSizeF ZoomView::fittedSize() const {
  if (!m_content || width() <= 0 || height() <= 0) return {};
  qreal w = width();
  qreal h = m_content->hasHeightForWidth() ? m_content->heightForWidth(int(w)) : m_content->sizeHint().height();
  if (h > height() && h > 0) {
    w = w * height() / h;
    h = height();
  }
  return {w, h};
}

QRectF ZoomView::contentRect() const {
  const QSizeF size = fittedSize() * m_zoom;
  return {m_origin, size};
}

void ZoomView::place() {
  if (!m_content) return;
  const QSizeF size = fittedSize() * m_zoom;
  // Smaller than the view: centred; larger: no gap at either side.
  const auto hold = [](qreal origin, qreal extent, qreal view) {
    if (extent <= view) return (view - extent) / 2;
    // In a view 400 wide, a child 1000 wide may start anywhere from -600 to 0. The return above
    // ensures the lower bound is below the upper one, as clamp requires.
    return std::clamp(origin, view - extent, 0.0);
  };
  m_origin = QPointF(hold(m_origin.x(), size.width(), width()), hold(m_origin.y(), size.height(), height()));
  // Only the geometry is rounded; the origin keeps its fractions, so small steps add up.
  m_content->setGeometry(QRect(QPoint(int(std::round(m_origin.x())), int(std::round(m_origin.y()))),
                               QSize(int(std::round(size.width())), int(std::round(size.height())))));
}

void ZoomView::zoomTo(qreal zoom, QPointF anchor) {
  const qreal next = std::clamp(zoom, kMinZoom, kMaxZoom);
  if (next == m_zoom) return;
  // The point of the child under the anchor stays under it.
  const QPointF within = (anchor - m_origin) / m_zoom;
  m_zoom = next;
  // With the anchor at 100, the origin at 0 and a zoom from 1 to 2.5, the new origin is 100 - 250
  // = -150. At the edges place() may still shift it, and the anchor point with it.
  m_origin = anchor - within * m_zoom;
  place();
}

bool ZoomView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::NativeGesture: {
      auto* gesture = static_cast<QNativeGestureEvent*>(event);
      if (gesture->gestureType() == Qt::ZoomNativeGesture) {
        // The value is a change since the last event, so it applies to the current zoom: 0.1 at
        // zoom 2 gives 2.2.
        zoomTo(m_zoom * (1.0 + gesture->value()), gesture->position());
        event->accept();
        return true;
      }
      break;
    }
    case QEvent::Gesture: {
      auto* gestures = static_cast<QGestureEvent*>(event);
      if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
        // The total scale factor counts from the start of the pinch, so it multiplies the zoom
        // held then; using the current zoom would compound it.
        if (pinch->state() == Qt::GestureStarted) m_pinchStartZoom = m_zoom;
        if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
          zoomTo(m_pinchStartZoom * pinch->totalScaleFactor(), mapFromGlobal(pinch->centerPoint()));
        gestures->accept(pinch);
        return true;
      }
      break;
    }
    case QEvent::LayoutRequest:
      // The child's size depends on what it shows (a page that arrives, or fails).
      place();
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

void ZoomView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void ZoomView::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
    // Two notches, 240, give a factor of 1.15 squared, about 1.32.
    if (delta.y() != 0) zoomTo(m_zoom * std::pow(kWheelZoomStep, delta.y() / 120.0), event->position());
    event->accept();
    return;
  }
  // Without a pixel delta, a notch of 120 pans by 60 pixels.
  const QPointF pixels = event->pixelDelta().isNull() ? QPointF(delta) / 2.0 : QPointF(event->pixelDelta());
  const QPointF before = m_origin;
  m_origin += pixels;
  place();
  // A wheel step that moves nothing, as at an edge, is passed on so that a parent can scroll.
  if (m_origin == before) event->ignore();
  else event->accept();
}

void ZoomView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  m_dragFrom = event->position();
  m_dragStart = event->position();
  m_dragged = false;
  event->accept();
}

void ZoomView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragFrom) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  // Until the slop is passed the last position stays at the press, so the first real step covers
  // the whole distance and the child catches up with the pointer.
  if (!m_dragged && (event->position() - m_dragStart).manhattanLength() < kDragSlop) return;
  m_dragged = true;
  setCursor(Qt::ClosedHandCursor);
  m_origin += event->position() - *m_dragFrom;
  m_dragFrom = event->position();
  place();
  event->accept();
}

void ZoomView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !m_dragFrom) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  m_dragFrom.reset();
  unsetCursor();
  event->accept();
  if (!m_dragged && !contentRect().contains(event->position())) Q_EMIT backgroundClicked();
}

void ZoomView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !contentRect().contains(event->position())) {
    // Outside the child the second press counts as an ordinary one, so its release can report a
    // background click again.
    mousePressEvent(event);
    return;
  }
  zoomTo(m_zoom > kMinZoom ? kMinZoom : kDoubleClickZoom, event->position());
  event->accept();
}

bool ownsZoomGestures(QWidget* window, QPointF position) {
  if (!window) return false;
  // Climbs from the deepest child at the position; the window itself is not checked.
  for (QWidget* w = window->childAt(position.toPoint()); w && w != window; w = w->parentWidget()) {
    if (w->property(kOwnsZoomProperty).toBool()) return true;
  }
  return false;
}

}  // namespace cartolan
