/*
 * Stores saved items and the history of searches, and tracks which local changes the service has
 * yet to hear of. In both tables the pending column carries that state: an empty text means
 * nothing is waiting. For items, save() and remove() set the mark, pending() lists the marked
 * rows, markSent() clears it, and applyFromServer() leaves marked rows alone. History rows that
 * came from the service are marked by deleteHistory(), listed by pendingHistoryDeletes() and
 * finally dropped by forgetHistory().
 */
#include "data/saved_repository.h"
#include "data/text_cut.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <limits>

#include "data/iso_time.h"
#include "data/json_text.h"

namespace cartolan {

namespace {

constexpr qsizetype kAnswerKeyLength = 180;
constexpr qsizetype kSourceKeyLength = 250;
// Serves both as the number of rows trimHistory() keeps and as the most historyFor() returns.
constexpr int kHistoryLength = 500;

QString keyPart(const QString& text) { return text.trimmed().toLower(); }

QString direction(bool descending) { return descending ? QStringLiteral("DESC") : QStringLiteral("ASC"); }

// The results column: an array of {"rank","title","author","chapter"} in list
// order, with no white space between tokens.
QString resultsJson(const QList<SavedSource>& sources) {
  QStringList objects;
  objects.reserve(sources.size());
  for (const SavedSource& s : sources) {
    // All four values go in through one arg() call, so a title that itself contains "%3" is left
    // as it is. Chained calls would replace it. An empty list ends up as "[]".
    objects << QStringLiteral("{\"rank\":%1,\"title\":%2,\"author\":%3,\"chapter\":%4}")
                   .arg(QString::number(s.rank), jsonString(s.title), jsonString(s.author), jsonString(s.chapter));
  }
  return QLatin1Char('[') + objects.join(QLatin1Char(',')) + QLatin1Char(']');
}

// Tells two cases apart: a missing or null value counts as empty text, while a value of another
// type, such as a number, gives nullopt and makes fromJson() reject the source.
std::optional<QString> optionalText(const QJsonValue& value) {
  if (value.isUndefined() || value.isNull()) return QString();
  if (!value.isString()) return std::nullopt;
  return value.toString();
}

}  // namespace

// Columns are looked up by name, so the statement must select all of them. The two times stay
// optional, which keeps a NULL distinct from an empty text.
SavedItem SavedItem::fromRow(const sqlite::Row& row) {
  SavedItem item;
  item.dedup = row.text("dedup");
  item.kind = row.text("kind");
  item.title = row.text("title");
  item.author = row.text("author");
  item.chapter = row.text("chapter");
  item.url = row.text("url");
  item.passage = row.text("passage");
  item.query = row.text("query");
  item.answer = row.text("answer");
  item.note = row.text("note");
  item.createdAt = row.optionalText("created_at");
  item.updatedAt = row.optionalText("updated_at");
  return item;
}

QJsonObject SavedSource::toJson() const {
  return QJsonObject{{QStringLiteral("rank"), rank},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("author"), author},
                     {QStringLiteral("chapter"), chapter}};
}

// fallbackRank is used only when the rank is missing or null. A rank of another type than number
// rejects the whole source.
std::optional<SavedSource> SavedSource::fromJson(const QJsonObject& object, qint64 fallbackRank) {
  SavedSource source;
  const QJsonValue rank = object.value(QStringLiteral("rank"));
  if (rank.isUndefined() || rank.isNull()) {
    source.rank = fallbackRank;
  } else if (rank.isDouble()) {
    // Clamped before the cast: a huge or non-finite rank must not be undefined behaviour.
    constexpr double kLimit = 9007199254740992.0;  // 2^53, exact in a double
    const double value = rank.toDouble();
    // Fractions are cut towards zero, so 2.9 becomes 2 and -2.9 becomes -2. A rank of 1e300
    // becomes 2^53, and a non-finite one becomes 0.
    source.rank = std::isfinite(value) ? static_cast<qint64>(std::clamp(std::trunc(value), -kLimit, kLimit)) : 0;
  } else {
    return std::nullopt;
  }
  const auto title = optionalText(object.value(QStringLiteral("title")));
  const auto author = optionalText(object.value(QStringLiteral("author")));
  const auto chapter = optionalText(object.value(QStringLiteral("chapter")));
  if (!title || !author || !chapter) return std::nullopt;
  source.title = *title;
  source.author = *author;
  source.chapter = *chapter;
  return source;
}

// Entries made by recordSearch() have neither an answer nor sources, so they cannot be replayed.
// An answer of white space alone counts as none.
bool SavedSearch::canReplay() const { return !answer.trimmed().isEmpty() && !sources.isEmpty(); }

