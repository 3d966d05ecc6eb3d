// The window's small writes (a setting, a reading position) while a worker
// beside the window holds the library's write lock: the window does not wait
// for it, reads what it wrote, and the writes land, in order, once the lock
// is free, or at the latest when the library closes; one that then fails is
// shown as stored and said. The user's actions written beside the window
// are made by the close when the close comes first.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/work_tripwire.h"
#include "data/store_failures.h"
#include "data/write_beside.h"
#include "data/write_soon.h"
#include "index/reader_repository.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

class SmallWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    path = home.filePath(QStringLiteral("cartolan-index.db"));
    database.emplace(CartolanDatabase::open(path));
    db().execute("INSERT INTO folder_grant (uri, display_name, granted_at) VALUES ('/g', 'G', 1)");
    db().execute(
        "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status) VALUES (1, '/g/a.txt', 'a.txt', '', 'a', 'a.txt',"
        " 'txt', 1, 1, 1, 1, 'indexed')");
    file = db().lastInsertId();
  }
  void TearDown() override { sqlite::WorkTripwire::disarm(); }

  sqlite::Connection& db() { return database->connection(); }

  // A worker beside the window in the middle of a long write.
  sqlite::Connection holdWriteLock() {
    sqlite::Connection worker = CartolanDatabase::openWorkerConnection(path);
    worker.exec("BEGIN IMMEDIATE");
    worker.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('worker', 'writing')");
    return worker;
  }

  // What another connection finds stored.
  std::optional<sqlite::Value> stored(const char* sql) {
    sqlite::Connection other = sqlite::Connection::open(path);
    return other.queryValue(sql);
  }

  // The looks for a lock the window's thread makes while `act` runs.
  long long lockLooksOf(const std::function<void()>& act) {
    long long looks = 0;
    sqlite::WorkTripwire::arm([&looks](const sqlite::StatementWork& work) { looks += work.lockLooks; });
    act();
    sqlite::WorkTripwire::disarm();
    return looks;
  }

  QTemporaryDir home;
  QString path;
  std::optional<CartolanDatabase> database;
  qint64 file = 0;
};

TEST_F(SmallWrites, AWriteWhileAWorkerHoldsTheLockReturnsAtOnceAndLandsAfter) {
  sqlite::Connection worker = holdWriteLock();
  SettingsRepository settings(db());
  const long long looks = lockLooksOf([&] {
    settings.setText(QStringLiteral("text_scale"), QStringLiteral("1.25"));
    settings.setFlag(QStringLiteral("indexing_wanted"), false);
    settings.setText(QStringLiteral("text_scale"), QStringLiteral("1.5"));
    ReaderRepository(db()).saveProgress(file, 0.4);
  });
  EXPECT_EQ(looks, 0) << "the window waited for the worker's lock";
  // Read as written, though not stored yet.
  EXPECT_EQ(settings.text(QStringLiteral("text_scale")), QStringLiteral("1.5"));
  EXPECT_FALSE(SettingsRepository(db()).flag(QStringLiteral("indexing_wanted"), true));
  EXPECT_TRUE(writesWaiting(path));
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'text_scale'"), std::nullopt);

  worker.exec("COMMIT");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !writesWaiting(path); }, 30000));
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'text_scale'"), sqlite::Value(QStringLiteral("1.5")))
      << "the last value written is the one kept";
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'indexing_wanted'"), sqlite::Value(QStringLiteral("0")));
  EXPECT_EQ(stored("SELECT read_fraction FROM file WHERE id = 1"), sqlite::Value(0.4));
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'worker'"), sqlite::Value(QStringLiteral("writing")));

  // With the lock free, a write is stored at once.
  EXPECT_TRUE(writeSoon(db(), [](sqlite::Connection& c) { c.exec("UPDATE meta SET value = 'x' WHERE key = 'worker'"); }));
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'worker'"), sqlite::Value(QStringLiteral("x")));
  EXPECT_EQ(settings.text(QStringLiteral("text_scale")), QStringLiteral("1.5"));
}

TEST_F(SmallWrites, WhatStillWaitsWhenTheLibraryClosesIsStoredByTheClose) {
  sqlite::Connection worker = holdWriteLock();
  SettingsRepository(db()).setText(QStringLiteral("text_scale"), QStringLiteral("2"));
  ReaderRepository(db()).clearProgress(file);
  ASSERT_TRUE(writesWaiting(path));
  // The close cuts the writes beside the window and ends the worker's.
  CartolanDatabase::cutWritesBeside(path);
  worker.exec("ROLLBACK");
  worker.close();
  database->close();
  database.reset();
  EXPECT_FALSE(writesWaiting(path));
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'text_scale'"), sqlite::Value(QStringLiteral("2")));
  EXPECT_EQ(stored("SELECT count(*) FROM meta WHERE key = 'worker'"), sqlite::Value(qint64(0)));
}

