// A child process ends with the object it is bound to, and nothing that
// listens to it hears of that end.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <memory>

#include "index/child_process.h"

namespace cartolan {
namespace {

bool processExists(qint64 pid) { return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

TEST(ChildProcess, EndsWithItsOwnerWithoutTellingItsListeners) {
  QProcess process;
  auto owner = std::make_unique<QObject>();
  endWithOwner(process, owner.get());
  int heard = 0;
  QObject::connect(&process, &QProcess::finished, [&] { ++heard; });
  QObject::connect(&process, &QProcess::stateChanged, [&] { ++heard; });
  process.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(process.waitForStarted());
  heard = 0;
  const qint64 pid = process.processId();
  ASSERT_TRUE(processExists(pid));

  owner.reset();
  EXPECT_EQ(process.state(), QProcess::NotRunning);
  EXPECT_FALSE(processExists(pid)) << "killed and reaped";
  EXPECT_EQ(heard, 0);
}

TEST(ChildProcess, AProcessThatWentFirstIsLeftAlone) {
  auto owner = std::make_unique<QObject>();
  {
    QProcess process;
    endWithOwner(process, owner.get());
    process.start(QStringLiteral("true"), {});
    ASSERT_TRUE(process.waitForFinished());
  }
  owner.reset();  // no process to reach any more: nothing happens

  QProcess unbound;
  endWithOwner(unbound, nullptr);
  unbound.start(QStringLiteral("true"), {});
  EXPECT_TRUE(unbound.waitForFinished());
}

}  // namespace
}  // namespace cartolan
