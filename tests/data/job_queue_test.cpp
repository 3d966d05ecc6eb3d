// The job queue over a real library file, with a clock the tests move.
#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <thread>

#include "data/cartolan_database.h"
#include "data/job_queue.h"
#include "library_rows.h"

namespace cartolan {
namespace {

using test::addFile;

constexpr qint64 kNow = 1'700'000'000'000;

class JobQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
  }
  sqlite::Connection& db() { return m_database->connection(); }
  JobQueue queue(Scope scope = nullptr) {
    return JobQueue(db(), std::move(scope), [this] { return m_now; });
  }
  // One pass-A job row as the runners leave it.
  qint64 job(qint64 fileId, qint64 priority, const char* state = "queued", int attempts = 0, qint64 notBefore = 0,
             const char* pass = "A") {
    db().execute(
        "INSERT INTO index_job (file_id, pass, priority, state, attempts, updated_at, not_before)"
        " VALUES (?, ?, ?, ?, ?, 1, ?)",
        fileId, pass, priority, state, attempts, notBefore);
    return db().lastInsertId();
  }
  QString stateOf(qint64 jobId) {
    sqlite::Statement s = db().prepare("SELECT state || ' ' || attempts || ' ' || priority FROM index_job WHERE id = ?");
    s.bind(1, jobId);
    return s.step() ? s.row().text(0) : QString();
  }

  qint64 m_now = kNow;
  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
};

TEST_F(JobQueueTest, PassCodes) {
  for (IndexPass p : {IndexPass::a, IndexPass::b, IndexPass::c}) EXPECT_EQ(indexPassFromCode(codeOf(p)), p);
  EXPECT_EQ(codeOf(IndexPass::b), QStringLiteral("B"));
  EXPECT_THROW(indexPassFromCode(QStringLiteral("a")), std::invalid_argument);
  EXPECT_THROW(indexPassFromCode(QStringLiteral("D")), std::invalid_argument);
}

TEST_F(JobQueueTest, ClaimsBySmallestPriorityThenFirstQueued) {
  const qint64 f1 = addFile(db()), f2 = addFile(db()), f3 = addFile(db()), f4 = addFile(db());
  const qint64 late = job(f1, 100);
  const qint64 urgent = job(f2, 5);
  const qint64 second = job(f3, 100);
  job(f4, 1, "queued", 0, 0, "B");  // other passes are never claimed here
  JobQueue q = queue();
  auto claimed = q.claimNext();
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->id, urgent);
  EXPECT_EQ(claimed->fileId, f2);
  EXPECT_EQ(claimed->pass, IndexPass::a);
  EXPECT_EQ(claimed->attempts, 0);
  EXPECT_EQ(stateOf(urgent), QStringLiteral("running 1 5"));
  EXPECT_EQ(db().queryInteger("SELECT updated_at FROM index_job WHERE id = ?", urgent), kNow);
  EXPECT_EQ(q.claimNext()->id, late);
  EXPECT_EQ(q.claimNext()->id, second);
  EXPECT_FALSE(q.claimNext());
  EXPECT_FALSE(db().inTransaction());
}

TEST_F(JobQueueTest, AJobWaitingForItsRetryTimeIsNotClaimable) {
  const qint64 f = addFile(db());
  const qint64 id = job(f, 5, "queued", 1, kNow + 60000);
  JobQueue q = queue();
  EXPECT_FALSE(q.claimNext());
  EXPECT_EQ(q.claimableNow(), 0);
  EXPECT_EQ(q.counts().value(QStringLiteral("queued")), 1);
  EXPECT_EQ(q.retrying(), 1);
  m_now += 60000;
  EXPECT_EQ(q.claimableNow(), 1);
  EXPECT_EQ(q.claimNext()->id, id);
}

TEST_F(JobQueueTest, ClaimsAcrossRetryTimesInTheOrderOfPriorityAndId) {
  // Jobs spread over several not_before values; the best one is not in the first.
  const qint64 a = job(addFile(db()), 100, "queued", 0, 0);
  const qint64 b = job(addFile(db()), 10, "queued", 1, kNow - 5);
  const qint64 c = job(addFile(db()), 10, "queued", 2, kNow - 100);
  job(addFile(db()), 1, "queued", 1, kNow + 1);  // not yet
  job(addFile(db()), 1, "queued", 3, 0);          // out of attempts
  const qint64 d = job(addFile(db()), 50, "queued", 0, kNow);
  JobQueue q = queue();
  QList<qint64> order;
  while (auto j = q.claimNext()) order << j->id;
  EXPECT_EQ(order, QList<qint64>({b, c, d, a}));
}

TEST_F(JobQueueTest, ClaimOrderMatchesThePlainQueryOnRandomQueues) {
  QRandomGenerator random(42);
  const char* states[] = {"queued", "queued", "queued", "running", "done", "failed"};
  const char* passes[] = {"A", "A", "B", "C"};
  for (int i = 0; i < 400; ++i) {
    const qint64 f = addFile(db());
    for (const char* pass : {"A", "B"}) {
      if (random.bounded(4) == 0) continue;
      const char* p = pass[0] == 'A' ? "A" : passes[random.bounded(4)];
      if (db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND pass = ?", f, p)) continue;
      const qint64 notBefore = random.bounded(3) == 0 ? 0 : kNow + (random.bounded(7) - 3) * 1000;
      job(f, qint64(random.bounded(4)) * 30 + 5, states[random.bounded(6)], random.bounded(4), notBefore, p);
    }
  }
  JobQueue q = queue();
  for (int claim = 0;; ++claim) {
    const qint64 expected = db().queryInteger(
        "SELECT ifnull((SELECT id FROM index_job NOT INDEXED WHERE pass = 'A' AND state = 'queued' AND attempts < 3"
        " AND not_before <= ? ORDER BY priority, id LIMIT 1), 0)",
        m_now);
    auto j = q.claimNext();
    ASSERT_EQ(j ? j->id : 0, expected) << "claim " << claim;
    if (!j) break;
    if (claim % 7 == 0) m_now += 1000;  // retry times come due along the way
    if (claim % 11 == 0) q.release(j->id);
  }
}

// A claim of some kinds hands out the first job of those kinds, whatever
// comes before it within the look-ahead; the jobs it passes over keep their
// place for the claims that follow.
TEST_F(JobQueueTest, AClaimOfSomeKindsTakesTheFirstOfThemAndLeavesTheRest) {
  auto add = [&](const char* ext, qint64 priority, qint64 notBefore = 0) {
    const qint64 f = addFile(db(), {.dir = QStringLiteral("Tax")});
    db().execute("UPDATE file SET ext = ? WHERE id = ?", ext, f);
    return job(f, priority, "queued", 0, notBefore);
  };
  const qint64 firstPdf = add("pdf", 100);
  const qint64 notes = add("txt", 100);
  const qint64 urgentNotes = add("txt", 10);
  const qint64 laterPdf = add("pdf", 100);
  const qint64 dueScan = add("png", 100, kNow - 5);  // another retry time, already due
  const qint64 urgentPdf = add("pdf", 50, kNow + 1);  // not yet due
  // A job whose file row is gone is of no listed kind.
  const qint64 gone = add("pdf", 100);
  db().exec("PRAGMA foreign_keys = OFF");
  db().execute("DELETE FROM file WHERE id = (SELECT file_id FROM index_job WHERE id = ?)", gone);
  db().exec("PRAGMA foreign_keys = ON");
  const JobQueue::Kinds pdfs{{QStringLiteral("pdf")}, true};
  const JobQueue::Kinds others{{QStringLiteral("pdf")}, false};

  for (const bool scoped : {false, true}) {
    SCOPED_TRACE(scoped ? "scoped" : "whole library");
    db().execute("UPDATE index_job SET state = 'queued', attempts = 0");
    m_now = kNow;
    JobQueue q = queue(scoped ? folderScope(QStringLiteral("Tax")) : nullptr);
    EXPECT_EQ(q.claimNext(pdfs)->id, firstPdf);
    EXPECT_EQ(stateOf(firstPdf), QStringLiteral("running 1 100"));
    EXPECT_EQ(stateOf(urgentNotes), QStringLiteral("queued 0 10"));
    EXPECT_EQ(q.claimNext(others)->id, urgentNotes);
    EXPECT_EQ(q.claimNext(pdfs)->id, laterPdf);
    EXPECT_FALSE(q.claimNext(pdfs));
    m_now = kNow + 1;
    EXPECT_EQ(q.claimNext(pdfs)->id, urgentPdf);
    EXPECT_EQ(q.claimNext(others)->id, notes);
    EXPECT_EQ(q.claimNext(others)->id, dueScan);
    // A scope holds files, and the gone one is no longer one of them.
    if (!scoped) { EXPECT_EQ(q.claimNext(others)->id, gone); }
    EXPECT_FALSE(q.claimNext(others));
    EXPECT_FALSE(db().inTransaction());
    // No kinds listed: none of them, or any file.
    db().execute("UPDATE index_job SET state = 'queued' WHERE id = ?", notes);
    EXPECT_FALSE(q.claimNext(JobQueue::Kinds{{}, true}));
    EXPECT_EQ(q.claimNext(JobQueue::Kinds{{}, false})->id, notes);
  }
}

TEST_F(JobQueueTest, AClaimOfSomeKindsLooksOnlySoFarAhead) {
  for (int i = 0; i < JobQueue::kKindsLookAhead; ++i) {
    const qint64 f = addFile(db());
    db().execute("UPDATE file SET ext = 'txt' WHERE id = ?", f);
    job(f, 100);
  }
  const qint64 pdf = job(addFile(db()), 100);
  JobQueue q = queue();
  const JobQueue::Kinds pdfs{{QStringLiteral("pdf")}, true};
  EXPECT_FALSE(q.claimNext(pdfs));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE state = 'queued' AND attempts = 0"),
            JobQueue::kKindsLookAhead + 1);
  ASSERT_TRUE(q.claimNext());
  EXPECT_EQ(q.claimNext(pdfs)->id, pdf);
}

