#include "data/file_repository.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "data/file_types.h"
#include "data/kept_pages_root.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/placeholders.h"
#include "data/sqlite/statement.h"
#include "data/sqlite/transaction.h"

namespace cartolan {

namespace {

using sqlite::Connection;
using sqlite::placeholders;
using sqlite::Statement;
using sqlite::Value;

// The formats that can stand for the same document; every other format keeps
// its own row even beside a same-named file.
const QStringList& duplicateFormats() {
  static const QStringList list = {"pdf", "epub", "mobi", "docx", "odt", "rtf", "txt"};
  return list;
}

// The distinct folders of a list, in their first order: a folder named twice
// must not be counted twice when batches are summed.
QStringList distinctDirs(const QStringList& dirs) {
  QStringList result = dirs;
  result.removeDuplicates();
  return result;
}

// Runs body(sqlText, arguments) for each batch of at most kFolderBatch folders,
// where the SQL text is `prefix` followed by the batch's placeholders and ")",
// and the arguments are the grant id followed by the batch's folders.
template <class F>
void forEachFolderBatch(qint64 grantId, const QStringList& dirs, const std::string& prefix, F&& body) {
  for (qsizetype start = 0; start < dirs.size(); start += FileRepository::kFolderBatch) {
    const qsizetype count = std::min<qsizetype>(FileRepository::kFolderBatch, dirs.size() - start);
    std::vector<Value> arguments;
    arguments.reserve(size_t(count) + 1);
    arguments.emplace_back(grantId);
    for (qsizetype i = start; i < start + count; ++i) arguments.emplace_back(dirs.at(i));
    body(prefix + placeholders(count) + ")", arguments);
  }
}

// Deletes the file rows that `condition` selects (an SQL condition over table
// file, with its arguments), with everything that hangs on them.
//
// The full-text table keeps no content of its own, so its rows cannot follow
// the passages by a cascade: they are removed by passage id first. Notes are
// never deleted with a file, and must never show on a later file that SQLite
// gives the same id: a note keeps its content key (the anchor other devices
// understand, by which it finds its file again) and drops the local id; a note
// without a key becomes a free note the user can connect again.
void deleteFilesWhere(Connection& db, const std::string& condition, const std::vector<Value>& arguments,
                      qint64 now) {
  const std::string files = "(SELECT id FROM file WHERE " + condition + ")";
  const auto run = [&](const std::string& sql, std::optional<qint64> leading = std::nullopt) {
    Statement statement = db.prepare(sql);
    int first = 1;
    if (leading) statement.bind(first++, *leading);
    statement.bindValues(arguments, first);
    statement.execute();
  };
  run("DELETE FROM chunk_fts WHERE rowid IN (SELECT c.id FROM chunk c WHERE c.file_id IN " + files + ")");
  run("UPDATE note SET target_id = NULL"
      " WHERE target_kind = 'file' AND target_key IS NOT NULL AND target_id IN " + files);
  run("UPDATE note SET target_kind = 'none', target_id = NULL, updated_at = ?"
      " WHERE target_kind = 'file' AND target_key IS NULL AND target_id IN " + files,
      now);
  // The other device's version of a conflicted note may point at the file too;
  // choosing it later must not move the note to a stranger either.
  run("UPDATE note SET conflict_target_id = NULL,"
      " conflict_target_kind = CASE WHEN conflict_target_key IS NULL THEN 'none' ELSE conflict_target_kind END"
      " WHERE conflict_target_kind = 'file' AND conflict_target_id IN " + files);
  // Forgetting is local: nothing is announced for a file that is gone, and a
  // waiting link change must not stay behind under a file id that SQLite may
  // give to the next new file, which would then seem to carry the tag.
  run("DELETE FROM sync_outbox WHERE entity IN ('file_tag', 'file_category') AND file_id IN " + files);
  // What a reading cut short kept of a file goes with its row: a later file
  // given the same id is another file. Few files have any.
  QList<qint64> keptGone;
  const QString database = db.fileName();
  for (const qint64 id : keptPagesIds(database)) {
    Statement among = db.prepare("SELECT 1 FROM file WHERE id = ? AND (" + condition + ")");
    among.bind(1, id);
    among.bindValues(arguments, 2);
    if (among.step()) keptGone.append(id);
  }
  run("DELETE FROM file WHERE " + condition);
  dropKeptPagesOf(database, keptGone);
}

// The pair's shared trailing folders dropped: Papers/2019/Tax to
// Archive/2019/Tax gives Papers to Archive.
std::pair<QString, QString> renamedPart(QString from, QString to) {
  while (from.contains(QLatin1Char('/')) && to.contains(QLatin1Char('/'))) {
    const qsizetype fromCut = from.lastIndexOf(QLatin1Char('/'));
    const qsizetype toCut = to.lastIndexOf(QLatin1Char('/'));
    if (QStringView(from).mid(fromCut) != QStringView(to).mid(toCut)) break;
    from.truncate(fromCut);
    to.truncate(toCut);
  }
  return {from, to};
}

// One entry recorded as a new row, waiting for move reconciliation.
struct AddedRow {
  qint64 id;
  const ScanEntry* entry;
  QString dirPath;
};

}  // namespace

QString ScanEntry::dirPath() const {
  const qsizetype slash = relPath.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : relPath.left(slash);
}

QString ScanEntry::baseName() const {
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  return (dot > 0 ? name.left(dot) : name).toLower();
}

QString ScanStats::toString() const {
  return QStringLiteral("added=%1 changed=%2 unchanged=%3 skipped=%4 absent=%5 returned=%6 moved=%7")
      .arg(added)
      .arg(changed)
      .arg(unchanged)
      .arg(skipped)
      .arg(absent)
      .arg(returned)
      .arg(moved);
}

FileRepository::FileRepository(sqlite::Connection& connection, Clock clock)
    : m_connection(connection), m_clock(std::move(clock)) {}

qint64 FileRepository::now() const {
  if (m_clock) return m_clock();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ScanStats FileRepository::applyScan(qint64 grantId, const QList<ScanEntry>& entries) {
  const qint64 scanTime = now();
  ScanStats stats;
  const FolderRuleSet rules = folderRulesOf(grantId);

  sqlite::Transaction transaction(m_connection);

  Statement lookup = m_connection.prepare(
      "SELECT id, size_bytes, modified_at, present, rel_path, dir_path, base_name, display_name"
      " FROM file WHERE uri = ?");
  Statement insert = m_connection.prepare(
      "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, index_status, first_seen_at, last_seen_at, present)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?, 1)");
  Statement seen = m_connection.prepare("UPDATE file SET last_seen_at = ? WHERE id = ?");
  Statement seenRenamed = m_connection.prepare(
      "UPDATE file SET rel_path = ?, dir_path = ?, base_name = ?, display_name = ?, last_seen_at = ?, present = 1"
      " WHERE id = ?");
  // A changed file keeps nothing read from its old content. Its fingerprint
  // recipe goes with the fingerprint, so that the fingerprint pass (which picks
  // files without a recipe) takes the file again.
  Statement rewrite = m_connection.prepare(
      "UPDATE file SET rel_path = ?, dir_path = ?, base_name = ?, display_name = ?, ext = ?, size_bytes = ?,"
      " modified_at = ?, content_hash = NULL, content_hash_recipe = NULL, page_count = NULL,"
      " text_layer_pages = NULL, scanned_pages = NULL, indexed_at = NULL, index_status = 'pending',"
      " pages_done = 0, deep_pages = 0, last_seen_at = ?, present = 1 WHERE id = ?");
  Statement discard[] = {
      m_connection.prepare("DELETE FROM chunk_fts WHERE rowid IN (SELECT id FROM chunk WHERE file_id = ?)"),
      m_connection.prepare("DELETE FROM chunk WHERE file_id = ?"),
      m_connection.prepare("DELETE FROM page WHERE file_id = ?"),
      m_connection.prepare("DELETE FROM image WHERE file_id = ?"),
      m_connection.prepare("DELETE FROM file_vec WHERE file_id = ?"),
      m_connection.prepare("DELETE FROM index_job WHERE file_id = ?"),
  };

  std::vector<AddedRow> added;
  for (const ScanEntry& entry : entries) {
    const QString ext = extensionOf(entry.name);
    if (!isIndexable(ext)) {
      ++stats.skipped;
      continue;
    }
    const QString dirPath = entry.dirPath();
    if (!rules.isEmpty() && rules.modeFor(dirPath) == FolderMode::skip) {
      ++stats.folderSkipped;
      continue;
    }
    const QString baseName = entry.baseName();

    lookup.bindAll(entry.uri);
    if (!lookup.step()) {
      insert.bindAll(grantId, entry.uri, entry.relPath, dirPath, baseName, entry.name, ext, entry.sizeBytes,
                     entry.modifiedAt, scanTime, scanTime);
      insert.execute();
      added.push_back({m_connection.lastInsertId(), &entry, dirPath});
      ++stats.added;
      continue;
    }
    const sqlite::Row row = lookup.row();
    const qint64 id = row.integer(0);
    const bool wasPresent = row.integer(3) == 1;
    if (row.integer(1) != entry.sizeBytes || row.integer(2) != entry.modifiedAt) {
      lookup.reset();
      for (Statement& statement : discard) {
        statement.bindAll(id);
        statement.execute();
      }
      rewrite.bindAll(entry.relPath, dirPath, baseName, entry.name, ext, entry.sizeBytes, entry.modifiedAt,
                      scanTime, id);
      rewrite.execute();
      ++stats.changed;
      continue;
    }
    const bool sameNames = row.text(4) == entry.relPath && row.text(5) == dirPath && row.text(6) == baseName &&
                           row.text(7) == entry.name;
    lookup.reset();
    if (wasPresent && sameNames) {
      seen.bindAll(scanTime, id);
      seen.execute();
    } else {
      seenRenamed.bindAll(entry.relPath, dirPath, baseName, entry.name, scanTime, id);
      seenRenamed.execute();
    }
    ++(wasPresent ? stats.unchanged : stats.returned);
  }

  // Move reconciliation: a new row whose name, size and time match exactly one
  // row this scan did not see is that file, moved; the old row takes its place
  // so that it keeps its id and all that hangs on it.
  QList<std::pair<QString, QString>> movedDirs;
  if (!added.empty() &&
      m_connection.queryValue("SELECT 1 FROM file WHERE folder_grant_id = ? AND last_seen_at < ? LIMIT 1", grantId,
                              scanTime)) {
    Statement candidates = m_connection.prepare(
        "SELECT id, dir_path FROM file WHERE folder_grant_id = ? AND display_name = ? AND size_bytes = ?"
        " AND modified_at = ? AND last_seen_at < ? LIMIT 2");
    Statement dropNew = m_connection.prepare("DELETE FROM file WHERE id = ?");
    Statement takeOver = m_connection.prepare(
        "UPDATE file SET uri = ?, rel_path = ?, dir_path = ?, last_seen_at = ?, present = 1 WHERE id = ?");
    for (const AddedRow& row : added) {
      candidates.bindAll(grantId, row.entry->name, row.entry->sizeBytes, row.entry->modifiedAt, scanTime);
      qint64 oldId = 0;
      QString oldDir;
      int found = 0;
      while (candidates.step()) {
        if (++found == 1) {
          oldId = candidates.row().integer(0);
          oldDir = candidates.row().text(1);
        }
      }
      if (found != 1) continue;
      dropNew.bindAll(row.id);
      dropNew.execute();
      takeOver.bindAll(row.entry->uri, row.entry->relPath, row.dirPath, scanTime, oldId);
      takeOver.execute();
      --stats.added;
      ++stats.moved;
      if (oldDir != row.dirPath) movedDirs.append({oldDir, row.dirPath});
    }
  }
  if (!movedDirs.isEmpty()) rewriteRenamedFolderRules(grantId, scanTime, movedDirs);

  if (!rules.isEmpty()) stats.folderSkipped += forgetDirsInTransaction(grantId, rules.skippedAmong(dirPathsOf(grantId)), scanTime);

  stats.absent = m_connection.execute(
      "UPDATE file SET present = 0 WHERE folder_grant_id = ? AND present = 1 AND last_seen_at < ?", grantId,
      scanTime);
  dropQuickJobsOfAbsent(grantId);
  updateFileCount(grantId);

  transaction.commit();
  return stats;
}

void FileRepository::rewriteRenamedFolderRules(qint64 grantId, qint64 scanTime,
                                               const QList<std::pair<QString, QString>>& movedDirs) {
  // Where the files of each old folder went. A folder whose files went to
  // different places was not renamed.
  QHash<QString, QSet<QString>> destinations;
  QStringList order;
  for (const auto& [from, to] : movedDirs) {
    const auto [oldFolder, newFolder] = renamedPart(from, to);
    if (oldFolder.isEmpty() || newFolder.isEmpty()) continue;
    if (!destinations.contains(oldFolder)) order.append(oldFolder);
    destinations[oldFolder].insert(newFolder);
  }
  QList<std::pair<QString, QString>> renamed;
  for (const QString& oldFolder : order) {
    const QSet<QString>& to = destinations.value(oldFolder);
    if (to.size() == 1) renamed.append({oldFolder, *to.begin()});
  }
  if (renamed.isEmpty() || !m_connection.queryValue("SELECT 1 FROM category_rule WHERE kind = 'glob' LIMIT 1"))
    return;

  QStringList seenDirs;
  {
    Statement statement = m_connection.prepare(
        "SELECT DISTINCT dir_path FROM file WHERE folder_grant_id = ? AND last_seen_at = ?");
    statement.bindAll(grantId, scanTime);
    while (statement.step()) seenDirs.append(statement.row().text(0));
  }
  // Folder values under `old`: the value itself or anything beginning with
  // old + "/", tested as the range [old + "/", old + "0") since "0" follows "/".
  Statement rewrite = m_connection.prepare(
      "UPDATE category_rule SET value = ?1 || substr(value, length(?2) + 1)"
      " WHERE kind = 'glob' AND (value = ?2 OR (value >= ?2 || '/' AND value < ?2 || '0'))");
  for (const auto& [oldFolder, newFolder] : renamed) {
    const bool stillThere = std::any_of(seenDirs.cbegin(), seenDirs.cend(), [&](const QString& dir) {
      return FolderRuleSet::covers(oldFolder, dir);
    });
    if (stillThere) continue;
    rewrite.bindAll(newFolder, oldFolder);
    rewrite.execute();
  }
}

int FileRepository::resolveDuplicates() {
  return sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    // What the rows should be: per (grant, dir_path, base_name) group of present
    // rows in the formats that can stand for one document, every row but the
    // best ranked one points at it. A dir_path is relative to its grant, so the
    // grant is part of the place: the top folders of two grants are different
    // folders.
    QHash<qint64, qint64> wanted;  // duplicate id -> kept id
    {
      const QStringList& formats = duplicateFormats();
      Statement statement = m_connection.prepare(
          "SELECT id, folder_grant_id, dir_path, base_name, ext FROM file WHERE present = 1 AND ext IN (" +
          placeholders(formats.size()) + ") ORDER BY folder_grant_id, dir_path, base_name, id");
      for (int i = 0; i < formats.size(); ++i) statement.bind(i + 1, formats.at(i));
      qint64 groupGrant = 0;
      QString groupDir, groupBase;
      std::vector<std::pair<int, qint64>> group;  // (rank, id), ids ascending
      const auto closeGroup = [&] {
        if (group.size() >= 2) {
          const auto best = std::min_element(group.begin(), group.end());
          for (const auto& member : group)
            if (member.second != best->second) wanted.insert(member.second, best->second);
        }
        group.clear();
      };
      while (statement.step()) {
        const sqlite::Row row = statement.row();
        const qint64 grant = row.integer(1);
        const QString dir = row.text(2);
        const QString base = row.text(3);
        if (group.empty() || grant != groupGrant || dir != groupDir || base != groupBase) {
          closeGroup();
          groupGrant = grant;
          groupDir = dir;
          groupBase = base;
        }
        group.emplace_back(formatRank(row.text(4)), row.integer(0));
      }
      closeGroup();
    }

    // The rows as they are; only those that differ are written.
    QHash<qint64, std::pair<std::optional<qint64>, bool>> current;  // id -> (primary, skipped)
    {
      Statement statement = m_connection.prepare(
          "SELECT id, primary_file_id, index_status = 'skipped' FROM file"
          " WHERE primary_file_id IS NOT NULL OR index_status = 'skipped'");
      while (statement.step()) {
        const sqlite::Row row = statement.row();
        current.insert(row.integer(0), {row.optionalInteger(1), row.integer(2) != 0});
      }
    }
    Statement release = m_connection.prepare(
        "UPDATE file SET primary_file_id = NULL,"
        " index_status = CASE index_status WHEN 'skipped' THEN 'pending' ELSE index_status END WHERE id = ?");
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
      if (wanted.contains(it.key())) continue;
      release.bindAll(it.key());
      release.execute();
    }
    Statement mark = m_connection.prepare("UPDATE file SET primary_file_id = ?, index_status = 'skipped' WHERE id = ?");
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
      const auto now = current.constFind(it.key());
      if (now != current.cend() && now->first == it.value() && now->second) continue;
      mark.bindAll(it.value(), it.key());
      mark.execute();
    }
    return int(wanted.size());
  });
}

