// Planner statistics, write-ahead-log checkpoints and the upkeep after
// removals, on the calling thread and on a worker with its own connection,
// and the window's waits for a lock held beside it, against real database
// files.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "data/cartolan_database.h"
#include "data/search_row_slices.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/transaction.h"
#include "support/run_task.h"
#include "support/statement_log.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using sqlite::Connection;
using test::StatementLog;

class Maintenance : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  QString path() const { return m_dir.filePath(QStringLiteral("cartolan-index.db")); }
  qint64 walSize() const { return QFileInfo(path() + QStringLiteral("-wal")).size(); }
  bool hasStatistics(Connection& db) {
    return db.queryValue("SELECT 1 FROM sqlite_master WHERE name = 'sqlite_stat1'").has_value();
  }
  QTemporaryDir m_dir;
};

TEST_F(Maintenance, TheFirstRefreshAnalysesAndLaterOnesOptimise) {
  CartolanDatabase database = CartolanDatabase::open(path());
  Connection& db = database.connection();
  ASSERT_FALSE(hasStatistics(db));
  {
    StatementLog log(db);
    EXPECT_TRUE(CartolanDatabase::refreshPlannerStats(db));
    // SQLite itself then reads the new statistics back.
    EXPECT_EQ(log.statements().mid(0, 3).join(QStringLiteral(" | ")).toStdString(),
              "PRAGMA analysis_limit = 1000 | SELECT 1 FROM sqlite_master WHERE name = 'sqlite_stat1' | ANALYZE");
  }
  EXPECT_TRUE(hasStatistics(db));
  {
    StatementLog log(db);
    EXPECT_TRUE(CartolanDatabase::refreshPlannerStats(db));
    EXPECT_TRUE(log.statements().contains(QStringLiteral("PRAGMA optimize = 0x10002")));
    EXPECT_FALSE(log.statements().contains(QStringLiteral("ANALYZE")));
  }
  database.close();
  EXPECT_FALSE(CartolanDatabase::refreshPlannerStats(db));
  EXPECT_FALSE(CartolanDatabase::checkpointWal(db));
}

TEST_F(Maintenance, AWorkerRefreshesTheStatisticsOfTheFile) {
  CartolanDatabase database = CartolanDatabase::open(path());
  Connection& db = database.connection();
  StatementLog log(db);
  QCoro::Task<bool> first = CartolanDatabase::refreshPlannerStatsOffThread(db);
  EXPECT_TRUE(test::runTask(std::move(first)));
  QCoro::Task<bool> second = CartolanDatabase::refreshPlannerStatsOffThread(db);
  EXPECT_TRUE(test::runTask(std::move(second)));
  EXPECT_TRUE(hasStatistics(db));
  // The work ran on the worker's connection, not on this one.
  EXPECT_FALSE(log.statements().contains(QStringLiteral("ANALYZE")));
}

TEST_F(Maintenance, InMemoryBothOperationsRunOnTheGivenConnection) {
  CartolanDatabase database = CartolanDatabase::open(QStringLiteral(":memory:"));
  Connection& db = database.connection();
  QCoro::Task<bool> refresh = CartolanDatabase::refreshPlannerStatsOffThread(db);
  EXPECT_TRUE(test::runTask(std::move(refresh)));
  EXPECT_TRUE(hasStatistics(db));
  QCoro::Task<bool> checkpoint = CartolanDatabase::checkpointWalOffThread(db);
  EXPECT_TRUE(test::runTask(std::move(checkpoint)));

  database.close();
  QCoro::Task<bool> closed = CartolanDatabase::checkpointWalOffThread(db);
  EXPECT_FALSE(test::runTask(std::move(closed)));
}

