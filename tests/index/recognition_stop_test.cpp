// Pausing while scanned pages are recognised, and a program killed in the
// middle of a page, with the real Tesseract over real scanned PDFs read by the
// real PDF worker. The engine is frozen (SIGSTOP) once it runs, so that the
// page can only end because the program ended it: the tests never race it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <memory>

#include "data/cartolan_database.h"
#include "data/job_queue.h"
#include "index/byte_reader.h"
#include "index/document_source.h"
#include "index/index_controller.h"
#include "index/pass_a_indexer.h"
#include "index/pass_b_indexer.h"
#include "index/pass_b_runner.h"
#include "index/pdf_worker_channel.h"
#include "index/pdf_worker_client.h"
#include "index/tesseract_ocr_service.h"
#include "index/worker_pdf_document_source.h"
#include "passage_store_fixture.h"
#include "search/search_repository.h"
#include "support/fixtures.h"
#include "support/processes.h"
#include "support/recording_host.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;

const QStringList kPages = {
    QStringLiteral("The harbour master counted seven lighthouses along the northern coast"),
    QStringLiteral("Fishermen mended their nets beside the granite quay every morning"),
};

std::shared_ptr<PdfWorkerClient> startWorker() {
  return PdfWorkerClient::create(
      [] { return ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}); });
}

std::shared_ptr<DocumentSource> workerSource(std::shared_ptr<PdfWorkerClient> worker) {
  return std::make_shared<WorkerPdfDocumentSource>(std::make_unique<SafDocumentSource>(FileByteReader::shared()),
                                                   std::move(worker));
}

// Runs a task to its end by itself, while the test goes on acting.
struct Running {
  bool ended = false;
  QCoro::Task<> task;
  explicit Running(QCoro::Task<> work) : task(keep(std::move(work))) {}

 private:
  QCoro::Task<> keep(QCoro::Task<> work) {
    try {
      co_await std::move(work);
    } catch (...) {
      ADD_FAILURE() << "the run failed";
    }
    ended = true;
  }
};

class RecognitionStopTest : public test::PassageStoreTest {
 protected:
  void SetUp() override {
    test::PassageStoreTest::SetUp();
    ASSERT_TRUE(m_temp.isValid());
    m_oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", m_temp.path().toLocal8Bit());
    ASSERT_TRUE(m_ocr->executable().has_value()) << "tesseract is not installed";
  }

  void TearDown() override {
    // A frozen engine the program failed to end would wait for ever.
    for (const qint64 pid : test::childrenNamed(QCoreApplication::applicationPid(), QStringLiteral("tesseract")))
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    runTask(m_worker->shutdown());
    if (m_oldTemp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", m_oldTemp);
    test::PassageStoreTest::TearDown();
  }

  qint64 addScans(const QString& name) {
    EXPECT_TRUE(test::makeScannedPdf(path(name), kPages));
    return addFile(name);
  }

  QStringList leftBehind() const { return QDir(m_temp.path()).entryList({"cartolan-ocr*"}, QDir::AllEntries | QDir::Hidden); }

  // Waits until a Tesseract child of `parent` runs and freezes it; its id.
  static qint64 freezeEngineOf(qint64 parent) {
    QList<qint64> engines;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !(engines = test::childrenNamed(parent, QStringLiteral("tesseract"))).isEmpty(); }, 300000));
    if (engines.isEmpty()) return 0;
    ::kill(static_cast<pid_t>(engines.first()), SIGSTOP);
    return engines.first();
  }

  bool found(qint64 file, const char* word) {
    return db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?"
                             " AND rowid IN (SELECT id FROM chunk WHERE file_id = ?)",
                             QString::fromLatin1(word), file) > 0;
  }
  qint64 value(const char* sql, qint64 id) { return db().queryInteger(sql, id); }

  QTemporaryDir m_temp;
  QByteArray m_oldTemp;
  std::shared_ptr<PdfWorkerClient> m_worker = startWorker();
  std::shared_ptr<DocumentSource> m_source = workerSource(m_worker);
  std::shared_ptr<TesseractOcrService> m_ocr = std::make_shared<TesseractOcrService>(ocrForPlatform());
  std::shared_ptr<const ServiceHost> m_host = std::make_shared<test::RecordingHost>();
};

