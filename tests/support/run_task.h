// Runs a coroutine to its end from a test, in a nested event loop. QCoro's own
// waitFor never returns when the task throws, so failures are caught here:
// runTask rethrows them, await hands them back as their message.
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QString>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "data/user_error.h"

namespace cartolan::test {

template <typename T>
T runTask(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr error;
  auto body = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = body();
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::optional<QString> error;  // the UserError's message, or what() of any other exception
};

// The task's value, or the text of the failure it ended with.
template <typename T>
Outcome<T> await(QCoro::Task<T>&& task) {
  Outcome<T> outcome;
  try {
    outcome.value.emplace(runTask(std::move(task)));
  } catch (const UserError& e) {
    outcome.error = e.message();
  } catch (const std::exception& e) {
    outcome.error = QString::fromUtf8(e.what());
  }
  return outcome;
}

// A coroutine started now and left to run while the test acts (clicks in a
// dialog it opened, say); its value is kept when it comes.
//
//   Started<bool> writing(writeNoteOnFile(...));
//   click(...);
//   ASSERT_TRUE(waitUntil([&] { return writing.done(); }));
template <typename T>
struct Started {
  std::optional<T> value;
  QCoro::Task<> running;
  explicit Started(QCoro::Task<T> task) : running(keep(std::move(task))) {}
  bool done() const { return value.has_value(); }

 private:
  QCoro::Task<> keep(QCoro::Task<T> task) { value = co_await std::move(task); }
};

}  // namespace cartolan::test
