// The library database: the one SQLite file that holds the whole library,
// opened, configured and brought to the current schema.
//
// Repositories are made around connection(); they never own it. All use of
// the main connection happens on the user-interface thread.
#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "data/migrations.h"
#include "data/sqlite/connection.h"

namespace cartolan {

// A worker connection asked for on a library whose writes beside the window
// are cut (CartolanDatabase::cutWritesBeside): the library is closing, and
// the work that wanted to write is given back to be done again next time.
class WritesCut : public std::runtime_error {
 public:
  WritesCut() : std::runtime_error("the library is closing") {}
};

class CartolanDatabase {
 public:
  // Opens path (a file path or ":memory:"): creates the file's missing parent
  // folders and the file, sets write-ahead logging, synchronous NORMAL, foreign
  // keys on and a 5000 ms busy timeout, makes a new file one that gives its
  // free pages back on request (incremental auto-vacuum), runs the pending migrations in one
  // transaction and removes a sync-apply marker left by a process that died.
  // A file newer than this build throws UserError "Database is version <n>,
  // newer than this build (<m>)" and is left untouched; errors of SQLite
  // (sqlite::Error) and of the migrations are passed on.
  static CartolanDatabase open(const QString& path);
  // The same with another migration list in place of this build's (a test
  // makes one migration fail with it).
  static CartolanDatabase open(const QString& path, std::span<const Migration> migrationList);

  CartolanDatabase(CartolanDatabase&&) noexcept = default;
  CartolanDatabase& operator=(CartolanDatabase&&) noexcept = default;
  // Makes the small writes of the window that still wait (write_soon.h).
  ~CartolanDatabase();

  // The open connection. Its address stays the same while this object lives,
  // also when the object is moved.
  sqlite::Connection& connection() { return *m_connection; }
  // True when the SQLite library was built with FTS5, which search needs.
  bool hasFts5();
  // Makes the small writes of the window that still wait (write_soon.h) and
  // closes the connection; the object is then of no further use.
  void close();
  // Expires when the connection closes or this object goes. Work that may
  // resume after its screen has gone (a saved-items exchange) holds it weakly
  // and ends untouched once it has expired.
  std::weak_ptr<const void> life() const { return m_life; }

  // Runs body with the sync-apply marker set, so that the change-logging
  // triggers log nothing of what body changes, and removes the marker when body
  // returns or throws; what body throws is passed on unchanged. Not nestable:
  // an inner use removes the marker at its end.
  template <class F>
  static decltype(auto) whileApplying(sqlite::Connection& connection, F&& body);
  // Removes the sync-apply marker.
  static void endApplying(sqlite::Connection& connection);

  // How long a maintenance worker's own connection waits for a lock.
  static constexpr std::chrono::milliseconds kWorkerBusyTimeout{15000};

  // A connection of a worker thread's own to the library file at `path`, set
  // as the main connection is for writing (foreign keys, so that deletions
  // cascade; the busy timeout given), without the functions of the main
  // connection, which no stored SQL calls. In WAL mode the window's
  // connection reads while it writes.
  static sqlite::Connection openWorkerConnection(const QString& path,
                                                 std::chrono::milliseconds busyTimeout = kWorkerBusyTimeout);
  // Held by a worker for the whole of its write transaction: long writes
  // beside the window take turns here rather than in SQLite's busy wait,
  // which would give up on a turn longer than the busy timeout.
  static std::mutex& workerWriteTurn();

  // The library at `path` (a connection's fileName()) is closing: every
  // statement of a worker connection on it (openWorkerConnection, and the
  // maintenance below) ends at its next step with SQLITE_INTERRUPT, which
  // rolls its transaction back whole, a worker's wait for a lock ends at
  // once, and no worker connection opens on it any more (WritesCut), until
  // the library is opened again (open). A write that was committing when the
  // cut came is stored whole. Any thread.
  static void cutWritesBeside(const QString& path);
  // Whether the writes beside the window on `path` are cut. Any thread.
  static bool writesBesideCut(const QString& path);
  // The program is ending (a logout, a shutdown, `kill`): the writes beside
  // the window on every library are cut as by cutWritesBeside, for good.
  // Safe in a signal handler, so that the cut comes at once even while the
  // window's thread waits for a worker's write to end.
  static void cutEveryWriteBeside() noexcept;

