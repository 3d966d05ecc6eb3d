// Drains the queued quick-read (pass A) jobs one file at a time, and keeps the
// job rows up to date: done on success; on failure the error is kept with the
// job, which is tried again a minute later, or fails for good on its third
// attempt. A file that needs broken text recognition is given back as if its
// job had never been claimed, and the run goes on with the files that do not
// need it; the run then ends with the recognition's failure.
#pragma once

#include <QCoroTask>
#include <QtGlobal>
#include <functional>

namespace cartolan {

namespace sqlite {
class Connection;
}
class JobQueue;
class PassAIndexer;

class PassARunner {
 public:
  // Milliseconds since the epoch; tests pass their own clock.
  using Clock = std::function<qint64()>;
  using BeforeFile = std::function<void(qint64 fileId)>;
  using AfterFile = std::function<QCoro::Task<>()>;
  using ShouldStop = std::function<bool()>;

  // Everything is borrowed and must outlive the runner.
  PassARunner(sqlite::Connection& connection, JobQueue& queue, PassAIndexer& indexer, Clock clock = nullptr);

  // Claims and reads jobs until shouldStop says so (asked before each claim)
  // or nothing is claimable; completes with the number of files read. The
  // callbacks may be empty; what they throw is ignored. When a file needed
  // recognition that turned out broken, fails with that OcrBrokenError at the
  // end, after every other claimable file was read and the jobs of the files
  // that needed recognition were given back. Fails with database errors of
  // the job bookkeeping itself (the held-back jobs given back first).
  QCoro::Task<int> run(BeforeFile beforeFile, AfterFile afterFile, ShouldStop shouldStop);

 private:
  qint64 now() const;
  void recordFailure(qint64 jobId, const QString& error);

  sqlite::Connection& m_connection;
  JobQueue& m_queue;
  PassAIndexer& m_indexer;
  Clock m_clock;
};

}  // namespace cartolan
