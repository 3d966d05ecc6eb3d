// The persistent job queue of the indexing passes: one index_job row per file
// and pass, so that an interrupted run resumes where it stopped.
//
// Only pass-A jobs are handed out here (claimNext); the deep read keeps its
// pass-B rows through noteAttempt, clearAttempts and settleDeepRead. A smaller
// priority is claimed first; within a priority, the job queued first.
//
// A queue made with a scope works on the files within it only: it queues
// them, hands out and counts their pass-A jobs, and leaves every other job as
// it is, for a queue without a scope to hand out later.
#pragma once

#include <QList>
#include <QMap>
#include <QStringList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <optional>
#include <vector>

#include "data/scope_filter.h"

namespace cartolan {

namespace sqlite {
class Connection;
class Statement;
}

// The three passes, with the one-letter code stored in index_job.pass.
enum class IndexPass { a, b, c };

// "A", "B" or "C".
QString codeOf(IndexPass pass);
// The pass of a stored code; throws std::invalid_argument for any other text.
IndexPass indexPassFromCode(const QString& code);

// One claimed pass-A job; attempts is the count read at the claim, before it was raised.
struct IndexJob {
  qint64 id = 0;
  qint64 fileId = 0;
  IndexPass pass = IndexPass::a;
  int attempts = 0;
  // How far the file is suspected of having ended the program: 0 when it
  // never was in flight at a death since it was last read to its end; each
  // death while it was read with others raises it (JobQueue::recoverStale),
  // and past the first, the more it is suspected, the fewer files are read
  // beside it (JobQueue::mostInFlight), down to none.
  int suspicion = 0;
  bool suspect() const { return suspicion != 0; }
};

class JobQueue {
 public:
  // Milliseconds since the epoch; tests pass their own clock.
  using Clock = std::function<qint64()>;
  static qint64 systemNow();

  static constexpr int kAttemptLimit = 3;
  static constexpr qint64 kRetryDelayMs = 60000;
  // A pass-A job's progress_mark, negated, holds what the queue knows of the
  // deaths of the program while the file was read (none: NULL):
  // - bits 0-31 (kGroupMask), its suspicion (IndexJob::suspicion; 0: none);
  // - bits 32-39, the deaths while it was the one file in flight and waited
  //   on another process, not charged to it (recoverStale);
  // - bits 40-43, the deaths while it waited on another process among other
  //   files in flight, not charged to it up to kWaitingDeathsAmong;
  // - kWaitingBit while it runs and waits on another process
  //   (markWaitingApart);
  // - kHeldBit while it runs only to be held out of this run's claims
  //   (markHeldBack): it is not being read;
  // - kAdvancedBit once its reading has kept work since the claim
  //   (markAdvanced): it was not stuck where the program died.
  static constexpr qint64 kGroupMask = 0xFFFFFFFFLL;
  static constexpr int kFreeDeathShift = 32;
  static constexpr qint64 kFreeDeathMask = 0xFFLL;
  static constexpr int kFreeAmongShift = 40;
  static constexpr qint64 kFreeAmongMask = 0xFLL;
  static constexpr qint64 kWaitingBit = qint64(1) << 44;
  static constexpr qint64 kHeldBit = qint64(1) << 45;
  static constexpr qint64 kAdvancedBit = qint64(1) << 46;
  // The suspicion of a file whose death was its own: it is read alone.
  static constexpr int kAlone = 32;
  // The highest suspicion that leaves a file read with as many others as
  // any: one death shared with other files in flight, which is most often
  // the program killed from outside (the computer shut down, the user), is
  // no reason to read the whole rest of the library fewer at a time. A file
  // in flight at a second death is read with fewer beside it.
  static constexpr int kFreeLevel = 1;
  // The deaths while a file waited on another process with other files in
  // flight that are not charged to it: the processes it waits on are held
  // to their share of memory and a crash ends only them, so such a death is
  // another's doing. Past them, each is charged as if the file had run its
  // own work, so that a file at which the program keeps ending is set aside
  // all the same.
  static constexpr int kWaitingDeathsAmong = 6;
  // The most files in flight while a file of `suspicion` is among them, for
  // a reader of up to `atOnce` files: any number beside files of none or of
  // kFreeLevel; half of `atOnce` beside a suspect of one death more, half
  // again at each further level, down to the file alone. A guilty file, at
  // every death it causes with others in flight, is suspected one level
  // more, so it soon dies alone, charged; files read to their end are no
  // suspects any more.
  //
  // So a file that ends the program every time it is read is set aside
  // after at most deathsToSetAside(atOnce, waits) deaths: levelsToAlone
  // deaths with others in flight (each raises it a level, up to the level
  // read alone), then kAttemptLimit deaths alone, whether it waited on
  // another process at them or not; and, where it waited on another
  // process at some deaths among others, up to kWaitingDeathsAmong more.
  // A text file, which waits on none, read 20 at once: eight. Each time its
  // reading keeps work (markAdvanced), it has got past a place and starts
  // over; it has a bounded amount of work to keep.
  static int mostInFlight(int suspicion, int atOnce);
  // The deaths with others in flight that take a file of no suspicion to
  // the level at which it is read alone (5 for 20 files at once).
  static int levelsToAlone(int atOnce);
  // The most deaths a file that ends the program at every reading, and keeps
  // no work, causes before it is set aside (see mostInFlight): with `waits`,
  // when it may wait on another process at some of them (8 for 20 files at
  // once, 14 with waits).
  static int deathsToSetAside(int atOnce, bool waits);
  // The highest suspicion of a file that may join files in flight of these
  // suspicions, so that mostInFlight holds for every one of them: -1 when
  // none may, 0 when only a file of none may, kAlone when none is in flight.
  static int highestToJoin(const QList<int>& inFlight, int atOnce);
  // A pass-B job's progress_mark is, while the job runs, the pages the file
  // had read when its attempt began (noteAttempt); queued, a negative mark,
  // negated, is the group of suspects it is to be read with (settleDeepRead).
  // A library settled by an older Cartolan holds, in its place, the count of
  // files in flight at the death: the suspects of such a death read as one
  // group. A new group is numbered after every group the deep read's jobs
  // still hold.
  // The reason of a file whose every attempt ended with the program itself
  // stopped while reading it (killed, crashed, run out of memory).
  static constexpr const char* kStoppedWhileReading =
      "Cartolan stopped while reading this file, three times. It may be too large or damaged for this computer; "
      "Try them again reads it once more.";

