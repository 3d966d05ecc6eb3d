// The plain statistics of the library that the home screen and the indexing
// panels show. Files count only when present and not a duplicate.
#pragma once

#include <QtGlobal>
#include <vector>

#include "data/sqlite/value.h"

#include "data/scope_filter.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

class LibraryCounts {
 public:
  explicit LibraryCounts(sqlite::Connection& connection) : m_connection(connection) {}

  // Searchable files read at least quickly ("passA" or "indexed"), optionally within a scope.
  qint64 searchableCount(const Scope& within = nullptr);
  // Searchable files still waiting ("pending") whose quick read has not failed for good.
  qint64 pendingCount(const Scope& within = nullptr);
  // Of the pending files, those whose quick read failed and waits for its
  // retry time, not yet come at `nowMs`: a run started now could not read them.
  qint64 waitingForRetryCount(qint64 nowMs, const Scope& within = nullptr);
  // Searchable files whose quick read failed for good, whatever their status,
  // optionally within a scope.
  qint64 unreadableCount(const Scope& within = nullptr);
  // The passages of the files searchableCount() counts: those a search can
  // find. What is kept of files gone, set aside or duplicated is not counted.
  qint64 passageCount();
  // Every passage stored, of absent, set-aside and duplicate files too.
  qint64 storedPassageCount();
  // Every present primary file, set-aside ones included.
  qint64 libraryCount();

 private:
  // `arguments` bind the "?" of condition, before the scope's own.
  qint64 countFiles(const QString& condition, const Scope& within, const std::vector<sqlite::Value>& arguments = {});

  sqlite::Connection& m_connection;
};

}  // namespace cartolan
