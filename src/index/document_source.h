// The one interface through which every reader opens files: a DocumentSource
// turns a file into a DocumentHandle that gives page texts and page images.
// Pages count from 1. Handles belong to the caller that opened them, who must
// close them, also when reading failed.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "data/user_error.h"
#include "index/byte_reader.h"
#include "index/extracted_document.h"
#include "index/ocr_service.h"
#include "index/rendered_page.h"

namespace cartolan {

// The text of one page, and whether its reader could give all of it.
struct PageText {
  std::optional<QString> text;  // none: no such page, or the page has no text
  // The characters the page holds by its reader's count when the reader gave
  // fewer: the page's text was cut short, and `text` is only its start.
  // 0 when the reader gave every one.
  qint64 heldChars = 0;

  bool cut() const { return heldChars > 0; }
};

class DocumentHandle {
 public:
  virtual ~DocumentHandle() = default;
  // 1 for every kind of document but PDF and TIFF (a scan of several pages).
  virtual int pageCount() const = 0;
  // The text of page `page`, or none (no such page, or the page has no text).
  virtual QCoro::Task<std::optional<QString>> textOfPage(int page) = 0;
  // textOfPage with what the reader could not give of the page. This default
  // is for readers that always give a page whole.
  virtual QCoro::Task<PageText> pageText(int page);
  // Page `page` drawn with its longer side `edge` pixels (pictures: at most
  // `edge`, never enlarged), or none.
  virtual QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) = 0;
  // renderPage for a page that is to be recognised under `stop` (a null one
  // is never thrown): fails with RecognitionStopped when `stop` is thrown
  // before the page is asked for or while it is drawn. This default waits
  // for the drawing and fails after it; a handle whose drawing goes on
  // elsewhere by itself gives up at once.
  virtual QCoro::Task<std::optional<RenderedPage>> renderPageUnlessStopped(int page, int edge,
                                                                           QPointer<RecognitionStop> stop);
  // The words for pages the document holds that no page number up to
  // pageCount reaches (a scan cut short, or past the most pages read of
  // one); none when there are none.
  virtual std::optional<QString> pagesNotReached() const { return std::nullopt; }
  // A fingerprint (KeptPages::contentKey) of the file holding the bytes the
  // last page drawn was drawn from: empty when the file no longer holds
  // them; none when this handle cannot tell (this default), which leaves
  // the caller to take the file's fingerprint as it is.
  virtual QCoro::Task<std::optional<QString>> contentKeyOfLastDrawing();
  // Releases what the handle holds; the caller asks for no page afterwards.
  virtual QCoro::Task<> close() = 0;
};

// A page of a document of several that cannot be read while the pages
// beside it can (a damaged page of a scan): it costs only itself. The
// message names the page.
class PageNotRead : public UserError {
 public:
  PageNotRead(int page, const QString& message) : UserError(message), m_page(page) {}
  int page() const { return m_page; }

 private:
  int m_page;
};

// An open document that also knows its title and author (office and e-book files).
class DocumentMetadataSource {
 public:
  virtual ~DocumentMetadataSource() = default;
  virtual const DocumentMetadata& metadata() const = 0;
};

// Awaits `use`, work on the open `handle`, and then closes the handle whatever
// happened. The first failure passes on: that of `use`, else that of closing.
template <typename T>
QCoro::Task<T> closingAfter(DocumentHandle& handle, QCoro::Task<T> use) {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>)
      co_await std::move(use);
    else
      result.emplace(co_await std::move(use));
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    QCoro::Task<> closing = handle.close();
    co_await std::move(closing);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

class DocumentSource {
 public:
  virtual ~DocumentSource() = default;
  // Opens the file at `uri`; `ext` is its extension, lower case, without the dot;
  // `size` its length in bytes when the caller knows it. Gives none when no
  // handle takes the extension or the file is empty (a plain-text file is never
  // "empty": it gives a handle with an empty page). Throws UserError when the
  // file cannot be read or the PDF engine cannot open it.
  virtual QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) = 0;
  // How many files its readers gain from keeping open and reading at once:
  // one, unless the source reads in several processes.
  virtual int readsAtOnce() const { return 1; }
  // How many files its readers keep open at once: as many as it reads at
  // once, unless a file's own work between its reads would leave a reader
  // idle.
  virtual int filesInFlight() const { return readsAtOnce(); }
  // The kinds of file (extensions, lower case) it reads in other processes;
  // none when it reads everything in this one. Files of those kinds and files
  // of the others are kept in flight apart, up to filesInFlight of each, so
  // that the processes are never idle while this one reads other files.
  virtual QStringList kindsReadApart() const { return {}; }
  // Whether a file is still at `uri`: one that is not is no fault of the file,
  // and no work to do. Sources over local files ask the file system; a
  // source that cannot tell takes every location for there.
  virtual bool isThere(const QString& uri) const;
};

// Opens documents in this process: PDFs through the shared PDF engine, plain
// text, pictures, and office and e-book files. Owns nothing but its reader;
// every handle it opens belongs to the caller.
class SafDocumentSource final : public DocumentSource {
 public:
  explicit SafDocumentSource(std::shared_ptr<const ByteReader> reader);

  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override;
  bool isThere(const QString& uri) const override;

 private:
  std::shared_ptr<const ByteReader> m_reader;
};

// True when `executablePath` names the shipped program, whatever the case of its
// letters; only the shipped program can start itself as the PDF worker.
bool runsAsShippedExecutable(const QString& executablePath);

// A new source for the running program, over local files.
std::unique_ptr<DocumentSource> documentsForPlatform();

}  // namespace cartolan