void FileRepository::requestReindex(qint64 fileId) {
  const qint64 at = now();
  sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    m_connection.execute(
        "UPDATE file SET index_status = 'pending', pages_done = 0, deep_pages = 0, text_layer_rejected = 0"
        " WHERE id = ?",
        fileId);
    // Written here rather than through the job queue's enqueue: a re-read starts
    // the file's quick read over, so an existing job is reset to exactly these
    // values (attempts and retry delay gone, also from a finished or failed job),
    // where enqueue keeps a job's attempts and a finished job finished.
    m_connection.execute(
        "INSERT INTO index_job (file_id, pass, priority, state, attempts, not_before, updated_at)"
        " VALUES (?1, 'A', 10, 'queued', 0, 0, ?2)"
        " ON CONFLICT (file_id, pass) DO UPDATE SET priority = 10, state = 'queued', attempts = 0,"
        " not_before = 0, updated_at = excluded.updated_at",
        fileId, at);
    m_connection.execute(
        "UPDATE index_job SET state = 'queued', attempts = 0, priority = 10, updated_at = ?"
        " WHERE file_id = ? AND pass = 'B'",
        at, fileId);
    m_connection.execute("DELETE FROM index_job WHERE file_id = ? AND pass = 'C'", fileId);
  });
}

int FileRepository::forgetGrant(qint64 grantId) {
  const int count = int(fileCountOf(grantId));
  markForRemoval(grantId);
  finishRemovals(m_connection, {}, [this] { return now(); });
  return count;
}

