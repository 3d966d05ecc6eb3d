#include "data/failed_reads.h"
#include "data/text_cut.h"

#include <QHash>
#include <QList>
#include <algorithm>
#include <string>

#include "data/file_repository.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"

namespace cartolan {
namespace {

// A job whose error mentions a password. The first test is implied by the
// second; both are kept so the condition reads as the rule is stated.
const std::string kPermanentFailure =
    "(lower(coalesce(last_error,'')) LIKE '%passwordprovider%' OR lower(coalesce(last_error,'')) LIKE '%password%')";

// The jobs whose reason is listed, over index_job under the alias j: failed
// ones, queued ones that failed before, and finished deep reads that stopped
// at the reader's text budget (a finished deep read keeps an error for
// nothing else).
constexpr const char* kWithReason =
    "(j.state = 'failed' OR (j.state = 'queued' AND j.last_error IS NOT NULL)"
    " OR (j.pass = 'B' AND j.state = 'done' AND j.last_error IS NOT NULL))";
// Of those, the jobs that are not waiting for another try.
constexpr const char* kNotReadInFull =
    "(j.state = 'failed' OR (j.pass = 'B' AND j.state = 'done' AND j.last_error IS NOT NULL))";

// The job's file is in its folder: a file gone from it is no work to do
// and no failure to mend until a scan finds it again; nor is a file of a
// folder being removed, gone for the user though its row goes later.
std::string onDisk(sqlite::Connection& connection) {
  const QString kept = FileRepository::inKeptFolder(connection, QStringLiteral("file"));
  return "j.file_id IN (SELECT id FROM file WHERE present = 1" +
         (kept.isEmpty() ? std::string() : " AND " + kept.toStdString()) + ")";
}

QString reasonOf(const QString& error) {
  QString reason = leftWhole(error, FailedReads::kReasonLength);
  reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return reason;
}

}  // namespace

int FailedReads::retry() {
  // Read the whole list first: every re-read rewrites rows of the table being listed.
  QList<qint64> fileIds;
  sqlite::Statement failed = m_connection.prepare(
      "SELECT file_id FROM index_job j WHERE state = 'failed' AND NOT " + kPermanentFailure + " AND " + onDisk(m_connection) +
      " ORDER BY file_id");
  while (failed.step()) fileIds << failed.row().integer(0);
  failed.reset();

  FileRepository files(m_connection);
  for (qint64 fileId : fileIds) files.requestReindex(fileId);
  return int(fileIds.size());
}

qint64 FailedReads::retryable() {
  return m_connection.queryInteger("SELECT count(*) FROM index_job j WHERE state = 'failed' AND NOT " +
                                   kPermanentFailure + " AND " + onDisk(m_connection));
}

qint64 FailedReads::retryableQuickReads() {
  return m_connection.queryInteger("SELECT count(*) FROM index_job j WHERE pass = 'A' AND state = 'failed' AND NOT " +
                                   kPermanentFailure + " AND " + onDisk(m_connection));
}

qint64 FailedReads::permanent() {
  return m_connection.queryInteger("SELECT count(*) FROM index_job j WHERE state = 'failed' AND " + kPermanentFailure +
                                   " AND " + onDisk(m_connection));
}

qint64 FailedReads::willRetry() {
  return m_connection.queryInteger(
      "SELECT count(*) FROM index_job j WHERE state = 'queued' AND last_error IS NOT NULL AND " + onDisk(m_connection));
}

qint64 FailedReads::readInPart() {
  return m_connection.queryInteger(
      "SELECT count(*) FROM index_job j WHERE pass = 'B' AND state = 'done' AND last_error IS NOT NULL AND " + onDisk(m_connection));
}

QList<std::pair<QString, qint64>> FailedReads::reasons(int limit) {
  return reasonsWhere(std::string(kWithReason) + " AND " + onDisk(m_connection), limit);
}

QList<std::pair<QString, qint64>> FailedReads::notReadInFullReasons(int limit) {
  // The same jobs as retryable() and readInPart() count: a file that needs a
  // password is told apart, as trying again cannot help it.
  return reasonsWhere(std::string(kNotReadInFull) + " AND NOT " + kPermanentFailure + " AND " + onDisk(m_connection), limit);
}

QList<std::pair<QString, qint64>> FailedReads::reasonsWhere(const std::string& condition, int limit) {
  if (limit <= 0) return {};
  // Cut in C++ rather than with SQL's substr, which counts code points where
  // the reason's length is counted in UTF-16 units.
  QHash<QString, qint64> counts;
  sqlite::Statement errors = m_connection.prepare(
      "SELECT coalesce(j.last_error, ''), count(*) FROM index_job j WHERE " + condition + " GROUP BY 1");
  while (errors.step()) counts[reasonOf(errors.row().text(0))] += errors.row().integer(1);

  QList<std::pair<QString, qint64>> result;
  result.reserve(counts.size());
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) result.append({it.key(), it.value()});
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (result.size() > limit) result.resize(limit);
  return result;
}

QStringList FailedReads::filesOf(const QString& reason) { return filesOfEach({reason}).front(); }

QList<QStringList> FailedReads::filesOfEach(const QStringList& reasons) {
  QList<QStringList> names(reasons.size());
  if (reasons.isEmpty()) return names;
  sqlite::Statement rows = m_connection.prepare(
      std::string("SELECT coalesce(j.last_error, ''), f.display_name FROM index_job j JOIN file f ON f.id = j.file_id"
                  " WHERE ") +
      kWithReason + " AND f.present = 1 AND " + onDisk(m_connection) + " ORDER BY f.display_name, f.id");
  while (rows.step()) {
    const qsizetype at = reasons.indexOf(reasonOf(rows.row().text(0)));
    if (at < 0) continue;
    QStringList& files = names[at];
    const QString name = rows.row().text(1);
    if (files.isEmpty() || files.back() != name) files << name;
  }
  return names;
}

}  // namespace cartolan
