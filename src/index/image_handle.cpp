#include "index/image_handle.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QtPlugin>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <utility>
#include <vector>

#include <png.h>

#include "data/number_format.h"
#include "data/user_error.h"
#include "data/long_work_pool.h"
#include "diagnostics/program_log.h"
#include "index/off_thread.h"
#include "index/picture_limits.h"
#include "index/tiff_picture.h"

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
constexpr qint64 kMaxSourceBytes = kMaxPictureSourceBytes;

// The reasons a picture is not read, in the user's words.
QString tooLargeToDecode(qint64 width, qint64 height, qint64 bytes) {
  return pictureTooLargeToDecode(width, height, bytes);
}

QString tooLargeToDraw(qint64 width, qint64 height) {
  return QStringLiteral("This picture is too large to read: its %1 × %2 pixels are more than the %3 million that "
                        "are read of a picture in this format.")
      .arg(width)
      .arg(height)
      .arg(kMaxDecodedPixels / 1000000);
}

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

// Every PNG is read here by libpng, once per drawing, a row at a time, each
// row kept only as far as the page's nearest-neighbour sampling picks from
// it, so that any picture costs its page and a row; an interlaced one is read
// only as far as the passes that hold the pixels the page picks. libpng gives
// the rows as the file holds them, and only the pixels the page picks are
// turned into blue, green, red and alpha at 8 bits, so a row the page does
// not pick costs its inflating and nothing more. Qt's reader would hold an
// interlaced picture whole, and libpng's own error handler, which Qt's reader
// uses, prints on standard error. So are files too short or too damaged to
// say their kind: libpng then says what is wrong.
bool isPng(const QByteArray& bytes) { return bytes.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8)); }

// libpng's own words, errors and warnings alike, go to this category, which
// shows nothing unless its messages are asked for (QT_LOGGING_RULES=
// "cartolan.pictures.info=true"); an error also becomes the damaged picture's
// reason.

struct PngSource {
  const QByteArray* bytes;
  size_t at = 0;
  QString damage;  // libpng's words for what stopped the reading
  QString refusal;  // why the picture is not read, when it is whole
};

void readPngBytes(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > size_t(source->bytes->size()) - source->at) png_error(png, "the file ends before the picture does");
  std::memcpy(out, source->bytes->constData() + source->at, count);
  source->at += count;
}

