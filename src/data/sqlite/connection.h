// An open SQLite connection: the owner of one sqlite3 handle.
//
// A connection is used by one thread at a time; other threads open their own
// connection on the same file. Closing (or destroying) the connection while
// statements of it still exist is allowed: SQLite then closes it when the last
// of them is destroyed.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "data/sqlite/statement.h"
#include "data/sqlite/statement_cache.h"
#include "data/sqlite/value.h"

struct sqlite3;

namespace cartolan::sqlite {

// How an application-defined function may be used (SQLite's function flags).
struct FunctionFlags {
  bool deterministic = false;  // same arguments, same result: usable in indices and CHECKs
  bool directOnly = false;     // only in the program's own statements, never in triggers, views or schema
  bool innocuous = false;      // harmless even when a schema written by someone else calls it
};

// The body of an application-defined scalar function. Arguments arrive as
// values of their storage class; what the body throws becomes the SQL error of
// the statement that called it, with the exception's text.
using ScalarFunction = std::function<Value(std::span<const Value> arguments)>;

class Connection {
 public:
  // A closed connection.
  Connection() = default;
  // Opens path for reading and writing, creating the file when it is missing;
  // ":memory:" opens a private in-memory database. Extended result codes are on.
  // Throws Error when SQLite cannot open it.
  static Connection open(const QString& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool isOpen() const { return m_db != nullptr; }
  // Closes the connection; a no-op when it is closed already.
  void close();
  sqlite3* handle() const { return m_db; }

  // Runs one or more SQL statements that take no parameters, ignoring their rows.
  void exec(std::string_view sql);
  // Prepares one statement.
  Statement prepare(std::string_view sql);
  // The connection's kept statement for sql (see statement_cache.h): prepared
  // once, then reset with its bindings cleared after every use. For fixed
  // texts that run often.
  CachedStatement prepareCached(std::string_view sql);
  // Prepares and runs one statement with its arguments bound in order; returns
  // the number of rows it inserted, updated or deleted.
  template <class... A>
  int execute(std::string_view sql, const A&... args) {
    Statement statement = prepare(sql);
    statement.bindAll(args...);
    return statement.execute();
  }
  // The first column of the first row of a query with its arguments bound in
  // order; none when the query gives no row.
  template <class... A>
  std::optional<Value> queryValue(std::string_view sql, const A&... args) {
    Statement statement = prepare(sql);
    statement.bindAll(args...);
    return firstValue(statement);
  }
  // As queryValue, with the statement kept prepared in the connection's cache:
  // for the lookups made again and again, such as each time a screen opens.
  template <class... A>
  std::optional<Value> queryCachedValue(std::string_view sql, const A&... args) {
    CachedStatement statement = prepareCached(sql);
    statement->bindAll(args...);
    return firstValue(*statement);
  }
  // As queryValue, read as an integer; 0 when there is no row or the value is NULL.
  template <class... A>
  qint64 queryInteger(std::string_view sql, const A&... args) {
    Statement statement = prepare(sql);
    statement.bindAll(args...);
    return firstInteger(statement);
  }

  // The row id of the last successful INSERT on this connection.
  qint64 lastInsertId() const;
  // Rows changed by the last INSERT, UPDATE or DELETE, and by all since opening.
  int changes() const;
  qint64 totalChanges() const;
  // True while a transaction is open (BEGIN without COMMIT or ROLLBACK yet).
  bool inTransaction() const;
  // How long SQLite waits for another connection's lock before reporting busy.
  void setBusyTimeout(int milliseconds);
  // The path of the main database file; empty for an in-memory database.
  QString fileName() const;

  // Registers (or replaces) a scalar function taking exactly argumentCount
  // arguments, with UTF-8 text. Throws Error when SQLite refuses.
  void createFunction(const char* name, int argumentCount, FunctionFlags flags, ScalarFunction body);

 private:
  explicit Connection(sqlite3* db) : m_db(db) {}
  sqlite3* checkedHandle() const;
  static std::optional<Value> firstValue(Statement& statement);
  static qint64 firstInteger(Statement& statement);

  sqlite3* m_db = nullptr;
  // Shared with the statements on loan, which may outlive the connection.
  std::shared_ptr<StatementCache> m_statements;
};

}  // namespace cartolan::sqlite