TEST_F(RecognitionStopTest, StoppingTheQuickReadEndsThePageAndGivesTheFileBackUncharged) {
  const qint64 file = addScans(QStringLiteral("scans.pdf"));
  IndexController controller(db(), m_source, m_ocr, nullptr, m_host);
  Running run(controller.startIndexing());
  const qint64 engine = freezeEngineOf(QCoreApplication::applicationPid());
  ASSERT_NE(engine, 0);
  controller.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.ended; }, 120000)) << "the stop did not end the page";

  EXPECT_FALSE(test::processRuns(engine));
  EXPECT_TRUE(test::childrenNamed(QCoreApplication::applicationPid(), QStringLiteral("tesseract")).isEmpty());
  EXPECT_EQ(controller.progress().phase, IndexPhase::paused);
  EXPECT_FALSE(controller.ocrFailure().has_value()) << "a pause says nothing of the engine";
  EXPECT_EQ(value("SELECT count(*) FROM chunk WHERE file_id = ?", file), 0) << "nothing half-read is stored";
  EXPECT_EQ(value("SELECT index_status = 'pending' FROM file WHERE id = ?", file), 1);
  EXPECT_EQ(value("SELECT attempts FROM index_job WHERE file_id = ? AND pass = 'A'", file), 0);
  EXPECT_EQ(value("SELECT state = 'queued' FROM index_job WHERE file_id = ? AND pass = 'A'", file), 1);
  EXPECT_EQ(JobQueue(db()).claimableNow(), 1) << "claimable again at once, not after a retry delay";
  EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(' ').toStdString();

  // The next run reads it whole.
  runTask(controller.startIndexing());
  EXPECT_EQ(controller.progress().phase, IndexPhase::done);
  EXPECT_EQ(value("SELECT index_status = 'passA' FROM file WHERE id = ?", file), 1);
  EXPECT_TRUE(found(file, "lighthouses"));
  EXPECT_TRUE(leftBehind().isEmpty());
}

TEST_F(RecognitionStopTest, StoppingTheDeepReadEndsThePageAndReadsItAgainLater) {
  const qint64 file = addScans(QStringLiteral("scans.pdf"));
  db().execute("UPDATE file SET index_status = 'passA', page_count = ? WHERE id = ?", qint64(kPages.size()), file);
  PassBRunner deep(nullptr, db(), m_source, *m_ocr, m_host.get());
  Running run(deep.run());
  const qint64 engine = freezeEngineOf(QCoreApplication::applicationPid());
  ASSERT_NE(engine, 0);
  const qint64 pagesBefore = value("SELECT deep_pages FROM file WHERE id = ?", file);
  deep.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return run.ended; }, 120000)) << "the stop did not end the page";

  EXPECT_FALSE(test::processRuns(engine));
  EXPECT_TRUE(test::childrenNamed(QCoreApplication::applicationPid(), QStringLiteral("tesseract")).isEmpty());
  EXPECT_TRUE(deep.stopped());
  EXPECT_EQ(*deep.progress().message, "Stopped. Every page already read is kept.");
  EXPECT_EQ(value("SELECT deep_pages FROM file WHERE id = ?", file), pagesBefore) << "the frozen page is not stored";
  EXPECT_EQ(value("SELECT index_status = 'passA' FROM file WHERE id = ?", file), 1);
  EXPECT_EQ(value("SELECT attempts FROM index_job WHERE file_id = ? AND pass = 'B'", file), 0);
  EXPECT_EQ(passBQueue(db(), nullptr), QList<qint64>{file});
  EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(' ').toStdString();

  runTask(deep.run());
  EXPECT_EQ(*deep.progress().message, "Finished — every page read.");
  EXPECT_EQ(value("SELECT index_status = 'indexed' FROM file WHERE id = ?", file), 1);
  for (const char* word : {"lighthouses", "fishermen"}) EXPECT_TRUE(found(file, word)) << word;
  EXPECT_TRUE(leftBehind().isEmpty());
}