// libpng leaves by longjmp: every object with a destructor is made before
// the jump's target frame, so nothing is skipped.
void onPngError(png_structp png, png_const_charp message) {
  static_cast<PngSource*>(png_get_error_ptr(png))->damage = QString::fromUtf8(message);
  qCInfo(lcPictures, "libpng error: %s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp message) { qCInfo(lcPictures, "libpng warning: %s", message); }

// The reading state of one PNG, released in every case.
class PngReading {
 public:
  explicit PngReading(PngSource& source)
      : png(png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onPngError, onPngWarning)),
        info(png ? png_create_info_struct(png) : nullptr) {}
  ~PngReading() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  PngReading(const PngReading&) = delete;
  PngReading& operator=(const PngReading&) = delete;

  png_structp png;
  png_infop info;
};

// A picture's size and how its pixels are stored, with what turns one of
// them into blue, green, red and alpha at 8 bits, as libpng's expansion
// would: samples of 16 bits scaled to 8, grey and palette indices under 8
// bits spread over 0-255, a palette's colours and transparency, and the one
// colour (or shade) a transparency chunk makes clear.
struct PngLayout {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  bool interlaced = false;
  int depth = 8;
  int colourType = PNG_COLOR_TYPE_RGB;
  size_t rowBytes = 0;
  std::array<uchar, 256 * 4> palette{};  // BGRA by index; indices past the palette are black and opaque
  bool keyed = false;                     // grey or RGB whose transparency chunk names one colour
  std::array<unsigned, 3> key{};          // that colour: grey, or red, green and blue

  // Sample `index` of a row whose samples are `depth` bits each.
  unsigned sample(const uchar* row, size_t index) const {
    if (depth == 16) return unsigned(row[index * 2]) << 8 | row[index * 2 + 1];
    if (depth == 8) return row[index];
    const size_t bit = index * size_t(depth);
    return (row[bit / 8] >> (8 - depth - int(bit % 8))) & ((1u << depth) - 1);
  }
  // A sample at 8 bits: 16 bits scaled with rounding, fewer spread over 0-255.
  uchar eight(unsigned value) const {
    if (depth == 16) return uchar((value * 255 + 32895) >> 16);
    if (depth == 8) return uchar(value);
    return uchar(value * 255 / ((1u << depth) - 1));
  }
  // Pixel `x` of `row` into `out` as blue, green, red and alpha.
  void pixel(const uchar* row, size_t x, uchar* out) const {
    switch (colourType) {
      case PNG_COLOR_TYPE_PALETTE:
        std::memcpy(out, palette.data() + size_t(sample(row, x) & 0xFF) * 4, 4);
        return;
      case PNG_COLOR_TYPE_GRAY: {
        const unsigned grey = sample(row, x);
        out[0] = out[1] = out[2] = eight(grey);
        out[3] = keyed && grey == key[0] ? 0 : 0xFF;
        return;
      }
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        out[0] = out[1] = out[2] = eight(sample(row, x * 2));
        out[3] = eight(sample(row, x * 2 + 1));
        return;
      case PNG_COLOR_TYPE_RGB: {
        const unsigned red = sample(row, x * 3), green = sample(row, x * 3 + 1), blue = sample(row, x * 3 + 2);
        out[0] = eight(blue);
        out[1] = eight(green);
        out[2] = eight(red);
        out[3] = keyed && red == key[0] && green == key[1] && blue == key[2] ? 0 : 0xFF;
        return;
      }
      default:  // RGBA
        out[0] = eight(sample(row, x * 4 + 2));
        out[1] = eight(sample(row, x * 4 + 1));
        out[2] = eight(sample(row, x * 4));
        out[3] = eight(sample(row, x * 4 + 3));
    }
  }
};

// Reads up to the pixel data and takes the picture's layout, its palette
// and its transparency. False when libpng refuses the header or the
// picture's rows, at its own channels and depth, are past the limit.
bool readPngHeader(png_structp png, png_infop info, PngSource& source, PngLayout& layout) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &source, readPngBytes);
  png_read_info(png, info);
  layout.width = png_get_image_width(png, info);
  layout.height = png_get_image_height(png, info);
  if (layout.width == 0 || layout.height == 0) return false;
  const qint64 rowBytes = qint64(png_get_rowbytes(png, info));
  if (rowBytes * layout.height > kMaxSourceBytes) {
    source.refusal = tooLargeToDecode(layout.width, layout.height, rowBytes * layout.height);
    return false;
  }
  layout.interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  layout.depth = png_get_bit_depth(png, info);
  layout.colourType = png_get_color_type(png, info);
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  png_color_16p keyColour = nullptr;
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_get_tRNS(png, info, &alphas, &alphaCount, &keyColour);
  if (layout.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colours = nullptr;
    int colourCount = 0;
    if (png_get_valid(png, info, PNG_INFO_PLTE)) png_get_PLTE(png, info, &colours, &colourCount);
    for (int i = 0; i < 256; ++i) {
      uchar* entry = layout.palette.data() + size_t(i) * 4;
      if (i < colourCount) {
        entry[0] = colours[i].blue;
        entry[1] = colours[i].green;
        entry[2] = colours[i].red;
      }
      entry[3] = alphas && i < alphaCount ? alphas[i] : 0xFF;
    }
  } else if (keyColour && layout.colourType == PNG_COLOR_TYPE_GRAY) {
    layout.keyed = true;
    layout.key = {keyColour->gray, 0, 0};
  } else if (keyColour && layout.colourType == PNG_COLOR_TYPE_RGB) {
    layout.keyed = true;
    layout.key = {keyColour->red, keyColour->green, keyColour->blue};
  }
  png_read_update_info(png, info);
  layout.rowBytes = png_get_rowbytes(png, info);
  return true;
}

