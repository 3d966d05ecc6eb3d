// The document source of the shipped program: PDFs are opened in the PDF
// worker processes, every other file by the in-process source it wraps. When no
// worker can be had, PDFs too are read in this process, for the rest of the run.
#pragma once

#include <memory>

#include "index/document_source.h"
#include "index/pdf_worker_client.h"
#include "index/pdf_worker_pool.h"

namespace cartolan {

class WorkerPdfDocumentSource final : public DocumentSource {
 public:
  // Files kept open in each worker. Between a file's reads the worker would
  // wait while this process judges the file's text, cuts it into passages and
  // stores it, about a third of each file's time; with the next files' pages
  // already asked for, it goes on with them meanwhile. This process reads
  // other files between its answers too, which come the later for it: five
  // files keep the worker busy. A crash then costs only the file whose page
  // the worker was reading: the others open in it are read again in the next
  // worker.
  static constexpr int kFilesPerWorker = 5;

  WorkerPdfDocumentSource(std::unique_ptr<DocumentSource> inProcess, std::shared_ptr<PdfWorkerPool> workers);
  // Over the one worker of `client`.
  WorkerPdfDocumentSource(std::unique_ptr<DocumentSource> inProcess, std::shared_ptr<PdfWorkerClient> client);

  // A PDF gives a handle over the worker, or an in-process handle once the
  // client has given up. Worker crashes and failure replies reach the caller.
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override;
  // One file for each worker of the pool.
  int readsAtOnce() const override;
  // kFilesPerWorker for each worker of the pool.
  int filesInFlight() const override;
  // PDFs, while the pool has not given up.
  QStringList kindsReadApart() const override;
  bool isThere(const QString& uri) const override;

 private:
  std::unique_ptr<DocumentSource> m_inProcess;
  std::shared_ptr<PdfWorkerPool> m_workers;
};

}  // namespace cartolan
