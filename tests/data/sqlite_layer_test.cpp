// The SQLite layer over real database files: binds, rows, reuse, errors,
// transactions, application-defined functions and kept statements.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>
#include <optional>
#include <stdexcept>
#include <string>

#include "data/sqlite/connection.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/statement.h"
#include "data/sqlite/transaction.h"

namespace cartolan::sqlite {
namespace {

// Exercises connections, statements and transactions on a database file that is new for each test.
// Table t has one column for each storage class, and table u has a unique column to provoke
// constraint errors. The path is kept so that a test can open a second connection to the same
// file, for locking and for visibility of writes. The connection is declared last and so closes
// before its folder is removed.
class SqliteLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("layer.db"));
    m_db = Connection::open(m_path);
    // STRICT makes SQLite refuse a value that does not fit the column's type; an ordinary table
    // would store it as it is.
    m_db.exec(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB) STRICT;"
        "CREATE TABLE u (name TEXT NOT NULL UNIQUE) STRICT;");
  }

  QTemporaryDir m_dir;
  QString m_path;
  Connection m_db;
};

TEST_F(SqliteLayer, BindsEachStorageClassAndReadsItBackByNameOrAlias) {
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  const QByteArray bytes("\x00\x01\xff", 3);
  Statement insert = m_db.prepare("INSERT INTO t (i, r, s, b) VALUES (?, ?, ?, ?)");
  // 2 to the power 40 does not fit 32 bits, so a narrowing bind or read would show. The clef lies
  // beyond 16 bits: two QChars in Qt, four bytes in UTF-8.
  insert.bindAll(qint64(1) << 40, 2.5, QStringLiteral("Ærø 𝄞"), bytes).execute();
  const qint64 first = m_db.lastInsertId();
  // Empty text and empty blob are values, not NULL; nullopt and nullptr are NULL.
  insert.bindAll(std::optional<int>(), nullptr, QString(), QByteArray()).execute();
  const qint64 second = m_db.lastInsertId();
  // More accepted argument types: a bool is stored as 1, a filled optional as its content, a C
  // string as UTF-8 text, and a Value as whatever it holds.
  insert.bindAll(true, std::optional<double>(0.25), "utf8 ü", Value(QByteArray("z"))).execute();
  EXPECT_EQ(m_db.queryInteger("SELECT count(*) FROM t"), 3);

  // typeof is asked inside SQLite, so the difference between NULL and an empty value is checked
  // apart from the row accessors.
  Statement select = m_db.prepare("SELECT i, r AS ratio, s, b, typeof(s) AS st, typeof(b) AS bt FROM t WHERE id = ?");
  ASSERT_TRUE(select.bind(1, first).step());
  Row row = select.row();
  EXPECT_EQ(row.integer("i"), qint64(1) << 40);
  EXPECT_EQ(row.real("ratio"), 2.5);
  EXPECT_EQ(row.text("s"), QStringLiteral("Ærø 𝄞"));
  EXPECT_EQ(row.blob("b"), bytes);
  EXPECT_EQ(row.type("b"), ValueType::Blob);
  EXPECT_THROW(row.integer("r"), std::out_of_range);  // the alias hides the column's own name
  EXPECT_FALSE(select.step());

  // The query is bound and run again without a call to reset, because its last run went to the
  // end.
  ASSERT_TRUE(select.bind(1, second).step());
  row = select.row();
  EXPECT_FALSE(row.optionalInteger("i").has_value());
  EXPECT_TRUE(row.isNull("ratio"));
  EXPECT_EQ(row.text("st"), QStringLiteral("text"));
  EXPECT_EQ(row.optionalText("s"), QString());
  EXPECT_EQ(row.text("bt"), QStringLiteral("blob"));
  EXPECT_EQ(row.optionalBlob("b"), QByteArray());
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(row.value("i")));
  EXPECT_EQ(std::get<QString>(row.value("s")), QString());

  // SQLite gives an INTEGER PRIMARY KEY one more than the largest id, so the third row follows the
  // second directly.
  ASSERT_TRUE(select.bind(1, second + 1).step());
  row = select.row();
  EXPECT_EQ(row.integer(0), 1);
  EXPECT_EQ(row.optionalReal(1), 0.25);
  EXPECT_EQ(row.text(2), QStringLiteral("utf8 ü"));
  EXPECT_EQ(row.blob(3), QByteArray("z"));
}