void FileRepository::markForRemoval(qint64 grantId) {
  m_connection.execute("UPDATE folder_grant SET enabled = ? WHERE id = ?", kRemoving, grantId);
}

bool FileRepository::removalsLeft(Connection& connection) {
  return connection.queryInteger("SELECT EXISTS (SELECT 1 FROM folder_grant WHERE enabled = ?)", kRemoving) != 0;
}

QString FileRepository::inKeptFolder(Connection& connection, const QString& alias) {
  if (!removalsLeft(connection)) return {};
  return alias + QStringLiteral(".folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled = %1)").arg(kRemoving);
}

bool FileRepository::removeSlice(Connection& connection, qint64 now) {
  return sqlite::inTransaction(connection, sqlite::Transaction::Kind::Immediate, [&] {
    const auto firstId = [&](const char* sql, std::optional<qint64> argument) -> std::optional<qint64> {
      sqlite::CachedStatement select = connection.prepareCached(sql);
      if (argument) select->bindAll(*argument);
      if (!select->step()) return std::nullopt;
      return select->row().integer(0);
    };
    const std::optional<qint64> grant =
        firstId("SELECT id FROM folder_grant WHERE enabled = ? ORDER BY id LIMIT 1", kRemoving);
    if (!grant) return false;
    const qint64 grantId = *grant;
    int passagesLeft = kRemovalPassages;
    int filesLeft = kRemovalFiles;
    while (passagesLeft > 0 && filesLeft > 0) {
      // The grant's files one after another, lowest id first (its index
      // gives them in that order); the passages of each from its last on.
      const std::optional<qint64> file =
          firstId("SELECT id FROM file WHERE folder_grant_id = ? ORDER BY id LIMIT 1", grantId);
      if (!file) {
        // The folder's rules go with its row.
        connection.execute("DELETE FROM folder_grant WHERE id = ?", grantId);
        return true;
      }
      const qint64 fileId = *file;
      QList<qint64> passages;
      {
        Statement select = connection.prepare("SELECT id FROM chunk WHERE file_id = ? ORDER BY id DESC LIMIT ?");
        select.bindAll(fileId, passagesLeft + 1);
        while (select.step()) passages << select.row().integer(0);
      }
      const bool wholeFile = passages.size() <= passagesLeft;
      if (!wholeFile) passages.removeLast();
      {
        // The full-text table keeps no content: its rows go by passage id,
        // before their passages.
        sqlite::CachedStatement removeRow = connection.prepareCached("DELETE FROM chunk_fts WHERE rowid = ?");
        sqlite::CachedStatement removePassage = connection.prepareCached("DELETE FROM chunk WHERE id = ?");
        for (const qint64 id : std::as_const(passages)) {
          removeRow->bindAll(id);
          removeRow->execute();
          removePassage->bindAll(id);
          removePassage->execute();
        }
      }
      passagesLeft -= int(passages.size());
      if (!wholeFile) break;
      deleteFilesWhere(connection, "id = ?", {Value(fileId)}, now);
      --filesLeft;
    }
    return true;
  });
}

