#include "model/filing_inbox.h"

#include <QCoroTimer>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/sqlite/placeholders.h"
#include "data/sqlite/statement.h"
#include "data/sqlite/transaction.h"

namespace cartolan {

namespace {

// Fields are read with their type checked: missing (or null) is none, another
// type than the expected one is an error, never a default.
std::optional<QString> textField(const QJsonObject& item, const char* key) {
  const QJsonValue value = item.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isString()) throw FilingPageError();
  return value.toString();
}

QString trimmedText(const QJsonObject& item, const char* key) {
  return textField(item, key).value_or(QString()).trimmed();
}

std::optional<qint64> numberField(const QJsonObject& item, const char* key) {
  const QJsonValue value = item.value(QLatin1String(key));
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isDouble()) throw FilingPageError();
  const double number = value.toDouble();
  if (!std::isfinite(number) || std::fabs(number) > 9.0e18) throw FilingPageError();
  return static_cast<qint64>(number);
}

bool deletedField(const QJsonObject& item) {
  const QJsonValue value = item.value(QLatin1String("deleted"));
  if (value.isUndefined() || value.isNull()) return false;
  if (!value.isBool()) throw FilingPageError();
  return value.toBool();
}

// The objects of one list of the page; a missing list or one of another type
// is empty, and items that are not objects are skipped.
QList<QJsonObject> itemsOf(const QJsonObject& page, const char* key) {
  QList<QJsonObject> items;
  const QJsonValue list = page.value(QLatin1String(key));
  if (!list.isArray()) return items;
  for (const QJsonValue& item : list.toArray())
    if (item.isObject()) items << item.toObject();
  return items;
}

bool blank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

const QStringList kNoteKinds{QStringLiteral("file"), QStringLiteral("category"), QStringLiteral("none"),
                             QStringLiteral("answer"), QStringLiteral("citation")};

}  // namespace

FilingPageError::FilingPageError()
    : UserError(QStringLiteral("The service sent filing changes in a form this version cannot read.")) {}

// One file link as received or as held.
struct FilingInbox::Link {
  bool tag = false;
  bool gone = false;
  QString contentHash;
  std::optional<QString> categoryUid;  // category links
  std::optional<QString> tagGroup;     // tag links
  std::optional<QString> nameHash;     // tag links
};

FilingInbox::FilingInbox(sqlite::Connection& connection, FilingNamesRef& names)
    : m_connection(connection), m_names(names) {}

sqlite::Statement& FilingInbox::statement(std::string_view sql) {
  auto found = m_statements.find(sql);
  if (found == m_statements.end()) found = m_statements.emplace(sql, m_connection.prepare(sql)).first;
  return found->second;
}

// --- the page ---------------------------------------------------------------

void FilingInbox::forgetHashes() {
  m_categoryHashes.reset();
  m_tagHashes.reset();
}

FilingApplied FilingInbox::apply(const QJsonObject& page) {
  forgetHashes();
  FilingApplied applied;
  for (const QJsonObject& item : itemsOf(page, "categories"))
    if (applyCategory(item)) ++applied.categories;
  settlePendingParents();
  for (const QJsonObject& item : itemsOf(page, "file_categories")) {
    const Link link = linkOf(item, false);
    if (applyLink(link))
      ++applied.fileCategories;
    else
      holdLink(link);
  }
  for (const QJsonObject& item : itemsOf(page, "file_tags")) {
    const Link link = linkOf(item, true);
    if (applyLink(link))
      ++applied.fileTags;
    else
      holdLink(link);
  }
  for (const QJsonObject& item : itemsOf(page, "notes")) applyNote(item);
  // Not releaseWaiting(): the marker is the caller's, and an inner use would
  // remove it.
  const Released released = releaseHeld();
  applied.fileCategories += released.fileCategories;
  applied.fileTags += released.fileTags;
  applied.waiting = waitingCount();
  return applied;
}

template <class F>
void FilingInbox::inStep(F&& body) {
  // Whatever changed in the library while the window had its turn (a category
  // renamed, a tag made) may change which hash names which category.
  if (m_connection.totalChanges() != m_changesAfterStep) forgetHashes();
  // What was applied before a failure stays, as it would item by item.
  sqlite::inTransactionKeepingWhatWentBefore(m_connection, sqlite::Transaction::Kind::Immediate,
                                             [&] { CartolanDatabase::whileApplying(m_connection, body); });
  m_changesAfterStep = m_connection.totalChanges();
}

