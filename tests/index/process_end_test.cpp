// The end of a program while long work runs beside its window: queued work
// is dropped, running work is not waited for, and a program whose work still
// runs ends at once with its own exit code and its own output, without
// meeting its static objects' destruction.
#include "index/process_end.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "data/long_work_pool.h"
#include "data/off_thread.h"
#include "support/child_test_run.h"

namespace cartolan {
namespace {

// Run by the test below as a program of its own: every thread of the
// long-work pool and one search are busy for the time the parent names, and
// one more piece of work waits behind them when the program ends.
TEST(ProcessEndChild, DISABLED_EndsWhileLongWorkRuns) {
  const QString busy = qEnvironmentVariable("CARTOLAN_CHILD_ENDS_IN_LONG_WORK");
  if (busy.isEmpty()) GTEST_SKIP() << "run by the test that ends a program";
  const auto busyFor = std::chrono::milliseconds(busy.toLongLong());
  static std::atomic<int> started{0};
  const int threads = longWorkPool()->maxThreadCount();
  for (int i = 0; i < threads; ++i) {
    // Dropped unawaited, as a closing window drops the reads it started.
    QCoro::Task<int> running = runOffThread([busyFor] {
      ++started;
      std::this_thread::sleep_for(busyFor);
      return 0;
    });
  }
  // A search as heavy, on the searches' own pool.
  QCoro::Task<int> searching = runOffThread(searchPool(), [busyFor] {
    ++started;
    std::this_thread::sleep_for(busyFor);
    return 0;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return started == threads + 1; }, 120000));
  QCoro::Task<int> queued = runOffThread([] {
    std::printf("the queued work ran\n");
    std::fflush(stdout);
    return 0;
  });
}

TEST(ProcessEnd, AProgramEndsSoonWhateverItsLongWorkDoes) {
  struct Case {
    const char* name;
    const char* busy;
  };
  for (const Case& c : {Case{"work that ends within the wait", "200"}, Case{"work that does not end", "600000"}}) {
    SCOPED_TRACE(c.name);
    const test::ChildTestRun run =
        test::runChildTest(QStringLiteral("ProcessEndChild.DISABLED_EndsWhileLongWorkRuns"),
                           QStringLiteral("CARTOLAN_CHILD_ENDS_IN_LONG_WORK"), QString::fromLatin1(c.busy));
    ASSERT_TRUE(run.ended);
    const QString& output = run.output;
    EXPECT_EQ(run.status, QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test")) << output.toStdString();
    EXPECT_FALSE(output.contains(u"Sanitizer")) << output.toStdString();
    if (QByteArrayView(c.busy) != "200") {
      // A thread became free only if work ran to its end.
      EXPECT_FALSE(output.contains(u"the queued work ran")) << output.toStdString();
    }
    // Timed from the moment the program began to end, so that a slow start
    // on a busy machine does not count: held to what the program promises,
    // with room for sanitizers.
    EXPECT_GE(run.endTookMs, 0) << output.toStdString();
    EXPECT_LT(run.endTookMs, test::kProgramEndBoundMs) << output.toStdString();
  }
}

TEST(ProcessEnd, TheLongWorkPoolLeavesTheWindowACore) {
  EXPECT_GE(longWorkPool()->maxThreadCount(), 1);
  if (QThread::idealThreadCount() > 1) { EXPECT_LT(longWorkPool()->maxThreadCount(), QThread::idealThreadCount()); }
  EXPECT_NE(longWorkPool(), QThreadPool::globalInstance());
  // Searches neither queue behind long work nor hold the end unbounded.
  EXPECT_NE(searchPool(), longWorkPool());
  EXPECT_NE(searchPool(), QThreadPool::globalInstance());
}

}  // namespace
}  // namespace cartolan
