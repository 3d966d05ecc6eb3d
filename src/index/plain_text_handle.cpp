#include "index/plain_text_handle.h"

#include <QThreadPool>

#include "index/extracted_document.h"
#include "data/long_work_pool.h"
#include "index/off_thread.h"
#include "index/text_decoding.h"

namespace cartolan {

QCoro::Task<std::unique_ptr<DocumentHandle>> PlainTextHandle::open(std::shared_ptr<const ByteReader> reader,
                                                                   QString path) {
  // Read up to the text budget, never whole: three bytes give at least one unit
  // in every encoding read here, so the head always fills the budget.
  auto work = runOffThread(longWorkPool(), [reader = std::move(reader), path] {
    constexpr qint64 kHeadBytes = 3 * kExtractedTextBudget;
    const qint64 size = reader->sizeOf(path);
    const QByteArray head = reader->read(path, 0, kHeadBytes);
    return decodeTextHead(head, size > head.size(), kExtractedTextBudget);
  });
  QString text = co_await std::move(work);
  co_return std::make_unique<PlainTextHandle>(std::move(text));
}

QCoro::Task<std::optional<QString>> PlainTextHandle::textOfPage(int page) {
  if (page != 1) co_return std::nullopt;
  // A copy of its own: QCoro's return_value moves from any lvalue it is given,
  // which would leave the next request for the page an empty text.
  std::optional<QString> text = m_text;
  co_return text;
}

QCoro::Task<std::optional<RenderedPage>> PlainTextHandle::renderPage(int, int) { co_return std::nullopt; }

QCoro::Task<> PlainTextHandle::close() { co_return; }

}  // namespace cartolan