QString nameOf(SavedSort sort) {
  switch (sort) {
    case SavedSort::saved: return QStringLiteral("saved");
    case SavedSort::name: return QStringLiteral("name");
  }
  return {};
}

// The result is spliced into SQL, so the kind only chooses between two fixed column names and
// never enters the text. Sorting "source" by name, ascending, gives "title COLLATE NOCASE ASC,
// created_at DESC, dedup". The closing dedup settles ties, so the order is the same on each call.
QString orderBy(SavedSort sort, const QString& kind, bool descending) {
  if (sort == SavedSort::saved) return QStringLiteral("created_at %1, dedup ASC").arg(direction(descending));
  const QString column = kind == QLatin1String("source") ? QStringLiteral("title") : QStringLiteral("query");
  return QStringLiteral("%1 COLLATE NOCASE %2, created_at DESC, dedup").arg(column, direction(descending));
}

QString orderByHistory(SavedSort sort, bool descending) {
  if (sort == SavedSort::saved) return QStringLiteral("created_at %1, query ASC").arg(direction(descending));
  // NOCASE ignores case for ASCII letters only. "Kant" and "kant" tie and are then listed newest
  // first, in either direction.
  return QStringLiteral("query COLLATE NOCASE %1, created_at DESC").arg(direction(descending));
}

QString SavedRepository::dedupKeyFor(const QString& kind, const QString& query, const QString& title,
                                     const QString& chapter) {
  // Trimming and lower-casing let repeated saves meet in one row: " What Is Time " gives
  // "answer:what is time". The length limit here covers the query alone, with the prefix added
  // after the cut.
  if (kind == QLatin1String("answer")) return QStringLiteral("answer:") + leftWhole(keyPart(query), kAnswerKeyLength);
  // Any kind other than "answer" ends here. Title "Dune" and chapter " One" give
  // "source:dune|one", and this limit covers the whole key, prefix included.
  return leftWhole(QStringLiteral("source:") + keyPart(title) + QLatin1Char('|') + keyPart(chapter), kSourceKeyLength);
}

bool SavedRepository::isSaved(const QString& key) {
  // A removed item keeps its row as a tombstone, so finding the key is not enough: deleted_at must
  // be NULL too.
  return m_db.queryValue("SELECT 1 FROM saved_item WHERE dedup = ? AND deleted_at IS NULL", key).has_value();
}

// Saving a key again rewrites its row. That also revives a tombstone and turns a waiting 'delete'
// into a 'save'. The row's updated_at comes from now, not from the item.
void SavedRepository::save(const SavedItem& item, const QString& now) {
  // A row that came from the service without a creation time gets one here;
  // any other keeps the first.
  m_db.execute(
      "INSERT INTO saved_item (dedup, kind, title, author, chapter, url, passage, query, answer, note,"
      " created_at, updated_at, deleted_at, pending) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, 'save')"
      " ON CONFLICT (dedup) DO UPDATE SET kind = excluded.kind, title = excluded.title, author = excluded.author,"
      " chapter = excluded.chapter, url = excluded.url, passage = excluded.passage, query = excluded.query,"
      " answer = excluded.answer, note = excluded.note, created_at = ifnull(created_at, excluded.created_at),"
      " updated_at = excluded.updated_at, deleted_at = NULL, pending = 'save'",
      item.dedup, item.kind, item.title, item.author, item.chapter, item.url, item.passage, item.query, item.answer,
      item.note, item.createdAt.value_or(now), now);
}

// The row stays, because the deletion still has to be sent and pending() can only report rows that
// exist. A key without a row changes nothing.
void SavedRepository::remove(const QString& key, const QString& now) {
  m_db.execute("UPDATE saved_item SET deleted_at = ?, updated_at = ?, pending = 'delete' WHERE dedup = ?", now, now,
               key);
}

qint64 SavedRepository::count(const QString& kind) {
  return m_db.queryInteger("SELECT count(*) FROM saved_item WHERE kind = ? AND deleted_at IS NULL", kind);
}

QList<SavedItem> SavedRepository::items(const QString& kind, bool descending, SavedSort sort) {
  // The ORDER BY text is made from fixed words only; the kind is bound.
  const QString sql =
      QStringLiteral("SELECT * FROM saved_item WHERE kind = ? AND deleted_at IS NULL ORDER BY ") +
      orderBy(sort, kind, descending);
  sqlite::Statement statement = m_db.prepare(sql.toStdString());
  statement.bindAll(kind);
  QList<SavedItem> out;
  while (statement.step()) out << SavedItem::fromRow(statement.row());
  return out;
}