void FileRepository::finishRemovals(Connection& connection, const std::function<void()>& betweenSlices,
                                    const Clock& clock) {
  using namespace std::chrono;
  for (bool first = true;; first = false) {
    if (!first && betweenSlices) betweenSlices();
    const qint64 at =
        clock ? clock() : duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    if (!removeSlice(connection, at)) return;
  }
}

int FileRepository::forgetDirs(qint64 grantId, const QStringList& dirs) {
  return sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred,
                               [&] { return forgetDirsInTransaction(grantId, dirs, now()); });
}

int FileRepository::forgetDirsInTransaction(qint64 grantId, const QStringList& dirs, qint64 at) {
  const QStringList distinct = distinctDirs(dirs);
  const qint64 count = fileCountIn(grantId, distinct);
  if (count == 0) return 0;
  forEachFolderBatch(grantId, distinct, "folder_grant_id = ? AND dir_path IN (",
                     [&](const std::string& condition, const std::vector<Value>& arguments) {
                       deleteFilesWhere(m_connection, condition, arguments, at);
                     });
  updateFileCount(grantId);
  return int(count);
}

int FileRepository::setAsideDirs(qint64 grantId, const QStringList& dirs) { return setSearchable(grantId, dirs, false); }

int FileRepository::restoreDirs(qint64 grantId, const QStringList& dirs) { return setSearchable(grantId, dirs, true); }

