/*
 * Spreads PDF opens over a set of worker clients that is fixed when the pool is built, sized from
 * cores and memory. An open refuses if a worker has given up, otherwise picks the least loaded one
 * and counts itself there until it finishes. Those counts live in the pool, while the documents
 * and processes belong to the clients.
 */
#include "index/pdf_worker_pool.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>

#include "index/memory_ceiling.h"
#include "index/pdf_worker_crash.h"
#include "index/pdf_worker_loop.h"

namespace cartolan {

int PdfWorkerPool::sizeFor(int cores, std::optional<qint64> availableKiB, std::optional<qint64> physicalBytes) {
  int size = std::clamp(cores, 1, kMostWorkers);
  // With 4 GiB of physical memory the share is at most 2 GiB and the limit 1 GiB, so at most two
  // workers remain.
  if (const std::optional<qint64> together = pdfWorkersMemoryFor(physicalBytes))
    size = std::clamp(int(*together / pdfWorkerMemoryLimitFor(physicalBytes)), 1, size);
  if (availableKiB)
    while (size > 1 && *availableKiB - size * kWorkerBudgetKiB < MemoryCeiling::kFreeFloorKiB) --size;
  return size;
}

int PdfWorkerPool::defaultSize() {
  return sizeFor(QThread::idealThreadCount(), ProcMemoryReader().availableKiB(), physicalMemoryBytes());
}

// A size below one still makes one worker, because pick() falls back to index 0 and needs it to
// exist.
std::shared_ptr<PdfWorkerPool> PdfWorkerPool::create(PdfWorkerStarter starter, int size, PdfWorkerLimits limits) {
  std::vector<Worker> workers;
  for (int i = 0; i < std::max(size, 1); ++i) workers.push_back({PdfWorkerClient::create(starter, limits)});
  return std::shared_ptr<PdfWorkerPool>(new PdfWorkerPool(std::move(workers)));
}

std::shared_ptr<PdfWorkerPool> PdfWorkerPool::of(std::shared_ptr<PdfWorkerClient> client) {
  std::vector<Worker> workers;
  workers.push_back({std::move(client)});
  return std::shared_ptr<PdfWorkerPool>(new PdfWorkerPool(std::move(workers)));
}

bool PdfWorkerPool::hasGivenUp() const {
  return std::any_of(m_workers.begin(), m_workers.end(), [](const Worker& w) { return w.client->hasGivenUp(); });
}

int PdfWorkerPool::runningWorkers() const {
  return int(std::count_if(m_workers.begin(), m_workers.end(), [](const Worker& w) { return w.client->isRunning(); }));
}

int PdfWorkerPool::pick() const {
  // The least work first; between equals a running worker before one that
  // would have to start, then the first.
  int best = 0;
  // Unanswered opens count as load, so that several started together spread out instead of
  // choosing the same worker.
  auto load = [](const Worker& w) { return w.client->openDocuments() + w.opening; };
  for (int i = 1; i < size(); ++i) {
    const Worker& candidate = m_workers[i];
    const Worker& current = m_workers[best];
    if (load(candidate) < load(current) ||
        (load(candidate) == load(current) && candidate.client->isRunning() && !current.client->isRunning()))
      best = i;
  }
  return best;
}

QCoro::Task<std::unique_ptr<PdfWorkerDocument>> PdfWorkerPool::open(QString uri, std::optional<qint64> size) {
  for (const Worker& w : m_workers)
    if (w.client->hasGivenUp()) throw PdfWorkerUnavailable(w.client->gaveUpReason());
  // Keeps the pool alive across the await, since `done` writes into m_workers when the coroutine
  // ends.
  std::shared_ptr<PdfWorkerPool> self = shared_from_this();
  const int index = pick();
  std::shared_ptr<PdfWorkerClient> client = m_workers[index].client;
  ++m_workers[index].opening;
  // Lowers the count on a throw as well as on success; otherwise a failed open would make its
  // worker look busy forever.
  struct Done {
    int& opening;
    ~Done() { --opening; }
  } done{m_workers[index].opening};
  auto opening = client->open(std::move(uri), size);
  co_return co_await opening;
}

QCoro::Task<> PdfWorkerPool::shutdown() {
  // Copied so that the loop never touches the pool after a suspension.
  std::vector<std::shared_ptr<PdfWorkerClient>> clients;
  for (const Worker& w : m_workers) clients.push_back(w.client);
  for (const auto& client : clients) {
    auto stopping = client->shutdown();
    co_await stopping;
  }
}

// The exit routine drops only this reference; a caller still holding the pointer keeps the pool
// alive.
std::shared_ptr<PdfWorkerPool> sharedPdfWorkerPool() {
  static std::shared_ptr<PdfWorkerPool> pool;
  if (!pool) {
    pool = PdfWorkerPool::create();
    // Ends the workers while the application object still exists.
    qAddPostRoutine([] { pool.reset(); });
  }
  return pool;
}

}  // namespace cartolan
