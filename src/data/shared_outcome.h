// A result that arrives once and that any number of coroutines may await. A
// QCoro task has exactly one awaiter, so a start that several callers join, or
// a reply that a time-out may also settle, is kept in one of these instead.
#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cartolan {

// Copies share one state: settling any copy settles them all. Awaiters resume
// from the event loop, never inside the call that settles, so whoever settles
// (a loop over pending requests, a signal handler) is not re-entered while its
// maps and counters are half changed.
template <typename T>
class SharedOutcome {
 public:
  SharedOutcome() : m_state(std::make_shared<State>()) {}

  bool isSettled() const { return m_state->settled; }

  // The first settlement wins; later ones are ignored.
  void setValue(T value) {
    if (m_state->settled) return;
    m_state->value.emplace(std::move(value));
    settle();
  }
  void setError(std::exception_ptr error) {
    if (m_state->settled) return;
    m_state->error = std::move(error);
    settle();
  }
  template <typename Failure>
  void fail(Failure failure) {
    setError(std::make_exception_ptr(std::move(failure)));
  }

  // Completes with a copy of the value, or throws the error, once settled.
  // Every waiter must be resumed: settle each outcome before its waiters'
  // event loop ends.
  QCoro::Task<T> wait() const {
    std::shared_ptr<State> state = m_state;
    Awaiter awaiter{state};
    co_await awaiter;
    if (state->error) std::rethrow_exception(state->error);
    // A copy of its own: QCoro's return_value moves from any lvalue it is
    // given, which would leave the next waiter an emptied value.
    T value = *state->value;
    co_return value;
  }

 private:
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    bool settled = false;
    std::vector<std::coroutine_handle<>> waiters;
  };
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->settled; }
    void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
    void await_resume() const noexcept {}
  };

  void settle() {
    m_state->settled = true;
    for (std::coroutine_handle<> waiter : std::exchange(m_state->waiters, {}))
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
  }

  std::shared_ptr<State> m_state;
};

}  // namespace cartolan
