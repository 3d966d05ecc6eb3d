// Files whose reading failed: how many, why, and a retry of every failure that
// another read can mend.
//
// A failure is permanent when its error text mentions a password (in any
// letter case): a password-protected document, which no read can open. Counts
// are over index_job rows of every pass, so a file that failed in two passes
// counts twice. Only files in their folders are counted, listed or retried:
// a file gone from its folder waits for a scan to find it again. A plain
// object around the shared connection, made where needed; user-interface
// thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <string>
#include <utility>

namespace cartolan {

// Whether a read's error text says the document needs a password: no later
// read can mend such a failure.
inline bool needsPassword(const QString& error) { return error.contains(QLatin1String("password"), Qt::CaseInsensitive); }

namespace sqlite {
class Connection;
}

class FailedReads {
 public:
  // The connection is borrowed and must outlive this object.
  explicit FailedReads(sqlite::Connection& connection) : m_connection(connection) {}

  // Asks the file repository to read again, in order of file id, every file
  // with a failed job that is not a permanent failure (a file with two such
  // jobs is asked twice); returns how many jobs that was. Each re-read is its
  // own transaction: on an error the files re-read before it stay queued.
  int retry();

  // Failed jobs that a retry would queue again.
  qint64 retryable();
  // Of those, the quick reads: files of which nothing could be read at all.
  qint64 retryableQuickReads();
  // Failed jobs that are permanent failures.
  qint64 permanent();
  // Queued jobs that failed before and will be tried again.
  qint64 willRetry();
  // Finished deep reads that stored a file only in part: its text went past
  // what a reader takes from one file. Reading it again cannot help.
  qint64 readInPart();

  // Why reads failed, over failed jobs, queued jobs that carry an error and
  // deep reads that stored their file in part:
  // the first 160 UTF-16 units of the error (never half a surrogate pair), line
  // feeds as spaces, with the number of jobs that share that reason. Largest
  // count first, then by reason; at most `limit` entries.
  QList<std::pair<QString, qint64>> reasons(int limit);
  // The same over the jobs retryable() and readInPart() count: why files
  // could not be read in full, without the files still waiting for another
  // try and without those that need a password.
  QList<std::pair<QString, qint64>> notReadInFullReasons(int limit);
  // The display names of the files behind one reason of reasons(), by name,
  // each once.
  QStringList filesOf(const QString& reason);
  // filesOf() for each of `reasons`, in their order, from one pass over the
  // failed jobs.
  QList<QStringList> filesOfEach(const QStringList& reasons);

  // How much of an error text is shown as its reason.
  static constexpr int kReasonLength = 160;

 private:
  // reasons() over the jobs that meet `condition` (on index_job as j).
  QList<std::pair<QString, qint64>> reasonsWhere(const std::string& condition, int limit);

  sqlite::Connection& m_connection;
};

}  // namespace cartolan