// A stop during the deep read of a scan keeps the quick read's passages of
// the pages it has not stored yet, cut down to those pages: every word of the
// file is found once and only once at every moment, also once the program is
// started again, and the file's character count holds each page once.
TEST_F(RecognitionStopTest, AStopDuringTheDeepReadOfAScanLeavesEveryWordFindableOnce) {
  const QStringList pages = kPages + QStringList{QStringLiteral("Merchants weighed saffron and cinnamon in the market"),
                                                 QStringLiteral("Shipwrights caulked the schooner before the equinox")};
  ASSERT_TRUE(test::makeScannedPdf(path("scans.pdf"), pages));
  const qint64 file = addFile(QStringLiteral("scans.pdf"));
  const char* words[] = {"lighthouses", "fishermen", "saffron", "schooner"};
  auto passagesWith = [&](const char* word) {
    return db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?"
                             " AND rowid IN (SELECT id FROM chunk WHERE file_id = ?)",
                             QString::fromLatin1(word), file);
  };
  auto everyWordOnce = [&](const char* when) {
    SearchRepository search(db());
    for (const char* word : words) {
      EXPECT_EQ(passagesWith(word), 1) << word << " " << when;
      const SearchResults results = search.search(QString::fromLatin1(word));
      EXPECT_TRUE(!results.groups.isEmpty() && results.groups.front().fileId == file) << word << " " << when;
    }
    // The passages follow the pages, and their characters one another.
    EXPECT_EQ(value("SELECT count(*) FROM chunk a JOIN chunk b ON a.file_id = b.file_id AND a.ord < b.ord"
                    " WHERE a.file_id = ? AND (a.page_from > b.page_from OR a.char_from >= b.char_from)",
                    file),
              0)
        << when;
  };
  auto totalChars = [&] { return value("SELECT total_chars FROM file WHERE id = ?", file); };

  // Asked before the batch and before each page to recognise: the answer
  // `stopAt` stops the read before page stopAt - 2, which a pause or a close
  // ending its recognition does alike.
  std::optional<qint64> wholeChars;
  for (const int stopAt : {3, 4}) {
    SCOPED_TRACE(stopAt);
    const int stored = stopAt - 2;
    {
      PassAIndexer quick(db(), m_source, *m_ocr);
      const auto quickOutcome = test::await(quick.indexFile(file));
      ASSERT_TRUE(quickOutcome.value.has_value()) << quickOutcome.error.value_or("").toStdString();
    }
    for (const char* word : words) ASSERT_TRUE(passagesWith(word) > 0) << word << " after the quick read";

    int asked = 0;
    {
      PassBIndexer deep(db(), m_source, *m_ocr);
      EXPECT_EQ(runTask(deep.indexFile(file, [&] { return ++asked >= stopAt; })), stored);
    }
    EXPECT_EQ(value("SELECT deep_pages FROM file WHERE id = ?", file), stored);
    everyWordOnce("after the stop");
    const qint64 stoppedChars = totalChars();

    // The program is started again: the same holds, and the read carries on.
    m_database.reset();
    m_database.emplace(CartolanDatabase::open(path(QStringLiteral("cartolan-index.db"))));
    everyWordOnce("after a restart");
    EXPECT_EQ(totalChars(), stoppedChars);
    {
      PassBIndexer deep(db(), m_source, *m_ocr);
      EXPECT_EQ(runTask(deep.indexFile(file, nullptr)), 4 - stored);
    }
    EXPECT_EQ(value("SELECT index_status = 'indexed' FROM file WHERE id = ?", file), 1);
    everyWordOnce("once read in full");
    EXPECT_EQ(value("SELECT min(page_from) FROM chunk WHERE file_id = ?", file), 1);
    EXPECT_EQ(value("SELECT max(page_to) FROM chunk WHERE file_id = ?", file), 4);

    // Read from the first page to the last in one go, the file holds as many
    // characters as with the stop, but for the blank line a stop leaves out
    // where it cut a passage.
    if (!wholeChars) {
      db().execute("UPDATE file SET deep_pages = 0, index_status = 'passA' WHERE id = ?", file);
      {
        PassBIndexer deep(db(), m_source, *m_ocr);
        EXPECT_EQ(runTask(deep.indexFile(file, nullptr)), 4);
      }
      wholeChars = totalChars();
    }
    EXPECT_LE(std::abs(stoppedChars - *wholeChars), 2) << stoppedChars << " after the stop, " << *wholeChars;
  }
}

