// Reads of the library that grow with it (counts over every file, lists of a
// folder's files), made beside the window's thread: on a pool thread, over a
// connection of their own that only reads. The window's connection would
// wait for them, and they for the writers' locks, while the window stands
// still.
#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "data/category_repository.h"
#include "data/long_work_pool.h"
#include "data/off_thread.h"
#include "data/scope_filter.h"
#include "data/sqlite/connection.h"

namespace cartolan {

// A stop every read beside the window passes on its way back, on the thread
// that asked. The program has none; a test sets one to count the reads as
// they start and to hold what they bring until it lets them go.
class BesideReadGate {
 public:
  virtual ~BesideReadGate() = default;
  // A read starts: what it brings, or its failure, goes on once the task the
  // returned function makes has ended.
  virtual std::function<QCoro::Task<>()> starting() = 0;
};

// The gate the reads beside the window pass now; none unless a test set one.
inline BesideReadGate*& besideReadGate() {
  static BesideReadGate* gate = nullptr;
  return gate;
}

namespace detail {

// The read itself, with no gate.
template <typename Read>
QCoro::Task<std::invoke_result_t<Read&, sqlite::Connection&>> readBesideNow(sqlite::Connection& connection,
                                                                             Read read) {
  using T = std::invoke_result_t<Read&, sqlite::Connection&>;
  const QString path = connection.fileName();
  if (path.isEmpty()) co_return read(connection);
  QCoro::Task<T> reading = runOffThread(searchPool(), [path, read = std::move(read)]() mutable -> T {
    sqlite::Connection own = sqlite::Connection::open(path);
    own.exec("PRAGMA query_only = 1");
    own.setBusyTimeout(5000);
    // A category's scope calls the keyword function of its rules.
    CategoryRepository::registerSqlFunctions(own);
    return read(own);
  });
  T value = co_await std::move(reading);
  co_return value;
}

// What `reading` brings, once it has passed the gate through `pass`.
template <typename T>
QCoro::Task<T> throughGate(std::function<QCoro::Task<>()> pass, QCoro::Task<T> reading) {
  std::optional<T> value;
  std::exception_ptr failure;
  try {
    T got = co_await std::move(reading);
    value.emplace(std::move(got));
  } catch (...) {
    failure = std::current_exception();
  }
  QCoro::Task<> passing = pass();
  co_await std::move(passing);
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*value);
}

}  // namespace detail

// Runs `read` (a function of a connection, owning all it uses) on the search
// pool over a read-only connection to the library of `connection`, and
// completes with its value or its failure. An in-memory library exists only
// inside `connection`: there it runs at once, on it.
template <typename Read>
QCoro::Task<std::invoke_result_t<Read&, sqlite::Connection&>> readBeside(sqlite::Connection& connection, Read read) {
  BesideReadGate* gate = besideReadGate();
  if (!gate) return detail::readBesideNow(connection, std::move(read));
  std::function<QCoro::Task<>()> pass = gate->starting();
  return detail::throughGate(std::move(pass), detail::readBesideNow(connection, std::move(read)));
}

// A scope whose SQL no longer depends on its maker: its fragment for the
// files' alias `alias`, as it is now. For a read beside the window.
inline Scope fixedScope(const Scope& scope, const QString& alias) {
  if (!scope) return nullptr;
  return std::make_shared<const ScopeFilter>(
      scope->label(), [fragment = scope->forAlias(alias)](const QString&) { return fragment; }, scope->kind(),
      scope->id());
}

}  // namespace cartolan
