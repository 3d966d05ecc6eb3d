// One program per library: a second start on the same library brings the
// first program's window to the front and ends without opening the library;
// a start on another library is not held back, nor is a start after a
// program that was killed with its lock still lying beside the library.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

#include "data/cartolan_database.h"
#include "data/sqlite/connection.h"

namespace cartolan {
namespace {

QString libraryOf(const QTemporaryDir& home) {
  return home.filePath(QStringLiteral("data/Cartolan/Cartolan/cartolan-index.db"));
}

void startIn(QProcess& p, const QTemporaryDir& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(CARTOLAN_EXE), {});
  p.waitForStarted(120000);
}

// Waits until the library under home is at the current version: the program
// that made it holds the library by then. Limits far above the normal few
// seconds: under sanitizers on a loaded machine a start can take a minute.
bool awaitLibrary(const QTemporaryDir& home) {
  for (QDeadlineTimer deadline(300000); !deadline.hasExpired(); QThread::msleep(100)) {
    if (!QFile::exists(libraryOf(home))) continue;
    try {
      sqlite::Connection db = sqlite::Connection::open(libraryOf(home));
      db.setBusyTimeout(1000);
      if (db.queryInteger("PRAGMA user_version") == kSchemaVersion) return true;
    } catch (const std::exception&) {
      // Still being made or migrated.
    }
  }
  return false;
}

// Whether the process holds the lock at `path`, as the system's table of
// file locks shows it: looked at from outside, so that no probe of ours ever
// takes the lock from under a start.
bool holdsLock(const QProcess& p, const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return false;
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return false;
  const QString pid = QString::number(p.processId());
  const QString inode = QString::number(qulonglong(info.st_ino));
  for (const QByteArray& line : locks.readAll().split('\n')) {
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:131090 0 EOF"
    const QStringList fields = QString::fromLatin1(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 6 || fields[1] != u"FLOCK") continue;
    if (fields[4] == pid && fields[5].section(QLatin1Char(':'), 2) == inode) return true;
  }
  return false;
}

std::string outputOf(QProcess& p) {
  std::string said = QString::fromLocal8Bit(p.readAll()).toStdString();
  if (p.state() == QProcess::NotRunning) said += "\n(ended with " + std::to_string(p.exitCode()) + ")";
  return said;
}

void stop(QProcess& p) {
  p.kill();
  p.waitForFinished(30000);
}

TEST(OneProgram, ASecondStartOnTheSameLibraryEndsAndAnotherLibraryStartsItsOwn) {
  QTemporaryDir home;
  QTemporaryDir otherHome;
  ASSERT_TRUE(home.isValid() && otherHome.isValid());
  QProcess first;
  startIn(first, home);
  ASSERT_TRUE(awaitLibrary(home)) << outputOf(first);

  QProcess second;
  startIn(second, home);
  ASSERT_TRUE(second.waitForFinished(300000)) << "a second start on the same library kept running";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << outputOf(second);
  EXPECT_EQ(first.state(), QProcess::Running) << outputOf(first);

  // Another library is another program's.
  QProcess elsewhere;
  startIn(elsewhere, otherHome);
  EXPECT_TRUE(awaitLibrary(otherHome)) << outputOf(elsewhere);
  EXPECT_FALSE(elsewhere.waitForFinished(3000));
  EXPECT_EQ(elsewhere.state(), QProcess::Running) << outputOf(elsewhere);
  EXPECT_EQ(first.state(), QProcess::Running);

  stop(elsewhere);
  stop(first);
}

TEST(OneProgram, TheLockOfAKilledProgramDoesNotHoldTheNextStart) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  {
    QProcess killed;
    startIn(killed, home);
    ASSERT_TRUE(awaitLibrary(home)) << outputOf(killed);
    stop(killed);
  }
  ASSERT_TRUE(QFile::exists(libraryOf(home) + QStringLiteral(".lock")));

  QProcess next;
  startIn(next, home);
  bool held = false;
  for (QDeadlineTimer deadline(300000); !held && !deadline.hasExpired() && next.state() != QProcess::NotRunning;
       QThread::msleep(100)) {
    held = holdsLock(next, libraryOf(home) + QStringLiteral(".lock"));
  }
  ASSERT_TRUE(held) << outputOf(next);
  // A start after it reaches the program that now holds the library: the
  // next start took the library, instead of waiting on the dead one.
  QProcess after;
  startIn(after, home);
  ASSERT_TRUE(after.waitForFinished(300000));
  EXPECT_EQ(after.exitCode(), 0) << outputOf(after);
  EXPECT_EQ(next.state(), QProcess::Running) << outputOf(next);
  stop(next);
}

}  // namespace
}  // namespace cartolan
