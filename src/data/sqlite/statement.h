// A prepared SQLite statement with typed binds, and the row it is positioned on.
//
// A Statement may be run many times: binding after a run resets it first (the
// other bindings stay), and reset() starts over with no bindings at all. A
// SELECT that is left before its last row keeps a read transaction open until
// the statement is reset or destroyed, which holds back WAL checkpoints: reset
// or drop statements that stop early.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <concepts>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/sqlite/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cartolan::sqlite {

class Statement;

// The current row of a Statement, read by column index (0-based) or by column
// name; the name is the alias of "expr AS alias", else the column's own name.
// Valid until the statement steps again, is reset or is destroyed.
class Row {
 public:
  int columnCount() const;
  // The index of the named column; throws std::out_of_range when the result has no such column.
  int indexOf(std::string_view name) const;

  ValueType type(int column) const;
  bool isNull(int column) const;
  // Integer, real, text and blob read SQLite's value converted as SQLite converts
  // it (NULL gives 0, 0.0, "" and an empty array).
  qint64 integer(int column) const;
  double real(int column) const;
  QString text(int column) const;
  QByteArray blob(int column) const;
  Value value(int column) const;
  // None for NULL, else the value as above.
  std::optional<qint64> optionalInteger(int column) const;
  std::optional<double> optionalReal(int column) const;
  std::optional<QString> optionalText(int column) const;
  std::optional<QByteArray> optionalBlob(int column) const;

  ValueType type(std::string_view name) const { return type(indexOf(name)); }
  bool isNull(std::string_view name) const { return isNull(indexOf(name)); }
  qint64 integer(std::string_view name) const { return integer(indexOf(name)); }
  double real(std::string_view name) const { return real(indexOf(name)); }
  QString text(std::string_view name) const { return text(indexOf(name)); }
  QByteArray blob(std::string_view name) const { return blob(indexOf(name)); }
  Value value(std::string_view name) const { return value(indexOf(name)); }
  std::optional<qint64> optionalInteger(std::string_view name) const { return optionalInteger(indexOf(name)); }
  std::optional<double> optionalReal(std::string_view name) const { return optionalReal(indexOf(name)); }
  std::optional<QString> optionalText(std::string_view name) const { return optionalText(indexOf(name)); }
  std::optional<QByteArray> optionalBlob(std::string_view name) const { return optionalBlob(indexOf(name)); }

 private:
  friend class Statement;
  explicit Row(const Statement* statement) : m_statement(statement) {}
  sqlite3_stmt* handle() const;
  const Statement* m_statement;
};

class Statement {
 public:
  // An empty statement; every use but destruction and assignment is a logic error.
  Statement() = default;
  // Prepares exactly one SQL statement on db; throws Error when SQLite refuses it,
  // and std::invalid_argument when text other than whitespace or comments follows it.
  Statement(sqlite3* db, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool isValid() const { return m_stmt != nullptr; }
  // Number of ? (and named) parameters.
  int parameterCount() const;
  // The 1-based index of a named parameter such as ":id"; throws std::out_of_range when absent.
  int parameterIndex(std::string_view name) const;

  // Binds parameter `index` (1-based). Integers and bool bind as INTEGER,
  // floating point as REAL, QString, std::string, std::string_view and const
  // char* (UTF-8) as TEXT, QByteArray as BLOB (an empty array is a zero-length
  // blob, never NULL), nullptr and std::nullopt as NULL, std::optional<T> as
  // NULL or T, Value as its own class. Throws Error when SQLite refuses.
  template <class T>
  Statement& bind(int index, const T& value);
  template <class T>
  Statement& bind(std::string_view name, const T& value) { return bind(parameterIndex(name), value); }
  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... A>
  Statement& bindAll(const A&... values);
  // Binds values to parameters first, first + 1, ...
  Statement& bindValues(std::span<const Value> values, int first = 1);

  // Advances to the next row: true when a row is ready (see row()), false when
  // the statement has finished. Throws Error on failure; the statement is then reset.
  bool step();
  // The current row; only meaningful after step() returned true.
  Row row() const { return Row(this); }
  // Runs the statement from its start to its end, ignoring any rows, and
  // returns the number of rows it inserted, updated or deleted.
  int execute();
  // Starts over and clears every binding.
  void reset();

  const char* sql() const;
  sqlite3_stmt* handle() const { return m_stmt; }

 private:
  friend class Row;
  void bindNull(int index);
  void bindInteger(int index, qint64 value);
  void bindReal(int index, double value);
  void bindText(int index, const QString& value);
  void bindUtf8(int index, std::string_view value);
  void bindBlob(int index, const QByteArray& value);
  void bindValue(int index, const Value& value);
  void prepareForBind();
  void check(int rc) const;
  const std::vector<std::string>& columnNames() const;
  bool watchedStep();
  void endWatchedRun() noexcept;

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_stmt = nullptr;
  bool m_started = false;
  // A run on the thread the work tripwire watches (work_tripwire.h): the
  // pages it fetched and the looks for a lock it made so far.
  bool m_watched = false;
  long long m_watchedPages = 0;
  long long m_watchedLockLooks = 0;
  // Column names, read once on the first lookup by name.
  mutable std::unique_ptr<std::vector<std::string>> m_columnNames;
};

template <class T>
Statement& Statement::bind(int index, const T& value) {
  prepareForBind();
  if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
    bindNull(index);
  } else if constexpr (std::is_same_v<T, Value>) {
    bindValue(index, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    bindInteger(index, value ? 1 : 0);
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    static_assert(!std::is_enum_v<T>, "convert an enumeration to its stored text or number first");
    bindInteger(index, static_cast<qint64>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    bindReal(index, static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, QString>) {
    bindText(index, value);
  } else if constexpr (std::is_same_v<T, QByteArray>) {
    bindBlob(index, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    bindUtf8(index, std::string_view(value));
  } else if constexpr (requires { value.has_value(); *value; }) {
    if (value.has_value())
      bind(index, *value);
    else
      bindNull(index);
  } else {
    static_assert(sizeof(T) == 0, "no SQL binding for this type");
  }
  return *this;
}

template <class... A>
Statement& Statement::bindAll(const A&... values) {
  int index = 0;
  (bind(++index, values), ...);
  return *this;
}

}  // namespace cartolan::sqlite
