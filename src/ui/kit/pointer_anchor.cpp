#include "ui/kit/pointer_anchor.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QMouseEvent>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <algorithm>
#include <utility>

namespace cartolan {

namespace {

// Posted once the page's first layouts have run, to hold what a resting
// pointer lies on before anything the page reads later comes in.
const QEvent::Type kLookAtRest = static_cast<QEvent::Type>(QEvent::registerEventType());

QSpacerItem* emptyRoom() { return new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed); }

}  // namespace

PointerAnchor::PointerAnchor(QScrollArea* area, QBoxLayout* column)
    : QObject(area), m_area(area), m_column(column), m_topRoom(emptyRoom()), m_bottomRoom(emptyRoom()) {
  // Empty items take no spacing: at no height the rooms change nothing.
  column->insertItem(0, m_topRoom);
  column->addItem(m_bottomRoom);
  QScrollBar* bar = area->verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, this, [this](int minimum, int maximum) {
    // The bar still holds its old value: when it lies outside the new range,
    // the value that follows at once is the bar keeping within it.
    const int value = m_area->verticalScrollBar()->value();
    m_clamping = value < minimum || value > maximum;
    holdSoon();
  });
  connect(bar, &QScrollBar::valueChanged, this, [this] {
    const bool clamping = std::exchange(m_clamping, false);
    if (m_holding) return;
    if (clamping) {
      holdSoon();
      return;
    }
    // Scrolled by the user, or to show the focused widget: the control's new
    // place is the one to keep.
    if (m_anchor) m_viewY = pageY() - m_area->verticalScrollBar()->value();
  });
  // Pointer moves reach the application's filters even over widgets that do
  // not track the mouse.
  qApp->installEventFilter(this);
}

PointerAnchor::~PointerAnchor() {
  if (qApp) qApp->removeEventFilter(this);
}

QWidget* PointerAnchor::pageWidgetAt(QWidget* widget) const {
  QWidget* page = m_area->widget();
  return widget && page && (widget == page || page->isAncestorOf(widget)) ? widget : nullptr;
}

bool PointerAnchor::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove: {
      if (!watched->isWidgetType()) break;
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->window() != m_area->window()) break;
      m_pointer = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      if (static_cast<QMouseEvent*>(event)->buttons() != Qt::NoButton) break;  // a drag keeps its control
      anchorTo(pageWidgetAt(widget));
      break;
    }
    case QEvent::MouseButtonPress: {
      if (!watched->isWidgetType()) break;
      QWidget* widget = pageWidgetAt(static_cast<QWidget*>(watched));
      if (widget) m_pointer = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      // A press handed on to a parent still belongs to the widget pressed.
      if (widget && !(m_anchor && widget->isAncestorOf(m_anchor))) anchorTo(widget);
      break;
    }
    case QEvent::Show:
      // The page's first frame: behind the layouts its showing asked for.
      if (watched == m_area) QCoreApplication::postEvent(this, new QEvent(kLookAtRest));
      break;
    case QEvent::Enter:
      // The window came under a pointer that did not move (it opened there,
      // or the one above it went).
      if (watched == m_area->window()) anchorAtRest();
      break;
    case QEvent::Leave:
      if (watched == m_area->window()) {
        m_pointer.reset();
        anchorTo(nullptr);
      }
      break;
    case QEvent::Hide:
      // Sent to the control too when one of its ancestors goes.
      if (watched == m_anchor) handOn();
      break;
    case QEvent::Move:
      if (!m_holding && m_anchor) {
        for (const QPointer<QWidget>& link : std::as_const(m_watched))
          if (link == watched) {
            holdSoon();
            break;
          }
      }
      break;
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

bool PointerAnchor::event(QEvent* event) {
  if (event->type() == kLookAtRest) {
    anchorAtRest();
    return true;
  }
  if (event->type() == QEvent::LayoutRequest) {
    hold();
    return true;
  }
  return QObject::event(event);
}