// Run by the test below as a program of its own, which is then killed.
TEST(RecognitionStopChild, DISABLED_ReadsScansUntilKilled) {
  const QString path = qEnvironmentVariable("CARTOLAN_CHILD_DATABASE");
  if (path.isEmpty()) GTEST_SKIP() << "run by the test that kills a program";
  auto database = CartolanDatabase::open(path);
  std::shared_ptr<PdfWorkerClient> worker = startWorker();
  TesseractOcrService ocr = ocrForPlatform();
  test::RecordingHost host;
  PassBRunner deep(nullptr, database.connection(), workerSource(worker), ocr, &host);
  runTask(deep.run());
  FAIL() << "the read was meant to be killed";
}

TEST_F(RecognitionStopTest, AProgramKilledInTheMiddleOfAPageLeavesNothingOnceStartedAgain) {
  const qint64 file = addScans(QStringLiteral("scans.pdf"));
  db().execute("UPDATE file SET index_status = 'passA', page_count = ? WHERE id = ?", qint64(kPages.size()), file);

  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("CARTOLAN_CHILD_DATABASE", path("cartolan-index.db"));
  environment.insert("TMPDIR", m_temp.path());
  program.setProcessEnvironment(environment);
  program.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=RecognitionStopChild.DISABLED_ReadsScansUntilKilled"});
  ASSERT_TRUE(program.waitForStarted());
  const qint64 programPid = program.processId();
  QList<qint64> engines;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        engines = test::childrenNamed(programPid, QStringLiteral("tesseract"));
        return !engines.isEmpty() || program.state() == QProcess::NotRunning;
      },
      300000));
  ASSERT_FALSE(engines.isEmpty()) << program.readAllStandardOutput().toStdString();
  // The engine and the PDF worker: nothing of the program may outlive it.
  const QList<qint64> children = test::childrenOf(programPid);
  ASSERT_GE(children.size(), 2);
  ::kill(static_cast<pid_t>(programPid), SIGKILL);
  ASSERT_TRUE(program.waitForFinished(120000));

  for (const qint64 child : children) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !test::processRuns(child); }, 60000))
        << test::processStat(child).value_or(test::ProcessStat{}).name.toStdString() << " outlived the kill";
  }
  const QStringList killed = leftBehind();
  ASSERT_FALSE(killed.isEmpty()) << "the page being recognised kept its folder";
  for (const QString& name : killed)
    EXPECT_TRUE(name.startsWith(QStringLiteral("cartolan-ocr-%1-").arg(programPid))) << name.toStdString();

  // The next start clears what the killed program left, and reads the file.
  EXPECT_EQ(TesseractOcrService::removeFoldersOfEndedRuns(m_temp.path()), killed.size());
  EXPECT_TRUE(leftBehind().isEmpty()) << leftBehind().join(' ').toStdString();
  PassBRunner deep(nullptr, db(), m_source, *m_ocr, m_host.get());
  runTask(deep.run());
  EXPECT_EQ(value("SELECT index_status = 'indexed' FROM file WHERE id = ?", file), 1);
  for (const char* word : {"lighthouses", "fishermen"}) EXPECT_TRUE(found(file, word)) << word;
  EXPECT_TRUE(leftBehind().isEmpty());
}

}  // namespace
}  // namespace cartolan
