// A clock that tests set by hand: give clock.fn() wherever a repository or a
// screen takes a std::function<qint64()> (milliseconds since the epoch), then
// move time with set() or advance().
#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

namespace cartolan::test {

class SettableClock {
 public:
  // 2026-05-28 20:26:40 UTC: a fixed day, so texts made from times never drift.
  static constexpr qint64 kStart = 1'780'000'000'000;

  explicit SettableClock(qint64 start = kStart) : m_now(std::make_shared<qint64>(start)) {}

  qint64 now() const { return *m_now; }
  void set(qint64 ms) { *m_now = ms; }
  void advance(qint64 ms) { *m_now += ms; }

  // The clock as a function; it follows later set() and advance() calls and
  // stays valid after this object is gone.
  std::function<qint64()> fn() const {
    return [now = m_now] { return *now; };
  }

  static constexpr qint64 kSecond = 1000;
  static constexpr qint64 kMinute = 60 * kSecond;
  static constexpr qint64 kHour = 60 * kMinute;
  static constexpr qint64 kDay = 24 * kHour;

 private:
  std::shared_ptr<qint64> m_now;
};

}  // namespace cartolan::test
