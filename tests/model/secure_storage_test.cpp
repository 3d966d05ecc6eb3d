// The secure storage and the device-token store against a real Secret Service
// (a private gnome-keyring on a private bus): what is written is read back by
// a new object, services keep apart, and a locked keyring refuses writes and
// reads as empty. The bus and the keyring end with the test process,
// however it ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>
#include <csignal>

#include "index/process_end.h"
#include "support/child_test_run.h"
#include "support/processes.h"

#include "model/secure_storage.h"
#include "model/token_store.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/test_keyring.h"

namespace cartolan {
namespace {

// The messages at warning level or above given while it lives (what
// standard error would show without any logging rules).
struct Warnings {
  static inline QStringList seen;
  QtMessageHandler previous;
  Warnings() {
    seen.clear();
    previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type != QtDebugMsg && type != QtInfoMsg) seen << text;
    });
  }
  ~Warnings() { qInstallMessageHandler(previous); }
};

using test::runTask;
using test::TestKeyring;

class SecureStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestKeyring::start()); }
};

TEST_F(SecureStorageTest, KeepsEntriesPerServiceAndForgetsThemOnClear) {
  const SecureStorage mine(TestKeyring::freshService());
  const SecureStorage other(TestKeyring::freshService());
  const QString entry = QStringLiteral("vantorel_device_token");

  {
    // Nothing stored, as for a user who never signed in: nothing to warn of.
    Warnings warnings;
    EXPECT_EQ(runTask(mine.read(entry)), std::nullopt);
    EXPECT_TRUE(runTask(mine.clear(entry)));  // nothing to clear is not a failure
    EXPECT_EQ(Warnings::seen, QStringList());
  }
  ASSERT_TRUE(runTask(mine.write(entry, QStringLiteral("tok-\u00e9 1"))));
  ASSERT_TRUE(runTask(other.write(entry, QStringLiteral("tok-2"))));

  EXPECT_EQ(runTask(SecureStorage(mine.service()).read(entry)), QStringLiteral("tok-\u00e9 1"));
  EXPECT_EQ(runTask(SecureStorage(other.service()).read(entry)), QStringLiteral("tok-2"));
  ASSERT_TRUE(runTask(mine.write(entry, QStringLiteral("tok-3"))));  // replaces
  EXPECT_EQ(runTask(mine.read(entry)), QStringLiteral("tok-3"));

  EXPECT_TRUE(runTask(mine.clear(entry)));
  EXPECT_EQ(runTask(SecureStorage(mine.service()).read(entry)), std::nullopt);
  EXPECT_EQ(runTask(other.read(entry)), QStringLiteral("tok-2"));
}

TEST_F(SecureStorageTest, ALockedKeyringRefusesWritesAndReadsAsEmpty) {
  const QString service = TestKeyring::freshService();
  SecureTokenStore kept{SecureStorage(service)};
  ASSERT_TRUE(runTask(kept.write(QStringLiteral("tok-before"))));
  {
    test::LockedKeyring locked;
    ASSERT_TRUE(locked.locked());
    SecureTokenStore store{SecureStorage(service)};
    {
      Warnings warnings;
      EXPECT_FALSE(runTask(store.write(QStringLiteral("tok-while-locked"))));
      EXPECT_FALSE(Warnings::seen.isEmpty()) << "a refused write is worth a warning";
      Warnings::seen.clear();
      EXPECT_EQ(runTask(store.read()), std::nullopt);
      EXPECT_EQ(Warnings::seen, QStringList()) << "a read that finds nothing is not";
    }
  }
  // Unlocked again: what was there before is still there, untouched.
  EXPECT_EQ(runTask(SecureTokenStore(SecureStorage(service)).read()), QStringLiteral("tok-before"));
}


// Run by the test below as a program of its own: starts the keyring, keeps
// a secret in it, names the processes its start left running (those that
// carry the variable this program was given), then ends the way the
// variable's first word says.
constexpr const char* kEndVariable = "CARTOLAN_KEYRING_CHILD_ENDS";

TEST(KeyringEndChild, DISABLED_StartsTheKeyringAndEnds) {
  const QString given = qEnvironmentVariable(kEndVariable);
  if (given.isEmpty()) GTEST_SKIP() << "run by the test of the keyring's end";
  ASSERT_TRUE(TestKeyring::start());
  const SecureStorage storage(TestKeyring::freshService());
  ASSERT_TRUE(runTask(storage.write(QStringLiteral("entry"), QStringLiteral("kept"))));
  ASSERT_EQ(runTask(storage.read(QStringLiteral("entry"))), QStringLiteral("kept"));
  QStringList names;
  for (const test::ProcessStat& process : test::processesWithVariable(QByteArray(kEndVariable) + '=' + given.toUtf8()))
    if (process.pid != QCoreApplication::applicationPid()) names << process.name;
  names.sort();
  std::printf("running: %s\n", qPrintable(names.join(QLatin1Char(' '))));
  std::fflush(stdout);
  const QString way = given.section(QLatin1Char(' '), 0, 0);
  if (way == QLatin1String("exit")) endProcessNow(0);  // as a program ends with work still running
  if (way == QLatin1String("term")) std::raise(SIGTERM);
  if (way == QLatin1String("kill")) std::raise(SIGKILL);  // as at a time-out
}

TEST(KeyringEnd, TheBusAndTheKeyringEndWithTheTestProcessHoweverItEnds) {
  for (const char* way : {"return", "exit", "term", "kill"}) {
    SCOPED_TRACE(way);
    // Unique to this run: other runs of the tests, and their keyrings, go on
    // beside this one on the same machine.
    const QString given = QStringLiteral("%1 %2").arg(QLatin1String(way), QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QByteArray marker = QByteArray(kEndVariable) + '=' + given.toUtf8();
    const test::ChildTestRun run = test::runChildTest(QStringLiteral("KeyringEndChild.DISABLED_StartsTheKeyringAndEnds"),
                                                      QString::fromLatin1(kEndVariable), given);
    ASSERT_TRUE(run.ended) << run.output.toStdString();
    // The bus and the keyring both ran, so that their end below means something.
    EXPECT_TRUE(run.output.contains(QRegularExpression(QStringLiteral("running: .*dbus-daemon.*gnome-keyring-d"))))
        << run.output.toStdString();
    // Gone soon after; the limit is far above what it takes on a busy machine.
    QElapsedTimer clock;
    clock.start();
    QList<test::ProcessStat> left = test::processesWithVariable(marker);
    while (!left.isEmpty() && clock.elapsed() < 60000) {
      QThread::msleep(50);
      left = test::processesWithVariable(marker);
    }
    QStringList outlived;
    for (const test::ProcessStat& process : left) {
      outlived << QStringLiteral("%1 (%2)").arg(process.name).arg(process.pid);
      ::kill(pid_t(process.pid), SIGKILL);  // this run's own: its marker says so
    }
    EXPECT_EQ(outlived, QStringList()) << run.output.toStdString();
  }
}

}  // namespace
}  // namespace cartolan
