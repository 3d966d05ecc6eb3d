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
  // From the moment the child's test passed, and so its program began to
  // end, to the moment it was gone; -1 when the test never passed.
  qint64 endTookMs = -1;
};

// What a program promises for its end: gone within 5 s of being asked to
// end. Under sanitizers on a busy machine its own end takes longer (the leak
// check alone can take seconds), so tests hold it to three times that.
inline constexpr qint64 kProgramEndBoundMs = 15000;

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
  QByteArray output;
  qint64 passedAt = -1;
  // Read as it comes, to see when the test passed (gtest flushes the line).
  while (program.state() != QProcess::NotRunning && clock.elapsed() < waitMs) {
    program.waitForReadyRead(50);
    output += program.readAll();
    if (passedAt < 0 && output.contains("[       OK ]")) passedAt = clock.elapsed();
  }
  run.ended = program.state() == QProcess::NotRunning || program.waitForFinished(1000);
  run.tookMs = clock.elapsed();
  if (passedAt >= 0) run.endTookMs = run.tookMs - passedAt;
  if (!run.ended) {
    program.kill();
    program.waitForFinished();
  }
  run.status = program.exitStatus();
  run.exitCode = program.exitCode();
  output += program.readAll();
  run.output = QString::fromLocal8Bit(output);
  return run;
}

}  // namespace cartolan::test
