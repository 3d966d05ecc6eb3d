// Guarded actions: no exception may leave a Qt slot or a coroutine that
// nobody awaits (QCoro drops the exception of a task that is not awaited).
// Every slot and every detached coroutine of a screen runs through these: a
// UserError shows its message, any other std::exception its what(), in the
// snack bar of the window that holds `context` (taken before the work starts,
// so it is found even when the screen is gone by the time the work fails).
//
//   connect(button, &QPushButton::clicked, this, guard(this, [this] { save(); }));
//   startGuarded(this, [this]() -> QCoro::Task<> {
//     QPointer<Screen> self = this;
//     auto picked = co_await pickSomething();
//     if (!self) co_return;     // the screen went while it waited
//     ...
//   });
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>
#include <functional>

namespace cartolan {

// Shows the failure in the snack bar of `context`'s window, or logs it when
// there is none.
void showFailure(QWidget* context, const std::exception_ptr& failure);

// Runs `action` now; a failure is shown, never thrown.
void guarded(QWidget* context, const std::function<void()>& action);

// A slot that runs `action` guarded.
std::function<void()> guard(QWidget* context, std::function<void()> action);

// Starts the coroutine that `work` makes (now, up to its first wait) and
// shows its failure, whenever it comes. `work` is kept alive until the
// coroutine has ended, so a lambda's captures stay valid throughout.
void startGuarded(QWidget* context, std::function<QCoro::Task<>()> work);

}  // namespace cartolan
