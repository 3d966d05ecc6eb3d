// Waiting on a task from a coroutine that may be destroyed while it waits.
//
// A QCoro task resumes whoever awaited it when it ends, also when that
// awaiter's frame is gone. A generator whose consumer may let it go at any
// moment (a line sequence, an answer stream) therefore never awaits a task
// directly: it awaits a GuardedWait, which runs the task on its own and, when
// the generator was destroyed meanwhile, lets the result drop.
#pragma once

#include <QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace cartolan {

template <typename T>
class [[nodiscard]] GuardedWait {
 public:
  // Starts the task at once.
  explicit GuardedWait(QCoro::Task<T> task) : m_state(std::make_shared<State>()) {
    // The driver is never awaited: it frees itself when the task has ended.
    auto driving = drive(std::move(task), m_state);
    (void)driving;
  }
  ~GuardedWait() { m_state->waiter = {}; }
  GuardedWait(const GuardedWait&) = delete;
  GuardedWait& operator=(const GuardedWait&) = delete;

  bool await_ready() const noexcept { return m_state->done; }
  void await_suspend(std::coroutine_handle<> waiter) noexcept { m_state->waiter = waiter; }
  // The task's value, or its failure thrown.
  T await_resume() {
    if (m_state->error) std::rethrow_exception(m_state->error);
    return std::move(*m_state->value);
  }

 private:
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    std::coroutine_handle<> waiter;  // cleared when the awaiting frame goes
  };

  static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
    try {
      T value = co_await task;
      state->value.emplace(std::move(value));
    } catch (...) {
      state->error = std::current_exception();
    }
    state->done = true;
    if (const std::coroutine_handle<> waiter = std::exchange(state->waiter, {})) waiter.resume();
  }

  std::shared_ptr<State> m_state;
};

}  // namespace cartolan
