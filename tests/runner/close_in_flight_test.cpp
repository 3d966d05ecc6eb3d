// Closing the program while big files are read: e-books and office files of
// megabytes of text being extracted and stored, a scan being recognised by
// Tesseract, a dense PDF in the PDF worker. The program is this test binary
// run as a child, through the program's own start (runProgram), with the real
// PDF worker and the real Tesseract; a SIGTERM closes it as its window's close
// does. It and every process it started are gone within the end's bound, and
// the library it leaves holds every stored file whole and gives every other
// file back, to be read again with no attempt counted.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QWidget>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <map>
#include <cstdio>
#include <memory>
#include <optional>

#include <signal.h>

#include "app.h"
#include "data/cartolan_database.h"
#include "data/index_location.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "index/byte_reader.h"
#include "index/document_source.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/pdf_worker_channel.h"
#include "index/pdf_worker_pool.h"
#include "index/process_end.h"
#include "index/worker_pdf_document_source.h"
#include "support/child_test_run.h"
#include "support/in_flight_library.h"
#include "support/processes.h"
#include "support/quiet_app_parts.h"
#include "support/recording_host.h"
#include "support/recording_speaker.h"
#include "support/run_task.h"
#include "support/test_keyring.h"
#include "ui/shell/cartolan_app.h"

namespace cartolan {
namespace {

constexpr const char* kFolderVariable = "CARTOLAN_CLOSE_IN_FLIGHT_FOLDER";
constexpr test::InFlightSizes kSizes{};
constexpr qint64 kBigFiles = kSizes.books + kSizes.documents;

// The program on the library in the named folder, reading it as it does when
// the user wants it read, until a signal closes it.
TEST(CloseInFlightChild, DISABLED_ReadsUntilSignalled) {
  const QString folder = qEnvironmentVariable(kFolderVariable);
  if (folder.isEmpty()) GTEST_SKIP() << "run by the tests that close the program";
  bool keyringStarted = false;
  CartolanAppParts parts = test::quietAppParts(IndexLocation(folder + QStringLiteral("/support")), &keyringStarted);
  ASSERT_TRUE(keyringStarted);
  // PDFs are read in the program's own worker, as the shipped program reads them.
  auto workers = PdfWorkerPool::create(
      [] { return ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}); });
  auto documents = std::make_shared<WorkerPdfDocumentSource>(
      std::make_unique<SafDocumentSource>(FileByteReader::shared()), workers);
  parts.shell.documents = [documents] { return std::shared_ptr<DocumentSource>(documents); };
  const int code = runProgram(std::move(parts));
  std::printf("the program ended with %d\n", code);
  endProcessNow(code);
}

class ClosingInFlight : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    const QString root = m_dir.filePath(QStringLiteral("Library"));
    ASSERT_TRUE(QDir().mkpath(root));
    m_files = test::makeInFlightLibrary(root, kSizes);
    ASSERT_FALSE(m_files.isEmpty());
    // The user wants the library read: the program carries on with it as it starts.
    test::surveyInFlightLibrary(libraryPath(), root);
  }

  QString libraryPath() const { return IndexLocation(m_dir.filePath(QStringLiteral("support"))).current(); }

  QTemporaryDir m_dir;
  QList<test::InFlightFile> m_files;
};

TEST_F(ClosingInFlight, TheProgramIsGoneSoonAndLeavesEveryStoredFileWhole) {
  struct Case {
    const char* name;
    // Closed once this many big files are stored, while another is read.
    int stored;
  };
  // One library for both: the second close finds what the first gave back.
  for (const Case& c : {Case{"while the big files are extracted", 0}, Case{"once big files are being stored", 1}}) {
    SCOPED_TRACE(c.name);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFolderVariable), m_dir.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=CloseInFlightChild.DISABLED_ReadsUntilSignalled")});
    ASSERT_TRUE(program.waitForStarted(120000));
    const qint64 stored = test::bigReadsOf(libraryPath()).done;
    // The moment: big files read, with recognition going on. Limits far
    // above a read under sanitizers on a busy machine; a read that ended
    // first is closed all the same, and what follows holds as well.
    bool inFlight = false;
    QElapsedTimer waiting;
    waiting.start();
    while (!inFlight && program.state() != QProcess::NotRunning && waiting.elapsed() < 600000) {
      const test::BigReads reads = test::bigReadsOf(libraryPath());
      const bool recognising = !test::childrenNamed(program.processId(), QStringLiteral("tesseract")).isEmpty();
      inFlight = reads.running > 0 && reads.done >= stored + c.stored && (recognising || c.stored > 0);
      if (reads.done == kBigFiles) break;
      if (!inFlight) program.waitForFinished(50);
    }
    ASSERT_NE(program.state(), QProcess::NotRunning) << program.readAll().toStdString();
    std::printf("[ closing  ] %s: %s\n", c.name, inFlight ? "caught in flight" : "no longer in flight");

    // Every process the program started, and any it starts while it closes.
    std::map<qint64, test::ProcessStat> started;
    for (const test::ProcessStat& process : test::descendantsOf(program.processId())) started[process.pid] = process;
    QElapsedTimer closing;
    closing.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    while (program.state() != QProcess::NotRunning && closing.elapsed() < 120000) {
      for (const test::ProcessStat& process : test::descendantsOf(program.processId()))
        started.emplace(process.pid, process);
      program.waitForFinished(10);
    }
    ASSERT_EQ(program.state(), QProcess::NotRunning) << "the program did not end";
    while (closing.elapsed() < 120000 &&
           std::any_of(started.begin(), started.end(),
                       [](const auto& entry) { return test::stillRuns(entry.second); }))
      QThread::msleep(10);
    const qint64 closeMs = closing.elapsed();
    const std::string output = program.readAll().toStdString();
    for (const auto& [pid, process] : started)
      EXPECT_FALSE(test::stillRuns(process)) << process.name.toStdString() << " " << pid << " outlived the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(program.exitCode(), 0) << output;
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    // What the program promises, with room for sanitizers on a busy machine.
    EXPECT_LT(closeMs, test::kProgramEndBoundMs) << output;

    // The next start's own open of the library.
    CartolanDatabase library = CartolanDatabase::open(libraryPath());
    const QStringList faults = test::faultsOfClosedLibrary(library.connection(), m_files);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    const test::BigReads after = test::bigReadsOf(libraryPath());
    std::printf("[ closed   ] in %lld ms, %lld of %lld big files stored\n", static_cast<long long>(closeMs),
                static_cast<long long>(after.done), static_cast<long long>(kBigFiles));
  }
}

}  // namespace
}  // namespace cartolan
