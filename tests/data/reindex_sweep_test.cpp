// The three services that put files back into the queue for another read:
// failed reads and their retry, the reindex sweep of poorly read files and the
// requeue after an update, on a real library file.
#include "data/reindex_sweep.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "data/cartolan_database.h"
#include "data/failed_reads.h"
#include "data/settings_repository.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/statement.h"
#include "data/upgrade_requeue.h"
#include "library_rows.h"

namespace cartolan {
namespace {

// What a read left on a file, and where the file stands.
struct FileFacts {
  // The defaults describe a file that no sweep and no update takes: one page, 5000 characters, one
  // page with a text layer. A test names only the facts that differ, so changing a default here
  // can pull unrelated files into the counts below.
  const char* status = "passA";
  std::optional<qint64> pageCount = 1;
  int totalChars = 5000;
  std::optional<int> textLayerPages = 1;
  std::optional<int> scannedPages = 0;
  // Recipe 1 is older than the recipe numbers the criteria compare with, so by default a file is
  // never left out because of its recipe.
  int readRecipe = 1;
  int present = 1;
  // Becomes a primary of file id 1, so a test that sets this adds other files first.
  bool duplicate = false;
};

// Gives each test its own library file in a temporary folder, with helpers that write file and job
// rows directly. No worker runs, so a queued job stays queued and its row can be compared exactly.
class RequeueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so db() is not reached while
    // m_database is still empty.
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
  }

  sqlite::Connection& db() { return m_database->connection(); }

  qint64 addFile(const FileFacts& facts = {}) {
    const qint64 id = test::addFile(db(), {.status = QString::fromLatin1(facts.status),
                                           .present = facts.present,
                                           .primary = facts.duplicate ? std::optional<qint64>(1) : std::nullopt,
                                           .pages = facts.pageCount});
    // A second statement sets the columns that the shared helper is not given above. The values
    // bind in the order of the question marks, and an empty optional is meant to end up as NULL,
    // which the criteria must tell apart from 0.
    db().execute(
        "UPDATE file SET total_chars = ?, text_layer_pages = ?, scanned_pages = ?, read_recipe = ? WHERE id = ?",
        facts.totalChars, facts.textLayerPages, facts.scannedPages, facts.readRecipe, id);
    return id;
  }
  // Priority 100, three attempts and a not_before of 99999 are marks to recognise an untouched row
  // by. A requeue of pass A turns them into 10, 0 and 0, so "failed/100/3/99999" proves that
  // nothing wrote to the job.
  void addJob(qint64 fileId, const char* pass, const char* state, std::optional<QString> error = std::nullopt,
              int attempts = 3) {
    db().execute(
        "INSERT INTO index_job (file_id, pass, priority, state, attempts, last_error, updated_at, not_before)"
        " VALUES (?, ?, 100, ?, ?, ?, 1, 99999)",
        fileId, pass, state, attempts, error);
  }
  // A file whose quick read failed for good with that error.
  qint64 addFailedFile(const QString& error) {
    // The file stays pending because its first read never finished; the failure itself is recorded
    // only on the job.
    const qint64 id = addFile({.status = "pending"});
    addJob(id, "A", "failed", error);
    return id;
  }
  // A file read in an older way that gave nothing but its name.
  qint64 addEmptyFile() { return addFile({.totalChars = 0, .textLayerPages = 0, .scannedPages = 0}); }