  // scope, when given, restricts the three enqueue operations, claimNext and
  // the pass-A counts (counts, claimableNow, retrying) to its files.
  explicit JobQueue(sqlite::Connection& connection, Scope scope = nullptr, Clock clock = systemNow);

  // Queues one file for pass A at priority 10; an existing pass-A job takes the
  // smaller priority, stays 'done' when done and becomes 'queued' otherwise,
  // its attempts unchanged. True when a row was inserted or changed.
  bool enqueue(qint64 fileId);
  // Every pending present primary file of the grant gets a pass-A job at
  // priority 5; existing jobs take the smaller priority and keep state and
  // attempts. Returns the rows changed.
  int enqueuePendingForGrant(qint64 grantId);
  // Every pending present primary file (within scope and the queue's scope)
  // without a pass-A job gets one at priority 100. Returns the rows inserted.
  int enqueueAllPending(const Scope& scope = nullptr);
  // Hands out the next claimable pass-A job (queued, fewer than 3 attempts,
  // not_before reached; smallest priority, then smallest id; a suspect of a
  // death only when no other is claimable) and marks it
  // running with one more attempt, under BEGIN IMMEDIATE so that no other
  // connection can claim the same job. None when nothing is claimable.
  std::optional<IndexJob> claimNext();

  // Files by their extension (lower case, without the dot): those whose
  // extension is among `exts`, or, when `among` is false, every other file
  // (a file whose row is gone among them).
  struct Kinds {
    QStringList exts;
    bool among = true;
  };
  // How far ahead a claim of some kinds looks: past at most this many
  // claimable jobs of other kinds, in the order claimNext hands them out.
  static constexpr int kKindsLookAhead = 512;
  // As claimNext, for a reader that has room for files of `kinds` only: the
  // first job of those kinds among the next kKindsLookAhead claimable jobs
  // (by priority, then id), if any. The jobs it passes over keep their place.
  std::optional<IndexJob> claimNext(const Kinds& kinds);
  // As claimNext, of `kinds` when given, and a suspect only up to the
  // suspicion `upTo` (0: none). Of the suspects, the least suspected first.
  std::optional<IndexJob> claimNext(const Kinds* kinds, int upTo);
  // Gives a claimed job back without counting its attempt.
  void release(qint64 jobId);
  // The same for the running job of one file in one pass ("A" or "B"), from
  // its first page again: reading it stopped because the library closed,
  // which is no fault of the file.
  void releaseRunning(qint64 fileId, const char* pass);
  // Pass-A jobs left running by a process that ended become claimable at
  // once, whatever the queue's scope. Jobs held back (markHeldBack) were not
  // being read: they get their attempts back and are left out of the rest.
  // Several files being read: each gets its attempt back, and each that ran
  // its own work here is suspected one level above the most suspected of
  // those (IndexJob::suspicion); one that waited on another process
  // (markWaitingApart) has the death counted apart and is charged nothing,
  // up to kWaitingDeathsAmong such deaths; past them it is suspected as the
  // others. One file being read: the death is its own, its attempt stays
  // counted, and it is to be read alone (kAlone); but when it died while it
  // waited on another process, the attempt is given back and the death
  // counted apart. Its deaths alone, counted or apart, reach the attempt
  // limit: it is set aside with kStoppedWhileReading. A job at its last
  // attempt fails, as does a queued job that can no longer be claimed, with
  // its own last error as its reason, or with kStoppedWhileReading when it
  // has none. A file whose reading kept work since it was claimed
  // (markAdvanced) has got past where it was at the deaths before: it gets
  // its attempt back and is no suspect any more, whatever else was in flight.
  // Returns the rows changed.
  int recoverStale();
  // The running pass-A job `jobId` begins (true) or ends (false) a wait on
  // another process: a death meanwhile is not its own.
  void markWaitingApart(qint64 jobId, bool waiting);
  // The running pass-A job `jobId` stays claimed only so that this run does
  // not hand it out again (true), or is read after all (false): a death
  // while it is held was not while it was read.
  void markHeldBack(qint64 jobId, bool held = true);
  // The running pass-A job `jobId` has kept work that a later reading starts
  // from (a page drawn or recognised): a death from here on finds it moved on.
  void markAdvanced(qint64 jobId);
  // Pass-A jobs per state; states without jobs are absent. This and the two
  // counts below count the jobs of files of the library only (present, not a
  // duplicate), as LibraryCounts does: the job of a file gone from its folder
  // is no work to do, and not work done either.
  QMap<QString, qint64> counts();
  // The figures of a run's progress, in one pass over the pass-A jobs.
  struct Tally {
    qint64 done = 0;
    qint64 failed = 0;
    qint64 retrying = 0;  // as retrying()
  };
  Tally tally();
  // Pass-A jobs that claimNext would hand out now.
  qint64 claimableNow();
  // Queued pass-A jobs that have failed before (of files of the library).
  qint64 retrying();
  // The earliest time after now at which a queued pass-A job becomes
  // claimable; none when no job waits for its retry time.
  std::optional<qint64> nextRetryAt();
  // Stores the error text on the file's job of that pass.
  void noteError(qint64 fileId, IndexPass pass, const QString& text);
  // Starts a pass-B attempt: the job runs with one more attempt and the page mark.
  void noteAttempt(qint64 fileId, qint64 progressMark);
  // The file's pass-B job is finished.
  void clearAttempts(qint64 fileId);
  // Settles pass-B jobs left running by a process that ended: an attempt that
  // advanced is given back, and the file is no suspect. The files that did
  // not advance are the suspects of the death (deepReadGroups): one file
  // being read keeps its attempt counted and is read alone next (a group of
  // its own); several get their attempts back and are split into two new
  // groups, the first half in the order their reading began and the rest.
  // Then running jobs become queued, or failed at 3 attempts; a stuck file at
  // 3 attempts fails. A job that fails here without an error of its own gets
  // kStoppedWhileReading. A group's files lose their group as their next
  // attempt begins (noteAttempt), so a group read to its end is cleared, and
  // a death during it halves the files then in flight again.
  void settleDeepRead();
  // The same for the job of one file whose reading has just ended in this
  // process, which died over nothing: it is no suspect.
  void settleDeepRead(qint64 fileId);
  // The suspects of deaths the deep read has still to read, by file, with
  // their groups: each group is read by itself, with no other file in flight.
  QMap<qint64, qint64> deepReadGroups();
  // Pass-C jobs marked done with an error (files the meaning pass gave up on).
  qint64 settledCount();

