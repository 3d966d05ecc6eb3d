// One coroutine's wait for the next change of something read as it arrives
// (a reply, a socket), with a running time limit. The waiter is resumed from
// the event loop, never inside poke(), so whoever pokes finishes its own step
// first; never once this object is gone either (a destroyed coroutine owns
// what it waits on). One waiter at a time; the thread that made it.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

namespace cartolan {

class ChangeWait final : public QObject {
 public:
  ChangeWait();

  // Starts a limit of `wait`: timedOut() turns true once it has passed, and
  // the waiter is woken.
  void arm(std::chrono::milliseconds wait);
  void disarm();
  bool armed() const { return m_limit.isActive(); }
  bool timedOut() const { return m_timedOut; }

  // Wakes the waiter, from the event loop.
  void poke();

  // co_await changed(): resumes after the next poke or the limit.
  struct Change {
    ChangeWait* wait;
    bool wakeAtOnce = false;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) const noexcept {
      wait->m_waiter = waiter;
      if (wakeAtOnce) wait->poke();
    }
    void await_resume() const noexcept {}
  };
  Change changed() { return Change{this}; }
  // co_await breather(): resumes from the event loop at once. Lets a reader
  // that finds its bytes already there give the loop a turn now and then:
  // items handed on without a wait pile up frames of the coroutines that
  // pass them on (a build without tail calls does not unwind them).
  Change breather() { return Change{this, true}; }

 private:
  QTimer m_limit;
  bool m_timedOut = false;
  std::coroutine_handle<> m_waiter;
  bool m_wakePosted = false;
};

}  // namespace cartolan