TEST_F(SqliteLayer, StatementsRunAgainInALoopAndReportChanges) {
  Statement insert = m_db.prepare("INSERT INTO t (id, i) VALUES (:id, :i)");
  for (int n = 1; n <= 5; ++n) {
    // Named parameters are given with their colon, and bind returns the statement so that calls
    // can be chained.
    insert.bind(":id", n * 10).bind(":i", n);
    EXPECT_EQ(insert.execute(), 1);
    EXPECT_EQ(m_db.lastInsertId(), n * 10);
  }
  // i runs from 1 to 5, so the rows with 3, 4 and 5 change. changes() then reports the same number
  // for the connection.
  EXPECT_EQ(m_db.execute("UPDATE t SET i = i + 1 WHERE i >= ?", 3), 3);
  EXPECT_EQ(m_db.changes(), 3);
  EXPECT_EQ(m_db.execute("DELETE FROM t WHERE i > 100"), 0);

  // Leaving a query early and starting it over gives the first row again.
  Statement select = m_db.prepare("SELECT id FROM t ORDER BY id");
  ASSERT_TRUE(select.step());
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.row().integer("id"), 20);
  // Without this, the loop below would go on after the second row and see three rows, not five.
  select.reset();
  int seen = 0;
  while (select.step()) ++seen;
  EXPECT_EQ(seen, 5);

  // reset() clears the bindings: the parameters are NULL again.
  insert.bind(1, 99).bind(2, 1);
  insert.reset();
  // Runs with both parameters NULL: the NULL id makes SQLite pick one, and the NULL in i is what
  // the next line counts.
  EXPECT_EQ(insert.execute(), 1);
  EXPECT_EQ(m_db.queryInteger("SELECT count(*) FROM t WHERE i IS NULL"), 1);
}

TEST_F(SqliteLayer, ErrorsCarrySqlitesCodeAndMessageAndLeaveTheStatementUsable) {
  Statement insert = m_db.prepare("INSERT INTO u (name) VALUES (?)");
  insert.bind(1, QStringLiteral("a")).execute();
  try {
    insert.bind(1, QStringLiteral("a")).execute();
    FAIL() << "duplicate accepted";
  } catch (const Error& e) {
    // The plain code is the low byte of the extended one: 2067 is 8 * 256 + 19, and 19 is
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(e.extendedCode(), SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: u.name");
  }
  // The failed run must not block the statement: it takes a new binding and inserts.
  EXPECT_EQ(insert.bind(1, QStringLiteral("b")).execute(), 1);

  // STRICT refuses a value of the wrong class.
  EXPECT_THROW(m_db.execute("INSERT INTO t (i) VALUES (?)", QStringLiteral("seven")), Error);
  EXPECT_THROW(m_db.prepare("SELECT nope FROM t"), Error);
  // A statement holds one SQL command. SQLite would compile the first and leave the rest, so a
  // second command is refused rather than dropped unnoticed; a trailing comment is no command.
  EXPECT_THROW(m_db.prepare("SELECT 1; SELECT 2"), std::invalid_argument);
  EXPECT_NO_THROW(m_db.prepare("SELECT 1; -- trailing comment"));
  EXPECT_THROW(m_db.exec("THIS IS NOT SQL"), Error);
}

TEST_F(SqliteLayer, TransactionCommitsOrRollsBackAndPassesTheErrorOn) {
  inTransaction(m_db, Transaction::Kind::Deferred, [&] { m_db.execute("INSERT INTO u VALUES ('kept')"); });
  // The first insert succeeds and the second fails, so the first has to be undone as well: the
  // count stays at 1.
  EXPECT_THROW(inTransaction(m_db, Transaction::Kind::Immediate,
                             [&] {
                               m_db.execute("INSERT INTO u VALUES ('dropped')");
                               m_db.execute("INSERT INTO u VALUES ('kept')");  // fails: duplicate
                             }),
               Error);
  EXPECT_FALSE(m_db.inTransaction());
  EXPECT_EQ(m_db.queryInteger("SELECT count(*) FROM u"), 1);

  // Not derived from std::exception, so the rollback has to work for any thrown type, and the
  // caller must receive this very type.
  struct Thrown {};
  EXPECT_THROW(inTransaction(m_db, Transaction::Kind::Deferred,
                             [&] {
                               m_db.execute("INSERT INTO u VALUES ('dropped')");
                               throw Thrown{};
                             }),
               Thrown);
  EXPECT_EQ(m_db.queryInteger("SELECT count(*) FROM u"), 1);
  // The result of the body is passed through after the commit.
  EXPECT_EQ(inTransaction(m_db, Transaction::Kind::Deferred, [&] { return 42; }), 42);

  // A second BEGIN inside an open transaction is refused, not silently nested.
  Transaction outer(m_db);
  EXPECT_THROW(Transaction inner(m_db), Error);
  // The refused inner transaction must leave the outer one open, or this commit would fail.
  outer.commit();
  EXPECT_FALSE(m_db.inTransaction());
}

TEST_F(SqliteLayer, BeginImmediateHoldsTheWriteLockAgainstAnotherConnection) {
  m_db.exec("PRAGMA journal_mode = WAL");
  Connection other = Connection::open(m_path);
  // With no waiting time the conflict is reported at once. Both connections are used from this one
  // thread, so waiting could not help.
  other.setBusyTimeout(0);
  {
    // Takes the write lock at the start, before anything is written. It is not committed: leaving
    // the block ends it and frees the lock for the last transaction of the test.
    Transaction writer(m_db, Transaction::Kind::Immediate);
    try {
      Transaction second(other, Transaction::Kind::Immediate);
      FAIL() << "two writers";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), SQLITE_BUSY);
    }
    // A deferred transaction of the other connection may still read.
    Transaction reader(other);
    EXPECT_EQ(other.queryInteger("SELECT count(*) FROM u"), 0);
  }
  Transaction second(other, Transaction::Kind::Immediate);
  second.commit();
}