TEST_F(Maintenance, AWorkerTruncatesALargeLogWhileTheCallingThreadKeepsRunning) {
  CartolanDatabase database = CartolanDatabase::open(path());
  Connection& db = database.connection();
  db.exec("PRAGMA wal_autocheckpoint = 0");
  db.exec(
      "CREATE TABLE filler (b BLOB);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
      " INSERT INTO filler SELECT randomblob(1048576) FROM n");
  ASSERT_GE(walSize(), 50 * 1024 * 1024);

  // A reader holds the log, so the checkpoint can only finish once the reader
  // is done, and the reader is finished by this thread's event loop. Were the
  // checkpoint run on this thread, the loop would stand still behind it and the
  // checkpoint would give up when its busy time-out ran out.
  Connection reader = Connection::open(path());
  reader.exec("BEGIN");
  ASSERT_EQ(reader.queryInteger("SELECT count(*) FROM filler"), 50);
  bool released = false;
  QTimer::singleShot(0, [&] {
    reader.exec("COMMIT");
    released = true;
  });
  QCoro::Task<bool> checkpoint = CartolanDatabase::checkpointWalOffThread(db, 120s);
  const bool truncated = test::runTask(std::move(checkpoint));

  EXPECT_TRUE(released);
  EXPECT_TRUE(truncated);
  EXPECT_EQ(walSize(), 0);
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM filler"), 50);
}

TEST_F(Maintenance, ACheckpointBlockedByAReaderReportsFalseOnceItsBusyTimeoutRunsOut) {
  CartolanDatabase database = CartolanDatabase::open(path());
  Connection& db = database.connection();
  db.exec("PRAGMA wal_autocheckpoint = 0");
  db.exec("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1)");

  Connection reader = Connection::open(path());
  reader.exec("BEGIN");
  ASSERT_EQ(reader.queryInteger("SELECT count(*) FROM t"), 1);
  db.exec("INSERT INTO t VALUES (2)");

  db.setBusyTimeout(50);
  EXPECT_FALSE(CartolanDatabase::checkpointWal(db));

  QElapsedTimer waited;
  waited.start();
  QCoro::Task<bool> blocked = CartolanDatabase::checkpointWalOffThread(db, 200ms);
  EXPECT_FALSE(test::runTask(std::move(blocked)));
  EXPECT_GE(waited.elapsed(), 150);
  EXPECT_GT(walSize(), 0);

  reader.exec("COMMIT");
  QCoro::Task<bool> free = CartolanDatabase::checkpointWalOffThread(db, 200ms);
  EXPECT_TRUE(test::runTask(std::move(free)));
  EXPECT_EQ(walSize(), 0);
}

// --- The upkeep after removals ---

// Search rows written and removed as the library does: passages of 40 words
// of a vocabulary of 3,000, written 256 to a transaction and removed 64 to
// one, under ids from `first` on.
class SearchRows {
 public:
  explicit SearchRows(Connection& db) : m_db(db) {}

  void write(qint64 first, qint64 count) {
    for (qint64 done = 0; done < count;) {
      sqlite::Transaction transaction(m_db, sqlite::Transaction::Kind::Immediate);
      for (const qint64 end = std::min(count, done + 256); done < end; ++done)
        m_db.execute("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)", first + done, passage(first + done));
      transaction.commit();
    }
  }
  void remove(qint64 first, qint64 count) {
    for (qint64 done = 0; done < count;) {
      sqlite::Transaction transaction(m_db, sqlite::Transaction::Kind::Immediate);
      for (const qint64 end = std::min(count, done + 64); done < end; ++done)
        m_db.execute("DELETE FROM chunk_fts WHERE rowid = ?", first + done);
      transaction.commit();
    }
  }
  // The bytes of the search index's segments.
  qint64 indexBytes() { return m_db.queryInteger("SELECT sum(length(block)) FROM chunk_fts_data"); }
  // Every passage holds "every" once, and passage i "mark<i % 10>".
  static QString passage(qint64 id) {
    std::mt19937 random(static_cast<unsigned>(id));
    QString text = QStringLiteral("every mark%1").arg(id % 10);
    for (int i = 0; i < 40; ++i)
      text += QStringLiteral(" w%1").arg(std::uniform_int_distribution<int>(0, 2999)(random));
    return text;
  }

 private:
  Connection& m_db;
};

