/*
 * Brings one row of a list into view when its widget may not exist yet. One coroutine steps the
 * list down from its top until the row is made, another glides the row to the top edge. Both work
 * through the vertical scroll bar and hold the list weakly, as it can go during a wait.
 */
#include "ui/scroll_to_key.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <cmath>
#include <memory>

namespace cartolan {

namespace {

QWidget* look(const RowSource& row) {
  QPointer<QWidget> found = row ? row() : nullptr;
  return found.data();
}

}  // namespace

QCoro::Task<> nextFrame() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QCoro::Task<QWidget*> scrollToKey(QAbstractScrollArea* list, RowSource row) {
  if (QWidget* found = look(row)) co_return found;
  QPointer<QAbstractScrollArea> attached = list;
  if (attached) {
    QScrollBar* bar = attached->verticalScrollBar();
    if (bar->value() > bar->minimum()) {
      bar->setValue(bar->minimum());
      co_await nextFrame();
      if (QWidget* found = look(row)) co_return found;
    }
  }
  for (int step = 0; step < kScrollToKeySteps && attached; ++step) {
    QScrollBar* bar = attached->verticalScrollBar();
    if (bar->value() >= bar->maximum()) co_return look(row);
    const int extent = attached->viewport()->height();
    // Four fifths of the view at a time: 500 pixels high moves 400, so neighbouring views overlap
    // and no row is passed over.
    bar->setValue(std::min(bar->value() + int(std::lround(0.8 * extent)), bar->maximum()));
    co_await nextFrame();
    if (QWidget* found = look(row)) co_return found;
  }
  co_return nullptr;
}

QCoro::Task<> revealWithGap(QWidget* row, QAbstractScrollArea* list, std::chrono::milliseconds duration) {
  QPointer<QWidget> target = row;
  QPointer<QAbstractScrollArea> attached = list;
  if (!target || !attached) co_return;
  QScrollBar* bar = attached->verticalScrollBar();
  // Viewport position plus scroll value gives the place in the content: y -30 at value 200 is 170,
  // and the gap below then settles on 160.
  const int top = target->mapTo(attached->viewport(), QPoint(0, 0)).y() + bar->value();
  const int end = std::clamp(top, bar->minimum(), bar->maximum());
  if (end != bar->value()) {
    // Owned here, so it outlives the wait; it stops by itself when the list goes.
    auto animation = std::make_unique<QPropertyAnimation>(bar, "value");
    animation->setDuration(int(duration.count()));
    animation->setStartValue(bar->value());
    animation->setEndValue(end);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->start();
    while (animation->state() != QAbstractAnimation::Stopped)
      co_await qCoro(animation.get(), &QAbstractAnimation::stateChanged);
    if (!attached) co_return;
  }
  bar = attached->verticalScrollBar();
  const int gapped = std::max(bar->minimum(), bar->value() - 10);
  if (gapped != bar->value()) bar->setValue(gapped);
}

}  // namespace cartolan
