#include "index/image_handle.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <QtPlugin>
#include <cmath>
#include <cstring>

#include "index/off_thread.h"

// HEIC photos are read by a plugin of our own (heif_image_reader.cpp) that the
// platform decoder finds like its built-in formats.
Q_IMPORT_PLUGIN(HeifImagePlugin)

namespace cartolan {

namespace {

// Pictures are decoded inside the program, so what one decode may hold is
// bounded here, in one place: at most this many pixels are decoded, 256 MiB at
// four bytes a pixel (a colour A4 page scanned at 600 dpi has 34.8 million).
// Larger pictures give no page image. Qt's own allocation limit, which also
// counts deeper samples, is set from the same figure.
constexpr qint64 kMaxDecodedPixels = qint64(64) * 1024 * 1024;
constexpr int kDecodeLimitMegabytes = int(kMaxDecodedPixels * 4 / (1024 * 1024));

void setDecodeLimit() {
  static const bool kSet = [] {
    QImageReader::setAllocationLimit(kDecodeLimitMegabytes);
    return true;
  }();
  Q_UNUSED(kSet);
}

// Resamples straight from the decoded frame. A frame in another format is
// converted one source row at a time, so that the frame and a converted copy
// of it never both exist.
RenderedPage resampleFrame(const QImage& frame, QSize fitted) {
  if (frame.format() == QImage::Format_RGBA8888)
    return resampleToBgra(frame.constBits(), frame.bytesPerLine(), frame.width(), frame.height(), fitted.width(),
                          fitted.height());
  const int sw = frame.width();
  const int sh = frame.height();
  const int tw = fitted.width();
  const int th = fitted.height();
  RenderedPage page;
  page.width = tw;
  page.height = th;
  page.bgra.resize(qsizetype(tw) * th * 4);
  int convertedRow = -1;
  QImage row;
  for (int y = 0; y < th; ++y) {
    const int sy = th == sh ? y : int(qint64(y) * sh / th);
    if (sy != convertedRow) {
      QImage source(frame.constScanLine(sy), sw, 1, frame.bytesPerLine(), frame.format());
      if (!frame.colorTable().isEmpty()) source.setColorTable(frame.colorTable());
      row = source.convertToFormat(QImage::Format_RGBA8888);
      convertedRow = sy;
    }
    const RenderedPage line = resampleToBgra(row.constBits(), row.bytesPerLine(), sw, 1, tw, 1);
    std::memcpy(page.bgra.data() + qsizetype(y) * tw * 4, line.bgra.constData(), size_t(tw) * 4);
  }
  return page;
}

std::optional<RenderedPage> decodeWithPlatform(const QByteArray& bytes, int edge) {
  setDecodeLimit();
  QByteArray data = bytes;  // QBuffer wants a mutable array; this shares, not copies
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  // The size from the header, before anything is decoded. Where the format
  // can decode straight at a smaller size (JPEG), only the page's size is.
  const QSize full = reader.size();
  if (full.isValid()) {
    QSize decoded = full;
    const QSize fitted = scaleFor(full.width(), full.height(), edge);
    if (fitted != full && reader.supportsOption(QImageIOHandler::ScaledSize)) {
      reader.setScaledSize(fitted);
      decoded = fitted;
    }
    if (qint64(decoded.width()) * decoded.height() > kMaxDecodedPixels) return std::nullopt;
  }
  const QImage frame = reader.read();
  if (frame.isNull() || qint64(frame.width()) * frame.height() > kMaxDecodedPixels) return std::nullopt;
  return resampleFrame(frame, scaleFor(frame.width(), frame.height(), edge));
}

}  // namespace

QSize scaleFor(int w, int h, int edge) {
  const int longer = std::max(w, h);
  if (edge >= longer) return QSize(w, h);
  const double scale = double(edge) / longer;
  return QSize(int(std::max(1.0, std::round(w * scale))), int(std::max(1.0, std::round(scale * h))));
}

RenderedPage resampleToBgra(const uchar* rgba, qsizetype stride, int sw, int sh, int tw, int th) {
  RenderedPage page;
  page.width = tw;
  page.height = th;
  page.bgra.resize(qsizetype(tw) * th * 4);
  auto* out = reinterpret_cast<uchar*>(page.bgra.data());
  for (int y = 0; y < th; ++y) {
    const qsizetype sy = th == sh ? y : qsizetype(y) * sh / th;
    const uchar* row = rgba + sy * stride;
    for (int x = 0; x < tw; ++x, out += 4) {
      const qsizetype sx = tw == sw ? x : qsizetype(x) * sw / tw;
      const uchar* in = row + sx * 4;
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = in[3];
    }
  }
  return page;
}

std::optional<RenderedPage> decodePicture(const QByteArray& bytes, int edge) {
  if (edge < 1) return std::nullopt;
  // A picture that fails to decode is a page without an image, never an error.
  try {
    return decodeWithPlatform(bytes, edge);
  } catch (...) {
    return std::nullopt;
  }
}

QCoro::Task<std::unique_ptr<DocumentHandle>> ImageHandle::open(std::shared_ptr<const ByteReader> reader,
                                                               QString path) {
  auto work = runOffThread(QThreadPool::globalInstance(),
                                           [reader = std::move(reader), path] { return reader->read(path); });
  QByteArray bytes = co_await std::move(work);
  if (bytes.isEmpty()) co_return std::unique_ptr<DocumentHandle>();
  co_return std::make_unique<ImageHandle>(std::move(bytes));
}

QCoro::Task<std::optional<QString>> ImageHandle::textOfPage(int) { co_return std::nullopt; }

QCoro::Task<std::optional<RenderedPage>> ImageHandle::renderPage(int page, int edge) {
  if (page != 1) co_return std::nullopt;
  auto work = runOffThread(QThreadPool::globalInstance(),
                                  [bytes = m_bytes, edge] { return decodePicture(bytes, edge); });
  co_return co_await std::move(work);
}

QCoro::Task<> ImageHandle::close() {
  m_bytes.clear();
  co_return;
}

}  // namespace cartolan
