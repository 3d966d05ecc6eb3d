#include "data/search_row_slices.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include <sqlite3.h>

#include "data/cartolan_database.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/transaction.h"
#include "data/sqlite/work_tripwire.h"

namespace cartolan {

namespace {

qint64 steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// When a window's connection last looked for a lock it found held (steady
// clock, milliseconds).
std::atomic<qint64> g_windowLookedAt{std::numeric_limits<qint64>::min() / 2};

struct TurnWait {
  int timeoutMs;
  qint64 since = 0;
  bool waitNot = false;  // writeWithoutWaiting: busy at once
};

constexpr char kTurnsName[] = "cartolan.turns";

// The window connection's busy handler: looks again every millisecond until
// the time-out, marking each look.
int waitInTurns(void* data, int tries) {
  auto* wait = static_cast<TurnWait*>(data);
  if (wait->waitNot) return 0;
  const qint64 now = steadyMs();
  if (tries == 0) wait->since = now;
  if (now - wait->since >= wait->timeoutMs) return 0;
  g_windowLookedAt.store(now);
  sqlite::WorkTripwire::lookedForLock();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

// The upkeep of the full-text index: a level is rewritten once removed rows
// make up this share of its entries, and a step writes about this many pages
// (of 4 KiB), some tens of milliseconds.
constexpr int kRemovedPercentToMerge = 20;
constexpr int kPagesPerTidyStep = 32;
// Steps taken after a store beside the window removed the rows it replaced.
constexpr int kTidyStepsAfterStore = 8;

}  // namespace

void pauseBetweenSlices() {
  constexpr qint64 kLongest = 100;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The window's connection looks every millisecond while it waits, and no
  // more once it has the lock.
  const qint64 until = steadyMs() + kLongest;
  while (steadyMs() - g_windowLookedAt.load() <= 3 && steadyMs() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void waitForLockInTurns(sqlite::Connection& connection, int timeoutMs) {
  sqlite3* db = connection.handle();
  auto* wait = new TurnWait{timeoutMs};
  // Freed when the handle closes.
  if (const int rc = sqlite3_set_clientdata(db, kTurnsName, wait, [](void* w) { delete static_cast<TurnWait*>(w); });
      rc != SQLITE_OK)
    sqlite::Error::throwFrom(db, rc);
  if (const int rc = sqlite3_busy_handler(db, &waitInTurns, wait); rc != SQLITE_OK) sqlite::Error::throwFrom(db, rc);
}

bool waitsForLockInTurns(const sqlite::Connection& connection) {
  return connection.isOpen() && sqlite3_get_clientdata(connection.handle(), kTurnsName) != nullptr;
}

bool writeWithoutWaiting(sqlite::Connection& connection, const std::function<void()>& write) {
  auto* wait = connection.isOpen() ? static_cast<TurnWait*>(sqlite3_get_clientdata(connection.handle(), kTurnsName))
                                   : nullptr;
  if (wait == nullptr || connection.inTransaction()) {
    write();
    return true;
  }
  struct Waiting {
    TurnWait* wait;
    ~Waiting() { wait->waitNot = false; }
  } waiting{wait};
  wait->waitNot = true;
  try {
    write();
    return true;
  } catch (const sqlite::Error& error) {
    if (error.code() != SQLITE_BUSY) throw;
    // A transaction of the write's own that was begun is given up whole.
    if (connection.inTransaction()) connection.exec("ROLLBACK");
    return false;
  }
}

void clearDroppedSearchRows(sqlite::Connection& connection, const std::function<void()>& betweenSlices) {
  // The rows of one transaction: few, so that the full-text index's own work
  // on them, its merging included, stays short.
  constexpr qint64 kRowsAtOnce = 64;
  for (bool first = true;; first = false) {
    if (!first && betweenSlices) betweenSlices();
    sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
    // Read in the slice's own transaction: another connection may have
    // removed some meanwhile.
    qint64 firstId = 0;
    qint64 count = 0;
    {
      sqlite::CachedStatement next =
          connection.prepareCached("SELECT first_id, count FROM chunk_dropped ORDER BY first_id DESC LIMIT 1");
      if (!next->step()) return;
      firstId = next->row().integer(0);
      count = next->row().integer(1);
    }
    const qint64 left = std::max<qint64>(0, count - kRowsAtOnce);
    {
      sqlite::CachedStatement remove = connection.prepareCached("DELETE FROM chunk_fts WHERE rowid = ?");
      for (qint64 i = left; i < count; ++i) {
        remove->bindAll(firstId + i);
        remove->execute();
      }
    }
    if (left > 0)
      connection.execute("UPDATE chunk_dropped SET count = ? WHERE first_id = ?", left, firstId);
    else
      connection.execute("DELETE FROM chunk_dropped WHERE first_id = ?", firstId);
    transaction.commit();
  }
}

bool removeDroppedSearchRowsBeside(sqlite::Connection& connection,
                                   const std::function<void()>& betweenSlices) noexcept {
  struct Cut {};
  try {
    const QString libraryFile = connection.fileName();
    clearDroppedSearchRows(connection, [&] {
      if (betweenSlices) betweenSlices();
      if (CartolanDatabase::writesBesideCut(libraryFile)) throw Cut{};
      pauseBetweenSlices();
    });
  } catch (...) {
    // Left to a later store or the upkeep: a slice cut short was rolled
    // back whole, and its rows are still recorded.
    return false;
  }
  // The entries of the rows just removed begin to go at once, a few steps
  // per store; the end of the run takes what is left.
  tidySearchIndexBeside(connection, kTidyStepsAfterStore, betweenSlices);
  return true;
}

bool tidySearchIndexStep(sqlite::Connection& connection) {
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
  // The share of removed entries that makes a level worth rewriting is a
  // setting of the index, stored with it: it holds for this transaction
  // only, and every other write goes on without it.
  connection.execute("INSERT INTO chunk_fts (chunk_fts, rank) VALUES ('deletemerge', ?)", kRemovedPercentToMerge);
  const qint64 before = connection.totalChanges();
  connection.execute("INSERT INTO chunk_fts (chunk_fts, rank) VALUES ('merge', ?)", kPagesPerTidyStep);
  // The merge command itself counts as one change; any page written more.
  // Without work, nothing is written: the setting is rolled back with it.
  if (connection.totalChanges() - before < 2) return false;
  connection.exec("INSERT INTO chunk_fts (chunk_fts, rank) VALUES ('deletemerge', 0)");
  transaction.commit();
  return true;
}

bool tidySearchIndexBeside(sqlite::Connection& connection, int mostSteps,
                           const std::function<void()>& betweenSteps) noexcept {
  try {
    const QString libraryFile = connection.fileName();
    for (int step = 0; step < mostSteps; ++step) {
      if (step > 0) {
        if (betweenSteps) betweenSteps();
        if (CartolanDatabase::writesBesideCut(libraryFile)) return false;
        pauseBetweenSlices();
      }
      if (!tidySearchIndexStep(connection)) return true;
    }
    return false;
  } catch (...) {
    // A step cut short was rolled back whole; the next upkeep does it again.
    return false;
  }
}

}  // namespace cartolan