TEST_F(Maintenance, TheUpkeepMergesAwayTheEntriesOfRemovedRowsAndGivesTheirPagesBack) {
  // The same live passages, written once into a file of their own.
  QTemporaryDir freshDir;
  CartolanDatabase fresh = CartolanDatabase::open(freshDir.filePath(QStringLiteral("fresh.db")));
  SearchRows(fresh.connection()).write(7501, 1500);
  const qint64 freshBytes = SearchRows(fresh.connection()).indexBytes();

  CartolanDatabase database = CartolanDatabase::open(path());
  Connection& db = database.connection();
  ASSERT_EQ(db.queryInteger("PRAGMA auto_vacuum"), 2);  // incremental, from the start
  SearchRows rows(db);
  // Read, half of it read again, then three quarters of it removed.
  rows.write(1, 6000);
  rows.remove(1, 3000);
  rows.write(6001, 3000);
  rows.remove(3001, 4500);
  const qint64 oldest = 7501;
  const qint64 before = rows.indexBytes();
  ASSERT_GT(before, freshBytes * 2) << "the removed rows' entries are still there";
  ASSERT_TRUE(CartolanDatabase::checkpointWal(db));
  const qint64 fileBefore = QFileInfo(path()).size();

  QCoro::Task<bool> tidying = CartolanDatabase::tidyOffThread(db);
  EXPECT_TRUE(test::runTask(std::move(tidying)));
  EXPECT_LE(rows.indexBytes(), freshBytes * 5 / 4) << "fresh " << freshBytes << ", before " << before;
  // The index answers as before, and the library's own setting stays.
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'every'"), 1500);
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'mark3'"), 150);
  EXPECT_EQ(db.queryInteger("SELECT min(rowid) FROM chunk_fts WHERE chunk_fts MATCH 'every'"), oldest);
  EXPECT_EQ(db.queryInteger("SELECT v FROM chunk_fts_config WHERE k = 'deletemerge'"), 0);
  // The pages it no longer uses left the file with the checkpoint.
  ASSERT_TRUE(CartolanDatabase::checkpointWal(db));
  EXPECT_LT(QFileInfo(path()).size(), fileBefore * 3 / 4);
  EXPECT_LE(db.queryInteger("PRAGMA freelist_count") * 10, db.queryInteger("PRAGMA page_count"));
  EXPECT_EQ(std::get<QString>(*db.queryValue("PRAGMA integrity_check")), QStringLiteral("ok"));
  db.exec("INSERT INTO chunk_fts (chunk_fts, rank) VALUES ('integrity-check', 0)");

  // With nothing left to do, it writes nothing.
  const qint64 walBefore = walSize();
  EXPECT_FALSE(tidySearchIndexStep(db));
  QCoro::Task<bool> again = CartolanDatabase::tidyOffThread(db);
  EXPECT_TRUE(test::runTask(std::move(again)));
  EXPECT_EQ(walSize(), walBefore);
}

