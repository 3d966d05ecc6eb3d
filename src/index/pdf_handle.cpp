/*
 * Opens a PDF on the engine and forwards page requests under the document number the engine
 * returned. Each page request is first checked against the handle's open flag and page count, so
 * one that fails gets an empty answer without reaching the engine. The engine is held by reference
 * and must outlive the handle.
 */
#include "index/pdf_handle.h"

#include <QThreadPool>

#include "data/long_work_pool.h"
#include "index/off_thread.h"

namespace cartolan {

QCoro::Task<std::unique_ptr<DocumentHandle>> PdfHandle::open(PdfEngine& engine,
                                                             std::shared_ptr<const ByteReader> reader, QString path,
                                                             std::optional<qint64> size) {
  qint64 length = 0;
  if (size) {
    length = *size;
  } else {
    // The lambda copies reader and path because both are moved into engine.open afterwards.
    auto work = runOffThread(longWorkPool(),
                                   [reader, path] { return reader->sizeOf(path); });
    length = co_await std::move(work);
  }
  if (length < 1) co_return std::unique_ptr<DocumentHandle>();
  auto opening = engine.open(std::move(reader), std::move(path), length);
  const PdfEngine::Opened opened = co_await std::move(opening);
  co_return std::make_unique<PdfHandle>(engine, opened.document, opened.pageCount);
}

PdfHandle::PdfHandle(PdfEngine& engine, int document, int pageCount)
    : m_engine(engine), m_document(document), m_pageCount(pageCount) {}

PdfHandle::~PdfHandle() {
  // A destructor cannot await, hence release() rather than close(); after close() the flag is
  // false and nothing is released twice.
  if (m_open) m_engine.release(m_document);
}

QCoro::Task<std::optional<QString>> PdfHandle::textOfPage(int page) {
  QCoro::Task<PageText> reading = pageText(page);
  PageText read = co_await std::move(reading);
  co_return std::move(read.text);
}

QCoro::Task<PageText> PdfHandle::pageText(int page) {
  // With 12 pages, 0 and 13 both end here.
  if (!holds(page)) co_return PageText{};
  auto reading = m_engine.textOfPage(m_document, page);
  co_return co_await std::move(reading);
}

QCoro::Task<std::optional<RenderedPage>> PdfHandle::renderPage(int page, int edge) {
  if (!holds(page)) co_return std::nullopt;
  auto rendering = m_engine.renderPage(m_document, page, edge);
  co_return co_await std::move(rendering);
}

QCoro::Task<> PdfHandle::close() {
  if (!m_open) co_return;
  // Cleared before the await, so a second close() or the destructor does nothing while this one is
  // suspended.
  m_open = false;
  auto closing = m_engine.close(m_document);
  co_await std::move(closing);
}

}  // namespace cartolan
