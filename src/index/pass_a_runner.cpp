#include "index/pass_a_runner.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

#include "data/job_queue.h"
#include "data/sqlite/connection.h"
#include "data/user_error.h"
#include "index/failure_judge.h"
#include "index/pass_a_indexer.h"

namespace cartolan {

PassARunner::PassARunner(sqlite::Connection& connection, JobQueue& queue, PassAIndexer& indexer, Clock clock)
    : m_connection(connection), m_queue(queue), m_indexer(indexer), m_clock(std::move(clock)) {}

qint64 PassARunner::now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

void PassARunner::recordFailure(qint64 jobId, const QString& error) {
  const qint64 at = now();
  m_connection.execute(
      "UPDATE index_job SET state = CASE WHEN attempts >= ? THEN 'failed' ELSE 'queued' END, last_error = ?, "
      "updated_at = ?, not_before = ? WHERE id = ?",
      JobQueue::kAttemptLimit, error, at, at + JobQueue::kRetryDelayMs, jobId);
}

QCoro::Task<int> PassARunner::run(BeforeFile beforeFile, AfterFile afterFile, ShouldStop shouldStop) {
  int filesRead = 0;
  // Once recognition is known to be broken, the files that need it are held
  // back (their jobs stay claimed, so they are not handed out again in this
  // run) and the run goes on with the files that do not.
  std::exception_ptr broken;
  QList<qint64> heldBack;
  std::exception_ptr failure;
  try {
    while (!(shouldStop && shouldStop())) {
      const std::optional<IndexJob> job = m_queue.claimNext();
      if (!job) break;
      try {
        if (beforeFile) beforeFile(job->fileId);
      } catch (...) {
        // A screen's fault never stops the run.
      }

      bool needsRecognition = false;
      std::optional<QString> error;
      try {
        QCoro::Task<int> reading = m_indexer.indexFile(job->fileId);
        co_await std::move(reading);
      } catch (const OcrBrokenError&) {
        if (!broken) broken = std::current_exception();
        needsRecognition = true;
      } catch (const UserError& e) {
        error = e.message();
      } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
      } catch (...) {
        error = QStringLiteral("unknown error");
      }
      if (needsRecognition) {
        heldBack.append(job->id);
      } else if (error) {
        recordFailure(job->id, *error);
      } else {
        m_connection.execute("UPDATE index_job SET state = 'done', last_error = NULL, updated_at = ? WHERE id = ?",
                             now(), job->id);
        ++filesRead;
      }

      try {
        if (afterFile) {
          QCoro::Task<> after = afterFile();
          co_await std::move(after);
        }
      } catch (...) {
        // Neither a screen's nor the host's fault stops the run.
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }

  // The held-back files wait for recognition, their attempts not counted.
  for (const qint64 jobId : heldBack) {
    try {
      m_queue.release(jobId);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (broken) std::rethrow_exception(broken);
  co_return filesRead;
}

}  // namespace cartolan
