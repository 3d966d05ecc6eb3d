// Runs a client's call against a hostile server while the test's thread, the
// user-interface thread of the client, is busy for a while, as a window's
// thread is when it lays out a large page: whatever arrives meanwhile must
// wait in the socket, not in the process. Measures how far the heap grows.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "support/bounded_run.h"
#include "support/hostile_http_server.h"
#include "support/run_task.h"

namespace cartolan::test {

template <typename T>
struct BusyRun {
  std::optional<T> value;  // none when the call did not end in time
  qint64 peakGrowthBytes = 0;
};

// Starts `task`; once `server` has begun to answer (its first bytes went
// out), blocks this thread for `busy`, then runs the event loop until the
// task ends, at most `patienceMs`.
template <typename T>
BusyRun<T> runWhileBusy(const HostileHttpServer& server, QCoro::Task<T> task,
                        std::chrono::milliseconds busy = std::chrono::seconds(2), int patienceMs = 60000) {
  const HeapGrowth heap;
  const qint64 before = server.bytesWritten();
  Started<T> started(std::move(task));
  server.waitForBytes(before + 1);
  std::this_thread::sleep_for(busy);
  // Not QTest::qWaitFor: it sleeps between its turns of the loop, and a
  // stream that gives the loop a turn every so many lines would crawl.
  const QDeadlineTimer patience(patienceMs);
  while (!started.done() && !patience.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  BusyRun<T> run;
  run.value = std::move(started.value);
  run.peakGrowthBytes = heap.peakBytes();
  return run;
}

}  // namespace cartolan::test