// Reads the rows of the first `passes` passes of an interlaced picture (each
// pass a small picture of its own), or every row of one that is not, and
// turns the pixels the sampling picks into the page's: `targetRowOf` and
// `targetColumnOf` give, for each row and column of the picture, its row and
// column on the page, or -1. A row no page row picks is inflated into no
// buffer of this code's; the passes after those are never read.
bool readPngRows(png_structp png, const PngLayout& layout, int passes, uchar* row, const int* targetRowOf,
                 const int* targetColumnOf, uchar* page, int pageWidth) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < passes; ++pass) {
    const png_uint_32 rows = layout.interlaced ? PNG_PASS_ROWS(layout.height, pass) : layout.height;
    const png_uint_32 columns = layout.interlaced ? PNG_PASS_COLS(layout.width, pass) : layout.width;
    if (rows == 0 || columns == 0) continue;  // libpng skips an empty pass too
    for (png_uint_32 r = 0; r < rows; ++r) {
      const int y = targetRowOf[layout.interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r];
      if (y < 0) {
        png_read_row(png, nullptr, nullptr);
        continue;
      }
      png_read_row(png, row, nullptr);
      uchar* out = page + qsizetype(y) * pageWidth * 4;
      for (png_uint_32 c = 0; c < columns; ++c) {
        const int x = targetColumnOf[layout.interlaced ? PNG_COL_FROM_PASS_COL(c, pass) : c];
        if (x >= 0) layout.pixel(row, c, out + qsizetype(x) * 4);
      }
    }
  }
  return true;
}

// The pixels the first n Adam7 passes hold together are those on a grid: of
// every kAdam7Columns[n - 1]-th column of every kAdam7Rows[n - 1]-th row.
constexpr std::array<png_uint_32, 7> kAdam7Columns = {8, 4, 4, 2, 2, 1, 1};
constexpr std::array<png_uint_32, 7> kAdam7Rows = {8, 8, 4, 4, 2, 2, 1};

// How many passes of an interlaced `source` × `source` picture a page of
// `target` needs: the fewest whose grid is no coarser than the sampling's
// steps, so that no two pixels of the page pick one pixel of the picture.
int passesFor(png_uint_32 sourceWidth, png_uint_32 sourceHeight, int targetWidth, int targetHeight) {
  for (int n = 1; n < 7; ++n)
    if (qint64(kAdam7Columns[n - 1]) * targetWidth <= sourceWidth &&
        qint64(kAdam7Rows[n - 1]) * targetHeight <= sourceHeight)
      return n;
  return 7;
}

// For each of `source` rows (or columns), the one of `target` that samples
// it, or -1; as resampleToBgra picks them, each pick moved back onto every
// `grid`-th one.
std::vector<int> sampledBy(png_uint_32 source, int target, png_uint_32 grid) {
  std::vector<int> of(source, -1);
  for (int t = 0; t < target; ++t) {
    const png_uint_32 picked = png_uint_32(qint64(t) * source / target);
    of[size_t(picked - picked % grid)] = t;
  }
  return of;
}

std::optional<RenderedPage> decodePng(const QByteArray& bytes, int edge, QString* damage, QString* refusal) {
  PngSource source{&bytes, 0, {}, {}};
  PngReading reading(source);
  if (!reading.png || !reading.info) return std::nullopt;
  PngLayout layout;
  bool read = readPngHeader(reading.png, reading.info, source, layout);
  RenderedPage page;
  if (read) {
    const QSize fitted = scaleFor(int(layout.width), int(layout.height), edge);
    const int passes =
        layout.interlaced ? passesFor(layout.width, layout.height, fitted.width(), fitted.height()) : 1;
    const png_uint_32 gridColumns = layout.interlaced ? kAdam7Columns[passes - 1] : 1;
    const png_uint_32 gridRows = layout.interlaced ? kAdam7Rows[passes - 1] : 1;
    const std::vector<int> targetRowOf = sampledBy(layout.height, fitted.height(), gridRows);
    const std::vector<int> targetColumnOf = sampledBy(layout.width, fitted.width(), gridColumns);
    std::vector<uchar> row(layout.rowBytes);
    page.width = fitted.width();
    page.height = fitted.height();
    page.bgra.resize(qsizetype(page.width) * page.height * 4);
    read = readPngRows(reading.png, layout, passes, row.data(), targetRowOf.data(), targetColumnOf.data(),
                       reinterpret_cast<uchar*>(page.bgra.data()), page.width);
  }
  if (read) return page;
  if (damage) *damage = source.damage;
  if (refusal) *refusal = source.refusal;
  return std::nullopt;
}

