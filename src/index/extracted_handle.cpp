#include "index/extracted_handle.h"

#include <QThreadPool>

#include "data/long_work_pool.h"
#include "index/off_thread.h"
#include "index/office_reader.h"

namespace cartolan {

QCoro::Task<std::unique_ptr<DocumentHandle>> ExtractedHandle::open(std::shared_ptr<const ByteReader> reader,
                                                                   QString path, QString ext) {
  // Extraction unpacks and parses whole archives: keep it off the UI thread too.
  auto work = runOffThread(
      longWorkPool(),
      [reader = std::move(reader), path, ext]() -> std::optional<ExtractedDocument> {
        const QByteArray bytes = reader->read(path);
        if (bytes.isEmpty()) return std::nullopt;
        return extractByExtension(bytes, ext);
      });
  std::optional<ExtractedDocument> document = co_await std::move(work);
  if (!document) co_return std::unique_ptr<DocumentHandle>();
  co_return std::make_unique<ExtractedHandle>(std::move(*document));
}

QCoro::Task<std::optional<QString>> ExtractedHandle::textOfPage(int page) {
  if (page != 1) co_return std::nullopt;
  // A copy of its own: QCoro's return_value moves from any lvalue it is given,
  // which would leave the next request for the page an empty text.
  std::optional<QString> text = m_document.text;
  co_return text;
}

QCoro::Task<std::optional<RenderedPage>> ExtractedHandle::renderPage(int, int) { co_return std::nullopt; }

QCoro::Task<> ExtractedHandle::close() { co_return; }

}  // namespace cartolan
