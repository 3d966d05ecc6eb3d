#include "index/pdf_worker_loop.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPdfDocument>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <qcorosignal.h>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "data/user_error.h"
#include "index/pdf_worker_frame.h"

namespace cartolan {
namespace {

// The in-process PDF document the worker serves from: QtPdf reading the file
// from memory up to 48 MiB, from the file device beyond, with pages rendered
// onto white. Kept in this one class so that it can give way to the shared
// in-process PDF handle of the document source once that exists.
struct RenderedBgra {
  QByteArray bgra;
  int width = 0;
  int height = 0;
};

class LoadedPdf {
 public:
  static constexpr qint64 kInMemoryLimit = 50331648;

  // None when the file is empty (or its size cannot be taken); throws with
  // the engine's complaint when QtPdf cannot open it.
  static std::unique_ptr<LoadedPdf> open(const QString& path, std::optional<qint64> size) {
    const qint64 bytes = size ? *size : QFileInfo(path).size();
    if (bytes < 1) return nullptr;
    auto pdf = std::unique_ptr<LoadedPdf>(new LoadedPdf);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) throw UserError(file->errorString());
    if (bytes <= kInMemoryLimit) {
      auto buffer = std::make_unique<QBuffer>();
      buffer->setData(file->readAll());
      if (file->error() != QFileDevice::NoError) throw UserError(file->errorString());
      buffer->open(QIODevice::ReadOnly);
      pdf->m_device = std::move(buffer);
    } else {
      pdf->m_device = std::move(file);
    }
    pdf->m_document.load(pdf->m_device.get());
    if (pdf->m_document.status() != QPdfDocument::Status::Ready) throw UserError(errorText(pdf->m_document.error()));
    return pdf;
  }

  int pageCount() const { return m_document.pageCount(); }

  std::optional<QString> textOfPage(int page) {
    if (page < 1 || page > pageCount()) return std::nullopt;
    return m_document.getAllText(page - 1).text();
  }

  // The pixel size of a page rendered with its longer side `edge` pixels
  // long (a small page is enlarged), rounded halves away from zero; none for
  // no such page, an edge below 1, or a page without area. Kept in doubles so
  // that an absurd edge cannot overflow before the caller has seen it.
  std::optional<QSizeF> pixelSize(int page, int edge) const {
    if (page < 1 || page > pageCount() || edge < 1) return std::nullopt;
    const QSizeF points = m_document.pagePointSize(page - 1);
    if (!(points.width() > 0) || !(points.height() > 0)) return std::nullopt;
    const double longer = std::max(points.width(), points.height());
    const QSizeF pixels(std::round(points.width() * (edge / longer)), std::round((edge / longer) * points.height()));
    if (pixels.width() < 1 || pixels.height() < 1) return std::nullopt;
    return pixels;
  }

  // The caller has checked pixelSize against what it can carry.
  std::optional<RenderedBgra> renderPage(int page, int edge) {
    const std::optional<QSizeF> pixels = pixelSize(page, edge);
    if (!pixels) return std::nullopt;
    const int width = int(pixels->width());
    const int height = int(pixels->height());
    const QImage image =
        m_document.render(page - 1, QSize(width, height)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    // QtPdf leaves the paper transparent; callers want paper, so every pixel
    // is laid over white.
    RenderedBgra out{QByteArray(qsizetype(image.width()) * image.height() * 4, Qt::Uninitialized), image.width(),
                     image.height()};
    uchar* dst = reinterpret_cast<uchar*>(out.bgra.data());
    for (int y = 0; y < image.height(); ++y) {
      const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x, dst += 4) {
        const int cover = 255 - qAlpha(row[x]);
        dst[0] = uchar(qBlue(row[x]) + cover);
        dst[1] = uchar(qGreen(row[x]) + cover);
        dst[2] = uchar(qRed(row[x]) + cover);
        dst[3] = 255;
      }
    }
    return out;
  }

  void close() {
    m_document.close();
    m_device.reset();
  }

 private:
  LoadedPdf() = default;