// Over queues of every state, retry time and kind, a claim of some kinds is
// the plain query's first job of those kinds among the claimable ones, and
// the tally is what the separate counts say.
TEST_F(JobQueueTest, ClaimsOfSomeKindsMatchThePlainQueryOnRandomQueues) {
  QRandomGenerator random(7);
  const char* states[] = {"queued", "queued", "queued", "running", "done", "failed"};
  const char* exts[] = {"pdf", "txt", "epub"};
  for (int i = 0; i < 400; ++i) {
    const qint64 f = addFile(db());
    db().execute("UPDATE file SET ext = ? WHERE id = ?", exts[random.bounded(3)], f);
    const qint64 notBefore = random.bounded(3) == 0 ? 0 : kNow + (random.bounded(7) - 3) * 1000;
    job(f, qint64(random.bounded(4)) * 30 + 5, states[random.bounded(6)], random.bounded(4), notBefore);
  }
  JobQueue q = queue();
  for (int claim = 0;; ++claim) {
    const bool among = random.bounded(2) == 0;
    const qint64 expected = db().queryInteger(
        std::string("SELECT ifnull((SELECT j.id FROM index_job j NOT INDEXED JOIN file f ON f.id = j.file_id"
                    " WHERE j.pass = 'A' AND j.state = 'queued' AND j.attempts < 3 AND j.not_before <= ? AND f.ext ") +
            (among ? "IN" : "NOT IN") + " ('pdf', 'epub') ORDER BY j.priority, j.id LIMIT 1), 0)",
        m_now);
    const JobQueue::Tally tally = q.tally();
    const QMap<QString, qint64> counts = q.counts();
    EXPECT_EQ(tally.done, counts.value(QStringLiteral("done")));
    EXPECT_EQ(tally.failed, counts.value(QStringLiteral("failed")));
    EXPECT_EQ(tally.retrying, q.retrying());
    auto j = q.claimNext(JobQueue::Kinds{{QStringLiteral("pdf"), QStringLiteral("epub")}, among});
    ASSERT_EQ(j ? j->id : 0, expected) << "claim " << claim;
    if (!j) {
      if (!q.claimNext()) break;
      continue;
    }
    if (claim % 7 == 0) m_now += 1000;  // retry times come due along the way
    if (claim % 11 == 0) q.release(j->id);
    if (claim % 13 == 0) db().execute("UPDATE index_job SET state = 'done' WHERE id = ?", j->id);
  }
}

// The figures of a run are of the library's files: a file gone from its
// folder, or a duplicate of another, keeps its finished or failed job but is
// in none of them, with a scope or without.
TEST_F(JobQueueTest, CountsLeaveOutTheJobsOfFilesGoneAndOfDuplicates) {
  const qint64 kept = addFile(db(), {.dir = QStringLiteral("Tax"), .status = QStringLiteral("passA")});
  job(kept, 100, "done", 1);
  job(addFile(db(), {.dir = QStringLiteral("Tax")}), 100, "failed", 3);
  job(addFile(db(), {.dir = QStringLiteral("Tax")}), 100, "queued", 1);
  job(addFile(db(), {.dir = QStringLiteral("Tax")}), 100, "queued", 0);
  // Not the library's: each state once for a file gone, and for a duplicate.
  for (const char* state : {"done", "failed", "queued"}) {
    job(addFile(db(), {.dir = QStringLiteral("Tax"), .present = 0}), 100, state, 1);
    job(addFile(db(), {.dir = QStringLiteral("Tax"), .primary = kept}), 100, state, 1);
  }
  const QMap<QString, qint64> expected{
      {QStringLiteral("done"), 1}, {QStringLiteral("failed"), 1}, {QStringLiteral("queued"), 2}};
  for (const Scope& scope : {Scope(), folderScope(QStringLiteral("Tax"))}) {
    SCOPED_TRACE(scope ? "within Tax" : "the whole library");
    JobQueue q = queue(scope);
    EXPECT_EQ(q.counts(), expected);
    const JobQueue::Tally tally = q.tally();
    EXPECT_EQ(tally.done, 1);
    EXPECT_EQ(tally.failed, 1);
    EXPECT_EQ(tally.retrying, 1);
    EXPECT_EQ(q.retrying(), 1);
  }
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job"), 10) << "every job is kept";
}

