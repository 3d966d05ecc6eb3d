// The timing hook that status panels wrap around their counting queries, so
// that a slow count can be found by its label. It keeps, per label, how often
// the body ran and how long it took in all, so that a bench can say what the
// counts cost and a test can see how often a screen counts.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace cartolan {

class UiTrace {
 public:
  struct Totals {
    int runs = 0;
    std::chrono::nanoseconds spent{0};
  };

  // Runs body and returns what it returns; label is a short dotted name such
  // as "deepRead.counts".
  template <class F>
  static decltype(auto) time(std::string_view label, F&& body) {
    const Timing timing(label);
    return std::forward<F>(body)();
  }

  // What ran under `label` since the last reset.
  static Totals totals(std::string_view label) {
    const std::lock_guard lock(mutex());
    const auto found = table().find(label);
    return found == table().end() ? Totals{} : found->second;
  }
  static int runs(std::string_view label) { return totals(label).runs; }
  // What ran under any label since the last reset, a body inside another
  // counted once, within the outermost (a card's read that runs a panel's
  // counts is the card's time alone).
  static Totals outermost() {
    const std::lock_guard lock(mutex());
    return outer();
  }
  static void reset() {
    const std::lock_guard lock(mutex());
    table().clear();
    outer() = Totals{};
  }

 private:
  class Timing {
   public:
    explicit Timing(std::string_view label) : m_label(label), m_start(std::chrono::steady_clock::now()) { ++depth(); }
    ~Timing() {
      const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - m_start);
      const bool outermost = --depth() == 0;
      const std::lock_guard lock(mutex());
      auto found = table().find(m_label);
      if (found == table().end()) found = table().emplace(std::string(m_label), Totals{}).first;
      ++found->second.runs;
      found->second.spent += spent;
      if (outermost) {
        ++outer().runs;
        outer().spent += spent;
      }
    }
    Timing(const Timing&) = delete;
    Timing& operator=(const Timing&) = delete;

   private:
    std::string_view m_label;
    std::chrono::steady_clock::time_point m_start;
  };

  static std::map<std::string, Totals, std::less<>>& table() {
    static std::map<std::string, Totals, std::less<>> totals;
    return totals;
  }
  static Totals& outer() {
    static Totals totals;
    return totals;
  }
  // How many timings this thread is inside.
  static int& depth() {
    thread_local int inside = 0;
    return inside;
  }
  static std::mutex& mutex() {
    static std::mutex lock;
    return lock;
  }
};

}  // namespace cartolan
