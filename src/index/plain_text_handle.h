// A plain-text file: its decoded text is its only page, and it has no image.
#pragma once

#include <memory>

#include "index/document_source.h"

namespace cartolan {

class PlainTextHandle final : public DocumentHandle {
 public:
  // Reads and decodes the whole file; an empty file gives a handle with an empty
  // page. Throws UserError when the file cannot be read.
  static QCoro::Task<std::unique_ptr<DocumentHandle>> open(std::shared_ptr<const ByteReader> reader, QString path);

  explicit PlainTextHandle(QString text) : m_text(std::move(text)) {}

  int pageCount() const override { return 1; }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override;
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override;
  QCoro::Task<> close() override;

 private:
  QString m_text;
};

}  // namespace cartolan