TEST_F(JobQueueTest, AFileFailsForGoodOnItsThirdFailedAttempt) {
  const qint64 f = addFile(db());
  JobQueue q = queue();
  ASSERT_TRUE(q.enqueue(f));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto j = q.claimNext();
    ASSERT_TRUE(j) << attempt;
    EXPECT_EQ(j->attempts, attempt - 1);
    // The quick-read runner's failure, as it writes it.
    db().execute(
        "UPDATE index_job SET state = CASE WHEN attempts >= 3 THEN 'failed' ELSE 'queued' END, last_error = 'bad',"
        " updated_at = ?, not_before = ? WHERE id = ?",
        m_now, m_now + JobQueue::kRetryDelayMs, j->id);
    m_now += JobQueue::kRetryDelayMs;
  }
  EXPECT_EQ(q.counts(), (QMap<QString, qint64>{{QStringLiteral("failed"), 1}}));
  EXPECT_TRUE(q.enqueue(f));
  EXPECT_EQ(q.counts(), (QMap<QString, qint64>{{QStringLiteral("queued"), 1}}));
  EXPECT_FALSE(q.claimNext());
}

TEST_F(JobQueueTest, EnqueueingKeepsTheSmallerPriorityAndDoneJobs) {
  const qint64 done = addFile(db()), failed = addFile(db(), {.grant = 1}), other = addFile(db(), {.grant = 2});
  const qint64 doneJob = job(done, 100, "done", 1);
  const qint64 failedJob = job(failed, 100, "failed", 3);
  JobQueue q = queue();
  m_now += 5;
  EXPECT_TRUE(q.enqueue(done));
  EXPECT_EQ(stateOf(doneJob), QStringLiteral("done 1 10"));
  EXPECT_EQ(db().queryInteger("SELECT updated_at FROM index_job WHERE id = ?", doneJob), kNow + 5);
  EXPECT_FALSE(q.enqueue(999));  // no such file

  // enqueueAllPending leaves existing jobs alone; enqueuePendingForGrant lowers their priority.
  EXPECT_EQ(q.enqueueAllPending(), 1);  // only `other`, which had no job
  EXPECT_EQ(stateOf(failedJob), QStringLiteral("failed 3 100"));
  EXPECT_EQ(q.enqueueAllPending(), 0);
  EXPECT_EQ(q.enqueuePendingForGrant(1), 2);
  EXPECT_EQ(stateOf(failedJob), QStringLiteral("failed 3 5"));
  EXPECT_EQ(stateOf(doneJob), QStringLiteral("done 1 5"));
  EXPECT_EQ(db().queryInteger("SELECT priority FROM index_job WHERE file_id = ?", other), 100);
}

TEST_F(JobQueueTest, AScopedQueueQueuesOnlyItsFiles) {
  const qint64 tax = addFile(db(), {.dir = QStringLiteral("Tax")});
  const qint64 home = addFile(db(), {.dir = QStringLiteral("Home")});
  const qint64 taxLater = addFile(db(), {.dir = QStringLiteral("Tax/2020")});
  addFile(db(), {.dir = QStringLiteral("Tax"), .status = QStringLiteral("indexed")});
  addFile(db(), {.dir = QStringLiteral("Tax"), .present = 0});
  addFile(db(), {.dir = QStringLiteral("Tax"), .primary = tax});
  JobQueue q = queue(folderScope(QStringLiteral("Tax")));
  EXPECT_FALSE(q.enqueue(home));
  EXPECT_EQ(q.enqueueAllPending(folderScope(QStringLiteral("Tax/2020"))), 1);
  EXPECT_EQ(q.enqueueAllPending(), 1);
  EXPECT_EQ(q.enqueuePendingForGrant(1), 2);
  QList<qint64> queued;
  sqlite::Statement s = db().prepare("SELECT file_id FROM index_job ORDER BY id");
  while (s.step()) queued << s.row().integer(0);
  EXPECT_EQ(queued, QList<qint64>({taxLater, tax}));
}

TEST_F(JobQueueTest, AScopedQueueClaimsAndCountsOnlyItsFiles) {
  const qint64 home = job(addFile(db(), {.dir = QStringLiteral("Home")}), 5);  // ahead of every Tax job
  const qint64 taxes = job(addFile(db(), {.dir = QStringLiteral("Taxes")}), 1, "queued", 1);
  const qint64 tax = job(addFile(db(), {.dir = QStringLiteral("Tax")}), 100);
  const qint64 taxUrgent = job(addFile(db(), {.dir = QStringLiteral("Tax/2020")}), 10);
  const qint64 waiting = job(addFile(db(), {.dir = QStringLiteral("Tax")}), 5, "queued", 1, kNow + 60000);
  job(addFile(db(), {.dir = QStringLiteral("Tax")}), 1, "queued", 0, 0, "B");
  job(addFile(db(), {.dir = QStringLiteral("Home")}), 100, "done", 1);
  JobQueue q = queue(folderScope(QStringLiteral("Tax")));
  EXPECT_EQ(q.counts(), (QMap<QString, qint64>{{QStringLiteral("queued"), 3}}));
  EXPECT_EQ(q.claimableNow(), 2);
  EXPECT_EQ(q.retrying(), 1);

  QList<qint64> order;
  while (auto j = q.claimNext()) order << j->id;
  m_now += JobQueue::kRetryDelayMs;
  while (auto j = q.claimNext()) order << j->id;
  EXPECT_EQ(order, QList<qint64>({taxUrgent, tax, waiting}));
  EXPECT_FALSE(db().inTransaction());
  EXPECT_EQ(q.counts(), (QMap<QString, qint64>{{QStringLiteral("running"), 3}}));
  EXPECT_EQ(stateOf(home), QStringLiteral("queued 0 5")) << "outside the scope, untouched";
  EXPECT_EQ(stateOf(taxes), QStringLiteral("queued 1 1"));

  // The queue without a scope still counts and hands out the rest.
  JobQueue all = queue();
  EXPECT_EQ(all.counts(), (QMap<QString, qint64>{{QStringLiteral("done"), 1}, {QStringLiteral("queued"), 2},
                                                 {QStringLiteral("running"), 3}}));
  EXPECT_EQ(all.claimNext()->id, taxes);
  EXPECT_EQ(all.claimNext()->id, home);
  EXPECT_FALSE(all.claimNext());
}

TEST_F(JobQueueTest, ReleaseAndRecoveryGiveJobsBack) {
  JobQueue q = queue();
  const qint64 once = job(addFile(db()), 100, "running", 1, kNow + 60000);
  const qint64 never = job(addFile(db()), 100, "running", 0, kNow + 60000);
  const qint64 stale = job(addFile(db()), 100, "running", 2, kNow + 60000);
  const qint64 deep = job(addFile(db()), 100, "running", 1, 0, "B");
  q.release(once);
  q.release(never);
  EXPECT_EQ(stateOf(once), QStringLiteral("queued 0 100"));
  EXPECT_EQ(stateOf(never), QStringLiteral("queued 0 100"));
  EXPECT_EQ(q.recoverStale(), 1);
  EXPECT_EQ(stateOf(stale), QStringLiteral("queued 2 100"));
  EXPECT_EQ(stateOf(deep), QStringLiteral("running 1 100"));
  EXPECT_EQ(q.claimNext()->id, stale);  // at once, though its retry time was ahead
}

