// The index controller over a real library file and real folders: surveys,
// quick-read runs with the real readers and the real Tesseract, broken
// recognition, a run killed halfway, and the progress it reports.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QCoroSignal>
#include <QCoroTimer>
#include <csignal>
#include <cstdlib>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/job_queue.h"
#include "data/scope_filter.h"
#include "data/settings_repository.h"
#include "data/sqlite/transaction.h"
#include "index/apart_wait.h"
#include "index/byte_reader.h"
#include "index/chunk_repository.h"
#include "index/document_source.h"
#include "index/index_controller.h"
#include "index/indexing_service_host.h"
#include "index/library_scanner.h"
#include "index/pdf_handle.h"
#include "index/pdf_worker_channel.h"
#include "index/pdf_worker_pool.h"
#include "index/tesseract_ocr_service.h"
#include "index/worker_pdf_document_source.h"
#include "support/fixtures.h"
#include "support/run_task.h"
#include "support/statement_log.h"

namespace cartolan {
namespace {

using test::await;
using test::runTask;

// Remembers the host notices in the order they were sent.
class RecordingHost final : public ServiceHost {
 public:
  QStringList* calls;
  explicit RecordingHost(QStringList* log) : calls(log) {}
  QCoro::Task<> start(QString text) const override {
    calls->append("start " + text);
    co_return;
  }
  QCoro::Task<> update(QString text, std::optional<int> progress) const override {
    calls->append("update " + text + " " + (progress ? QString::number(*progress) : QString("-")));
    co_return;
  }
  QCoro::Task<> stop() const override {
    calls->append("stop");
    // A host that fails at once never fails the run.
    throw std::runtime_error("host gone");
  }
};

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

QByteArray utf16le(const QString& text) {
  QByteArray bytes("\xff\xfe", 2);
  bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
  return bytes;
}

// A fake Tesseract that always fails, self-test included.
QString brokenTesseract(const QTemporaryDir& dir) {
  const QString path = dir.filePath("bin/tesseract");
  writeFile(path, "#!/bin/sh\necho 'tesseract: error while loading shared libraries' >&2\nexit 127\n");
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
  return path;
}

class IndexControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_root = m_dir.filePath("Library");
    QDir().mkpath(m_root);
    m_database.emplace(CartolanDatabase::open(m_dir.filePath("cartolan-index.db")));
    db().execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", m_root);
  }

  sqlite::Connection& db() { return m_database->connection(); }

  std::unique_ptr<IndexController> controller(std::shared_ptr<OcrService> ocr = nullptr,
                                              std::shared_ptr<DocumentSource> documents = nullptr) {
    return std::make_unique<IndexController>(db(), std::move(documents), std::move(ocr), nullptr,
                                             std::make_shared<RecordingHost>(&m_hostCalls));
  }

  qint64 count(const char* sql) { return db().queryInteger(sql); }
  QString jobOf(const QString& name) {
    sqlite::Statement s = db().prepare(
        "SELECT j.state || ' ' || j.attempts FROM index_job j JOIN file f ON f.id = j.file_id"
        " WHERE f.display_name = ? AND j.pass = 'A'");
    s.bindAll(name);
    return s.step() ? s.row().text(0) : QString("none");
  }
  QString statusOf(const QString& name) {
    sqlite::Statement s = db().prepare("SELECT index_status FROM file WHERE display_name = ?");
    s.bindAll(name);
    return s.step() ? s.row().text(0) : QString("none");
  }

  QTemporaryDir m_dir;
  QString m_root;
  std::optional<CartolanDatabase> m_database;
  QStringList m_hostCalls;
};

TEST_F(IndexControllerTest, AFixtureTreeSurveysAndReadsEveryReadableFile) {
  ASSERT_TRUE(ocrForPlatform().executable().has_value()) << "tesseract is not installed";
  QString prose;
  for (int i = 0; i < 30; ++i) prose += QStringLiteral("The harbour master kept the ledger of ships. ");
  ASSERT_TRUE(test::makePdf(m_root + "/letter.pdf", {prose}));
  ASSERT_TRUE(QFile::copy(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/office/harbour.docx"),
                          m_root + "/harbour.docx"));
  writeFile(m_root + "/notes.txt", utf16le(QStringLiteral("Notes on the kittiwake boats, written in UTF-16.")));
  writeFile(m_root + "/setup.exe", "MZ");
  QDir().mkpath(m_root + "/Scans");
  ASSERT_TRUE(test::makeScannedPdf(m_root + "/Scans/scanned.pdf", {"Cormorant nesting on the breakwater"}));
  ASSERT_TRUE(test::makeTextImage(m_root + "/Scans/receipt.png", 1400, 500, "Quartermaster paid the harbour dues"));
  writeFile(m_root + "/.private/secret.txt", "hidden");
  writeFile(m_dir.filePath("Elsewhere/outside.txt"), "outside");
  ASSERT_TRUE(QFile::link(m_dir.filePath("Elsewhere"), m_root + "/Linked"));

  auto index = controller();
  QList<IndexProgress> seen;
  QObject::connect(index.get(), &IndexController::changed, [&] { seen.append(index->progress()); });

  const LibrarySurvey survey = runTask(index->surveyGrant(1, m_root));
  EXPECT_EQ(survey.byExtension, (QMap<QString, qint64>{{"pdf", 2}, {"docx", 1}, {"txt", 1}, {"png", 1}, {"exe", 1}}));
  EXPECT_EQ(index->breakdown(), (SurveyBreakdown{4, 1, 1}));
  EXPECT_EQ(index->progress().phase, IndexPhase::idle);
  EXPECT_EQ(index->progress().filesSeen, 6);
  EXPECT_EQ(index->progress().foldersSeen, 1);
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen.first().phase, IndexPhase::scanning);
  EXPECT_EQ(count("SELECT count(*) FROM file"), 5);
  EXPECT_EQ(count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'queued' AND priority = 5"), 5);

  seen.clear();
  runTask(index->startIndexing());
  EXPECT_FALSE(index->ocrFailure().has_value()) << index->ocrFailure()->toStdString();
  for (const char* name : {"letter.pdf", "harbour.docx", "notes.txt", "scanned.pdf", "receipt.png"}) {
    EXPECT_EQ(statusOf(name), "passA") << name;
    EXPECT_EQ(jobOf(name), "done 1") << name;
  }
  const IndexProgress& end = index->progress();
  EXPECT_EQ(end.phase, IndexPhase::done);
  EXPECT_EQ(end.total, 5);
  EXPECT_EQ(end.done, 5);
  EXPECT_EQ(end.doneAtStart, 0);
  EXPECT_EQ(end.percent(), 100);
  EXPECT_EQ(end.currentFile, QString());
  ASSERT_GE(seen.size(), 7);
  EXPECT_EQ(seen.first().phase, IndexPhase::indexing);
  EXPECT_EQ(seen.first().total, 5);
  // Words found only on the picture and only in the scanned PDF.
  for (const char* word : {"quartermaster", "cormorant"}) {
    EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?", QString(word)), 1) << word;
  }
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'kittiwake'"), 1);
  ASSERT_FALSE(m_hostCalls.isEmpty());
  EXPECT_EQ(m_hostCalls.first(), "start Quick indexing your library…");
  EXPECT_TRUE(m_hostCalls.contains("update 5 of 5 files 100"));
  EXPECT_EQ(m_hostCalls.last(), "stop");
  EXPECT_TRUE(SettingsRepository(db()).timestamp("indexing_last_finished_at").has_value());
}

TEST_F(IndexControllerTest, BrokenRecognitionHoldsBackThePicturesAndReadsTheFilesBehindThem) {
  // The pictures come first in the queue; the text files wait behind them.
  ASSERT_TRUE(test::makeTextImage(m_root + "/a-receipt.png", 600, 200, "Receipt"));
  ASSERT_TRUE(test::makeTextImage(m_root + "/b-ticket.png", 600, 200, "Ticket"));
  writeFile(m_root + "/c-notes.txt", "Notes on the harbour dues.");
  writeFile(m_root + "/d-memo.txt", "A memo about the tides.");
  // The broken engine, counting how often it is started.
  const QString engine = brokenTesseract(m_dir);
  const QString starts = m_dir.filePath("starts");
  writeFile(engine, ("#!/bin/sh\necho run >> '" + starts +
                     "'\necho 'tesseract: error while loading shared libraries' >&2\nexit 127\n").toUtf8());
  auto index = controller(std::make_shared<TesseractOcrService>(engine));
  runTask(index->surveyGrant(1, m_root));
  runTask(index->startIndexing());

  ASSERT_TRUE(index->ocrFailure().has_value());
  EXPECT_TRUE(index->ocrFailure()->startsWith("Text recognition is not working on this device"));
  for (const char* name : {"c-notes.txt", "d-memo.txt"}) {
    EXPECT_EQ(jobOf(name), "done 1") << name;
    EXPECT_EQ(statusOf(name), "passA") << name;
  }
  for (const char* name : {"a-receipt.png", "b-ticket.png"}) {
    EXPECT_EQ(jobOf(name), "queued 0") << name;
    EXPECT_EQ(statusOf(name), "pending") << name;
  }
  // One failed page and one self-test: once broken, the engine is not tried again.
  EXPECT_EQ(test::readFile(starts).count("run"), 2);
  EXPECT_EQ(index->progress().phase, IndexPhase::paused);
  EXPECT_EQ(index->progress().claimable, 2);
  EXPECT_EQ(m_hostCalls.last(), "stop");
  EXPECT_TRUE(SettingsRepository(db()).timestamp("indexing_last_finished_at").has_value());
}

