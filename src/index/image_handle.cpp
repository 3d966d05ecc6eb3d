#include "index/image_handle.h"

#include <QBuffer>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QThreadPool>
#include <QtPlugin>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <vector>

#include <png.h>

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

// PNGs of 16 bits a sample: Qt decodes them at 16 bits (8 bytes a pixel), so
// its allocation limit would refuse them at half the pixels of the limit above
// and the decode would take twice the memory. libpng reads them at 8 bits a
// sample instead, into the same four bytes a pixel as every other picture.
bool isSixteenBitPng(const QByteArray& bytes) {
  // The signature, then the header chunk, whose bit depth is its ninth byte.
  return bytes.size() > 33 && bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)) &&
         bytes.mid(12, 4) == "IHDR" && uchar(bytes[24]) == 16;
}

struct PngBytes {
  const QByteArray* bytes;
  size_t at = 0;
};

void readPngBytes(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<PngBytes*>(png_get_io_ptr(png));
  if (count > size_t(source->bytes->size()) - source->at) png_error(png, "the PNG data ends early");
  std::memcpy(out, source->bytes->constData() + source->at, count);
  source->at += count;
}

// Decodes into `frame` (RGBA, 8 bits a sample); false when libpng refuses the
// bytes or the picture is past the limit. libpng leaves by longjmp on any
// error, so everything that lives on is the caller's.
bool readPngAt8Bits(png_structp png, png_infop info, PngBytes& source, QImage& frame, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &source, readPngBytes);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || qint64(w) * h > kMaxDecodedPixels) return false;
  png_set_strip_16(png);
  png_set_expand(png);  // palettes, grey below 8 bits and transparency chunks
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // only where there is no alpha yet
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(w) * 4) return false;
  if (!QImageIOHandler::allocateImage(QSize(int(w), int(h)), QImage::Format_RGBA8888, &frame)) return false;
  rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = frame.scanLine(int(y));
  png_read_image(png, rows.data());
  return true;
}

std::optional<RenderedPage> decodeSixteenBitPng(const QByteArray& bytes, int edge) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngBytes source{&bytes};
  QImage frame;
  std::vector<png_bytep> rows;
  const bool read = info && readPngAt8Bits(png, info, source, frame, rows);
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!read) return std::nullopt;
  return resampleFrame(frame, scaleFor(frame.width(), frame.height(), edge));
}

std::optional<RenderedPage> decodeWithPlatform(const QByteArray& bytes, int edge) {
  setDecodeLimit();
  if (isSixteenBitPng(bytes)) return decodeSixteenBitPng(bytes, edge);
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
