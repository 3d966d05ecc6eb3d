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
  const int code = runProgram(std::move(parts), [root](CartolanApp& app) {
    QObject::connect(&app, &CartolanApp::settled, &app, [&app, root] {
      if (app.indexController()) reading.emplace(surveyAndRead(app.indexController(), root));
    });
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
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kLibraryVariable), m_dir.path());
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
        reading = jobOf(db, "stuck.txt").startsWith(u"running");
      } catch (const std::exception&) {
        // The program may hold the file while it writes.
      }
      if (!reading) program.waitForFinished(100);
    }
    ASSERT_TRUE(reading) << program.readAll().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), c.signal);
    ASSERT_TRUE(program.waitForFinished(120000)) << "the program did not end";
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(program.exitCode(), 0) << output;
    EXPECT_NE(output.find("the program ended with 0"), std::string::npos) << output;

    sqlite::Connection db = sqlite::Connection::open(libraryPath());
    EXPECT_EQ(db.queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"), 0);
    // Given back as at a window's close: no attempt counted, no death noted.
    EXPECT_EQ(jobOf(db, "stuck.txt"), QStringLiteral("queued 0 none"));
  }
}

}  // namespace
}  // namespace cartolan
