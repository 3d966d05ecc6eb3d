// The window's small writes (a setting, a reading position) while a worker
// beside the window holds the library's write lock: the window does not wait
// for it, reads what it wrote, and the writes land, in order, once the lock
// is free, or at the latest when the library closes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/work_tripwire.h"
#include "data/write_soon.h"
#include "index/reader_repository.h"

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
    worker.execute("INSERT INTO meta (key, value) VALUES ('worker', 'writing')");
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

}  // namespace
}  // namespace cartolan