QCoro::Task<FilingApplied> FilingInbox::applyInSlices(QJsonObject page, qsizetype slice) {
  slice = std::max<qsizetype>(slice, 1);
  const auto giveWay = []() -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); };
  m_changesAfterStep = -1;
  FilingApplied applied;

  const QList<QJsonObject> categories = itemsOf(page, "categories");
  for (qsizetype at = 0; at < categories.size(); at += slice) {
    inStep([&] {
      for (qsizetype i = at; i < std::min(at + slice, categories.size()); ++i)
        if (applyCategory(categories.at(i))) ++applied.categories;
    });
    co_await giveWay();
  }
  inStep([&] { settlePendingParents(); });
  for (int pass = 0; pass < 2; ++pass) {
    const bool tag = pass == 1;
    const QList<QJsonObject> links = itemsOf(page, tag ? "file_tags" : "file_categories");
    for (qsizetype at = 0; at < links.size(); at += slice) {
      co_await giveWay();
      inStep([&] {
        for (qsizetype i = at; i < std::min(at + slice, links.size()); ++i) {
          const Link link = linkOf(links.at(i), tag);
          if (!applyLink(link))
            holdLink(link);
          else if (tag)
            ++applied.fileTags;
          else
            ++applied.fileCategories;
        }
      });
    }
  }
  const QList<QJsonObject> notes = itemsOf(page, "notes");
  for (qsizetype at = 0; at < notes.size(); at += slice) {
    co_await giveWay();
    inStep([&] {
      for (qsizetype i = at; i < std::min(at + slice, notes.size()); ++i) applyNote(notes.at(i));
    });
  }
  co_await giveWay();
  inStep([&] {
    const Released released = releaseHeld();
    applied.fileCategories += released.fileCategories;
    applied.fileTags += released.fileTags;
    applied.waiting = waitingCount();
  });
  co_return applied;
}

FilingApplied FilingInbox::releaseWaiting() {
  forgetHashes();
  return CartolanDatabase::whileApplying(m_connection, [&] {
    const Released released = releaseHeld();
    return FilingApplied{0, released.fileCategories, released.fileTags, waitingCount()};
  });
}

qint64 FilingInbox::waitingCount() { return m_connection.queryInteger("SELECT count(*) c FROM filing_inbox"); }

qint64 FilingInbox::unmatched() {
  return m_connection.queryInteger(
      "SELECT count(*) c FROM filing_inbox"
      " WHERE content_hash NOT IN (SELECT content_hash FROM file WHERE content_hash IS NOT NULL)");
}

QList<UnmatchedLinks> FilingInbox::unmatchedByCategory() {
  sqlite::Statement query = m_connection.prepare(
      "SELECT c.name AS name, count(*) AS n FROM filing_inbox i LEFT JOIN category c ON c.uid = i.category_uid"
      " WHERE i.entity = 'file_category' AND i.gone = 0"
      " AND NOT EXISTS (SELECT 1 FROM file f WHERE f.content_hash = i.content_hash)"
      " GROUP BY i.category_uid ORDER BY n DESC");
  QList<UnmatchedLinks> out;
  while (query.step()) {
    const std::optional<QString> name = query.row().optionalText("name");
    out << UnmatchedLinks{query.row().integer("n"),
                          blank(name) ? std::nullopt : std::optional<QString>(name->trimmed())};
  }
  return out;
}

// --- categories -------------------------------------------------------------