TEST_F(JobQueueTest, RecoveryFailsAJobThatUsedItsLastAttempt) {
  JobQueue q = queue();
  const qint64 killed = job(addFile(db()), 100, "running", 3, kNow);
  const qint64 stuck = job(addFile(db()), 100, "queued", 3, kNow);
  const qint64 stuckWithReason = job(addFile(db()), 100, "queued", 3, kNow);
  db().execute("UPDATE index_job SET last_error = 'This PDF is damaged' WHERE id IN (?, ?)", killed, stuckWithReason);
  EXPECT_EQ(q.recoverStale(), 3);
  // A damaged file that failed twice by itself and was being read alone when
  // the program died on its third attempt is still set aside as damaged: a
  // run nobody killed sets it aside so.
  const QString stopped = QString::fromUtf8(JobQueue::kStoppedWhileReading);
  const QString damaged = QStringLiteral("This PDF is damaged");
  for (const auto& [id, reason] :
       {std::pair{killed, damaged}, std::pair{stuck, stopped}, std::pair{stuckWithReason, damaged}}) {
    EXPECT_EQ(stateOf(id), QStringLiteral("failed 3 100"));
    EXPECT_EQ(db().queryValue("SELECT last_error FROM index_job WHERE id = ?", id), sqlite::Value(reason));
  }
  EXPECT_FALSE(q.claimNext());
}

// A death is charged to a file only when it was the one being read; files
// read together get their attempts back and are read next as suspects, with
// fewer beside them, so that a file the program really dies on is found
// out, alone.
TEST_F(JobQueueTest, RecoveryChargesADeathOnlyToTheOneFileBeingRead) {
  JobQueue q = queue();
  const qint64 first = job(addFile(db()), 100, "running", 1);
  const qint64 second = job(addFile(db()), 100, "running", 2);
  const qint64 last = job(addFile(db()), 100, "running", 3);
  const qint64 waiting = job(addFile(db()), 100);
  const qint64 elsewhere = job(addFile(db()), 100, "running", 1, 0, "B");
  EXPECT_EQ(q.recoverStale(), 3);
  EXPECT_EQ(stateOf(first), QStringLiteral("queued 0 100"));
  EXPECT_EQ(stateOf(second), QStringLiteral("queued 1 100"));
  EXPECT_EQ(stateOf(last), QStringLiteral("queued 2 100"));  // not set aside: it may not be the one
  EXPECT_EQ(stateOf(elsewhere), QStringLiteral("running 1 100"));

  // Claimed after the others, in their order, each a suspect of one death.
  const auto claims = [&q] {
    QList<std::pair<qint64, int>> out;
    while (const auto j = q.claimNext()) out.append({j->id, j->suspicion});
    return out;
  };
  EXPECT_EQ(claims(), (QList<std::pair<qint64, int>>{{waiting, 0}, {first, 1}, {second, 1}, {last, 1}}));

  // Killed while `second` was read alone: that death is its own; a third
  // one, alone again, sets it aside.
  db().execute("UPDATE index_job SET state = 'done' WHERE id IN (?, ?)", last, waiting);
  db().execute("UPDATE index_job SET state = 'queued' WHERE id = ?", first);
  EXPECT_EQ(q.recoverStale(), 1);
  EXPECT_EQ(stateOf(second), QStringLiteral("queued 2 100"));
  EXPECT_TRUE(q.claimNext()->suspect());  // first, still a suspect
  db().execute("UPDATE index_job SET state = 'queued' WHERE id = ?", first);
  db().execute("UPDATE index_job SET state = 'running', attempts = 3 WHERE id = ?", second);
  EXPECT_EQ(q.recoverStale(), 1);
  EXPECT_EQ(stateOf(second), QStringLiteral("failed 3 100"));
  EXPECT_EQ(db().queryValue("SELECT last_error FROM index_job WHERE id = ?", second),
            sqlite::Value(QString::fromUtf8(JobQueue::kStoppedWhileReading)));

  // Closing the library while a file waits to be read alone keeps its mark.
  db().execute("UPDATE index_job SET state = 'running' WHERE id = ?", first);
  q.releaseRunning(db().queryInteger("SELECT file_id FROM index_job WHERE id = ?", first), "A");
  EXPECT_EQ(q.claimNext()->id, first);
  EXPECT_TRUE(db().queryInteger("SELECT progress_mark < 0 FROM index_job WHERE id = ?", first));
}

// A file read alone that was waiting on another process (a PDF worker, a
// recognition) when the program died did nothing here: the death is not
// charged, but counted apart. A file that ends the program at the same place
// at every start is set aside all the same: its deaths alone, charged or
// counted apart, reach the attempt limit. Among other files in flight, a
// death while it waits charges it nothing up to a bound; past it, it is a
// suspect as the files that ran their own work.
TEST_F(JobQueueTest, DeathsWhileAFileWaitsOnAnotherProcessAreCountedApartAndBounded) {
  JobQueue q = queue();
  const auto dieAlone = [&](qint64 id, bool waiting) {
    const auto claimed = q.claimNext();
    if (!claimed) return false;
    EXPECT_EQ(claimed->id, id);
    EXPECT_TRUE(claimed->suspect());
    q.markWaitingApart(id, true);
    if (!waiting) q.markWaitingApart(id, false);
    EXPECT_EQ(q.recoverStale(), 1);
    return true;
  };
  // The one file read, not yet a suspect: its death is its own. Then killed
  // while it waits: read again at the next start, until its deaths alone
  // are three.
  const qint64 apart = job(addFile(db()), 100, "running", 1);
  EXPECT_EQ(q.recoverStale(), 1);
  EXPECT_EQ(stateOf(apart), QStringLiteral("queued 1 100"));
  ASSERT_TRUE(dieAlone(apart, true));
  EXPECT_EQ(stateOf(apart), QStringLiteral("queued 1 100"));
  ASSERT_TRUE(dieAlone(apart, true));
  EXPECT_EQ(stateOf(apart), QStringLiteral("failed 3 100"));  // each death counted
  EXPECT_EQ(db().queryValue("SELECT last_error FROM index_job WHERE id = ?", apart),
            sqlite::Value(QString::fromUtf8(JobQueue::kStoppedWhileReading)));
  EXPECT_FALSE(q.claimNext());

  // Twice while it waits, then back in its own work: the third death alone.
  const qint64 later = job(addFile(db()), 100, "running", 1);
  q.markWaitingApart(later, true);
  EXPECT_EQ(q.recoverStale(), 1);
  EXPECT_EQ(stateOf(later), QStringLiteral("queued 0 100"));
  ASSERT_TRUE(dieAlone(later, true));
  EXPECT_EQ(stateOf(later), QStringLiteral("queued 0 100"));
  ASSERT_TRUE(dieAlone(later, false));
  EXPECT_EQ(stateOf(later), QStringLiteral("failed 3 100"));
  EXPECT_FALSE(q.claimNext());

  // Only a running pass-A job is marked. Of several files in flight, one that
  // waited is charged nothing up to the bound, and the file that ran beside
  // it climbs at each death; past the bound, both are suspects of the death.
  const qint64 queued = job(addFile(db()), 100);
  q.markWaitingApart(queued, true);
  EXPECT_EQ(db().queryValue("SELECT progress_mark FROM index_job WHERE id = ?", queued), sqlite::Value(nullptr));
  const qint64 one = job(addFile(db()), 100, "running", 1);
  const qint64 other = job(addFile(db()), 100, "running", 1);
  const auto suspicionOf = [this](qint64 id) {
    return db().queryInteger("SELECT ifnull((-progress_mark) & 4294967295, 0) FROM index_job WHERE id = ?", id);
  };
  for (int death = 1; death <= JobQueue::kWaitingDeathsAmong + 1; ++death) {
    SCOPED_TRACE(death);
    q.markWaitingApart(one, true);
    EXPECT_EQ(q.recoverStale(), 2);
    EXPECT_EQ(stateOf(one), QStringLiteral("queued 0 100"));
    EXPECT_EQ(stateOf(other), QStringLiteral("queued 0 100"));
    EXPECT_EQ(suspicionOf(one), death <= JobQueue::kWaitingDeathsAmong ? 0 : death);
    EXPECT_EQ(suspicionOf(other), death);
    db().execute("UPDATE index_job SET state = 'running', attempts = 1 WHERE id IN (?, ?)", one, other);
  }
  // Waiting at a death after it was suspected for deaths in its own work, a
  // file keeps that suspicion; the file that ran beside it is suspected.
  db().execute("UPDATE index_job SET state = 'done', progress_mark = NULL WHERE id = ?", one);
  q.markWaitingApart(other, true);
  const qint64 third = job(addFile(db()), 100, "running", 1);
  EXPECT_EQ(q.recoverStale(), 2);
  EXPECT_EQ(suspicionOf(other), JobQueue::kWaitingDeathsAmong + 1);
  EXPECT_EQ(suspicionOf(third), 1);
}

