#include "data/write_soon.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "data/cartolan_database.h"
#include "data/search_row_slices.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/sqlite_error.h"
#include "data/store_failures.h"

namespace cartolan {

struct AskedAction {
  enum class State {
    asked,    // its making beside has not begun
    making,   // being made beside
    closing,  // left to the library's close
    done,     // made, or failed and its asker told
  };
  QString path;
  quint64 order = 0;
  SmallWrite write;
  State state = State::asked;
};

namespace {

// A small write that waits, with its place among every write asked.
struct Pending {
  quint64 order = 0;
  SmallWrite write;
  GivenUp givenUp;
};

struct Library {
  std::deque<Pending> waiting;
  bool draining = false;
  // Actions asked and not yet made beside: asked, being made, or left to the close.
  std::list<std::shared_ptr<AskedAction>> actions;
  // Said when a drain ends and when an action leaves its making.
  std::condition_variable changed;

  bool makingAction() const {
    return std::any_of(actions.begin(), actions.end(),
                       [](const auto& action) { return action->state == AskedAction::State::making; });
  }
};

struct Waiting {
  std::mutex lock;
  std::map<QString, Library> byPath;
  quint64 asked = 0;  // the order of the writes and actions asked, over every library
};

Waiting& waiting() {
  static Waiting* const all = new Waiting;  // never destroyed: a drain may outlive static destruction
  return *all;
}

void logNotStored(const QString& reason) {
  qWarning("A setting, a reading position or an action could not be stored: %s", qUtf8Printable(reason));
}

// What became of one write made beside.
enum class Outcome { made, dropped, later, stop };

Outcome makeBeside(const QString& path, const SmallWrite& write, QString& reason) {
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
    reason = StoreFailures::reasonOf(error);
    return Outcome::dropped;
  } catch (const std::exception& error) {
    reason = StoreFailures::reasonOf(error);
    return Outcome::dropped;
  }
}

// The writes of the library at `path` that wait, made one after the other
// beside the window, until none is left or its writes beside are cut. One
// that fails for good is given up (its asker told) before the next is made.
void drain(const QString& path) {
  Waiting& all = waiting();
  for (;;) {
    Pending next;
    {
      const std::lock_guard locked(all.lock);
      Library& library = all.byPath[path];
      if (library.waiting.empty()) {
        library.draining = false;
        library.changed.notify_all();
        return;
      }
      next = library.waiting.front();
    }
    QString reason;
    const Outcome outcome = makeBeside(path, next.write, reason);
    if (outcome == Outcome::dropped) {
      logNotStored(reason);
      if (next.givenUp) next.givenUp(reason);
    }
    const std::lock_guard locked(all.lock);
    Library& library = all.byPath[path];
    if (outcome == Outcome::made || outcome == Outcome::dropped) library.waiting.pop_front();
    if (outcome == Outcome::stop) {
      library.draining = false;
      library.changed.notify_all();
      return;
    }
  }
}

}  // namespace

bool writeSoon(sqlite::Connection& connection, SmallWrite write, GivenUp givenUp) {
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
  library.waiting.push_back(Pending{++all.asked, std::move(write), std::move(givenUp)});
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
    std::vector<Pending> left;
    {
      std::unique_lock locked(all.lock);
      const auto found = all.byPath.find(path);
      if (found == all.byPath.end()) return;
      Library& library = found->second;
      library.changed.wait(locked, [&] { return !library.draining && !library.makingAction(); });
      for (Pending& write : library.waiting) left.push_back(std::move(write));
      library.waiting.clear();
      // An action not made beside is the close's now: one whose making
      // begins later finds it taken.
      for (const std::shared_ptr<AskedAction>& action : library.actions) {
        action->state = AskedAction::State::closing;
        left.push_back(Pending{action->order, action->write, {}});
      }
      library.actions.clear();
    }
    std::stable_sort(left.begin(), left.end(), [](const Pending& a, const Pending& b) { return a.order < b.order; });
    for (const Pending& write : left) {
      try {
        write.write(connection);
      } catch (const std::exception& error) {
        const QString reason = StoreFailures::reasonOf(error);
        logNotStored(reason);
        if (write.givenUp) write.givenUp(reason);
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

std::shared_ptr<AskedAction> askAction(const QString& path, SmallWrite write) {
  auto action = std::make_shared<AskedAction>();
  action->path = path;
  action->write = std::move(write);
  Waiting& all = waiting();
  const std::lock_guard locked(all.lock);
  action->order = ++all.asked;
  all.byPath[path].actions.push_back(action);
  return action;
}

void makeActionBeside(const std::shared_ptr<AskedAction>& action) {
  Waiting& all = waiting();
  // How the making ended: made (or failed, its asker told), or left to the close.
  const auto settle = [&](bool toClose) {
    const std::lock_guard locked(all.lock);
    Library& library = all.byPath[action->path];
    if (toClose) {
      action->state = AskedAction::State::closing;
    } else {
      action->state = AskedAction::State::done;
      library.actions.remove(action);
    }
    library.changed.notify_all();
  };
  const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
  {
    const std::lock_guard locked(all.lock);
    if (action->state != AskedAction::State::asked) throw WritesCut();  // the close has it
    action->state = AskedAction::State::making;
  }
  try {
    sqlite::Connection own = CartolanDatabase::openWorkerConnection(action->path);
    action->write(own);
  } catch (const WritesCut&) {
    settle(true);
    throw;
  } catch (const sqlite::Error& error) {
    const bool cut = error.code() == SQLITE_INTERRUPT && CartolanDatabase::writesBesideCut(action->path);
    settle(cut);
    if (cut) throw WritesCut();
    throw;
  } catch (...) {
    settle(false);
    throw;
  }
  settle(false);
}

}  // namespace cartolan