bool FilingInbox::applyCategory(const QJsonObject& item) {
  const QString uid = trimmedText(item, "uid");
  if (uid.isEmpty()) return false;
  if (deletedField(item)) {
    deleteCategory(uid);
    return true;
  }
  const QString nameHash = trimmedText(item, "name_hash");
  const std::optional<QString> sealedName = textField(item, "enc_name");
  const QString parentUid = trimmedText(item, "parent_uid");
  const qint64 sort = numberField(item, "sort").value_or(0);
  const std::optional<QString> updatedAt = textField(item, "updated_at");
  textField(item, "enc_desc");  // its type is checked before anything is written

  sqlite::Statement& known = statement("SELECT id, name FROM category WHERE uid = ?");
  known.bind(1, uid);
  std::optional<std::pair<qint64, QString>> local;
  if (known.step()) local.emplace(known.row().integer(0), known.row().text(1));
  known.reset();

  qint64 id = 0;
  if (local) {
    id = local->first;
    if (local->second.trimmed().isEmpty()) {
      statement("UPDATE category SET sort = ?, synced_at = ?, name_hash = ?, enc_name = ? WHERE id = ?")
          .bindAll(sort, updatedAt, nameHash, sealedName, id)
          .execute();
      m_categoryHashes.reset();
    } else {
      statement("UPDATE category SET sort = ?, synced_at = ? WHERE id = ?").bindAll(sort, updatedAt, id).execute();
      renameFrom(id, local->second, nameHash, sealedName);
    }
  } else if (const std::optional<qint64> twin = twinOf(nameHash)) {
    sqlite::Statement& read = statement("SELECT uid, synced_at FROM category WHERE id = ?");
    read.bind(1, *twin);
    std::optional<QString> twinUid, twinSyncedAt;
    if (read.step()) {
      twinUid = read.row().optionalText(0);
      twinSyncedAt = read.row().optionalText(1);
    }
    read.reset();
    mergeInto(*twin, twinUid.value_or(QString()), twinSyncedAt, uid, updatedAt, parentUid, sort);
    applyDescription(*twin, item);
    return true;
  } else {
    statement(
        "INSERT INTO category (name, name_hash, uid, sort, synced_at, enc_name) VALUES ('', ?, ?, ?, ?, ?)")
        .bindAll(nameHash, uid, sort, updatedAt, sealedName)
        .execute();
    id = m_connection.lastInsertId();
    // Later in table order than every other: a twin only where none was.
    if (m_categoryHashes && !nameHash.isEmpty() && !m_categoryHashes->contains(nameHash))
      m_categoryHashes->insert(nameHash, id);
  }
  applyDescription(id, item);
  setParent(id, parentUid);
  return true;
}

// A category with a readable name takes the name another device gave it
// later, in the service's order, unless a local change of it waits to be
// sent. A name that does not open here never replaces a readable one: the
// local name stays and goes out again, sealed under the key held here.
void FilingInbox::renameFrom(qint64 id, const QString& localName, const QString& nameHash,
                             const std::optional<QString>& sealedName) {
  if (!sealedName || sealedName->isEmpty()) return;
  const std::optional<QString> opened = m_names.names.open(*sealedName);
  if (!opened || opened->trimmed().isEmpty()) {
    if (m_names.sealed()) queueAgain("category", id);
    return;
  }
  if (*opened == localName || waitsToBeSent("category", id)) return;
  statement("UPDATE category SET name = ?, name_hash = ?, enc_name = ? WHERE id = ?")
      .bindAll(*opened, nameHash.isEmpty() ? m_names.names.hashOf(*opened) : nameHash, *sealedName, id)
      .execute();
  m_categoryHashes.reset();
}

bool FilingInbox::waitsToBeSent(const char* entity, qint64 id) {
  sqlite::Statement& query =
      statement("SELECT 1 FROM sync_outbox WHERE entity = ? AND gone = 0 AND local_id = ? LIMIT 1");
  query.bindAll(entity, id);
  const bool waits = query.step();
  query.reset();
  return waits;
}

// The marker keeps the triggers from logging what the inbox writes; a local
// version kept against one that does not open is logged by hand.
void FilingInbox::queueAgain(const char* entity, qint64 id) {
  statement(
      "INSERT OR REPLACE INTO sync_outbox (entity, gone, local_id, queued_at) VALUES (?, 0, ?, datetime('now'))")
      .bindAll(entity, id)
      .execute();
}

bool FilingInbox::categoryChangeWaits(qint64 id) {
  sqlite::Statement& query = statement(
      "SELECT 1 FROM sync_outbox WHERE gone = 0 AND ((entity = 'category' AND local_id = ?1)"
      " OR (entity = 'file_category' AND other_id = ?1)) LIMIT 1");
  query.bind(1, id);
  const bool waits = query.step();
  query.reset();
  return waits;
}

bool FilingInbox::linkWaits(bool tag, qint64 fileId, qint64 otherId) {
  sqlite::Statement& query = statement(
      "SELECT 1 FROM sync_outbox WHERE entity = ? AND gone = 0 AND file_id = ? AND other_id = ? LIMIT 1");
  query.bindAll(tag ? "file_tag" : "file_category", fileId, otherId);
  const bool waits = query.step();
  query.reset();
  return waits;
}

