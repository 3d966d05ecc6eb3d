// What the window's pointers do besides pointing: two fingers pinch the text
// scale, Ctrl or Meta with the wheel steps it, and the mouse's back and
// forward buttons go back and forward. Both are application event filters
// that look at the events of one window only, at the window itself, before
// any widget under the pointer sees them.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

namespace cartolan {

// Pinch and Ctrl or Meta with the wheel. Touch events are only watched, never
// taken; a wheel turned with Ctrl or Meta held is taken, so the list under the
// pointer does not scroll. Over a view that zooms by itself (ZoomView) both
// gestures are left to that view. New scales go on the 0.05 grid between 0.8 and 2.0
// and reach the setter only when they differ from the current scale.
class PinchTextScale : public QObject {
  Q_OBJECT
 public:
  using ScaleReader = std::function<qreal()>;
  using Setter = std::function<void(qreal)>;

  PinchTextScale(QWidget* window, ScaleReader scale, Setter setter, QObject* parent = nullptr);
  ~PinchTextScale() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void touch(const QEvent* event);
  bool wheel(const QEvent* event);
  void startFromTwo();
  void propose(qreal scale);

  QPointer<QWidget> m_window;
  ScaleReader m_scale;
  Setter m_setter;
  // The pointers that are down, by id, in the order they went down.
  QList<int> m_order;
  QMap<int, QPointF> m_positions;
  std::optional<qreal> m_startDistance;
  qreal m_startScale = 1.0;
  // The fingers down now began on a view that zooms by itself.
  bool m_touchOwnedByView = false;
};

// The mouse's back and forward buttons, pressed anywhere in the window; the
// press goes on to whatever is under the pointer. Both buttons can be in one
// press.
class MouseBackButtons : public QObject {
  Q_OBJECT
 public:
  MouseBackButtons(QWidget* window, std::function<void()> onBack, std::function<void()> onForward,
                   QObject* parent = nullptr);
  ~MouseBackButtons() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> m_window;
  std::function<void()> m_onBack;
  std::function<void()> m_onForward;
};

}  // namespace cartolan
