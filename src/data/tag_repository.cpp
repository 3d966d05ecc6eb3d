/*
 * Reads and changes tags and their links to files. Queries that return tags go through tags(),
 * which looks up the columns id, name and n by name, so each SQL text must supply all three. all()
 * and create() keep to the group 'free', while the methods that take a tag id accept a tag of
 * whatever group. scope() runs no file query itself but returns a condition for another query to
 * embed.
 */
#include "data/tag_repository.h"

#include <string>

#include "data/sqlite/transaction.h"

namespace cartolan {

namespace {

// Tags with their file count, followed by the rest of the query: the count is
// of links whose file exists and is present. Absent files keep their links for
// when they come back, but are not counted.
std::string countedTags(std::string_view rest) {
  // The text ends after "FROM tag t ", so rest can open with WHERE and use the alias t. Files
  // under a grant with enabled below 0 are not counted; a grant at 0 does not exclude its files.
  return std::string(
             "SELECT t.id, t.name, (SELECT count(*) FROM file_tag ft JOIN file f ON f.id = ft.file_id"
             " WHERE ft.tag_id = t.id AND f.present = 1"
             " AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)) AS n FROM tag t ") +
         std::string(rest);
}

constexpr std::string_view kUntag = "DELETE FROM file_tag WHERE file_id = ? AND tag_id = ?";

}  // namespace

QList<Tag> TagRepository::tags(std::string_view sql, std::optional<qint64> id) {
  sqlite::Statement statement = m_db.prepare(sql);
  // An id goes to parameter 1; without one, sql must have no parameters.
  if (id) statement.bind(1, *id);
  QList<Tag> out;
  while (statement.step()) {
    const sqlite::Row row = statement.row();
    out << Tag{row.integer("id"), row.text("name"), row.integer("n")};
  }
  return out;
}

QList<Tag> TagRepository::all() {
  return tags(countedTags("WHERE t.tag_group = 'free' ORDER BY t.name COLLATE NOCASE"), std::nullopt);
}

QList<Tag> TagRepository::tagsOf(qint64 fileId) {
  // n is a fixed 0 to satisfy tags(), so these results carry no file count.
  return tags(
      "SELECT t.id, t.name, 0 AS n FROM tag t JOIN file_tag ft ON ft.tag_id = t.id WHERE ft.file_id = ?"
      " ORDER BY t.name COLLATE NOCASE",
      fileId);
}

std::optional<Tag> TagRepository::byId(qint64 tagId) {
  const QList<Tag> found = tags(countedTags("WHERE t.id = ?"), tagId);
  if (found.isEmpty()) return std::nullopt;
  return found.first();
}

QList<qint64> TagRepository::fileIds(qint64 tagId, bool descending, FileSort sort) {
  // The sort text is joined in because SQL cannot bind an ORDER BY term as a parameter; the tag id
  // is bound.
  const QString sql = QStringLiteral(
                          "SELECT f.id FROM file f JOIN file_tag ft ON ft.file_id = f.id"
                          " WHERE ft.tag_id = ? AND f.present = 1"
                          " AND f.folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0) ORDER BY ") +
                      orderBy(sort, descending);
  sqlite::Statement statement = m_db.prepare(sql.toStdString());
  statement.bind(1, tagId);
  QList<qint64> out;
  while (statement.step()) out << statement.row().integer(0);
  return out;
}

qint64 TagRepository::create(const QString& name) {
  const QString trimmed = name.trimmed();
  // NOCASE folds ASCII letters only. With "Travel" stored, " travel " returns that tag's id and
  // keeps the stored spelling; among several matches the lowest id wins.
  const auto existing = m_db.queryValue(
      "SELECT id FROM tag WHERE tag_group = 'free' AND name = ? COLLATE NOCASE ORDER BY id LIMIT 1", trimmed);
  if (existing) return std::get<qint64>(*existing);
  m_db.execute("INSERT INTO tag (tag_group, name, show_on_rows) VALUES ('free', ?, 1)", trimmed);
  return m_db.lastInsertId();
}

void TagRepository::rename(qint64 tagId, const QString& name) {
  m_db.execute("UPDATE tag SET name = ? WHERE id = ?", name.trimmed(), tagId);
}

void TagRepository::deleteTag(qint64 tagId) {
  // One transaction, so a failure in either delete undoes both.
  sqlite::inTransaction(m_db, sqlite::Transaction::Kind::Deferred, [&] {
    // A waiting link change of the deleted tag would otherwise stay under a tag
    // id that SQLite may give to the next new tag.
    m_db.execute("DELETE FROM sync_outbox WHERE entity = 'file_tag' AND other_id = ?", tagId);
    m_db.execute("DELETE FROM tag WHERE id = ?", tagId);
  });
}

void TagRepository::apply(qint64 tagId, qint64 fileId) {
  // Applying a tag twice leaves the one link and raises no error.
  m_db.execute("INSERT INTO file_tag (file_id, tag_id) VALUES (?, ?) ON CONFLICT DO NOTHING", fileId, tagId);
}

void TagRepository::remove(qint64 tagId, qint64 fileId) {
  m_db.execute(kUntag, fileId, tagId);
}

bool TagRepository::toggle(qint64 tagId, qint64 fileId) {
  // A deleted row means the link existed, so the file is now untagged and the answer is false;
  // with 0 rows the link is added and the answer is true.
  if (m_db.execute(kUntag, fileId, tagId) > 0) return false;
  apply(tagId, fileId);
  return true;
}

Scope TagRepository::scope(qint64 tagId) {
  const std::optional<Tag> tag = byId(tagId);
  // An unknown tag id gives a null scope, which callers must expect.
  if (!tag) return nullptr;
  return std::make_shared<const ScopeFilter>(
      tag->name,
      [tagId](const QString& alias) {
        // For alias "f" the condition starts "f.id IN (", with the tag id as its one bound value.
        // It tests the link alone, not present as fileIds() does. The id is captured by value
        // because the lambda outlives this call.
        return SqlFragment{alias + QStringLiteral(".id IN (SELECT file_id FROM file_tag WHERE tag_id = ?)"),
                           {sqlite::Value(tagId)}};
      },
      ScopeKind::tag, tagId);
}

}  // namespace cartolan