// A deletion made elsewhere never takes what was changed here and not yet
// sent (the category, or a file filed into it): that category stays and goes
// out again, so the service has it back. Below a category that goes, those
// that stay move up to its parent, with what is below them.
void FilingInbox::deleteCategory(const QString& uid) {
  QList<qint64> roots;
  {
    sqlite::Statement query = m_connection.prepare("SELECT id FROM category WHERE uid = ?");
    query.bind(1, uid);
    while (query.step()) roots << query.row().integer(0);
  }
  const CategoryRepository categories(m_connection);
  bool rootKept = false;
  for (const qint64 root : roots) {
    if (categoryChangeWaits(root)) {
      rootKept = true;
      if (!waitsToBeSent("category", root)) queueAgain("category", root);
      continue;
    }
    const QList<qint64> below = categories.subtreeIds(root);
    QSet<qint64> kept;
    for (const qint64 id : below)
      if (id != root && categoryChangeWaits(id)) kept.insert(id);
    if (!kept.isEmpty()) {
      std::optional<qint64> rootParent;
      sqlite::Statement& parentOf = statement("SELECT parent_id FROM category WHERE id = ?");
      parentOf.bind(1, root);
      if (parentOf.step()) rootParent = parentOf.row().optionalInteger(0);
      parentOf.reset();
      for (const qint64 id : kept) {
        parentOf.bind(1, id);
        const std::optional<qint64> parent = parentOf.step() ? parentOf.row().optionalInteger(0) : std::nullopt;
        parentOf.reset();
        // One whose parent stays too moves with it.
        if (parent && kept.contains(*parent)) continue;
        statement("UPDATE category SET parent_id = ? WHERE id = ?").bindAll(rootParent, id).execute();
        if (!waitsToBeSent("category", id)) queueAgain("category", id);
      }
    }
    const QList<qint64> ids = categories.subtreeIds(root);
    sqlite::Statement detach = m_connection.prepare(
        "UPDATE note SET target_kind = 'none', target_id = NULL, target_key = NULL"
        " WHERE target_kind = 'category' AND target_id IN (" +
        sqlite::placeholders(ids.size()) + ")");
    int index = 0;
    for (const qint64 id : ids) detach.bind(++index, id);
    detach.execute();
    statement("DELETE FROM category WHERE id = ?").bind(1, root).execute();
  }
  m_categoryHashes.reset();
  if (!rootKept) statement("DELETE FROM filing_inbox WHERE category_uid = ?").bind(1, uid).execute();
}

// A category with a readable name is matched by the hash of that name under
// the current key (unkeyed without one); one whose name is still sealed by the
// hash it arrived with.
std::optional<qint64> FilingInbox::twinOf(const QString& nameHash) {
  if (nameHash.isEmpty()) return std::nullopt;
  if (!m_categoryHashes) {
    m_categoryHashes.emplace();
    const FilingNames& names = m_names.names;
    sqlite::Statement query = m_connection.prepare("SELECT id, uid, name, name_hash, synced_at FROM category");
    while (query.step()) {
      const sqlite::Row row = query.row();
      const QString name = row.text("name");
      const QString hash =
          name.trimmed().isEmpty() ? row.optionalText("name_hash").value_or(QString()) : names.hashOf(name.trimmed());
      if (!m_categoryHashes->contains(hash)) m_categoryHashes->insert(hash, row.integer("id"));
    }
  }
  const auto found = m_categoryHashes->constFind(nameHash);
  if (found == m_categoryHashes->constEnd()) return std::nullopt;
  return *found;
}

std::optional<qint64> FilingInbox::tagOf(const QString& group, const QString& nameHash) {
  if (!m_tagHashes) {
    m_tagHashes.emplace();
    const FilingNames& names = m_names.names;
    sqlite::Statement query = m_connection.prepare("SELECT id, tag_group, name FROM tag ORDER BY rowid");
    while (query.step()) {
      const std::pair<QString, QString> key{query.row().text(1),
                                            names.hashOf(query.row().optionalText(2).value_or(QString()))};
      if (!m_tagHashes->contains(key)) m_tagHashes->insert(key, query.row().integer(0));
    }
  }
  const auto found = m_tagHashes->constFind(std::pair(group, nameHash));
  if (found == m_tagHashes->constEnd()) return std::nullopt;
  return *found;
}

