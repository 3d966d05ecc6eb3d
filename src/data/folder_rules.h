// A grant's stored folder rules and what changing them does to the files
// already read: folders read again get their set-aside files back, files of
// folders now skipped are set aside (kept, out of search) or forgotten.
//
// A plain object around the shared connection, made where needed; it keeps no
// state of its own. User-interface thread only; not to be called inside an
// open transaction.
#pragma once

#include <QStringList>
#include <QtGlobal>
#include <functional>

#include "data/folder_rule_set.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

// What happens to the already-read files of folders a new rule set skips.
enum class DroppedFiles {
  forget,    // deleted from the index
  setAside,  // kept, but out of search until the grant's next scan
};

class FolderRules {
 public:
  // Milliseconds since the epoch; tests pass their own clock.
  using Clock = std::function<qint64()>;

  // The connection is borrowed and must outlive this object.
  explicit FolderRules(sqlite::Connection& connection, Clock clock = nullptr);

  // The grant's stored rule set; a mode other than "skip" reads.
  FolderRuleSet forGrant(qint64 grantId);
  // The distinct folders of the grant's files, present or absent, ascending.
  QStringList dirPathsOf(qint64 grantId);
  // How many of the grant's files lie in folders the set skips: the cost of applying it.
  qint64 wouldForget(qint64 grantId, const FolderRuleSet& rules);

  // Stores the pruned set in place of the grant's rules (one transaction: on
  // failure the old rules stay and no file is touched), then brings back the
  // set-aside files of folders it reads and sets aside or forgets the files of
  // folders it skips. Returns how many files that last step changed, so files
  // already set aside are not counted again. A failure after the rules were
  // stored is passed on with the new rules in place.
  int apply(qint64 grantId, const FolderRuleSet& rules, DroppedFiles dropped);

 private:
  qint64 now() const;

  sqlite::Connection& m_connection;
  Clock m_clock;
};

}  // namespace cartolan
