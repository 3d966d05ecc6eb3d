/*
 * Builds the exception of the SQLite layer; throwFrom reads the handle's last error, so call it
 * before another call replaces that error.
 */
#include "data/sqlite/sqlite_error.h"

#include <sqlite3.h>

namespace cartolan::sqlite {

Error::Error(int extendedCode, const std::string& message)
    : std::runtime_error(message), m_extendedCode(extendedCode) {}

void Error::throwFrom(sqlite3* db, int fallbackCode) {
  if (db == nullptr) throw Error(fallbackCode, sqlite3_errstr(fallbackCode));
  throw Error(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

}  // namespace cartolan::sqlite
