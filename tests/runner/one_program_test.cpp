// One program per library: a second start on the same library brings the
// first program's window to the front and ends without opening the library;
// a start on another library is not held back, nor is a start after a
// program that was killed with its lock still lying beside the library.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/cartolan_database.h"
#include "data/sqlite/connection.h"
#include "runner/library_claim.h"

namespace cartolan {
namespace {

QString libraryOf(const QTemporaryDir& home) {
  return home.filePath(QStringLiteral("data/Cartolan/Cartolan/cartolan-index.db"));
}

// The runtime folder of the programs started under home: the user's own.
QString runtimeOf(const QTemporaryDir& home) {
  const QString folder = home.filePath(QStringLiteral("run"));
  QDir().mkpath(folder);
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return folder;
}

void startIn(QProcess& p, const QTemporaryDir& home, bool wait = true) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeOf(home));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(CARTOLAN_EXE), {});
  if (wait) p.waitForStarted(120000);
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

// The program's socket in the runtime folder the test gives it, once it
// listens there: it has shown its window and takes signals as a close.
bool listens(const QTemporaryDir& home) {
  const QDir run(runtimeOf(home));
  return !run.entryList({QStringLiteral("cartolan-*")}, QDir::System | QDir::Files).isEmpty();
}

// Waits until `p` holds the library and listens, or ends.
bool awaitHolding(QProcess& p, const QTemporaryDir& home) {
  for (QDeadlineTimer deadline(300000); !deadline.hasExpired() && p.state() != QProcess::NotRunning;
       p.waitForFinished(100)) {
    if (holdsLock(p, libraryOf(home) + QStringLiteral(".lock")) && listens(home)) return true;
  }
  return false;
}

void endNormally(QProcess& p) {
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(120000)) << "the program did not end";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << outputOf(p);
  EXPECT_EQ(p.exitCode(), 0) << outputOf(p);
}

// The user closes the program and starts it again at once, at several
// moments of the close: the new start always ends with its own window on
// the library, never with nothing.
TEST(OneProgram, AStartWhileTheProgramClosesOpensTheLibrary) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  auto holder = std::make_unique<QProcess>();
  startIn(*holder, home);
  ASSERT_TRUE(awaitLibrary(home)) << outputOf(*holder);
  ASSERT_TRUE(awaitHolding(*holder, home)) << outputOf(*holder);
  for (const int afterMs : {200, 500, 1000, 2000, 5000}) {
    SCOPED_TRACE(afterMs);
    // The close's own path, as a window close takes it.
    ::kill(static_cast<pid_t>(holder->processId()), SIGTERM);
    QThread::msleep(afterMs);
    auto next = std::make_unique<QProcess>();
    startIn(*next, home);
    ASSERT_TRUE(holder->waitForFinished(120000)) << "the closing program did not end";
    EXPECT_EQ(holder->exitStatus(), QProcess::NormalExit) << outputOf(*holder);
    EXPECT_EQ(holder->exitCode(), 0) << outputOf(*holder);
    ASSERT_TRUE(awaitHolding(*next, home)) << "the start after a close did not open the library\n" << outputOf(*next);
    holder = std::move(next);
  }
  endNormally(*holder);
}

// Two starts at the same moment: one holds the library, the other brings
// its window to the front and ends; never two programs on one library.
TEST(OneProgram, TwoStartsAtTheSameMomentGiveOneProgram) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    QProcess first;
    QProcess second;
    startIn(first, home, false);
    startIn(second, home, false);
    ASSERT_TRUE(first.waitForStarted(120000) && second.waitForStarted(120000));
    QProcess* ended = nullptr;
    for (QDeadlineTimer deadline(300000); !ended && !deadline.hasExpired();) {
      // Waiting on a process is what lets it be seen to end.
      first.waitForFinished(50);
      second.waitForFinished(50);
      if (first.state() == QProcess::NotRunning) ended = &first;
      else if (second.state() == QProcess::NotRunning) ended = &second;
    }
    ASSERT_NE(ended, nullptr) << "both starts kept running\n" << outputOf(first) << outputOf(second);
    QProcess& kept = ended == &first ? second : first;
    EXPECT_EQ(ended->exitStatus(), QProcess::NormalExit) << outputOf(*ended);
    EXPECT_EQ(ended->exitCode(), 0) << outputOf(*ended);
    ASSERT_TRUE(awaitHolding(kept, home)) << outputOf(kept);
    endNormally(kept);
    if (HasFatalFailure()) return;
  }
}

