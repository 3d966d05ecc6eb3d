// A transaction guard: BEGIN (or BEGIN IMMEDIATE) on construction, COMMIT on
// commit(), ROLLBACK when the guard goes out of scope uncommitted, so that an
// exception thrown inside the transaction rolls it back on its way out.
#pragma once

#include <type_traits>
#include <utility>

#include "data/sqlite/connection.h"

namespace cartolan::sqlite {

class Transaction {
 public:
  enum class Kind {
    Deferred,   // BEGIN: the write lock is taken by the first write
    Immediate,  // BEGIN IMMEDIATE: the write lock is taken now (waiting up to the busy timeout)
  };

  // Begins the transaction; throws Error when SQLite refuses (a transaction is
  // already open, or the write lock cannot be had).
  explicit Transaction(Connection& connection, Kind kind = Kind::Deferred);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  // Rolls back unless committed; never throws.
  ~Transaction();

  // Commits; throws Error when COMMIT fails, and the destructor then rolls back.
  void commit();
  // Rolls back now; a no-op after commit() or rollback().
  void rollback() noexcept;

 private:
  Connection& m_connection;
  bool m_open = true;
};

// Runs body inside one transaction and commits; when body throws, the
// transaction is rolled back and the exception passed on unchanged. Returns
// what body returns.
template <class F>
decltype(auto) inTransaction(Connection& connection, Transaction::Kind kind, F&& body) {
  Transaction transaction(connection, kind);
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    body();
    transaction.commit();
  } else {
    auto result = body();
    transaction.commit();
    return result;
  }
}

// Runs body inside one transaction and commits, also when body throws: what
// it did before the throw stays, as it would have without a transaction, and
// the exception is passed on unchanged (a failed commit then rolls back).
template <class F>
void inTransactionKeepingWhatWentBefore(Connection& connection, Transaction::Kind kind, F&& body) {
  Transaction transaction(connection, kind);
  try {
    body();
  } catch (...) {
    try {
      transaction.commit();
    } catch (...) {
    }
    throw;
  }
  transaction.commit();
}

}  // namespace cartolan::sqlite
