// The failure every call of the SQLite layer throws when SQLite reports an error.
#pragma once

#include <stdexcept>
#include <string>

struct sqlite3;

namespace cartolan::sqlite {

class Error : public std::runtime_error {
 public:
  // message is SQLite's own sentence ("UNIQUE constraint failed: tag.tag_group, tag.name").
  Error(int extendedCode, const std::string& message);

  // The primary result code (SQLITE_CONSTRAINT, SQLITE_BUSY, ...).
  int code() const noexcept { return m_extendedCode & 0xff; }
  // The extended result code (SQLITE_CONSTRAINT_UNIQUE, ...).
  int extendedCode() const noexcept { return m_extendedCode; }

  // Throws the connection's last error; `fallbackCode` is used when the
  // connection itself is missing (it could not be allocated).
  [[noreturn]] static void throwFrom(sqlite3* db, int fallbackCode);

 private:
  int m_extendedCode;
};

}  // namespace cartolan::sqlite
