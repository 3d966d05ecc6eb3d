#include "data/sqlite/transaction.h"

namespace cartolan::sqlite {

Transaction::Transaction(Connection& connection, Kind kind) : m_connection(connection) {
  m_connection.exec(kind == Kind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
  m_connection.exec("COMMIT");
  m_open = false;
}

void Transaction::rollback() noexcept {
  if (!m_open) return;
  m_open = false;
  // SQLite may have rolled back already (after a disk-full or an interrupt).
  if (!m_connection.inTransaction()) return;
  try {
    m_connection.exec("ROLLBACK");
  } catch (...) {
    // Nothing better can be done while unwinding; the connection keeps its error.
  }
}

}  // namespace cartolan::sqlite
