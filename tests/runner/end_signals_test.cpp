// A logout, a shutdown, `kill` or Ctrl+C while a file is being read: the
// program closes as its window's close does, gives the file back uncharged,
// and leaves no job running. The program is this test binary run as a child,
// through the program's own start (runProgram), reading a folder in which one
// file never finishes opening.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include <signal.h>

#include "app.h"
#include "data/cartolan_database.h"
#include "data/index_location.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "index/document_source.h"
#include "index/index_controller.h"
#include "index/process_end.h"
#include "support/quiet_app_parts.h"
#include "support/recording_host.h"
#include "support/recording_speaker.h"
#include "support/test_keyring.h"
#include "ui/shell/cartolan_app.h"

#include <qcorotimer.h>

namespace cartolan {
namespace {

constexpr const char* kLibraryVariable = "CARTOLAN_END_SIGNAL_TEST_FOLDER";
constexpr const char* kHangVariable = "CARTOLAN_END_SIGNAL_TEST_HANG";

// Every file opens as on the platform but "stuck.txt", which never does.
class StuckSource final : public DocumentSource {
 public:
  std::unique_ptr<DocumentSource> real = documentsForPlatform();
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    if (uri.endsWith(QStringLiteral("stuck.txt"))) {
      QCoro::Task<> forever = QCoro::sleepFor(std::chrono::hours(1));
      co_await std::move(forever);
    }
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = real->open(uri, ext, size);
    co_return co_await std::move(opening);
  }
};

QCoro::Task<> surveyAndRead(IndexController* controller, QString root) {
  co_await controller->surveyGrant(1, root);
  co_await controller->startIndexing();
}

// The program, on the library in the named folder: once the library is open
// it surveys the folder and reads it, until a signal ends it.
TEST(EndSignalsChild, DISABLED_ReadsUntilSignalled) {
  const QString folder = qEnvironmentVariable(kLibraryVariable);
  if (folder.isEmpty()) GTEST_SKIP() << "run by the tests that signal the program";
  bool keyringStarted = false;
  CartolanAppParts parts = test::quietAppParts(IndexLocation(folder + QStringLiteral("/support")), &keyringStarted);
  ASSERT_TRUE(keyringStarted);
  auto documents = std::make_shared<StuckSource>();
  parts.shell.documents = [documents] { return std::shared_ptr<DocumentSource>(documents); };
  // Never destroyed: the program ends with the read still waiting.
  static std::optional<QCoro::Task<>> reading;
  const QString root = folder + QStringLiteral("/Library");
  const bool hang = qEnvironmentVariableIsSet(kHangVariable);
  const int code = runProgram(std::move(parts), [root, hang](CartolanApp& app) {
    QObject::connect(&app, &CartolanApp::settled, &app, [&app, root] {
      if (app.indexController()) reading.emplace(surveyAndRead(app.indexController(), root));
    });
    // A close that never ends, as one held by a wait that does not come back.
    if (hang) {
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] {
        std::printf("the close hangs\n");
        std::fflush(stdout);
        for (;;) QThread::msleep(100);
      });
    }
  });
  std::printf("the program ended with %d\n", code);
  endProcessNow(code);
}

class SignalledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    const QString root = m_dir.filePath(QStringLiteral("Library"));
    ASSERT_TRUE(QDir().mkpath(root));
    for (const char* name : {"notes.txt", "stuck.txt"}) {
      QFile file(root + QLatin1Char('/') + QLatin1String(name));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray("The text of ") + name);
    }
    CartolanDatabase library = CartolanDatabase::open(libraryPath());
    library.connection().execute(
        "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", root);
    library.close();
  }

  QString libraryPath() const { return IndexLocation(m_dir.filePath(QStringLiteral("support"))).current(); }

  QString jobOf(sqlite::Connection& db, const char* name) {
    sqlite::Statement s = db.prepare(
        "SELECT j.state || ' ' || j.attempts || ' ' || ifnull(j.progress_mark, 'none') FROM index_job j"
        " JOIN file f ON f.id = j.file_id WHERE f.display_name = ? AND j.pass = 'A'");
    s.bindAll(QString::fromLatin1(name));
    return s.step() ? s.row().text(0) : QStringLiteral("none");
  }

  // Starts the program on the library and waits until it reads stuck.txt.
  // `left`: the job as a program that was killed left it, which is not yet
  // this program's reading.
  void startReading(QProcess& program, bool hangAtClose = false, const QString& left = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kLibraryVariable), m_dir.path());
    if (hangAtClose) environment.insert(QString::fromLatin1(kHangVariable), QStringLiteral("1"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=EndSignalsChild.DISABLED_ReadsUntilSignalled")});
    ASSERT_TRUE(program.waitForStarted(120000));
    // Limits far above a start under sanitizers on a busy machine.
    bool reading = false;
    for (int i = 0; i < 3000 && !reading && program.state() != QProcess::NotRunning; ++i) {
      try {
        sqlite::Connection db = sqlite::Connection::open(libraryPath());
        db.setBusyTimeout(1000);
        const QString job = jobOf(db, "stuck.txt");
        reading = job.startsWith(u"running") && job != left;
      } catch (const std::exception&) {
        // The program may hold the file while it writes.
      }
      if (!reading) program.waitForFinished(100);
    }
    ASSERT_TRUE(reading) << program.readAll().toStdString();
  }

  // Ends the reading program with one signal, through its whole close.
  void endWithOneSignal(QProcess& program, int signal) {
    ::kill(static_cast<pid_t>(program.processId()), signal);
    ASSERT_TRUE(program.waitForFinished(120000)) << "the program did not end";
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(program.exitCode(), 0) << output;
    EXPECT_NE(output.find("the program ended with 0"), std::string::npos) << output;
  }

  QTemporaryDir m_dir;
};

TEST_F(SignalledProgram, EachEndSignalClosesTheProgramAndGivesTheFileInFlightBack) {
  struct Case {
    const char* name;
    int signal;
  };
  // Three ends on one library: charged, they would set the file aside.
  for (const Case& c : {Case{"SIGTERM", SIGTERM}, Case{"SIGHUP", SIGHUP}, Case{"SIGINT", SIGINT}}) {
    SCOPED_TRACE(c.name);
    QProcess program;
    startReading(program);
    if (HasFatalFailure()) return;
    endWithOneSignal(program, c.signal);

    sqlite::Connection db = sqlite::Connection::open(libraryPath());
    EXPECT_EQ(db.queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"), 0);
    // Given back as at a window's close: no attempt counted, no death noted.
    EXPECT_EQ(jobOf(db, "stuck.txt"), QStringLiteral("queued 0 none"));
  }
}

// A close that hangs: the second SIGTERM or SIGINT ends the program on the
// spot, as a kill does, and the next start finds the library whole, takes it
// and reads the file that was in flight again.
TEST_F(SignalledProgram, ASecondSignalDuringACloseEndsTheProgramAtOnce) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    QProcess program;
    startReading(program, true);
    if (HasFatalFailure()) return;
    ::kill(static_cast<pid_t>(program.processId()), signal);
    QByteArray output;
    for (int i = 0; i < 1200 && !output.contains("the close hangs") && program.state() != QProcess::NotRunning; ++i) {
      program.waitForReadyRead(100);
      output += program.readAll();
    }
    ASSERT_TRUE(output.contains("the close hangs")) << output.toStdString();
    ::kill(static_cast<pid_t>(program.processId()), signal);
    ASSERT_TRUE(program.waitForFinished(120000)) << "the second signal did not end the program";
    output += program.readAll();
    // Ended by the signal itself, not by a close that finished.
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit) << output.toStdString();
    EXPECT_EQ(program.exitCode(), signal) << output.toStdString();
    EXPECT_FALSE(output.contains("the program ended with")) << output.toStdString();

    QString left;
    {
      sqlite::Connection db = sqlite::Connection::open(libraryPath());
      sqlite::Statement check = db.prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check.step());
      EXPECT_EQ(check.row().text(0), QStringLiteral("ok"));
      left = jobOf(db, "stuck.txt");
    }
    // The next start takes the library at once and reads the file again.
    QProcess next;
    startReading(next, false, left);
    if (HasFatalFailure()) return;
    endWithOneSignal(next, SIGTERM);
    sqlite::Connection db = sqlite::Connection::open(libraryPath());
    EXPECT_EQ(db.queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"), 0);
    EXPECT_TRUE(jobOf(db, "stuck.txt").startsWith(u"queued")) << jobOf(db, "stuck.txt").toStdString();
  }
}

}  // namespace
}  // namespace cartolan
