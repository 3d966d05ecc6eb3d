// A child process ends with the object it is bound to, and nothing that
// listens to it hears of that end; and it ends with the program, also when
// the program is killed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

#include "index/child_process.h"
#include "index/pdf_worker_loop.h"
#include "index/pdf_worker_pool.h"
#include "support/fixtures.h"
#include "support/processes.h"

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

// The pages recognised at once and the PDF workers, each at its limit, stay
// within the computer's memory, leaving a quarter of it to the program and
// the system: as many pages as cores where a quarter of the memory gives each
// what a page needs, fewer where it does not; as many PDF workers as cores up
// to four where an eighth of the memory gives each at least 1 GiB, fewer
// (and smaller, on the smallest computers) where it does not.
TEST(ChildProcess, HelpersTogetherStayWithinTheComputersMemory) {
  constexpr qint64 kMiB = qint64(1) << 20;
  constexpr qint64 kGiB = qint64(1) << 30;
  struct Case {
    int cores;
    std::optional<qint64> physical;
    int turns;
    qint64 limit;
  };
  for (const Case& c : {Case{8, 24 * kGiB, 8, 768 * kMiB}, Case{8, 8 * kGiB, 4, 512 * kMiB},
                        Case{64, 16 * kGiB, 8, 512 * kMiB}, Case{2, 64 * kGiB, 2, 4 * kGiB},
                        Case{4, 32 * kGiB, 4, 2 * kGiB}, Case{4, 1 * kGiB, 1, 512 * kMiB},
                        Case{8, std::nullopt, 4, 512 * kMiB}, Case{0, 16 * kGiB, 1, 2 * kGiB}}) {
    SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.physical.value_or(-1) / kMiB << " MiB");
    const RecognitionShare share = recognitionShareFor(c.cores, c.physical);
    EXPECT_EQ(share.turns, c.turns);
    EXPECT_EQ(share.memoryLimit, c.limit);
  }

  // The PDF workers of computers of each size, on 8 cores.
  struct Workers {
    qint64 physical;
    int workers;
    qint64 limit;
  };
  for (const Workers& w : {Workers{1 * kGiB, 1, 256 * kMiB}, Workers{2 * kGiB, 1, 1 * kGiB},
                           Workers{3 * kGiB, 1, 1 * kGiB}, Workers{4 * kGiB, 2, 1 * kGiB},
                           Workers{6 * kGiB, 3, 1 * kGiB}, Workers{8 * kGiB, 4, 1 * kGiB},
                           Workers{24 * kGiB, 4, 3 * kGiB}, Workers{64 * kGiB, 4, 4 * kGiB}}) {
    SCOPED_TRACE(testing::Message() << w.physical / kMiB << " MiB");
    EXPECT_EQ(PdfWorkerPool::sizeFor(8, std::nullopt, w.physical), w.workers);
    EXPECT_EQ(pdfWorkerMemoryLimitFor(w.physical), w.limit);
  }

  // Every size from 1 GiB to 256 GiB, in steps of 256 MiB up to 16 GiB, and
  // every count of cores.
  for (qint64 physical = 1 * kGiB; physical <= 256 * kGiB; physical += physical < 16 * kGiB ? 256 * kMiB : 8 * kGiB)
    for (const int cores : {1, 2, 3, 4, 6, 8, 12, 16, 64}) {
      SCOPED_TRACE(testing::Message() << cores << " cores, " << physical / kMiB << " MiB");
      const RecognitionShare share = recognitionShareFor(cores, physical);
      const int workers = PdfWorkerPool::sizeFor(cores, std::nullopt, physical);
      const qint64 pdf = workers * pdfWorkerMemoryLimitFor(physical);
      const qint64 recognition = share.turns * share.memoryLimit;
      EXPECT_GE(workers, 1);
      EXPECT_GE(share.turns, 1);
      EXPECT_LE(pdf, physical / 2);
      EXPECT_LE(recognition, std::max(physical / 4, RecognitionShare::kRecognitionFloor));
      EXPECT_LE(recognition + pdf, physical * 3 / 4);
    }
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

// The signals the process ignores, as the system's table shows them.
quint64 ignoredSignals(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("SigIgn:")) return line.mid(7).trimmed().toULongLong(nullptr, 16);
  return 0;
}

// A logout signals the whole session, Ctrl+C the terminal's whole group: a
// bound child does not die of it before the program has stopped its runs.
TEST(ChildProcess, ABoundChildIgnoresTheSignalsThatEndASession) {
  const auto bit = [](int signal) { return quint64(1) << (signal - 1); };
  const quint64 endSignals = bit(SIGTERM) | bit(SIGHUP) | bit(SIGINT);
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound);
    QProcess sleeper;
    if (bound) endWithProgram(sleeper);
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(sleeper.waitForStarted());
    // Unbound, it keeps what this program was given (nohup ignores SIGHUP).
    const quint64 inherited = ignoredSignals(QCoreApplication::applicationPid()) & endSignals;
    EXPECT_EQ(ignoredSignals(sleeper.processId()) & endSignals, bound ? endSignals : inherited);
    sleeper.kill();
    sleeper.waitForFinished();
  }
}

// Run by the test below as a program of its own, which is then killed: starts
// a long sleep, bound to the program when asked, tells its id and waits.
TEST(ChildProcessChild, DISABLED_StartsASleeperAndWaits) {
  const QString pidFile = qEnvironmentVariable("CARTOLAN_SLEEPER_PID_FILE");
  if (pidFile.isEmpty()) GTEST_SKIP() << "run by the test that kills a program";
  QProcess sleeper;
  if (qEnvironmentVariable("CARTOLAN_SLEEPER_BOUND") == QLatin1String("1")) endWithProgram(sleeper);
  sleeper.start(QStringLiteral("sleep"), {QStringLiteral("600")});
  ASSERT_TRUE(sleeper.waitForStarted());
  QFile file(pidFile + QStringLiteral(".part"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::number(sleeper.processId()));
  file.close();
  ASSERT_TRUE(file.rename(pidFile));
  QTest::qWait(600000);
  FAIL() << "the program was meant to be killed";
}

TEST(ChildProcess, AKilledProgramTakesItsBoundChildrenWithIt) {
  // Unbound, the sleeper outlives the program that started it: that is the
  // fault the binding mends.
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pidFile = dir.filePath("sleeper");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARTOLAN_SLEEPER_PID_FILE", pidFile);
    environment.insert("CARTOLAN_SLEEPER_BOUND", bound ? "1" : "0");
    program.setProcessEnvironment(environment);
    program.start(QCoreApplication::applicationFilePath(),
                  {"--gtest_also_run_disabled_tests", "--gtest_filter=ChildProcessChild.DISABLED_StartsASleeperAndWaits"});
    ASSERT_TRUE(program.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(pidFile) || program.state() == QProcess::NotRunning; },
                                120000));
    ASSERT_TRUE(QFile::exists(pidFile)) << program.readAllStandardOutput().toStdString();
    const qint64 sleeper = test::readFile(pidFile).toLongLong();
    ASSERT_TRUE(test::processRuns(sleeper));

    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(120000));
    if (bound) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !test::processRuns(sleeper); }, 60000)) << "the sleeper outlived the kill";
    } else {
      EXPECT_TRUE(test::processRuns(sleeper));
      ::kill(static_cast<pid_t>(sleeper), SIGKILL);
    }
  }
}

}  // namespace
}  // namespace cartolan
