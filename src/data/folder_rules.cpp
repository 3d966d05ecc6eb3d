/*
 * Replaces a grant's rules in the database, then brings the grant's files into line with them.
 * FolderRuleSet decides which folders are read or skipped, FileRepository changes the files, and
 * apply joins the two. The rules are committed first, so the file steps run outside that
 * transaction.
 */
#include "data/folder_rules.h"

#include <QDateTime>

#include "data/file_repository.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "data/sqlite/transaction.h"

namespace cartolan {

FolderRules::FolderRules(sqlite::Connection& connection, Clock clock)
    : m_connection(connection), m_clock(std::move(clock)) {}

qint64 FolderRules::now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

FolderRuleSet FolderRules::forGrant(qint64 grantId) { return FileRepository(m_connection).folderRulesOf(grantId); }

QStringList FolderRules::dirPathsOf(qint64 grantId) { return FileRepository(m_connection).dirPathsOf(grantId); }

// Pruning changes no folder's mode, so the count covers the folders apply would skip even when the
// given set is not pruned.
qint64 FolderRules::wouldForget(qint64 grantId, const FolderRuleSet& rules) {
  FileRepository files(m_connection);
  return files.fileCountIn(grantId, rules.skippedAmong(files.dirPathsOf(grantId)));
}

int FolderRules::apply(qint64 grantId, const FolderRuleSet& rules, DroppedFiles dropped) {
  // Only pruned sets are stored, which keeps every stored set small.
  const FolderRuleSet stored = rules.pruned();
  const qint64 decidedAt = now();

  sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    // Deleting first means that an empty pruned set leaves the grant without rows.
    m_connection.execute("DELETE FROM folder_rule WHERE folder_grant_id = ?", grantId);
    sqlite::Statement insert =
        m_connection.prepare("INSERT INTO folder_rule (folder_grant_id, dir_path, mode, decided_at) VALUES (?,?,?,?)");
    for (const auto& [path, mode] : stored.rules()) {
      insert.bindAll(grantId, path, toText(mode), decidedAt);
      insert.execute();
    }
  });

  FileRepository files(m_connection);
  const QStringList dirs = files.dirPathsOf(grantId);
  const QStringList skipped = stored.skippedAmong(dirs);
  // A folder has exactly one mode, so the restored and the dropped lists never overlap.
  files.restoreDirs(grantId, stored.readAmong(dirs));
  return dropped == DroppedFiles::setAside ? files.setAsideDirs(grantId, skipped) : files.forgetDirs(grantId, skipped);
}

}  // namespace cartolan
