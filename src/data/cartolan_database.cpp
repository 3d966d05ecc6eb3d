#include "data/cartolan_database.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include <sqlite3.h>

#include "data/category_repository.h"
#include "data/migrations.h"
#include "data/off_thread.h"
#include "data/search_row_slices.h"
#include "data/sqlite/transaction.h"
#include "data/write_soon.h"

namespace cartolan {

namespace {

// How long the library's connection waits for another connection's lock.
constexpr int kBusyTimeoutMs = 5000;

int userVersion(sqlite::Connection& connection) {
  return static_cast<int>(connection.queryInteger("PRAGMA user_version"));
}

void configure(sqlite::Connection& connection) {
  connection.exec("PRAGMA journal_mode = WAL");
  connection.exec("PRAGMA synchronous = NORMAL");
  connection.exec("PRAGMA foreign_keys = ON");
  // The main connection and the search's own have it; the other workers'
  // connections set nothing but their busy timeout, so no stored SQL may call
  // it (it is direct-only).
  CategoryRepository::registerSqlFunctions(connection);
}

// Whether the writes beside the window are cut, per library file. A library
// is named by few paths in a process's life: its flags are kept for good, so
// that a connection's handlers may hold one without owning it.
struct CutFlags {
  std::mutex lock;
  std::map<QString, std::unique_ptr<std::atomic<bool>>> byPath;
};

CutFlags& cutFlags() {
  static CutFlags* const flags = new CutFlags;  // never destroyed: workers may outlive static destruction
  return *flags;
}

std::atomic<bool>& cutFlagOf(const QString& path) {
  CutFlags& flags = cutFlags();
  const std::lock_guard locked(flags.lock);
  std::unique_ptr<std::atomic<bool>>& flag = flags.byPath[path];
  if (!flag) flag = std::make_unique<std::atomic<bool>>(false);
  return *flag;
}

// Set once the program ends: every library's writes beside are cut.
std::atomic<bool> g_everyCut{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set in a signal handler");

bool isCut(const std::atomic<bool>& cut) { return cut.load() || g_everyCut.load(); }

// Virtual machine steps between two looks at the cut: a fraction of a
// millisecond, a cost lost in the writing itself.
constexpr int kStepsBetweenLooks = 1000;

struct CutWatch {
  const std::atomic<bool>* cut;
  int busyTimeoutMs;
};

int interruptWhenCut(void* watch) { return isCut(*static_cast<CutWatch*>(watch)->cut) ? 1 : 0; }

// SQLite's own wait for a lock, as a busy timeout waits, but ended by a cut.
int waitUnlessCut(void* data, int tries) {
  auto* watch = static_cast<CutWatch*>(data);
  static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
  static constexpr int kLast = int(std::size(kDelays)) - 1;
  qint64 waited = 0;
  for (int i = 0; i < std::min(tries, kLast); ++i) waited += kDelays[i];
  if (tries > kLast) waited += qint64(tries - kLast) * kDelays[kLast];
  if (isCut(*watch->cut) || waited >= watch->busyTimeoutMs) return 0;
  const int delay = std::min<qint64>(kDelays[std::min(tries, kLast)], watch->busyTimeoutMs - waited);
  std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  return isCut(*watch->cut) ? 0 : 1;
}

// Makes `connection` end its statements and its waits for locks once the
// writes beside the window on its library are cut. The watch goes with the
// connection's handle.
void watchForCut(sqlite::Connection& connection, const std::atomic<bool>& cut, int busyTimeoutMs) {
  auto* watch = new CutWatch{&cut, busyTimeoutMs};
  sqlite3* db = connection.handle();
  sqlite3_progress_handler(db, kStepsBetweenLooks, &interruptWhenCut, watch);
  sqlite3_busy_handler(db, &waitUnlessCut, watch);
  // Freed when the handle closes: SQLite calls the destructor of client data then.
  sqlite3_set_clientdata(db, "cartolan.cut", watch, [](void* w) { delete static_cast<CutWatch*>(w); });
}

// The log's length, in pages, past which a commit has it copied into the
// file (SQLite's own default).
constexpr int kLogPagesToCopy = 1000;

struct LogCopy {
  QString path;
  std::atomic<bool> copying{false};
};

// Held by the copy beside and by a whole checkpoint: SQLite turns a
// checkpoint away at once, without waiting, while another one runs, and the
// copy beside is short.
std::mutex& checkpointTurn() {
  static std::mutex turn;
  return turn;
}

// The window's connection does not copy the log into the file itself, as
// SQLite has the connection whose commit made the log long do: the log holds
// mostly what the workers wrote, and its copy, which grows with it, would be
// done on the window's thread. A thread beside does it, on a connection of
// its own, without waiting for anyone (a passive checkpoint).
int copyLogBeside(void* data, sqlite3*, const char*, int pages) {
  const auto& copy = *static_cast<std::shared_ptr<LogCopy>*>(data);
  if (pages < kLogPagesToCopy || copy->copying.exchange(true)) return SQLITE_OK;
  std::thread([copy] {
    try {
      sqlite::Connection own = CartolanDatabase::openWorkerConnection(copy->path);
      const std::lock_guard turn(checkpointTurn());
      static_cast<void>(own.queryValue("PRAGMA wal_checkpoint(PASSIVE)"));
    } catch (...) {
      // The next long log tries again; the workers' commits copy it too.
    }
    copy->copying.store(false);
  }).detach();
  return SQLITE_OK;
}

void copyLogBesideTheWindow(sqlite::Connection& connection, const QString& path) {
  auto* copy = new std::shared_ptr<LogCopy>(std::make_shared<LogCopy>());
  (*copy)->path = path;
  sqlite3* db = connection.handle();
  // Freed when the handle closes; a copy under way keeps its own share.
  sqlite3_set_clientdata(db, "cartolan.logcopy", copy, [](void* c) { delete static_cast<std::shared_ptr<LogCopy>*>(c); });
  sqlite3_wal_hook(db, &copyLogBeside, copy);
}

}  // namespace

CartolanDatabase CartolanDatabase::open(const QString& path) { return open(path, migrations()); }

CartolanDatabase CartolanDatabase::open(const QString& path, std::span<const Migration> migrationList) {
  if (path != QLatin1String(":memory:")) QDir().mkpath(QFileInfo(path).absolutePath());
  auto connection = std::make_unique<sqlite::Connection>(sqlite::Connection::open(path));
  // Before the first statement: another process reading the file (or
  // recovering its log after a kill) would otherwise fail the open at once
  // with "database is locked".
  connection->setBusyTimeout(kBusyTimeoutMs);
  // A newer file is refused before anything is set: switching it to WAL would
  // already rewrite its header.
  refuseNewerVersion(userVersion(*connection), static_cast<int>(migrationList.size()));
  // Only a file without tables can take it: an older one is rewritten for it
  // later, beside the window (tidy).
  if (!connection->queryValue("SELECT 1 FROM sqlite_master")) connection->exec("PRAGMA auto_vacuum = INCREMENTAL");
  configure(*connection);
  applyMigrations(*connection, userVersion(*connection), migrationList);
  endApplying(*connection);
  // Opened again: the writes of an earlier close of it may go on.
  if (const QString file = connection->fileName(); !file.isEmpty()) cutFlagOf(file).store(false);
  // The window's writes take their turn between the slices of long writes beside it.
  waitForLockInTurns(*connection, kBusyTimeoutMs);
  if (const QString file = connection->fileName(); !file.isEmpty()) copyLogBesideTheWindow(*connection, file);
  // What stores cut short left is not removed here, on the window's thread:
  // the upkeep (tidy) removes it beside the window, and the rows are never
  // found meanwhile.
  return CartolanDatabase(std::move(connection));
}


sqlite::Connection CartolanDatabase::openWorkerConnection(const QString& path, std::chrono::milliseconds busyTimeout) {
  const std::atomic<bool>& cut = cutFlagOf(path);
  if (isCut(cut)) throw WritesCut();
  sqlite::Connection connection = sqlite::Connection::open(path);
  connection.exec("PRAGMA synchronous = NORMAL");
  connection.exec("PRAGMA foreign_keys = ON");
  watchForCut(connection, cut, static_cast<int>(busyTimeout.count()));
  return connection;
}

void CartolanDatabase::cutWritesBeside(const QString& path) {
  if (!path.isEmpty()) cutFlagOf(path).store(true);
}

bool CartolanDatabase::writesBesideCut(const QString& path) { return !path.isEmpty() && isCut(cutFlagOf(path)); }

void CartolanDatabase::cutEveryWriteBeside() noexcept { g_everyCut.store(true); }

std::mutex& CartolanDatabase::workerWriteTurn() {
  static std::mutex turn;
  return turn;
}

bool CartolanDatabase::storesLeftRows(sqlite::Connection& connection) {
  return connection.queryInteger(
             "SELECT EXISTS (SELECT 1 FROM chunk_staged) OR EXISTS (SELECT 1 FROM chunk_dropped)") != 0;
}

void CartolanDatabase::clearStagedSearchRows(sqlite::Connection& connection, std::optional<qint64> fileId,
                                             const std::function<void()>& betweenSlices) {
  // The rows of one transaction: a big store's slices are as many.
  constexpr qint64 kRowsAtOnce = 256;
  struct Staged {
    qint64 firstId;
    qint64 written;
  };
  QList<Staged> staged;
  {
    sqlite::Statement select = connection.prepare(
        "SELECT first_id, written FROM chunk_staged WHERE ?1 IS NULL OR file_id = ?1 ORDER BY first_id");
    select.bindAll(fileId);
    while (select.step()) staged.append({select.row().integer(0), select.row().integer(1)});
  }
  bool first = true;
  for (Staged& set : staged) {
    while (set.written > 0) {
      if (!std::exchange(first, false) && betweenSlices) betweenSlices();
      sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
      const qint64 from = std::max<qint64>(0, set.written - kRowsAtOnce);
      sqlite::CachedStatement remove = connection.prepareCached("DELETE FROM chunk_fts WHERE rowid = ?");
      for (qint64 i = from; i < set.written; ++i) {
        remove->bindAll(set.firstId + i);
        remove->execute();
      }
      connection.execute("UPDATE chunk_staged SET written = ? WHERE first_id = ?", from, set.firstId);
      transaction.commit();
      set.written = from;
    }
    connection.execute("DELETE FROM chunk_staged WHERE first_id = ?", set.firstId);
  }
}

bool CartolanDatabase::hasFts5() {
  return connection()
      .queryValue("SELECT 1 FROM pragma_compile_options WHERE compile_options LIKE 'ENABLE_FTS5%'")
      .has_value();
}

CartolanDatabase::~CartolanDatabase() {
  if (m_connection) landWaitingWrites(*m_connection);
}

void CartolanDatabase::close() {
  m_life.reset();
  if (m_connection) {
    landWaitingWrites(*m_connection);
    m_connection->close();
  }
}

void CartolanDatabase::beginApplying(sqlite::Connection& connection) {
  connection.exec("INSERT OR REPLACE INTO meta (key, value) VALUES ('sync_applying', '1')");
}

void CartolanDatabase::endApplying(sqlite::Connection& connection) {
  connection.exec("DELETE FROM meta WHERE key = 'sync_applying'");
}

void CartolanDatabase::endApplyingAfterFailure(sqlite::Connection& connection) noexcept {
  try {
    endApplying(connection);
  } catch (...) {
    // The body's error is the one to report; a marker that stays is removed at the next open.
  }
}

bool CartolanDatabase::refreshPlannerStats(sqlite::Connection& connection) noexcept {
  try {
    connection.exec("PRAGMA analysis_limit = 1000");
    if (connection.queryValue("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_stat1'"))
      connection.exec("PRAGMA optimize = 0x10002");
    else
      connection.exec("ANALYZE");
    return true;
  } catch (...) {
    return false;
  }
}

bool CartolanDatabase::checkpointWal(sqlite::Connection& connection) noexcept {
  try {
    const std::lock_guard turn(checkpointTurn());
    // The first column is SQLite's busy flag: 1 when a reader kept the log from being reset.
    const std::optional<sqlite::Value> busy = connection.queryValue("PRAGMA wal_checkpoint(TRUNCATE)");
    return busy && std::holds_alternative<qint64>(*busy) && std::get<qint64>(*busy) == 0;
  } catch (...) {
    return false;
  }
}

namespace {

// auto_vacuum's value for incremental.
constexpr qint64 kIncremental = 2;
// The free pages given back in one transaction: a moment's work.
constexpr int kPagesReleasedAtOnce = 256;

// Runs `step` as the workers' writes beside the window run on a file: in the
// workers' write turn, its transaction over before the turn is given up.
template <class Step>
auto inWorkerTurn(bool beside, Step&& step) {
  std::unique_lock turn(CartolanDatabase::workerWriteTurn(), std::defer_lock);
  if (beside) turn.lock();
  return step();
}

}  // namespace

bool CartolanDatabase::tidy(sqlite::Connection& connection) noexcept {
  try {
    const QString file = connection.fileName();
    const bool beside = !file.isEmpty();
    // Between two steps on a file: the window's turn, and the end at a cut.
    const auto pause = [&] {
      if (!beside) return true;
      if (writesBesideCut(file)) return false;
      pauseBetweenSlices();
      return true;
    };
    // What stores cut short left: no store may begin among these slices (a
    // store of the same file would take their ids again), so the workers'
    // turn is held throughout; the window's connection still writes between
    // two slices.
    struct Cut {};
    // A file without the tables (of an earlier build) has nothing of the kind.
    const bool staging = connection.queryValue("SELECT 1 FROM sqlite_master WHERE name = 'chunk_staged'").has_value();
    const bool leftGone = !staging || inWorkerTurn(beside, [&] {
      const auto between = [&] {
        if (!pause()) throw Cut{};
      };
      try {
        clearStagedSearchRows(connection, std::nullopt, between);
        clearDroppedSearchRows(connection, between);
        return true;
      } catch (const Cut&) {
        return false;
      }
    });
    if (!leftGone) return false;
    while (inWorkerTurn(beside, [&] { return tidySearchIndexStep(connection); }))
      if (!pause()) return false;
    if (!beside) return true;

    const qint64 pageSize = connection.queryInteger("PRAGMA page_size");
    if (connection.queryInteger("PRAGMA auto_vacuum") != kIncremental) {
      const qint64 inUse =
          connection.queryInteger("PRAGMA page_count") - connection.queryInteger("PRAGMA freelist_count");
      if (inUse * pageSize > kLargestToRewrite) return true;
      if (!pause()) return false;
      inWorkerTurn(beside, [&] {
        connection.exec("PRAGMA auto_vacuum = INCREMENTAL");
        connection.exec("VACUUM");
      });
      return true;
    }
    if (!pagesToGiveBack(connection)) return true;
    const qint64 free = connection.queryInteger("PRAGMA freelist_count");
    for (qint64 left = free; left > 0; left -= kPagesReleasedAtOnce) {
      if (!pause()) return false;
      inWorkerTurn(beside, [&] {
        connection.exec("PRAGMA incremental_vacuum(" + std::to_string(kPagesReleasedAtOnce) + ")");
      });
    }
    return true;
  } catch (...) {
    // A step cut short was rolled back whole: the next upkeep takes it again.
    return false;
  }
}

bool CartolanDatabase::pagesToGiveBack(sqlite::Connection& connection) {
  if (connection.queryInteger("PRAGMA auto_vacuum") != kIncremental) return false;
  const qint64 free = connection.queryInteger("PRAGMA freelist_count");
  return free > 0 && free * 10 >= connection.queryInteger("PRAGMA page_count");
}

QCoro::Task<bool> CartolanDatabase::tidyOffThread(sqlite::Connection& connection,
                                                  std::chrono::milliseconds workerBusyTimeout) {
  return maintainOffThread(connection, &tidy, workerBusyTimeout);
}

QCoro::Task<bool> CartolanDatabase::refreshPlannerStatsOffThread(sqlite::Connection& connection,
                                                                 std::chrono::milliseconds workerBusyTimeout) {
  return maintainOffThread(connection, &refreshPlannerStats, workerBusyTimeout);
}

QCoro::Task<bool> CartolanDatabase::checkpointWalOffThread(sqlite::Connection& connection,
                                                          std::chrono::milliseconds workerBusyTimeout) {
  return maintainOffThread(connection, &checkpointWal, workerBusyTimeout);
}

QCoro::Task<bool> CartolanDatabase::maintainOffThread(sqlite::Connection& connection,
                                                      bool (*operation)(sqlite::Connection&) noexcept,
                                                      std::chrono::milliseconds workerBusyTimeout) {
  QString path;
  try {
    path = connection.fileName();
  } catch (...) {
    co_return false;
  }
  // An in-memory database exists only inside this connection.
  if (path.isEmpty()) co_return operation(connection);
  const int busyTimeout = static_cast<int>(workerBusyTimeout.count());
  // Ended, or not begun, when the library closes meanwhile.
  auto work = [path, operation, busyTimeout]() -> bool {
    sqlite::Connection own = openWorkerConnection(path, std::chrono::milliseconds(busyTimeout));
    return operation(own);
  };
  try {
    QCoro::Task<bool> running = runOffThread(std::move(work));
    const bool result = co_await running;
    co_return result;
  } catch (...) {
    co_return false;
  }
}

}  // namespace cartolan