// Another program listening where the socket used to be (the shared
// temporary folder, under a name anyone could work out) hears nothing and
// holds nothing back.
TEST(OneProgram, AnotherProgramAtTheSocketsOldPlaceChangesNothing) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ASSERT_TRUE(QDir().mkpath(QFileInfo(libraryOf(home)).absolutePath()));
  const QFileInfo library(libraryOf(home));
  const QByteArray key = (QString::number(::getuid()) + QLatin1Char('\n') +
                          QFileInfo(library.absolutePath()).canonicalFilePath() + QLatin1Char('/') + library.fileName())
                             .toUtf8();
  const QString oldPlace = QDir::tempPath() + QStringLiteral("/cartolan-") +
                           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
  QLocalServer squatter;
  QLocalServer::removeServer(oldPlace);
  ASSERT_TRUE(squatter.listen(oldPlace)) << squatter.errorString().toStdString();

  QProcess first;
  startIn(first, home);
  ASSERT_TRUE(awaitLibrary(home)) << outputOf(first);
  ASSERT_TRUE(awaitHolding(first, home)) << outputOf(first);
  QProcess second;
  startIn(second, home);
  ASSERT_TRUE(second.waitForFinished(300000)) << "a second start on the same library kept running";
  EXPECT_EQ(second.exitCode(), 0) << outputOf(second);
  EXPECT_EQ(first.state(), QProcess::Running) << outputOf(first);
  EXPECT_FALSE(squatter.waitForNewConnection(0)) << "the squatter was spoken to";
  endNormally(first);
  squatter.close();
}

// The socket's folder: the runtime folder when it is the user's alone, else
// one of the user's own beside the library, whatever lies at the temporary
// folder's old place; none when the library's folder is open to others.
TEST(LibraryClaimPlace, TheSocketLivesWhereOnlyTheUserCanEnter) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedTemp = qgetenv("TMPDIR");
  const auto folder = [&dir](const char* name, QFile::Permissions permissions) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QDir().mkpath(path);
    QFile::setPermissions(path, permissions);
    return path;
  };
  const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  const QFile::Permissions open = own | QFile::ReadOther | QFile::ExeOther | QFile::WriteOther;
  const QString privateRun = folder("run", own);
  const QString sharedRun = folder("shared-run", open);
  const QString temp = folder("tmp", open);
  const QString library = folder("lib", own | QFile::ReadOther | QFile::ExeOther) + QStringLiteral("/cartolan-index.db");
  const QString beside = dir.filePath(QStringLiteral("lib/.run"));
  const QString openLibrary = folder("open-lib", open) + QStringLiteral("/cartolan-index.db");
  // Another user's folder at the old place in the temporary folder.
  const QString oldPlace = temp + QStringLiteral("/cartolan-") + QString::number(::getuid());
  ASSERT_EQ(::mkdir(QFile::encodeName(oldPlace).constData(), 0700), 0);
  ASSERT_EQ(::chown(QFile::encodeName(oldPlace).constData(), ::getuid() + 4242, ::getgid() + 4242), 0);

  struct Case {
    const char* name;
    QString runtime;
    QString library;
    QString expected;  // the folder the socket is in; empty: none
  };
  for (const Case& c : {Case{"the user's runtime folder", privateRun, library, privateRun},
                        Case{"a runtime folder others may enter", sharedRun, library, beside},
                        Case{"no runtime folder", QString(), library, beside},
                        Case{"a library folder others may write in", QString(), openLibrary, QString()}}) {
    SCOPED_TRACE(c.name);
    if (c.runtime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR"); else qputenv("XDG_RUNTIME_DIR", QFile::encodeName(c.runtime));
    qputenv("TMPDIR", QFile::encodeName(temp));
    QString why;
    const QString name = LibraryClaim::serverNameOf(c.library, &why);
    LibraryClaim claim(c.library);
    ASSERT_EQ(claim.claim(), LibraryClaim::Outcome::Claimed);
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(name.isEmpty()) << name.toStdString();
      EXPECT_FALSE(why.isEmpty());
      // The program says so in its log, and holds the library all the same.
      EXPECT_FALSE(claim.listen([] { return true; }));
      EXPECT_TRUE(claim.socketNote().startsWith(u"No socket could be had for this library"))
          << claim.socketNote().toStdString();
    } else {
      EXPECT_EQ(QFileInfo(name).absolutePath(), c.expected);
      EXPECT_TRUE(QFileInfo(name).fileName().startsWith(u"cartolan-"));
      EXPECT_TRUE(claim.listen([] { return true; })) << claim.socketNote().toStdString();
    }
  }
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(beside).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  if (savedRuntime.isNull()) qunsetenv("XDG_RUNTIME_DIR"); else qputenv("XDG_RUNTIME_DIR", savedRuntime);
  if (savedTemp.isNull()) qunsetenv("TMPDIR"); else qputenv("TMPDIR", savedTemp);
}

