// A one-time wake-up for one waiting coroutine, for waits that no Qt signal
// expresses (a render slot passed on, the first of two events). wake() may come
// before or after the wait. The waiter is resumed from the event loop, never
// inside wake(), so whoever wakes it finishes its own step first. Copies share
// one state; user-interface thread only.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <utility>

namespace cartolan {

class Wakeup {
 public:
  Wakeup() : m_state(std::make_shared<State>()) {}

  bool woken() const { return m_state->woken; }

  // Wakes the waiter, now or when it starts to wait; later calls do nothing.
  void wake() const {
    if (m_state->woken) return;
    m_state->woken = true;
    const std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {});
    if (waiter)
      QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); },
                                Qt::QueuedConnection);
  }

  // co_await: returns at once when woken already; at most one waiter.
  bool await_ready() const noexcept { return m_state->woken; }
  void await_suspend(std::coroutine_handle<> waiter) const noexcept { m_state->waiter = waiter; }
  void await_resume() const noexcept {}

 private:
  struct State {
    bool woken = false;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace cartolan