  // "state/priority/attempts/not_before" of the file's job of that pass, or "none".
  QString job(qint64 fileId, const char* pass) {
    // One string holds all four columns, so a single comparison shows both what a requeue changed
    // and what it left alone. A missing row gives "none", which is how the tests see that a job
    // was removed or never made.
    sqlite::Statement statement =
        db().prepare("SELECT state, priority, attempts, not_before FROM index_job WHERE file_id = ? AND pass = ?");
    statement.bindAll(fileId, pass);
    if (!statement.step()) return QStringLiteral("none");
    const sqlite::Row row = statement.row();
    return QStringLiteral("%1/%2/%3/%4").arg(row.text(0)).arg(row.integer(1)).arg(row.integer(2)).arg(row.integer(3));
  }
  QString status(qint64 fileId) {
    // The file must exist and its status must be text: the result is dereferenced unchecked, and
    // std::get throws for another type.
    return std::get<QString>(*db().queryValue("SELECT index_status FROM file WHERE id = ?", fileId));
  }
  // An absent key gives an empty optional, which the tests keep apart from a stored "0" or an
  // empty text.
  std::optional<QString> setting(const char* key) { return SettingsRepository(db()).text(QString::fromLatin1(key)); }
  // Counts over all files and passes, so it also catches a job queued for a file that the test
  // does not look at by name.
  qint64 queuedJobs() { return db().queryInteger("SELECT count(*) FROM index_job WHERE state = 'queued'"); }

  // Declared before the database on purpose: members are destroyed in reverse order, so the
  // database closes before its folder is deleted.
  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
};

// Permanent and retryable split the failures between them: in each case one count is 1 and the
// other 0. The match is on the word anywhere in the text, so "PasswordProvider" counts and "pass
// word" does not.
TEST_F(RequeueTest, AFailureThatMentionsAPasswordIsPermanentInAnyLetterCase) {
  const struct {
    std::optional<QString> error;
    bool permanent;
  } cases[] = {
      {QStringLiteral("PasswordProvider not set"), true},
      {QStringLiteral("The document is PASSWORD protected"), true},
      {QStringLiteral("password"), true},
      {QStringLiteral("pass word"), false},
      {QStringLiteral("Unexpected end of file"), false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.value_or(QStringLiteral("NULL")).toStdString());
    // Each case starts without files, or the failures of earlier cases would add to the two
    // counts.
    db().exec("DELETE FROM file");
    addFailedFile(c.error.value_or(QString()));
    // addFailedFile takes a plain string, so the case without an error gets its NULL here. In SQL
    // a comparison with NULL is neither true nor false, so a bare NOT LIKE would drop this failure
    // from both counts.
    if (!c.error) db().exec("UPDATE index_job SET last_error = NULL");
    FailedReads failed(db());
    EXPECT_EQ(failed.permanent(), c.permanent ? 1 : 0);
    EXPECT_EQ(failed.retryable(), c.permanent ? 0 : 1);
  }
}

// Three jobs can be retried although only two files failed in a way that can succeed: passes A and
// B of one file and pass A of another. The password failure, the job already waiting and the
// finished one keep their rows.
TEST_F(RequeueTest, RetryReadsAgainEveryFailureThatCanSucceedAndCountsPerJob) {
  const qint64 locked = addFailedFile(QStringLiteral("Needs a password"));
  const qint64 twice = addFailedFile(QStringLiteral("bad xref table"));
  addJob(twice, "B", "failed", QStringLiteral("page 12 crashed the worker"));
  addJob(twice, "C", "done");
  const qint64 once = addFailedFile(QStringLiteral("worker crashed"));
  const qint64 waiting = addFile({.status = "pending"});
  addJob(waiting, "A", "queued", QStringLiteral("timed out"), 1);
  const qint64 done = addFile();
  addJob(done, "A", "done", QStringLiteral("an old error"));

  FailedReads failed(db());
  // Only the queued job that carries an error counts as waiting for a retry; the finished job with
  // an old error does not.
  EXPECT_EQ(failed.willRetry(), 1);
  EXPECT_EQ(failed.retryable(), 3);
  EXPECT_EQ(failed.retry(), 3);

  EXPECT_EQ(job(twice, "A"), QStringLiteral("queued/10/0/0"));
  // Pass B gets the new priority and fresh attempts but keeps its not_before; only the pass A jobs
  // have it set to 0.
  EXPECT_EQ(job(twice, "B"), QStringLiteral("queued/10/0/99999"));
  // The finished pass C job is removed, since the file is to be read again from the start.
  EXPECT_EQ(job(twice, "C"), QStringLiteral("none"));
  EXPECT_EQ(job(once, "A"), QStringLiteral("queued/10/0/0"));
  EXPECT_EQ(job(locked, "A"), QStringLiteral("failed/100/3/99999"));
  EXPECT_EQ(job(waiting, "A"), QStringLiteral("queued/100/1/99999"));
  EXPECT_EQ(job(done, "A"), QStringLiteral("done/100/3/99999"));
  EXPECT_EQ(failed.retryable(), 0);
  EXPECT_EQ(failed.permanent(), 1);
  // A second retry finds nothing, because the first one moved its jobs out of the failed state.
  EXPECT_EQ(failed.retry(), 0);
}

