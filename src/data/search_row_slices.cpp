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
};

// The window connection's busy handler: looks again every millisecond until
// the time-out, marking each look.
int waitInTurns(void* data, int tries) {
  auto* wait = static_cast<TurnWait*>(data);
  const qint64 now = steadyMs();
  if (tries == 0) wait->since = now;
  if (now - wait->since >= wait->timeoutMs) return 0;
  g_windowLookedAt.store(now);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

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
  if (const int rc = sqlite3_set_clientdata(db, "cartolan.turns", wait, [](void* w) { delete static_cast<TurnWait*>(w); });
      rc != SQLITE_OK)
    sqlite::Error::throwFrom(db, rc);
  if (const int rc = sqlite3_busy_handler(db, &waitInTurns, wait); rc != SQLITE_OK) sqlite::Error::throwFrom(db, rc);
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
    return true;
  } catch (...) {
    // Left to a later store or the next open: a slice cut short was rolled
    // back whole, and its rows are still recorded.
    return false;
  }
}

}  // namespace cartolan
