// Writes of the library that grow with it (a survey's files, a run's queue),
// made beside the window's thread: on the long-work pool, over a worker
// connection of their own, in the workers' write turn as every long write
// beside the window is. The window's connection reads meanwhile (WAL); a
// write of its own waits for the lock in turns (waitForLockInTurns).
#pragma once

#include <QCoroTask>
#include <QString>
#include <mutex>
#include <type_traits>
#include <utility>

#include "data/cartolan_database.h"
#include "data/long_work_pool.h"
#include "data/off_thread.h"
#include "data/sqlite/connection.h"

namespace cartolan {

// Runs `write` (a function of a connection, owning all it uses) on the
// long-work pool over a worker connection to the library of `connection`,
// holding the workers' write turn, and completes with its value or its
// failure (WritesCut once the library's writes beside are cut: a close). An
// in-memory library exists only inside `connection`: there it runs at once,
// on it.
template <typename Write>
QCoro::Task<std::invoke_result_t<Write&, sqlite::Connection&>> writeBeside(sqlite::Connection& connection,
                                                                            Write write) {
  using T = std::invoke_result_t<Write&, sqlite::Connection&>;
  const QString path = connection.fileName();
  if (path.isEmpty()) co_return write(connection);
  QCoro::Task<T> writing = runOffThread(longWorkPool(), [path, write = std::move(write)]() mutable -> T {
    const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
    sqlite::Connection own = CartolanDatabase::openWorkerConnection(path);
    return write(own);
  });
  if constexpr (std::is_void_v<T>) {
    co_await std::move(writing);
  } else {
    T value = co_await std::move(writing);
    co_return value;
  }
}

}  // namespace cartolan