// Three files with present = 0 cover the three ways a job could be counted: retryable, waiting and
// permanent. Only the file still in its folder may show up, so the expected numbers are 1, 0 and
// 0.
TEST_F(RequeueTest, FilesGoneFromTheirFoldersAreNoFailureToCountListOrRetry) {
  const qint64 gone = addFile({.status = "pending", .present = 0});
  addJob(gone, "A", "failed", QStringLiteral("bad xref table"));
  const qint64 goneWaiting = addFile({.status = "pending", .present = 0});
  addJob(goneWaiting, "A", "queued", QStringLiteral("timed out"), 1);
  const qint64 goneLocked = addFile({.status = "pending", .present = 0});
  addJob(goneLocked, "A", "failed", QStringLiteral("Needs a password"));
  const qint64 there = addFailedFile(QStringLiteral("worker crashed"));

  FailedReads failed(db());
  EXPECT_EQ(failed.retryable(), 1);
  EXPECT_EQ(failed.permanent(), 0);
  EXPECT_EQ(failed.willRetry(), 0);
  EXPECT_EQ(failed.reasons(10), (QList<std::pair<QString, qint64>>{{QStringLiteral("worker crashed"), 1}}));
  EXPECT_EQ(failed.retry(), 1);
  EXPECT_EQ(job(there, "A"), QStringLiteral("queued/10/0/0"));
  EXPECT_EQ(job(gone, "A"), QStringLiteral("failed/100/3/99999")) << "a gone file is not queued to fail again";
}

// The auto-index card's reason line covers the files its count covers: not
// those that need a password, however many they are.
TEST_F(RequeueTest, WhyFilesCouldNotBeReadInFullLeavesOutThoseThatNeedAPassword) {
  // Three password failures against one crash make the password text the most frequent reason.
  // With a limit of 1 it would take the only place if it were filtered out after the limit instead
  // of before.
  for (int i = 0; i < 3; ++i) addFailedFile(QStringLiteral("This PDF is protected by a password and cannot be read."));
  addFailedFile(QStringLiteral("worker crashed"));
  const qint64 waiting = addFile({.status = "pending"});
  addJob(waiting, "A", "queued", QStringLiteral("timed out"), 1);

  FailedReads failed(db());
  // One crash and no file read in part give 1; the timed-out job is still waiting for its next try
  // and is not part of this sum.
  EXPECT_EQ(failed.retryable() + failed.readInPart(), 1);
  EXPECT_EQ(failed.notReadInFullReasons(1),
            (QList<std::pair<QString, qint64>>{{QStringLiteral("worker crashed"), 1}}));
  EXPECT_EQ(failed.reasons(1).front().second, 3) << "the failed-read panel still lists them, with their count";
}