TEST_F(SmallWrites, TheWindowsCommitLeavesALongLogForAThreadBesideToCopy) {
  // A worker wrote far more than a log's worth and left it uncopied.
  sqlite::Connection worker = CartolanDatabase::openWorkerConnection(path);
  worker.exec("PRAGMA wal_autocheckpoint = 0");
  worker.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
      " INSERT INTO meta (key, value) SELECT 'bulk ' || i, hex(randomblob(1500)) FROM n");
  const qint64 before = QFileInfo(path).size();
  // Nothing may be written beside the window now: what the window's commit
  // leaves to a thread beside stays in the log.
  CartolanDatabase::cutWritesBeside(path);
  SettingsRepository(db()).setText(QStringLiteral("text_scale"), QStringLiteral("1.25"));
  QTest::qWait(200);
  EXPECT_LT(QFileInfo(path).size(), before + 1024 * 1024) << "the window's commit copied the log into the file";
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'text_scale'"), sqlite::Value(QStringLiteral("1.25")));

  // Once writes beside may go on, the next long commit has it copied beside.
  database->close();
  database.emplace(CartolanDatabase::open(path));
  SettingsRepository(db()).setText(QStringLiteral("text_scale"), QStringLiteral("1.5"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(path).size() > before + 4 * 1024 * 1024; }, 30000));
}

// --- A write that waited and then fails

// A write that fails for good, as on a full disk: what the trigger named
// `name` raises in every connection that writes what `when` says.
struct FailingWrite {
  const char* name;
  const char* trigger;  // the statement that makes it fail
  std::function<void()> write;
  QString message;      // what the user is told
  // What the window reads of it once the failure came: the value stored.
  std::function<void()> shownAfter;
};

TEST_F(SmallWrites, AWriteThatWaitedAndFailsIsShownAsStoredAndSaidWhileTheWritesAfterItLand) {
  const QString full = QStringLiteral("the disk is full");
  const QList<FailingWrite> cases = {
      {"a setting",
       "CREATE TRIGGER failing BEFORE UPDATE ON meta WHEN NEW.key = 'remember_reading_position'"
       " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END",
       [this] { SettingsRepository(db()).setFlag(QStringLiteral("remember_reading_position"), false); },
       QStringLiteral("A setting could not be saved: the disk is full."),
       [this] {
         EXPECT_TRUE(SettingsRepository(db()).flag(QStringLiteral("remember_reading_position"), false))
             << "the value that was not stored is still shown";
       }},
      {"a reading position",
       "CREATE TRIGGER failing BEFORE UPDATE OF read_fraction ON file WHEN NEW.read_fraction = 0.75"
       " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END",
       [this] { ReaderRepository(db()).saveProgress(file, 0.75); },
       QStringLiteral("Your reading position could not be saved: the disk is full."),
       [this] {
         EXPECT_EQ(db().queryValue("SELECT read_fraction FROM file WHERE id = 1"), sqlite::Value(0.25));
       }},
      {"forgetting the positions",
       "CREATE TRIGGER failing BEFORE UPDATE OF read_fraction ON file WHEN NEW.read_fraction IS NULL"
       " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END",
       [this] {
         SettingsRepository settings(db());
         settings.forgetAllPositions();
         EXPECT_EQ(settings.savedPositions(), 0) << "forgotten as far as the window reads, while it waits";
       },
       QStringLiteral("The saved positions could not be forgotten: the disk is full."),
       [this] { EXPECT_EQ(SettingsRepository(db()).savedPositions(), 1); }},
  };
  for (const FailingWrite& failing : cases) {
    SCOPED_TRACE(failing.name);
    SettingsRepository(db()).setFlag(QStringLiteral("remember_reading_position"), true);
    db().execute("UPDATE file SET read_fraction = 0.25, read_at = 1 WHERE id = ?", file);
    QSignalSpy said(&StoreFailures::instance(), &StoreFailures::notStored);
    {
      sqlite::Connection worker = holdWriteLock();
      worker.exec(failing.trigger);
      failing.write();
      // Asked after it: stored after it, failure or not.
      SettingsRepository(db()).setText(QStringLiteral("text_scale"), QString::fromLatin1(failing.name));
      ASSERT_TRUE(writesWaiting(path));
      worker.exec("COMMIT");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !writesWaiting(path); }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !said.isEmpty(); }, 30000)) << "the user was not told";
    EXPECT_EQ(said.size(), 1);
    EXPECT_EQ(said.takeFirst().at(0).toString(), failing.message);
    failing.shownAfter();
    EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'text_scale'"), sqlite::Value(QString::fromLatin1(failing.name)));
    db().exec("DROP TRIGGER failing");

    // The next start finds what the window showed.
    database->close();
    database.emplace(CartolanDatabase::open(path));
    failing.shownAfter();
  }
}

