// Statements a connection keeps prepared, by their SQL text, for statements
// that run again and again (a search runs the same few for every question).
//
// Connection::prepareCached lends out the kept statement; when the loan ends
// the statement is reset and its bindings cleared, so the next user starts
// from nothing. A text already on loan (a statement used inside a loop over
// the same statement) and texts beyond the cache's size get a statement of
// their own that is finalized at the end of the loan. Only texts that are
// fixed belong here: a text made from a varying list of placeholders would
// fill the cache with statements that never run again.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "data/sqlite/statement.h"

struct sqlite3;

namespace cartolan::sqlite {

class StatementCache {
 public:
  // The most statements kept for one connection.
  static constexpr size_t kMaxStatements = 32;

  struct Entry {
    Statement statement;
    bool onLoan = false;
  };

  // The kept statement for sql, prepared on first use; none when it is on
  // loan already or the cache is full.
  Entry* take(sqlite3* db, std::string_view sql);
  // Ends the loan of an entry: a closed cache drops the statement.
  void giveBack(Entry* entry);
  // Finalizes every statement not on loan and keeps no new ones; those on
  // loan are finalized when they come back.
  void close();

 private:
  std::map<std::string, Entry, std::less<>> m_entries;
  bool m_closed = false;
};

// A statement on loan from a connection's cache, used through -> and *.
class CachedStatement {
 public:
  CachedStatement(std::shared_ptr<StatementCache> cache, StatementCache::Entry* entry)
      : m_cache(std::move(cache)), m_entry(entry) {}
  // A statement of its own, outside the cache.
  explicit CachedStatement(Statement own) : m_own(std::move(own)) {}
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return m_entry != nullptr ? m_entry->statement : m_own; }
  Statement* operator->() { return &**this; }

 private:
  std::shared_ptr<StatementCache> m_cache;
  StatementCache::Entry* m_entry = nullptr;
  Statement m_own;
};

}  // namespace cartolan::sqlite
