// A view that zooms and pans one child widget: the child is laid out fitted
// and centred in the view (at the view's width, or smaller when its height
// would overflow) and then enlarged by the zoom, from 1 to 5. Ctrl or Meta
// with the wheel, a touchpad's pinch and a two-finger pinch zoom about the
// pointer; a double click toggles between 1 and 2.5; a drag and the wheel pan
// the enlarged child. A click on the view outside the child reports
// backgroundClicked(). The child takes no pointer input of its own.
//
// The view claims these gestures for itself: the window's pinch and
// Ctrl-with-wheel text scaling leave them alone over it (ownsZoomGestures).
#pragma once

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace cartolan {

class ZoomView : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kMinZoom = 1.0;
  static constexpr qreal kMaxZoom = 5.0;

  // Takes ownership of `content`.
  explicit ZoomView(QWidget* content, QWidget* parent = nullptr);

  qreal zoom() const { return m_zoom; }
  // Zooms to `zoom` (held within the range), keeping the point under
  // `anchor` (view coordinates) where it is.
  void zoomTo(qreal zoom, QPointF anchor);
  // Where the child lies now, in view coordinates.
  QRectF contentRect() const;

  QSize sizeHint() const override;

 Q_SIGNALS:
  void backgroundClicked();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QSizeF fittedSize() const;
  void place();

  QPointer<QWidget> m_content;
  qreal m_zoom = 1.0;
  // The child's top left corner; held so the child never leaves a gap it
  // could fill.
  QPointF m_origin;
  std::optional<QPointF> m_dragFrom;
  QPointF m_dragStart;
  bool m_dragged = false;
  qreal m_pinchStartZoom = 1.0;
};

// True when the widget at `position` (in `window`'s coordinates), or one of
// its ancestors, zooms by itself with the pinch and Ctrl-with-wheel gestures.
bool ownsZoomGestures(QWidget* window, QPointF position);

}  // namespace cartolan
