// Records the SQL text of every statement a connection starts, for tests that
// check which queries an operation runs.
#pragma once

#include <sqlite3.h>

#include <QString>
#include <QStringList>

#include "data/sqlite/connection.h"

namespace cartolan::test {

class StatementLog {
 public:
  explicit StatementLog(sqlite::Connection& connection) : m_connection(connection) {
    sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &StatementLog::record, this);
  }
  ~StatementLog() { sqlite3_trace_v2(m_connection.handle(), 0, nullptr, nullptr); }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;

  const QStringList& statements() const { return m_statements; }

 private:
  static int record(unsigned, void* self, void* statement, void*) {
    static_cast<StatementLog*>(self)->m_statements
        << QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    return 0;
  }
  sqlite::Connection& m_connection;
  QStringList m_statements;
};

}  // namespace cartolan::test