TEST_F(RequeueTest, ReasonsAreCutAt160Utf16UnitsOnOneLineAndCountedLargestFirst) {
  // Exactly 160 units, 150 and then 10 digits. The digits at the end make a cut that is one unit
  // off visible.
  const QString long160 = QString(150, QLatin1Char('x')) + QStringLiteral("0123456789");
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  const struct {
    QString error;
    int failed;
    int queued;
  } errors[] = {
      {QStringLiteral("bad xref\ntable"), 3, 1},
      // Two texts that agree in their first 160 units are one reason.
      {long160 + QStringLiteral(" at page 4"), 1, 0},
      {long160 + QStringLiteral(" at page 9"), 1, 0},
      {QStringLiteral("timed out"), 0, 1},
      {QStringLiteral("worker crashed"), 1, 0},
      // Counted in UTF-16 units, not code points, and never half a pair.
      {emoji + QString(160, QLatin1Char('e')), 1, 0},
      {QString(159, QLatin1Char('s')) + emoji + QStringLiteral("tail"), 1, 0},
  };
  for (const auto& e : errors) {
    // Every job gets a file of its own, so counting by file or by job gives the same numbers here.
    for (int i = 0; i < e.failed; ++i) addJob(addFile(), "A", "failed", e.error);
    for (int i = 0; i < e.queued; ++i) addJob(addFile(), "A", "queued", e.error);
  }
  // Neither a finished job nor a queued one without an error has a reason.
  addJob(addFile(), "A", "done", QStringLiteral("bad xref\ntable"));
  addJob(addFile(), "A", "queued");

  FailedReads failed(db());
  using Reasons = QList<std::pair<QString, qint64>>;
  // The first count is 3 failed plus 1 queued, and its line break has become a space. The four
  // reasons with count 1 follow in order of their text. The emoji takes 2 units and leaves room
  // for 158 letters; after 159 letters only 1 unit is left, so there the pair is dropped whole.
  const Reasons all{{QStringLiteral("bad xref table"), 4},
                    {long160, 2},
                    {QString(159, QLatin1Char('s')), 1},
                    {QStringLiteral("timed out"), 1},
                    {QStringLiteral("worker crashed"), 1},
                    {emoji + QString(158, QLatin1Char('e')), 1}};
  EXPECT_EQ(failed.reasons(100), all);
  EXPECT_EQ(failed.reasons(3), all.first(3));
  // A limit of 0 means no reasons, not an unlimited list.
  EXPECT_EQ(failed.reasons(0), Reasons());
}

// What marks a file as read in part is an error text on a finished pass B job. A finished pass A
// job with an error gives no reason, as the test before this one shows.
TEST_F(RequeueTest, FilesReadInPartAreListedWithTheirReasonAndNotTriedAgain) {
  const QString inPart = QStringLiteral(
      "This file is longer than Cartolan reads from one file: the first 4.194.304 characters are searchable.");
  QList<qint64> longOnes;
  // Added with b before a, so the sorted list from filesOf cannot come from the order of
  // insertion.
  for (const char* name : {"long b.txt", "long a.txt"}) {
    longOnes << test::addFile(db(), {.status = QStringLiteral("indexed"), .name = QString::fromLatin1(name)});
    addJob(longOnes.last(), "A", "done", std::nullopt, 1);
    addJob(longOnes.last(), "B", "done", inPart, 0);
  }
  // A deep read that finished whole, and one that waits for its next try.
  addJob(addFile({.status = "indexed"}), "B", "done", std::nullopt, 0);
  const qint64 retrying = addFile();
  addJob(retrying, "B", "queued", QStringLiteral("page 3 timed out"), 1);

  FailedReads failed(db());
  EXPECT_EQ(failed.readInPart(), 2);
  EXPECT_EQ(failed.retryable(), 0);
  EXPECT_EQ(failed.permanent(), 0);
  EXPECT_EQ(failed.willRetry(), 1);
  using Reasons = QList<std::pair<QString, qint64>>;
  // The general list also holds the job that waits for its retry; the next expectation, on the
  // narrower list, leaves it out.
  EXPECT_EQ(failed.reasons(3), (Reasons{{inPart, 2}, {QStringLiteral("page 3 timed out"), 1}}));
  EXPECT_EQ(failed.notReadInFullReasons(3), (Reasons{{inPart, 2}})) << "without the file that waits for its retry";
  EXPECT_EQ(failed.filesOf(inPart), (QStringList{QStringLiteral("long a.txt"), QStringLiteral("long b.txt")}));
  // Reading them again would stop at the same place.
  EXPECT_EQ(failed.retry(), 0);
  for (const qint64 id : longOnes) EXPECT_EQ(job(id, "B"), QStringLiteral("done/100/0/99999"));
}

