// The SQLite we link is the amalgamation we compile, with FTS5 and contentless delete.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

struct Db {
  sqlite3* h = nullptr;
  Db() { EXPECT_EQ(sqlite3_open(":memory:", &h), SQLITE_OK); }
  ~Db() { sqlite3_close(h); }
  int exec(const char* sql) { return sqlite3_exec(h, sql, nullptr, nullptr, nullptr); }
  long long scalar(const char* sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(h);
    long long v = -1;
    if (sqlite3_step(st) == SQLITE_ROW) v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
  }
};

TEST(SqliteLibrary, IsTheCompiledAmalgamation) {
  EXPECT_GE(sqlite3_libversion_number(), 3043000);
  EXPECT_STREQ(sqlite3_sourceid(), SQLITE_SOURCE_ID);
  EXPECT_TRUE(sqlite3_compileoption_used("ENABLE_FTS5"));
  EXPECT_TRUE(sqlite3_threadsafe());
}

TEST(SqliteLibrary, ContentlessFts5DeletesRows) {
  Db db;
  ASSERT_EQ(db.exec("CREATE VIRTUAL TABLE t USING fts5(body, content='', contentless_delete=1)"), SQLITE_OK)
      << sqlite3_errmsg(db.h);
  ASSERT_EQ(db.exec("INSERT INTO t(rowid, body) VALUES (1, 'alpha beta'), (2, 'beta gamma')"), SQLITE_OK);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t WHERE t MATCH 'beta'"), 2);
  ASSERT_EQ(db.exec("DELETE FROM t WHERE rowid = 1"), SQLITE_OK) << sqlite3_errmsg(db.h);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM t WHERE t MATCH 'beta'"), 1);
  EXPECT_EQ(db.scalar("SELECT rowid FROM t WHERE t MATCH 'beta' ORDER BY bm25(t)"), 2);
}

// The files this process holds open that SQLite made for its temporary data.
int temporaryFilesOpen() {
  int open = 0;
  for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + fd.toStdString()).c_str(), target, sizeof target - 1);
    if (length > 0 && std::string_view(target, size_t(length)).find("etilqs_") != std::string_view::npos) ++open;
  }
  return open;
}

// A statement that changes many rows within a transaction keeps what it
// changed in memory, not in a file of the temporary folder: SQLite creates
// such a file and only then unlinks it, so a program killed in between
// would leave it behind.
TEST(SqliteLibrary, AStatementsJournalIsKeptInMemory) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(folder.filePath(QStringLiteral("library.db")).toUtf8().constData(), &h), SQLITE_OK);
  auto exec = [h](const char* sql) { return sqlite3_exec(h, sql, nullptr, nullptr, nullptr); };
  ASSERT_EQ(exec("CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT UNIQUE)"), SQLITE_OK) << sqlite3_errmsg(h);
  ASSERT_EQ(exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
                 " INSERT INTO t (k, v) SELECT 2 * i, printf('%0200d', 2 * i) FROM n"),
            SQLITE_OK)
      << sqlite3_errmsg(h);
  const int before = temporaryFilesOpen();
  ASSERT_EQ(exec("BEGIN"), SQLITE_OK);
  // Not the transaction's first write, which needs no journal of its own.
  ASSERT_EQ(exec("UPDATE t SET v = v || 'x'"), SQLITE_OK) << sqlite3_errmsg(h);
  // Rows between the rows there: every page of the table changes, far past
  // what SQLite holds of a statement's journal before it would spill it to
  // a file.
  ASSERT_EQ(exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
                 " INSERT INTO t (k, v) SELECT 2 * i + 1, printf('%0200d', 2 * i + 1) FROM n"),
            SQLITE_OK)
      << sqlite3_errmsg(h);
  EXPECT_EQ(temporaryFilesOpen(), before);
  ASSERT_EQ(exec("COMMIT"), SQLITE_OK);
  sqlite3_close(h);
}

}  // namespace