std::optional<RenderedPage> decodeWithPlatform(const QByteArray& bytes, int page, int edge, QString* damage,
                                               QString* refusal) {
  // Every TIFF is read by libtiff, a page at a time and a strip or tile at
  // a time: Qt's reader would decode a page whole, and its TIFF plugin and
  // libtiff's default handlers print on standard error.
  if (isTiff(bytes)) return decodeTiff(bytes, page, edge, damage, refusal);
  if (page != 1) return std::nullopt;
  if (isPng(bytes)) return decodePng(bytes, edge, damage, refusal);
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
    // Qt decodes these formats at four bytes a pixel.
    const qint64 fullBytes = qint64(full.width()) * full.height() * 4;
    if (fullBytes > kMaxSourceBytes) {
      if (refusal) *refusal = tooLargeToDecode(full.width(), full.height(), fullBytes);
      return std::nullopt;
    }
    if (fitted != full && reader.supportsOption(QImageIOHandler::ScaledSize)) {
      reader.setScaledSize(fitted);
      decoded = fitted;
    }
    if (qint64(decoded.width()) * decoded.height() > kMaxDecodedPixels) {
      if (refusal) *refusal = tooLargeToDraw(full.width(), full.height());
      return std::nullopt;
    }
  }
  const QImage frame = reader.read();
  if (frame.isNull()) {
    // A picture of a format the reader knows that it could not decode is
    // damaged; bytes of no format it knows are no picture at all.
    if (damage && reader.error() == QImageReader::InvalidDataError)
      *damage = reader.errorString();
    return std::nullopt;
  }
  if (qint64(frame.width()) * frame.height() > kMaxDecodedPixels) {
    if (refusal) *refusal = tooLargeToDraw(frame.width(), frame.height());
    return std::nullopt;
  }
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

std::optional<RenderedPage> decodePicture(const QByteArray& bytes, int edge, QString* damage, QString* refusal) {
  return decodePicturePage(bytes, 1, edge, damage, refusal);
}

std::optional<RenderedPage> decodePicturePage(const QByteArray& bytes, int page, int edge, QString* damage,
                                              QString* refusal) {
  if (edge < 1 || page < 1) return std::nullopt;
  try {
    return decodeWithPlatform(bytes, page, edge, damage, refusal);
  } catch (...) {
    return std::nullopt;
  }
}

int picturePageCount(const QByteArray& bytes) {
  try {
    return isTiff(bytes) ? tiffPageCount(bytes) : 1;
  } catch (...) {
    return 1;
  }
}

namespace {

// KeptPages::contentKey of the file at `path` as read now, when every window
// of it in `windows` still holds what it held; empty otherwise, or when the
// file cannot be read. The file is read once, in runs of windows.
QString keyOfFileHolding(const ByteReader& reader, const QString& path, const TiffWindows& windows) {
  constexpr qint64 kWindow = TiffBytes::kWindowBytes;
  constexpr qint64 kRun = 64 * kWindow;
  QHash<qint64, size_t> held;
  for (const auto& [index, digest] : windows) {
    // A window read twice while the page was drawn, changed between.
    if (const auto it = held.constFind(index); it != held.cend() && *it != digest) return {};
    held.insert(index, digest);
  }
  QCryptographicHash hash(QCryptographicHash::Blake2b_256);
  qint64 size = 0;
  try {
    while (true) {
      const QByteArray run = reader.read(path, size, kRun);
      for (qint64 at = 0; at < run.size(); at += kWindow) {
        const auto it = held.constFind((size + at) / kWindow);
        if (it == held.cend()) continue;
        if (*it != tiffWindowDigest(run.constData() + at, std::min(kWindow, run.size() - at))) return {};
        held.erase(it);
      }
      hash.addData(run);
      size += run.size();
      if (run.size() < kRun) break;
    }
  } catch (...) {
    return {};
  }
  // A window read while drawing that the file no longer reaches.
  for (const size_t digest : std::as_const(held))
    if (digest != tiffWindowDigest(nullptr, 0)) return {};
  return QString::number(size) + QLatin1Char('-') + QString::fromLatin1(hash.result().toHex());
}

}  // namespace

ImageHandle::ImageHandle(std::shared_ptr<const ByteReader> reader, QString path, qint64 size, TiffPages pages)
    : m_pageCount(pages.count()),
      m_reader(std::move(reader)),
      m_path(std::move(path)),
      m_size(size),
      m_tiff(std::make_shared<const TiffPages>(std::move(pages))) {}