TEST_F(IndexControllerTest, ACorruptPdfIsAFailedAttemptAndTheRunGoesOn) {
  QByteArray broken = test::readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter-truncated.pdf"));
  ASSERT_FALSE(broken.isEmpty());
  writeFile(m_root + "/a-broken.pdf", broken);
  writeFile(m_root + "/b-fine.txt", "A fine text about the harbour.");
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  runTask(index->startIndexing());
  EXPECT_EQ(jobOf("a-broken.pdf"), "queued 1");
  EXPECT_EQ(count("SELECT count(*) FROM index_job WHERE last_error IS NOT NULL AND last_error <> ''"), 1);
  EXPECT_EQ(jobOf("b-fine.txt"), "done 1");
  // The broken file waits for its retry: the run pauses rather than ends done.
  EXPECT_EQ(index->progress().phase, IndexPhase::paused);
  EXPECT_EQ(index->progress().failed, 0);
  EXPECT_EQ(index->progress().retrying, 1);
  EXPECT_EQ(index->progress().claimable, 0);
}

// Turns the event loop until `condition` holds, for at most a minute.
// (By the clock: a turn with nothing to do returns at once, and what is
// read beside the window comes when its thread is done.)
bool turnUntil(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  while (!condition() && clock.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return condition();
}

// A run that ends with a file waiting out its retry delay promises that file
// another try: when the delay is over, the controller's one timer fires and
// a run reads it again by itself, until the file is read or fails for good.
TEST_F(IndexControllerTest, AFileWaitingForItsRetryIsReadAgainByItselfWhenItsTimeComes) {
  QByteArray broken = test::readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter-truncated.pdf"));
  ASSERT_FALSE(broken.isEmpty());
  writeFile(m_root + "/a-broken.pdf", broken);
  qint64 now = 1'700'000'000'000;
  auto index = controller();
  index->setClock([&now] { return now; });
  runTask(index->surveyGrant(1, m_root));
  runTask(index->startIndexing());
  ASSERT_EQ(jobOf("a-broken.pdf"), "queued 1");
  EXPECT_EQ(index->progress().phase, IndexPhase::paused);
  EXPECT_EQ(index->progress().claimable, 0);
  // One timer, set to the retry time: a minute after the failed attempt.
  ASSERT_TRUE(index->retryTimer().isActive());
  EXPECT_EQ(index->retryTimer().interval(), 60000);

  QStringList phases;
  QObject::connect(index.get(), &IndexController::changed, [&] {
    const QString phase = index->progress().phase == IndexPhase::indexing ? "indexing" : "other";
    if (phases.isEmpty() || phases.last() != phase) phases << phase;
  });
  // The minute passes, twice: a run starts each time, and the third failed
  // attempt is the last.
  for (const char* after : {"queued 2", "failed 3"}) {
    SCOPED_TRACE(after);
    now += 60000;
    const_cast<QTimer&>(index->retryTimer()).start(0);
    ASSERT_TRUE(turnUntil([&] { return jobOf("a-broken.pdf") == after && index->progress().phase != IndexPhase::indexing; }));
  }
  EXPECT_EQ(phases, (QStringList{"other", "indexing", "other", "indexing", "other"}));
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
  EXPECT_EQ(index->progress().retrying, 0);
  EXPECT_FALSE(index->retryTimer().isActive()) << "nothing else waits";

  // Paused by the user, a run owes no retry: when the time comes the file
  // can be claimed, and it waits for Resume.
  writeFile(m_root + "/b-broken.pdf", broken);
  runTask(index->surveyGrant(1, m_root));
  QObject::connect(index.get(), &IndexController::changed, [&] {
    if (index->progress().phase == IndexPhase::indexing && jobOf("b-broken.pdf") == "queued 1") index->stop();
  });
  runTask(index->startIndexing());
  ASSERT_EQ(jobOf("b-broken.pdf"), "queued 1");
  ASSERT_TRUE(index->stopRequested());
  ASSERT_TRUE(index->retryTimer().isActive());
  now += 60000;
  const_cast<QTimer&>(index->retryTimer()).start(0);
  ASSERT_TRUE(turnUntil([&] { return index->progress().claimable == 1; }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(jobOf("b-broken.pdf"), "queued 1");
  EXPECT_EQ(index->progress().phase, IndexPhase::paused);
  EXPECT_EQ(index->progress().retrying, 1);

  // A controller made later, as when the program starts again, sets its timer
  // from the library alone, and reads the file again when it fires.
  db().execute("UPDATE index_job SET not_before = ? WHERE state = 'queued'", now + 5000);
  auto later = controller();
  later->setClock([&now] { return now; });
  later->refreshWaiting();
  ASSERT_TRUE(turnUntil([&] { return later->retryTimer().isActive() && later->retryTimer().interval() == 5000; }))
      << later->retryTimer().interval();
  EXPECT_EQ(later->progress().claimable, 0);
  now += 5000;
  const_cast<QTimer&>(later->retryTimer()).start(0);
  ASSERT_TRUE(turnUntil([&] { return jobOf("b-broken.pdf") == "queued 2" && later->progress().phase == IndexPhase::paused; }));
}

// What waits in the queue goes over every job of the library: the counts
// of a refresh, of a new controller and of the retry timer are read beside
// the window's thread, and the timer and the progress follow them.
TEST_F(IndexControllerTest, WhatWaitsIsCountedBesideTheWindow) {
  writeFile(m_root + "/a.txt", "A letter.");
  writeFile(m_root + "/b.txt", "Another letter.");
  runTask(controller()->surveyGrant(1, m_root));
  // a.txt failed once and waits an hour for its retry; b.txt is read.
  const qint64 retryAt = QDateTime::currentMSecsSinceEpoch() + 3600 * 1000;
  db().execute("UPDATE index_job SET attempts = 1, not_before = ? WHERE pass = 'A' AND file_id ="
               " (SELECT id FROM file WHERE display_name = 'a.txt')",
               retryAt);
  db().execute("UPDATE index_job SET state = 'done' WHERE pass = 'A' AND file_id ="
               " (SELECT id FROM file WHERE display_name = 'b.txt')");
  const QStringList besideOnly = {
      QStringLiteral("j.attempts > 0"),      // the files waiting for a retry
      QStringLiteral("j.not_before <= ?"),   // the files that can be claimed now
      QStringLiteral("min(j.not_before)"),   // the earliest retry time
  };
  const test::StatementLog log(db());
  const auto onTheWindow = [&] {
    QStringList found;
    for (const QString& statement : log.statements())
      for (const QString& part : besideOnly)
        if (statement.contains(part)) found << statement;
    return found.join(QLatin1Char('\n')).toStdString();
  };

  // Made as the program starts: the timer is set to the retry time.
  auto index = controller();
  ASSERT_TRUE(turnUntil([&] { return index->retryTimer().isActive(); }));
  EXPECT_GT(index->retryTimer().interval(), 3500 * 1000);
  EXPECT_LE(index->retryTimer().interval(), 3600 * 1000);

  // After a change of the folders: the progress counts what waits.
  int changes = 0;
  QObject::connect(index.get(), &IndexController::changed, [&] { ++changes; });
  index->refreshWaiting();
  ASSERT_TRUE(turnUntil([&] { return changes > 0; }));
  EXPECT_EQ(index->progress().retrying, 1);
  EXPECT_EQ(index->progress().claimable, 0);

  // Two refreshes, the library changing between them: the later one is what stays.
  db().execute("UPDATE index_job SET not_before = 0 WHERE pass = 'A' AND attempts = 1");
  index->refreshWaiting();
  db().execute("UPDATE index_job SET state = 'done' WHERE pass = 'A'");
  changes = 0;
  index->refreshWaiting();
  ASSERT_TRUE(turnUntil([&] { return changes > 0 && index->progress().retrying == 0; }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(index->progress().retrying, 0);
  EXPECT_EQ(index->progress().claimable, 0);
  EXPECT_FALSE(index->retryTimer().isActive()) << "nothing waits";

  // The timer fires with nothing owed: counted again, and nothing runs.
  changes = 0;
  const_cast<QTimer&>(index->retryTimer()).start(0);
  ASSERT_TRUE(turnUntil([&] { return changes > 0; }));
  EXPECT_EQ(index->progress().phase, IndexPhase::idle);
  EXPECT_EQ(onTheWindow(), "");
}

TEST_F(IndexControllerTest, ARunWithNothingToDoAndARunThatIsStopped) {
  auto index = controller();
  runTask(index->startIndexing());
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
  EXPECT_EQ(index->progress().total, 0);
  EXPECT_EQ(index->progress().percent(), 0);
  EXPECT_TRUE(SettingsRepository(db()).timestamp("indexing_last_finished_at").has_value());
  EXPECT_EQ(m_hostCalls, (QStringList{"start Quick indexing your library…", "stop"}));

  // stop() given between runs does not carry over; given during one, it pauses it.
  index->stop();
  runTask(index->startIndexing());
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
  QObject::connect(index.get(), &IndexController::changed, [&] {
    if (index->progress().phase == IndexPhase::indexing) index->stop();
  });
  writeFile(m_root + "/a.txt", "some text");
  writeFile(m_root + "/b.txt", "more text");
  runTask(index->surveyGrant(1, m_root));
  runTask(index->startIndexing());
  EXPECT_EQ(index->progress().phase, IndexPhase::paused);
  EXPECT_EQ(count("SELECT count(*) FROM index_job WHERE state = 'done'"), 0);
}

TEST_F(IndexControllerTest, AfterAChangeOfTheFoldersAnIdleLibraryIsTidiedBesideTheWindow) {
  // Search rows written, then most of them removed, as a folder's removal
  // does: their entries stay in the index's segments until merged away.
  const auto indexBytes = [&] { return count("SELECT sum(length(block)) FROM chunk_fts_data"); };
  for (int first = 1; first <= 4000; first += 250) {
    sqlite::Transaction transaction(db(), sqlite::Transaction::Kind::Immediate);
    for (int id = first; id < first + 250; ++id)
      db().execute("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)", id,
                   QStringLiteral("every word%1 word%2 word%3 mark%4").arg(id % 701).arg(id % 503).arg(id % 307).arg(id));
    transaction.commit();
  }
  db().execute("DELETE FROM chunk_fts WHERE rowid > 500");
  const qint64 before = indexBytes();

  auto index = controller();
  index->refreshWaiting();
  EXPECT_TRUE(index->tidying());
  // The window goes on meanwhile: it is waited for here in its event loop.
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!index->tidying()) loop.quit();
  });
  look.start(10);
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_FALSE(index->tidying());
  EXPECT_LT(indexBytes(), before / 2);
  EXPECT_EQ(count("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'every'"), 500);
}

TEST_F(IndexControllerTest, ARunWithinAFolderReadsOnlyThatFolderAndAWholeRunThenTheRest) {
  // Two granted folders, both surveyed: every file is queued, the other
  // folder's files ahead of the chosen one's.
  const QString archive = m_dir.filePath("Archive");
  writeFile(archive + "/Letters/letter.txt", "A letter about the harbour wall.");
  writeFile(m_root + "/loose.txt", "A note left at the top of the library.");
  writeFile(m_root + "/Papers/one.txt", "The first paper on the tides.");
  writeFile(m_root + "/Papers/2019/two.txt", "The second paper on the tides.");
  writeFile(m_root + "/Papers-old/three.txt", "An older paper, in a folder beside the chosen one.");
  db().execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (2, ?, 'Archive', 1)", archive);
  auto index = controller();
  runTask(index->surveyGrant(2, archive));
  runTask(index->surveyGrant(1, m_root));
  ASSERT_EQ(count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'queued'"), 5);

  QList<IndexProgress> seen;
  QObject::connect(index.get(), &IndexController::changed, [&] { seen.append(index->progress()); });
  runTask(index->startIndexing(folderScope("Papers")));
  for (const char* name : {"one.txt", "two.txt"}) {
    EXPECT_EQ(jobOf(name), "done 1") << name;
    EXPECT_EQ(statusOf(name), "passA") << name;
  }
  for (const char* name : {"letter.txt", "loose.txt", "three.txt"}) {
    EXPECT_EQ(jobOf(name), "queued 0") << name << " lies outside the folder and waits";
    EXPECT_EQ(statusOf(name), "pending") << name;
  }
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen.first().phase, IndexPhase::indexing);
  EXPECT_EQ(seen.first().total, 2);
  for (const IndexProgress& p : seen) EXPECT_LE(p.done, 2) << "only the folder's files are counted";
  IndexProgress end = index->progress();
  EXPECT_EQ(end.phase, IndexPhase::done) << "nothing within the folder is left";
  EXPECT_EQ(end.total, 2);
  EXPECT_EQ(end.done, 2);
  EXPECT_EQ(end.doneAtStart, 0);
  EXPECT_EQ(end.claimable, 0);
  ASSERT_NE(end.within, nullptr);
  EXPECT_EQ(end.within->label(), "Papers");
  EXPECT_TRUE(m_hostCalls.contains("update 2 of 2 files 100"));

  // A run over the whole library reads what was left.
  m_hostCalls.clear();
  runTask(index->startIndexing());
  for (const char* name : {"letter.txt", "loose.txt", "three.txt"}) EXPECT_EQ(jobOf(name), "done 1") << name;
  EXPECT_EQ(jobOf("one.txt"), "done 1") << "read once";
  end = index->progress();
  EXPECT_EQ(end.phase, IndexPhase::done);
  EXPECT_EQ(end.total, 5);
  EXPECT_EQ(end.done, 5);
  EXPECT_EQ(end.doneAtStart, 2);
  EXPECT_EQ(end.within, nullptr);
  EXPECT_TRUE(m_hostCalls.contains("update 5 of 5 files 100"));
}

TEST_F(IndexControllerTest, AStoppedSurveyAppliesWhatItSawAndAVanishedFolderLeavesFilesAbsent) {
  writeFile(m_root + "/top.txt", "top");
  writeFile(m_root + "/sub/below.txt", "below");
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  EXPECT_EQ(count("SELECT count(*) FROM file WHERE present = 1"), 2);

  QObject::connect(index.get(), &IndexController::changed, [&] {
    if (index->progress().phase == IndexPhase::scanning && index->progress().filesSeen > 0) index->stop();
  });
  const LibrarySurvey partial = runTask(index->surveyGrant(1, m_root));
  EXPECT_EQ(partial.byExtension, (QMap<QString, qint64>{{"txt", 1}}));
  EXPECT_EQ(count("SELECT count(*) FROM file WHERE present = 1"), 1);
  QObject::disconnect(index.get(), &IndexController::changed, nullptr, nullptr);

  ASSERT_TRUE(QDir(m_root).removeRecursively());
  const LibrarySurvey none = runTask(index->surveyGrant(1, m_root));
  EXPECT_TRUE(none.byExtension.isEmpty());
  EXPECT_EQ(count("SELECT count(*) FROM file WHERE present = 1"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM file"), 2);
  EXPECT_EQ(index->breakdown(), SurveyBreakdown{});
}

TEST_F(IndexControllerTest, ASurveyAndARunWriteAndCountTheLibraryBesideTheWindow) {
  for (int i = 0; i < 40; ++i)
    writeFile(m_root + QStringLiteral("/Letters/letter %1.txt").arg(i),
              QStringLiteral("Letter %1 on the tides.").arg(i).toUtf8());
  writeFile(m_root + "/loose.txt", "A note.");
  auto index = controller();
  // Each of these goes over every file of the folder or job of the library:
  // none runs on the window's connection.
  const QStringList besideOnly = {
      QStringLiteral("INSERT INTO file "),              // the survey's new files
      QStringLiteral("FROM file WHERE uri = ?"),        // and its look-up of each
      QStringLiteral("SELECT fi.id, 'A', 5, 'queued'"),  // the folder's files queued
      QStringLiteral("SELECT fi.id, 'A', 100, 'queued'"),  // the library's waiting files queued at a run's start
      QStringLiteral("WHERE state = 'running' AND pass = 'A'"),  // the stale jobs a run settles
      QStringLiteral("GROUP BY j.state"),                // the run's counts at its start and end
      QStringLiteral("j.state = 'queued' AND j.attempts > 0"),  // the files waiting for a retry at its end
  };
  const auto onTheWindow = [&](const test::StatementLog& log) {
    QStringList found;
    for (const QString& statement : log.statements())
      for (const QString& part : besideOnly)
        if (statement.contains(part)) found << statement;
    return found.join(QLatin1Char('\n')).toStdString();
  };
  {
    const test::StatementLog log(db());
    const LibrarySurvey survey = runTask(index->surveyGrant(1, m_root));
    EXPECT_EQ(survey.byExtension.value("txt"), 41);
    EXPECT_EQ(onTheWindow(log), "");
  }
  EXPECT_EQ(count("SELECT count(*) FROM file WHERE present = 1"), 41);
  EXPECT_EQ(count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'queued' AND priority = 5"), 41);
  EXPECT_EQ(index->progress().phase, IndexPhase::idle);

  // A file the program was reading when it died, settled by the run, and a
  // file read already, counted at its start.
  db().execute("UPDATE index_job SET state = 'running' WHERE file_id = (SELECT id FROM file WHERE display_name = 'loose.txt')");
  db().execute("UPDATE index_job SET state = 'done' WHERE file_id = (SELECT id FROM file WHERE display_name = 'letter 0.txt')");
  QList<IndexProgress> seen;
  QObject::connect(index.get(), &IndexController::changed, [&] { seen.append(index->progress()); });
  {
    const test::StatementLog log(db());
    runTask(index->startIndexing());
    EXPECT_EQ(onTheWindow(log), "");
  }
  ASSERT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen.first().phase, IndexPhase::indexing);
  EXPECT_EQ(seen.first().total, 41);
  EXPECT_EQ(seen.first().doneAtStart, 1);
  EXPECT_EQ(statusOf("loose.txt"), "passA") << "the stale claim settled and read again";
  const IndexProgress& end = index->progress();
  EXPECT_EQ(end.phase, IndexPhase::done);
  EXPECT_EQ(end.done, 41);
  EXPECT_EQ(end.retrying, 0);
  EXPECT_EQ(end.claimable, 0);
}

TEST_F(IndexControllerTest, IndexOneNow) {
  writeFile(m_root + "/memo.txt", "A memo about the harbour dues.");
  writeFile(m_root + "/broken.pdf", "%PDF-1.4 not really");
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  const qint64 memo = db().queryInteger("SELECT id FROM file WHERE display_name = 'memo.txt'");
  const qint64 broken = db().queryInteger("SELECT id FROM file WHERE display_name = 'broken.pdf'");
  int changes = 0;
  QObject::connect(index.get(), &IndexController::changed, [&] { ++changes; });
  EXPECT_TRUE(runTask(index->indexOneNow(memo)));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(jobOf("memo.txt"), "done 0");
  EXPECT_EQ(statusOf("memo.txt"), "passA");

  db().execute("UPDATE index_job SET priority = 100 WHERE file_id = ?", broken);
  EXPECT_FALSE(runTask(index->indexOneNow(broken)));
  EXPECT_EQ(db().queryInteger("SELECT priority FROM index_job WHERE file_id = ?", broken), 10);
  EXPECT_EQ(jobOf("broken.pdf"), "queued 0");

  // While a run reads, a single file is refused and nothing is queued.
  bool refused = false;
  QObject::connect(index.get(), &IndexController::changed, [&] {
    if (index->progress().phase == IndexPhase::indexing && !refused) {
      refused = true;
      db().execute("DELETE FROM index_job WHERE file_id = ?", memo);
      EXPECT_FALSE(runTask(index->indexOneNow(memo)));
      EXPECT_EQ(jobOf("memo.txt"), "none");
    }
  });
  runTask(index->startIndexing());
  EXPECT_TRUE(refused);
}

// A host that answers only when the test opens its gate.
class GatedHost final : public ServiceHost {
 public:
  bool open = false;
  mutable QStringList calls;
  mutable int answered = 0;
  QCoro::Task<> wait(const QString& call) const {
    calls.append(call);
    while (!open) {
      QCoro::Task<> nap = QCoro::sleepFor(std::chrono::milliseconds(5));
      co_await std::move(nap);
    }
    ++answered;
  }
  QCoro::Task<> start(QString) const override { return wait("start"); }
  QCoro::Task<> update(QString, std::optional<int>) const override { return wait("update"); }
  QCoro::Task<> stop() const override { return wait("stop"); }
};

TEST_F(IndexControllerTest, AHostThatDoesNotAnswerIsWaitedForOnlyUpToTheLimit) {
  writeFile(m_root + "/a.txt", "some text");
  auto host = std::make_shared<GatedHost>();
  IndexController index(db(), nullptr, nullptr, nullptr, host);
  index.setServiceLimit(std::chrono::milliseconds(50));
  runTask(index.surveyGrant(1, m_root));
  runTask(index.startIndexing());
  EXPECT_EQ(index.progress().phase, IndexPhase::done);
  EXPECT_EQ(host->calls, (QStringList{"start", "update", "stop"}));
  EXPECT_EQ(host->answered, 0);
  // The notices still under way finish by themselves once the host answers.
  host->open = true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (host->answered == 3) loop.quit();
  });
  poll.start(10);
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(host->answered, 3);
}

TEST(IndexProgressValues, PercentAndEta) {
  struct Case {
    qint64 total, done;
    std::optional<qint64> startedAt;
    int percent;
    std::optional<qint64> eta;
    qint64 doneAtStart = 0;
    qint64 failed = 0;  // for good, before the run or in it
    IndexPhase phase = IndexPhase::indexing;
  };
  const Case cases[] = {
      {0, 0, 1000, 0, std::nullopt},
      {200, 1, 1000, 1, std::nullopt},       // 0.5 % rounds away from zero
      {3, 1, 1000, 33, std::nullopt},
      {3, 2, 1000, 67, std::nullopt},
      {10, 4, 1000, 40, std::nullopt},       // fewer than 5 done
      {10, 5, 1000, 50, 20000},              // 20 s for 5, 5 left
      {10, 5, std::nullopt, 50, std::nullopt},
      {7, 5, 1000, 71, 8000},
      {5, 5, 1000, 100, std::nullopt},       // nothing left
      {9, 6, 1001, 67, 10000},               // 19999 / 6 × 3 = 9999.5 ms
      // The pace is this run's: 5 read in 20 s, 10 left.
      {20, 10, 1000, 50, 40000, 5},
      // Done before the run, nothing read in it: no time is promised.
      {12, 10, 1000, 83, std::nullopt, 10},
      // Files that failed for good are dealt with, not left: the run ends at 100.
      {12, 10, 1000, 100, std::nullopt, 10, 2},
      {12, 7, 1000, 75, 8571, 0, 2},         // 20 s for 7, 3 left
      // A run that has ended promises no time.
      {10, 5, 1000, 50, std::nullopt, 0, 0, IndexPhase::paused},
      {10, 5, 1000, 50, std::nullopt, 0, 0, IndexPhase::done},
  };
  for (const Case& c : cases) {
    IndexProgress progress;
    progress.phase = c.phase;
    progress.total = c.total;
    progress.done = c.done;
    progress.doneAtStart = c.doneAtStart;
    progress.failed = c.failed;
    progress.startedAt = c.startedAt;
    SCOPED_TRACE(testing::Message() << c.total << "/" << c.done << " from " << c.doneAtStart << ", " << c.failed
                                    << " failed");
    EXPECT_EQ(progress.percent(), c.percent);
    const auto eta = progress.eta(21'000);
    EXPECT_EQ(eta ? std::optional<qint64>(eta->count()) : std::nullopt, c.eta);
  }
}

TEST(IndexControllerBreakdown, SortsTheLastSurvey) {
  QTemporaryDir dir;
  auto database = CartolanDatabase::open(dir.filePath("db"));
  database.connection().execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'D', 1)",
                                dir.filePath("root"));
  IndexController index(database.connection());
  EXPECT_EQ(index.breakdown(), SurveyBreakdown{});
  for (const char* name : {"a.pdf", "b.PDF", "c.pdf", "d.png", "e.jpeg", "README", "1.exe", "2.exe", "3.exe",
                           "4.exe", ".hidden.pdf"})
    writeFile(dir.filePath(QStringLiteral("root/") + name), "x");
  const LibrarySurvey survey = runTask(index.surveyGrant(1, dir.filePath("root")));
  EXPECT_EQ(survey.byExtension.value("(none)"), 1);
  EXPECT_EQ(index.breakdown(), (SurveyBreakdown{3, 2, 5}));

  // The next start of the program knows the last survey as well, until its folder goes.
  {
    IndexController restarted(database.connection());
    EXPECT_EQ(restarted.breakdown(), (SurveyBreakdown{3, 2, 5}));
  }
  FileRepository(database.connection()).forgetGrant(1);
  EXPECT_EQ(index.breakdown(), SurveyBreakdown{});
  EXPECT_EQ(IndexController(database.connection()).breakdown(), SurveyBreakdown{});
}

// Killing the process halfway: the child reads until it reaches a file that
// never opens; the parent kills it there and finishes the run itself.

class StuckSource final : public DocumentSource {
 public:
  std::unique_ptr<DocumentSource> real = documentsForPlatform();
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    if (uri.endsWith("3-stuck.txt")) {
      QCoro::Task<> forever = QCoro::sleepFor(std::chrono::hours(1));
      co_await std::move(forever);
    }
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = real->open(uri, ext, size);
    co_return co_await std::move(opening);
  }
};

