#include "index/pass_a_runner.h"

#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QList>
#include <QString>
#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "data/cartolan_database.h"
#include "data/failed_reads.h"
#include "data/file_repository.h"
#include "data/job_queue.h"
#include "data/off_thread.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "data/user_error.h"
#include "index/apart_wait.h"
#include "index/failure_judge.h"
#include "index/kept_pages.h"
#include "index/ocr_service.h"
#include "index/pass_a_indexer.h"
#include "index/pdf_worker_crash.h"

namespace cartolan {

PassARunner::PassARunner(sqlite::Connection& connection, JobQueue& queue, PassAIndexer& indexer, Clock clock,
                         int filesAtOnce, QStringList kindsApart)
    : m_connection(connection),
      m_queue(queue),
      m_indexer(indexer),
      m_clock(std::move(clock)),
      m_filesAtOnce(std::max(filesAtOnce, 1)),
      m_kindsApart(std::move(kindsApart)) {}

qint64 PassARunner::now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

void PassARunner::recordFailure(qint64 jobId, const QString& error) {
  const qint64 at = now();
  // A password will not appear by trying again: such a file fails at once,
  // as the deep read sets it aside at once, rather than waiting twice more
  // for a retry that cannot help.
  const int limit = needsPassword(error) ? 0 : JobQueue::kAttemptLimit;
  m_connection.execute(
      "UPDATE index_job SET state = CASE WHEN attempts >= ? THEN 'failed' ELSE 'queued' END, last_error = ?, "
      "updated_at = ?, not_before = ?, progress_mark = nullif(-((-ifnull(progress_mark, 0)) & ?), 0) WHERE id = ?",
      limit, error, at, at + JobQueue::kRetryDelayMs,
      // Read to its end, it is no suspect any more; the deaths counted
      // apart stay counted.
      (JobQueue::kFreeDeathMask << JobQueue::kFreeDeathShift) | (JobQueue::kFreeAmongMask << JobQueue::kFreeAmongShift),
      jobId);
}

void PassARunner::markWaiting(Run& run, bool lasting, qint64 resumed) {
  const bool alone = run.flying.size() == 1;
  // The jobs to be marked now; the others lose their marks.
  QList<qint64> marked;
  bool later = false;
  for (const Run::Flying& flying : std::as_const(run.flying)) {
    // Only its own waits: a wait of no file's (a cover drawn for the
    // window) goes on beside the file's own work.
    const bool waits = ApartWait::countOf(flying.fileId) > 0;
    if (!waits) continue;
    // A file one of whose waits has just ended goes on with its own work,
    // whatever else of it is still asked for: marked again once it waits.
    if (flying.fileId == resumed) {
      later = true;
      continue;
    }
    if (alone || lasting || run.markedWaiting.contains(flying.jobId))
      marked << flying.jobId;
    else
      later = true;
  }
  try {
    for (const qint64 jobId : QList<qint64>(run.markedWaiting)) {
      if (marked.contains(jobId)) continue;
      // Known as marked until the mark is really off: the next call tries again.
      m_queue.markWaitingApart(jobId, false);
      run.markedWaiting.removeOne(jobId);
    }
    for (const qint64 jobId : std::as_const(marked)) {
      if (run.markedWaiting.contains(jobId)) continue;
      m_queue.markWaitingApart(jobId, true);
      run.markedWaiting << jobId;
    }
    if (later && !run.markSoon.isActive()) run.markSoon.start();
  } catch (...) {
    // Unmarked, a death is charged to the file: as if it had not waited.
  }
}

bool PassARunner::isApart(qint64 fileId) {
  if (m_kindsApart.isEmpty()) return false;
  try {
    sqlite::CachedStatement ext = m_connection.prepareCached("SELECT ext FROM file WHERE id = ?");
    ext->bindAll(fileId);
    return ext->step() && m_kindsApart.contains(ext->row().text(0));
  } catch (...) {
    // Read with the others; the reading itself meets the fault.
    return false;
  }
}

QCoro::Task<> PassARunner::readOne(qint64 jobId, qint64 fileId, bool apart, Run& run, const AfterFile& afterFile) {
  bool needsRecognition = false;
  bool stopped = false;
  bool gone = false;
  std::optional<QString> error;
  // A PDF worker lost to another file's crash or hang stored nothing of this
  // one: it is read again at once, in the next worker, on the same claim.
  for (bool lost = true; lost;) {
    lost = false;
    try {
      // The job is done in the transaction that stores the file: a process
      // killed at any moment leaves the file read and its job done, or neither.
      // Stored on the connection the indexer writes the file with, which for
      // a big file is not this one.
      QCoro::Task<int> reading = m_indexer.indexFile(fileId, [this, jobId](sqlite::Connection& connection) {
        sqlite::CachedStatement done = connection.prepareCached(
            "UPDATE index_job SET state = 'done', last_error = NULL, updated_at = ?, progress_mark = NULL WHERE id = ?");
        done->bindAll(now(), jobId);
        done->execute();
      });
      co_await std::move(reading);
    } catch (const PdfWorkerLost&) {
      lost = true;
    } catch (const RecognitionStopped&) {
      stopped = true;
    } catch (const OcrBrokenError&) {
      if (!run.broken) run.broken = std::current_exception();
      needsRecognition = true;
    } catch (const FileGoneError&) {
      gone = true;
    } catch (const UserError& e) {
      error = e.message();
    } catch (const std::exception& e) {
      error = QString::fromUtf8(e.what());
    } catch (...) {
      error = QStringLiteral("unknown error");
    }
  }

  // A read that failed while the library closes failed for the close (its
  // store beside the window was cut short, rolled back whole): no fault of
  // the file, which is read again by the next run.
  if (error && CartolanDatabase::writesBesideCut(m_connection.fileName())) {
    error.reset();
    stopped = true;
  }

  // Its reading has ended: a death from here on is not during it.
  run.flying.erase(std::remove_if(run.flying.begin(), run.flying.end(),
                                  [jobId](const Run::Flying& flying) { return flying.jobId == jobId; }),
                   run.flying.end());
  markWaiting(run);
  bool recorded = true;
  try {
    if (needsRecognition) {
      run.heldBack.append(jobId);
      m_queue.markHeldBack(jobId);
    } else if (stopped) {
      // Paused in the middle of a page: no fault of the file, which is read
      // again, whole, by the next run.
      m_queue.release(jobId);
    } else if (gone) {
      // Not the file's fault, and no work to do: it is marked missing, as
      // the next look through its folder would, and nothing is charged.
      FileRepository(m_connection).markMissing(fileId);
      ++m_missingFound;
    } else if (error) {
      recordFailure(jobId, *error);
    } else {
      ++run.filesRead;
    }
  } catch (...) {
    if (!run.failure) run.failure = std::current_exception();
    recorded = false;
  }
  // What a reading that failed kept is of no more use (a stored reading's
  // went with its store); a reading stopped by a pause or a close starts
  // again from it.
  if (!stopped && !needsRecognition && (error || gone)) KeptPages::drop(m_connection.fileName(), fileId);
  // A held-back file stays claimed until the run gives it back.
  if (!needsRecognition) m_reading.removeOne(fileId);

  if (recorded) {
    try {
      if (afterFile) {
        QCoro::Task<> after = afterFile();
        co_await std::move(after);
      }
    } catch (...) {
      // Neither a screen's nor the host's fault stops the run.
    }
  }
  --(apart ? run.inFlightApart : run.inFlight);
  ++run.filesDone;
  run.fileDone.wake();
}

QCoro::Task<> PassARunner::dropKeptPagesOfFilesRead() {
  const QString database = m_connection.fileName();
  if (database.isEmpty()) co_return;
  // The jobs of the whole library are read, and the kept pages' folder
  // listed, beside the window's thread: both grow with the library.
  QCoro::Task<> dropping = runOffThread(KeptPages::writes(), [database]() noexcept {
    try {
      if (!QFileInfo(KeptPages::rootOf(database)).isDir()) return;
      // Every file still to be read keeps its pages, whatever this run's scope.
      QSet<qint64> toRead;
      {
        sqlite::Connection own = sqlite::Connection::open(database);
        own.exec("PRAGMA query_only = 1");
        own.setBusyTimeout(5000);
        sqlite::Statement jobs =
            own.prepare("SELECT file_id FROM index_job WHERE pass = 'A' AND state IN ('queued', 'running')");
        while (jobs.step()) toRead.insert(jobs.row().integer(0));
      }
      KeptPages::dropAllBut(database, toRead);
    } catch (...) {
      // Left for the next run: kept pages of a file read are never used again.
    }
  });
  co_await std::move(dropping);
}

QCoro::Task<int> PassARunner::run(BeforeFile beforeFile, AfterFile afterFile, ShouldStop shouldStop) {
  Run run;
  // The waits of the files in flight on other processes are marked on their
  // jobs, as they begin and end: a death meanwhile is not theirs.
  const ApartWait::Listening waits(
      [this, &run](qint64 owner, bool waiting) { markWaiting(run, false, waiting ? 0 : owner); });
  // A file whose reading keeps work has moved on: a death from then on is
  // not one it is stuck at.
  m_indexer.setOnAdvanced([this, &run](qint64 fileId) {
    for (const Run::Flying& flying : std::as_const(run.flying)) {
      if (flying.fileId != fileId) continue;
      try {
        m_queue.markAdvanced(flying.jobId);
      } catch (...) {
        // Unmarked, a death is charged as if the file had kept nothing.
      }
    }
  });
  const auto forgetRun = qScopeGuard([this] { m_indexer.setOnAdvanced(nullptr); });
  QCoro::Task<> tidying = dropKeptPagesOfFilesRead();
  co_await std::move(tidying);
  run.markSoon.setSingleShot(true);
  run.markSoon.setInterval(kMarkAfterMs);
  QObject::connect(&run.markSoon, &QTimer::timeout, [this, &run] { markWaiting(run, true); });
  const bool twoKinds = !m_kindsApart.isEmpty();
  bool stopping = false;  // once asked to stop, nothing more is claimed
  // Begins reading a claimed job; it runs by itself up to its first wait, and
  // the run waits for its end below.
  const auto startReading = [&](const IndexJob& job) {
    try {
      if (beforeFile) beforeFile(job.fileId);
    } catch (...) {
      // A screen's fault never stops the run.
    }
    const bool apart = isApart(job.fileId);
    (apart ? run.vainLookApart : run.vainLook).reset();
    run.flying.append({job.id, job.fileId, job.suspicion});
    markWaiting(run);
    ++(apart ? run.inFlightApart : run.inFlight);
    QCoro::Task<> reading = readOne(job.id, job.fileId, apart, run, afterFile);
  };
  while (true) {
    while (!run.failure && !stopping) {
      // Beside a suspect of a death, only as many files as its suspicion
      // allows, itself among them; a file joins only where that holds for
      // it as well.
      QList<int> suspicions;
      for (const Run::Flying& flying : std::as_const(run.flying)) suspicions << flying.suspicion;
      const int upTo = JobQueue::highestToJoin(suspicions, m_filesAtOnce);
      if (upTo < 0) break;
      // The files read apart keep their processes busy, and this thread
      // feeds them: the others have the room those leave, at least one.
      const bool roomApart = twoKinds && run.inFlightApart < m_filesAtOnce;
      const bool roomOthers = run.inFlight < std::max(m_filesAtOnce - run.inFlightApart, 1);
      if (!roomApart && !roomOthers) break;
      // With room for every kind, the next job; with room for one, the next
      // of that one, so that neither waits for the other's files. A look for
      // one kind that found none is not made again before the queue has
      // moved on by a good part of the look-ahead.
      const bool anyKind = !twoKinds || (roomApart && roomOthers);
      const JobQueue::Kinds kinds{m_kindsApart, roomApart};
      std::optional<qint64>& vainLook = roomApart ? run.vainLookApart : run.vainLook;
      if (!anyKind && vainLook && run.claims - *vainLook < kLookAgainAfter) break;
      std::optional<IndexJob> job;
      try {
        stopping = shouldStop && shouldStop();
        if (stopping) break;
        job = m_queue.claimNext(anyKind ? nullptr : &kinds, upTo);
      } catch (...) {
        run.failure = std::current_exception();
        break;
      }
      if (!job) {
        if (!anyKind) vainLook = run.claims;
        break;
      }
      ++run.claims;
      m_reading.append(job->fileId);
      startReading(*job);
    }
    if (run.inFlight + run.inFlightApart == 0) break;
    // A stop, the end of the queue or a failure waits for the files in
    // flight; otherwise the next claim follows the first file done.
    if (run.filesDone == 0) {
      run.fileDone = Wakeup();
      co_await run.fileDone;
    }
    run.filesDone = 0;
  }

  // The held-back files wait for recognition, their attempts not counted.
  std::exception_ptr failure = run.failure;
  for (const qint64 jobId : run.heldBack) {
    try {
      m_queue.release(jobId);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  m_reading.clear();
  // What the files read kept is of no more use, and an empty folder of kept
  // pages goes.
  dropKeptPagesOfFilesRead();
  if (failure) std::rethrow_exception(failure);
  if (run.broken) std::rethrow_exception(run.broken);
  co_return run.filesRead;
}

}  // namespace cartolan
