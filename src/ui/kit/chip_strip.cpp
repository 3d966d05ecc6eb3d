/*
 * Shows chips in a scroll area without bars and turns wheel turns and left-button drags into moves
 * of its hidden horizontal bar. ChipScroll filters the events of its viewport, of the chips and of
 * the widget that holds them, so a drag may begin on any of these. A press is let through to the
 * chip; only when the pointer has gone far enough is the chip released and the rest of the gesture
 * kept from it. The trailing control sits beside the scroll area and so does not move.
 */
#include "ui/kit/chip_strip.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <cmath>
#include <QWheelEvent>

namespace cartolan {

void wheelSideways(QScrollArea* area, QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const int step = delta.x() != 0 ? delta.x() : delta.y();
  QScrollBar* bar = area->horizontalScrollBar();
  // An ignored event goes on to the parent, so a page can still scroll when the pointer is over a
  // strip that fits.
  if (step == 0 || bar->maximum() == 0) {
    event->ignore();
    return;
  }
  // One usual wheel notch is 120, which moves the strip by 60; turning up or left lowers the
  // value.
  bar->setValue(bar->value() - step / 2);
  event->accept();
}

namespace {

// The scrolling part: no bars; the wheel moves it sideways, and so does a
// drag with the left button (or a finger or pen, which the window system
// turns into one) that starts anywhere on it, a chip included. A drag that
// moved the chips presses no chip.
class ChipScroll : public QScrollArea {
 public:
  explicit ChipScroll(QWidget* parent) : QScrollArea(parent) { viewport()->installEventFilter(this); }

  // Drags that start on `chip` move the strip too.
  void follow(QWidget* chip) { chip->installEventFilter(this); }

 protected:
  void wheelEvent(QWheelEvent* event) override { wheelSideways(this, event); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
          // Global, because the chips move under the pointer during the drag and positions local
          // to them would shift too.
          m_pressX = mouse->globalPosition().x();
          m_startValue = horizontalScrollBar()->value();
          m_pressed = true;
          m_dragging = false;
        }
        break;
      }
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressed || !(mouse->buttons() & Qt::LeftButton)) break;
        const qreal dx = mouse->globalPosition().x() - m_pressX;
        // Below the drag distance the move still belongs to the chip, so a slightly shaky click
        // stays a click. Once dragging has begun, coming back near the start does not end it.
        if (!m_dragging && std::abs(dx) < QApplication::startDragDistance()) break;
        if (!m_dragging) {
          m_dragging = true;
          // A button that is not down does not click on release.
          if (auto* button = qobject_cast<QAbstractButton*>(watched)) button->setDown(false);
        }
        // Counted from the press, not from the last move, so rounding does not add up: pressed at
        // 300 with the bar at 100, a pointer at 260 gives 140.
        horizontalScrollBar()->setValue(m_startValue - int(std::lround(dx)));
        // Kept from the chip: a pressed button that sees the pointer over it would go down again.
        return true;
      }
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) break;
        const bool dragged = m_dragging;
        m_pressed = false;
        m_dragging = false;
        if (dragged) {
          if (auto* button = qobject_cast<QAbstractButton*>(watched)) button->setDown(false);
          return true;  // the end of a drag, not a click
        }
        break;
      }
      default: break;
    }
    // QScrollArea watches its content widget through this same filter to keep the scroll range
    // right, so events not taken above must reach it.
    return QScrollArea::eventFilter(watched, event);
  }

 private:
  qreal m_pressX = 0;
  int m_startValue = 0;
  bool m_pressed = false;
  bool m_dragging = false;
};

}  // namespace

ChipStrip::ChipStrip(const QList<QWidget*>& chips, QWidget* trailing, QMargins margins, QWidget* parent)
    : QWidget(parent), m_trailing(trailing), m_chips(chips) {
  setFixedHeight(kHeight + margins.top() + margins.bottom());
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(margins);
  row->setSpacing(8);

  m_scroll = new ChipScroll(this);
  m_scroll->setObjectName(QStringLiteral("chip-strip-scroll"));
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_scroll->setWidgetResizable(true);
  m_scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  m_scroll->viewport()->setAutoFillBackground(false);
  auto* inside = new QWidget;
  inside->setAutoFillBackground(false);
  auto* chipRow = new QHBoxLayout(inside);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(8);
  for (QWidget* chip : chips) {
    // Whole chips: the strip scrolls rather than cut them.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    static_cast<ChipScroll*>(m_scroll)->follow(chip);
    chipRow->addWidget(chip, 0, Qt::AlignVCenter);
  }
  // Takes the spare width when the chips are narrower than the strip, which keeps them together at
  // the left.
  chipRow->addStretch();
  static_cast<ChipScroll*>(m_scroll)->follow(inside);
  // Comes after the layout is filled, as QScrollArea asks; the scroll area then owns this widget
  // and the chips in it.
  m_scroll->setWidget(inside);
  row->addWidget(m_scroll, 1);

  if (trailing) {
    trailing->setParent(this);
    row->addWidget(trailing, 0, Qt::AlignVCenter);
  }
}

}  // namespace cartolan