QList<PendingChange> SavedRepository::pending() {
  // Tombstones are included on purpose, since they carry the deletions to send.
  sqlite::Statement statement = m_db.prepare("SELECT dedup, pending FROM saved_item WHERE pending <> '' ORDER BY dedup");
  QList<PendingChange> out;
  while (statement.step()) out << PendingChange{statement.row().text(0), statement.row().text(1)};
  return out;
}

// Finds tombstones as well, unlike isSaved() and items(), and the returned item does not carry
// over deleted_at.
std::optional<SavedItem> SavedRepository::item(const QString& key) {
  sqlite::Statement statement = m_db.prepare("SELECT * FROM saved_item WHERE dedup = ?");
  statement.bindAll(key);
  if (!statement.step()) return std::nullopt;
  return SavedItem::fromRow(statement.row());
}

void SavedRepository::markSent(const PendingChange& change) {
  // The mark is compared as well as the key. If remove() turned 'save' into 'delete' while the
  // save was being sent, no row matches and the deletion stays waiting.
  m_db.execute("UPDATE saved_item SET pending = '' WHERE dedup = ? AND pending = ?", change.dedup, change.pending);
}

// For a deletion, the tombstone takes the given time, else the time it already has, else the
// present. A deletion for an unknown key adds no row.
void SavedRepository::applyFromServer(const SavedItem& item, bool deleted, const std::optional<QString>& time) {
  // The pending test sits in the statements themselves, so a local change made
  // while a pull was under way is never overwritten.
  if (deleted) {
    // A deletion that comes without a time must still leave a tombstone: a NULL
    // deleted_at would bring the item back to life.
    m_db.execute(
        "UPDATE saved_item SET deleted_at = coalesce(?, deleted_at, ?), updated_at = ?, pending = ''"
        " WHERE dedup = ? AND pending = ''",
        time, isoUtcNow(), time, item.dedup);
    return;
  }
  // Unlike save(), this takes created_at from the incoming item even when that is NULL; a later
  // save() then fills the gap. The closing WHERE turns the update into nothing when the row has a
  // local change waiting.
  m_db.execute(
      "INSERT INTO saved_item (dedup, kind, title, author, chapter, url, passage, query, answer, note,"
      " created_at, updated_at, deleted_at, pending) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, '')"
      " ON CONFLICT (dedup) DO UPDATE SET kind = excluded.kind, title = excluded.title, author = excluded.author,"
      " chapter = excluded.chapter, url = excluded.url, passage = excluded.passage, query = excluded.query,"
      " answer = excluded.answer, note = excluded.note, created_at = excluded.created_at,"
      " updated_at = excluded.updated_at, deleted_at = NULL, pending = '' WHERE saved_item.pending = ''",
      item.dedup, item.kind, item.title, item.author, item.chapter, item.url, item.passage, item.query, item.answer,
      item.note, item.createdAt, item.updatedAt);
}

// An entry that conflicts with a stored one is dropped and the stored one stays as it was. The
// trim follows each insert, so the table does not keep growing.
void SavedRepository::addHistory(const SavedSearch& search) {
  m_db.execute(
      "INSERT INTO saved_history (query, answer, created_at, results, origin) VALUES (?, ?, ?, ?, ?)"
      " ON CONFLICT DO NOTHING",
      search.query, search.answer, search.createdAt, resultsJson(search.sources),
      search.local ? "local" : "vantorel");
  trimHistory();
}

void SavedRepository::trimHistory() {
  // Rows of both origins share the one limit: a local search can push out an older entry that came
  // from the service.
  m_db.execute(
      "DELETE FROM saved_history WHERE (query, created_at) NOT IN"
      " (SELECT query, created_at FROM saved_history ORDER BY created_at DESC LIMIT ?)",
      kHistoryLength);
}

void SavedRepository::recordSearch(const QString& query) {
  const QString trimmed = query.trimmed();
  // A blank query leaves no trace in the history. Others are stored trimmed, which searchFor()
  // relies on when it trims its own argument before comparing.
  if (trimmed.isEmpty()) return;
  addHistory(SavedSearch{.local = true, .query = trimmed, .answer = {}, .createdAt = isoUtcNow(), .sources = {}});
}

QList<SavedSearch> SavedRepository::historyFor(bool descending, SavedSort sort) {
  // Two sorts are needed: the inner one picks the newest 500, the outer one puts them in the order
  // asked for. With a single sort and limit, an ascending list would keep the oldest instead. Rows
  // waiting for deletion are hidden by the pending test.
  const QString sql = QStringLiteral(
                          "SELECT * FROM (SELECT * FROM saved_history WHERE pending = ''"
                          " ORDER BY created_at DESC LIMIT ?) ORDER BY ") +
                      orderByHistory(sort, descending);
  sqlite::Statement statement = m_db.prepare(sql.toStdString());
  statement.bindAll(kHistoryLength);
  return searches(statement);
}