// The limits are tested from both sides: 20 pages with 3999 characters is thin, while 19 pages or
// 4000 characters is not. They are fixed totals, not a rate per page: 4000 characters on 25 pages
// is 160 a page and still passes, 3999 on 20 pages is about 200 and does not. The other cases each
// break one further condition.
TEST_F(RequeueTest, TheSweepTakesPresentPrimaryFilesReadInAnOlderWayThatTheCriterionSinglesOut) {
  const struct {
    const char* what;
    FileFacts facts;
    bool thin;
  } cases[] = {
      {"25 pages, 3000 characters, old recipe", {.pageCount = 25, .totalChars = 3000}, true},
      {"deep read done", {.status = "indexed", .pageCount = 20, .totalChars = 3999}, true},
      {"current recipe", {.pageCount = 25, .totalChars = 3000, .readRecipe = 5}, false},
      {"absent", {.pageCount = 25, .totalChars = 3000, .present = 0}, false},
      {"duplicate", {.pageCount = 25, .totalChars = 3000, .duplicate = true}, false},
      {"not read yet", {.status = "pending", .pageCount = 25, .totalChars = 3000}, false},
      {"19 pages", {.pageCount = 19, .totalChars = 3000}, false},
      {"4000 characters", {.pageCount = 25, .totalChars = 4000}, false},
      {"no page count", {.pageCount = std::nullopt, .totalChars = 0}, false},
  };
  QList<qint64> thin;
  // The file is added in the initialiser, so this happens for all cases; only the thin ones are
  // remembered.
  for (const auto& c : cases)
    if (const qint64 id = addFile(c.facts); c.thin) thin << id;

  ReindexSweep sweep(db());
  // Counting must come before running, and both must agree: the count is what the run is going to
  // queue.
  EXPECT_EQ(sweep.count(SweepCriterion::thinRead()), thin.size());
  EXPECT_EQ(sweep.run(SweepCriterion::thinRead()), thin.size());
  for (qint64 id : thin) {
    EXPECT_EQ(status(id), QStringLiteral("pending"));
    EXPECT_EQ(job(id, "A"), QStringLiteral("queued/10/0/0"));
  }
  EXPECT_EQ(queuedJobs(), thin.size());
  // The queued files are pending now, and a pending file does not match, so a second sweep would
  // not queue them twice.
  EXPECT_EQ(sweep.count(SweepCriterion::thinRead()), 0);
}

// Both page counts must be 0. One page from either source is enough to leave the file alone, and
// unknown counts (NULL) are not taken for zero.
TEST_F(RequeueTest, NothingReadMeansNeitherTextNorRecognitionGaveAPage) {
  const qint64 empty = addEmptyFile();
  addFile({.textLayerPages = 0, .scannedPages = 2});
  addFile({.textLayerPages = 3, .scannedPages = 0});
  addFile({.textLayerPages = std::nullopt, .scannedPages = std::nullopt});
  ReindexSweep sweep(db());
  EXPECT_EQ(sweep.count(SweepCriterion::nothingRead()), 1);
  EXPECT_EQ(sweep.run(SweepCriterion::nothingRead()), 1);
  EXPECT_EQ(status(empty), QStringLiteral("pending"));

  QStringList ids;
  for (const SweepCriterion& criterion : SweepCriterion::all()) ids << criterion.id;
  // Pins both the identifiers and their order.
  EXPECT_EQ(ids, (QStringList{"thin-read", "nothing-read", "scan-boilerplate"}));
}