int FileRepository::setSearchable(qint64 grantId, const QStringList& dirs, bool searchable) {
  if (dirs.isEmpty()) return 0;
  return sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    int changed = 0;
    const std::string prefix = searchable
                                   ? "UPDATE file SET searchable = 1 WHERE searchable = 0 AND folder_grant_id = ? AND dir_path IN ("
                                   : "UPDATE file SET searchable = 0 WHERE searchable = 1 AND folder_grant_id = ? AND dir_path IN (";
    forEachFolderBatch(grantId, distinctDirs(dirs), prefix, [&](const std::string& sql, const std::vector<Value>& arguments) {
      Statement statement = m_connection.prepare(sql);
      statement.bindValues(arguments);
      changed += statement.execute();
    });
    return changed;
  });
}

qint64 FileRepository::fileCountOf(qint64 grantId) {
  return m_connection.queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = ?", grantId);
}

qint64 FileRepository::fileCountIn(qint64 grantId, const QStringList& dirs) {
  qint64 count = 0;
  forEachFolderBatch(grantId, distinctDirs(dirs), "SELECT count(*) FROM file WHERE folder_grant_id = ? AND dir_path IN (",
                     [&](const std::string& sql, const std::vector<Value>& arguments) {
                       Statement statement = m_connection.prepare(sql);
                       statement.bindValues(arguments);
                       if (statement.step()) count += statement.row().integer(0);
                     });
  return count;
}

