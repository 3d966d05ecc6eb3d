// The program opens (creating and migrating) its library at start, in the
// per-user application data folder.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "data/sqlite/connection.h"

namespace cartolan {
namespace {

TEST(LibraryStartup, CreatesAndMigratesTheLibraryInTheApplicationDataFolder) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(CARTOLAN_EXE), {});
  ASSERT_TRUE(p.waitForStarted(10000));

  const QString library = home.filePath(QStringLiteral("data/Cartolan/Cartolan/cartolan-index.db"));
  qint64 version = 0;
  for (QDeadlineTimer deadline(60000); !deadline.hasExpired() && version != 33; QThread::msleep(100)) {
    if (!QFile::exists(library)) continue;
    try {
      sqlite::Connection db = sqlite::Connection::open(library);
      db.setBusyTimeout(1000);
      version = db.queryInteger("PRAGMA user_version");
    } catch (const std::exception&) {
      // The program may still hold the write lock while it migrates.
    }
  }
  EXPECT_EQ(version, 33);
  EXPECT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  p.kill();
  p.waitForFinished(10000);
}

}  // namespace
}  // namespace cartolan
