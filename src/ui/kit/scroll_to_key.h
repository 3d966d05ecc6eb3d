// Bringing a keyed row of a scrolling list into existence and into view.
// A list whose rows are made as they scroll into view may not have the row
// yet: scrollToKey steps through the list until the row exists. A list whose
// rows all exist finds it at once.
#pragma once

#include <QAbstractScrollArea>
#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>

namespace cartolan {

// Gives the row's widget when it exists now, or null.
using RowSource = std::function<QWidget*()>;

// The most steps scrollToKey takes after jumping to the start.
inline constexpr int kScrollToKeySteps = 40;

// The row's widget once it exists: looked for at once; else, when the list is
// scrolled away from its start, after a jump to the start; then after each of
// at most 40 jumps of 0.8 of the viewport's height, each looked at once the
// rows it brought into view are laid out. Null when the list ends, or the
// steps run out, without it.
QCoro::Task<QWidget*> scrollToKey(QAbstractScrollArea* list, RowSource row);

// Scrolls the list, as far as it can, so that the row stands at `alignment`
// of the viewport's free height (0: its top at the top; 0.5: centred; 1: its
// bottom at the bottom), animated over `duration`; the end follows rows that
// are still taking their heights, and a newer scroll of the same list stops
// this one. Completes when the list is there, at once when it already is;
// a row taken out of the list on the way stops the scroll where it stands.
QCoro::Task<> scrollRowTo(QWidget* row, QAbstractScrollArea* list, qreal alignment,
                          std::chrono::milliseconds duration);

// Whether a scrollRowTo of the list is still moving it.
bool isScrollingToRow(const QAbstractScrollArea* list);

// Scrolls the list so that the row's top is at the top of the viewport,
// animated over `duration`, then 10 pixels back, unless the list is at its
// start, so that the row stands a little below the top edge.
QCoro::Task<> revealWithGap(QWidget* row, QAbstractScrollArea* list,
                            std::chrono::milliseconds duration = std::chrono::milliseconds(260));

// One turn of the event loop after the pending layout requests have been
// processed: rows made by a scroll are laid out by then.
QCoro::Task<> nextFrame();

}  // namespace cartolan