TEST_F(SqliteLayer, ApplicationDefinedFunctionHonoursItsFlags) {
  m_db.createFunction("twice", 1, {.deterministic = true, .directOnly = true}, [](std::span<const Value> args) -> Value {
    switch (typeOf(args[0])) {
      case ValueType::Integer: return std::get<qint64>(args[0]) * 2;
      case ValueType::Text: return std::get<QString>(args[0]).repeated(2);
      case ValueType::Null: return nullptr;
      // Reals and blobs end here. The exception must not travel through SQLite's C code, so the
      // layer has to turn it into an SQL error that keeps the message.
      default: throw std::runtime_error("twice takes an integer or a text");
    }
  });
  EXPECT_EQ(m_db.queryInteger("SELECT twice(?)", 21), 42);
  EXPECT_EQ(std::get<QString>(*m_db.queryValue("SELECT twice(?)", QStringLiteral("ab"))), QStringLiteral("abab"));
  EXPECT_TRUE(isNull(*m_db.queryValue("SELECT twice(NULL)")));
  try {
    m_db.queryValue("SELECT twice(x'00')");
    FAIL() << "the body's exception was lost";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "twice takes an integer or a text");
  }
  // Wrong argument count is no such function.
  EXPECT_THROW(m_db.prepare("SELECT twice(1, 2)"), Error);
  // Direct-only: refused inside a trigger and a view, fine in the program's own statements.
  m_db.exec("CREATE VIEW v AS SELECT twice(i) AS d FROM t");
  // Creating the view is accepted; the refusal comes when a query uses it. The trigger below
  // behaves the same way and fails at the insert that fires it.
  EXPECT_THROW(m_db.queryValue("SELECT d FROM v"), Error);
  m_db.exec("CREATE TRIGGER tr AFTER INSERT ON u BEGIN INSERT INTO t (i) VALUES (twice(1)); END");
  EXPECT_THROW(m_db.execute("INSERT INTO u VALUES ('x')"), Error);

  // Only a deterministic function may serve in an index expression.
  m_db.createFunction("plain", 1, {}, [](std::span<const Value> args) -> Value { return args[0]; });
  // The same body as "plain", so the deterministic flag alone decides whether the index is
  // accepted.
  m_db.createFunction("pure", 1, {.deterministic = true}, [](std::span<const Value> args) -> Value { return args[0]; });
  EXPECT_THROW(m_db.exec("CREATE INDEX bad ON t (plain(i))"), Error);
  EXPECT_NO_THROW(m_db.exec("CREATE INDEX good ON t (pure(i))"));
}