TEST(IndexControllerChild, DISABLED_ReadsUntilKilled) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by the tests that kill a run";
  auto database = CartolanDatabase::open(path);
  IndexController index(database.connection(), std::make_shared<StuckSource>());
  runTask(index.startIndexing());
  FAIL() << "the run was meant to hang";
}

// Closes the library in the middle of the stuck file, as the program does when
// its window closes, and ends without waiting for the run.
TEST(IndexControllerChild, DISABLED_ClosesWhileReading) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by AClosedLibraryGivesTheAttemptBack";
  auto database = CartolanDatabase::open(path);
  auto index = std::make_unique<IndexController>(database.connection(), std::make_shared<StuckSource>());
  QCoro::Task<> running = index->startIndexing();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (database.connection().queryInteger(
            "SELECT count(*) FROM index_job j JOIN file f ON f.id = j.file_id"
            " WHERE f.display_name = '3-stuck.txt' AND j.state = 'running'") == 1)
      loop.quit();
  });
  poll.start(20);
  loop.exec();
  index.reset();
  std::_Exit(0);  // the hanging read is never resumed, as when the program ends
}

// Reads three files at once, each taking a while to open; the files named
// "stuck" never open.
class SlowSource final : public DocumentSource {
 public:
  std::unique_ptr<DocumentSource> real = documentsForPlatform();
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    QCoro::Task<> waiting = QCoro::sleepFor(uri.contains("stuck") ? std::chrono::milliseconds(std::chrono::hours(1))
                                                                 : std::chrono::milliseconds(50));
    co_await std::move(waiting);
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = real->open(uri, ext, size);
    co_return co_await std::move(opening);
  }
  int readsAtOnce() const override { return 3; }
};

