#include "data/write_soon.h"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "data/cartolan_database.h"
#include "data/search_row_slices.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/sqlite_error.h"

namespace cartolan {

namespace {

struct Library {
  std::deque<SmallWrite> waiting;
  bool draining = false;
  std::condition_variable drained;
};

struct Waiting {
  std::mutex lock;
  std::map<QString, Library> byPath;
};

Waiting& waiting() {
  static Waiting* const all = new Waiting;  // never destroyed: a drain may outlive static destruction
  return *all;
}

// What became of one write made beside.
enum class Outcome { made, dropped, later, stop };

Outcome makeBeside(const QString& path, const SmallWrite& write) {
  try {
    const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
    sqlite::Connection own = CartolanDatabase::openWorkerConnection(path);
    write(own);
    return Outcome::made;
  } catch (const WritesCut&) {
    // The library is closing: its close makes what waits.
    return Outcome::stop;
  } catch (const sqlite::Error& error) {
    if (error.code() == SQLITE_INTERRUPT) return Outcome::stop;
    if (error.code() == SQLITE_BUSY) return Outcome::later;  // another process wrote for long
    qWarning("A setting or a reading position could not be stored: %s", error.what());
    return Outcome::dropped;
  } catch (const std::exception& error) {
    qWarning("A setting or a reading position could not be stored: %s", error.what());
    return Outcome::dropped;
  }
}

// The writes of the library at `path` that wait, made one after the other
// beside the window, until none is left or its writes beside are cut.
void drain(const QString& path) {
  Waiting& all = waiting();
  for (;;) {
    SmallWrite next;
    {
      const std::lock_guard locked(all.lock);
      Library& library = all.byPath[path];
      if (library.waiting.empty()) {
        library.draining = false;
        library.drained.notify_all();
        return;
      }
      next = library.waiting.front();
    }
    const Outcome outcome = makeBeside(path, next);
    const std::lock_guard locked(all.lock);
    Library& library = all.byPath[path];
    if (outcome == Outcome::made || outcome == Outcome::dropped) library.waiting.pop_front();
    if (outcome == Outcome::stop) {
      library.draining = false;
      library.drained.notify_all();
      return;
    }
  }
}

}  // namespace

bool writeSoon(sqlite::Connection& connection, SmallWrite write) {
  if (!waitsForLockInTurns(connection) || connection.inTransaction()) {
    write(connection);
    return true;
  }
  const QString path = connection.fileName();
  if (path.isEmpty()) {
    write(connection);
    return true;
  }
  Waiting& all = waiting();
  bool first = false;
  {
    const std::lock_guard locked(all.lock);
    first = all.byPath[path].waiting.empty();
  }
  // Only this thread adds writes: none can come between the look and the write.
  if (first && writeWithoutWaiting(connection, [&] { write(connection); })) return true;
  const std::lock_guard locked(all.lock);
  Library& library = all.byPath[path];
  library.waiting.push_back(std::move(write));
  if (!library.draining && !CartolanDatabase::writesBesideCut(path)) {
    library.draining = true;
    std::thread(drain, path).detach();
  }
  return false;
}

void landWaitingWrites(sqlite::Connection& connection) noexcept {
  try {
    if (!connection.isOpen()) return;
    const QString path = connection.fileName();
    if (path.isEmpty()) return;
    Waiting& all = waiting();
    std::deque<SmallWrite> left;
    {
      std::unique_lock locked(all.lock);
      const auto found = all.byPath.find(path);
      if (found == all.byPath.end()) return;
      Library& library = found->second;
      library.drained.wait(locked, [&] { return !library.draining; });
      left.swap(library.waiting);
    }
    for (const SmallWrite& write : left) {
      try {
        write(connection);
      } catch (const std::exception& error) {
        qWarning("A setting or a reading position could not be stored: %s", error.what());
      }
    }
  } catch (...) {
    // Closing goes on.
  }
}

bool writesWaiting(const QString& path) {
  Waiting& all = waiting();
  const std::lock_guard locked(all.lock);
  const auto found = all.byPath.find(path);
  return found != all.byPath.end() && !found->second.waiting.empty();
}

}  // namespace cartolan