QStringList FileRepository::dirPathsOf(qint64 grantId) {
  QStringList dirs;
  Statement statement = m_connection.prepare("SELECT DISTINCT dir_path FROM file WHERE folder_grant_id = ? ORDER BY dir_path");
  statement.bindAll(grantId);
  while (statement.step()) dirs.append(statement.row().text(0));
  return dirs;
}

QMap<QString, qint64> FileRepository::dirCountsOf(qint64 grantId) {
  QMap<QString, qint64> counts;
  Statement statement = m_connection.prepare(
      "SELECT dir_path, count(*) FROM file WHERE folder_grant_id = ? GROUP BY dir_path");
  statement.bindAll(grantId);
  while (statement.step()) counts.insert(statement.row().text(0), statement.row().integer(1));
  return counts;
}

QMap<QString, qint64> FileRepository::dirCountsEverywhere() {
  QMap<QString, qint64> counts;
  Statement statement = m_connection.prepare(
      "SELECT dir_path, count(*) FROM file WHERE present = 1 AND primary_file_id IS NULL AND dir_path <> ''"
      " GROUP BY dir_path");
  while (statement.step()) counts.insert(statement.row().text(0), statement.row().integer(1));
  return counts;
}

QList<std::pair<QString, qint64>> FileRepository::setAsideDirCounts(qint64 grantId) {
  QList<std::pair<QString, qint64>> counts;
  Statement statement = m_connection.prepare(
      "SELECT dir_path, count(*) c FROM file INDEXED BY file_set_aside"
      " WHERE folder_grant_id = ? AND present = 1 AND searchable = 0 GROUP BY dir_path ORDER BY c DESC, dir_path");
  statement.bindAll(grantId);
  while (statement.step()) counts.append({statement.row().text(0), statement.row().integer(1)});
  return counts;
}

