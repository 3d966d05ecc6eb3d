// Several PDF workers with the real worker program: how many there are, which
// one a document opens in, and that a crash costs one worker's documents only.
#include "index/pdf_worker_pool.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <csignal>
#include <memory>
#include <vector>

#include "index/byte_reader.h"
#include "index/memory_ceiling.h"
#include "index/pdf_handle.h"
#include "index/pdf_worker_crash.h"
#include "index/worker_pdf_document_source.h"
#include "support/fixtures.h"
#include "support/pdf_worker_starts.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::failureOf;
using test::runTask;

// The tests rely on its text: "harbour log" on page 1 and the lighthouse keeper's sentence on page
// 2.
QString letter() { return QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter.pdf"); }

// The pool keeps the raw pointer in its start function and may start workers at any later open, so
// starts must outlive the pool. The tests declare it first for that reason.
std::shared_ptr<PdfWorkerPool> realPool(test::WorkerStarts* starts, int size) {
  return PdfWorkerPool::create(
      [starts] { return test::startCounted(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}, starts); },
      size);
}

// Opens `count` documents at the same time.
QCoro::Task<std::vector<std::unique_ptr<PdfWorkerDocument>>> openAtOnce(PdfWorkerPool& pool, int count) {
  std::vector<QCoro::Task<std::unique_ptr<PdfWorkerDocument>>> opening;
  // A QCoro task runs as soon as it is called, so all opens are under way before the first is
  // awaited. Awaiting inside this loop would open them one after another, and a single worker
  // would do for all.
  for (int i = 0; i < count; ++i) opening.push_back(pool.open(letter(), std::nullopt));
  std::vector<std::unique_ptr<PdfWorkerDocument>> documents;
  // Awaited in the order of the calls, so documents[i] belongs to the i-th open, whichever
  // finished first.
  for (auto& open : opening) documents.push_back(co_await std::move(open));
  co_return documents;
}

TEST(PdfWorkerPoolSize, OnePerCoreAtMostFourAndFewerWhenMemoryIsShort) {
  constexpr qint64 floor = MemoryCeiling::kFreeFloorKiB;
  constexpr qint64 budget = PdfWorkerPool::kWorkerBudgetKiB;
  const struct {
    int cores;
    // No value means that the free memory is unknown, and then the cores alone decide. It differs
    // from 0, which means none is free and gives one worker.
    std::optional<qint64> available;
    // The smallest of the cores, four, and the whole budgets that fit above the floor, but at
    // least one. With 8 cores, one KiB less than four budgets gives 3, and one KiB less than a
    // single budget still gives 1. With 2 cores, room for four budgets gives 2.
    int size;
  } cases[] = {
      {8, std::nullopt, 4},
      {2, std::nullopt, 2},
      {1, std::nullopt, 1},
      {0, std::nullopt, 1},  // a platform that cannot tell
      {8, floor + 4 * budget, 4},
      {8, floor + 4 * budget - 1, 3},
      {8, floor + 2 * budget, 2},
      {8, floor + budget - 1, 1},
      {8, 0, 1},
      {2, floor + 4 * budget, 2},
  };
  // In a failure message, -1 KiB stands for an unknown amount of memory.
  for (const auto& c : cases)
    EXPECT_EQ(PdfWorkerPool::sizeFor(c.cores, c.available, std::nullopt), c.size)
        << c.cores << " cores, " << c.available.value_or(-1) << " KiB";
}

TEST(PdfWorkerPool, DocumentsOpenedTogetherSpreadOverTheWorkersAndOneAtATimeKeepsOne) {
  test::WorkerStarts starts;
  auto pool = realPool(&starts, 3);

  // One file after another: the one worker serves them all.
  for (int i = 0; i < 3; ++i) {
    auto document = runTask(pool->open(letter(), std::nullopt));
    ASSERT_TRUE(document);
    // Closing before the next open leaves the worker idle again, which is why the count below
    // stays at 1.
    runTask(document->close());
  }
  EXPECT_EQ(starts.count, 1);

  // Four at once: every worker gets one, the fourth goes to a least busy one.
  const auto documents = runTask(openAtOnce(*pool, 4));
  // Counts from the start of the test: the worker from the loop above is reused and two more join
  // it.
  EXPECT_EQ(starts.count, 3);
  EXPECT_EQ(pool->runningWorkers(), 3);
  int open = 0;
  for (int i = 0; i < pool->size(); ++i) {
    // At least one document in each of three workers and four in total leaves only one split: two,
    // one and one, in whatever order.
    EXPECT_GE(pool->worker(i).openDocuments(), 1) << i;
    open += pool->worker(i).openDocuments();
  }
  EXPECT_EQ(open, 4);
  for (const auto& document : documents) {
    ASSERT_TRUE(document);
    EXPECT_TRUE(runTask(document->textOfPage(2))->contains("lighthouse keeper wrote every day"));
    runTask(document->close());
  }
  runTask(pool->shutdown());
  EXPECT_EQ(pool->runningWorkers(), 0);
  // Asks the system about every process ever started, since the pool's own count could reach 0
  // while a process lived on.
  for (const qint64 pid : starts.pids) EXPECT_TRUE(test::processGone(pid));
}