void FilingInbox::mergeInto(qint64 twinId, const QString& twinUid, const std::optional<QString>& twinSyncedAt,
                            const QString& uid, const std::optional<QString>& updatedAt, const QString& parentUid,
                            qint64 sort) {
  const bool theirsNewer = twinSyncedAt && updatedAt && *updatedAt > *twinSyncedAt;
  QString losing = uid;
  if (theirsNewer) {
    statement("UPDATE category SET uid = ?, synced_at = ?, sort = ? WHERE id = ?")
        .bindAll(uid, updatedAt, sort, twinId)
        .execute();
    setParent(twinId, parentUid);
    losing = twinUid;
  }
  if (losing.isEmpty()) return;
  statement("INSERT OR REPLACE INTO category_alias (uid, category_id) VALUES (?, ?)").bindAll(losing, twinId).execute();
  // The service is told to delete the losing copy. Each such deletion is a
  // row of its own: its local_id is minus its rowid (no category id is
  // negative), so a second merge before the next push cannot replace it.
  statement(
      "INSERT INTO sync_outbox (entity, gone, local_id, uid, queued_at)"
      " VALUES ('category', 1, -(SELECT ifnull(max(rowid), 0) + 1 FROM sync_outbox), ?, datetime('now'))")
      .bind(1, losing)
      .execute();
  statement("UPDATE sync_outbox SET local_id = -rowid WHERE rowid = ?").bind(1, m_connection.lastInsertId()).execute();
}

void FilingInbox::applyDescription(qint64 categoryId, const QJsonObject& item) {
  const std::optional<QString> received = textField(item, "enc_desc");
  if (!received) return;
  sqlite::Statement& read = statement("SELECT description, desc_synced FROM category WHERE id = ?");
  read.bind(1, categoryId);
  if (!read.step()) {
    read.reset();
    return;
  }
  const QString local = read.row().optionalText(0).value_or(QString());
  const QString synced = read.row().optionalText(1).value_or(QString());
  read.reset();
  if (local != synced) return;  // a local edit waits to be sent and wins
  // A description that does not open under the key held here never hides a
  // readable one: the local text stays and is sent again, sealed afresh.
  if (!received->isEmpty() && !local.isEmpty() && m_names.sealed() &&
      !FilingDescriptions(m_names.names.key()).open(*received)) {
    statement("UPDATE category SET desc_synced = NULL, enc_desc = NULL WHERE id = ?").bind(1, categoryId).execute();
    queueAgain("category", categoryId);
    return;
  }
  if (received->isEmpty())
    statement("UPDATE category SET description = NULL, desc_synced = NULL, enc_desc = NULL WHERE id = ?")
        .bind(1, categoryId)
        .execute();
  else
    statement("UPDATE category SET enc_desc = ? WHERE id = ?").bindAll(*received, categoryId).execute();
}

std::optional<qint64> FilingInbox::categoryByUidOrAlias(const QString& uid) {
  sqlite::Statement& byUid = statement("SELECT id FROM category WHERE uid = ?");
  byUid.bind(1, uid);
  std::optional<qint64> id;
  if (byUid.step()) id = byUid.row().integer(0);
  byUid.reset();
  if (id) return id;
  sqlite::Statement& byAlias = statement("SELECT category_id FROM category_alias WHERE uid = ?");
  byAlias.bind(1, uid);
  if (byAlias.step()) id = byAlias.row().integer(0);
  byAlias.reset();
  return id;
}

bool FilingInbox::makesCycle(qint64 categoryId, qint64 parentId) {
  QSet<qint64> visited;
  sqlite::Statement& up = statement("SELECT parent_id FROM category WHERE id = ?");
  std::optional<qint64> current = parentId;
  while (current) {
    if (*current == categoryId || visited.contains(*current)) {
      up.reset();
      return true;
    }
    visited.insert(*current);
    up.bind(1, *current);
    current = up.step() ? up.row().optionalInteger(0) : std::nullopt;
  }
  up.reset();
  return false;
}

