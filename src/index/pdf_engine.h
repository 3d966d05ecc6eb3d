// The PDF engine (QtPdf over PDFium) and the one thread it runs on. PDFium is not
// thread-safe and QtPdf is synchronous, so every call into it goes through this
// class, which runs it on its own dedicated thread and lets the caller await the
// result. Documents are named by numbers; the engine owns them until closed.
#pragma once

#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <map>
#include <memory>
#include <optional>

#include "index/byte_reader.h"
#include "index/rendered_page.h"

namespace cartolan {

class PdfEngine {
 public:
  // Files up to this size are read into memory whole, with one read; larger
  // files are read in the ranges the engine asks for.
  static constexpr qint64 kInMemoryLimit = 48 * 1024 * 1024;

  struct Opened {
    int document = 0;
    int pageCount = 0;
  };

  PdfEngine();
  // Closes every document still open.
  ~PdfEngine();
  PdfEngine(const PdfEngine&) = delete;
  PdfEngine& operator=(const PdfEngine&) = delete;

  // The engine of this process, made on first use and kept until the process ends.
  static PdfEngine& shared();

  // Opens the PDF at `path`, `size` bytes long (at least 1), read through
  // `reader`. Throws UserError when the file cannot be read or is not a PDF
  // this engine can open (damaged, or protected by a password: the message then
  // says "password").
  QCoro::Task<Opened> open(std::shared_ptr<const ByteReader> reader, QString path, qint64 size);
  // The text of page `page` (1-based) as tidyPdfPageText leaves it, or none
  // when the page has no text. None for a page out of range or a document that
  // is not open.
  QCoro::Task<std::optional<QString>> textOfPage(int document, int page);
  // The page drawn opaque on white with its longer side `edge` pixels, or none.
  QCoro::Task<std::optional<RenderedPage>> renderPage(int document, int page, int edge);
  // Closes the document; nothing happens when it is not open.
  QCoro::Task<> close(int document);
  // Closes the document without waiting, for handles that are dropped unclosed.
  void release(int document);

 private:
  struct Document;

  // Every member below is touched only on the engine thread.
  Document* find(int document);

  QThreadPool m_thread;  // at most one thread, which never expires
  std::map<int, std::unique_ptr<Document>> m_documents;
  std::atomic<int> m_nextDocument{1};
};

// The pixel size of a PDF page of w × h points drawn at `edge`: the longer side
// becomes `edge` and the other keeps the page's proportions (halves rounded away
// from zero; never below 1). None for a page or edge without area.
std::optional<QSize> pdfRenderSize(double w, double h, int edge);

}  // namespace cartolan
