// The secure storage and the device-token store against a real Secret Service
// (a private gnome-keyring on a private bus): what is written is read back by
// a new object, services keep apart, and a locked keyring refuses writes and
// reads as empty. The bus and the keyring end with the test process,
// however it ends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <csignal>
#include <cstdio>

#include "index/process_end.h"
#include "model/secure_storage.h"
#include "model/token_store.h"
#include "support/child_test_run.h"
#include "support/processes.h"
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

constexpr const char* kNoBusVariable = "CARTOLAN_SECURE_STORAGE_NO_BUS";

// Run by the test below as a child with no session bus.
TEST(SecureStorageChild, DISABLED_ReadsWritesAndClearsWithoutABus) {
  if (!qEnvironmentVariableIsSet(kNoBusVariable)) GTEST_SKIP() << "run by the test of a program without a bus";
  // The tests' own start names a bus where none listens; this program has none at all.
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  const SecureStorage storage(QStringLiteral("cartolan-test-no-bus"));
  const std::optional<QString> read = runTask(storage.read(QStringLiteral("device_token")));
  const bool wrote = runTask(storage.write(QStringLiteral("device_token"), QStringLiteral("tok")));
  const bool cleared = runTask(storage.clear(QStringLiteral("device_token")));
  std::printf("read %s, wrote %d, cleared %d\n", read ? "something" : "nothing", int(wrote), int(cleared));
}

// A program started with no session bus (none in its environment, none in
// its runtime folder) reads nothing, keeps nothing and says so at once: it
// starts no bus of its own (dbus-launch, here one that notes its start),
// which the bus library would otherwise wait for on the window's thread.
TEST(SecureStorageWithoutABus, AnswersAtOnceAndStartsNoBus) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString bin = dir.filePath(QStringLiteral("bin"));
  const QString runtime = dir.filePath(QStringLiteral("run"));
  const QString started = dir.filePath(QStringLiteral("dbus-launch-started"));
  ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(runtime));
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile launcher(bin + QStringLiteral("/dbus-launch"));
  ASSERT_TRUE(launcher.open(QIODevice::WriteOnly));
  launcher.write(QStringLiteral("#!/bin/sh\necho started >> '%1'\nexit 1\n").arg(started).toUtf8());
  launcher.close();
  launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  // A display, as the program has one: the bus library starts a bus only
  // for a display (the child draws nothing; its platform stays offscreen).
  environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":7357"));
  environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
  environment.insert(QString::fromLatin1(kNoBusVariable), QStringLiteral("1"));
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_also_run_disabled_tests"),
               QStringLiteral("--gtest_filter=SecureStorageChild.DISABLED_ReadsWritesAndClearsWithoutABus")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_TRUE(output.contains(QStringLiteral("read nothing, wrote 0, cleared 0"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("there is no session bus"))) << output.toStdString();
  EXPECT_FALSE(QFile::exists(started)) << "a bus was started:\n" << output.toStdString();
}

}  // namespace
}  // namespace cartolan