// --- Forgetting the positions

TEST_F(SmallWrites, ForgettingThePositionsIsStoredAfterAPositionThatWaits) {
  SettingsRepository settings(db());
  std::optional<std::unique_lock<std::mutex>> turn;
  {
    sqlite::Connection worker = holdWriteLock();
    ReaderRepository(db()).saveProgress(file, 0.6);
    ASSERT_TRUE(writesWaiting(path));
    // The lock is free, and the position still waits for its turn beside the
    // window when the user forgets every position.
    turn.emplace(CartolanDatabase::workerWriteTurn());
    worker.exec("COMMIT");
  }
  settings.forgetAllPositions();
  EXPECT_EQ(settings.savedPositions(), 0);
  turn.reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !writesWaiting(path); }, 30000));
  EXPECT_EQ(stored("SELECT count(*) FROM file WHERE read_fraction IS NOT NULL OR read_at IS NOT NULL"),
            sqlite::Value(qint64(0)))
      << "the position that waited came back";
  EXPECT_EQ(settings.savedPositions(), 0);
}

// --- Actions of the user at the close

TEST_F(SmallWrites, AnActionAskedBeforeACloseIsMadeByTheCloseInTheOrderAsked) {
  // The action asked first, then a setting over the same row: the setting's
  // value is the one kept when both are made in order.
  const auto action = [](sqlite::Connection& connection) {
    connection.exec("INSERT INTO meta (key, value) VALUES ('acted', '1')");
    connection.exec(
        "INSERT INTO meta (key, value) VALUES ('last', 'action') ON CONFLICT (key) DO UPDATE SET value = 'action'");
    return 1;
  };
  // A long write beside the window holds the workers' turn until the close
  // cuts it.
  std::promise<void> held;
  std::thread longWrite([this, &held] {
    const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
    held.set_value();
    while (!CartolanDatabase::writesBesideCut(path)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  held.get_future().wait();
  std::optional<QCoro::Task<int>> asked;
  asked.emplace(writeBesideOrAtClose(db(), action));
  sqlite::Connection worker = holdWriteLock();
  SettingsRepository(db()).setText(QStringLiteral("last"), QStringLiteral("setting"));
  ASSERT_TRUE(writesWaiting(path));
  // The window closes before the action had its turn beside it.
  CartolanDatabase::cutWritesBeside(path);
  worker.exec("ROLLBACK");
  worker.close();
  longWrite.join();
  database->close();
  database.reset();
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'acted'"), sqlite::Value(QStringLiteral("1")))
      << "the action was lost";
  EXPECT_EQ(stored("SELECT value FROM meta WHERE key = 'last'"), sqlite::Value(QStringLiteral("setting")));
  EXPECT_THROW(test::runTask(std::move(*asked)), WritesCut) << "the action was made by the close, not beside";
}

TEST_F(SmallWrites, AnActionTheClosesCutEndsIsMadeByTheClose) {
  // Made beside until the cut ends it in the middle of its one statement.
  auto entered = std::make_shared<std::promise<void>>();
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  auto first = std::make_shared<std::atomic<bool>>(true);
  const auto action = [entered, opened, first](sqlite::Connection& connection) {
    if (first->exchange(false)) {
      entered->set_value();
      opened.wait();
    }
    connection.exec(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)"
        " INSERT INTO meta (key, value) SELECT 'row ' || i, 'x' FROM n");
  };
  std::future<void> making = entered->get_future();
  std::optional<QCoro::Task<>> asked;
  asked.emplace(writeBesideOrAtClose(db(), action));
  ASSERT_EQ(making.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  CartolanDatabase::cutWritesBeside(path);
  gate->set_value();
  database->close();
  database.reset();
  EXPECT_EQ(stored("SELECT count(*) FROM meta WHERE key LIKE 'row %'"), sqlite::Value(qint64(100000)));
  EXPECT_THROW(test::runTask(std::move(*asked)), WritesCut);
}

}  // namespace
}  // namespace cartolan