void PointerAnchor::anchorTo(QWidget* widget) {
  if (widget == m_anchor) return;
  m_anchor = widget;
  m_watched.clear();
  if (!widget) {
    letGoOfRoom();
    return;
  }
  for (QWidget* link = widget; link && link != m_area->widget(); link = link->parentWidget()) m_watched << link;
  m_viewY = pageY() - m_area->verticalScrollBar()->value();
}

void PointerAnchor::anchorAtRest() {
  if (m_anchor || !m_area->isVisible()) return;
  QWidget* window = m_area->window();
  const QPoint pointer = QCursor::pos(window->screen());
  // Only a pointer over this window, not over a window that stands above it.
  QWidget* under = QApplication::widgetAt(pointer);
  if (!under || under->window() != window) return;
  QWidget* widget = pageWidgetAt(under);
  if (!widget) return;
  m_pointer = pointer;
  anchorTo(widget);
}

void PointerAnchor::handOn() {
  if (!m_pointer || !m_anchor) return;
  QWidget* window = m_area->window();
  const QPoint at = window->mapFromGlobal(*m_pointer);
  QWidget* under = window->rect().contains(at) ? pageWidgetAt(window->childAt(at)) : nullptr;
  if (!under || under == m_anchor) return;
  // The layouts have not run yet: the distance between the two is the one
  // on the screen, and the new control is held where it stands there.
  QWidget* page = m_area->widget();
  const int distance = (under == page ? 0 : under->mapTo(page, QPoint(0, 0)).y()) - pageY();
  const int viewY = m_viewY;
  anchorTo(under);
  m_viewY = viewY + distance;
  holdSoon();
}

int PointerAnchor::pageY() const {
  QWidget* page = m_area->widget();
  if (!m_anchor || !page || m_anchor == page) return 0;
  return m_anchor->mapTo(page, QPoint(0, 0)).y();
}

void PointerAnchor::holdSoon() {
  if (m_soon || !m_anchor) return;
  m_soon = true;
  // Posted behind the layouts already asked for, and handled with them: a
  // frame is drawn only once they are all done.
  QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void PointerAnchor::hold() {
  m_soon = false;
  m_clamping = false;
  if (!m_anchor || m_holding || !m_area->widget()) return;
  const QScopedValueRollback holding(m_holding, true);
  QScrollBar* bar = m_area->verticalScrollBar();
  for (int step = 0; step < 3; ++step) {
    const int wanted = pageY() - m_viewY;
    const int top = m_topRoom->sizeHint().height();
    const int bottom = m_bottomRoom->sizeHint().height();
    if (wanted < 0) {
      // Above the top: room there takes the control back down.
      setRoom(m_topRoom, top - wanted);
    } else if (top > 0 && wanted > bar->minimum()) {
      // The page grew above: the room there is given back first.
      setRoom(m_topRoom, std::max(0, top - wanted));
    } else if (wanted > bar->maximum()) {
      setRoom(m_bottomRoom, bottom + wanted - bar->maximum());
    } else if (bottom > 0 && wanted < bar->maximum()) {
      setRoom(m_bottomRoom, std::max(0, bottom - (bar->maximum() - wanted)));
      bar->setValue(std::clamp(pageY() - m_viewY, bar->minimum(), bar->maximum()));
      return;
    } else {
      bar->setValue(wanted);
      return;
    }
  }
  bar->setValue(std::clamp(pageY() - m_viewY, bar->minimum(), bar->maximum()));
}

void PointerAnchor::setRoom(QSpacerItem* room, int height) {
  if (room->sizeHint().height() == height) return;
  room->changeSize(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
  m_column->invalidate();
  // At once, before anything is drawn: the area sizes the page again (and
  // its scroll range with it), and the page places its parts.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(m_area, &request);
  m_column->activate();
}

void PointerAnchor::letGoOfRoom() {
  if (m_topRoom->sizeHint().height() == 0 && m_bottomRoom->sizeHint().height() == 0) return;
  const QScopedValueRollback holding(m_holding, true);
  QScrollBar* bar = m_area->verticalScrollBar();
  const int top = m_topRoom->sizeHint().height();
  setRoom(m_topRoom, 0);
  setRoom(m_bottomRoom, 0);
  bar->setValue(std::max(bar->minimum(), bar->value() - top));
}

}  // namespace cartolan
