// All QtPdf use of the process lives here. A QThreadPool limited to one thread
// that never expires is the engine's dedicated thread: QPdfDocument objects are
// made, used and destroyed only there, and the documents map is touched only
// there, so it needs no lock.
#include "index/pdf_engine.h"

#include <QBuffer>
#include <QImage>
#include <QPdfDocument>
#include <QPdfSelection>
#include <cmath>
#include <cstring>

#include "data/user_error.h"
#include "index/off_thread.h"
#include "index/pdf_text.h"

namespace cartolan {

namespace {

// Feeds the engine the byte ranges it asks for, each with one ranged read, so
// that a large file is never read whole. Unbuffered, so every engine request is
// one read and nothing is read ahead.
class RangeDevice final : public QIODevice {
 public:
  RangeDevice(std::shared_ptr<const ByteReader> reader, QString path, qint64 size)
      : m_reader(std::move(reader)), m_path(std::move(path)), m_size(size) {}

  bool isSequential() const override { return false; }
  qint64 size() const override { return m_size; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    // Called from inside PDFium: nothing may be thrown through it.
    try {
      const QByteArray bytes = m_reader->read(m_path, pos(), std::min(maxSize, m_size - pos()));
      std::memcpy(data, bytes.constData(), size_t(bytes.size()));
      return bytes.size();
    } catch (...) {
      return -1;
    }
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<const ByteReader> m_reader;
  QString m_path;
  qint64 m_size;
};

QString openFailure(QPdfDocument::Error error) {
  switch (error) {
    case QPdfDocument::Error::IncorrectPassword:
      return QStringLiteral("This PDF is protected by a password and cannot be read.");
    case QPdfDocument::Error::UnsupportedSecurityScheme:
      return QStringLiteral("This PDF is protected in a way that cannot be read.");
    case QPdfDocument::Error::FileNotFound:
      return QStringLiteral("The PDF could not be read from its file.");
    default:
      return QStringLiteral("This PDF is damaged or is not a PDF, and cannot be read.");
  }
}

// The engine draws on transparent; OCR and covers need the page on white.
RenderedPage opaqueBgra(const QImage& rendered) {
  const QImage image = rendered.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  RenderedPage page;
  page.width = image.width();
  page.height = image.height();
  page.bgra.resize(qsizetype(page.width) * page.height * 4);
  auto* out = reinterpret_cast<uchar*>(page.bgra.data());
  for (int y = 0; y < page.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < page.width; ++x, out += 4) {
      // Premultiplied colour over white: c + (255 - alpha), never above 255.
      const int white = 255 - qAlpha(line[x]);
      out[0] = uchar(qBlue(line[x]) + white);
      out[1] = uchar(qGreen(line[x]) + white);
      out[2] = uchar(qRed(line[x]) + white);
      out[3] = 255;
    }
  }
  return page;
}

}  // namespace

// Destroyed in reverse order: the engine's document first, then what it reads from.
struct PdfEngine::Document {
  QByteArray bytes;
  QBuffer buffer;
  std::unique_ptr<RangeDevice> range;
  QPdfDocument pdf;
};

PdfEngine::PdfEngine() {
  m_thread.setMaxThreadCount(1);
  m_thread.setExpiryTimeout(-1);
}

PdfEngine::~PdfEngine() {
  m_thread.start([this] { m_documents.clear(); });
  m_thread.waitForDone();
}

PdfEngine& PdfEngine::shared() {
  // Never destroyed: handles may still be released while the process winds down.
  static PdfEngine* const kEngine = new PdfEngine;
  return *kEngine;
}

PdfEngine::Document* PdfEngine::find(int document) {
  const auto it = m_documents.find(document);
  return it == m_documents.end() ? nullptr : it->second.get();
}

QCoro::Task<PdfEngine::Opened> PdfEngine::open(std::shared_ptr<const ByteReader> reader, QString path,
                                               qint64 size) {
  const int number = m_nextDocument.fetch_add(1);
  auto work = runOffThread(&m_thread, [this, reader = std::move(reader), path = std::move(path), size,
                                              number]() -> Opened {
    auto doc = std::make_unique<Document>();
    QIODevice* device = nullptr;
    if (size <= kInMemoryLimit) {
      doc->bytes = reader->read(path, 0, size);
      doc->buffer.setBuffer(&doc->bytes);
      doc->buffer.open(QIODevice::ReadOnly);
      device = &doc->buffer;
    } else {
      doc->range = std::make_unique<RangeDevice>(reader, path, size);
      doc->range->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
      device = doc->range.get();
    }
    doc->pdf.load(device);
    if (doc->pdf.status() != QPdfDocument::Status::Ready) throw UserError(openFailure(doc->pdf.error()));
    const Opened opened{number, doc->pdf.pageCount()};
    m_documents.emplace(number, std::move(doc));
    return opened;
  });
  co_return co_await std::move(work);
}

QCoro::Task<std::optional<QString>> PdfEngine::textOfPage(int document, int page) {
  auto work = runOffThread(&m_thread, [this, document, page]() -> std::optional<QString> {
    Document* doc = find(document);
    if (!doc || page < 1 || page > doc->pdf.pageCount()) return std::nullopt;
    const QPdfSelection all = doc->pdf.getAllText(page - 1);
    if (!all.isValid()) return std::nullopt;
    return tidyPdfPageText(all.text());
  });
  co_return co_await std::move(work);
}

QCoro::Task<std::optional<RenderedPage>> PdfEngine::renderPage(int document, int page, int edge) {
  auto work = runOffThread(&m_thread, [this, document, page, edge]() -> std::optional<RenderedPage> {
    Document* doc = find(document);
    if (!doc || page < 1 || page > doc->pdf.pageCount()) return std::nullopt;
    const QSizeF points = doc->pdf.pagePointSize(page - 1);
    const std::optional<QSize> pixels = pdfRenderSize(points.width(), points.height(), edge);
    if (!pixels) return std::nullopt;
    const QImage image = doc->pdf.render(page - 1, *pixels);
    if (image.isNull()) return std::nullopt;
    return opaqueBgra(image);
  });
  co_return co_await std::move(work);
}

QCoro::Task<> PdfEngine::close(int document) {
  auto work = runOffThread(&m_thread, [this, document] { return m_documents.erase(document); });
  co_await std::move(work);
}

void PdfEngine::release(int document) {
  m_thread.start([this, document] { m_documents.erase(document); });
}

std::optional<QSize> pdfRenderSize(double w, double h, int edge) {
  // A page box of no area would divide by zero below.
  if (!(w > 0) || !(h > 0) || edge < 1) return std::nullopt;
  const double longer = w > h ? w : h;
  const double scale = edge / longer;
  const int width = int(std::max(1.0, std::round(w * scale)));
  const int height = int(std::max(1.0, std::round(scale * h)));
  return QSize(width, height);
}

}  // namespace cartolan