void FilingInbox::setParent(qint64 categoryId, const QString& parentUid) {
  const auto makeTop = [&] {
    statement("UPDATE category SET parent_id = NULL, pending_parent_uid = NULL WHERE id = ?")
        .bind(1, categoryId)
        .execute();
  };
  if (parentUid.isEmpty()) return makeTop();
  const std::optional<qint64> parent = categoryByUidOrAlias(parentUid);
  if (!parent) {
    statement("UPDATE category SET pending_parent_uid = ? WHERE id = ?").bindAll(parentUid, categoryId).execute();
    return;
  }
  if (makesCycle(categoryId, *parent)) return makeTop();
  statement("UPDATE category SET parent_id = ?, pending_parent_uid = NULL WHERE id = ?")
      .bindAll(*parent, categoryId)
      .execute();
}

void FilingInbox::settlePendingParents() {
  QList<std::pair<qint64, QString>> pending;
  {
    sqlite::Statement query =
        m_connection.prepare("SELECT id, pending_parent_uid FROM category WHERE pending_parent_uid IS NOT NULL");
    while (query.step()) pending.append({query.row().integer(0), query.row().text(1)});
  }
  for (const auto& [id, parentUid] : pending) setParent(id, parentUid);
}

// --- file links -------------------------------------------------------------

FilingInbox::Link FilingInbox::linkOf(const QJsonObject& item, bool tag) {
  Link link;
  link.tag = tag;
  link.gone = deletedField(item);
  link.contentHash = trimmedText(item, "content_hash");
  const auto trimmed = [&](const char* key) -> std::optional<QString> {
    const std::optional<QString> text = textField(item, key);
    return text ? std::optional<QString>(text->trimmed()) : std::nullopt;
  };
  if (tag) {
    link.tagGroup = trimmed("tag_group");
    link.nameHash = trimmed("name_hash");
  } else {
    link.categoryUid = trimmed("category_uid");
  }
  return link;
}

bool FilingInbox::applyLink(const Link& link) {
  if (link.contentHash.isEmpty()) return false;
  std::optional<qint64> other;
  if (link.tag) {
    if (blank(link.tagGroup) || blank(link.nameHash)) return false;
    other = tagOf(*link.tagGroup, *link.nameHash);
  } else {
    if (blank(link.categoryUid)) return false;
    other = categoryByUidOrAlias(*link.categoryUid);
  }
  if (!other) return false;

  QList<qint64> files;
  sqlite::Statement& byHash = statement("SELECT id FROM file WHERE content_hash = ?");
  byHash.bind(1, link.contentHash);
  while (byHash.step()) files << byHash.row().integer(0);
  if (files.isEmpty()) return false;

  sqlite::Statement& write =
      link.tag ? (link.gone ? statement("DELETE FROM file_tag WHERE file_id = ? AND tag_id = ?")
                            : statement("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?) ON CONFLICT DO NOTHING"))
               : (link.gone ? statement("DELETE FROM file_category WHERE file_id = ? AND category_id = ?")
                            : statement("INSERT INTO file_category (file_id, category_id) VALUES (?, ?)"
                                        " ON CONFLICT DO NOTHING"));
  for (const qint64 file : files) {
    // A link made here and not yet sent outlives its removal elsewhere: it
    // goes out again with the next push.
    if (link.gone && linkWaits(link.tag, file, *other)) continue;
    write.bindAll(file, *other).execute();
  }
  return true;
}

void FilingInbox::holdLink(const Link& link) {
  if (link.contentHash.isEmpty()) return;
  statement(
      "INSERT OR REPLACE INTO filing_inbox (entity, gone, content_hash, category_uid, tag_group, name_hash, arrived_at)"
      " VALUES (?, ?, ?, ?, ?, ?, datetime('now'))")
      .bindAll(link.tag ? "file_tag" : "file_category", link.gone ? 1 : 0, link.contentHash, link.categoryUid,
               link.tagGroup, link.nameHash)
      .execute();
}

