// Runs one disabled test of this same test binary as a child program, with
// one variable set in its environment, and gives back how it ended: for tests
// of what a whole program does at its end, which a test cannot see from
// inside the process that ends.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace cartolan::test {

struct ChildTestRun {
  bool ended = false;  // false: still running after the wait, and killed
  QProcess::ExitStatus status = QProcess::CrashExit;
  int exitCode = -1;
  QString output;  // standard output and error together
  qint64 tookMs = 0;
};

// `filter`: the child's gtest filter, naming a DISABLED_ test.
inline ChildTestRun runChildTest(const QString& filter, const QString& variable, const QString& value,
                                 int waitMs = 600000) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(variable, value);
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer clock;
  clock.start();
  program.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter});
  ChildTestRun run;
  run.ended = program.waitForFinished(waitMs);
  run.tookMs = clock.elapsed();
  if (!run.ended) {
    program.kill();
    program.waitForFinished();
  }
  run.status = program.exitStatus();
  run.exitCode = program.exitCode();
  run.output = QString::fromLocal8Bit(program.readAll());
  return run;
}

}  // namespace cartolan::test