TEST(IndexControllerChild, DISABLED_ReadsSeveralAtOnceUntilKilled) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by the tests that kill a run";
  auto database = CartolanDatabase::open(path);
  IndexController index(database.connection(), std::make_shared<SlowSource>());
  runTask(index.startIndexing());
  FAIL() << "the run was meant to hang";
}

class KilledRunTest : public IndexControllerTest {
 protected:
  void SetUp() override {
    IndexControllerTest::SetUp();
    for (const char* name : {"1.txt", "2.txt", "3-stuck.txt", "4.txt", "5.txt"})
      writeFile(m_root + "/" + name, QByteArray("The text of ") + name);
    index = controller();
    runTask(index->surveyGrant(1, m_root));
    // Claimed in the order of the names, whatever order the folder listed them in.
    db().exec(
        "UPDATE index_job SET priority = (SELECT CAST(substr(display_name, 1, 1) AS INTEGER) FROM file"
        " WHERE file.id = index_job.file_id)");
  }

  // Runs the quick read in a child until it is reading the stuck file for the
  // given attempt; then kills it, or lets it close the library when `close`.
  void stopChildAtStuckFile(int attempt, bool close = false) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARTOLAN_KILL_TEST_DB", m_dir.filePath("cartolan-index.db"));
    child.setProcessEnvironment(environment);
    const QString filter = close ? "IndexControllerChild.DISABLED_ClosesWhileReading"
                                 : "IndexControllerChild.DISABLED_ReadsUntilKilled";
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_also_run_disabled_tests", "--gtest_filter=" + filter});
    ASSERT_TRUE(child.waitForStarted());
    const QString stuckRunning =
        "SELECT count(*) FROM index_job j JOIN file f ON f.id = j.file_id"
        " WHERE f.display_name = '3-stuck.txt' AND j.state = 'running' AND j.attempts = " + QString::number(attempt);
    bool reached = false;
    for (int i = 0; i < 1200 && !reached && child.state() != QProcess::NotRunning; ++i) {
      reached = db().queryInteger(stuckRunning.toStdString()) == 1;
      if (!reached) child.waitForFinished(100);
    }
    ASSERT_TRUE(reached || close) << child.readAllStandardOutput().toStdString()
                                  << child.readAllStandardError().toStdString();
    if (!close) ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    if (child.state() != QProcess::NotRunning) { ASSERT_TRUE(child.waitForFinished(120000)); }
    if (close) {
      EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                     << child.readAllStandardError().toStdString();
    }
  }

  std::unique_ptr<IndexController> index;
};

