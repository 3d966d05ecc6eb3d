#include "index/document_source.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "data/file_types.h"
#include "index/extracted_handle.h"
#include "index/image_handle.h"
#include "index/office_reader.h"
#include "index/pdf_handle.h"
#include "index/plain_text_handle.h"
#include "index/worker_pdf_document_source.h"

namespace cartolan {

QCoro::Task<std::optional<RenderedPage>> DocumentHandle::renderPageUnlessStopped(int page, int edge,
                                                                                 QPointer<RecognitionStop> stop) {
  const auto stopped = [&stop, watched = !stop.isNull()] { return watched && (!stop || stop->isStopped()); };
  if (stopped()) throw RecognitionStopped();
  QCoro::Task<std::optional<RenderedPage>> rendering = renderPage(page, edge);
  std::optional<RenderedPage> image = co_await std::move(rendering);
  if (stopped()) throw RecognitionStopped();
  co_return image;
}

QCoro::Task<std::optional<QString>> DocumentHandle::contentKeyOfLastDrawing() { co_return std::nullopt; }

QCoro::Task<PageText> DocumentHandle::pageText(int page) {
  // Awaited in a statement of its own: a co_await inside a braced
  // initialiser is not safe with every compiler.
  QCoro::Task<std::optional<QString>> reading = textOfPage(page);
  PageText read;
  read.text = co_await std::move(reading);
  co_return read;
}

SafDocumentSource::SafDocumentSource(std::shared_ptr<const ByteReader> reader) : m_reader(std::move(reader)) {}

QCoro::Task<std::unique_ptr<DocumentHandle>> SafDocumentSource::open(QString uri, QString ext,
                                                                     std::optional<qint64> size) {
  // Each task is made in a statement of its own: temporaries inside a co_await
  // expression are not reliably destroyed once by GCC 12.
  std::optional<QCoro::Task<std::unique_ptr<DocumentHandle>>> opening;
  if (ext == u"pdf")
    opening.emplace(PdfHandle::open(PdfEngine::shared(), m_reader, std::move(uri), size));
  else if (ext == u"txt")
    opening.emplace(PlainTextHandle::open(m_reader, std::move(uri)));
  else if (isImage(ext))
    opening.emplace(ImageHandle::open(m_reader, std::move(uri)));
  else if (canExtract(ext))
    opening.emplace(ExtractedHandle::open(m_reader, std::move(uri), std::move(ext)));
  if (opening) co_return co_await std::move(*opening);
  co_return std::unique_ptr<DocumentHandle>();
}

bool runsAsShippedExecutable(const QString& executablePath) {
  const QFileInfo info(executablePath);
  const QString resolved = info.canonicalFilePath();
  return QFileInfo(resolved.isEmpty() ? executablePath : resolved).fileName().toLower() == u"cartolan";
}

bool DocumentSource::isThere(const QString&) const { return true; }

bool SafDocumentSource::isThere(const QString& uri) const { return QFileInfo::exists(uri); }

std::unique_ptr<DocumentSource> documentsForPlatform() {
  auto inProcess = std::make_unique<SafDocumentSource>(FileByteReader::shared());
  // Only the shipped program can start itself as the PDF worker. The program
  // does not change while it runs: its path is resolved once.
  static const bool shipped = runsAsShippedExecutable(QCoreApplication::applicationFilePath());
  if (!shipped) return inProcess;
  return std::make_unique<WorkerPdfDocumentSource>(std::move(inProcess), sharedPdfWorkerPool());
}

}  // namespace cartolan
