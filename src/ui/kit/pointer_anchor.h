// Keeps the control under the pointer where it is on the screen while the
// scrolled page around it changes: a status line that comes or goes above
// it, a card that grows or shrinks above it. The area scrolls by as much as
// the control moved inside the page; where the page cannot scroll that far,
// it gets blank room at its top or bottom for as long as the pointer stays
// over the page.
//
// The control is the widget under the pointer when the pointer last moved
// over the page, or the one last pressed there (a press that comes with no
// move, as from the keyboard's mouse keys or a test). A pointer that already
// rests over the page when the page is first shown, or when the window comes
// under it, holds what it rests on from that first frame: no move need come. When the control is
// hidden (a button its own click took away), what the user now sees under
// the pointer, in the place it had then, is held in its stead. What the user
// scrolls (wheel, scroll bar, keys, a scroll to show the focused widget) is
// kept.
//
// `column` is the page's own top-level layout, where the blank room at the
// top goes (as its first item). User-interface thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <optional>

class QBoxLayout;
class QScrollArea;
class QSpacerItem;

namespace cartolan {

class PointerAnchor : public QObject {
  Q_OBJECT
 public:
  PointerAnchor(QScrollArea* area, QBoxLayout* column);
  ~PointerAnchor() override;

  // The control held in place; null while the pointer is off the page.
  QWidget* anchor() const { return m_anchor; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Holds `widget` (or nothing) where it is now on the screen.
  void anchorTo(QWidget* widget);
  // Holds what lies under the pointer where it rests now, when nothing is
  // held yet and the pointer is over the page.
  void anchorAtRest();
  // The control went out of sight: holds the widget now under the pointer
  // where it stood as the control went.
  void handOn();
  // `widget` when it lies inside the page (or is the page), else null.
  QWidget* pageWidgetAt(QWidget* widget) const;
  // Where the control's top lies inside the page.
  int pageY() const;
  // Scrolls (and makes room) so that the control is back where it was.
  void hold();
  // Asks for hold() once the layouts under way have run.
  void holdSoon();
  // Gives `room` (the top's or the bottom's) another height, the page laid
  // out again at once.
  void setRoom(QSpacerItem* room, int height);
  void letGoOfRoom();

  QScrollArea* m_area;
  QBoxLayout* m_column;
  QSpacerItem* m_topRoom;     // owned by the column
  QSpacerItem* m_bottomRoom;  // owned by the column
  QPointer<QWidget> m_anchor;
  QList<QPointer<QWidget>> m_watched;  // the control and its ancestors inside the page
  std::optional<QPoint> m_pointer;     // where the pointer was last seen over the window, on the screen
  int m_viewY = 0;                     // where the control's top lies in the view
  bool m_holding = false;              // the scroll or the room is being changed here
  bool m_soon = false;                 // a hold() is posted
  bool m_clamping = false;             // the range just changed: a new value is its bound, not a scroll
};

}  // namespace cartolan
