// Planner statistics and write-ahead-log checkpoints, on the calling thread and
// on a worker with its own connection, against real database files.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "data/cartolan_database.h"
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

}  // namespace
}  // namespace cartolan