TEST_F(KilledRunTest, KillingARunHalfwayAndStartingAgainFinishesWithoutRedoing) {
  stopChildAtStuckFile(1);
  EXPECT_EQ(jobOf("1.txt"), "done 1");
  EXPECT_EQ(jobOf("2.txt"), "done 1");
  const qint64 firstReadAt = db().queryInteger("SELECT indexed_at FROM file WHERE display_name = '1.txt'");
  const qint64 firstChunk = db().queryInteger(
      "SELECT c.id FROM chunk c JOIN file f ON f.id = c.file_id WHERE f.display_name = '1.txt'");

  runTask(index->startIndexing());
  for (const char* name : {"1.txt", "2.txt", "3-stuck.txt", "4.txt", "5.txt"}) EXPECT_EQ(statusOf(name), "passA") << name;
  EXPECT_EQ(jobOf("1.txt"), "done 1");
  EXPECT_EQ(jobOf("3-stuck.txt"), "done 2");  // the killed attempt still counts
  EXPECT_EQ(jobOf("4.txt"), "done 1");
  EXPECT_EQ(db().queryInteger("SELECT indexed_at FROM file WHERE display_name = '1.txt'"), firstReadAt);
  EXPECT_EQ(db().queryInteger("SELECT c.id FROM chunk c JOIN file f ON f.id = c.file_id WHERE f.display_name = '1.txt'"),
            firstChunk);
  EXPECT_EQ(index->progress().doneAtStart, 2);
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
}

TEST_F(KilledRunTest, AFileThatTheProgramDiesOnThreeTimesFailsWithAReasonAndTheRestIsRead) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    stopChildAtStuckFile(attempt);
    if (HasFatalFailure()) return;
  }
  runTask(index->startIndexing());
  EXPECT_EQ(jobOf("3-stuck.txt"), "failed 3");
  sqlite::Statement reason = db().prepare(
      "SELECT j.last_error FROM index_job j JOIN file f ON f.id = j.file_id"
      " WHERE f.display_name = '3-stuck.txt' AND j.pass = 'A'");
  ASSERT_TRUE(reason.step());
  EXPECT_EQ(reason.row().text(0),
            "Cartolan stopped while reading this file, three times. It may be too large or damaged for this "
            "computer; Try them again reads it once more.");
  for (const char* name : {"1.txt", "2.txt", "4.txt", "5.txt"}) EXPECT_EQ(jobOf(name), "done 1") << name;
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
  EXPECT_EQ(index->progress().failed, 1);
}

// Killed while several files are in flight, at whatever moment the parent
// sees that, the run resumes with every file read once: a file is stored with
// its job done, or neither.
TEST_F(IndexControllerTest, ARunKilledWithSeveralFilesInFlightResumesReadingEachFileOnce) {
  QStringList names;
  for (int i = 1; i <= 20; ++i) names << QStringLiteral("note-%1.txt").arg(i, 2, 10, QChar('0'));
  names << "x-stuck-1.txt" << "x-stuck-2.txt" << "x-stuck-3.txt";
  for (const QString& name : names) writeFile(m_root + "/" + name, "The text of " + name.toUtf8());
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  // The stuck files last: a child that outruns the parent ends with them in flight.
  db().exec("UPDATE index_job SET priority = 200 WHERE file_id IN (SELECT id FROM file WHERE display_name LIKE 'x-%')");

  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("CARTOLAN_KILL_TEST_DB", m_dir.filePath("cartolan-index.db"));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=IndexControllerChild.DISABLED_ReadsSeveralAtOnceUntilKilled"});
  ASSERT_TRUE(child.waitForStarted());
  bool reached = false;
  for (int i = 0; i < 12000 && !reached && child.state() != QProcess::NotRunning; ++i) {
    reached = count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'done'") >= 6 &&
              count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'running'") >= 2;
    if (!reached) child.waitForFinished(10);
  }
  ASSERT_TRUE(reached) << child.readAllStandardOutput().toStdString() << child.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(120000));

  // What the kill left: files read (and their jobs done) and files in flight.
  QMap<QString, QString> before;  // name -> "indexed_at first-chunk" of a file read
  QStringList inFlight;
  {
    sqlite::Statement s = db().prepare(
        "SELECT f.display_name, j.state, f.index_status, f.indexed_at,"
        " (SELECT min(c.id) FROM chunk c WHERE c.file_id = f.id)"
        " FROM file f JOIN index_job j ON j.file_id = f.id AND j.pass = 'A'");
    while (s.step()) {
      const sqlite::Row r = s.row();
      const QString name = r.text(0);
      if (r.text(1) == "done") {
        EXPECT_EQ(r.text(2), "passA") << name.toStdString();
        before.insert(name, QString::number(r.integer(3)) + " " + QString::number(r.integer(4)));
      } else {
        EXPECT_EQ(r.text(2), "pending") << name.toStdString();  // not one half-stored file
        if (r.text(1) == "running") inFlight << name;
      }
    }
  }
  EXPECT_GE(before.size(), 6);
  EXPECT_GE(inFlight.size(), 1);
  EXPECT_LE(inFlight.size(), 3);

  runTask(index->startIndexing());
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(statusOf(name), "passA");
    // Read by the killed run and not again, or read after it once; a file
    // whose reading the kill cut short pays for it only when it was the one
    // file being read.
    EXPECT_EQ(jobOf(name), inFlight.contains(name) && inFlight.size() == 1 ? "done 2" : "done 1");
    if (before.contains(name)) {
      sqlite::Statement s = db().prepare(
          "SELECT f.indexed_at, (SELECT min(c.id) FROM chunk c WHERE c.file_id = f.id) FROM file f"
          " WHERE f.display_name = ?");
      s.bindAll(name);
      ASSERT_TRUE(s.step());
      EXPECT_EQ(QString::number(s.row().integer(0)) + " " + QString::number(s.row().integer(1)), before[name]);
    }
  }
  EXPECT_EQ(count("SELECT count(DISTINCT file_id) FROM chunk"), names.size());
}

TEST_F(KilledRunTest, AClosedLibraryGivesTheAttemptBack) {
  stopChildAtStuckFile(1, true);
  EXPECT_EQ(jobOf("3-stuck.txt"), "queued 0");
  EXPECT_EQ(jobOf("2.txt"), "done 1");
}

// What a library holds of each file, by name: its status, page count and
// every passage with its place and text.
QMap<QString, QString> libraryIndex(sqlite::Connection& db) {
  QMap<QString, QString> out;
  ChunkRepository chunks(db);
  sqlite::Statement files = db.prepare("SELECT id, display_name, index_status, page_count FROM file");
  while (files.step()) {
    const sqlite::Row file = files.row();
    QString entry = file.text(2) + " " + QString::number(file.integer(3));
    sqlite::Statement passages = db.prepare(
        "SELECT id, ifnull(page_from, 0) || '-' || ifnull(page_to, 0) || ' ' || char_from || '-' || char_to || ' ' ||"
        " source FROM chunk WHERE file_id = ? ORDER BY ord");
    passages.bindAll(file.integer(0));
    while (passages.step()) entry += "\n" + passages.row().text(1) + " " + chunks.textOf(passages.row().integer(0));
    out.insert(file.text(1), entry);
  }
  return out;
}