QCoro::Task<std::unique_ptr<DocumentHandle>> ImageHandle::open(std::shared_ptr<const ByteReader> reader,
                                                               QString path) {
  struct Opened {
    QByteArray bytes;
    int pages = 0;
    qint64 size = 0;
    std::optional<TiffPages> tiff;
  };
  auto work = runOffThread(longWorkPool(), [reader, path] {
    Opened opened;
    // A TIFF is read a part at a time, however large: only what is drawn
    // of it is held.
    const QByteArray head = reader->read(path, 0, 4);
    if (head.isEmpty()) return opened;
    if (isTiff(head)) {
      opened.size = reader->sizeOf(path);
      const TiffBytes bytes(opened.size, [reader, path](qint64 start, qint64 count) {
        return reader->read(path, start, count);
      });
      opened.tiff = tiffPages(bytes);
      return opened;
    }
    opened.bytes = reader->read(path);
    opened.pages = opened.bytes.isEmpty() ? 0 : picturePageCount(opened.bytes);
    return opened;
  });
  Opened opened = co_await std::move(work);
  if (opened.tiff)
    co_return std::make_unique<ImageHandle>(std::move(reader), std::move(path), opened.size, std::move(*opened.tiff));
  if (opened.bytes.isEmpty()) co_return std::unique_ptr<DocumentHandle>();
  co_return std::make_unique<ImageHandle>(std::move(opened.bytes), opened.pages);
}

std::optional<QString> ImageHandle::pagesNotReached() const {
  return m_tiff ? m_tiff->notReached : std::nullopt;
}

QCoro::Task<std::optional<QString>> ImageHandle::textOfPage(int) { co_return std::nullopt; }

QCoro::Task<std::optional<RenderedPage>> ImageHandle::renderPage(int page, int edge) {
  if (page < 1 || page > m_pageCount) co_return std::nullopt;
  struct Decoded {
    std::optional<RenderedPage> page;
    QString damage;
    QString refusal;
    TiffWindows windows;
  };
  auto work = runOffThread(longWorkPool(), [bytes = m_bytes, reader = m_reader, path = m_path, size = m_size,
                                            tiff = m_tiff, page, edge] {
    Decoded decoded;
    if (!tiff) {
      decoded.page = decodePicturePage(bytes, page, edge, &decoded.damage, &decoded.refusal);
      return decoded;
    }
    try {
      const TiffBytes file(size, [&reader, &path](qint64 start, qint64 count) {
        return reader->read(path, start, count);
      });
      decoded.page = decodeTiffPage(file, *tiff, page, edge, &decoded.damage, &decoded.refusal, &decoded.windows);
    } catch (...) {
      decoded.page.reset();
    }
    return decoded;
  });
  Decoded decoded = co_await std::move(work);
  m_lastWindows = std::move(decoded.windows);
  m_drawn = true;
  // A picture that is not one is a page without an image; one whose data is
  // damaged, or that is past a limit, says so, or its file would be kept as
  // read with nothing to show why it holds no text. A page of a scan of
  // several costs only itself: it is named, and the pages beside it are
  // read.
  const bool several = m_pageCount > 1;
  if (!decoded.page && !decoded.refusal.isEmpty()) {
    if (!several) throw UserError(decoded.refusal);
    QString refusal = decoded.refusal;
    if (refusal.startsWith(QLatin1String("This picture ")))
      refusal.replace(0, 13, QStringLiteral("Page %1 of this picture ").arg(page));
    throw PageNotRead(page, refusal);
  }
  if (!decoded.page && !decoded.damage.isEmpty() && several)
    throw PageNotRead(page, QStringLiteral("Page %1 of this picture is damaged and could not be read (%2).")
                                .arg(page)
                                .arg(decoded.damage));
  if (!decoded.page && !decoded.damage.isEmpty())
    throw UserError(QStringLiteral("This picture is damaged and could not be read (%1).").arg(decoded.damage));
  co_return std::move(decoded.page);
}

QCoro::Task<std::optional<QString>> ImageHandle::contentKeyOfLastDrawing() {
  if (!m_tiff) {
    // Every page is drawn from the bytes held, read once.
    auto work = runOffThread(longWorkPool(), [bytes = m_bytes] {
      return QString::number(bytes.size()) + QLatin1Char('-') +
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex());
    });
    co_return co_await std::move(work);
  }
  if (!m_drawn) co_return std::nullopt;
  auto work = runOffThread(longWorkPool(), [reader = m_reader, path = m_path, windows = m_lastWindows] {
    return keyOfFileHolding(*reader, path, windows);
  });
  co_return co_await std::move(work);
}

QCoro::Task<> ImageHandle::close() {
  m_bytes.clear();
  m_lastWindows.clear();
  co_return;
}

}  // namespace cartolan
