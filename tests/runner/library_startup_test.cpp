// The program opens (creating and migrating) its library at start, in the
// per-user application data folder.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "data/cartolan_database.h"
#include "data/sqlite/connection.h"

namespace cartolan {
namespace {

// Starts the program with its data folders under home and waits until the
// library there is at the current version; returns that version.
qint64 startAndAwaitLibrary(QProcess& p, const QTemporaryDir& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CARTOLAN_EXE), {});
  // Limits far above the normal few seconds: under sanitizers on a loaded
  // machine the program can take over a minute to start.
  if (!p.waitForStarted(120000)) return -1;

  const QString library = home.filePath(QStringLiteral("data/Cartolan/Cartolan/cartolan-index.db"));
  qint64 version = 0;
  for (QDeadlineTimer deadline(300000); !deadline.hasExpired() && version != 34; QThread::msleep(100)) {
    if (!QFile::exists(library)) continue;
    try {
      sqlite::Connection db = sqlite::Connection::open(library);
      db.setBusyTimeout(1000);
      version = db.queryInteger("PRAGMA user_version");
    } catch (const std::exception&) {
      // The program may still hold the write lock while it migrates.
    }
  }
  return version;
}

void stop(QProcess& p) {
  p.kill();
  p.waitForFinished(10000);
}

TEST(LibraryStartup, CreatesAndMigratesTheLibraryInTheApplicationDataFolder) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess p;
  EXPECT_EQ(startAndAwaitLibrary(p, home), 34);
  EXPECT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  stop(p);
}

TEST(LibraryStartup, MovesOverTheLibraryOfAnEarlierBuildFirst) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const QString former = home.filePath(QStringLiteral("data/app/Cartolan"));
  ASSERT_TRUE(QDir().mkpath(former));
  {
    CartolanDatabase old = CartolanDatabase::open(former + QStringLiteral("/cartolan-index.db"));
    old.connection().exec("INSERT INTO meta VALUES ('account_email', 'old@example.org')");
    old.close();
  }
  QProcess p;
  EXPECT_EQ(startAndAwaitLibrary(p, home), 34);
  stop(p);
  EXPECT_FALSE(QFile::exists(former + QStringLiteral("/cartolan-index.db")));
  sqlite::Connection db =
      sqlite::Connection::open(home.filePath(QStringLiteral("data/Cartolan/Cartolan/cartolan-index.db")));
  const auto email = db.queryValue("SELECT value FROM meta WHERE key = 'account_email'");
  ASSERT_TRUE(email.has_value());
  EXPECT_EQ(std::get<QString>(*email), QStringLiteral("old@example.org"));
}

}  // namespace
}  // namespace cartolan