TEST_F(SqliteLayer, ClosingWithLiveStatementsAndClosedUseAreSafe) {
  EXPECT_EQ(m_db.fileName(), m_path);
  Statement select = m_db.prepare("SELECT count(*) FROM t");
  m_db.close();
  EXPECT_FALSE(m_db.isOpen());
  EXPECT_THROW(m_db.prepare("SELECT 1"), Error);
  // The statement was prepared before the close and can still run, whereas preparing a new one on
  // the closed connection is an error.
  EXPECT_TRUE(select.step());  // the handle lives on until its last statement goes
  EXPECT_TRUE(Connection::open(QStringLiteral(":memory:")).fileName().isEmpty());
  // Opening creates a missing file, as SetUp relies on, but not missing folders.
  EXPECT_THROW(Connection::open(m_dir.filePath(QStringLiteral("missing/folder/x.db"))), Error);
}

TEST_F(SqliteLayer, CachedStatementsAreKeptAndStartEachLoanWithoutBindings) {
  m_db.execute("INSERT INTO t (id, i) VALUES (1, 10), (2, 20), (3, 30)");
  // ?1 appears twice but is a single parameter. With NULL the first comparison is not true and the
  // second is, so an unbound run returns all rows.
  const char* kSql = "SELECT i FROM t WHERE id = ?1 OR ?1 IS NULL ORDER BY id";
  sqlite3_stmt* kept = nullptr;
  {
    CachedStatement select = m_db.prepareCached(kSql);
    // The raw handle is remembered only to compare identities in later loans.
    kept = select->handle();
    select->bind(1, 2);
    ASSERT_TRUE(select->step());
    EXPECT_EQ(select->row().integer(0), 20);  // left mid-way: the loan's end resets it
  }
  {
    CachedStatement select = m_db.prepareCached(kSql);
    EXPECT_EQ(select->handle(), kept);
    // No binding left over: ?1 is NULL and every row comes back, from the first.
    qint64 sum = 0;
    while (select->step()) sum += select->row().integer(0);
    // 10 + 20 + 30. With the 2 of the previous loan still bound, the sum would be 20.
    EXPECT_EQ(sum, 60);
    // The same text used inside its own loan gets a statement of its own.
    CachedStatement inner = m_db.prepareCached(kSql);
    // The kept statement is still on loan to select, and sharing it would let the two overwrite
    // each other's binding and position.
    EXPECT_NE(inner->handle(), kept);
    inner->bind(1, 3);
    ASSERT_TRUE(inner->step());
    EXPECT_EQ(inner->row().integer(0), 30);
  }
  // A left-open read would hold back this write from another connection's view.
  Connection other = Connection::open(m_path);
  other.execute("INSERT INTO t (id, i) VALUES (4, 40)");
  // Sees the row the other connection added: 60 + 40.
  EXPECT_EQ(m_db.queryInteger("SELECT sum(i) FROM t"), 100);
  // A text SQLite refuses is an error, and leaves the cache usable.
  EXPECT_THROW(m_db.prepareCached("SELECT nothing FROM nowhere"), Error);
  // After both loans have ended, the first statement is handed out again, not the extra one made
  // for the inner loan.
  EXPECT_EQ(m_db.prepareCached(kSql)->handle(), kept);
}

TEST_F(SqliteLayer, CachedStatementOnLoanOutlivesItsConnection) {
  m_db.execute("INSERT INTO t (id, i) VALUES (1, 10)");
  // Declared outside the block so that the loan lasts longer than the connection it came from.
  std::optional<CachedStatement> select;
  {
    // The moved-to connection now owns the database and ends with the block, while the statement
    // is still on loan.
    Connection moved = std::move(m_db);
    select.emplace(moved.prepareCached("SELECT i FROM t"));
  }
  ASSERT_TRUE((*select)->step());
  EXPECT_EQ((*select)->row().integer(0), 10);
  // This is the reset of the optional, not of the statement: it ends the loan at a time when the
  // connection object no longer exists.
  select.reset();
}

}  // namespace
}  // namespace cartolan::sqlite