// Without a runtime folder, another user's folder, file or link at the
// temporary folder's old place (TMPDIR/cartolan-<uid>) changes nothing: a
// second start brings the first program's window to the front and ends.
TEST(OneProgram, AnotherUsersThingAtTheOldFallbackPlaceChangesNothingForTheNextStart) {
  struct Squat {
    const char* name;
    std::function<bool(const QByteArray& path)> make;
  };
  const uid_t other = ::getuid() + 4242;
  const Squat squats[] = {
      {"a folder",
       [other](const QByteArray& path) {
         return ::mkdir(path.constData(), 0700) == 0 && ::chown(path.constData(), other, other) == 0;
       }},
      {"a file",
       [other](const QByteArray& path) {
         QFile file(QFile::decodeName(path));
         return file.open(QIODevice::WriteOnly) && ::chown(path.constData(), other, other) == 0;
       }},
      {"a link",
       [other](const QByteArray& path) {
         return ::symlink("/", path.constData()) == 0 && ::lchown(path.constData(), other, other) == 0;
       }},
  };
  for (const Squat& squat : squats) {
    SCOPED_TRACE(squat.name);
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString temp = home.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    ASSERT_TRUE(squat.make(QFile::encodeName(temp + QStringLiteral("/cartolan-") + QString::number(::getuid()))));
    const auto start = [&](QProcess& p) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
      env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
      env.insert(QStringLiteral("TMPDIR"), temp);
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
      p.setProcessEnvironment(env);
      p.setProcessChannelMode(QProcess::MergedChannels);
      p.start(QStringLiteral(CARTOLAN_EXE), {});
      p.waitForStarted(120000);
    };
    QProcess first;
    start(first);
    ASSERT_TRUE(awaitLibrary(home)) << outputOf(first);
    const QDir beside(QFileInfo(libraryOf(home)).absolutePath() + QStringLiteral("/.run"));
    bool holding = false;
    for (QDeadlineTimer deadline(300000); !holding && !deadline.hasExpired() && first.state() != QProcess::NotRunning;
         first.waitForFinished(100)) {
      holding = holdsLock(first, libraryOf(home) + QStringLiteral(".lock")) &&
                !beside.entryList({QStringLiteral("cartolan-*")}, QDir::System | QDir::Files).isEmpty();
    }
    ASSERT_TRUE(holding) << outputOf(first);
    QProcess second;
    start(second);
    // Ending with 0 is the raise answered; a start that found no socket
    // would wait for the library and end with 1.
    ASSERT_TRUE(second.waitForFinished(300000)) << "a second start on the same library kept running";
    EXPECT_EQ(second.exitCode(), 0) << outputOf(second);
    EXPECT_EQ(first.state(), QProcess::Running) << outputOf(first);
    endNormally(first);
  }
}

}  // namespace
}  // namespace cartolan
