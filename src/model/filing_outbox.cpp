/*
 * Builds push pages from the change log and books what the service took. pending() first adds log
 * rows of its own, then reads the log in rowid order and hands each row to the builder for its
 * entity. The builders read the library as it stands now, not as it was when the change was
 * logged, and a row they give nothing for is left out of the page. After a push, acknowledge()
 * moves the agreed state of descriptions and notes using the payloads that were sent, and clear()
 * removes the log rows; neither does the other's work.
 */
#include "model/filing_outbox.h"

#include <QJsonArray>

#include <algorithm>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/iso_time.h"
#include "data/settings_repository.h"
#include "data/sqlite/statement.h"
#include "data/sqlite/transaction.h"

namespace cartolan {

namespace {

const QString kCategories = QStringLiteral("categories");
const QString kFileCategories = QStringLiteral("file_categories");
const QString kFileTags = QStringLiteral("file_tags");
const QString kNotes = QStringLiteral("notes");

// A null and an empty string count alike, so an unset column and a blanked one take the same path.
bool empty(const std::optional<QString>& text) { return !text || text->isEmpty(); }

// The thing itself is already gone from its table, so the uid kept in the log row is all that can
// name it; isDeletion() reads the flag set here.
QJsonObject deletion(const QString& uid) {
  return QJsonObject{{QStringLiteral("uid"), uid}, {QStringLiteral("deleted"), true}};
}

// Runs body in one transaction unless the caller has one open already.
template <class F>
void inOwnTransaction(sqlite::Connection& connection, F&& body) {
  // A nested call joins the open transaction, so queueEverythingAsNew() and the
  // queueEverythingSealed() inside it commit or roll back as one.
  if (connection.inTransaction()) {
    body();
    return;
  }
  sqlite::inTransaction(connection, sqlite::Transaction::Kind::Immediate, body);
}

}  // namespace

QJsonObject FilingBatch::toJson() const {
  QJsonObject body;
  for (const QString& kind : {kCategories, kFileCategories, kFileTags, kNotes}) {
    QJsonArray list;
    // One scan of the page per kind keeps outbox order within each list. A page holding nothing
    // but notes gives an object with the single key "notes".
    for (const FilingChange& change : changes)
      if (change.kind == kind) list.append(change.payload);
    if (!list.isEmpty()) body.insert(kind, list);
  }
  return body;
}

// Covers just the rows that became changes. Rows that were read but could not be sent are absent,
// so passing this list to clear() leaves them queued.
QList<qint64> FilingBatch::rowids() const {
  QList<qint64> ids;
  ids.reserve(changes.size());
  for (const FilingChange& change : changes) ids << change.rowid;
  return ids;
}

FilingOutbox::FilingOutbox(sqlite::Connection& connection, FilingNamesRef& names)
    : m_connection(connection), m_names(names) {}

// The order matters: categories get their uids first because the last statement copies them into
// the notes' target keys. Each uid is 16 random bytes written as 32 lower-case hex digits, and one
// already set is left alone.
void FilingOutbox::sweepUids() {
  m_connection.execute("UPDATE category SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL");
  m_connection.execute("UPDATE note SET uid = lower(hex(randomblob(16))) WHERE uid IS NULL");
  // A note written on a category before the category had its uid holds no key;
  // nothing else would ever give it one, and a note without its key is not sent.
  m_connection.execute(
      "UPDATE note SET target_key = (SELECT c.uid FROM category c WHERE c.id = note.target_id)"
      " WHERE target_kind = 'category' AND target_key IS NULL"
      " AND EXISTS (SELECT 1 FROM category c WHERE c.id = note.target_id AND c.uid IS NOT NULL)");
}

bool FilingOutbox::serverKnowsDescriptions() {
  const std::optional<QString> known = SettingsRepository(m_connection).text(QStringLiteral("filing_server_knows"));
  // Compares whole entries between commas, so a longer name that merely contains "enc_desc" does
  // not count. A missing setting means no.
  return known && known->split(QLatin1Char(',')).contains(QStringLiteral("enc_desc"));
}

int FilingOutbox::announceDescriptions() {
  if (!m_names.sealed() || !serverKnowsDescriptions()) return 0;
  // The insert may skip rows, so the result is the growth of the table: 10 rows before and 12
  // after give 2.
  const qint64 before = pendingCount();
  // Catches descriptions whose log row was already sent and cleared while the service did not keep
  // them: acknowledge() left desc_synced alone then, so the difference still shows. A category
  // with a received description still sealed is passed over, and null equals empty on both sides.
  m_connection.execute(
      "INSERT OR IGNORE INTO sync_outbox (entity, gone, local_id, queued_at)"
      " SELECT 'category', 0, c.id, ? FROM category c"
      " WHERE ifnull(c.description, '') <> ifnull(c.desc_synced, '') AND ifnull(c.enc_desc, '') = ''",
      isoUtcNow());
  return static_cast<int>(pendingCount() - before);
}

// Rule matches change without a link row being written, so they are found by comparing each
// category's present files with those remembered in announced_membership.
int FilingOutbox::announceRuleMatches() {
  const QString now = isoUtcNow();
  QList<qint64> categories;
  {
    // The ids are collected and the query closed before the loop below starts writing.
    sqlite::Statement query = m_connection.prepare("SELECT id FROM category");
    while (query.step()) categories << query.row().integer(0);
  }
  const CategoryRepository repository(m_connection);
  sqlite::Statement announcedQuery =
      m_connection.prepare("SELECT file_id FROM announced_membership WHERE category_id = ?");
  int queued = 0;
  for (const qint64 category : categories) {
    QList<qint64> current = repository.ownFileIds(category);
    QList<qint64> announced;
    announcedQuery.bind(1, category);
    while (announcedQuery.step()) announced << announcedQuery.row().integer(0);
    // set_difference needs both lists sorted. With current 1, 3, 5 and announced 1, 2, 3 it gives
    // 5 as added and 2 as removed.
    std::sort(current.begin(), current.end());
    std::sort(announced.begin(), announced.end());
    QList<qint64> added;
    QList<qint64> removed;
    std::set_difference(current.begin(), current.end(), announced.begin(), announced.end(), std::back_inserter(added));
    std::set_difference(announced.begin(), announced.end(), current.begin(), current.end(),
                        std::back_inserter(removed));
    if (added.isEmpty() && removed.isEmpty()) continue;
    // The queued row and the remembered membership must change together. A membership remembered
    // without its queued row would look announced at the next comparison and would not be sent.
    inOwnTransaction(m_connection, [&] {
      sqlite::Statement queue = m_connection.prepare(
          "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at)"
          " VALUES ('file_category', ?, ?, ?, ?)");
      sqlite::Statement remember = m_connection.prepare(
          "INSERT OR REPLACE INTO announced_membership (file_id, category_id, announced_at) VALUES (?,?,?)");
      sqlite::Statement forget =
          m_connection.prepare("DELETE FROM announced_membership WHERE file_id = ? AND category_id = ?");
      for (const qint64 file : added) {
        queue.bindAll(0, file, category, now).execute();
        remember.bindAll(file, category, now).execute();
      }
      // A removal is queued with gone = 1 and its memory deleted, so the file counts as added if
      // it matches again later.
      for (const qint64 file : removed) {
        queue.bindAll(1, file, category, now).execute();
        forget.bindAll(file, category).execute();
      }
    });
    queued += static_cast<int>(added.size() + removed.size());
  }
  return queued;
}

FilingBatch FilingOutbox::pending() {
  // These steps run before the log is read, so that the rows they add can go out in this same
  // page. Uids come first because a category or link without one yields no change.
  sweepUids();
  announceRuleMatches();
  announceDescriptions();

  struct Row {
    qint64 rowid;
    QString entity;
    bool gone;
    std::optional<qint64> localId, fileId, otherId;
    std::optional<QString> uid;
  };
  // The rows are copied out and the query closed before the builders run, since noteChange() may
  // delete from this same table.
  QList<Row> rows;
  {
    sqlite::Statement query = m_connection.prepare(
        "SELECT rowid, entity, gone, local_id, file_id, other_id, uid FROM sync_outbox ORDER BY rowid LIMIT ?");
    // Far more rows are read than a page holds because unsendable rows keep their low rowids. With
    // 600 waiting notes ahead of one category, reading just 500 rows would give an empty page each
    // time.
    query.bind(1, kRowsRead);
    while (query.step()) {
      const sqlite::Row row = query.row();
      rows << Row{row.integer(0),         row.text(1),         row.integer(2) != 0, row.optionalInteger(3),
                  row.optionalInteger(4), row.optionalInteger(5), row.optionalText(6)};
    }
  }

  FilingBatch batch;
  for (const Row& row : rows) {
    // The limit counts changes built, not rows looked at.
    if (batch.changes.size() >= kPageChanges) break;
    // Stays empty for an entity none of the branches knows, and the row then remains in the log.
    std::optional<FilingChange> change;
    if (row.entity == QLatin1String("category"))
      change = categoryChange(row.rowid, row.gone, row.localId, row.uid);
    else if (row.entity == QLatin1String("file_category"))
      change = fileCategoryChange(row.rowid, row.gone, row.fileId, row.otherId);
    else if (row.entity == QLatin1String("file_tag"))
      change = fileTagChange(row.rowid, row.gone, row.fileId, row.otherId);
    else if (row.entity == QLatin1String("note"))
      change = noteChange(row.rowid, row.gone, row.localId, row.uid);
    if (change) batch.changes << std::move(*change);
  }
  return batch;
}

std::optional<FilingChange> FilingOutbox::categoryChange(qint64 rowid, bool gone, std::optional<qint64> id,
                                                         const std::optional<QString>& uid) {
  // A deletion relies on the uid from the log row; the id could no longer be looked up.
  if (gone) {
    if (empty(uid)) return std::nullopt;
    return FilingChange{rowid, kCategories, deletion(*uid), std::nullopt};
  }
  if (!id) return std::nullopt;
  sqlite::Statement query = m_connection.prepare(
      "SELECT c.uid, c.name, c.sort, c.name_hash, c.description, c.desc_synced, c.enc_desc, c.pending_parent_uid,"
      " p.uid AS parent_uid FROM category c LEFT JOIN category p ON p.id = c.parent_id WHERE c.id = ?");
  query.bind(1, *id);
  if (!query.step()) return std::nullopt;
  const sqlite::Row row = query.row();
  const std::optional<QString> categoryUid = row.optionalText("uid");
  if (empty(categoryUid)) return std::nullopt;
  const QString name = row.text("name");
  const std::optional<QString> storedHash = row.optionalText("name_hash");
  const QString description = row.optionalText("description").value_or(QString());
  const QString descriptionSynced = row.optionalText("desc_synced").value_or(QString());
  // A received description still waiting sealed blocks sending the local one, even where the two
  // columns differ.
  const bool descriptionPending = empty(row.optionalText("enc_desc")) && description != descriptionSynced;
  const FilingNames& names = m_names.names;

  QJsonObject payload{{QStringLiteral("uid"), *categoryUid}};
  const bool named = !name.trimmed().isEmpty();
  // A blank name may be one that arrived sealed and has not been opened here. Leaving enc_name out
  // avoids sending a blank in its place.
  if (const std::optional<QString> sealed = names.seal(name); sealed && named)
    payload.insert(QStringLiteral("enc_name"), *sealed);
  // A blank name keeps the stored hash if there is one, for the same reason; otherwise the hash is
  // made from the name as it stands.
  payload.insert(QStringLiteral("name_hash"), named || empty(storedHash) ? names.hashOf(name) : *storedHash);
  QString parentUid = row.optionalText("parent_uid").value_or(QString());
  // A parent known so far just by its uid is still sent, so the category does not go out as a
  // top-level one, which has an empty parent_uid.
  if (parentUid.isEmpty()) parentUid = row.optionalText("pending_parent_uid").value_or(QString());
  payload.insert(QStringLiteral("parent_uid"), parentUid);
  payload.insert(QStringLiteral("sort"), row.integer("sort"));

  // Set only when the payload really carries enc_desc, because acknowledge() takes it as proof of
  // what was sent. If sealing fails, the category goes without its description and desc_synced
  // stays behind.
  std::optional<QString> sentDescription;
  if (descriptionPending) {
    // An emptied description is sent as an empty enc_desc, needing no key, whereas a missing field
    // means there is nothing new about it.
    if (description.isEmpty()) {
      payload.insert(QStringLiteral("enc_desc"), QString());
      sentDescription = description;
    } else if (const std::optional<QString> sealed = FilingDescriptions(names.key()).seal(description)) {
      payload.insert(QStringLiteral("enc_desc"), *sealed);
      sentDescription = description;
    }
  }
  return FilingChange{rowid, kCategories, payload, sentDescription};
}

// A link has no uid, so the file's content hash and the category's uid name it, for a removal too.
// Both rows must therefore still exist when the change is built.
std::optional<FilingChange> FilingOutbox::fileCategoryChange(qint64 rowid, bool gone, std::optional<qint64> fileId,
                                                             std::optional<qint64> categoryId) {
  if (!fileId || !categoryId) return std::nullopt;
  sqlite::Statement query =
      m_connection.prepare("SELECT f.content_hash, c.uid FROM file f, category c WHERE f.id = ? AND c.id = ?");
  query.bindAll(*fileId, *categoryId);
  if (!query.step()) return std::nullopt;
  const std::optional<QString> contentHash = query.row().optionalText(0);
  const std::optional<QString> categoryUid = query.row().optionalText(1);
  if (empty(contentHash) || empty(categoryUid)) return std::nullopt;
  QJsonObject payload{{QStringLiteral("content_hash"), *contentHash}, {QStringLiteral("category_uid"), *categoryUid}};
  if (gone) payload.insert(QStringLiteral("deleted"), true);
  return FilingChange{rowid, kFileCategories, payload, std::nullopt};
}

// The tag's group goes in plain and its name only as a hash, so the payload depends on the filing
// key in use.
std::optional<FilingChange> FilingOutbox::fileTagChange(qint64 rowid, bool gone, std::optional<qint64> fileId,
                                                        std::optional<qint64> tagId) {
  if (!fileId || !tagId) return std::nullopt;
  sqlite::Statement query = m_connection.prepare(
      "SELECT f.content_hash, t.tag_group, t.name FROM file f, tag t WHERE f.id = ? AND t.id = ?");
  query.bindAll(*fileId, *tagId);
  if (!query.step()) return std::nullopt;
  const sqlite::Row row = query.row();
  const std::optional<QString> contentHash = row.optionalText(0);
  if (empty(contentHash)) return std::nullopt;
  QJsonObject payload{{QStringLiteral("content_hash"), *contentHash},
                      {QStringLiteral("tag_group"), row.text(1)},
                      {QStringLiteral("name_hash"), m_names.names.hashOf(row.optionalText(2).value_or(QString()))}};
  if (gone) payload.insert(QStringLiteral("deleted"), true);
  return FilingChange{rowid, kFileTags, payload, std::nullopt};
}

std::optional<FilingChange> FilingOutbox::noteChange(qint64 rowid, bool gone, std::optional<qint64> id,
                                                     const std::optional<QString>& uid) {
  if (gone) {
    if (empty(uid)) return std::nullopt;
    return FilingChange{rowid, kNotes, deletion(*uid), std::nullopt};
  }
  if (!id) return std::nullopt;
  sqlite::Statement query = m_connection.prepare(
      "SELECT uid, scope, target_kind, target_key, context_label, page_no, x, y, w, h, text, enc_text, updated_at,"
      " base_updated_at FROM note WHERE id = ?");
  query.bind(1, *id);
  if (!query.step()) return std::nullopt;
  const sqlite::Row row = query.row();
  // A note that came sealed and was never opened here is not this device's to
  // send back: its row goes.
  if (row.text("text").trimmed().isEmpty() && !empty(row.optionalText("enc_text"))) {
    // Ends the read before the same connection writes; row is not used after this point.
    query.reset();
    m_connection.execute("DELETE FROM sync_outbox WHERE rowid = ?", rowid);
    return std::nullopt;
  }
  const QString targetKind = row.text("target_kind");
  if (targetKind == QLatin1String("image")) return std::nullopt;
  const std::optional<QString> targetKey = row.optionalText("target_key");
  // Only a note of target kind "none" may go without a key. For a note on a category, sweepUids()
  // supplies it once the category has a uid.
  if (targetKind != QLatin1String("none") && empty(targetKey)) return std::nullopt;
  const std::optional<QString> noteUid = row.optionalText("uid");
  if (empty(noteUid)) return std::nullopt;
  // The context label is sealed together with the text and does not appear as a field of its own.
  // Without a key nothing is sealed and the note waits.
  const std::optional<QString> sealed =
      FilingNotes(m_names.names.key()).seal(row.text("text"), row.optionalText("context_label"));
  if (!sealed) return std::nullopt;

  // Any scope other than "vantorel" goes out as private, so an unexpected value does not widen who
  // the note is for.
  QJsonObject payload{
      {QStringLiteral("uid"), *noteUid},
      {QStringLiteral("scope"), row.text("scope") == QLatin1String("vantorel") ? QStringLiteral("vantorel")
                                                                                : QStringLiteral("private")},
      {QStringLiteral("target_kind"), targetKind},
  };
  if (!empty(targetKey)) payload.insert(QStringLiteral("target_key"), *targetKey);
  // Null fields are left out while a zero is sent, so x = 0 stays distinct from no position.
  for (const char* field : {"page_no", "x", "y", "w", "h"})
    if (const std::optional<qint64> value = row.optionalInteger(field))
      payload.insert(QLatin1String(field), *value);
  payload.insert(QStringLiteral("enc_text"), *sealed);
  payload.insert(QStringLiteral("updated_at"), row.integer("updated_at"));
  // Names the agreed version this edit started from; it is absent while none has been recorded.
  if (const std::optional<qint64> base = row.optionalInteger("base_updated_at"))
    payload.insert(QStringLiteral("base"), *base);
  return FilingChange{rowid, kNotes, payload, std::nullopt};
}

void FilingOutbox::acknowledge(const QList<FilingChange>& changes, const QSet<QString>& keptBoth,
                               const QSet<QString>& knownFields) {
  const bool descriptionsKept = knownFields.contains(QStringLiteral("enc_desc"));
  // Without the marker these updates would themselves be logged as changes and be sent again.
  CartolanDatabase::whileApplying(m_connection, [&] {
    for (const FilingChange& change : changes) {
      const QJsonValue uid = change.payload.value(QStringLiteral("uid"));
      if (change.kind == kCategories && change.description && descriptionsKept) {
        // The row matches only if the description is still the one sent. If "Maps" went out and
        // became "Old maps" meanwhile, nothing is updated and the new text still counts as
        // pending. The ifnull lets a null column match an emptied description.
        m_connection.execute("UPDATE category SET desc_synced = ? WHERE uid = ? AND ifnull(description, '') = ?",
                             *change.description, uid.toString(), *change.description);
      } else if (change.kind == kNotes && !change.isDeletion() && uid.isString() &&
                 !keptBoth.contains(uid.toString())) {
        const QJsonValue updatedAt = change.payload.value(QStringLiteral("updated_at"));
        // isDouble() is Qt's test for any JSON number, whole ones included.
        if (!updatedAt.isDouble()) continue;
        const qint64 sentAt = updatedAt.toInteger();
        const QJsonValue targetKey = change.payload.value(QStringLiteral("target_key"));
        // A note sent at 1700 and edited at 1800 no longer matches, so its base stays. Otherwise
        // the sent version and anchor become the base, and the old text hash is cleared because it
        // belonged to an earlier text; the notes pass stamps a new one.
        m_connection.execute(
            "UPDATE note SET base_updated_at = ?, base_text_hash = NULL, base_target_kind = ?, base_target_key = ?"
            " WHERE uid = ? AND updated_at = ?",
            sentAt, change.payload.value(QStringLiteral("target_kind")).toString(),
            targetKey.isString() ? std::optional<QString>(targetKey.toString()) : std::nullopt, uid.toString(),
            sentAt);
      }
    }
  });
}

// A rowid that is no longer in the table simply matches nothing.
void FilingOutbox::clear(const QList<qint64>& rowids) {
  sqlite::Statement remove = m_connection.prepare("DELETE FROM sync_outbox WHERE rowid = ?");
  for (const qint64 rowid : rowids) remove.bind(1, rowid).execute();
}

qint64 FilingOutbox::pendingCount() { return m_connection.queryInteger("SELECT count(*) c FROM sync_outbox"); }

void queueEverythingSealed(sqlite::Connection& connection) {
  inOwnTransaction(connection, [&] {
    // A description waiting sealed from elsewhere is left to the opening pass
    // under the new key; every other one goes out again.
    connection.execute(
        "UPDATE category SET desc_synced = NULL"
        " WHERE ifnull(description, '') <> '' AND ifnull(enc_desc, '') = ''");
    connection.execute(
        "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at)"
        " SELECT 'category', 0, id, datetime('now') FROM category");
    // SQL trim strips spaces only, while noteChange() strips all white space when it looks for
    // notes still sealed, so that later check remains needed.
    connection.execute(
        "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at)"
        " SELECT 'note', 0, id, datetime('now') FROM note WHERE trim(text) <> ''");
    // Tag links carry a name hash that changes with the key. Category links carry just a content
    // hash and a uid, so they are not queued here.
    connection.execute(
        "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at)"
        " SELECT 'file_tag', 0, file_id, tag_id, datetime('now') FROM file_tag");
  });
}

void queueEverythingAsNew(sqlite::Connection& connection) {
  inOwnTransaction(connection, [&] {
    // Runs inside the transaction opened above, so a failure further down undoes this part as
    // well.
    queueEverythingSealed(connection);
    connection.execute(
        "INSERT OR REPLACE INTO sync_outbox (entity, gone, file_id, other_id, queued_at)"
        " SELECT 'file_category', 0, file_id, category_id, datetime('now') FROM file_category");
    // With nothing remembered, the next announceRuleMatches() finds all present memberships as
    // added: a category holding files 4 and 7 queues both.
    connection.execute("DELETE FROM announced_membership");
  });
}

}  // namespace cartolan
