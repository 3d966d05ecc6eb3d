// Runs a blocking function on a thread pool and awaits it from the calling
// coroutine. A UserError thrown by the function is carried back and thrown again
// on the awaiting side, so callers handle it where they started the work.
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>
#include <variant>

#include "data/user_error.h"

namespace cartolan {

// Callers make the task in a statement of its own and then await it: GCC 12 may
// destroy a temporary twice when it is made inside a co_await expression.
template <typename Fn>
auto runOffThread(QThreadPool* pool, Fn fn) -> QCoro::Task<std::invoke_result_t<Fn&>> {
  using Result = std::invoke_result_t<Fn&>;
  static_assert(!std::is_void_v<Result>, "return a value so failures can travel back");
  using Outcome = std::variant<Result, UserError>;
  QFuture<Outcome> future = QtConcurrent::run(pool, [fn = std::move(fn)]() mutable -> Outcome {
    try {
      return Outcome(std::in_place_index<0>, fn());
    } catch (const UserError& error) {
      return Outcome(std::in_place_index<1>, error);
    }
  });
  Outcome outcome = co_await future;
  if (outcome.index() == 1) throw std::get<1>(outcome);
  co_return std::get<0>(std::move(outcome));
}

}  // namespace cartolan
