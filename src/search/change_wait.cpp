/*
 * Turns pokes and the time-out into one queued wake at a time, which clears its flag and the
 * stored waiter before resuming, so the coroutine can wait again at once.
 */
#include "search/change_wait.h"

#include <QMetaObject>

#include <utility>

namespace cartolan {

ChangeWait::ChangeWait() {
  m_limit.setSingleShot(true);
  m_limit.setTimerType(Qt::PreciseTimer);  // never early: a time-out is at least the limit
  connect(&m_limit, &QTimer::timeout, this, [this] {
    m_timedOut = true;
    poke();
  });
}

void ChangeWait::arm(std::chrono::milliseconds wait) {
  m_timedOut = false;
  m_limit.start(wait);
}

void ChangeWait::disarm() {
  m_timedOut = false;
  m_limit.stop();
}

void ChangeWait::poke() {
  // Without a waiter the poke is dropped, not remembered; pokes made while a wake is queued merge
  // into it.
  if (!m_waiter || m_wakePosted) return;
  m_wakePosted = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_wakePosted = false;
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) waiter.resume();
      },
      Qt::QueuedConnection);
}

}  // namespace cartolan