// Files held claimed only so that the run does not hand them out again (held
// back for broken recognition) are not being read: a death charges the one
// file that is, and gives theirs back.
TEST_F(JobQueueTest, FilesHeldBackAreNotAmongTheFilesBeingReadAtADeath) {
  JobQueue q = queue();
  const qint64 scan1 = job(addFile(db()), 100, "running", 1);
  const qint64 scan2 = job(addFile(db()), 100, "running", 2);
  const qint64 text = job(addFile(db()), 100, "running", 1);
  q.markHeldBack(scan1);
  q.markHeldBack(scan2);
  EXPECT_EQ(q.recoverStale(), 3);
  EXPECT_EQ(stateOf(scan1), QStringLiteral("queued 0 100"));
  EXPECT_EQ(stateOf(scan2), QStringLiteral("queued 1 100"));
  EXPECT_EQ(stateOf(text), QStringLiteral("queued 1 100"));  // charged
  // The scans are no suspects; the text file is read alone.
  const auto a = q.claimNext();
  const auto b = q.claimNext();
  const auto c = q.claimNext();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(QList<qint64>({a->id, b->id, c->id}), QList<qint64>({scan1, scan2, text}));
  EXPECT_FALSE(a->suspect() || b->suspect());
  EXPECT_TRUE(c->suspect());
  // Held back and then read after all: being read again.
  q.markHeldBack(a->id);
  q.markHeldBack(a->id, false);
  q.markHeldBack(b->id);
  q.release(c->id);
  EXPECT_EQ(q.recoverStale(), 2);
  EXPECT_EQ(stateOf(scan1), QStringLiteral("queued 1 100"));
  EXPECT_EQ(stateOf(scan2), QStringLiteral("queued 1 100"));
  EXPECT_EQ(db().queryValue("SELECT progress_mark FROM index_job WHERE id = ?", scan2), sqlite::Value(nullptr));
}

// How many files are read beside a suspect: any number beside files of no
// suspicion or of one shared death, half as many at each further level of
// suspicion, down to one alone.
TEST_F(JobQueueTest, TheMoreAFileIsSuspectedTheFewerAreReadBesideIt) {
  constexpr int any = std::numeric_limits<int>::max();
  struct Case {
    int suspicion, atOnce, most;
  };
  for (const Case& c : {Case{0, 8, any}, Case{1, 8, any}, Case{2, 8, 4}, Case{3, 8, 2}, Case{4, 8, 1},
                        Case{5, 8, 1}, Case{JobQueue::kAlone, 8, 1}, Case{1, 1, any}, Case{2, 1, 1}, Case{2, 3, 1},
                        Case{2, 12, 6}, Case{3, 12, 3}, Case{40, 1000, 1}})
    EXPECT_EQ(JobQueue::mostInFlight(c.suspicion, c.atOnce), c.most) << c.suspicion << " of " << c.atOnce;

  struct Join {
    QList<int> inFlight;
    int atOnce, highest;
  };
  for (const Join& c : {Join{{}, 8, JobQueue::kAlone}, Join{{0}, 8, 3}, Join{{0, 0}, 8, 2}, Join{{0, 0, 0}, 8, 2},
                        Join{{0, 0, 0, 0}, 8, 1}, Join{{0, 0, 0, 0, 0, 0, 0, 0}, 8, 1}, Join{{1, 0, 0}, 8, 2},
                        Join{{1, 1, 1, 1, 1, 1, 1, 1}, 8, 1}, Join{{2, 0, 0}, 8, 2}, Join{{2, 0, 0, 0}, 8, -1},
                        Join{{3}, 8, 3}, Join{{3, 0}, 8, -1}, Join{{4}, 8, -1}, Join{{JobQueue::kAlone}, 8, -1},
                        Join{{0}, 1, 1}})
    EXPECT_EQ(JobQueue::highestToJoin(c.inFlight, c.atOnce), c.highest) << c.inFlight.size() << " of " << c.atOnce;

  // The deaths with others that take a file to be read alone, and the most
  // deaths before a file that ends the program every time is set aside.
  struct Bound {
    int atOnce, levels;
  };
  for (const Bound& c : {Bound{20, 5}, Bound{8, 4}, Bound{3, 2}, Bound{2, 2}})
    EXPECT_EQ(JobQueue::levelsToAlone(c.atOnce), c.levels) << c.atOnce;
  EXPECT_EQ(JobQueue::deathsToSetAside(20, false), 8);
  EXPECT_EQ(JobQueue::deathsToSetAside(20, true), 8 + JobQueue::kWaitingDeathsAmong);
}

