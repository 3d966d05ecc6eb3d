/*
 * Lends prepared statements by SQL text, to one borrower at a time. take() marks an entry as lent,
 * and the CachedStatement destructor returns it through giveBack(), which makes it free again or,
 * once close() has run, erases it.
 */
#include "data/sqlite/statement_cache.h"

#include <utility>

namespace cartolan::sqlite {

StatementCache::Entry* StatementCache::take(sqlite3* db, std::string_view sql) {
  if (m_closed) return nullptr;
  auto found = m_entries.find(sql);
  if (found == m_entries.end()) {
    if (m_entries.size() >= kMaxStatements) return nullptr;
    // Prepared before it is stored, so a text SQLite refuses leaves no entry.
    Statement statement(db, sql);
    found = m_entries.emplace(std::string(sql), Entry{std::move(statement), false}).first;
  }
  Entry& entry = found->second;
  if (entry.onLoan) return nullptr;
  entry.onLoan = true;
  return &entry;
}

void StatementCache::giveBack(Entry* entry) {
  entry->statement.reset();
  entry->onLoan = false;
  if (!m_closed) return;
  // Found by address, as an entry does not hold its key. Map nodes never move, so lent pointers
  // survive other insertions and erasures.
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (&it->second == entry) {
      m_entries.erase(it);
      return;
    }
  }
}

void StatementCache::close() {
  m_closed = true;
  std::erase_if(m_entries, [](const auto& item) { return !item.second.onLoan; });
}

// Clearing other's entry leaves one owner of the loan, so it is given back once.
CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : m_cache(std::move(other.m_cache)),
      m_entry(std::exchange(other.m_entry, nullptr)),
      m_own(std::move(other.m_own)) {}

CachedStatement::~CachedStatement() {
  if (m_entry != nullptr) m_cache->giveBack(m_entry);
}

}  // namespace cartolan::sqlite
