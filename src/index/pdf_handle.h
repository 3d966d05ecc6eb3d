// An open PDF read in this process through the shared PDF engine.
#pragma once

#include <memory>
#include <optional>

#include "index/document_source.h"
#include "index/pdf_engine.h"

namespace cartolan {

class PdfHandle final : public DocumentHandle {
 public:
  // Opens the PDF at `path`. When `size` is not given it is taken from the
  // reader (0 when the file is missing); a size below 1 gives none without
  // reading the file. Throws UserError when the file cannot be read or the
  // engine cannot open it.
  static QCoro::Task<std::unique_ptr<DocumentHandle>> open(PdfEngine& engine, std::shared_ptr<const ByteReader> reader,
                                                           QString path, std::optional<qint64> size);

  PdfHandle(PdfEngine& engine, int document, int pageCount);
  // A handle dropped without close() still gives its document back to the engine.
  ~PdfHandle() override;

  int pageCount() const override { return m_pageCount; }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override;
  QCoro::Task<PageText> pageText(int page) override;
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override;
  QCoro::Task<> close() override;

 private:
  bool holds(int page) const { return m_open && page >= 1 && page <= m_pageCount; }

  PdfEngine& m_engine;
  int m_document;
  int m_pageCount;
  bool m_open = true;
};

}  // namespace cartolan
