// The SQLite we link is the amalgamation we compile, with FTS5 and contentless delete.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <string>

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

// SQLite unlinks a temporary file right after opening it, so a process killed
// in between leaves an "etilqs_" file behind in the user's temporary folder,
// one for each such kill. Sorts that spill, statement journals and temporary
// tables are kept in memory instead, so there is no such moment.
TEST(SqliteLibrary, KeepsItsTemporaryFilesInMemory) {
  QTemporaryDir library, temp;
  ASSERT_TRUE(library.isValid() && temp.isValid());
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, temp.path().toLocal8Bit().constData(), IN_CREATE), 0);
  const QByteArray tempPath = temp.path().toLocal8Bit();
  char* const before = sqlite3_temp_directory;
  sqlite3_temp_directory = sqlite3_mprintf("%s", tempPath.constData());

  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open((library.path() + QStringLiteral("/l.db")).toLocal8Bit().constData(), &h), SQLITE_OK);
  const auto exec = [h](const char* sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(h, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
  };
  exec("PRAGMA journal_mode = WAL");
  exec("PRAGMA temp_store = FILE");  // asked for files: they still stay in memory
  exec("PRAGMA cache_size = 8");
  exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER UNIQUE, x BLOB)");
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
       " INSERT INTO t(k, x) SELECT i, randomblob(1000) FROM n");
  // A multi-row change that may fail half-way keeps a statement journal.
  exec("BEGIN");
  exec("UPDATE t SET k = k + 100000, x = randomblob(1000)");
  exec("COMMIT");
  // A sort larger than the cache, a temporary table and an index built by sorting.
  exec("CREATE TEMP TABLE s AS SELECT x FROM t ORDER BY randomblob(8)");
  exec("CREATE INDEX tx ON t(x)");
  exec("VACUUM");
  sqlite3_close(h);

  sqlite3_free(sqlite3_temp_directory);
  sqlite3_temp_directory = before;
  alignas(inotify_event) char events[4096];
  const ssize_t got = read(watch, events, sizeof events);
  close(watch);
  std::string created;
  for (ssize_t at = 0; at > -1 && at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    created += std::string(event->len ? event->name : "?") + " ";
    at += ssize_t(sizeof(inotify_event) + event->len);
  }
  EXPECT_EQ(got, -1) << "made in the temporary folder: " << created;
}

}  // namespace
