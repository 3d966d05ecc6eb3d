// The timing hook that status panels wrap around their counting queries, so
// that a slow count can be found by its label. It measures and records
// nothing for now: it only runs the body.
#pragma once

#include <string_view>
#include <utility>

namespace cartolan {

class UiTrace {
 public:
  // Runs body and returns what it returns; label is a short dotted name such
  // as "deepRead.counts".
  template <class F>
  static decltype(auto) time(std::string_view label, F&& body) {
    static_cast<void>(label);
    return std::forward<F>(body)();
  }
};

}  // namespace cartolan