// Reads three files at once; the first CARTOLAN_KILL_TEST_PASS opens go
// through, every later one waits for good.
class HangingAfterSource final : public DocumentSource {
 public:
  std::unique_ptr<DocumentSource> real = documentsForPlatform();
  int passing = qEnvironmentVariableIntValue("CARTOLAN_KILL_TEST_PASS");
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    const bool hang = passing-- <= 0;
    QCoro::Task<> waiting =
        QCoro::sleepFor(hang ? std::chrono::milliseconds(std::chrono::hours(1)) : std::chrono::milliseconds(10));
    co_await std::move(waiting);
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = real->open(uri, ext, size);
    co_return co_await std::move(opening);
  }
  int readsAtOnce() const override { return 3; }
};

TEST(IndexControllerChild, DISABLED_ReadsSomeThenHangs) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by the tests that kill a run";
  auto database = CartolanDatabase::open(path);
  IndexController index(database.connection(), std::make_shared<HangingAfterSource>());
  runTask(index.startIndexing());
  FAIL() << "the run was meant to hang";
}

// Reads three files at once; a file named "deadly" kills the program every
// time it is read, while the others read with it are still being read.
class DeadlySource final : public DocumentSource {
 public:
  std::unique_ptr<DocumentSource> real = documentsForPlatform();
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    const bool deadly = uri.contains("deadly");
    QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::milliseconds(deadly ? 10 : 100));
    co_await std::move(waiting);
    if (deadly) ::raise(SIGKILL);
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = real->open(uri, ext, size);
    co_return co_await std::move(opening);
  }
  int readsAtOnce() const override { return 3; }
};

TEST(IndexControllerChild, DISABLED_ReadsToTheEndUnlessItDies) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by the tests that kill a run";
  auto database = CartolanDatabase::open(path);
  IndexController index(database.connection(), std::make_shared<DeadlySource>());
  runTask(index.startIndexing());
  EXPECT_EQ(index.progress().phase, IndexPhase::done);
}

// The same while, at every other start, the program waits on another process
// for no file all along (as while covers are drawn for the window).
TEST(IndexControllerChild, DISABLED_ReadsToTheEndUnlessItDiesBesideAWait) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by the tests that kill a run";
  auto database = CartolanDatabase::open(path);
  IndexController index(database.connection(), std::make_shared<DeadlySource>());
  std::optional<ApartWait> cover;
  if (qEnvironmentVariableIntValue("CARTOLAN_KILL_TEST_PASS") % 2 == 1) cover.emplace();
  runTask(index.startIndexing());
  EXPECT_EQ(index.progress().phase, IndexPhase::done);
}

// The same with a Tesseract that fails every page and its self-test: the
// pictures are held back for recognition while the rest is read.
TEST(IndexControllerChild, DISABLED_ReadsWithBrokenRecognitionUnlessItDies) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by the tests that kill a run";
  auto database = CartolanDatabase::open(path);
  IndexController index(database.connection(), std::make_shared<DeadlySource>(),
                        std::make_shared<TesseractOcrService>(QStringLiteral("/bin/false")));
  runTask(index.startIndexing());
  EXPECT_TRUE(index.ocrFailure());
}

// Reads three files at once; the pages of a file named "waits" are asked of
// another process, as a PDF worker's are, and that process never answers.
class WaitingApartSource final : public DocumentSource {
 public:
  class NeverAnswering final : public DocumentHandle {
   public:
    explicit NeverAnswering(std::unique_ptr<DocumentHandle> inner) : m_inner(std::move(inner)) {}
    int pageCount() const override { return m_inner->pageCount(); }
    QCoro::Task<std::optional<QString>> textOfPage(int page) override {
      // The file's own wait, as a PDF worker's request is.
      const ApartWait apart(ApartWait::currentOwner());
      QCoro::Task<> waiting = QCoro::sleepFor(std::chrono::hours(1));
      co_await std::move(waiting);
      QCoro::Task<std::optional<QString>> text = m_inner->textOfPage(page);
      co_return co_await std::move(text);
    }
    QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
      return m_inner->renderPage(page, edge);
    }
    QCoro::Task<> close() override { return m_inner->close(); }

   private:
    std::unique_ptr<DocumentHandle> m_inner;
  };
  std::unique_ptr<DocumentSource> real = documentsForPlatform();
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = real->open(uri, ext, size);
    std::unique_ptr<DocumentHandle> handle = co_await std::move(opening);
    if (handle && uri.contains("waits")) co_return std::make_unique<NeverAnswering>(std::move(handle));
    co_return handle;
  }
  int readsAtOnce() const override { return 3; }
};

TEST(IndexControllerChild, DISABLED_WaitsApartForGood) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by the tests that kill a run";
  auto database = CartolanDatabase::open(path);
  IndexController index(database.connection(), std::make_shared<WaitingApartSource>());
  runTask(index.startIndexing());
  FAIL() << "the run was meant to hang";
}

// Reads up to twelve files at once; the opening of a file named "waits" waits on
// another process (as a PDF worker's does) for that file, and never ends;
// every other file's opening hangs in this process.
class OpeningApartSource final : public DocumentSource {
 public:
  std::unique_ptr<DocumentSource> real = documentsForPlatform();
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    const qint64 owner = ApartWait::currentOwner();
    if (uri.contains("waits")) {
      const ApartWait apart(owner);
      co_await QCoro::sleepFor(std::chrono::hours(1));
    } else {
      co_await QCoro::sleepFor(std::chrono::hours(1));
    }
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = real->open(uri, ext, size);
    co_return co_await std::move(opening);
  }
  // Room for three suspects of two deaths.
  int readsAtOnce() const override { return 12; }
};

TEST(IndexControllerChild, DISABLED_OpensApartForGood) {
  const QString path = qEnvironmentVariable("CARTOLAN_KILL_TEST_DB");
  if (path.isEmpty()) GTEST_SKIP() << "run by the tests that kill a run";
  auto database = CartolanDatabase::open(path);
  IndexController index(database.connection(), std::make_shared<OpeningApartSource>());
  runTask(index.startIndexing());
  FAIL() << "the run was meant to hang";
}

