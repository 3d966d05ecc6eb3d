#include "index/worker_pdf_document_source.h"

#include <utility>

#include "index/pdf_worker_crash.h"

namespace cartolan {

namespace {

// A dropped document is still closed in the worker, or the worker would
// never count as idle again.
QCoro::Task<> closeDropped(std::unique_ptr<PdfWorkerDocument> document) {
  auto closing = document->close();
  co_await closing;
}

class WorkerPdfHandle final : public DocumentHandle {
 public:
  explicit WorkerPdfHandle(std::unique_ptr<PdfWorkerDocument> document) : m_document(std::move(document)) {}
  ~WorkerPdfHandle() override {
    if (!m_document->isClosed()) QCoro::Task<> closing = closeDropped(std::move(m_document));
  }

  int pageCount() const override { return m_document->pageCount(); }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override { return m_document->textOfPage(page); }
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
    return m_document->renderPage(page, edge);
  }
  QCoro::Task<> close() override { return m_document->close(); }
  bool readsApart() const override { return true; }

 private:
  std::unique_ptr<PdfWorkerDocument> m_document;
};

}  // namespace

WorkerPdfDocumentSource::WorkerPdfDocumentSource(std::unique_ptr<DocumentSource> inProcess,
                                                 std::shared_ptr<PdfWorkerPool> workers)
    : m_inProcess(std::move(inProcess)), m_workers(std::move(workers)) {}

WorkerPdfDocumentSource::WorkerPdfDocumentSource(std::unique_ptr<DocumentSource> inProcess,
                                                 std::shared_ptr<PdfWorkerClient> client)
    : WorkerPdfDocumentSource(std::move(inProcess), PdfWorkerPool::of(std::move(client))) {}

int WorkerPdfDocumentSource::readsAtOnce() const { return m_workers->hasGivenUp() ? 1 : m_workers->size(); }

int WorkerPdfDocumentSource::filesInFlight() const {
  return m_workers->hasGivenUp() ? 1 : m_workers->size() * kFilesPerWorker;
}

bool WorkerPdfDocumentSource::isThere(const QString& uri) const { return m_inProcess->isThere(uri); }

QStringList WorkerPdfDocumentSource::kindsReadApart() const {
  return m_workers->hasGivenUp() ? QStringList() : QStringList{QStringLiteral("pdf")};
}

QCoro::Task<std::unique_ptr<DocumentHandle>> WorkerPdfDocumentSource::open(QString uri, QString ext,
                                                                           std::optional<qint64> size) {
  if (ext == u"pdf") {
    try {
      auto opening = m_workers->open(uri, size);
      std::unique_ptr<PdfWorkerDocument> document = co_await opening;
      if (!document) co_return std::unique_ptr<DocumentHandle>();
      co_return std::make_unique<WorkerPdfHandle>(std::move(document));
    } catch (const PdfWorkerUnavailable&) {
      // No worker for the rest of the run: this PDF, like every later one,
      // is read in this process.
    }
  }
  auto opening = m_inProcess->open(std::move(uri), std::move(ext), size);
  co_return co_await opening;
}

}  // namespace cartolan