TEST_F(RequeueTest, AFreshInstallRequeuesNothingAndEveryBuildRequeuesOnce) {
  // An empty UpgradeRequeue says that the requeue ran and found nothing; std::nullopt, further
  // down, says that there was nothing to run for this build.
  EXPECT_EQ(requeueAfterUpdate(db()), UpgradeRequeue{});
  // The marker is stored even when nothing was queued. This text is the identity of the current
  // build, so it has to change together with it.
  EXPECT_EQ(setting("requeued_for_build"), QStringLiteral("0.9.6+14"));
  EXPECT_EQ(setting("requeued_after_update"), std::nullopt);

  // Files that arrive later wait for the next build.
  addFailedFile(QStringLiteral("worker crashed"));
  addEmptyFile();
  // Both new files would qualify, but the marker already names this build, so they are left.
  EXPECT_EQ(requeueAfterUpdate(db()), std::nullopt);
  EXPECT_EQ(queuedJobs(), 0);

  // An older marker stands in for the first start after an update. The result is one failed read
  // and one file that gave nothing.
  SettingsRepository(db()).setText(QStringLiteral("requeued_for_build"), QStringLiteral("0.9.5+2"));
  EXPECT_EQ(requeueAfterUpdate(db()), (UpgradeRequeue{1, 1}));
  EXPECT_EQ(queuedJobs(), 2);
  EXPECT_EQ(requeueAfterUpdate(db()), std::nullopt);
}

TEST_F(RequeueTest, ALibraryFromBeforeTheMarkerIsRequeuedAndIndexingWantedUnlessPaused) {
  for (const char* paused : {"absent", "0", "1"}) {
    SCOPED_TRACE(paused);
    // The settings are cleared with the files; a marker left by the round before would make the
    // next call return std::nullopt.
    db().exec("DELETE FROM file; DELETE FROM meta");
    SettingsRepository settings(db());
    // QByteArray compares the characters; comparing the two char pointers would compare addresses.
    if (QByteArray(paused) != "absent") settings.setText(QStringLiteral("indexing_paused_by_you"), QString::fromLatin1(paused));
    for (int i = 0; i < 3; ++i) addFailedFile(QStringLiteral("worker crashed"));
    for (int i = 0; i < 2; ++i) addEmptyFile();
    addFailedFile(QStringLiteral("Password required"));

    // First the failed reads, then the files that gave nothing. The password failure is in
    // neither, so the stored total is 3 + 2 = 5.
    EXPECT_EQ(requeueAfterUpdate(db()), (UpgradeRequeue{3, 2}));
    EXPECT_EQ(setting("requeued_after_update"), QStringLiteral("5"));
    EXPECT_EQ(requeuedAfterUpdate(settings), 5);
    // Only a stored "1" holds indexing back; "0" counts as not paused, the same as no setting.
    EXPECT_EQ(setting("indexing_wanted"), QByteArray(paused) == "1" ? std::nullopt : std::optional(QStringLiteral("1")));
    EXPECT_EQ(FailedReads(db()).permanent(), 1);
  }
}

TEST_F(RequeueTest, AnUpdateReadsAgainTheFilesWhoseTextWasSetAsideWithNothingInItsPlace) {
  // Read by the recipe before: a text file whose words looked garbled kept its
  // name only; a scan whose text layer was set aside was recognised instead.
  const qint64 setAside = addFile({.totalChars = 20, .textLayerPages = 1, .scannedPages = 0, .readRecipe = 6});
  const qint64 recognised = addFile({.totalChars = 900, .textLayerPages = 0, .scannedPages = 1, .readRecipe = 6});
  const qint64 readNow = addFile({.totalChars = 20, .textLayerPages = 1, .scannedPages = 0, .readRecipe = 7});
  db().execute("UPDATE file SET text_layer_rejected = 1 WHERE id IN (?, ?, ?)", setAside, recognised, readNow);
  SettingsRepository(db()).setText(QStringLiteral("requeued_for_build"), QStringLiteral("0.9.6+13"));

  // A file whose text was set aside is counted in the second number, with the files that gave
  // nothing.
  EXPECT_EQ(requeueAfterUpdate(db()), (UpgradeRequeue{0, 1}));
  EXPECT_EQ(job(setAside, "A"), QStringLiteral("queued/10/0/0"));
  EXPECT_EQ(job(recognised, "A"), QStringLiteral("none"));
  EXPECT_EQ(job(readNow, "A"), QStringLiteral("none"));
  EXPECT_EQ(requeueAfterUpdate(db()), std::nullopt);
}