qint64 SavedRepository::historyCount() {
  return m_db.queryInteger("SELECT count(*) FROM saved_history WHERE pending = ''");
}

std::optional<SavedSearch> SavedRepository::searchFor(const QString& query) {
  // The same query can be stored several times with different times; the newest entry is taken.
  // The comparison is exact, so case matters here.
  sqlite::Statement statement =
      m_db.prepare("SELECT * FROM saved_history WHERE query = ? ORDER BY created_at DESC LIMIT 1");
  statement.bindAll(query.trimmed());
  const QList<SavedSearch> found = searches(statement);
  if (found.isEmpty()) return std::nullopt;
  return found.first();
}

// A local entry can go at once, as there is no deletion to send for it. One from the service is
// only marked: it leaves historyFor() and historyCount() now, and its row waits for
// forgetHistory().
void SavedRepository::deleteHistory(const SavedSearch& search) {
  if (search.local) {
    m_db.execute("DELETE FROM saved_history WHERE query = ? AND created_at = ? AND origin = 'local'", search.query,
                 search.createdAt);
  } else {
    m_db.execute("UPDATE saved_history SET pending = 'delete' WHERE query = ? AND created_at = ?", search.query,
                 search.createdAt);
  }
}

void SavedRepository::forgetHistory(const HistoryKey& key) {
  m_db.execute("DELETE FROM saved_history WHERE query = ? AND created_at = ?", key.query, key.createdAt);
}

QList<HistoryKey> SavedRepository::pendingHistoryDeletes() {
  sqlite::Statement statement =
      m_db.prepare("SELECT query, created_at FROM saved_history WHERE pending = 'delete' ORDER BY created_at, query");
  QList<HistoryKey> out;
  while (statement.step()) out << HistoryKey{statement.row().text(0), statement.row().text(1)};
  return out;
}

// keys is taken as the full set the service still has. Entries from the service that are not in it
// are deleted, so an empty set removes all of them except those with a mark. Local entries are
// left alone.
int SavedRepository::applyHistoryKeys(const QSet<HistoryKey>& keys) {
  // Read first, then delete: the rows to go are known before any of them changes.
  QList<HistoryKey> gone;
  {
    // The inner block ends this statement before the deletes begin.
    sqlite::Statement statement =
        m_db.prepare("SELECT query, created_at FROM saved_history WHERE origin = 'vantorel' AND pending = ''");
    while (statement.step()) {
      HistoryKey key{statement.row().text(0), statement.row().text(1)};
      if (!keys.contains(key)) gone << key;
    }
  }
  int deleted = 0;
  // Repeats the origin and pending conditions, so the delete itself holds to them and not just the
  // list read before. One prepared statement is bound anew for each key.
  sqlite::Statement remove = m_db.prepare(
      "DELETE FROM saved_history WHERE query = ? AND created_at = ? AND origin = 'vantorel' AND pending = ''");
  for (const HistoryKey& key : gone) {
    remove.bindAll(key.query, key.createdAt);
    deleted += remove.execute();
  }
  return deleted;
}

// The entry survives whatever its results column holds. With a NULL, broken JSON or something
// other than an array, it comes back without sources and canReplay() is false.
SavedSearch SavedRepository::searchFromRow(const sqlite::Row& row) {
  SavedSearch search;
  search.local = row.text("origin") == QLatin1String("local");
  search.query = row.text("query");
  search.answer = row.text("answer");
  search.createdAt = row.text("created_at");
  const std::optional<QString> results = row.optionalText("results");
  if (!results) return search;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(results->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return search;
  const QJsonArray array = document.array();
  // Collected apart from the entry, so an early return in the loop leaves search.sources empty and
  // not half filled.
  QList<SavedSource> sources;
  for (qsizetype i = 0; i < array.size(); ++i) {
    if (!array.at(i).isObject()) continue;
    // The fallback rank is the place in the array, counted from 1. Skipped elements still count:
    // in [7, {"title":"A"}] the source gets rank 2.
    std::optional<SavedSource> source = SavedSource::fromJson(array.at(i).toObject(), i + 1);
    // One unreadable source makes the entry lose its sources, never the entry.
    if (!source) return search;
    sources << *source;
  }
  search.sources = sources;
  return search;
}

// Expects a statement whose values are already bound, and steps it to its end. It must select
// every column searchFromRow() reads by name.
QList<SavedSearch> SavedRepository::searches(sqlite::Statement& statement) {
  QList<SavedSearch> out;
  while (statement.step()) out << searchFromRow(statement.row());
  return out;
}

}  // namespace cartolan