FilingInbox::Released FilingInbox::releaseHeld() {
  struct Held {
    qint64 rowid;
    Link link;
  };
  QList<Held> held;
  {
    sqlite::Statement query = m_connection.prepare(
        "SELECT i.rowid, i.entity, i.gone, i.content_hash, i.category_uid, i.tag_group, i.name_hash"
        " FROM filing_inbox i WHERE EXISTS (SELECT 1 FROM file f WHERE f.content_hash = i.content_hash)");
    while (query.step()) {
      const sqlite::Row row = query.row();
      held << Held{row.integer(0),
                   Link{row.text(1) == QLatin1String("file_tag"), row.integer(2) != 0, row.text(3),
                        row.optionalText(4), row.optionalText(5), row.optionalText(6)}};
    }
  }
  Released released;
  for (const Held& h : held) {
    if (!applyLink(h.link)) continue;
    statement("DELETE FROM filing_inbox WHERE rowid = ?").bind(1, h.rowid).execute();
    ++(h.link.tag ? released.fileTags : released.fileCategories);
  }
  return released;
}

// --- notes ------------------------------------------------------------------

std::optional<qint64> FilingInbox::localAnchor(const QString& kind, const std::optional<QString>& key) {
  if (!key || key->isEmpty()) return std::nullopt;
  if (kind == QLatin1String("file")) {
    sqlite::Statement& query = statement("SELECT min(id) AS id FROM file WHERE content_hash = ?");
    query.bind(1, *key);
    const std::optional<qint64> id = query.step() ? query.row().optionalInteger(0) : std::nullopt;
    query.reset();
    return id;
  }
  // A category is found under a uid it lost in a merge too.
  if (kind == QLatin1String("category")) return categoryByUidOrAlias(*key);
  return std::nullopt;
}

void FilingInbox::applyNote(const QJsonObject& item) {
  const QString uid = trimmedText(item, "uid");
  const bool deleted = deletedField(item);
  const std::optional<QString> kindField = textField(item, "target_kind");
  const QString kind = kindField ? kindField->trimmed() : QStringLiteral("none");
  QString keyText = trimmedText(item, "target_key");
  const std::optional<QString> scopeField = textField(item, "scope");
  const QString scope = scopeField ? scopeField->trimmed() : QStringLiteral("private");
  const QString sealedBody = textField(item, "enc_text").value_or(QString());
  const std::optional<QString> plainBody = textField(item, "text");
  const std::optional<QString> contextField = textField(item, "context");
  const qint64 theirs = numberField(item, "updated_at").value_or(0);
  const QString supersededBy = trimmedText(item, "superseded_by");
  const std::optional<qint64> pageNo = numberField(item, "page_no");
  const std::optional<qint64> x = numberField(item, "x"), y = numberField(item, "y"), w = numberField(item, "w"),
                              h = numberField(item, "h");
  if (uid.isEmpty()) return;
  if (deleted) {
    deleteNote(uid);
    return;
  }

  if (!kNoteKinds.contains(kind)) return;
  if (kind != QLatin1String("none") && keyText.isEmpty()) return;
  // A note on nothing has no key, whatever came with it.
  const std::optional<QString> key =
      kind == QLatin1String("none") || keyText.isEmpty() ? std::nullopt : std::optional<QString>(keyText);
  if (scope != QLatin1String("private") && scope != QLatin1String("vantorel")) return;
  const bool sealed = !sealedBody.isEmpty();
  const QString body = sealed ? sealedBody : plainBody.value_or(QString());
  if (body.isEmpty()) return;
  const std::optional<QString> context = scope == QLatin1String("vantorel") ? contextField : std::nullopt;
  const QString text = sealed ? QString() : body;
  const std::optional<QString> encText = sealed ? std::optional<QString>(body) : std::nullopt;
  const std::optional<qint64> anchor = localAnchor(kind, key);

  sqlite::Statement& lookup = statement(
      "SELECT id, updated_at, base_updated_at, target_kind, target_id, target_key, text, enc_text FROM note"
      " WHERE uid = ?");
  lookup.bind(1, uid);
  if (!lookup.step()) {
    lookup.reset();
    statement(
        "INSERT INTO note (uid, scope, target_kind, target_id, target_key, context_label, page_no, x, y, w, h, text,"
        " enc_text, created_at, updated_at, base_updated_at, base_target_kind, base_target_key, superseded_by)"
        " VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,nullif(?, ''))")
        .bindAll(uid, scope, kind, anchor, key, context, pageNo, x, y, w, h, text, encText, theirs, theirs, theirs,
                 kind, key, supersededBy)
        .execute();
    return;
  }
  const sqlite::Row row = lookup.row();
  const qint64 id = row.integer("id");
  const qint64 mine = row.optionalInteger("updated_at").value_or(0);
  const std::optional<qint64> base = row.optionalInteger("base_updated_at");
  const QString localKind = row.text("target_kind");
  const std::optional<qint64> localTargetId = row.optionalInteger("target_id");
  const std::optional<QString> localKey = row.optionalText("target_key");
  const bool readable = !row.optionalText("text").value_or(QString()).trimmed().isEmpty();
  const bool resealed = sealed && !readable && row.optionalText("enc_text").value_or(QString()) != body;
  lookup.reset();
  const bool edited = base && *base != mine;
  const auto putAside = [&] {
    if (sealed)
      statement(
          "UPDATE note SET conflict_enc_text = ?, conflict_text = NULL, conflict_updated_at = ?,"
          " conflict_target_kind = ?, conflict_target_key = ?, conflict_target_id = ?, conflict_page_no = ?"
          " WHERE id = ?")
          .bindAll(body, theirs, kind, key, anchor, pageNo, id)
          .execute();
    else
      statement(
          "UPDATE note SET conflict_text = ?, conflict_enc_text = NULL, conflict_updated_at = ?,"
          " conflict_target_kind = ?, conflict_target_key = ?, conflict_target_id = ?, conflict_page_no = ?"
          " WHERE id = ?")
          .bindAll(body, theirs, kind, key, anchor, pageNo, id)
          .execute();
  };

  if (!edited) {
    if (theirs == mine) {
      // This version is here already; but when it is still sealed here, the
      // same version sealed afresh (under a key that replaced the old one)
      // is the one that may open.
      if (resealed) statement("UPDATE note SET enc_text = ? WHERE id = ?").bindAll(body, id).execute();
      return;
    }
    // A version that does not open under the key held here (another key, or
    // damaged on the way) never replaces a readable text: it waits beside the
    // local one, which goes out again so the service keeps both. A device
    // without a key cannot tell a damaged version from a newer one it simply
    // cannot open yet; sending its older text back would go over that newer
    // edit, so it takes the version like any other, opened once the key is here.
    if (sealed && readable && m_names.sealed() && !FilingNotes(m_names.names.key()).open(body)) {
      putAside();
      queueAgain("note", id);
      return;
    }
    std::optional<qint64> targetId;
    if (kind == QLatin1String("file") || kind == QLatin1String("category"))
      targetId = anchor ? anchor : (localKind == kind && localKey == key ? localTargetId : std::nullopt);
    statement(
        "UPDATE note SET scope = ?, target_kind = ?, enc_text = ?, text = ?, target_key = ?, context_label = ?,"
        " target_id = ?, page_no = ?, updated_at = ?, base_updated_at = ?, base_text_hash = NULL,"
        " base_target_kind = ?, base_target_key = ? WHERE id = ?")
        .bindAll(scope, kind, encText, text, key, context, targetId, pageNo, theirs, theirs, kind, key, id)
        .execute();
    return;
  }
  // Edited here and unchanged there since the last agreement: the local edit
  // stays and goes out with the next push.
  if (theirs == *base) return;
  putAside();
}

