// The user's saved answers and sources (table saved_item) and the search
// history (table saved_history), over the shared connection.
//
// Saved items are known by their dedup key, so saving the same answer or source
// twice keeps one row. A removed item stays as a tombstone (deleted_at set)
// until the service has been told, or the next pull would bring it back; the
// pending column is the outbox: "" in step, "save" or "delete" not yet pushed.
// History rows are keyed by (query, created_at); only the newest 500 are kept.
//
// Times are ISO-8601 UTC texts (data/iso_time.h), compared and ordered as text.
// User-interface thread only; each operation is one or two statements with no
// transaction of its own. Database errors are passed on as sqlite::Error.
#pragma once

#include <QHashFunctions>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

#include "data/sqlite/connection.h"

namespace cartolan {

// One row of saved_item as a value; NULL texts read as empty texts.
struct SavedItem {
  QString dedup;
  QString kind;  // "answer" or "source"
  QString title;
  QString author;
  QString chapter;
  QString url;
  QString passage;
  QString query;
  QString answer;
  QString note;
  std::optional<QString> createdAt;
  std::optional<QString> updatedAt;

  static SavedItem fromRow(const sqlite::Row& row);
  bool operator==(const SavedItem&) const = default;
};

// One cited source of a history entry.
struct SavedSource {
  qint64 rank = 0;
  QString title;
  QString author;
  QString chapter;

  // The object with the keys "rank", "title", "author" and "chapter".
  QJsonObject toJson() const;
  // Reads an object: "rank" as a number cut to an integer, fallbackRank when it
  // is missing or null; the texts as empty texts when missing or null. None when
  // "rank" is not a number or a text is not a text.
  static std::optional<SavedSource> fromJson(const QJsonObject& object, qint64 fallbackRank);
  bool operator==(const SavedSource&) const = default;
};

// One history entry.
struct SavedSearch {
  bool local = false;  // asked on this device (origin "local"), else received from the service
  QString query;
  QString answer;
  QString createdAt;
  QList<SavedSource> sources;

  // True when there is an answer (not blank) and at least one source to show again.
  bool canReplay() const;
  bool operator==(const SavedSearch&) const = default;
};

// How a list of saved items or history entries is ordered.
enum class SavedSort {
  saved,  // by time
  name,   // by text
};

// Every order, in the order the sort menu lists them.
inline constexpr std::array<SavedSort, 2> kSavedSorts{SavedSort::saved, SavedSort::name};

// The value's own name ("saved", "name"): its remembered form.
QString nameOf(SavedSort sort);

// The ORDER BY text (without "ORDER BY") for saved items of the kind.
QString orderBy(SavedSort sort, const QString& kind, bool descending);
// The ORDER BY text for history entries.
QString orderByHistory(SavedSort sort, bool descending);

// A saved item's key and its outbox state ("save" or "delete").
struct PendingChange {
  QString dedup;
  QString pending;
  bool operator==(const PendingChange&) const = default;
};

// The key of a history entry.
struct HistoryKey {
  QString query;
  QString createdAt;
  bool operator==(const HistoryKey&) const = default;
};

inline size_t qHash(const HistoryKey& key, size_t seed = 0) noexcept { return qHashMulti(seed, key.query, key.createdAt); }

class SavedRepository {
 public:
  // The connection must outlive the repository.
  explicit SavedRepository(sqlite::Connection& db) : m_db(db) {}
  sqlite::Connection& connection() const { return m_db; }

  // The dedup key. Answers: "answer:" and the query trimmed and lower-cased, the
  // query part cut to 180 UTF-16 units. Every other kind: "source:", title, "|",
  // chapter (each trimmed and lower-cased), the whole cut to 250 units. Lower
  // case is locale-free; a cut never splits a surrogate pair (it then keeps one
  // unit less). Other devices derive the same keys, so this rule must not drift.
  static QString dedupKeyFor(const QString& kind, const QString& query = {}, const QString& title = {},
                             const QString& chapter = {});

  // True when a live item (not a tombstone) has the key.
  bool isSaved(const QString& key);
  // Stores the item live and pending "save" at now (an ISO text). An existing
  // row (live or tombstone) takes the item's fields but keeps its created_at.
  void save(const SavedItem& item, const QString& now);
  // Makes the item with the key a tombstone pending "delete"; an unknown key changes nothing.
  void remove(const QString& key, const QString& now);
  // The number of live items of the kind.
  qint64 count(const QString& kind);
  // The live items of the kind in the given order.
  QList<SavedItem> items(const QString& kind, bool descending, SavedSort sort);
  // Every item with a change not yet pushed.
  QList<PendingChange> pending();
  // The row with the key, live or tombstone; none when there is none.
  std::optional<SavedItem> item(const QString& key);
  // Clears the item's mark once the service has its change, unless the item
  // was changed again meanwhile (its mark is no longer `change.pending`).
  void markSent(const PendingChange& change);
  // Applies one item pulled from the service, unless the local row has a change
  // not yet pushed (that change wins). With deleted, the row (when there is one)
  // becomes a tombstone at time; otherwise every field is stored as received.
  void applyFromServer(const SavedItem& item, bool deleted, const std::optional<QString>& time);

  // Adds the entry unless one with the same query and time exists, then keeps
  // the newest 500.
  void addHistory(const SavedSearch& search);
  // Adds a local entry for the trimmed query at the current time, with no
  // answer and no sources; a blank query records nothing.
  void recordSearch(const QString& query);
  // The newest 500 entries not pending deletion, in the given order.
  QList<SavedSearch> historyFor(bool descending = true, SavedSort sort = SavedSort::saved);
  // The number of entries not pending deletion.
  qint64 historyCount();
  // The newest entry whose query equals the trimmed query (whatever its pending state).
  std::optional<SavedSearch> searchFor(const QString& query);
  // A local entry is deleted at once; an entry from the service is marked
  // pending "delete" for the sync client, which deletes it once the service knows.
  void deleteHistory(const SavedSearch& search);
  // Every entry marked pending "delete".
  QList<HistoryKey> pendingHistoryDeletes();
  // Deletes the entry with the key, once the service knows of its deletion.
  void forgetHistory(const HistoryKey& key);
  // Deletes every entry from the service, not pending, whose key the service no
  // longer holds; gives the number deleted.
  int applyHistoryKeys(const QSet<HistoryKey>& keys);

 private:
  void trimHistory();
  static SavedSearch searchFromRow(const sqlite::Row& row);
  QList<SavedSearch> searches(sqlite::Statement& statement);

  sqlite::Connection& m_db;
};

}  // namespace cartolan
