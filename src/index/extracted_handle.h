// An office or e-book file read into one text: the text is its only page, it
// has no image, and it carries the title and author the reader found.
#pragma once

#include <memory>

#include "index/document_source.h"

namespace cartolan {

class ExtractedHandle final : public DocumentHandle, public DocumentMetadataSource {
 public:
  // Reads the whole file and extracts its text by its extension. An empty file,
  // or one the reader for `ext` cannot read, gives none. Throws UserError when
  // the file cannot be read.
  static QCoro::Task<std::unique_ptr<DocumentHandle>> open(std::shared_ptr<const ByteReader> reader, QString path,
                                                           QString ext);

  explicit ExtractedHandle(ExtractedDocument document) : m_document(std::move(document)) {}

  int pageCount() const override { return 1; }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override;
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override;
  QCoro::Task<> close() override;
  const DocumentMetadata& metadata() const override { return m_document.metadata; }

 private:
  ExtractedDocument m_document;
};

}  // namespace cartolan
