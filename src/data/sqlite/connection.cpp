/*
 * Opens and closes a SQLite handle, runs SQL on it and lets SQL call C++ functions. Statements
 * come either fresh from prepare or on loan from a cache made on first use; the query templates in
 * the header bind their arguments and end in firstValue or firstInteger. Members that need an open
 * handle take it from checkedHandle, so a closed connection gives an Error instead of a null
 * handle passed to SQLite. A registered function is reached through callScalar, which converts
 * arguments and result between SQLite's form and Value.
 */
#include "data/sqlite/connection.h"

#include <sqlite3.h>

#include <QFile>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/work_tripwire.h"

namespace cartolan::sqlite {

namespace {

// Copies the argument, because SQLite's text and blob pointers last only for the duration of the
// call.
Value argumentValue(sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: return static_cast<qint64>(sqlite3_value_int64(v));
    case SQLITE_FLOAT: return sqlite3_value_double(v);
    case SQLITE_TEXT: {
      // The text is fetched before its length: the fetch may convert it to UTF-16, and the byte
      // count must belong to that form. "abc" gives 6 bytes, so 3 code units.
      const auto* data = reinterpret_cast<const char16_t*>(sqlite3_value_text16(v));
      const int bytes = sqlite3_value_bytes16(v);
      return data == nullptr ? QString() : QString::fromUtf16(data, bytes / 2);
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(sqlite3_value_blob(v));
      const int bytes = sqlite3_value_bytes(v);
      return data == nullptr ? QByteArray() : QByteArray(data, bytes);
    }
    default: return nullptr;
  }
}

void setResult(sqlite3_context* context, const Value& result) {
  switch (typeOf(result)) {
    case ValueType::Null: sqlite3_result_null(context); break;
    case ValueType::Integer: sqlite3_result_int64(context, std::get<qint64>(result)); break;
    case ValueType::Real: sqlite3_result_double(context, std::get<double>(result)); break;
    case ValueType::Text: {
      const QString& text = std::get<QString>(result);
      static const char16_t kEmpty[] = u"";
      // A null pointer would make the result NULL, so an empty text gets a real pointer and length
      // 0.
      const void* data = text.isEmpty() ? static_cast<const void*>(kEmpty) : static_cast<const void*>(text.utf16());
      // The length is in bytes, two per code unit. SQLITE_TRANSIENT makes SQLite take its own
      // copy, as the Value is gone once callScalar returns.
      sqlite3_result_text16(context, data, static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
      break;
    }
    case ValueType::Blob: {
      const QByteArray& blob = std::get<QByteArray>(result);
      // A zero-length zeroblob keeps an empty blob distinct from NULL.
      if (blob.isEmpty())
        sqlite3_result_zeroblob(context, 0);
      else
        sqlite3_result_blob64(context, blob.constData(), static_cast<sqlite3_uint64>(blob.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

// The user data is the ScalarFunction that createFunction registered; SQLite hands the same one to
// each call.
void callScalar(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* body = static_cast<const ScalarFunction*>(sqlite3_user_data(context));
  // No exception may cross SQLite's C frames: it becomes the statement's error.
  try {
    std::vector<Value> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(argumentValue(argv[i]));
    setResult(context, (*body)(arguments));
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(context, "application-defined function failed", -1);
  }
}

void destroyScalar(void* body) { delete static_cast<ScalarFunction*>(body); }

}  // namespace

Connection Connection::open(const QString& path) {
  sqlite3* db = nullptr;
  const QByteArray name = path == QLatin1String(":memory:") ? path.toUtf8() : QFile::encodeName(path);
  const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite hands back a handle even on failure, carrying the message; it must still be closed.
    Error error = db != nullptr ? Error(sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                                : Error(rc, sqlite3_errstr(rc));
    // The Error already holds its own copy of the message, which belongs to the handle and goes
    // with it.
    sqlite3_close_v2(db);
    throw error;
  }
  // From here on, calls on this handle return extended codes, not just the primary ones.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// The source is left without a handle and so counts as closed; its destructor then has nothing to
// close.
Connection::Connection(Connection&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_statements(std::move(other.m_statements)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test, a self-assignment would close the very handle it is meant to keep.
  if (this != &other) {
    close();
    m_db = std::exchange(other.m_db, nullptr);
    m_statements = std::move(other.m_statements);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Each member is emptied as it is handed over for closing, so a second call finds nothing left to
// do.
void Connection::close() {
  // Kept statements are finalized first, so that the close is not deferred by them.
  if (m_statements) std::exchange(m_statements, nullptr)->close();
  // close_v2 defers the real close until the last statement of the connection is finalized.
  if (m_db != nullptr) sqlite3_close_v2(std::exchange(m_db, nullptr));
}

sqlite3* Connection::checkedHandle() const {
  if (m_db == nullptr) throw Error(SQLITE_MISUSE, "the database connection is closed");
  return m_db;
}

void Connection::exec(std::string_view sql) {
  sqlite3* db = checkedHandle();
  // sqlite3_exec needs a terminated text.
  const std::string text(sql);
  char* message = nullptr;
  // Asked once and remembered, so that differences are taken only when the starting counts were
  // read too.
  const bool watched = WorkTripwire::watching();
  const long long pages = watched ? WorkTripwire::pagesSoFar(db) : 0;
  const long long looks = watched ? WorkTripwire::lockLooksSoFar() : 0;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message);
  if (watched) [[unlikely]] {
    StatementWork work;
    work.sql = QString::fromStdString(text);
    work.pages = WorkTripwire::pagesSoFar(db) - pages;
    work.lockLooks = WorkTripwire::lockLooksSoFar() - looks;
    work.writes = !work.sql.trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive) &&
                  !work.sql.trimmed().startsWith(QLatin1String("PRAGMA"), Qt::CaseInsensitive);
    // Told before the result is checked, so that a failed run is reported as well.
    WorkTripwire::tell(work);
  }
  if (rc != SQLITE_OK) {
    // The message is SQLite's allocation: it is copied here, then freed, before the throw leaves
    // the function.
    const std::string what = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    throw Error(sqlite3_extended_errcode(db), what);
  }
}

Statement Connection::prepare(std::string_view sql) { return Statement(checkedHandle(), sql); }

CachedStatement Connection::prepareCached(std::string_view sql) {
  sqlite3* db = checkedHandle();
  if (!m_statements) m_statements = std::make_shared<StatementCache>();
  if (StatementCache::Entry* entry = m_statements->take(db, sql)) return CachedStatement(m_statements, entry);
  // When the cache yields no entry, the caller gets a statement prepared for this use alone.
  return CachedStatement(Statement(db, sql));
}

std::optional<Value> Connection::firstValue(Statement& statement) {
  if (!statement.step()) return std::nullopt;
  // The value is copied out before the reset, which ends the row. The reset also ends the read, so
  // a query with further rows does not stay open.
  Value value = statement.row().value(0);
  statement.reset();
  return value;
}

// SQLite reads a NULL column as integer 0, so NULL and a missing row give the same answer.
qint64 Connection::firstInteger(Statement& statement) {
  if (!statement.step()) return 0;
  const qint64 value = statement.row().integer(0);
  statement.reset();
  return value;
}

qint64 Connection::lastInsertId() const { return sqlite3_last_insert_rowid(checkedHandle()); }

int Connection::changes() const { return sqlite3_changes(checkedHandle()); }

qint64 Connection::totalChanges() const { return sqlite3_total_changes64(checkedHandle()); }

// SQLite turns autocommit off for as long as a transaction is open. A closed connection answers
// false rather than throwing.
bool Connection::inTransaction() const { return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0; }

void Connection::setBusyTimeout(int milliseconds) {
  sqlite3* db = checkedHandle();
  if (const int rc = sqlite3_busy_timeout(db, milliseconds); rc != SQLITE_OK) Error::throwFrom(db, rc);
}

QString Connection::fileName() const {
  const char* name = sqlite3_db_filename(checkedHandle(), "main");
  return name == nullptr ? QString() : QFile::decodeName(name);
}

void Connection::createFunction(const char* name, int argumentCount, FunctionFlags flags, ScalarFunction body) {
  sqlite3* db = checkedHandle();
  // The text encoding and the function flags share one integer, so the flags are added as bits.
  // The encoding is only a preference: argumentValue asks for UTF-16 and SQLite converts.
  int textRep = SQLITE_UTF8;
  if (flags.deterministic) textRep |= SQLITE_DETERMINISTIC;
  if (flags.directOnly) textRep |= SQLITE_DIRECTONLY;
  if (flags.innocuous) textRep |= SQLITE_INNOCUOUS;
  auto owned = std::make_unique<ScalarFunction>(std::move(body));
  // From here SQLite owns the body: it calls destroyScalar when the function is
  // replaced, the connection closes, or registration fails.
  const int rc = sqlite3_create_function_v2(db, name, argumentCount, textRep, owned.release(), callScalar, nullptr,
                                            nullptr, destroyScalar);
  if (rc != SQLITE_OK) Error::throwFrom(db, rc);
}

}  // namespace cartolan::sqlite
