// Runs a value-only piece of work on a thread pool (the long-work pool unless
// told otherwise) and resumes the awaiting coroutine on its own thread with the result, or with the exception
// the work threw (QtConcurrent alone would wrap it in QUnhandledException).
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "data/long_work_pool.h"

namespace cartolan {

// `work` must own everything it touches (captured by value); it runs on a
// pool thread and must not reach objects that live on the caller's thread.
// Call it in its own statement and co_await the named task: GCC 12 destroys
// temporaries of a co_await expression that holds a suspension twice.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> runOffThread(QThreadPool* pool, Work work) {
  using T = std::invoke_result_t<Work>;
  struct Outcome {
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    std::exception_ptr error;
  };
  auto job = [work = std::move(work)]() mutable -> Outcome {
    Outcome outcome;
    try {
      if constexpr (std::is_void_v<T>) {
        work();
      } else {
        outcome.value.emplace(work());
      }
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  };
  QFuture<Outcome> future = QtConcurrent::run(pool, std::move(job));
  Outcome outcome = co_await future;
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome.value);
}

// The same on the long-work pool, where work that blocks for long belongs.
template <typename Work>
QCoro::Task<std::invoke_result_t<Work>> runOffThread(Work work) {
  return runOffThread(longWorkPool(), std::move(work));
}

}  // namespace cartolan
