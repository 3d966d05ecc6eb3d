#include "index/pdf_worker_loop.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <qcorosignal.h>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "data/user_error.h"
#include "index/byte_reader.h"
#include "index/child_process.h"
#include "index/document_source.h"
#include "index/pdf_engine.h"
#include "index/pdf_worker_frame.h"
#include "index/rendered_page.h"

namespace cartolan {
namespace {

// Shared by the loop and the requests it has started, so that a request still
// in flight when the loop returns has something to reply through.
struct WorkerState {
  SafDocumentSource source{FileByteReader::shared()};
  std::function<void(const QByteArray&)> write;
  std::function<void()> flush;
  qint64 maxPayloadBytes = kPdfWorkerMaxPayloadBytes;
  // Shared with the requests using them, so that a close cannot pull a handle
  // from under a request that is still waiting on the engine.
  std::map<qint64, std::shared_ptr<DocumentHandle>> documents;
  // Never reused within one worker process.
  qint64 nextDocument = 1;
  // Requests received and not yet begun, and whether one is being served.
  std::deque<PdfWorkerFrame> queue;
  bool serving = false;
  // Ends the process once the engine is stuck; none in tests.
  std::function<void()> whenStuck;
};

// A request that cannot be served as asked; its text becomes the failure reply.
class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

qint64 requireInteger(const PdfWorkerHeader& header, const QString& key) {
  if (auto number = pdfWorkerInteger(header.value(key))) return *number;
  throw BadRequest(QStringLiteral("request needs a whole number as \"%1\"").arg(key).toStdString());
}

int requirePageNumber(const PdfWorkerHeader& header, const QString& key) {
  const qint64 number = requireInteger(header, key);
  // Anything outside int is no page and no sensible edge; clamp so the
  // handle answers "no such page" or "no image" instead of overflowing.
  return int(std::clamp<qint64>(number, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::shared_ptr<DocumentHandle> lookUp(WorkerState& state, const PdfWorkerHeader& header) {
  const qint64 doc = requireInteger(header, QStringLiteral("doc"));
  auto it = state.documents.find(doc);
  if (it == state.documents.end()) throw BadRequest(QStringLiteral("no open document %1").arg(doc).toStdString());
  return it->second;
}

QCoro::Task<void> serveRequest(std::shared_ptr<WorkerState> state, PdfWorkerFrame request) {
  const PdfWorkerHeader& in = request.header;
  const std::optional<qint64> id = request.id();
  PdfWorkerHeader reply{{QStringLiteral("id"), id ? QJsonValue(*id) : QJsonValue()}};
  QByteArray payload;
  try {
    if (!id) throw BadRequest("request needs a whole number as \"id\"");
    const QJsonValue op = in.value(QStringLiteral("op"));
    if (op == QJsonValue(QStringLiteral("open"))) {
      const QJsonValue uri = in.value(QStringLiteral("uri"));
      if (!uri.isString()) throw BadRequest("request needs a text as \"uri\"");
      const QJsonValue sizeValue = in.value(QStringLiteral("size"));
      std::optional<qint64> size;
      if (!sizeValue.isNull() && !sizeValue.isUndefined()) size = requireInteger(in, QStringLiteral("size"));
      // Always read as a PDF, whatever the file is called: the app only sends PDFs.
      auto opening = state->source.open(uri.toString(), QStringLiteral("pdf"), size);
      std::shared_ptr<DocumentHandle> pdf = co_await std::move(opening);
      reply.insert(QStringLiteral("ok"), true);
      if (!pdf) {
        reply.insert(QStringLiteral("doc"), QJsonValue());
      } else {
        const qint64 doc = state->nextDocument++;
        state->documents.emplace(doc, pdf);
        reply.insert(QStringLiteral("doc"), doc);
        reply.insert(QStringLiteral("pages"), pdf->pageCount());
      }
    } else if (op == QJsonValue(QStringLiteral("text"))) {
      std::shared_ptr<DocumentHandle> pdf = lookUp(*state, in);
      auto reading = pdf->pageText(requirePageNumber(in, QStringLiteral("page")));
      const PageText pageText = co_await std::move(reading);
      const std::optional<QString>& text = pageText.text;
      reply.insert(QStringLiteral("ok"), true);
      // A page the engine gave only the start of: how many characters it holds.
      if (pageText.cut()) reply.insert(QStringLiteral("heldChars"), pageText.heldChars);
      if (!text) {
        reply.insert(QStringLiteral("text"), QJsonValue());
      } else {
        // In the payload, whose limit no page's text comes near: a dense page
        // in the header would pass the header's limit.
        payload = text->toUtf8();
        if (payload.size() > state->maxPayloadBytes)
          throw BadRequest(QStringLiteral("the text of page %1 is too large to send (%2 bytes)")
                               .arg(requirePageNumber(in, QStringLiteral("page")))
                               .arg(payload.size())
                               .toStdString());
        reply.insert(QStringLiteral("textBytes"), payload.size());
      }
    } else if (op == QJsonValue(QStringLiteral("render"))) {
      std::shared_ptr<DocumentHandle> pdf = lookUp(*state, in);
      const int page = requirePageNumber(in, QStringLiteral("page"));
      const int edge = requirePageNumber(in, QStringLiteral("edge"));
      auto rendering = pdf->renderPage(page, edge);
      std::optional<RenderedPage> image = co_await std::move(rendering);
      // A payload past the frame limit could never be read by the app.
      if (image && image->bgra.size() > state->maxPayloadBytes)
        throw BadRequest(QStringLiteral("page %1 at edge %2 is too large to send (%3 bytes)")
                             .arg(page)
                             .arg(edge)
                             .arg(image->bgra.size())
                             .toStdString());
      reply.insert(QStringLiteral("ok"), true);
      reply.insert(QStringLiteral("w"), image ? image->width : 0);
      reply.insert(QStringLiteral("h"), image ? image->height : 0);
      if (image) payload = std::move(image->bgra);
    } else if (op == QJsonValue(QStringLiteral("close"))) {
      const qint64 doc = requireInteger(in, QStringLiteral("doc"));
      auto it = state->documents.find(doc);
      if (it != state->documents.end()) {
        std::shared_ptr<DocumentHandle> pdf = std::move(it->second);
        state->documents.erase(it);
        auto closing = pdf->close();
        co_await std::move(closing);
      }
      reply.insert(QStringLiteral("ok"), true);
    } else {
      reply.insert(QStringLiteral("ok"), false);
      reply.insert(QStringLiteral("error"), QStringLiteral("unknown request ") + pdfWorkerValueText(op));
    }
  } catch (const UserError& e) {
    reply = {{QStringLiteral("id"), reply.value(QStringLiteral("id"))}, {QStringLiteral("ok"), false},
             {QStringLiteral("error"), e.message()}};
    payload.clear();
  } catch (const std::exception& e) {
    reply = {{QStringLiteral("id"), reply.value(QStringLiteral("id"))}, {QStringLiteral("ok"), false},
             {QStringLiteral("error"), QString::fromUtf8(e.what())}};
    payload.clear();
  }
  PdfWorkerFrame out{std::move(reply), std::move(payload)};
  // A frame past the limits would be skipped by the app's reader: it is
  // answered with a failure the app can read instead.
  if (out.header.toJson().size() > kPdfWorkerMaxHeaderBytes)
    out = {{{QStringLiteral("id"), out.header.value(QStringLiteral("id"))},
            {QStringLiteral("ok"), false},
            {QStringLiteral("error"), QStringLiteral("the answer is too large to send")}},
           {}};
  state->write(out.encode());
  state->flush();
}

// Serves the queued requests one after another, in the order they came. The
// engine does one thing at a time anyway; serving one request at a time lets
// the app know which one the worker is busy with: each is announced, with
// {"serving": id}, before the worker starts on it. A worker that dies or hangs
// is then charged to that request alone, and a request's time is counted
// from its start, not from when it was sent.
QCoro::Task<void> serveQueued(std::shared_ptr<WorkerState> state) {
  state->serving = true;
  while (!state->queue.empty()) {
    PdfWorkerFrame request = std::move(state->queue.front());
    state->queue.pop_front();
    if (const std::optional<qint64> id = request.id()) {
      state->write(PdfWorkerFrame{{{QStringLiteral("serving"), QJsonValue(*id)}}, {}}.encode());
      state->flush();
    }
    auto serving = serveRequest(state, std::move(request));
    co_await std::move(serving);
    // An engine left inside a page past its own limit fails every later
    // request at once, and the app would charge each of those files: the
    // process ends instead, between two requests, and the app reads them in
    // the next worker.
    if (state->whenStuck && PdfEngine::shared().isStuck()) state->whenStuck();
  }
  state->serving = false;
}

// Standard input, read on a thread of its own because pipes cannot be watched
// by the event loop on every platform; chunks are handed to the loop's thread.
class StdinInput final : public PdfWorkerInput {
 public:
  ~StdinInput() override {
    if (m_thread.joinable()) m_thread.join();
  }

  void start() override {
    m_thread = std::thread([this] {
      QByteArray buffer(64 * 1024, Qt::Uninitialized);
      for (;;) {
#ifdef Q_OS_WIN
        const int n = _read(0, buffer.data(), unsigned(buffer.size()));
#else
        const ssize_t n = ::read(0, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) {
          QMetaObject::invokeMethod(this, [this] { Q_EMIT ended(); }, Qt::QueuedConnection);
          return;
        }
        QMetaObject::invokeMethod(
            this, [this, chunk = QByteArray(buffer.constData(), n)] { Q_EMIT received(chunk); },
            Qt::QueuedConnection);
      }
    });
  }

 private:
  std::thread m_thread;
};

// Writes all of `bytes` to `fd`. A failed write means the app has gone; its
// end of standard input will follow, so the failure is not reported.
void writeAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
#ifdef Q_OS_WIN
    const int n = _write(fd, data, unsigned(std::min<qsizetype>(left, 1 << 30)));
#else
    const ssize_t n = ::write(fd, data, size_t(left));
    if (n < 0 && errno == EINTR) continue;
#endif
    if (n <= 0) return;
    data += n;
    left -= n;
  }
}

// Takes standard output for frames and points descriptor 1 at standard error,
// so that stray prints of any library cannot break the frame stream.
int claimStdoutForFrames() {
#ifdef Q_OS_WIN
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  const int frames = _dup(1);
  _dup2(2, 1);
#else
  // A write to an app that has gone must not kill the worker before it has
  // closed its documents.
  std::signal(SIGPIPE, SIG_IGN);
  const int frames = ::dup(1);
  ::dup2(2, 1);
#endif
  return frames < 0 ? 1 : frames;
}

}  // namespace

QCoro::Task<void> servePdfWorker(PdfWorkerInput& input, std::function<void(const QByteArray&)> write,
                                 std::function<void()> flush, qint64 maxPayloadBytes,
                                 std::function<void()> whenStuck) {
  auto state = std::make_shared<WorkerState>();
  state->whenStuck = std::move(whenStuck);
  state->maxPayloadBytes = maxPayloadBytes;
  state->write = std::move(write);
  state->flush = std::move(flush);

  state->write(PdfWorkerFrame{{{QStringLiteral("hello"), 1}}, {}}.encode());
  state->flush();

  PdfWorkerFrameReader reader;
  bool ended = false;
  {
    // Scoped so that the connections end with the input: nothing is read after it ended.
    QObject listening;
    QObject::connect(&input, &PdfWorkerInput::received, &listening, [&reader, &ended, state](const QByteArray& chunk) {
      if (ended) return;
      for (PdfWorkerFrame& frame : reader.add(chunk)) state->queue.push_back(std::move(frame));
      // Not awaited: reading goes on while the queue is served.
      if (!state->serving && !state->queue.empty()) QCoro::Task<void> serving = serveQueued(state);
    });
    QObject::connect(&input, &PdfWorkerInput::ended, &listening, [&ended] { ended = true; });
    input.start();
    if (!ended) co_await qCoro(&input, &PdfWorkerInput::ended);
  }

  // Nobody is left to read the answers to what was not begun.
  state->queue.clear();
  std::map<qint64, std::shared_ptr<DocumentHandle>> left;
  left.swap(state->documents);
  for (auto& [doc, pdf] : left) {
    try {
      auto closing = pdf->close();
      co_await std::move(closing);
    } catch (...) {
      // The worker is ending; a document that fails to close holds nothing the app needs.
    }
  }
}

std::optional<qint64> pdfWorkersMemoryFor(std::optional<qint64> physicalBytes) {
  if (!physicalBytes || *physicalBytes <= 0) return std::nullopt;
  const qint64 physical = *physicalBytes;
  // The pages recognised take a quarter, or one page's need where that is more.
  const qint64 recognition = std::max(physical / 4, RecognitionShare::kRecognitionFloor);
  return std::max(std::min(physical / 2, physical * 3 / 4 - recognition), kSmallestPdfWorkerLimit);
}

qint64 pdfWorkerMemoryLimitFor(std::optional<qint64> physicalBytes) {
  constexpr qint64 kGiB = qint64(1) << 30;
  const std::optional<qint64> together = pdfWorkersMemoryFor(physicalBytes);
  if (!together) return kGiB;
  return std::min(std::clamp(*physicalBytes / 8, kGiB, 4 * kGiB), *together);
}

bool limitPdfWorkerMemory(qint64 bytes) {
  if (bytes <= 0) return false;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(Q_OS_WIN)
  // The job's handle stays open for the life of the process: closing it
  // would not lift the limit, but nothing else needs it.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
  info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  info.ProcessMemoryLimit = SIZE_T(bytes);
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    CloseHandle(job);
    return false;
  }
  return true;
#else
#if defined(Q_OS_LINUX)
  // The data limit counts what the worker allocates, not the libraries it
  // maps nor the address space its allocator only reserves.
  constexpr int kResource = RLIMIT_DATA;
#else
  constexpr int kResource = RLIMIT_AS;
#endif
  struct rlimit limit {};
  if (::getrlimit(kResource, &limit) != 0) return false;
  const rlim_t wanted = rlim_t(bytes);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return limit.rlim_cur <= limit.rlim_max;
  limit.rlim_cur = wanted;
  return ::setrlimit(kResource, &limit) == 0;
#endif
}

std::optional<qint64> physicalMemoryBytes() {
#ifdef Q_OS_WIN
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return qint64(status.ullTotalPhys);
#else
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::nullopt;
  return qint64(pages) * pageSize;
#endif
}

QCoro::Task<void> runPdfWorker() {
  bool chosen = false;
  const qint64 mib = qEnvironmentVariableIntValue("CARTOLAN_PDF_WORKER_MEMORY_MIB", &chosen);
  limitPdfWorkerMemory(chosen && mib > 0 ? mib * 1024 * 1024 : pdfWorkerMemoryLimitFor(physicalMemoryBytes()));
  const int framesOut = claimStdoutForFrames();
  StdinInput input;
  co_await servePdfWorker(
      input, [framesOut](const QByteArray& bytes) { writeAll(framesOut, bytes); },
      [] {
        // Frames are written straight to the descriptor; nothing is held back to flush.
      },
      kPdfWorkerMaxPayloadBytes, [] {
        writeAll(2, "PDF engine stuck on a page; the helper ends\n");
        std::_Exit(1);
      });
}

}  // namespace cartolan
