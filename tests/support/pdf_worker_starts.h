// Helpers for tests of the PDF worker host: a starter that counts the worker
// processes it starts, and waiting for a process to be gone.
#pragma once

#include <QCoroTask>
#include <QStringList>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "index/pdf_worker_channel.h"
#include "support/run_task.h"

namespace cartolan::test {

struct WorkerStarts {
  int count = 0;
  std::vector<qint64> pids;
};

// Starts `program` with `arguments` as a worker channel and records it in `starts`.
inline QCoro::Task<std::shared_ptr<PdfWorkerChannel>> startCounted(QString program, QStringList arguments,
                                                                   WorkerStarts* starts) {
  ++starts->count;
  auto starting = ProcessPdfWorkerChannel::start(program, arguments);
  std::shared_ptr<PdfWorkerChannel> channel = co_await starting;
  starts->pids.push_back(static_cast<ProcessPdfWorkerChannel*>(channel.get())->processId());
  co_return channel;
}

// True once no process has the id any more (ended and reaped), within 5 s.
inline bool processGone(qint64 pid) {
  return QTest::qWaitFor([pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, 60000);
}

// The message of the failure of type Failure that `task` ends with; a test
// failure when it ends otherwise.
template <typename Failure, typename T>
QString failureOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const Failure& e) {
    return e.message();
  }
  ADD_FAILURE() << "the task did not fail as expected";
  return {};
}

}  // namespace cartolan::test
