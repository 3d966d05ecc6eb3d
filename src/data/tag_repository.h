// The user's tags (table tag, group "free") and which files carry them (table
// file_tag), over the shared connection.
//
// Putting a tag on a file or taking it off is logged into the sync outbox by
// the schema's triggers, one row per pair; this repository adds nothing to
// them, and only drops the waiting rows of a tag it deletes. A pair that already exists is skipped with ON CONFLICT DO NOTHING and
// never INSERT OR IGNORE: an OR clause would pass on to the triggers' own
// INSERT OR REPLACE, leaving an earlier "gone" row of the pair in the outbox.
//
// Names are compared without regard to case as SQLite's NOCASE does it, which
// folds only the ASCII letters A to Z: "Tax" and "TAX" are one name, "Été" and
// "ÉTÉ" are two. The ordering of the lists uses the same rule.
//
// User-interface thread only; each operation is one statement (toggle and
// create two), with no transaction of its own. Database errors (sqlite::Error)
// pass to the caller.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "data/file_sort.h"
#include "data/scope_filter.h"
#include "data/sqlite/connection.h"

namespace cartolan {

struct Tag {
  qint64 id = 0;
  QString name;
  // The present files that carry the tag; 0 in the tags of one file, where it is not counted.
  qint64 fileCount = 0;

  bool operator==(const Tag&) const = default;
};

class TagRepository {
 public:
  // The connection must outlive the repository.
  explicit TagRepository(sqlite::Connection& db) : m_db(db) {}

  // Every tag of the group "free" with its file count, by name.
  QList<Tag> all();
  // The tags on a file, of any group, by name; counts 0.
  QList<Tag> tagsOf(qint64 fileId);
  // The tag with its file count; none when there is no such tag.
  std::optional<Tag> byId(qint64 tagId);
  // The present files that carry the tag, in the order of sort (FileSort's orderBy).
  QList<qint64> fileIds(qint64 tagId, bool descending, FileSort sort);

  // The free tag whose name is the trimmed name (case aside), else a new free
  // tag of the trimmed name as typed; gives its id. The name is not checked
  // for being empty: the screens ask for a non-empty one.
  qint64 create(const QString& name);
  // Sets the trimmed name. A name another free tag has with exactly the same
  // characters fails with the table's unique-constraint error.
  void rename(qint64 tagId, const QString& name);
  // Deletes the tag; its links to files go with it and queue nothing, and
  // their waiting sync changes go too. One transaction.
  void deleteTag(qint64 tagId);

  // Puts the tag on the file; nothing happens (nothing is queued) when it is on already.
  void apply(qint64 tagId, qint64 fileId);
  // Takes the tag off the file; nothing happens when it was not on.
  void remove(qint64 tagId, qint64 fileId);
  // Takes the tag off when the file carries it, else puts it on; true when the
  // file carries it afterwards.
  bool toggle(qint64 tagId, qint64 fileId);

  // The search scope of the files carrying the tag, labelled with the tag's
  // name as it is now (a later rename does not change it); nullptr for an
  // unknown tag.
  Scope scope(qint64 tagId);

 private:
  QList<Tag> tags(std::string_view sql, std::optional<qint64> id);

  sqlite::Connection& m_db;
};

}  // namespace cartolan