class KilledWhileReadingSeveralTest : public IndexControllerTest {
 protected:
  // Note files with texts of their own, read in the order of their names.
  void addNotes(const QString& root, const QStringList& names) {
    for (const QString& name : names)
      writeFile(root + "/" + name, "The harbour note called " + name.toUtf8() + " tells of the tide and the boats.");
  }
  void orderByName() {
    db().exec(
        "UPDATE index_job SET priority = 10 + (SELECT count(*) FROM file o, file f WHERE f.id = index_job.file_id"
        " AND o.display_name < f.display_name)");
  }
  QProcess* startChild(const char* test, int passing = 0) {
    auto* child = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARTOLAN_KILL_TEST_DB", m_dir.filePath("cartolan-index.db"));
    environment.insert("CARTOLAN_KILL_TEST_PASS", QString::number(passing));
    child->setProcessEnvironment(environment);
    child->start(QCoreApplication::applicationFilePath(),
                 {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=IndexControllerChild.") + test});
    return child;
  }
  // The index of the same notes read by one run that nobody killed.
  QMap<QString, QString> cleanIndex(const QStringList& names) {
    QTemporaryDir dir;
    const QString root = dir.filePath("Library");
    addNotes(root, names);
    CartolanDatabase clean = CartolanDatabase::open(dir.filePath("clean.db"));
    clean.connection().execute(
        "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", root);
    IndexController index(clean.connection());
    runTask(index.surveyGrant(1, root));
    runTask(index.startIndexing());
    return libraryIndex(clean.connection());
  }
  // Reads notes with a file that ends the program at every reading, by the
  // child test `childTest`, until a run ends.
  void killedAgainAndAgain(const char* childTest);
  // Jobs charged an attempt without having been read: none should be.
  qint64 charged() {
    return count("SELECT count(*) FROM index_job WHERE pass = 'A' AND attempts > (state = 'done')");
  }
};

// Killed again and again early in the quick read, each time with several
// files in flight: no file is charged for it, and the run that ends reads the
// same index as a run nobody killed.
TEST_F(KilledWhileReadingSeveralTest, EarlyKillsSetNoGoodFileAside) {
  QStringList names;
  for (int i = 1; i <= 12; ++i) names << QStringLiteral("note-%1.txt").arg(i, 2, 10, QChar('0'));
  addNotes(m_root, names);
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  orderByName();

  for (int kill = 1; kill <= 3; ++kill) {
    SCOPED_TRACE(kill);
    // The files to be read alone come after the others: one other goes
    // through, and the files read after it together never open, so the child
    // always ends up with several files in flight.
    std::unique_ptr<QProcess> child(startChild("DISABLED_ReadsSomeThenHangs", 1));
    ASSERT_TRUE(child->waitForStarted());
    bool reached = false;
    for (int i = 0; i < 12000 && !reached && child->state() != QProcess::NotRunning; ++i) {
      reached = count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'running'") >= 2;
      if (!reached) child->waitForFinished(10);
    }
    ASSERT_TRUE(reached) << child->readAllStandardOutput().toStdString() << child->readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
    ASSERT_TRUE(child->waitForFinished(120000));
    // Charged at their claims, as ever; given back at the next start.
    EXPECT_GE(charged(), 2);
    JobQueue(db()).recoverStale();
    EXPECT_EQ(charged(), 0);
    EXPECT_EQ(count("SELECT count(*) FROM index_job WHERE state = 'failed'"), 0);
  }

  runTask(index->startIndexing());
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
  for (const QString& name : names) EXPECT_EQ(jobOf(name), "done 1") << name.toStdString();
  EXPECT_EQ(libraryIndex(db()), cleanIndex(names));
}

// A file the program dies on every time it is read: read with others, then
// alone, it ends set aside after three deaths of its own, within the bound
// the job queue states, also while the program waits on another process for
// no file of its own; the files that were read with it are read, each once.
TEST_F(KilledWhileReadingSeveralTest, AFileThatKillsTheProgramIsSetAsideAloneAfterThreeDeaths) {
  for (const char* childTest : {"DISABLED_ReadsToTheEndUnlessItDies", "DISABLED_ReadsToTheEndUnlessItDiesBesideAWait"}) {
    SCOPED_TRACE(childTest);
    killedAgainAndAgain(childTest);
    if (HasFatalFailure()) return;
  }
}

void KilledWhileReadingSeveralTest::killedAgainAndAgain(const char* childTest) {
  db().execute("DELETE FROM file");
  QDir(m_root).removeRecursively();
  QDir().mkpath(m_root);
  QStringList names;
  for (int i = 1; i <= 9; ++i)
    names << (i == 5 ? QStringLiteral("05-deadly.txt") : QStringLiteral("%1.txt").arg(i, 2, 10, QChar('0')));
  addNotes(m_root, names);
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  orderByName();

  int deaths = 0;
  int deadlyAttempts = 0;
  bool ended = false;
  for (int start = 1; start <= 12 && !ended; ++start) {
    SCOPED_TRACE(start);
    std::unique_ptr<QProcess> child(startChild(childTest, start));
    ASSERT_TRUE(child->waitForStarted());
    ASSERT_TRUE(child->waitForFinished(120000));
    if (child->exitStatus() == QProcess::NormalExit) {
      EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString()
                                      << child->readAllStandardError().toStdString();
      ended = true;
      continue;
    }
    ++deaths;
    // What the next start makes of the death: charged to the deadly file
    // only when it was the one file being read.
    JobQueue(db()).recoverStale();
    sqlite::Statement deadly = db().prepare(
        "SELECT j.attempts, j.progress_mark FROM index_job j JOIN file f ON f.id = j.file_id"
        " WHERE f.display_name = '05-deadly.txt'");
    ASSERT_TRUE(deadly.step());
    const int attempts = int(deadly.row().integer(0));
    if (attempts > deadlyAttempts) { EXPECT_LT(deadly.row().integer(1), 0); }  // read alone again
    deadlyAttempts = attempts;
    for (const QString& name : names)
      if (name != "05-deadly.txt") { EXPECT_NE(jobOf(name), "queued 1") << name.toStdString(); }
  }
  ASSERT_TRUE(ended);
  // Its own three, and the deaths that took it to be read alone: a first
  // shared with two others, then a second with fewer beside it.
  EXPECT_GE(deaths, JobQueue::kAttemptLimit);
  EXPECT_LE(deaths, JobQueue::deathsToSetAside(DeadlySource().filesInFlight(), false));
  EXPECT_EQ(jobOf("05-deadly.txt"), "failed 3");
  EXPECT_EQ(db().queryValue("SELECT j.last_error FROM index_job j JOIN file f ON f.id = j.file_id"
                            " WHERE f.display_name = '05-deadly.txt'"),
            sqlite::Value(QString::fromUtf8(JobQueue::kStoppedWhileReading)));
  for (const QString& name : names)
    if (name != "05-deadly.txt") { EXPECT_EQ(jobOf(name), "done 1") << name.toStdString(); }
}

// A file to be read alone is read after the others, and killed while its
// reading waits on another process: twice, and it is read in the end like the
// rest; at every start, and the deaths are charged once they reach the
// attempt limit, so that it is set aside for having stopped the program.
TEST_F(KilledWhileReadingSeveralTest, KillsDuringAWaitApartAreCountedApartAndBounded) {
  const QStringList names = {"01.txt", "02-waits.txt", "03.txt", "04.txt", "05.txt"};
  addNotes(m_root, names);
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  orderByName();
  const auto killWhileWaiting = [&](int kills) {
    // As after a death with three files in flight.
    db().execute("UPDATE index_job SET progress_mark = -3 WHERE file_id = (SELECT id FROM file"
                 " WHERE display_name = '02-waits.txt')");
    for (int kill = 1; kill <= kills; ++kill) {
      SCOPED_TRACE(kill);
      std::unique_ptr<QProcess> child(startChild("DISABLED_WaitsApartForGood"));
      ASSERT_TRUE(child->waitForStarted());
      bool waiting = false;
      for (int i = 0; i < 12000 && !waiting && child->state() != QProcess::NotRunning; ++i) {
        waiting = count(QStringLiteral("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'running'"
                                       " AND ((-progress_mark) & %1) != 0")
                            .arg(JobQueue::kWaitingBit)
                            .toUtf8()
                            .constData()) == 1;
        if (!waiting) child->waitForFinished(10);
      }
      ASSERT_TRUE(waiting) << child->readAllStandardOutput().toStdString()
                           << child->readAllStandardError().toStdString();
      // Read alone, after every other file.
      EXPECT_EQ(count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'running'"), 1);
      for (const QString& name : names)
        if (name != "02-waits.txt") { EXPECT_EQ(jobOf(name), "done 1") << name.toStdString(); }
      ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
      ASSERT_TRUE(child->waitForFinished(120000));
      JobQueue(db()).recoverStale();
      if (kill < JobQueue::kAttemptLimit) {
        EXPECT_EQ(jobOf("02-waits.txt"), "queued 0");
        EXPECT_EQ(count("SELECT count(*) FROM index_job WHERE progress_mark < 0"), 1);  // still read alone
      }
    }
  };

  killWhileWaiting(2);
  if (HasFatalFailure()) return;
  runTask(index->startIndexing());
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
  for (const QString& name : names) EXPECT_EQ(jobOf(name), "done 1") << name.toStdString();
  EXPECT_EQ(libraryIndex(db()), cleanIndex(names));

  // Read again from the start, and killed at every wait.
  db().exec("UPDATE file SET index_status = 'pending' WHERE display_name = '02-waits.txt'");
  db().exec("UPDATE index_job SET state = 'queued', attempts = 0 WHERE pass = 'A' AND file_id = (SELECT id FROM file"
            " WHERE display_name = '02-waits.txt')");
  killWhileWaiting(JobQueue::kAttemptLimit);
  if (HasFatalFailure()) return;
  EXPECT_EQ(jobOf("02-waits.txt"), "failed 3");
  EXPECT_EQ(db().queryValue("SELECT j.last_error FROM index_job j JOIN file f ON f.id = j.file_id"
                            " WHERE f.display_name = '02-waits.txt' AND j.pass = 'A'"),
            sqlite::Value(QString::fromUtf8(JobQueue::kStoppedWhileReading)));
  runTask(index->startIndexing());
  EXPECT_EQ(index->progress().phase, IndexPhase::done);
  for (const QString& name : names)
    if (name != "02-waits.txt") { EXPECT_EQ(jobOf(name), "done 1") << name.toStdString(); }
}

// Killed with three files in flight, one of them waiting on another process
// for its own reading (its page drawn or recognised elsewhere): the two
// others are suspected, the waiting one is not, up to the bound of such
// deaths: the helpers it waits on cannot take the program down.
TEST_F(KilledWhileReadingSeveralTest, AFileWaitingOnAnotherProcessAmongOthersIsNotSuspected) {
  const QStringList names = {"01-waits.txt", "02.txt", "03.txt"};
  addNotes(m_root, names);
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  orderByName();
  const auto suspicionOf = [this](const char* name) {
    sqlite::Statement mark = db().prepare(
        "SELECT ifnull((-j.progress_mark) & 4294967295, 0)"
        " FROM index_job j JOIN file f ON f.id = j.file_id WHERE f.display_name = ? AND j.pass = 'A'");
    mark.bind(1, QString::fromUtf8(name));
    EXPECT_TRUE(mark.step());
    return mark.row().integer(0);
  };
  for (int kill = 1; kill <= JobQueue::kAttemptLimit; ++kill) {
    SCOPED_TRACE(kill);
    std::unique_ptr<QProcess> child(startChild("DISABLED_OpensApartForGood"));
    ASSERT_TRUE(child->waitForStarted());
    bool marked = false;
    for (int i = 0; i < 12000 && !marked && child->state() != QProcess::NotRunning; ++i) {
      marked = count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'running'") == 3 &&
               count(QStringLiteral("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'running'"
                                    " AND ((-progress_mark) & %1) != 0")
                         .arg(JobQueue::kWaitingBit)
                         .toUtf8()
                         .constData()) == 1;
      if (!marked) child->waitForFinished(10);
    }
    ASSERT_TRUE(marked) << child->readAllStandardOutput().toStdString() << child->readAllStandardError().toStdString();
    EXPECT_EQ(jobOf("01-waits.txt"), "running 1");
    ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
    ASSERT_TRUE(child->waitForFinished(120000));
    JobQueue(db()).recoverStale();
    for (const QString& name : names) EXPECT_EQ(jobOf(name), "queued 0") << name.toStdString();
    EXPECT_EQ(suspicionOf("02.txt"), kill);
    EXPECT_EQ(suspicionOf("01-waits.txt"), 0);
  }
}

// Scans held back for broken recognition are not being read: a text file
// that ends the program in its own reading is found out and set aside after
// three deaths of its own, and nothing else is charged.
TEST_F(KilledWhileReadingSeveralTest, WithRecognitionBrokenAFileThatKillsTheProgramIsStillSetAside) {
  QStringList names;
  for (int i = 3; i <= 9; ++i)
    names << (i == 5 ? QStringLiteral("05-deadly.txt") : QStringLiteral("%1.txt").arg(i, 2, 10, QChar('0')));
  addNotes(m_root, names);
  for (const char* scan : {"01-scan.png", "02-scan.png"}) {
    QImage page(400, 300, QImage::Format_RGB32);
    page.fill(Qt::white);
    ASSERT_TRUE(page.save(m_root + "/" + scan));
  }
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  orderByName();

  int deaths = 0;
  bool ended = false;
  for (int start = 1; start <= 10 && !ended; ++start) {
    SCOPED_TRACE(start);
    std::unique_ptr<QProcess> child(startChild("DISABLED_ReadsWithBrokenRecognitionUnlessItDies"));
    ASSERT_TRUE(child->waitForStarted());
    ASSERT_TRUE(child->waitForFinished(120000));
    if (child->exitStatus() == QProcess::NormalExit) {
      EXPECT_EQ(child->exitCode(), 0) << child->readAllStandardOutput().toStdString()
                                      << child->readAllStandardError().toStdString();
      ended = true;
      continue;
    }
    ++deaths;
    JobQueue(db()).recoverStale();
    for (const char* scan : {"01-scan.png", "02-scan.png"}) EXPECT_EQ(jobOf(scan), "queued 0") << scan;
    for (const QString& name : names)
      if (name != "05-deadly.txt") { EXPECT_NE(jobOf(name), "queued 1") << name.toStdString(); }
  }
  ASSERT_TRUE(ended);
  EXPECT_LE(deaths, JobQueue::kAttemptLimit + 2);
  EXPECT_EQ(jobOf("05-deadly.txt"), "failed 3");
  EXPECT_EQ(db().queryValue("SELECT j.last_error FROM index_job j JOIN file f ON f.id = j.file_id"
                            " WHERE f.display_name = '05-deadly.txt'"),
            sqlite::Value(QString::fromUtf8(JobQueue::kStoppedWhileReading)));
  for (const char* scan : {"01-scan.png", "02-scan.png"}) EXPECT_EQ(jobOf(scan), "queued 0") << scan;
  for (const QString& name : names)
    if (name != "05-deadly.txt") { EXPECT_EQ(jobOf(name), "done 1") << name.toStdString(); }
}

// A damaged file that failed twice by itself is the one file being read, on
// its third attempt, when the program is killed: it is set aside for its own
// reason, as a run nobody killed sets it aside, not as a file the program
// stopped on three times.
TEST_F(KilledWhileReadingSeveralTest, AFileKilledOnItsLastAttemptIsSetAsideForItsOwnReason) {
  writeFile(m_root + "/damaged.pdf", "%PDF-1.4\nnothing of a PDF follows");
  auto index = controller();
  runTask(index->surveyGrant(1, m_root));
  const auto reason = [this] {
    sqlite::Statement s = db().prepare("SELECT ifnull(last_error, '') FROM index_job WHERE pass = 'A'");
    return s.step() ? s.row().text(0) : QString();
  };
  for (int attempt = 1; attempt <= 2; ++attempt) {
    db().exec("UPDATE index_job SET not_before = 0");  // its retry time has come
    runTask(index->startIndexing());
  }
  ASSERT_EQ(jobOf("damaged.pdf"), "queued 2");
  const QString own = reason();
  ASSERT_FALSE(own.isEmpty());

  db().exec("UPDATE index_job SET not_before = 0");
  std::unique_ptr<QProcess> child(startChild("DISABLED_ReadsSomeThenHangs", 0));
  ASSERT_TRUE(child->waitForStarted());
  bool reached = false;
  for (int i = 0; i < 12000 && !reached && child->state() != QProcess::NotRunning; ++i) {
    reached = count("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'running' AND attempts = 3") == 1;
    if (!reached) child->waitForFinished(10);
  }
  ASSERT_TRUE(reached) << child->readAllStandardOutput().toStdString() << child->readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
  ASSERT_TRUE(child->waitForFinished(120000));

  runTask(index->startIndexing());
  EXPECT_EQ(jobOf("damaged.pdf"), "failed 3");
  EXPECT_EQ(reason(), own);
}

// A worker channel that kills its worker as the chosen request goes out.
class KilledAtRequest final : public PdfWorkerChannel {
 public:
  KilledAtRequest(std::shared_ptr<PdfWorkerChannel> inner, qint64 pid, int request, std::shared_ptr<int> kills)
      : m_inner(std::move(inner)), m_pid(pid), m_request(request), m_kills(std::move(kills)) {}
  void listen() override {
    connect(m_inner.get(), &PdfWorkerChannel::received, this, &PdfWorkerChannel::received);
    connect(m_inner.get(), &PdfWorkerChannel::ended, this, &PdfWorkerChannel::ended);
    m_inner->listen();
  }
  void send(const QByteArray& bytes) override {
    m_inner->send(bytes);
    if (++m_sent != m_request) return;
    ::kill(static_cast<pid_t>(m_pid), SIGKILL);
    ++*m_kills;
  }
  bool hasEnded() const override { return m_inner->hasEnded(); }
  QString lastWords() const override { return m_inner->lastWords(); }
  QCoro::Task<> kill() override { return m_inner->kill(); }

 private:
  std::shared_ptr<PdfWorkerChannel> m_inner;
  qint64 m_pid;
  int m_request;
  std::shared_ptr<int> m_kills;
  int m_sent = 0;
};

// Starts the real worker; the `killStart`-th one (from 1) is killed at once
// when `killRequest` is 0, else as its `killRequest`-th request goes out.
QCoro::Task<std::shared_ptr<PdfWorkerChannel>> startKilledWorker(std::shared_ptr<int> starts,
                                                                 std::shared_ptr<int> kills, int killStart,
                                                                 int killRequest) {
  const int number = ++*starts;
  auto starting = ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")});
  std::shared_ptr<PdfWorkerChannel> channel = co_await starting;
  const qint64 pid = static_cast<ProcessPdfWorkerChannel*>(channel.get())->processId();
  if (number != killStart) co_return channel;
  if (killRequest == 0) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    ++*kills;
    co_return channel;
  }
  co_return std::make_shared<KilledAtRequest>(channel, pid, killRequest, kills);
}

// The quick read of PDFs in two workers, one of which is killed at a chosen
// moment: just after it started, or as its first, fourth or seventh request
// goes out. At most one file pays one attempt, and the PDFs go on being read
// in workers: the lost one is started again.
TEST_F(IndexControllerTest, APdfWorkerKilledAtAnyMomentCostsAtMostOneFileOneAttempt) {
  QTemporaryDir made;
  QStringList pdfs;
  for (int i = 1; i <= 6; ++i) {
    QString prose;
    for (int line = 0; line < 6; ++line)
      prose += QStringLiteral("Paper %1 tells of the harbour master and the ledger of ships. ").arg(i);
    pdfs << made.filePath(QStringLiteral("paper-%1.pdf").arg(i));
    ASSERT_TRUE(test::makePdf(pdfs.last(), {prose}));
  }
  const struct {
    int start;
    int request;
  } cases[] = {{1, 0}, {1, 1}, {1, 4}, {2, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "worker " << c.start << ", request " << c.request);
    QTemporaryDir dir;
    const QString root = dir.filePath("Library");
    QDir().mkpath(root);
    for (const QString& pdf : pdfs) ASSERT_TRUE(QFile::copy(pdf, root + "/" + QFileInfo(pdf).fileName()));
    CartolanDatabase database = CartolanDatabase::open(dir.filePath("cartolan-index.db"));
    sqlite::Connection& library = database.connection();
    library.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", root);

    auto starts = std::make_shared<int>(0);
    auto kills = std::make_shared<int>(0);
    auto pool = PdfWorkerPool::create(
        [starts, kills, c] { return startKilledWorker(starts, kills, c.start, c.request); }, 2);
    auto documents = std::make_shared<WorkerPdfDocumentSource>(
        std::make_unique<SafDocumentSource>(FileByteReader::shared()), pool);
    IndexController index(library, documents, nullptr, nullptr, std::make_shared<RecordingHost>(&m_hostCalls));
    runTask(index.surveyGrant(1, root));
    runTask(index.startIndexing());

    const qint64 done = library.queryInteger("SELECT count(*) FROM index_job WHERE state = 'done' AND attempts = 1");
    const qint64 charged = library.queryInteger(
        "SELECT count(*) FROM index_job WHERE state = 'queued' AND attempts = 1"
        " AND last_error LIKE 'The PDF helper stopped while %'");
    EXPECT_EQ(*kills, 1);
    EXPECT_EQ(done + charged, pdfs.size());
    EXPECT_LE(charged, 1);
    EXPECT_FALSE(pool->hasGivenUp());
    EXPECT_GE(*starts, 2);
    // Later PDFs are still read in a worker, not in this process.
    auto handle = runTask(documents->open(root + "/paper-1.pdf", QStringLiteral("pdf"), std::nullopt));
    ASSERT_TRUE(handle);
    EXPECT_FALSE(dynamic_cast<PdfHandle*>(handle.get()));
    EXPECT_EQ(documents->readsAtOnce(), 2);
    runTask(handle->close());
    runTask(pool->shutdown());
  }
}

}  // namespace
}  // namespace cartolan
