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
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "index/byte_reader.h"
#include "index/document_source.h"
#include "index/rendered_page.h"

namespace cartolan {

class PdfEngine {
 public:
  // Files up to this size are read into memory whole, with one read; larger
  // files are read in the ranges the engine asks for.
  static constexpr qint64 kInMemoryLimit = 48 * 1024 * 1024;
  // How long one request may take: the PDF worker's own request limit, so that
  // a PDF read in this process (when no worker can be had) costs no more than
  // one read in the worker.
  static constexpr std::chrono::milliseconds kRequestLimit{120000};

  struct Opened {
    int document = 0;
    int pageCount = 0;
  };

  explicit PdfEngine(std::chrono::milliseconds requestLimit = kRequestLimit);
  // Closes every document still open. Waits for requests that ran out of time
  // and still run on an abandoned engine thread.
  ~PdfEngine();
  PdfEngine(const PdfEngine&) = delete;
  PdfEngine& operator=(const PdfEngine&) = delete;

  // The engine of this process, made on first use and kept until the process
  // ends. It winds down with the application object at the latest (see
  // windDown); a process that ends while a request is still inside the
  // engine then ends at once (endProcessNow) with a failing exit code.
  static PdfEngine& shared();
  // The shared engine when it was made; none otherwise.
  static PdfEngine* sharedIfMade();

  // From now on starts nothing: drops the requests that have not started
  // and waits up to `wait` for those inside the engine, on any of its
  // threads. Returns whether none is inside any more. While one is, the
  // process must not run its static destructors: the engine's own library
  // state goes with them, and the request would find its lock gone.
  bool windDown(std::chrono::milliseconds wait);

  // Every request below throws UserError when it gets no answer within the
  // request limit: the PDF engine cannot be interrupted, so its thread is then
  // abandoned to the request and a fresh one serves later ones. The documents
  // that were open on the abandoned thread fail every later request. While
  // the abandoned request is still inside the engine (isStuck), every request
  // fails at once with one message for all files, instead of waiting out a
  // time-out of its own; once it has left, the engine serves again.

  // Opens the PDF at `path`, `size` bytes long (at least 1), read through
  // `reader`. Throws UserError when the file cannot be read or is not a PDF
  // this engine can open (damaged, or protected by a password: the message then
  // says "password").
  QCoro::Task<Opened> open(std::shared_ptr<const ByteReader> reader, QString path, qint64 size);
  // The text of page `page` (1-based) as tidyPdfPageText leaves it, or none
  // when the page has no text. None for a page out of range or a document that
  // is not open. The engine gives at most 65,535 characters of a page: it
  // counts them in 16 bits, so of a page of more it gives the count's
  // remainder, from the page's start. Such a page says how many it holds.
  QCoro::Task<PageText> textOfPage(int document, int page);
  // The page drawn opaque on white with its longer side `edge` pixels, or none.
  QCoro::Task<std::optional<RenderedPage>> renderPage(int document, int page, int edge);
  // Closes the document; nothing happens when it is not open. While the
  // engine is stuck the document is released without waiting.
  QCoro::Task<> close(int document);
  // Closes the document without waiting, for handles that are dropped unclosed.
  void release(int document);

  // Engine threads abandoned to requests that ran out of time.
  int abandonedThreads() const;
  // Whether a request that ran out of time is still inside the engine.
  bool isStuck() const;

 private:
  struct Document;
  struct Lane;

  // The lane that serves new documents.
  std::shared_ptr<Lane> currentLane() const;
  // The lane the document was opened on; none when it is not open here.
  std::shared_ptr<Lane> laneOf(int document) const;
  // Runs `fn(lane)` on the lane's thread and awaits it within the request
  // limit; on time-out the lane is abandoned and UserError thrown.
  template <typename Fn>
  auto request(std::shared_ptr<Lane> lane, Fn fn) -> QCoro::Task<std::invoke_result_t<Fn&, Lane&>>;
  void abandon(const std::shared_ptr<Lane>& lane);
  bool woundDown() const;
  // Takes the document off the engine's books: its lane when that still
  // serves, none when the document is unknown or its lane was abandoned.
  std::shared_ptr<Lane> forget(int document);

  std::chrono::milliseconds m_requestLimit;
  mutable std::mutex m_mutex;  // guards the members below; the lanes' documents are their threads' own
  std::shared_ptr<Lane> m_lane;
  std::vector<std::shared_ptr<Lane>> m_abandoned;  // kept, so that no lane dies on its own thread
  bool m_woundDown = false;
  std::map<int, std::weak_ptr<Lane>> m_laneOf;
  std::atomic<int> m_nextDocument{1};
};

// The pixel size of a PDF page of w × h points drawn at `edge`: the longer side
// becomes `edge` and the other keeps the page's proportions (halves rounded away
// from zero; never below 1). None for a page or edge without area.
std::optional<QSize> pdfRenderSize(double w, double h, int edge);

}  // namespace cartolan
