#include "index/image_handle.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QThreadPool>
#include <cmath>

#include "index/off_thread.h"

namespace cartolan {

namespace {

// Qt refuses to decode pictures above 128 MB by default; a colour A4 page
// scanned at 600 dpi needs about 140 MB. A limit stays, so that a hostile file
// claiming enormous dimensions cannot take all memory.
constexpr int kDecodeLimitMegabytes = 512;

void raiseDecodeLimit() {
  static const bool kRaised = [] {
    QImageReader::setAllocationLimit(kDecodeLimitMegabytes);
    return true;
  }();
  Q_UNUSED(kRaised);
}

std::optional<RenderedPage> decodeWithPlatform(const QByteArray& bytes, int edge) {
  raiseDecodeLimit();
  QByteArray data = bytes;  // QBuffer wants a mutable array; this shares, not copies
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QImage frame = reader.read();
  if (frame.isNull()) return std::nullopt;
  const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
  if (rgba.isNull()) return std::nullopt;
  const QSize fitted = scaleFor(rgba.width(), rgba.height(), edge);
  return resampleToBgra(rgba.constBits(), rgba.bytesPerLine(), rgba.width(), rgba.height(), fitted.width(),
                        fitted.height());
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
