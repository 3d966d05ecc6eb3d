// Writes of the library that grow with it (a survey's files, a run's queue),
// made beside the window's thread: on the long-work pool, over a worker
// connection of their own, in the workers' write turn as every long write
// beside the window is. The window's connection reads meanwhile (WAL); a
// write of its own waits for the lock in turns (waitForLockInTurns).
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "data/cartolan_database.h"
#include "data/long_work_pool.h"
#include "data/off_thread.h"
#include "data/sqlite/connection.h"
#include "data/write_soon.h"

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

// The same for an action of the user (a button's "Try them again"): it is
// known to the library's close from the moment it is asked, so that a close
// that comes before it is made, or cuts it short, makes it on the window's
// connection, in the order it was asked with the small writes that wait
// (write_soon.h). It then completes with WritesCut, as writeBeside does.
template <typename Write>
QCoro::Task<std::invoke_result_t<Write&, sqlite::Connection&>> writeBesideOrAtClose(sqlite::Connection& connection,
                                                                                     Write write) {
  using T = std::invoke_result_t<Write&, sqlite::Connection&>;
  const QString path = connection.fileName();
  if (path.isEmpty()) co_return write(connection);
  // Filled by whichever connection makes it; read only once it was made beside.
  auto value = std::make_shared<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>>();
  std::shared_ptr<AskedAction> action =
      askAction(path, [write = std::move(write), value](sqlite::Connection& own) mutable {
        if constexpr (std::is_void_v<T>) {
          write(own);
        } else {
          value->emplace(write(own));
        }
      });
  QCoro::Task<> writing = runOffThread(longWorkPool(), [action] { makeActionBeside(action); });
  co_await std::move(writing);
  if constexpr (!std::is_void_v<T>) co_return std::move(**value);
}

}  // namespace cartolan