  static QString errorText(QPdfDocument::Error error) {
    switch (error) {
      case QPdfDocument::Error::FileNotFound:
        return QStringLiteral("The file could not be found.");
      case QPdfDocument::Error::InvalidFileFormat:
        return QStringLiteral("The file is damaged or is not a PDF.");
      case QPdfDocument::Error::IncorrectPassword:
        return QStringLiteral("The PDF is protected by a password.");
      case QPdfDocument::Error::UnsupportedSecurityScheme:
        return QStringLiteral("The PDF is protected in a way that cannot be read.");
      default:
        return QStringLiteral("The PDF could not be opened.");
    }
  }

  // Declared before the document: QtPdf reads from it until the document closes.
  std::unique_ptr<QIODevice> m_device;
  QPdfDocument m_document;
};

// Shared by the loop and the requests it has started, so that a request still
// in flight when the loop returns has something to reply through.
struct WorkerState {
  std::function<void(const QByteArray&)> write;
  std::function<void()> flush;
  std::map<qint64, std::shared_ptr<LoadedPdf>> documents;
  qint64 nextDocument = 1;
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

std::shared_ptr<LoadedPdf> lookUp(WorkerState& state, const PdfWorkerHeader& header) {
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
      std::shared_ptr<LoadedPdf> pdf = LoadedPdf::open(uri.toString(), size);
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
      std::shared_ptr<LoadedPdf> pdf = lookUp(*state, in);
      const std::optional<QString> text = pdf->textOfPage(requirePageNumber(in, QStringLiteral("page")));
      reply.insert(QStringLiteral("ok"), true);
      reply.insert(QStringLiteral("text"), text ? QJsonValue(*text) : QJsonValue());
    } else if (op == QJsonValue(QStringLiteral("render"))) {
      std::shared_ptr<LoadedPdf> pdf = lookUp(*state, in);
      const int page = requirePageNumber(in, QStringLiteral("page"));
      const int edge = requirePageNumber(in, QStringLiteral("edge"));
      // A payload past the frame limit could never be read by the app, so such
      // a page is refused before it is drawn.
      if (const std::optional<QSizeF> pixels = pdf->pixelSize(page, edge);
          pixels && pixels->width() * pixels->height() * 4 > double(kPdfWorkerMaxPayloadBytes))
        throw BadRequest(QStringLiteral("page %1 at edge %2 is too large to send").arg(page).arg(edge).toStdString());
      std::optional<RenderedBgra> image = pdf->renderPage(page, edge);
      reply.insert(QStringLiteral("ok"), true);
      reply.insert(QStringLiteral("w"), image ? image->width : 0);
      reply.insert(QStringLiteral("h"), image ? image->height : 0);
      if (image) payload = std::move(image->bgra);
    } else if (op == QJsonValue(QStringLiteral("close"))) {
      const qint64 doc = requireInteger(in, QStringLiteral("doc"));
      auto it = state->documents.find(doc);
      if (it != state->documents.end()) {
        std::shared_ptr<LoadedPdf> pdf = std::move(it->second);
        state->documents.erase(it);
        pdf->close();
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
  state->write(PdfWorkerFrame{std::move(reply), std::move(payload)}.encode());
  state->flush();
  co_return;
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
                                 std::function<void()> flush) {
  auto state = std::make_shared<WorkerState>();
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
      for (PdfWorkerFrame& frame : reader.add(chunk)) {
        // Not awaited: a slow request must not hold back the ones behind it.
        QCoro::Task<void> request = serveRequest(state, std::move(frame));
      }
    });
    QObject::connect(&input, &PdfWorkerInput::ended, &listening, [&ended] { ended = true; });
    input.start();
    if (!ended) co_await qCoro(&input, &PdfWorkerInput::ended);
  }

  std::map<qint64, std::shared_ptr<LoadedPdf>> left;
  left.swap(state->documents);
  for (auto& [doc, pdf] : left) {
    try {
      pdf->close();
    } catch (...) {
      // The worker is ending; a document that fails to close holds nothing the app needs.
    }
  }
}

QCoro::Task<void> runPdfWorker() {
  const int framesOut = claimStdoutForFrames();
  StdinInput input;
  co_await servePdfWorker(
      input, [framesOut](const QByteArray& bytes) { writeAll(framesOut, bytes); },
      [] {
        // Frames are written straight to the descriptor; nothing is held back to flush.
      });
}

}  // namespace cartolan