TEST(PdfWorkerPool, AKilledWorkerCostsItsOwnDocumentsOnlyAndIsStartedAgain) {
  test::WorkerStarts starts;
  auto pool = realPool(&starts, 2);
  const auto documents = runTask(openAtOnce(*pool, 2));
  // Two starts for two documents mean one document in each worker, so killing either worker must
  // cost exactly one.
  ASSERT_EQ(starts.count, 2);
  ASSERT_TRUE(documents[0] && documents[1]);
  // Which document lives in which worker: the killed one's reads fail.
  ::kill(static_cast<pid_t>(starts.pids.at(0)), SIGKILL);
  ASSERT_TRUE(test::processGone(starts.pids.at(0)));
  // The process being gone does not mean that the pool has noticed. Waiting here runs the event
  // loop until it has, so the reads below meet a settled state.
  ASSERT_TRUE(QTest::qWaitFor([&] { return pool->runningWorkers() == 1; }, 60000));

  // Which document lives in the killed worker is not fixed, so the test counts failures instead of
  // naming one.
  int crashed = 0;
  for (const auto& document : documents) {
    try {
      EXPECT_TRUE(runTask(document->textOfPage(1))->contains("harbour log"));
    } catch (const PdfWorkerCrash&) {
      // Only this exception counts as the lost worker; any other leaves the loop and fails the
      // test.
      ++crashed;
    }
    // Outside the try, so closing a document whose worker has died must not throw either.
    runTask(document->close());
  }
  EXPECT_EQ(crashed, 1);

  // The next two open in the survivor and in a fresh worker.
  const auto again = runTask(openAtOnce(*pool, 2));
  // Two at first and one replacement: the survivor was kept, not restarted.
  EXPECT_EQ(starts.count, 3);
  for (const auto& document : again) {
    ASSERT_TRUE(document);
    EXPECT_TRUE(runTask(document->textOfPage(1))->contains("harbour log"));
    runTask(document->close());
  }
  runTask(pool->shutdown());
}

// A worker killed just after it started (before its greeting) is started
// again: the pool keeps reading PDFs in its workers.
TEST(PdfWorkerPool, AWorkerKilledJustAfterItStartedIsStartedAgain) {
  test::WorkerStarts starts;
  qint64 killed = 0;
  auto pool = PdfWorkerPool::create(
      [&starts, &killed]() -> QCoro::Task<std::shared_ptr<PdfWorkerChannel>> {
        // The coroutine captures nothing and takes its pointers as parameters, because parameters
        // are copied into the coroutine's frame. Captures would live in this temporary lambda,
        // which is gone by the time the coroutine resumes.
        return [](test::WorkerStarts* starts, qint64* killed) -> QCoro::Task<std::shared_ptr<PdfWorkerChannel>> {
          // Read before startCounted adds this start to the count; afterwards no start would look
          // like the first.
          const bool first = starts->count == 0;
          auto starting = test::startCounted(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}, starts);
          std::shared_ptr<PdfWorkerChannel> channel = co_await starting;
          if (first) {
            *killed = static_cast<ProcessPdfWorkerChannel*>(channel.get())->processId();
            ::kill(static_cast<pid_t>(*killed), SIGKILL);
          }
          // The killed worker's channel is handed over like any other, so the pool has to find out
          // about the death by itself.
          co_return channel;
        }(&starts, &killed);
      },
      2);
  const auto documents = runTask(openAtOnce(*pool, 3));
  EXPECT_FALSE(pool->hasGivenUp());
  // Two workers and one replacement for the killed one; the third document shares a worker.
  EXPECT_EQ(starts.count, 3);
  EXPECT_EQ(pool->runningWorkers(), 2);
  for (const auto& document : documents) {
    ASSERT_TRUE(document);
    EXPECT_TRUE(runTask(document->textOfPage(1))->contains("harbour log"));
    runTask(document->close());
  }
  EXPECT_TRUE(test::processGone(killed));
  runTask(pool->shutdown());
}

TEST(PdfWorkerPool, AWorkerThatCannotBeHadSendsEveryPdfInProcess) {
  test::WorkerStarts starts;
  auto pool = PdfWorkerPool::create(
      [&starts] {
        return test::startCounted(QStringLiteral(CARTOLAN_FAKE_PDF_WORKER), {QStringLiteral("exit")}, &starts);
      },
      3);
  WorkerPdfDocumentSource source(std::make_unique<SafDocumentSource>(FileByteReader::shared()), pool);
  // Asked before any open, while the pool has not yet tried a worker, so the figures still follow
  // its size of 3.
  EXPECT_EQ(source.readsAtOnce(), 3);
  EXPECT_EQ(source.filesInFlight(), 3 * WorkerPdfDocumentSource::kFilesPerWorker);
  EXPECT_EQ(source.kindsReadApart(), QStringList{QStringLiteral("pdf")});
  // The second round shows that giving up lasts: it gets its handle without another start, so the
  // count below stays at kStartTries over both opens.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto handle = runTask(source.open(letter(), QStringLiteral("pdf"), std::nullopt));
    ASSERT_TRUE(handle);
    // The handle's type shows who read the file: a PdfHandle comes from the source in this
    // process, not from a worker.
    EXPECT_TRUE(dynamic_cast<PdfHandle*>(handle.get()));
    runTask(handle->close());
  }
  EXPECT_TRUE(pool->hasGivenUp());
  EXPECT_EQ(starts.count, PdfWorkerClient::kStartTries);
  // Read in this process, one file at a time is all it gains from.
  EXPECT_EQ(source.readsAtOnce(), 1);
  EXPECT_EQ(source.filesInFlight(), 1);
  EXPECT_TRUE(source.kindsReadApart().isEmpty());
}

}  // namespace
}  // namespace cartolan
