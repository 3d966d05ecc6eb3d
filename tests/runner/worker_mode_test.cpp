// The program in worker mode needs no display and ends when its input ends.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

TEST(WorkerMode, EndsCleanlyOnEmptyInputWithoutADisplay) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  p.setProcessEnvironment(env);
  p.start(CARTOLAN_EXE, {"--pdf-worker"});
  ASSERT_TRUE(p.waitForStarted(10000));
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}