FolderRuleSet FileRepository::folderRulesOf(qint64 grantId) {
  QList<FolderRuleSet::Rule> rules;
  Statement statement = m_connection.prepare("SELECT dir_path, mode FROM folder_rule WHERE folder_grant_id = ? ORDER BY id");
  statement.bindAll(grantId);
  while (statement.step())
    rules.append({statement.row().text(0), folderModeFromText(statement.row().text(1))});
  return FolderRuleSet(rules);
}

bool FileRepository::markMissing(qint64 fileId) {
  return sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    Statement select = m_connection.prepare("SELECT folder_grant_id FROM file WHERE id = ? AND present = 1");
    select.bindAll(fileId);
    if (!select.step()) return false;
    const qint64 grant = select.row().integer(0);
    select.reset();
    m_connection.execute("UPDATE file SET present = 0 WHERE id = ?", fileId);
    dropQuickJobsOfAbsent(std::nullopt, fileId);
    updateFileCount(grant);
    return true;
  });
}

void FileRepository::dropQuickJobsOfAbsent(std::optional<qint64> grantId, std::optional<qint64> fileId) {
  // Waiting (or being read, by a run that will find nothing to store) is no
  // state for a file that is not there: it would be claimed, charged an
  // attempt and counted as work to do. Finished and failed jobs keep what
  // they say about the file.
  if (fileId) {
    m_connection.execute(
        "DELETE FROM index_job WHERE file_id = ? AND pass = 'A' AND state IN ('queued', 'running')", *fileId);
    return;
  }
  m_connection.execute(
      "DELETE FROM index_job WHERE pass = 'A' AND state IN ('queued', 'running') AND file_id IN"
      " (SELECT id FROM file WHERE folder_grant_id = ? AND present = 0)",
      *grantId);
}

void FileRepository::updateFileCount(qint64 grantId) {
  m_connection.execute(
      "UPDATE folder_grant SET file_count = (SELECT count(*) FROM file WHERE folder_grant_id = ?1 AND present = 1)"
      " WHERE id = ?1",
      grantId);
}

}  // namespace cartolan