TEST_F(Maintenance, ALibraryOfAnEarlierBuildIsRewrittenToGiveBackPagesOnlyWhileSmall) {
  // As an earlier build made it: without incremental vacuum.
  {
    Connection old = Connection::open(path());
    old.exec("PRAGMA journal_mode = WAL");
    old.exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) STRICT");
    old.exec("CREATE VIRTUAL TABLE chunk_fts USING fts5(text, content='', contentless_delete=1)");
    old.exec("CREATE TABLE filler (b BLOB)");
    old.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
             " INSERT INTO filler SELECT randomblob(1048576) FROM n");
  }
  {
    Connection db = CartolanDatabase::openWorkerConnection(path());
    EXPECT_EQ(db.queryInteger("PRAGMA auto_vacuum"), 0);
    // Too big to rewrite in a moment: left as it is.
    EXPECT_TRUE(CartolanDatabase::tidy(db));
    EXPECT_EQ(db.queryInteger("PRAGMA auto_vacuum"), 0);

    db.exec("DELETE FROM filler WHERE rowid > 4");
    EXPECT_GT(db.queryInteger("PRAGMA freelist_count"), 0);
    EXPECT_TRUE(CartolanDatabase::tidy(db));
    EXPECT_EQ(db.queryInteger("PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(db.queryInteger("PRAGMA freelist_count"), 0);
    EXPECT_EQ(db.queryInteger("SELECT count(*) FROM filler"), 4);
    ASSERT_TRUE(CartolanDatabase::checkpointWal(db));
  }
  EXPECT_LT(QFileInfo(path()).size(), 8 * 1024 * 1024);
}

TEST_F(Maintenance, TheUpkeepStopsAtACutWithEveryStepWhole) {
  CartolanDatabase database = CartolanDatabase::open(path());
  Connection& db = database.connection();
  SearchRows rows(db);
  rows.write(1, 4000);
  rows.remove(1, 3000);
  const qint64 before = rows.indexBytes();
  Connection worker = CartolanDatabase::openWorkerConnection(path());
  int steps = 0;
  EXPECT_FALSE(tidySearchIndexBeside(worker, 1000, [&] {
    if (++steps == 2) CartolanDatabase::cutWritesBeside(worker.fileName());
  }));
  EXPECT_EQ(steps, 2);
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'every'"), 1000);
  EXPECT_EQ(db.queryInteger("SELECT v FROM chunk_fts_config WHERE k = 'deletemerge'"), 0);
  EXPECT_FALSE(CartolanDatabase::tidy(worker));
  // Opened again, the library's upkeep goes on where it stopped.
  CartolanDatabase::open(path()).close();
  EXPECT_TRUE(tidySearchIndexBeside(worker, 100000));
  EXPECT_LT(rows.indexBytes(), before / 2);
}

// --- The window's waits for a lock held beside it ---

TEST_F(Maintenance, TheWindowGivesUpOnALockHeldPastItsFiveSeconds) {
  CartolanDatabase database = CartolanDatabase::open(path());
  std::promise<void> held;
  std::promise<void> release;
  std::thread beside([&] {
    Connection worker = CartolanDatabase::openWorkerConnection(path());
    worker.exec("BEGIN IMMEDIATE");
    worker.exec("INSERT INTO meta (key, value) VALUES ('beside', '1')");
    held.set_value();
    release.get_future().wait_for(60s);
    worker.exec("COMMIT");
  });
  held.get_future().wait();
  QElapsedTimer waited;
  waited.start();
  int code = 0;
  try {
    database.connection().exec("INSERT INTO meta (key, value) VALUES ('window', '1')");
  } catch (const sqlite::Error& error) {
    code = error.code();
  }
  const qint64 elapsed = waited.elapsed();
  release.set_value();
  beside.join();
  EXPECT_EQ(code, SQLITE_BUSY);
  EXPECT_GE(elapsed, 4500);
  EXPECT_LE(elapsed, 30000);
  EXPECT_EQ(database.connection().queryInteger("SELECT count(*) FROM meta WHERE key IN ('beside', 'window')"), 1);
}

TEST_F(Maintenance, TheWindowTakesItsTurnBetweenAWorkersSlices) {
  CartolanDatabase database = CartolanDatabase::open(path());
  Connection& db = database.connection();
  // Sixty slices of 50 ms each on a worker's connection, with the pause the
  // long writes beside the window take between two.
  constexpr int kSlices = 60;
  std::atomic<int> slicesDone{0};
  std::promise<void> started;
  std::thread beside([&] {
    Connection worker = CartolanDatabase::openWorkerConnection(path());
    for (int slice = 0; slice < kSlices; ++slice) {
      worker.exec("BEGIN IMMEDIATE");
      worker.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('slice', ?)", QString::number(slice));
      if (slice == 0) started.set_value();
      std::this_thread::sleep_for(50ms);
      worker.exec("COMMIT");
      ++slicesDone;
      pauseBetweenSlices();
    }
  });
  started.get_future().wait();
  // Each write of the window, made while a slice holds the lock, waits for
  // that slice and not for the ones after it: SQLite's own wait, ever longer
  // between looks, would miss the moment between two slices again and again.
  int slicesWaited = 0;
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(120 + 7 * i));
    const int before = slicesDone.load();
    db.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('window', ?)", QString::number(i));
    slicesWaited += slicesDone.load() - before;
  }
  const int doneAtLastWrite = slicesDone.load();
  beside.join();
  // One slice each; twice that allows for a busy computer.
  EXPECT_LE(slicesWaited, 10);
  EXPECT_LT(doneAtLastWrite, kSlices) << "the window waited for the last slice";
  EXPECT_EQ(std::get<QString>(*db.queryValue("SELECT value FROM meta WHERE key = 'window'")), QStringLiteral("4"));
}

}  // namespace
}  // namespace cartolan
