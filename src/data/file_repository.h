// The rows of table file: one per file ever seen in a granted folder.
//
// A scan of a grant is applied here in one transaction. A file that is no
// longer seen is marked absent, never deleted, so an unplugged drive does not
// destroy the notes, categories and tags on its files; rows are deleted only
// when the user forgets a folder or a grant, or marks a folder to be skipped.
//
// A plain object around the shared connection, made where needed; it keeps no
// state of its own. Everything runs synchronously on the caller's thread. The
// operations that open a transaction must not be called inside another one.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <utility>

#include "data/folder_rule_set.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

// One file as the folder scanner reports it.
struct ScanEntry {
  QString uri;           // the full path as the file system lists it; matched exactly
  QString relPath;       // the path within the grant, "/" between segments
  QString name;          // the file name as listed, extension included
  qint64 sizeBytes = 0;  // never negative
  qint64 modifiedAt = 0; // milliseconds since the epoch

  // relPath up to its last "/"; empty for a file at the top of the grant.
  QString dirPath() const;
  // The name cut before its last "." (unless that dot is the first character),
  // lower-cased: Report.PDF gives report, .profile stays .profile.
  QString baseName() const;
};

// The counters of one scan application.
struct ScanStats {
  int added = 0;
  int changed = 0;
  int unchanged = 0;
  int skipped = 0;        // entries whose extension is not indexable
  int folderSkipped = 0;  // entries in skipped folders, plus rows of such folders forgotten by the scan
  int absent = 0;
  int returned = 0;
  int moved = 0;

  // "added=1 changed=0 unchanged=2 skipped=0 absent=0 returned=0 moved=0";
  // folderSkipped is not shown.
  QString toString() const;
  bool operator==(const ScanStats&) const = default;
};

class FileRepository {
 public:
  // Milliseconds since the epoch; tests pass their own clock.
  using Clock = std::function<qint64()>;

  explicit FileRepository(sqlite::Connection& connection, Clock clock = nullptr);

  // Applies one complete scan of a grant: records new, changed, unchanged and
  // returned files, recognises moved files (keeping their rows, and rewriting
  // the category folder rules of a renamed folder), deletes the rows of folders
  // the grant's rules skip, marks unseen files absent and updates the grant's
  // file count. One transaction: any error rolls everything back and is passed on.
  // A file that leaves its folder leaves the quick read's queue too: its
  // waiting quick-read job is dropped (a finished or failed one is kept, so
  // that a drive plugged in again finds its files as they were), and the
  // next scan that sees it again queues it afresh.
  ScanStats applyScan(qint64 grantId, const QList<ScanEntry>& entries);

  // A file found gone from its folder outside a scan (the quick read came to
  // it and it was not on disk): marked absent, as a scan would, its waiting
  // quick-read job dropped and its grant's file count updated. False when the
  // file has no row or was absent already. One transaction.
  bool markMissing(qint64 fileId);

  // Re-decides over the whole library which present files are copies of the
  // same document in a weaker format (same grant, folder and base name): those
  // become 'skipped' with primary_file_id of the kept one; former duplicates
  // become 'pending' again. Writes only rows whose values change. Returns the number
  // of duplicates. One transaction.
  int resolveDuplicates();

  // Queues one file to be read again: the file back to 'pending', its pass-A
  // job queued at priority 10 with no attempts, its pass-B job (if any) queued
  // with no attempts, its pass-C job deleted. One transaction; an unknown id
  // fails on the job's foreign key and changes nothing.
  void requestReindex(qint64 fileId);

  // Deletes the grant, its files and all that hangs on them; returns how many
  // file rows it had. As markForRemoval and then finishRemovals on this
  // connection.
  int forgetGrant(qint64 grantId);

