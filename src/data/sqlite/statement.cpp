/*
 * Prepares one SQL statement, binds its parameters, steps through its rows and reads their
 * columns. A run begins with the first step and ends when the statement is reset, bound anew,
 * fails or is destroyed; m_started tells whether it must be reset before binding. While
 * WorkTripwire is watching, steps pass through watchedStep, which adds up the work of the run, and
 * endWatchedRun reports the sum. Row reads the statement's current row, so its columns must be
 * read before the next step or reset.
 */
#include "data/sqlite/statement.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/work_tripwire.h"

namespace cartolan::sqlite {

namespace {

// Decides whether the text SQLite left unparsed holds another statement. "SELECT 1; -- done"
// leaves only a blank and a comment and passes; "SELECT 1; SELECT 2" leaves " SELECT 2" and does
// not.
bool onlyWhitespaceOrComments(const char* p, const char* end) {
  while (p < end) {
    // isspace is undefined for negative values, which bytes above 127 can be as plain char; hence
    // the cast.
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') {
      ++p;
    } else if (end - p >= 2 && p[0] == '-' && p[1] == '-') {
      while (p < end && *p != '\n') ++p;
    } else if (end - p >= 2 && p[0] == '/' && p[1] == '*') {
      const char* close = std::search(p + 2, end, "*/", "*/" + 2);
      if (close == end) return true;  // SQLite treats an open comment as running to the end
      p = close + 2;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

// --- Row ---

sqlite3_stmt* Row::handle() const { return m_statement->m_stmt; }

int Row::columnCount() const { return sqlite3_column_count(handle()); }

// Names are compared exactly, case included; when two columns share a name, the first one wins.
int Row::indexOf(std::string_view name) const {
  const auto& names = m_statement->columnNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  throw std::out_of_range("no result column named " + std::string(name));
}

ValueType Row::type(int column) const {
  switch (sqlite3_column_type(handle(), column)) {
    case SQLITE_INTEGER: return ValueType::Integer;
    case SQLITE_FLOAT: return ValueType::Real;
    case SQLITE_TEXT: return ValueType::Text;
    case SQLITE_BLOB: return ValueType::Blob;
    default: return ValueType::Null;
  }
}

bool Row::isNull(int column) const { return sqlite3_column_type(handle(), column) == SQLITE_NULL; }

// NULL reads as 0 here; optionalInteger keeps the two apart.
qint64 Row::integer(int column) const { return sqlite3_column_int64(handle(), column); }

double Row::real(int column) const { return sqlite3_column_double(handle(), column); }

QString Row::text(int column) const {
  // The pointer comes first: asking for the length first could convert twice.
  const auto* data = reinterpret_cast<const char16_t*>(sqlite3_column_text16(handle(), column));
  const int bytes = sqlite3_column_bytes16(handle(), column);
  if (data == nullptr) return QString();
  return QString::fromUtf16(data, bytes / 2);
}

QByteArray Row::blob(int column) const {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(handle(), column));
  const int bytes = sqlite3_column_bytes(handle(), column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back
  // empty; value and optionalBlob tell them apart by the column's type.
  if (data == nullptr) return QByteArray();
  return QByteArray(data, bytes);
}

// The type is asked before the value is read, because a read that converts the column leaves its
// reported type undefined.
Value Row::value(int column) const {
  switch (type(column)) {
    case ValueType::Integer: return integer(column);
    case ValueType::Real: return real(column);
    case ValueType::Text: return text(column);
    case ValueType::Blob: return blob(column);
    case ValueType::Null: break;
  }
  return nullptr;
}

std::optional<qint64> Row::optionalInteger(int column) const {
  if (isNull(column)) return std::nullopt;
  return integer(column);
}

std::optional<double> Row::optionalReal(int column) const {
  if (isNull(column)) return std::nullopt;
  return real(column);
}

std::optional<QString> Row::optionalText(int column) const {
  if (isNull(column)) return std::nullopt;
  return text(column);
}

std::optional<QByteArray> Row::optionalBlob(int column) const {
  if (isNull(column)) return std::nullopt;
  return blob(column);
}

// --- Statement ---

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
  if (db == nullptr) throw Error(SQLITE_MISUSE, "the database connection is closed");
  const char* tail = nullptr;
  // The length is passed because a string_view need not be terminated. SQLite compiles the first
  // statement only and sets tail to the text behind it.
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    Error::throwFrom(db, rc);
  }
  if (tail != nullptr && !onlyWhitespaceOrComments(tail, sql.data() + sql.size())) {
    // The destructor does not run when a constructor throws, so the compiled statement must be
    // finalized here.
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
    throw std::invalid_argument("more than one SQL statement given to prepare: " + std::string(sql));
  }
  // An empty text or a lone comment compiles without an error, but to no statement.
  if (m_stmt == nullptr) throw std::invalid_argument("no SQL statement given to prepare");
}

// The source ends up with no statement and no watched run, so its destructor neither finalizes the
// moved handle nor reports the run a second time.
Statement::Statement(Statement&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_started(std::exchange(other.m_started, false)),
      m_watched(std::exchange(other.m_watched, false)),
      m_watchedPages(std::exchange(other.m_watchedPages, 0)),
      m_watchedLockLooks(std::exchange(other.m_watchedLockLooks, 0)),
      m_columnNames(std::move(other.m_columnNames)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The report reads its text and counters from the old statement, so it must come before the
    // finalize.
    if (m_watched) endWatchedRun();
    sqlite3_finalize(m_stmt);
    m_db = std::exchange(other.m_db, nullptr);
    m_stmt = std::exchange(other.m_stmt, nullptr);
    m_started = std::exchange(other.m_started, false);
    m_watched = std::exchange(other.m_watched, false);
    m_watchedPages = std::exchange(other.m_watchedPages, 0);
    m_watchedLockLooks = std::exchange(other.m_watchedLockLooks, 0);
    m_columnNames = std::move(other.m_columnNames);
  }
  return *this;
}

Statement::~Statement() {
  if (m_watched) endWatchedRun();
  sqlite3_finalize(m_stmt);
}

int Statement::parameterCount() const { return sqlite3_bind_parameter_count(m_stmt); }

int Statement::parameterIndex(std::string_view name) const {
  const int index = sqlite3_bind_parameter_index(m_stmt, std::string(name).c_str());
  // Parameters are numbered from 1, so 0 means not found. The name includes its prefix, as in
  // ":id".
  if (index == 0) throw std::out_of_range("no SQL parameter named " + std::string(name));
  return index;
}

void Statement::check(int rc) const {
  if (rc != SQLITE_OK) Error::throwFrom(m_db, rc);
}

// m_started stays true after the last row, so a finished run is started over here too.
void Statement::prepareForBind() {
  // Binding is refused on a statement that has run; start it over, keeping the other bindings.
  if (m_started) {
    if (m_watched) endWatchedRun();
    sqlite3_reset(m_stmt);
    m_started = false;
  }
}

// The single binders do not start the statement over themselves; bindValues calls prepareForBind
// once before its loop.
void Statement::bindNull(int index) { check(sqlite3_bind_null(m_stmt, index)); }

void Statement::bindInteger(int index, qint64 value) { check(sqlite3_bind_int64(m_stmt, index, value)); }

void Statement::bindReal(int index, double value) { check(sqlite3_bind_double(m_stmt, index, value)); }

void Statement::bindText(int index, const QString& value) {
  // A null pointer would bind NULL: the empty text binds as a zero-length text.
  static const char16_t kEmpty[] = u"";
  const void* data = value.isEmpty() ? static_cast<const void*>(kEmpty) : static_cast<const void*>(value.utf16());
  // The length is in bytes: "abc" passes 6. SQLite copies the text, so the caller's string may go
  // away before the step.
  check(sqlite3_bind_text16(m_stmt, index, data, static_cast<int>(value.size() * 2), SQLITE_TRANSIENT));
}

void Statement::bindUtf8(int index, std::string_view value) {
  // A default string_view has a null pointer, which would bind NULL instead of an empty text.
  const char* data = value.data() != nullptr ? value.data() : "";
  check(sqlite3_bind_text64(m_stmt, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bindBlob(int index, const QByteArray& value) {
  // The zero-length zeroblob keeps an empty array from being bound as NULL.
  if (value.isEmpty()) {
    check(sqlite3_bind_zeroblob(m_stmt, index, 0));
    return;
  }
  check(sqlite3_bind_blob64(m_stmt, index, value.constData(), static_cast<sqlite3_uint64>(value.size()),
                            SQLITE_TRANSIENT));
}

void Statement::bindValue(int index, const Value& value) {
  switch (typeOf(value)) {
    case ValueType::Null: bindNull(index); break;
    case ValueType::Integer: bindInteger(index, std::get<qint64>(value)); break;
    case ValueType::Real: bindReal(index, std::get<double>(value)); break;
    case ValueType::Text: bindText(index, std::get<QString>(value)); break;
    case ValueType::Blob: bindBlob(index, std::get<QByteArray>(value)); break;
  }
}

// Parameter numbers run on from first: two values with first = 3 go to parameters 3 and 4.
Statement& Statement::bindValues(std::span<const Value> values, int first) {
  prepareForBind();
  for (size_t i = 0; i < values.size(); ++i) bindValue(first + static_cast<int>(i), values[i]);
  return *this;
}

bool Statement::step() {
  if (m_stmt == nullptr) throw std::logic_error("step on an empty statement");
  // Asked at each step, so a run can be watched for some of its steps only; the report then covers
  // just those.
  if (WorkTripwire::watching()) [[unlikely]]
    return watchedStep();
  m_started = true;
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is copied before the reset, so that it describes the step. The reset keeps the
  // bindings and lets the statement run again.
  Error error(sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db));
  sqlite3_reset(m_stmt);
  m_started = false;
  throw error;
}

// Starts over if the statement has run before, then steps to the end and drops any rows.
int Statement::execute() {
  prepareForBind();
  while (step()) {
  }
  // SQLite keeps this count from the last INSERT, UPDATE or DELETE, so after another kind of
  // statement it is still the earlier number.
  return sqlite3_changes(m_db);
}

bool Statement::watchedStep() {
  if (!m_watched) {
    // A new run: the statement's counters start from nothing.
    StatementWork before;
    WorkTripwire::takeCounters(m_stmt, before);
    m_watched = true;
    m_watchedPages = 0;
    m_watchedLockLooks = 0;
  }
  // Only the difference across this step is added, so work done by other statements between two
  // steps is not charged to this run. Counts going from 10 to 13 and later from 20 to 21 add up to
  // 4 pages.
  const long long pages = WorkTripwire::pagesSoFar(m_db);
  const long long looks = WorkTripwire::lockLooksSoFar();
  m_started = true;
  const int rc = sqlite3_step(m_stmt);
  m_watchedPages += WorkTripwire::pagesSoFar(m_db) - pages;
  m_watchedLockLooks += WorkTripwire::lockLooksSoFar() - looks;
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error error(sqlite3_extended_errcode(m_db), sqlite3_errmsg(m_db));
  // The error is already copied, so neither the report nor the reset can change what is thrown.
  endWatchedRun();
  sqlite3_reset(m_stmt);
  m_started = false;
  throw error;
}

void Statement::endWatchedRun() noexcept {
  // Cleared first, so that the run counts as ended even if the report throws.
  m_watched = false;
  try {
    StatementWork work;
    work.sql = QString::fromUtf8(sqlite3_sql(m_stmt));
    WorkTripwire::takeCounters(m_stmt, work);
    work.pages = m_watchedPages;
    work.lockLooks = m_watchedLockLooks;
    WorkTripwire::tell(work);
  } catch (...) {
    // A watch for tests: nothing of the program's may fail for it.
  }
}

// Unlike prepareForBind, this also clears the bindings: a parameter not bound again is NULL in the
// next run.
void Statement::reset() {
  if (m_watched) endWatchedRun();
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
  m_started = false;
}

const char* Statement::sql() const { return sqlite3_sql(m_stmt); }

// The names are read on the first call and kept, so that looking up columns by name does not ask
// SQLite again for each row.
const std::vector<std::string>& Statement::columnNames() const {
  if (!m_columnNames) {
    auto names = std::make_unique<std::vector<std::string>>();
    const int count = sqlite3_column_count(m_stmt);
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(m_stmt, i);
      names->emplace_back(name != nullptr ? name : "");
    }
    // Stored only once complete, so an exception while filling the list leaves no partial one
    // behind.
    m_columnNames = std::move(names);
  }
  return *m_columnNames;
}

}  // namespace cartolan::sqlite