// A note edited here that the service has not agreed to yet (its edit waits
// to be sent, or was made against another version than the one last agreed)
// outlives a deletion made elsewhere: its text stays, it loses its base (the
// service holds no version of it now) and goes out again as a note of its own.
void FilingInbox::deleteNote(const QString& uid) {
  sqlite::Statement& lookup = statement("SELECT id, updated_at, base_updated_at FROM note WHERE uid = ?");
  lookup.bind(1, uid);
  std::optional<qint64> editedId;
  while (lookup.step()) {
    const sqlite::Row row = lookup.row();
    const qint64 id = row.integer("id");
    const std::optional<qint64> base = row.optionalInteger("base_updated_at");
    const qint64 mine = row.optionalInteger("updated_at").value_or(0);
    if ((base && *base != mine) || waitsToBeSent("note", id)) editedId = id;
  }
  lookup.reset();
  if (!editedId) {
    statement("DELETE FROM note WHERE uid = ?").bind(1, uid).execute();
    return;
  }
  statement(
      "UPDATE note SET base_updated_at = NULL, base_text_hash = NULL, base_target_kind = NULL,"
      " base_target_key = NULL WHERE id = ?")
      .bind(1, *editedId)
      .execute();
  queueAgain("note", *editedId);
}

}  // namespace cartolan
