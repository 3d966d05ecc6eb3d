// The SQLite we link is the amalgamation we compile, with FTS5 and contentless delete.
#include <gtest/gtest.h>
#include <sqlite3.h>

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

}  // namespace