 private:
  SqlFragment scopeFragment(const Scope& extra = nullptr) const;
  // The best claimable job of the whole queue, without sorting every claimable row.
  // Of the given kinds only, within the look-ahead, when `kinds` is given.
  std::optional<IndexJob> firstClaimable(qint64 now, const Kinds* kinds, int from, int upTo);
  // The first claimable job, of `kinds` when given, among the jobs of a
  // suspicion from `from` up to `upTo`.
  std::optional<IndexJob> firstOfQueue(qint64 now, const Kinds* kinds, int from, int upTo);
  // Marks the job claimed: running, one more attempt.
  void markClaimed(qint64 jobId, qint64 now);
  // settleDeepRead over the pass-B jobs picked by `which` (" AND ..." or
  // empty) with `arguments`; `reading` counts the running jobs of a process
  // that died, 0 when none died.
  void settleDeepReadWhere(const char* which, const std::vector<sqlite::Value>& arguments, qint64 now,
                           qint64 reading);
  // Which jobs passAJobs goes over: every one of the queue's files, or only
  // those of files of the library (present, not a duplicate).
  enum class Files { all, ofTheLibrary };
  // "SELECT <columns> FROM index_job j ... WHERE j.pass = 'A' AND <conditions>
  // <tail>" over the pass-A jobs of the queue's files: `arguments` bind the
  // "?" of conditions in order, the scope's own arguments come after them.
  sqlite::Statement passAJobs(const QString& columns, const QString& conditions,
                              const std::vector<sqlite::Value>& arguments = {}, const QString& tail = {},
                              Files files = Files::all);

  sqlite::Connection& m_connection;
  Scope m_scope;
  Clock m_clock;
};

}  // namespace cartolan