// The password failure is no reason to start indexing, so the update leaves both settings unset
// instead of storing a 0.
TEST_F(RequeueTest, AnUpdateWithNothingToQueueStoresNoCountAndWantsNoIndexing) {
  addFile();
  addFailedFile(QStringLiteral("password"));
  EXPECT_EQ(requeueAfterUpdate(db()), UpgradeRequeue{});
  EXPECT_EQ(setting("requeued_after_update"), std::nullopt);
  EXPECT_EQ(setting("indexing_wanted"), std::nullopt);
}

TEST_F(RequeueTest, AFailedRequeueIsNotTriedAgainByTheSameBuildAndKeepsWhatItQueued) {
  const qint64 first = addFailedFile(QStringLiteral("worker crashed"));
  const qint64 second = addFailedFile(QStringLiteral("worker crashed"));
  // Makes the second file's requeue fail halfway. The id is written into the text because SQLite
  // allows no bound parameters inside a trigger, and a TEMP trigger belongs to this connection and
  // is not stored in the library file.
  db().execute(
      "CREATE TEMP TRIGGER refuse_reread BEFORE UPDATE OF index_status ON file WHEN OLD.id = " +
      std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

  EXPECT_THROW(requeueAfterUpdate(db()), sqlite::Error);
  EXPECT_FALSE(db().inTransaction());
  // Files are requeued one by one: the first keeps its new job, while the failing second one is
  // rolled back to its old row.
  EXPECT_EQ(job(first, "A"), QStringLiteral("queued/10/0/0"));
  EXPECT_EQ(job(second, "A"), QStringLiteral("failed/100/3/99999"));
  // The marker is there despite the error, so it is stored before the work begins. That is what
  // keeps a failing requeue from repeating at each start.
  EXPECT_EQ(setting("requeued_for_build"), QStringLiteral("0.9.6+14"));
  EXPECT_EQ(requeueAfterUpdate(db()), std::nullopt);
}

TEST_F(RequeueTest, FilesWhosePassagesLackPagesAreReadAgainOnceAtTheNextStartAndNothingElse) {
  // The library of an earlier build: its requeue for this build is done.
  SettingsRepository(db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
  // Passages by their first page; none for a passage without one.
  const auto addRead = [&](const FileFacts& facts, const QList<std::optional<int>>& pages) {
    const qint64 id = addFile(facts);
    // The subquery numbers the passages 0, 1, 2 by counting those already there. One page serves
    // as both first and last, and an empty optional leaves both without a page.
    for (const std::optional<int>& page : pages)
      db().execute("INSERT INTO chunk (file_id, ord, page_from, page_to, source, text_gz, n_chars)"
                   " VALUES (?, (SELECT count(*) FROM chunk WHERE file_id = ?), ?, ?, 'text', x'00', 10)",
                   id, id, page, page);
    return id;
  };
  const FileFacts book{.pageCount = 63, .readRecipe = 5};
  const qint64 textLayer = addRead(book, {std::nullopt, std::nullopt});
  // One passage without a page is enough, even beside another that has one.
  const qint64 mixed = addRead(book, {std::nullopt, 12});
  const qint64 deepRead = addRead({.status = "indexed", .pageCount = 9, .readRecipe = 1}, {std::nullopt});
  // Each of these misses one condition: a passage without a page, more than one page in the file,
  // a recipe before 6, present, primary, already read.
  const struct {
    const char* what;
    qint64 id;
  } left[] = {
      {"every passage with a page", addRead(book, {3, 4})},
      {"one page", addRead({.pageCount = 1, .readRecipe = 5}, {std::nullopt})},
      {"no page count", addRead({.pageCount = std::nullopt, .readRecipe = 5}, {std::nullopt})},
      {"read the current way", addRead({.pageCount = 63, .readRecipe = 6}, {std::nullopt})},
      {"absent", addRead({.pageCount = 63, .readRecipe = 5, .present = 0}, {std::nullopt})},
      {"duplicate", addRead({.pageCount = 63, .readRecipe = 5, .duplicate = true}, {std::nullopt})},
      {"not read yet", addRead({.status = "pending", .pageCount = 63, .readRecipe = 5}, {std::nullopt})},
      {"no passages", addRead(book, {})},
  };

  // The third number counts the files whose passages lack pages.
  EXPECT_EQ(requeueAfterUpdate(db()), (UpgradeRequeue{0, 0, 3}));
  for (const qint64 id : {textLayer, mixed, deepRead}) {
    EXPECT_EQ(status(id), QStringLiteral("pending"));
    EXPECT_EQ(job(id, "A"), QStringLiteral("queued/10/0/0"));
  }
  for (const auto& file : left) EXPECT_EQ(job(file.id, "A"), QStringLiteral("none")) << file.what;
  EXPECT_EQ(queuedJobs(), 3);
  EXPECT_EQ(setting("requeued_after_update"), QStringLiteral("3"));
  EXPECT_EQ(setting("indexing_wanted"), QStringLiteral("1"));

  // Queued, then read by today's recipe: never taken again.
  EXPECT_EQ(requeueAfterUpdate(db()), std::nullopt);
  // Stands in for the new read without touching the passages, which still lack their pages. The
  // recipe alone must keep the files out now; the old jobs stay queued, so 3 means that none was
  // added.
  db().execute("UPDATE file SET index_status = 'passA', read_recipe = 6 WHERE id IN (?, ?, ?)", textLayer, mixed,
               deepRead);
  EXPECT_EQ(requeueAfterUpdate(db()), std::nullopt);
  EXPECT_EQ(queuedJobs(), 3);
}

TEST_F(RequeueTest, ANewBuildCountsFilesWithoutPagesWithTheOthersAndTheSweepsKeepTheirOwnRecipes) {
  SettingsRepository(db()).setText(QStringLiteral("indexing_paused_by_you"), QStringLiteral("1"));
  addFailedFile(QStringLiteral("worker crashed"));
  addEmptyFile();
  // 5000 characters by default, so this file is not thin and is taken only for its passage.
  const qint64 unpaged = addFile({.pageCount = 20, .readRecipe = 5});
  test::addChunk(db(), unpaged);
  // Read by recipe 5, which already mends what the other criteria look for.
  addFile({.pageCount = 25, .totalChars = 3000, .textLayerPages = 0, .scannedPages = 0, .readRecipe = 5});

  // One file for each reason, 3 in all. The last file matches the thin and nothing-read limits,
  // but recipe 5 keeps it out, and it has no passages that could lack a page.
  EXPECT_EQ(requeueAfterUpdate(db()), (UpgradeRequeue{1, 1, 1}));
  EXPECT_EQ(setting("requeued_after_update"), QStringLiteral("3"));
  EXPECT_EQ(setting("indexing_wanted"), std::nullopt);
  for (const SweepCriterion& criterion : SweepCriterion::all())
    EXPECT_EQ(ReindexSweep(db()).count(criterion), 0) << criterion.id.toStdString();
}

TEST_F(RequeueTest, TheRequeuedCountIsZeroUnlessAWholeNumberIsStored) {
  SettingsRepository settings(db());
  // Nothing has been stored yet, and that reads as 0 too.
  EXPECT_EQ(requeuedAfterUpdate(settings), 0);
  const struct {
    const char* text;
    qint64 count;
  } cases[] = {{"", 0}, {"7", 7}, {"seven", 0}, {"7 files", 0}, {"2.5", 0}, {"12345678901", 12345678901}};
  // The whole text must be a number, so "7 files" is not read as 7. The last case does not fit in
  // 32 bits and would come out wrong if it were parsed as an int.
  for (const auto& c : cases) {
    settings.setText(QStringLiteral("requeued_after_update"), QString::fromLatin1(c.text));
    EXPECT_EQ(requeuedAfterUpdate(settings), c.count) << c.text;
  }
}

}  // namespace
}  // namespace cartolan
