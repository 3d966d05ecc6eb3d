#include "ui/kit/scroll_to_key.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QHash>
#include <QScrollBar>
#include <QVariantAnimation>
#include <cmath>
#include <optional>

namespace cartolan {

namespace {

QWidget* look(const RowSource& row) {
  QPointer<QWidget> found = row ? row() : nullptr;
  return found.data();
}

// The row scroll running on each scroll bar: a new one stops the one before,
// so that quick steps never pull the list two ways. UI thread only.
QHash<const QScrollBar*, QPointer<QVariantAnimation>>& runningScrolls() {
  static QHash<const QScrollBar*, QPointer<QVariantAnimation>> running;
  return running;
}

// Where the list stands with the row at `alignment` of its free height, as
// far as it can scroll; none once the row is no longer in the list (the list
// was made anew while it scrolled).
std::optional<int> offsetFor(QWidget* row, QAbstractScrollArea* list, qreal alignment) {
  if (!list->viewport()->isAncestorOf(row)) return std::nullopt;
  const QScrollBar* bar = list->verticalScrollBar();
  const int top = row->mapTo(list->viewport(), QPoint(0, 0)).y() + bar->value();
  const int free = list->viewport()->height() - row->height();
  return std::clamp(top - int(std::lround(alignment * free)), bar->minimum(), bar->maximum());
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
    bar->setValue(std::min(bar->value() + int(std::lround(0.8 * extent)), bar->maximum()));
    co_await nextFrame();
    if (QWidget* found = look(row)) co_return found;
  }
  co_return nullptr;
}

QCoro::Task<> scrollRowTo(QWidget* row, QAbstractScrollArea* list, qreal alignment,
                          std::chrono::milliseconds duration) {
  QPointer<QWidget> target = row;
  QPointer<QAbstractScrollArea> attached = list;
  if (!target || !attached) co_return;
  QScrollBar* bar = attached->verticalScrollBar();
  if (QPointer<QVariantAnimation> before = runningScrolls().take(bar)) before->stop();
  const std::optional<int> first = offsetFor(target, attached, alignment);
  if (!first || *first == bar->value()) co_return;
  // The animation runs a progress from 0 to 1 and the end is measured again
  // at every step, so rows that are still taking their heights move the end
  // with them. Without a parent and deleted later: only this coroutine ends
  // it, and the wait may end inside the animation's own stop.
  QPointer<QVariantAnimation> animation = new QVariantAnimation;
  runningScrolls().insert(bar, animation);
  animation->setDuration(int(duration.count()));
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setEasingCurve(QEasingCurve::InOutCubic);
  const int start = bar->value();
  QObject::connect(animation, &QVariantAnimation::valueChanged, bar,
                   [bar, start, target, attached, alignment, animation](const QVariant& progress) {
                     const std::optional<int> end =
                         target && attached ? offsetFor(target, attached, alignment) : std::nullopt;
                     if (!end) {
                       // Nothing left to scroll to: the list stays where it is.
                       if (animation) animation->stop();
                       return;
                     }
                     bar->setValue(start + int(std::lround((*end - start) * progress.toReal())));
                   });
  animation->start();
  while (animation && animation->state() != QAbstractAnimation::Stopped)
    co_await qCoro(animation.data(), &QAbstractAnimation::stateChanged);
  auto mine = runningScrolls().find(bar);
  if (mine != runningScrolls().end() && *mine == animation) runningScrolls().erase(mine);
  if (animation) animation->deleteLater();
}

bool isScrollingToRow(const QAbstractScrollArea* list) {
  const QPointer<QVariantAnimation> running = runningScrolls().value(list->verticalScrollBar());
  return running && running->state() == QAbstractAnimation::Running;
}

QCoro::Task<> revealWithGap(QWidget* row, QAbstractScrollArea* list, std::chrono::milliseconds duration) {
  QPointer<QAbstractScrollArea> attached = list;
  QPointer<QWidget> target = row;
  co_await scrollRowTo(row, list, 0.0, duration);
  if (!attached || !target || !attached->viewport()->isAncestorOf(target)) co_return;
  QScrollBar* bar = attached->verticalScrollBar();
  const int gapped = std::max(bar->minimum(), bar->value() - 10);
  if (gapped != bar->value()) bar->setValue(gapped);
}

}  // namespace cartolan
