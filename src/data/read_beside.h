// Reads of the library that grow with it (counts over every file, lists of a
// folder's files), made beside the window's thread: on a pool thread, over a
// connection of their own that only reads. The window's connection would
// wait for them, and they for the writers' locks, while the window stands
// still.
#pragma once

#include <QCoroTask>
#include <QString>
#include <type_traits>
#include <utility>

#include "data/category_repository.h"
#include "data/long_work_pool.h"
#include "data/off_thread.h"
#include "data/scope_filter.h"
#include "data/sqlite/connection.h"

namespace cartolan {

// Runs `read` (a function of a connection, owning all it uses) on the search
// pool over a read-only connection to the library of `connection`, and
// completes with its value or its failure. An in-memory library exists only
// inside `connection`: there it runs at once, on it.
template <typename Read>
QCoro::Task<std::invoke_result_t<Read&, sqlite::Connection&>> readBeside(sqlite::Connection& connection, Read read) {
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

// A scope whose SQL no longer depends on its maker: its fragment for the
// files' alias `alias`, as it is now. For a read beside the window.
inline Scope fixedScope(const Scope& scope, const QString& alias) {
  if (!scope) return nullptr;
  return std::make_shared<const ScopeFilter>(
      scope->label(), [fragment = scope->forAlias(alias)](const QString&) { return fragment; }, scope->kind(),
      scope->id());
}

}  // namespace cartolan
