#include "index/worker_pdf_document_source.h"

#include <QObject>
#include <exception>
#include <utility>

#include "index/pdf_worker_crash.h"
#include "index/wakeup.h"

namespace cartolan {

namespace {

// A dropped document is still closed in the worker, or the worker would
// never count as idle again.
QCoro::Task<> closeDropped(std::unique_ptr<PdfWorkerDocument> document) {
  auto closing = document->close();
  co_await closing;
}

// A page the worker draws, and whether it is drawn yet; shared by the drawing
// and whoever waits for it, who may stop waiting first.
struct Drawing {
  bool over = false;
  std::optional<RenderedPage> page;
  std::exception_ptr failure;
  Wakeup done;  // when it is over, or when the wait is stopped
};

// Awaits the worker's page into `into`, to its end, whether or not anyone
// still waits: the request holds nothing of the handle that asked for it.
QCoro::Task<> drawInto(QCoro::Task<std::optional<RenderedPage>> drawing, std::shared_ptr<Drawing> into) {
  try {
    into->page = co_await std::move(drawing);
  } catch (...) {
    into->failure = std::current_exception();
  }
  into->over = true;
  into->done.wake();
}

class WorkerPdfHandle final : public DocumentHandle {
 public:
  explicit WorkerPdfHandle(std::unique_ptr<PdfWorkerDocument> document) : m_document(std::move(document)) {}
  ~WorkerPdfHandle() override {
    if (m_document && !m_document->isClosed()) QCoro::Task<> closing = closeDropped(std::move(m_document));
  }

  int pageCount() const override { return m_document->pageCount(); }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override { return m_document->textOfPage(page); }
  QCoro::Task<PageText> pageText(int page) override { return m_document->pageText(page); }
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
    return m_document->renderPage(page, edge);
  }

  // A page being drawn in the worker for recognition is not waited for once
  // recognition stops: a page takes seconds, and far longer on a busy
  // computer, and the pause or the program's end would wait for each one.
  // The worker draws it all the same and the image is dropped as it comes.
  QCoro::Task<std::optional<RenderedPage>> renderPageUnlessStopped(int page, int edge,
                                                                   QPointer<RecognitionStop> stop) override {
    if (stop && stop->isStopped()) throw RecognitionStopped();
    m_stop = stop;
    auto drawing = std::make_shared<Drawing>();
    QMetaObject::Connection stopping;
    if (stop)
      stopping = QObject::connect(stop.data(), &RecognitionStop::stopped, stop.data(),
                                  [done = drawing->done] { done.wake(); });
    // Named, and left to run to its end when dropped: QCoro finishes a
    // coroutine whose task is gone.
    QCoro::Task<> drawn = drawInto(m_document->renderPage(page, edge), drawing);
    co_await drawing->done;
    QObject::disconnect(stopping);
    if (!drawing->over) throw RecognitionStopped();
    if (drawing->failure) std::rethrow_exception(drawing->failure);
    if (stop && stop->isStopped()) throw RecognitionStopped();
    co_return std::move(drawing->page);
  }

  QCoro::Task<> close() override {
    if (m_stop && m_stop->isStopped()) {
      // The close waits in the worker behind the pages still being drawn
      // there; the worker is told all the same, and nobody waits for it.
      QCoro::Task<> closing = closeDropped(std::move(m_document));
      co_return;
    }
    QCoro::Task<> closing = m_document->close();
    co_await std::move(closing);
  }

 private:
  std::unique_ptr<PdfWorkerDocument> m_document;
  // The switch of the last page drawn for recognition, if any.
  QPointer<RecognitionStop> m_stop;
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
