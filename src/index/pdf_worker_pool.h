// Several PDF workers for readers that keep several files in flight. Each
// worker is a PdfWorkerClient of its own, with its own crash isolation, time-
// outs, idle stop and restarts: a PDF that crashes or hangs one worker costs
// that worker's documents, never the others'. A document opens in the worker
// with the least work; workers start only when they are needed, so that one
// file at a time keeps one worker.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "index/pdf_worker_client.h"

namespace cartolan {

class PdfWorkerPool : public std::enable_shared_from_this<PdfWorkerPool> {
 public:
  // Most workers by default, however many cores there are.
  static constexpr int kMostWorkers = 4;
  // Memory set aside for each worker (its engine and the pages it draws)
  // beyond the free memory the deep read keeps for the computer.
  static constexpr qint64 kWorkerBudgetKiB = 262144;

  // How many workers: one per core, at most kMostWorkers; no more than fit
  // in the workers' share of the computer's memory (`physicalBytes`) at
  // their limit each (pdfWorkersMemoryFor, pdfWorkerMemoryLimitFor), which
  // makes fewer on a computer under 8 GiB; and fewer while the memory they
  // would take leaves less free than the deep read's floor; always at least
  // one. Unknown memory bounds nothing.
  static int sizeFor(int cores, std::optional<qint64> availableKiB, std::optional<qint64> physicalBytes);
  // sizeFor this computer now.
  static int defaultSize();

  static std::shared_ptr<PdfWorkerPool> create(PdfWorkerStarter starter = ProcessPdfWorkerChannel::startWorker,
                                               int size = defaultSize(), PdfWorkerLimits limits = {});
  // A pool of the one given worker client.
  static std::shared_ptr<PdfWorkerPool> of(std::shared_ptr<PdfWorkerClient> client);

  // Opens the PDF in the least busy worker (see PdfWorkerClient::open). A
  // worker that ends is started again; once any worker's starts kept failing,
  // throws PdfWorkerUnavailable, as the client does: every later PDF is then
  // read in process.
  QCoro::Task<std::unique_ptr<PdfWorkerDocument>> open(QString uri, std::optional<qint64> size);
  // Stops every running worker; completes when they have ended.
  QCoro::Task<> shutdown();

  int size() const { return int(m_workers.size()); }
  bool hasGivenUp() const;
  int runningWorkers() const;
  const PdfWorkerClient& worker(int index) const { return *m_workers.at(index).client; }

 private:
  struct Worker {
    std::shared_ptr<PdfWorkerClient> client;
    int opening = 0;  // opens sent to it and not yet answered
  };
  explicit PdfWorkerPool(std::vector<Worker> workers) : m_workers(std::move(workers)) {}
  int pick() const;

  std::vector<Worker> m_workers;
};

// The pool of this process, made on first use; it ends its workers when the
// application object goes.
std::shared_ptr<PdfWorkerPool> sharedPdfWorkerPool();

}  // namespace cartolan