  // Removes the search rows a big store wrote under passage ids set aside
  // for it (table chunk_staged) and frees the ids: of the file's stores, or
  // of every store without one. For a store that never finished (a crash, a
  // kill, a stop), before its file's next store or by the upkeep (tidy),
  // which a start runs beside the window once it shows; its rows were never
  // found by a search, which reaches search rows only through their
  // passages. Each set of rows goes in transactions of its own; the ids stay
  // set aside until the last of their rows is gone. `betweenSlices` runs
  // after each transaction but the last, outside any; what it throws ends
  // the removal there and is passed on.
  static void clearStagedSearchRows(sqlite::Connection& connection, std::optional<qint64> fileId = std::nullopt,
                                    const std::function<void()>& betweenSlices = {});
  // Whether stores cut short left search rows to remove (staged, or those of
  // passages a store replaced): the upkeep's first work. A look at two small
  // tables.
  static bool storesLeftRows(sqlite::Connection& connection);

  // Refreshes the query planner's statistics: a full ANALYZE the first time,
  // PRAGMA optimize once statistics exist, both limited to 1000 rows per
  // index. True when it ran; every failure is false, nothing is thrown.
  static bool refreshPlannerStats(sqlite::Connection& connection) noexcept;
  // Copies the write-ahead log into the database and truncates it to 0 bytes.
  // False when a reader blocked the truncation past the connection's busy
  // timeout, or on any failure; nothing is thrown.
  static bool checkpointWal(sqlite::Connection& connection) noexcept;

  // The library's upkeep after removals, which a run of the indexer ends with
  // and an idle library is given: first the search rows that stores cut
  // short left (storesLeftRows), in one turn of the workers so that no store
  // begins among their slices, then the search index's entries of removed rows
  // merged away (tidySearchIndexStep, until none is left), then the pages the
  // file no longer uses given back to the system, a few hundred at a time,
  // once they make up a tenth of it (they are otherwise used again by the
  // next writes). A library made by an earlier build, which can give none
  // back, is rewritten once to be able to when it is small enough for that
  // to take a moment; a bigger one keeps its free pages for the next writes.
  // Each step is a short transaction of its own; on a file, each takes the
  // workers' write turn and leaves the window its turn between two, and the
  // upkeep stops when the writes beside the window are cut. True when all
  // was done; every failure is false, nothing is thrown.
  static bool tidy(sqlite::Connection& connection) noexcept;
  // Whether the upkeep would give pages back: the file can, and its free
  // pages make up a tenth of it. A removal or an upkeep that a kill cut
  // short leaves them so; a start looks. A look at three pragmas.
  static bool pagesToGiveBack(sqlite::Connection& connection);
  // Libraries up to this size (the pages in use) are rewritten once so that
  // they can give free pages back.
  static constexpr qint64 kLargestToRewrite = 32 * 1024 * 1024;

  // The same operations on a worker thread with a connection of its own (busy
  // timeout workerBusyTimeout), so that the awaiting thread keeps running its
  // event loop; an in-memory database is served on `connection` itself. The
  // connection is only used before the task first suspends. Completes with
  // false on any failure, never with an exception.
  static QCoro::Task<bool> refreshPlannerStatsOffThread(sqlite::Connection& connection,
                                                        std::chrono::milliseconds workerBusyTimeout = kWorkerBusyTimeout);
  static QCoro::Task<bool> checkpointWalOffThread(sqlite::Connection& connection,
                                                 std::chrono::milliseconds workerBusyTimeout = kWorkerBusyTimeout);
  static QCoro::Task<bool> tidyOffThread(sqlite::Connection& connection,
                                         std::chrono::milliseconds workerBusyTimeout = kWorkerBusyTimeout);

 private:
  explicit CartolanDatabase(std::unique_ptr<sqlite::Connection> connection)
      : m_connection(std::move(connection)), m_life(std::make_shared<char>()) {}
  static void beginApplying(sqlite::Connection& connection);
  static void endApplyingAfterFailure(sqlite::Connection& connection) noexcept;
  static QCoro::Task<bool> maintainOffThread(sqlite::Connection& connection, bool (*operation)(sqlite::Connection&) noexcept,
                                             std::chrono::milliseconds workerBusyTimeout);

  std::unique_ptr<sqlite::Connection> m_connection;
  std::shared_ptr<const void> m_life;  // moves with the connection
};

template <class F>
decltype(auto) CartolanDatabase::whileApplying(sqlite::Connection& connection, F&& body) {
  beginApplying(connection);
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      body();
      endApplying(connection);
    } else {
      auto result = body();
      endApplying(connection);
      return result;
    }
  } catch (...) {
    endApplyingAfterFailure(connection);
    throw;
  }
}

}  // namespace cartolan