  // A folder's removal as the user sees it: at once out of view, then gone
  // slice by slice. markForRemoval takes the grant out of every list of
  // folders (its `enabled` goes to kRemoving, -1: a grant is listed when its
  // `enabled` is 0 or 1) in one short
  // transaction, costing what one row's change costs (the window's thread
  // makes it); re-granting the folder
  // waits for the removal's end. removeSlice removes, in one transaction, the
  // search rows and passages of at most kRemovalPassages passages of the
  // grants so marked, and of at most kRemovalFiles whole files with all that
  // hangs on them (notes are kept, as forgetDirs keeps them); the grant's
  // row goes with its last file. False when nothing was left to remove. What
  // a close leaves of a removal, the next start finishes (finishRemovals).
  void markForRemoval(qint64 grantId);
  static bool removeSlice(sqlite::Connection& connection, qint64 now);
  // Slices until nothing is left; `betweenSlices` runs between two of them,
  // outside any transaction, and what it throws ends the removal there.
  // `clock` dates the notes it frees (the system's clock when none).
  static void finishRemovals(sqlite::Connection& connection, const std::function<void()>& betweenSlices = {},
                             const std::function<qint64()>& clock = {});
  // Whether a grant is marked for removal.
  static bool removalsLeft(sqlite::Connection& connection);
  // The condition that a file row (named `alias` in its statement) is in no
  // folder being removed: such a folder is gone for every read the user
  // sees, although its rows go slice by slice. Empty while no folder is
  // being removed, so that counts answered from an index alone stay so.
  static QString inKeptFolder(sqlite::Connection& connection, const QString& alias);
  static constexpr int kRemovalPassages = 256;
  static constexpr int kRemovalFiles = 64;
  static constexpr int kRemoving = -1;
  // Deletes the grant's files in exactly those folders (not their subfolders);
  // returns how many. One transaction.
  int forgetDirs(qint64 grantId, const QStringList& dirs);
  // Takes the grant's files in those folders out of search and indexing, or
  // brings them back; returns the rows changed. One transaction each.
  int setAsideDirs(qint64 grantId, const QStringList& dirs);
  int restoreDirs(qint64 grantId, const QStringList& dirs);

  // All rows of the grant, present or absent.
  qint64 fileCountOf(qint64 grantId);
  // Rows of the grant whose dir_path is one of dirs; 0 for an empty list.
  qint64 fileCountIn(qint64 grantId, const QStringList& dirs);
  // The grant's distinct dir_path values, ascending.
  QStringList dirPathsOf(qint64 grantId);
  // The grant's rows per dir_path, present or absent, the top folder included.
  QMap<QString, qint64> dirCountsOf(qint64 grantId);
  // Present primary rows of all grants per dir_path, the top folders left out.
  QMap<QString, qint64> dirCountsEverywhere();
  // The grant's folders holding present set-aside files, with their counts,
  // most files first, then by folder.
  QList<std::pair<QString, qint64>> setAsideDirCounts(qint64 grantId);
  // The grant's folder rules as a rule set ("skip" skips, any other mode reads).
  FolderRuleSet folderRulesOf(qint64 grantId);

  // How many folders go into one statement.
  static constexpr int kFolderBatch = 400;

 private:
  qint64 now() const;
  // forgetDirs inside the caller's transaction; `at` dates the notes it frees.
  int forgetDirsInTransaction(qint64 grantId, const QStringList& dirs, qint64 at);
  // Rewrites the category folder rules of folders the scan found renamed, given
  // the (old, new) folder of each moved file.
  void rewriteRenamedFolderRules(qint64 grantId, qint64 scanTime,
                                 const QList<std::pair<QString, QString>>& movedDirs);
  int setSearchable(qint64 grantId, const QStringList& dirs, bool searchable);
  void updateFileCount(qint64 grantId);
  // Drops the waiting (or running) quick-read jobs of the grant's absent
  // files, or of the one file when `fileId` is given.
  void dropQuickJobsOfAbsent(std::optional<qint64> grantId, std::optional<qint64> fileId = std::nullopt);

  sqlite::Connection& m_connection;
  Clock m_clock;
};

}  // namespace cartolan