// Each death among several files in flight suspects every one of them a
// level above the most suspected; a death with one file in flight is its
// own, and it is read alone. A claim takes suspects only up to the level
// asked, after every file of none.
TEST_F(JobQueueTest, EachDeathAmongOthersRaisesTheSuspicionOfTheFilesInFlight) {
  JobQueue q = queue();
  QList<qint64> ids;
  for (int i = 0; i < 5; ++i) ids << job(addFile(db()), 100, "running", 1);
  const qint64 bystander = job(addFile(db()), 100);
  EXPECT_EQ(q.recoverStale(), 5);
  const auto suspicionOf = [this](qint64 id) {
    return db().queryInteger("SELECT ifnull((-progress_mark) & 4294967295, 0) FROM index_job WHERE id = ?", id);
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(suspicionOf(ids[i]), 1) << i;
  EXPECT_EQ(stateOf(ids[0]), QStringLiteral("queued 0 100"));
  EXPECT_EQ(suspicionOf(bystander), 0);

  // The file of none first; a suspect only when asked for.
  EXPECT_EQ(q.claimNext(nullptr, 0)->id, bystander);
  EXPECT_FALSE(q.claimNext(nullptr, 0));
  const auto one = q.claimNext(nullptr, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->id, ids[0]);
  EXPECT_EQ(one->suspicion, 1);
  // A death with the bystander and a suspect in flight: both one level above.
  EXPECT_EQ(q.recoverStale(), 2);
  EXPECT_EQ(suspicionOf(ids[0]), 2);
  EXPECT_EQ(suspicionOf(bystander), 2);
  EXPECT_EQ(stateOf(bystander), QStringLiteral("queued 0 100"));
  // Only up to the level asked, by kind too.
  EXPECT_EQ(q.claimNext(nullptr, 1)->id, ids[1]);
  EXPECT_EQ(q.claimNext(nullptr, 1)->id, ids[2]);
  const JobQueue::Kinds notPdf{{QStringLiteral("pdf")}, false};
  EXPECT_FALSE(q.claimNext(&notPdf, 1));
  const JobQueue::Kinds pdfs{{QStringLiteral("pdf")}, true};
  EXPECT_EQ(q.claimNext(&pdfs, 1)->id, ids[3]);
  // Read to its end, a suspect is none any more.
  db().execute("UPDATE index_job SET state = 'done', progress_mark = NULL WHERE id IN (?, ?, ?)", ids[1], ids[2],
               ids[3]);
  // The least suspected first; dying beside a file of less suspicion, one
  // level above the most.
  EXPECT_EQ(q.claimNext(nullptr, 2)->id, ids[4]);
  EXPECT_EQ(q.claimNext(nullptr, 2)->id, ids[0]);
  EXPECT_EQ(q.recoverStale(), 2);
  EXPECT_EQ(suspicionOf(ids[0]), 3);
  EXPECT_EQ(suspicionOf(ids[4]), 3);
  EXPECT_EQ(stateOf(ids[0]), QStringLiteral("queued 0 100"));
  // Alone, the death is its own: charged, and read alone again.
  EXPECT_EQ(q.claimNext()->id, bystander);
  EXPECT_EQ(q.recoverStale(), 1);
  EXPECT_EQ(stateOf(bystander), QStringLiteral("queued 1 100"));
  EXPECT_EQ(suspicionOf(bystander), JobQueue::kAlone);
  // An older Cartolan's group number reads as a file to read alone.
  db().execute("UPDATE index_job SET progress_mark = -1000 WHERE id = ?", ids[4]);
  EXPECT_EQ(q.claimNext(nullptr, 3)->id, ids[0]);
  EXPECT_FALSE(q.claimNext(nullptr, JobQueue::kAlone - 1));
  const auto old = q.claimNext();
  ASSERT_TRUE(old);
  EXPECT_EQ(old->id, ids[4]);
  EXPECT_EQ(old->suspicion, JobQueue::kAlone);
  EXPECT_EQ(q.claimNext()->id, bystander);
}

// A file whose reading kept work since its claim (a page drawn or recognised,
// which its next reading starts from) had moved on when the program died:
// the death charges it nothing, and the deaths it was suspected for are
// behind it. It may still have been the cause, so the files beside it are
// charged as files read with others, never as a file read alone.
TEST_F(JobQueueTest, ADeathChargesNothingToAFileThatKeptWorkSinceItsClaim) {
  JobQueue q = queue();
  const auto suspicionOf = [this](qint64 id) {
    return db().queryInteger("SELECT ifnull((-progress_mark) & 4294967295, 0) FROM index_job WHERE id = ?", id);
  };
  const auto advancedBitOf = [this](qint64 id) {
    return db().queryInteger("SELECT ifnull(-progress_mark, 0) & ? FROM index_job WHERE id = ?",
                             JobQueue::kAdvancedBit, id);
  };
  // Three in flight, one of which moved on after two deaths among others.
  const qint64 movedOn = job(addFile(db()), 100, "running", 2);
  const qint64 second = job(addFile(db()), 100, "running", 1);
  const qint64 third = job(addFile(db()), 100, "running", 1);
  db().execute("UPDATE index_job SET progress_mark = -2 WHERE id = ?", movedOn);
  q.markAdvanced(movedOn);
  EXPECT_NE(advancedBitOf(movedOn), 0);
  EXPECT_EQ(q.recoverStale(), 3);
  EXPECT_EQ(stateOf(movedOn), QStringLiteral("queued 1 100"));
  EXPECT_EQ(suspicionOf(movedOn), 0);
  EXPECT_EQ(advancedBitOf(movedOn), 0);
  EXPECT_EQ(suspicionOf(second), 1);
  EXPECT_EQ(suspicionOf(third), 1);
  EXPECT_EQ(db().queryValue("SELECT progress_mark FROM index_job WHERE id = ?", movedOn), sqlite::Value(nullptr));

  // Two in flight, one of which moved on: the other is one of two, not a
  // file that died alone.
  db().execute("UPDATE index_job SET state = 'done', progress_mark = NULL WHERE id = ?", third);
  db().execute("UPDATE index_job SET state = 'running', attempts = attempts + 1 WHERE id IN (?, ?)", movedOn, second);
  q.markAdvanced(movedOn);
  EXPECT_EQ(q.recoverStale(), 2);
  EXPECT_EQ(stateOf(movedOn), QStringLiteral("queued 1 100"));
  EXPECT_EQ(suspicionOf(movedOn), 0);
  EXPECT_EQ(stateOf(second), QStringLiteral("queued 0 100"));
  EXPECT_EQ(suspicionOf(second), 2);

  // Alone, after it moved on: nothing charged; then alone without moving on,
  // the death is its own.
  db().execute("UPDATE index_job SET state = 'done', progress_mark = NULL WHERE id = ?", second);
  db().execute("UPDATE index_job SET state = 'running', attempts = attempts + 1 WHERE id = ?", movedOn);
  q.markAdvanced(movedOn);
  EXPECT_EQ(q.recoverStale(), 1);
  EXPECT_EQ(stateOf(movedOn), QStringLiteral("queued 1 100"));
  EXPECT_EQ(suspicionOf(movedOn), 0);
  db().execute("UPDATE index_job SET state = 'running', attempts = attempts + 1 WHERE id = ?", movedOn);
  EXPECT_EQ(q.recoverStale(), 1);
  EXPECT_EQ(stateOf(movedOn), QStringLiteral("queued 2 100"));
  EXPECT_EQ(suspicionOf(movedOn), JobQueue::kAlone);

  // A mark of a job that is not running is never set; a release clears it.
  q.markAdvanced(movedOn);
  EXPECT_EQ(advancedBitOf(movedOn), 0);
  db().execute("UPDATE index_job SET state = 'running' WHERE id = ?", movedOn);
  q.markAdvanced(movedOn);
  q.release(movedOn);
  EXPECT_EQ(advancedBitOf(movedOn), 0);
  EXPECT_EQ(suspicionOf(movedOn), JobQueue::kAlone);
}

// Whatever the moments of the deaths, a file that ends the program each
// time it is read is set aside after a bounded number of them, and no other
// file is charged: a reader that admits files as the runner does, killed
// whenever the guilty file is in flight and at random moments besides, with
// any of the files in flight waiting on another process at a death, the
// guilty one too, and any of them keeping work before it.
TEST_F(JobQueueTest, AFileThatEndsTheProgramIsFoundOutWithinABoundAndNoOtherIsCharged) {
  // `keeps`: how many times a reading of the guilty file may keep work before
  // the place where it ends the program (its pages before that place); the
  // other files keep work at random.
  for (const int keeps : {0, 5})
  for (const int atOnce : {1, 3, 8, 12}) {
    for (quint32 seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(testing::Message() << atOnce << " at once, seed " << seed << ", keeps " << keeps);
      int keptByTheGuilty = 0;
      db().execute("DELETE FROM index_job");
      JobQueue q = queue();
      QList<qint64> files;
      for (int i = 0; i < 40; ++i) files << job(addFile(db()), 100);
      QRandomGenerator random(seed);
      const qint64 guilty = files[int(random.bounded(40))];
      QList<std::pair<qint64, int>> flying;
      int deathsOfTheGuilty = 0;
      for (int step = 0; step < 5000; ++step) {
        // Fill the room as the runner does.
        for (;;) {
          QList<int> suspicions;
          for (const auto& f : flying) suspicions << f.second;
          const int upTo = JobQueue::highestToJoin(suspicions, atOnce);
          if (upTo < 0 || flying.size() >= atOnce) break;
          const auto claimed = q.claimNext(nullptr, upTo);
          if (!claimed) break;
          ASSERT_LE(flying.size() + 1, JobQueue::mostInFlight(claimed->suspicion, atOnce));
          flying.append({claimed->id, claimed->suspicion});
        }
        if (flying.isEmpty()) break;
        // The guilty file may end the program while it waits on another
        // process too: the program killed for the memory that process took.
        for (const auto& f : flying) q.markWaitingApart(f.first, random.bounded(2) == 0);
        for (const auto& f : flying) {
          if (random.bounded(3) != 0) continue;
          if (f.first == guilty && keptByTheGuilty == keeps) continue;
          if (f.first == guilty) ++keptByTheGuilty;
          q.markAdvanced(f.first);
        }
        const bool guiltyFlies =
            std::any_of(flying.begin(), flying.end(), [&](const auto& f) { return f.first == guilty; });
        // A death at a random moment too, when it cannot charge anyone.
        if (guiltyFlies || (flying.size() > 1 && random.bounded(20) == 0)) {
          deathsOfTheGuilty += guiltyFlies ? 1 : 0;
          q.recoverStale();
          flying.clear();
          continue;
        }
        // One file in flight, not the guilty one, is read to its end.
        const qsizetype at = random.bounded(int(flying.size()));
        db().execute("UPDATE index_job SET state = 'done', progress_mark = NULL WHERE id = ?", flying[at].first);
        flying.removeAt(at);
      }
      EXPECT_TRUE(stateOf(guilty).startsWith(QLatin1String("failed "))) << stateOf(guilty).toStdString();
      EXPECT_EQ(db().queryValue("SELECT last_error FROM index_job WHERE id = ?", guilty),
                sqlite::Value(QString::fromUtf8(JobQueue::kStoppedWhileReading)));
      // Its three deaths alone, one for each level of suspicion it climbed
      // to get there, and the deaths while it waited among others that were
      // not charged; each time it moved on before its place, it starts over.
      EXPECT_LE(deathsOfTheGuilty, (keeps + 1) * JobQueue::deathsToSetAside(atOnce, true));
      for (const qint64 id : files)
        if (id != guilty) {
          EXPECT_TRUE(stateOf(id).startsWith(QLatin1String("done "))) << stateOf(id).toStdString();
        }
    }
  }
}

// A death of the deep read with several files in flight charges none of
// them: the files that had not moved on are split into two groups of
// suspects, in the order their reading began. A group read to its end is
// cleared, one that dies again is halved, and only a file that dies alone is
// charged, down to being set aside.
TEST_F(JobQueueTest, SettlingTheDeepReadAfterADeathHalvesItsSuspectsDownToOneFile) {
  JobQueue q = queue();
  // A running job of a file of 100 pages, `deepPages` of them read.
  const auto file = [this](int attempts, qint64 mark, qint64 deepPages) {
    const qint64 f = addFile(db(), {.status = QStringLiteral("passA")});
    db().execute("UPDATE file SET deep_pages = ?, page_count = 100 WHERE id = ?", deepPages, f);
    db().execute("INSERT INTO index_job (file_id, pass, state, attempts, updated_at, progress_mark)"
                 " VALUES (?, 'B', 'running', ?, 1, ?)",
                 f, attempts, mark);
    return f;
  };
  const auto jobOf = [this](qint64 f) {
    sqlite::Statement s = db().prepare(
        "SELECT state || ' ' || attempts || ' ' || ifnull(progress_mark, '-') FROM index_job WHERE file_id = ?");
    s.bind(1, f);
    return s.step() ? s.row().text(0) : QString();
  };
  const auto groupOf = [&q](qint64 f) { return q.deepReadGroups().value(f, 0); };
  // Each begins, as the deep read begins a file, and the program dies.
  const auto begin = [&q](const QList<qint64>& files) {
    for (const qint64 f : files) q.noteAttempt(f, 0);
  };

  // Killed with six files in flight: one had moved on; `lastTry` was on its
  // third attempt.
  const qint64 moved = file(1, 0, 32);
  QList<qint64> s;
  for (int i = 0; i < 5; ++i) s << file(i == 2 ? 3 : 1, 0, 0);
  const qint64 lastTry = s[2];
  q.settleDeepRead();
  EXPECT_EQ(jobOf(moved), "queued 0 -");  // moved on: given back, and no suspect
  for (const qint64 f : s) EXPECT_EQ(jobOf(f).section(' ', 0, 1), f == lastTry ? "queued 2" : "queued 0") << f;
  const qint64 g1 = groupOf(s[0]);
  const qint64 g2 = groupOf(s[3]);
  EXPECT_GT(g1, 0);
  EXPECT_GT(g2, 0);
  EXPECT_NE(g1, g2);
  EXPECT_EQ(q.deepReadGroups(), (QMap<qint64, qint64>{{s[0], g1}, {s[1], g1}, {s[2], g1}, {s[3], g2}, {s[4], g2}}));

  // The second group is read to its end, one file with an error of its own
  // (charged as any error is): neither is a suspect any more.
  begin({s[3], s[4]});
  q.clearAttempts(s[3]);
  q.settleDeepRead(s[3]);
  q.noteError(s[4], IndexPass::b, QStringLiteral("page 3 is damaged"));
  q.settleDeepRead(s[4]);
  EXPECT_EQ(jobOf(s[3]), "done 0 0");
  EXPECT_EQ(jobOf(s[4]), "queued 1 0");
  EXPECT_EQ(q.deepReadGroups().size(), 3);

  // The first group dies again, all three in flight: halved, nobody charged,
  // not even the file on its last attempt.
  begin({s[0], s[1], s[2]});
  q.settleDeepRead();
  EXPECT_EQ(jobOf(lastTry).section(' ', 0, 1), "queued 2");
  const qint64 g3 = groupOf(s[0]);
  EXPECT_GT(g3, 0);
  EXPECT_EQ(q.deepReadGroups(), (QMap<qint64, qint64>{{s[0], g3}, {s[1], g3}, {s[2], g3 + 1}}));

  // The file on its last attempt, read alone, is read in full; of the other
  // two, s[0] ends, and the program then dies with s[1] alone: charged, and
  // read alone again.
  begin({lastTry});
  q.clearAttempts(lastTry);
  q.settleDeepRead(lastTry);
  EXPECT_EQ(jobOf(lastTry), "done 0 0");
  begin({s[0], s[1]});
  q.clearAttempts(s[0]);
  q.settleDeepRead(s[0]);
  q.settleDeepRead();
  EXPECT_EQ(jobOf(s[1]).section(' ', 0, 1), "queued 1");
  EXPECT_EQ(q.deepReadGroups().keys(), QList<qint64>{s[1]});
  begin({s[1]});
  q.settleDeepRead();
  EXPECT_EQ(jobOf(s[1]).section(' ', 0, 1), "queued 2");
  begin({s[1]});
  q.settleDeepRead();
  EXPECT_EQ(jobOf(s[1]).section(' ', 0, 1), "failed 3");
  EXPECT_EQ(db().queryValue("SELECT last_error FROM index_job WHERE file_id = ?", s[1]),
            sqlite::Value(QString::fromUtf8(JobQueue::kStoppedWhileReading)));
  EXPECT_TRUE(q.deepReadGroups().isEmpty());
  for (const qint64 f : {moved, s[0], s[2], s[3], s[4]})
    EXPECT_EQ(db().queryInteger("SELECT last_error IS NULL FROM index_job WHERE file_id = ?", f), f != s[4]) << f;

  // A file whose reading ended in this process died over nothing.
  const qint64 fresh = file(1, 0, 0);
  q.settleDeepRead(fresh);
  EXPECT_EQ(jobOf(fresh), "queued 1 0");
  EXPECT_TRUE(q.deepReadGroups().isEmpty());
}

// An older Cartolan marked the suspects of a death with the count of files
// then in flight: they read as groups, and the groups of later deaths never
// take them in.
TEST_F(JobQueueTest, DeepReadSuspectsMarkedByAnOlderCartolanReadAsGroups) {
  JobQueue q = queue();
  const auto file = [this](const char* state, int attempts, std::optional<qint64> mark) {
    const qint64 f = addFile(db(), {.status = QStringLiteral("passA")});
    db().execute("UPDATE file SET page_count = 10 WHERE id = ?", f);
    db().execute("INSERT INTO index_job (file_id, pass, state, attempts, updated_at, progress_mark)"
                 " VALUES (?, 'B', ?, ?, 1, ?)",
                 f, state, attempts, mark);
    return f;
  };
  const qint64 a = file("queued", 0, -3);
  const qint64 b = file("queued", 0, -3);
  const qint64 lone = file("queued", 1, -1);
  const qint64 ended = file("queued", 1, 4);  // an attempt that ended with an error
  const qint64 failed = file("failed", 3, -1);
  const qint64 x = file("running", 1, 0);
  const qint64 y = file("running", 1, 0);
  q.settleDeepRead();
  EXPECT_EQ(q.deepReadGroups(), (QMap<qint64, qint64>{{a, 3}, {b, 3}, {lone, 1}, {x, 4}, {y, 5}}));
  EXPECT_EQ(db().queryInteger("SELECT sum(attempts) FROM index_job WHERE file_id IN (?, ?, ?, ?, ?)", a, b, lone, x, y),
            1);
  EXPECT_EQ(db().queryInteger("SELECT attempts * 100 + progress_mark FROM index_job WHERE file_id = ?", ended), 104);
  EXPECT_EQ(db().queryValue("SELECT state FROM index_job WHERE file_id = ?", failed), sqlite::Value(QStringLiteral("failed")));
}

TEST_F(JobQueueTest, DeepReadAttemptsAndTheirSettling) {
  JobQueue q = queue();
  struct Case {
    const char* name;
    int attempts;
    std::optional<qint64> mark;
    qint64 deepPages;
    qint64 pageCount;
    const char* status;
    const char* state;  // before settling
    const char* after;  // "state attempts"
  };
  const Case cases[] = {
      {"advanced: the attempt comes back", 3, 10, 12, 40, "passA", "running", "queued 2"},
      {"stuck on the same page", 3, 10, 10, 40, "passA", "running", "failed 3"},
      {"died without a mark", 2, std::nullopt, 5, 40, "passA", "running", "queued 2"},
      {"queued at 3 attempts, file still unread", 3, std::nullopt, 5, 40, "passA", "queued", "failed 3"},
      {"queued at 3 attempts, file finished", 3, std::nullopt, 40, 40, "indexed", "queued", "queued 3"},
      {"done stays done", 1, std::nullopt, 40, 40, "indexed", "done", "done 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 f = addFile(db(), {.status = QString::fromLatin1(c.status)});
    db().execute("UPDATE file SET deep_pages = ?, page_count = ? WHERE id = ?", c.deepPages, c.pageCount, f);
    db().execute(
        "INSERT INTO index_job (file_id, pass, state, attempts, updated_at, progress_mark) VALUES (?, 'B', ?, ?, 1, ?)",
        f, c.state, c.attempts, c.mark);
    const qint64 id = db().lastInsertId();
    q.settleDeepRead();
    sqlite::Statement s = db().prepare("SELECT state || ' ' || attempts, last_error FROM index_job WHERE id = ?");
    s.bind(1, id);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.row().text(0), QString::fromLatin1(c.after));
    // A job failed without an error of its own was never told one: the
    // program stopped while reading it.
    EXPECT_EQ(s.row().optionalText(1), QString::fromLatin1(c.after).startsWith("failed")
                                           ? std::optional(QString::fromUtf8(JobQueue::kStoppedWhileReading))
                                           : std::nullopt);
  }
  // A job that failed with its own error keeps it.
  const qint64 told = addFile(db(), {.status = QStringLiteral("passA")});
  db().execute("UPDATE file SET page_count = 40 WHERE id = ?", told);
  db().execute(
      "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at) VALUES (?, 'B', 'running', 3, ?, 1)",
      told, QStringLiteral("page 12 is damaged"));
  q.settleDeepRead();
  EXPECT_EQ(db().queryValue("SELECT last_error FROM index_job WHERE file_id = ? AND pass = 'B'", told),
            sqlite::Value(QStringLiteral("page 12 is damaged")));

  const qint64 f = addFile(db());
  q.noteAttempt(f, 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND pass = 'B' AND state = 'running'"
                              " AND attempts = 1 AND priority = 100 AND progress_mark = 0",
                              f),
            1);
  q.noteAttempt(f, 7);
  EXPECT_EQ(db().queryInteger("SELECT attempts * 100 + progress_mark FROM index_job WHERE file_id = ? AND pass = 'B'", f),
            207);
  q.noteError(f, IndexPass::b, QStringLiteral("page 8 failed"));
  EXPECT_EQ(db().queryValue("SELECT last_error FROM index_job WHERE file_id = ?", f),
            sqlite::Value(QStringLiteral("page 8 failed")));
  q.clearAttempts(f);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND state = 'done' AND attempts = 0"
                              " AND last_error IS NULL",
                              f),
            1);

  db().execute("INSERT INTO index_job (file_id, pass, state, last_error, updated_at) VALUES (?, 'C', 'done', 'too short', 1)", f);
  EXPECT_EQ(q.settledCount(), 1);
}

TEST_F(JobQueueTest, TwoConnectionsNeverClaimTheSameJob) {
  db().exec("BEGIN");
  for (int i = 0; i < 1000; ++i) job(addFile(db()), 100);
  db().exec("COMMIT");
  const QString path = db().fileName();
  auto claimAll = [&path](QList<qint64>* out) {
    sqlite::Connection own = sqlite::Connection::open(path);
    // SQLite's busy handler is not fair: one thread can claim many jobs in a
    // row while the other sleeps, so on a loaded machine the wait is generous.
    own.setBusyTimeout(120000);
    JobQueue q(own);
    while (auto j = q.claimNext()) out->append(j->id);
  };
  QList<qint64> first, second;
  std::thread one(claimAll, &first);
  std::thread two(claimAll, &second);
  one.join();
  two.join();
  QSet<qint64> all(first.begin(), first.end());
  for (qint64 id : second) EXPECT_FALSE(all.contains(id)) << id;
  all.unite(QSet<qint64>(second.begin(), second.end()));
  EXPECT_EQ(all.size(), 1000);
  EXPECT_EQ(first.size() + second.size(), 1000);
}

}  // namespace
}  // namespace cartolan
