// Drains the queued quick-read (pass A) jobs, one file at a time or several at
// once, and keeps the job rows up to date: done on success; on failure the error is kept with the
// job, which is tried again a minute later, or fails for good on its third
// attempt (a file that needs a password fails at once). A file whose read
// failed because it is gone from disk is marked missing instead, its job
// dropped and nothing charged. A file that needs broken text recognition is given back as if its
// job had never been claimed, and the run goes on with the files that do not
// need it; the run then ends with the recognition's failure. A file whose PDF
// worker was lost to another file's crash or hang is read again at once, on
// the same claim. The files the program died on while they were being read
// are suspects of that death (JobQueue::recoverStale): claimed after every
// other claimable file, each is read with no more files in flight than its
// suspicion allows (JobQueue::mostInFlight), itself among them, down to a
// file read alone. The waits of a file's reading on other processes
// (ApartWait) are marked on its job (JobQueue::markWaitingApart); a wait of
// no file's (a cover drawn for the window) is none of them.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>
#include <exception>
#include <functional>
#include <optional>

#include "data/job_queue.h"
#include "index/wakeup.h"

namespace cartolan {

namespace sqlite {
class Connection;
}
class PassAIndexer;

class PassARunner {
 public:
  // Claims after which a claim of one kind that found none is tried again.
  static constexpr int kLookAgainAfter = JobQueue::kKindsLookAhead / 4;

  // Milliseconds since the epoch; tests pass their own clock.
  using Clock = std::function<qint64()>;
  using BeforeFile = std::function<void(qint64 fileId)>;
  using AfterFile = std::function<QCoro::Task<>()>;
  using ShouldStop = std::function<bool()>;

  // Everything is borrowed and must outlive the runner. Up to `filesAtOnce`
  // files are read at the same time (the indexer's waits overlap); each
  // file's result is written in its own transaction as soon as it is read.
  // Files of `kindsApart` (extensions, read in other processes) are counted
  // apart: up to `filesAtOnce` of them, and of the others as many as the
  // room they leave, at least one. While only one of the two has room, the
  // next job of its kinds is claimed (see JobQueue::claimNext), so that
  // neither waits for the other's files.
  PassARunner(sqlite::Connection& connection, JobQueue& queue, PassAIndexer& indexer, Clock clock = nullptr,
              int filesAtOnce = 1, QStringList kindsApart = {});

  // Claims and reads jobs until shouldStop says so (asked before each claim)
  // or nothing is claimable; completes with the number of files read, once
  // the files being read are done. Files finish in any order; beforeFile is
  // called as a file's reading begins, afterFile once it is recorded. The
  // callbacks may be empty; what they throw is ignored. When a file needed
  // recognition that turned out broken, fails with that OcrBrokenError at the
  // end, after every other claimable file was read and the jobs of the files
  // that needed recognition were given back. Fails with database errors of
  // the job bookkeeping itself (the held-back jobs given back first).
  QCoro::Task<int> run(BeforeFile beforeFile, AfterFile afterFile, ShouldStop shouldStop);

  // The files the run holds claimed now, by id, in the order they were
  // claimed: being read, or held back for recognition. Whoever ends the run before its end gives their jobs back.
  const QList<qint64>& reading() const { return m_reading; }
  // Files this runner found gone from disk and marked missing: claimed as
  // work, they turned out to be none.
  int missingFound() const { return m_missingFound; }

 private:
  // Drops the pages kept for files that have nothing left to read, beside
  // the window's thread.
  QCoro::Task<> dropKeptPagesOfFilesRead();
  struct Run {
    int filesRead = 0;
    // Once recognition is known to be broken, the files that need it are held
    // back (their jobs stay claimed, so they are not handed out again in this
    // run) and the run goes on with the files that do not.
    std::exception_ptr broken;
    QList<qint64> heldBack;
    std::exception_ptr failure;  // of the job bookkeeping: no more claims
    int inFlight = 0;            // files being read, of the other kinds
    int inFlightApart = 0;       // files being read, of kindsApart
    qint64 claims = 0;
    // The claim count when a claim of the other kinds, or of kindsApart,
    // last found none.
    std::optional<qint64> vainLook;
    std::optional<qint64> vainLookApart;
    int filesDone = 0;           // recorded since the run last looked
    Wakeup fileDone;             // woken when a file is recorded
    // The jobs being read, in claim order.
    struct Flying {
      qint64 jobId;
      qint64 fileId;
      int suspicion;
    };
    QList<Flying> flying;
    // The jobs marked as waiting on another process.
    QList<qint64> markedWaiting;
    // Marks the waits that have lasted a moment (markWaiting).
    QTimer markSoon;
  };

  // How long a wait of one of several files in flight lasts before it is
  // marked: the many short waits on a PDF worker cost no writes.
  static constexpr int kMarkAfterMs = 100;

  // Marks the jobs in flight whose reading waits on another process (its own
  // waits only: a wait of no file's goes on beside the files' work), and
  // takes the mark off the others at once, and off the file `resumed` whose
  // wait has just ended; never fails. A file read alone is marked at once,
  // one of several once its wait has lasted kMarkAfterMs or `lasting`: an
  // unmarked wait only charges more.
  void markWaiting(Run& run, bool lasting = false, qint64 resumed = 0);

  qint64 now() const;
  // Charges a failed read to its job; an error that mentions a password
  // fails the job at once.
  void recordFailure(qint64 jobId, const QString& error);
  // Reads and records one claimed file; never fails (what fails is kept in `run`).
  QCoro::Task<> readOne(qint64 jobId, qint64 fileId, bool apart, Run& run, const AfterFile& afterFile);
  // Whether file `fileId` is of kindsApart; a file that cannot be looked up is not.
  bool isApart(qint64 fileId);

  sqlite::Connection& m_connection;
  JobQueue& m_queue;
  PassAIndexer& m_indexer;
  Clock m_clock;
  int m_filesAtOnce;
  QStringList m_kindsApart;
  int m_missingFound = 0;
  QList<qint64> m_reading;
};

}  // namespace cartolan
