// A library on a file system without whole-file locks (some network and FUSE
// mounts): the claim falls back to a record lock, which keeps a second
// program off the library all the same, and says so; without any lock it
// says that nothing does. File handling shows what the claim said. The
// file system's refusals are stood in for; the locks that are taken are the
// system's own, on a real lock file.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "app.h"
#include "data/index_location.h"
#include "index/process_end.h"
#include "runner/library_claim.h"
#include "support/setup_settled.h"
#include "support/quiet_app_parts.h"
#include "support/recording_host.h"
#include "support/recording_speaker.h"
#include "support/test_keyring.h"
#include "ui/shell/cartolan_app.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

constexpr const char* kFolderVariable = "CARTOLAN_LOCK_NOTE_TEST_FOLDER";
constexpr const char* kRefusedVariable = "CARTOLAN_LOCK_NOTE_TEST_REFUSED";

// The system's locks, but those named refused with `error`: "whole" the
// whole-file lock, "both" the record lock too.
LibraryClaim::Locks refusing(const QString& refused, int error = ENOLCK) {
  LibraryClaim::Locks locks;
  const auto refuse = [error](int) { return error; };
  if (refused == u"whole" || refused == u"both") locks.wholeFile = refuse;
  if (refused == u"both") locks.record = refuse;
  return locks;
}

TEST(LibraryClaimWithoutWholeFileLocks, ARecordLockKeepsASecondClaimOffAndTheNoteSaysSo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString library = dir.filePath(QStringLiteral("lib/cartolan-index.db"));
  for (const int error : {ENOLCK, EINVAL, EOPNOTSUPP}) {
    SCOPED_TRACE(error);
    LibraryClaim first(library, refusing(QStringLiteral("whole"), error));
    ASSERT_EQ(first.claim(), LibraryClaim::Outcome::Claimed);
    EXPECT_EQ(first.lockNote(), QStringLiteral("The library's file system has no whole-file locks; a record lock keeps "
                                               "a second Cartolan off the library instead."));
    // Another open of the lock file, as another program's: the record lock
    // belongs to the open file, so it holds within one process too.
    LibraryClaim second(library, refusing(QStringLiteral("whole"), error));
    EXPECT_EQ(second.claim(), LibraryClaim::Outcome::HeldElsewhere);
    first.release();
    EXPECT_EQ(second.claim(), LibraryClaim::Outcome::Claimed);
  }
}

TEST(LibraryClaimWithoutWholeFileLocks, NoLockAtAllClaimsNothingAndSaysWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString library = dir.filePath(QStringLiteral("lib/cartolan-index.db"));
  LibraryClaim none(library, refusing(QStringLiteral("both")));
  EXPECT_EQ(none.claim(), LibraryClaim::Outcome::NotClaimable);
  EXPECT_TRUE(none.lockNote().startsWith(QStringLiteral("The library's file system has no locks (")))
      << none.lockNote().toStdString();
  EXPECT_TRUE(none.lockNote().endsWith(
      QStringLiteral("so nothing keeps a second Cartolan from opening the library at the same time.")));
  // Another failure is no missing lock: the note does not say there is none.
  LibraryClaim failing(library, refusing(QStringLiteral("whole"), EIO));
  EXPECT_EQ(failing.claim(), LibraryClaim::Outcome::NotClaimable);
  EXPECT_TRUE(failing.lockNote().startsWith(QStringLiteral("The lock file beside the library could not be locked (")))
      << failing.lockNote().toStdString();
  // The system's own lock where it works: nothing to say.
  LibraryClaim usual(library);
  EXPECT_EQ(usual.claim(), LibraryClaim::Outcome::Claimed);
  EXPECT_TRUE(usual.lockNote().isEmpty());
}

// The program on the library in the named folder, with the locks refused as
// named: once the library is open it shows File handling, prints the lock
// note it shows ("none" without one) and closes.
TEST(LockNoteChild, DISABLED_ShowsFileHandling) {
  const QString folder = qEnvironmentVariable(kFolderVariable);
  if (folder.isEmpty()) GTEST_SKIP() << "run by the test of the lock note";
  bool keyringStarted = false;
  CartolanAppParts parts = test::quietAppParts(IndexLocation(folder + QStringLiteral("/support")), &keyringStarted);
  ASSERT_TRUE(keyringStarted);
  parts.places = programPlaces();
  parts.places.home = [](const HomeArguments&) { return new QWidget; };
  const int code = runProgram(
      std::move(parts),
      [](CartolanApp& app) {
        QObject::connect(&app, &CartolanApp::settled, &app, [&app] {
          if (!app.shell()) {
            std::printf("the library did not open\n");
          } else {
            app.shell()->showView(ShellView::setup);
            // File handling reads what it shows beside the window; the note
            // is read, and the program closed, once those reads are in (a
            // read still under way at the end ends the process at once).
            auto* poll = new QTimer(&app);
            QObject::connect(poll, &QTimer::timeout, &app, [&app, poll] {
              const auto* screen = qobject_cast<SetupScreen*>(app.shell()->screen());
              if (screen && !test::settled(*screen)) return;
              poll->stop();
              const auto* note = app.shell()->screen()->findChild<QLabel*>(QStringLiteral("lock-note"));
              std::printf("note: %s\n", note && note->isVisibleTo(app.shell()->screen())
                                            ? qPrintable(note->text())
                                            : "none");
              std::fflush(stdout);
              QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
            });
            poll->start(10);
            return;
          }
          std::fflush(stdout);
          QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
        });
      },
      refusing(qEnvironmentVariable(kRefusedVariable)));
  std::printf("the program ended with %d\n", code);
  endProcessNow(code);
}

TEST(LockNote, FileHandlingSaysWhatKeepsASecondCartolanOffTheLibrary) {
  struct Case {
    const char* refused;
    const char* shown;
  };
  for (const Case& c : {Case{"whole",
                             "note: The library's file system has no whole-file locks; a record lock keeps a second "
                             "Cartolan off the library instead.\n"},
                        Case{"both", "so nothing keeps a second Cartolan from opening the library at the same time.\n"},
                        Case{"none", "note: none\n"}}) {
    SCOPED_TRACE(c.refused);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFolderVariable), dir.path());
    environment.insert(QString::fromLatin1(kRefusedVariable), QString::fromLatin1(c.refused));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=LockNoteChild.DISABLED_ShowsFileHandling")});
    // Far above a start under sanitizers on a busy machine.
    ASSERT_TRUE(program.waitForFinished(300000)) << "the program did not end";
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << output;
    EXPECT_NE(output.find(c.shown), std::string::npos) << output;
    EXPECT_NE(output.find("the program ended with 0"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace cartolan
