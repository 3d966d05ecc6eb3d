/*
 * Answers each figure with one SQL aggregate, run afresh at every call. The file counts hand their
 * own condition to countFiles, which adds the tests for presence, duplicates, kept folders and
 * scope. The two passage counts run statements of their own.
 */
#include "data/library_counts.h"

#include "data/file_repository.h"
#include "data/job_queue.h"
#include "data/sqlite/connection.h"

namespace cartolan {

namespace {

// The file row keeps whether its quick-read job failed (triggers keep it with the job).
constexpr auto kFailedQuickRead = "fi.quick_failed = 1";

}  // namespace

qint64 LibraryCounts::countFiles(const QString& condition, const Scope& within,
                                 const std::vector<sqlite::Value>& arguments) {
  const SqlFragment scope = within ? within->forAlias(QStringLiteral("fi")) : SqlFragment{};
  const QString kept = FileRepository::inKeptFolder(m_connection, QStringLiteral("fi"));
  const QString sql = QStringLiteral("SELECT count(*) FROM file fi WHERE fi.present = 1 AND fi.primary_file_id IS NULL") +
                      (condition.isEmpty() ? QString() : QStringLiteral(" AND ") + condition) +
                      (kept.isEmpty() ? QString() : QStringLiteral(" AND ") + kept) + scope.andClause();
  sqlite::Statement statement = m_connection.prepare(sql.toStdString());
  statement.bindValues(arguments, 1);
  // The scope's "?" come last in the text: after two arguments its own start at 3, after none at
  // 1. The kept-folder text before them is given no arguments, so a "?" in it would shift them.
  statement.bindValues(scope.arguments, static_cast<int>(arguments.size()) + 1);
  // count(*) without GROUP BY gives one row even when no file matches.
  statement.step();
  return statement.row().integer(0);
}

qint64 LibraryCounts::searchableCount(const Scope& within) {
  return countFiles(QStringLiteral("fi.searchable = 1 AND fi.index_status IN ('passA', 'indexed')"), within);
}

qint64 LibraryCounts::pendingCount(const Scope& within) {
  return countFiles(QStringLiteral("fi.searchable = 1 AND fi.index_status = 'pending' AND fi.quick_failed = 0"), within);
}

// A job with 2 attempts counts, one with 3 does not; one whose not_before equals nowMs is no
// longer waiting. INDEXED BY makes the statement fail to prepare if that index is dropped or
// renamed.
qint64 LibraryCounts::waitingForRetryCount(qint64 nowMs, const Scope& within) {
  // index_job_by_file holds every field tested: the job rows are not read.
  return countFiles(QStringLiteral("fi.searchable = 1 AND fi.index_status = 'pending' AND EXISTS (SELECT 1 FROM"
                                   " index_job j INDEXED BY index_job_by_file WHERE j.file_id = fi.id AND j.pass = 'A'"
                                   " AND j.state = 'queued'"
                                   " AND j.attempts < ? AND j.not_before > ?)"),
                    within, {qint64(JobQueue::kAttemptLimit), nowMs});
}

// A file at 'passA' with quick_failed set is counted here and in searchableCount, so the two can
// overlap.
qint64 LibraryCounts::unreadableCount(const Scope& within) {
  return countFiles(QStringLiteral("fi.searchable = 1 AND ") + QLatin1String(kFailedQuickRead), within);
}

qint64 LibraryCounts::passageCount() {
  // The file row keeps its number of passages (triggers keep it with them).
  const QString kept = FileRepository::inKeptFolder(m_connection, QStringLiteral("fi"));
  // sum over no rows is NULL, hence ifnull. The conditions repeat those of searchableCount and
  // countFiles, so a change there has to be made here too.
  return m_connection.queryInteger(
      (QStringLiteral("SELECT ifnull(sum(fi.passages), 0) FROM file fi WHERE fi.present = 1 AND fi.primary_file_id IS NULL"
                      " AND fi.searchable = 1 AND fi.index_status IN ('passA', 'indexed')") +
       (kept.isEmpty() ? QString() : QStringLiteral(" AND ") + kept))
          .toStdString());
}

qint64 LibraryCounts::storedPassageCount() { return m_connection.queryInteger("SELECT count(*) FROM chunk"); }

qint64 LibraryCounts::libraryCount() { return countFiles(QString(), nullptr); }

}  // namespace cartolan
