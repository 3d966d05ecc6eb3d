#include "index/tiff_picture.h"

#include <QHashFunctions>
#include <QSet>
#include <QSize>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "data/number_format.h"
#include "diagnostics/program_log.h"
#include "index/image_handle.h"
#include "index/picture_limits.h"

namespace cartolan {

namespace {

// One strip's or tile's decoded buffer, and every allocation libtiff makes
// for a picture, stay under these; a side longer than kMaxSide is no scan.
constexpr qint64 kMaxBufferBytes = qint64(64) * 1024 * 1024;
constexpr tmsize_t kMaxLibtiffAllocation = tmsize_t(128) * 1024 * 1024;
constexpr quint32 kMaxSide = 1u << 20;

QString notReadHere(const QString& what) {
  return QStringLiteral("This picture is stored in a form that is not read here (%1).").arg(what);
}

// The file's bytes as libtiff reads them, and libtiff's first complaint.
struct TiffSource {
  explicit TiffSource(const TiffBytes* from) : bytes(from) {}

  const TiffBytes* bytes;
  toff_t at = 0;
  QString damage;
  // The window of a file read last, and where it begins (-1: none yet).
  QByteArray window;
  qint64 windowStart = -1;
  TiffWindows* windows = nullptr;  // where the windows read are noted, when given
};

toff_t sizeOf(const TiffSource& source) { return toff_t(source.bytes->size); }

// Copies up to `count` bytes from `at` into `out`; how many it copied, fewer
// where the file ends (or can no longer be read).
qint64 copyOut(TiffSource& source, qint64 at, char* out, qint64 count) {
  const TiffBytes& bytes = *source.bytes;
  if (at < 0 || at >= bytes.size || count <= 0) return 0;
  count = std::min(count, bytes.size - at);
  if (bytes.memory) {
    std::memcpy(out, bytes.memory->constData() + at, size_t(count));
    return count;
  }
  constexpr qint64 kWindow = TiffBytes::kWindowBytes;
  qint64 copied = 0;
  while (copied < count) {
    const qint64 place = at + copied;
    const qint64 start = place - place % kWindow;
    if (start != source.windowStart) {
      try {
        source.window = bytes.read(start, kWindow);
      } catch (...) {
        source.window.clear();
      }
      source.windowStart = start;
      if (source.windows) source.windows->push_back({start / kWindow, tiffWindowDigest(source.window.constData(), source.window.size())});
    }
    const qint64 n = std::min(count - copied, qint64(source.window.size()) - (place - start));
    if (n <= 0) break;
    std::memcpy(out + copied, source.window.constData() + (place - start), size_t(n));
    copied += n;
  }
  return copied;
}

tmsize_t readBytes(thandle_t handle, void* out, tmsize_t count) {
  auto* source = static_cast<TiffSource*>(handle);
  if (count <= 0 || source->at >= sizeOf(*source)) return 0;
  const qint64 n = copyOut(*source, qint64(source->at), static_cast<char*>(out), qint64(count));
  source->at += toff_t(n);
  return tmsize_t(n);
}

tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return 0; }

// Positions past the end are allowed, as in a file: reads there give nothing.
// A backward step from the current place comes as its two's complement, so
// the sum wraps to the place meant.
toff_t seekTo(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  const toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? sizeOf(*source) : 0;
  source->at = base + offset;
  return source->at;
}

int closeNothing(thandle_t) { return 0; }
toff_t sizeOfSource(thandle_t handle) { return sizeOf(*static_cast<TiffSource*>(handle)); }
int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

// The name libtiff knows the picture by, which it puts in some of its
// messages as a file's name; it is taken out of them.
constexpr char kName[] = "cartolan-picture";

QString formatted(const char* module, const char* format, va_list arguments) {
  std::array<char, 512> text{};
  std::vsnprintf(text.data(), text.size(), format, arguments);
  const QString message =
      QString::fromUtf8(text.data()).remove(QStringLiteral("%1: ").arg(QLatin1String(kName)));
  if (!module || !*module || std::strcmp(module, kName) == 0) return message;
  return QStringLiteral("%1: %2").arg(QString::fromUtf8(module), message);
}

// libtiff's words go to the pictures log, shown only when asked for; an
// error also becomes the damaged picture's reason. Returning 1 keeps them
// from the process-wide handlers, whose default prints on standard error.
int onTiffError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
  const QString message = formatted(module, format, arguments);
  auto* source = static_cast<TiffSource*>(user);
  if (source->damage.isEmpty()) source->damage = message;
  qCInfo(lcPictures).noquote() << "libtiff error:" << message;
  return 1;
}

int onTiffWarning(TIFF*, void*, const char* module, const char* format, va_list arguments) {
  qCInfo(lcPictures).noquote() << "libtiff warning:" << formatted(module, format, arguments);
  return 1;
}

// What libtiff says where it has no picture to say it for goes to the log
// too, never to standard error.
void onLooseError(const char* module, const char* format, va_list arguments) {
  qCInfo(lcPictures).noquote() << "libtiff error:" << formatted(module, format, arguments);
}

void onLooseWarning(const char* module, const char* format, va_list arguments) {
  qCInfo(lcPictures).noquote() << "libtiff warning:" << formatted(module, format, arguments);
}

void quietLibtiff() {
  static const bool kSet = [] {
    TIFFSetErrorHandler(onLooseError);
    TIFFSetWarningHandler(onLooseWarning);
    TIFFSetErrorHandlerExt(nullptr);
    TIFFSetWarningHandlerExt(nullptr);
    return true;
  }();
  Q_UNUSED(kSet);
}

// One open TIFF over `source`, closed in every case.
class TiffReading {
 public:
  // `headerOnly`: no page's directory is read; the caller reads the one it wants.
  explicit TiffReading(TiffSource& source, bool headerOnly = false) {
    quietLibtiff();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return;
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
    // "m": libtiff reads through readBytes, never from a mapping of bytes it
    // could then write to.
    tif = TIFFClientOpenExt(kName, headerOnly ? "rmh" : "rm", &source, readBytes, writeNothing, seekTo, closeNothing, sizeOfSource,
                            mapNothing, unmapNothing, options);
    TIFFOpenOptionsFree(options);
  }
  ~TiffReading() {
    if (tif) TIFFClose(tif);
  }
  TiffReading(const TiffReading&) = delete;
  TiffReading& operator=(const TiffReading&) = delete;

  TIFF* tif = nullptr;
};

// How one page's pixels are stored, with what turns one of them into blue,
// green, red and alpha at 8 bits.
struct TiffLayout {
  enum class Kind { Grey, InvertedGrey, Rgb, Cmyk, Palette };
  quint32 width = 0;
  quint32 height = 0;
  int depth = 8;
  int samples = 1;  // of each pixel
  // Each sample in a plane of its own, read a plane at a time: a row holds
  // one sample of each pixel.
  bool planes = false;
  Kind kind = Kind::Grey;
  int alpha = -1;  // the sample that holds the alpha, or -1
  bool premultiplied = false;
  std::array<uchar, 256 * 4> palette{};  // BGRA by index

  // Sample `index` of a row whose samples are `depth` bits each (16-bit
  // samples come from libtiff in the machine's order).
  unsigned sample(const uchar* row, size_t index) const {
    if (depth == 16) {
      quint16 value;
      std::memcpy(&value, row + index * 2, 2);
      return value;
    }
    if (depth == 8) return row[index];
    const size_t bit = index * size_t(depth);
    return (row[bit / 8] >> (8 - depth - int(bit % 8))) & ((1u << depth) - 1);
  }
  uchar eight(unsigned value) const {
    if (depth == 16) return uchar((value * 255 + 32895) >> 16);
    if (depth == 8) return uchar(value);
    return uchar(value * 255 / ((1u << depth) - 1));
  }
  void pixel(const uchar* row, size_t x, uchar* out) const {
    const size_t first = x * size_t(samples);
    switch (kind) {
      case Kind::Palette:
        std::memcpy(out, palette.data() + size_t(sample(row, first) & 0xFF) * 4, 4);
        return;
      case Kind::Grey:
      case Kind::InvertedGrey: {
        const uchar grey = eight(sample(row, first));
        out[0] = out[1] = out[2] = kind == Kind::Grey ? grey : uchar(255 - grey);
        break;
      }
      case Kind::Rgb:
        out[0] = eight(sample(row, first + 2));
        out[1] = eight(sample(row, first + 1));
        out[2] = eight(sample(row, first));
        break;
      case Kind::Cmyk: {
        // As libtiff's own RGBA reading turns ink into light.
        const int white = 255 - eight(sample(row, first + 3));
        out[0] = uchar(white * (255 - eight(sample(row, first + 2))) / 255);
        out[1] = uchar(white * (255 - eight(sample(row, first + 1))) / 255);
        out[2] = uchar(white * (255 - eight(sample(row, first))) / 255);
        break;
      }
    }
    out[3] = alpha < 0 ? 0xFF : eight(sample(row, first + size_t(alpha)));
    if (premultiplied && out[3] != 0 && out[3] != 0xFF)
      for (int i = 0; i < 3; ++i) out[i] = uchar(std::min(255, out[i] * 255 / out[3]));
  }
  // Sample `plane` of pixel `x` of a row of that plane into the page's
  // pixel, for grey or RGB pages whose planes are stored apart; the other
  // planes fill the rest of the pixel. Alpha is taken as it stands.
  void planeSample(const uchar* row, size_t x, int plane, uchar* out) const {
    const uchar value = eight(sample(row, x));
    if (plane == alpha) {
      out[3] = value;
    } else if (kind == Kind::Rgb && plane < 3) {
      out[2 - plane] = value;
    } else if (plane == 0) {
      out[0] = out[1] = out[2] = kind == Kind::InvertedGrey ? uchar(255 - value) : value;
    }
  }
  // Puts sample or pixel `x` of a row (of plane `plane` when the planes are
  // apart) into the page's pixel `out`.
  void put(const uchar* row, size_t x, int plane, uchar* out) const {
    if (planes)
      planeSample(row, x, plane, out);
    else
      pixel(row, x, out);
  }
};

// Where each stored row and each stored column of a page lands on the drawn
// page: the byte offset its part adds to a pixel's place, or -1 when the
// nearest-neighbour sampling picks none of it. The page's orientation turns
// stored rows into drawn rows, or into drawn columns for a page stored on
// its side.
struct Placement {
  QSize fitted;
  std::vector<qsizetype> rowPart;
  std::vector<qsizetype> columnPart;
};

std::vector<int> picksOf(quint32 source, int target) {
  std::vector<int> of(source, -1);
  for (int t = 0; t < target; ++t) of[size_t(qint64(t) * source / target)] = t;
  return of;
}

Placement placementFor(quint32 width, quint32 height, int orientation, int edge) {
  const bool onItsSide = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
  const quint32 drawnWidth = onItsSide ? height : width;
  const quint32 drawnHeight = onItsSide ? width : height;
  Placement placement;
  placement.fitted = scaleFor(int(drawnWidth), int(drawnHeight), edge);
  const qsizetype rowBytes = qsizetype(placement.fitted.width()) * 4;
  const std::vector<int> columnOf = picksOf(drawnWidth, placement.fitted.width());
  const std::vector<int> rowOf = picksOf(drawnHeight, placement.fitted.height());
  auto toColumn = [&](quint32 x) { return columnOf[x] < 0 ? qsizetype(-1) : qsizetype(columnOf[x]) * 4; };
  auto toRow = [&](quint32 y) { return rowOf[y] < 0 ? qsizetype(-1) : qsizetype(rowOf[y]) * rowBytes; };
  placement.rowPart.resize(height);
  placement.columnPart.resize(width);
  if (!onItsSide) {
    const bool upsideDown = orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT;
    const bool mirrored = orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT;
    for (quint32 y = 0; y < height; ++y) placement.rowPart[y] = toRow(upsideDown ? height - 1 - y : y);
    for (quint32 x = 0; x < width; ++x) placement.columnPart[x] = toColumn(mirrored ? width - 1 - x : x);
  } else {
    const bool fromRight = orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT;
    const bool fromBottom = orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT;
    for (quint32 y = 0; y < height; ++y) placement.rowPart[y] = toColumn(fromRight ? height - 1 - y : y);
    for (quint32 x = 0; x < width; ++x) placement.columnPart[x] = toRow(fromBottom ? width - 1 - x : x);
  }
  return placement;
}

// Puts the picked pixels of `columns` stored pixels, the first being column
// `firstColumn`, of a row (of plane `plane`) that lands at `rowPart`.
void putRow(const TiffLayout& layout, const Placement& placement, const uchar* row, int plane, quint32 firstColumn,
            quint32 columns, qsizetype rowPart, uchar* page) {
  const qsizetype* columnPart = placement.columnPart.data() + firstColumn;
  for (quint32 c = 0; c < columns; ++c)
    if (columnPart[c] >= 0) layout.put(row, c, plane, page + rowPart + columnPart[c]);
}

// The layout of the current page when its rows can be read as they are
// stored: unsigned samples of 1 to 16 bits, grey, RGB, CMYK or a palette,
// or YCbCr in JPEG, which libjpeg turns into RGB; side by side, or grey and
// RGB also in planes apart. None otherwise.
std::optional<TiffLayout> rowLayout(TIFF* tif, quint32 width, quint32 height) {
  TiffLayout layout;
  layout.width = width;
  layout.height = height;
  uint16_t depth = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  uint16_t compression = COMPRESSION_NONE, photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &depth);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    photometric = samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  uint16_t extraCount = 0;
  uint16_t* extraKinds = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
  if (extraCount > samples) return std::nullopt;
  if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && depth == 8 && samples == 3 &&
      planar == PLANARCONFIG_CONTIG) {
    if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return std::nullopt;
    photometric = PHOTOMETRIC_RGB;
  }
  if (format != SAMPLEFORMAT_UINT) return std::nullopt;
  if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return std::nullopt;
  layout.depth = depth;
  layout.samples = samples;
  layout.planes = planar == PLANARCONFIG_SEPARATE && samples > 1;
  const int colours = samples - extraCount;
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      if (colours < 1) return std::nullopt;
      layout.kind = photometric == PHOTOMETRIC_MINISBLACK ? TiffLayout::Kind::Grey : TiffLayout::Kind::InvertedGrey;
      break;
    case PHOTOMETRIC_RGB:
      if (colours < 3) return std::nullopt;
      layout.kind = TiffLayout::Kind::Rgb;
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inks = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
      if (inks != INKSET_CMYK || colours != 4 || depth < 8 || layout.planes) return std::nullopt;
      layout.kind = TiffLayout::Kind::Cmyk;
      break;
    }
    case PHOTOMETRIC_PALETTE: {
      if (colours < 1 || depth > 8 || layout.planes) return std::nullopt;
      layout.kind = TiffLayout::Kind::Palette;
      uint16_t* red = nullptr;
      uint16_t* green = nullptr;
      uint16_t* blue = nullptr;
      if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return std::nullopt;
      const int entries = 1 << depth;
      // Some writers put 8-bit colours in the map meant for 16-bit ones.
      bool eightBit = true;
      for (int i = 0; i < entries && eightBit; ++i) eightBit = red[i] < 256 && green[i] < 256 && blue[i] < 256;
      const int shift = eightBit ? 0 : 8;
      for (int i = 0; i < entries; ++i) {
        uchar* entry = layout.palette.data() + size_t(i) * 4;
        entry[0] = uchar(blue[i] >> shift);
        entry[1] = uchar(green[i] >> shift);
        entry[2] = uchar(red[i] >> shift);
        entry[3] = 0xFF;
      }
      for (int i = entries; i < 256; ++i) layout.palette[size_t(i) * 4 + 3] = 0xFF;
      break;
    }
    default:
      return std::nullopt;
  }
  if (extraCount > 0 && (extraKinds[0] == EXTRASAMPLE_ASSOCALPHA || extraKinds[0] == EXTRASAMPLE_UNASSALPHA) &&
      layout.kind != TiffLayout::Kind::Palette) {
    layout.alpha = colours;
    layout.premultiplied = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  return layout;
}

// Reads a page stored in strips a row at a time, each strip only as far as
// its last row the page picks, and skips the strips it picks none of.
bool drawStrips(TIFF* tif, const TiffLayout& layout, const Placement& placement, uchar* page) {
  const tmsize_t lineBytes = TIFFScanlineSize(tif);
  if (lineBytes <= 0) return false;
  std::vector<uchar> line(static_cast<size_t>(lineBytes));
  uint32_t rowsPerStrip = layout.height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const quint64 stripRows = std::clamp<quint64>(rowsPerStrip, 1, layout.height);
  for (int plane = 0; plane < (layout.planes ? layout.samples : 1); ++plane)
    for (quint64 start = 0; start < layout.height; start += stripRows) {
      const quint64 end = std::min<quint64>(layout.height, start + stripRows);
      qint64 last = -1;
      for (quint64 y = start; y < end; ++y)
        if (placement.rowPart[y] >= 0) last = qint64(y);
      for (qint64 y = qint64(start); y <= last; ++y) {
        if (TIFFReadScanline(tif, line.data(), uint32_t(y), uint16_t(plane)) < 0) return false;
        if (placement.rowPart[size_t(y)] >= 0)
          putRow(layout, placement, line.data(), plane, 0, layout.width, placement.rowPart[size_t(y)], page);
      }
    }
  return true;
}

// Reads a tiled page a tile at a time, only the tiles the page picks from.
bool drawTiles(TIFF* tif, const TiffLayout& layout, const Placement& placement, uchar* page, QString* refusal) {
  uint32_t tileWidth = 0, tileHeight = 0;
  if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
      tileWidth == 0 || tileHeight == 0)
    return false;
  const qint64 tileBytes = qint64(TIFFTileSize64(tif));
  const qint64 tileRowBytes = qint64(TIFFTileRowSize64(tif));
  if (tileBytes <= 0 || tileRowBytes <= 0) return false;
  if (tileBytes > kMaxBufferBytes) {
    *refusal = notReadHere(QStringLiteral("tiles of %1 × %2 pixels").arg(tileWidth).arg(tileHeight));
    return false;
  }
  std::vector<uchar> tile(static_cast<size_t>(tileBytes));
  for (int plane = 0; plane < (layout.planes ? layout.samples : 1); ++plane) {
    for (quint64 top = 0; top < layout.height; top += tileHeight) {
      const quint64 bottom = std::min<quint64>(layout.height, top + tileHeight);
      if (std::all_of(placement.rowPart.begin() + qsizetype(top), placement.rowPart.begin() + qsizetype(bottom),
                      [](qsizetype part) { return part < 0; }))
        continue;
      for (quint64 left = 0; left < layout.width; left += tileWidth) {
        const quint64 right = std::min<quint64>(layout.width, left + tileWidth);
        if (std::all_of(placement.columnPart.begin() + qsizetype(left),
                        placement.columnPart.begin() + qsizetype(right), [](qsizetype part) { return part < 0; }))
          continue;
        if (TIFFReadTile(tif, tile.data(), uint32_t(left), uint32_t(top), 0, uint16_t(plane)) < 0) return false;
        for (quint64 y = top; y < bottom; ++y)
          if (placement.rowPart[y] >= 0)
            putRow(layout, placement, tile.data() + qint64(y - top) * tileRowBytes, plane, quint32(left),
                   quint32(right - left), placement.rowPart[y], page);
      }
    }
  }
  return true;
}

// Puts one pixel as libtiff's RGBA reading gives it (alpha-premultiplied).
void putAbgr(uint32_t abgr, uchar* out) {
  out[0] = uchar(TIFFGetB(abgr));
  out[1] = uchar(TIFFGetG(abgr));
  out[2] = uchar(TIFFGetR(abgr));
  out[3] = uchar(TIFFGetA(abgr));
  if (out[3] != 0 && out[3] != 0xFF)
    for (int i = 0; i < 3; ++i) out[i] = uchar(std::min(255, out[i] * 255 / out[3]));
}

// libtiff's RGBA reading of one page, ended in every case.
class RgbaReading {
 public:
  RgbaReading() = default;
  ~RgbaReading() {
    if (m_begun) TIFFRGBAImageEnd(&image);
  }
  RgbaReading(const RgbaReading&) = delete;
  RgbaReading& operator=(const RgbaReading&) = delete;

  bool begin(TIFF* tif, char* why) {
    m_begun = TIFFRGBAImageBegin(&image, tif, 1, why) != 0;
    // The rows come as stored, each row's pixels from its first stored
    // one: the page's orientation is the placement's to honour, as for
    // pages read by their rows. libtiff's own turning flips the rows of
    // each strip or tile on their own, and never turns a page on its side.
    if (m_begun) image.req_orientation = image.orientation;
    return m_begun;
  }

  TIFFRGBAImage image{};

 private:
  bool m_begun = false;
};

// Any other page libtiff can turn into RGBA (YCbCr outside JPEG, CIE Lab,
// CMYK in planes apart, ...) is read by its RGBA reading a strip or tile at
// a time, its rows as stored, and placed in its orientation.
bool drawRgba(TIFF* tif, quint32 width, quint32 height, const Placement& placement, uchar* page, QString* refusal) {
  std::array<char, 1024> why{};
  if (!TIFFRGBAImageOK(tif, why.data())) {
    *refusal = notReadHere(QString::fromUtf8(why.data()));
    return false;
  }
  RgbaReading reading;
  if (!reading.begin(tif, why.data())) return false;
  // Reads the stored rows [top, bottom) and columns [left, right) into the
  // raster, a row of `right - left` pixels after another, and places the
  // pixels the page picks.
  auto readPart = [&](quint64 top, quint64 bottom, quint64 left, quint64 right, std::vector<uint32_t>& raster) {
    reading.image.row_offset = int(top);
    reading.image.col_offset = int(left);
    const uint32_t columns = uint32_t(right - left);
    if (!TIFFRGBAImageGet(&reading.image, raster.data(), columns, uint32_t(bottom - top))) return false;
    for (quint64 y = top; y < bottom; ++y) {
      if (placement.rowPart[y] < 0) continue;
      const uint32_t* row = raster.data() + size_t(y - top) * columns;
      for (quint64 x = left; x < right; ++x)
        if (placement.columnPart[x] >= 0)
          putAbgr(row[x - left], page + placement.rowPart[y] + placement.columnPart[x]);
    }
    return true;
  };
  if (TIFFIsTiled(tif)) {
    uint32_t tileWidth = 0, tileHeight = 0;
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileHeight) ||
        tileWidth == 0 || tileHeight == 0)
      return false;
    if (qint64(tileWidth) * tileHeight * 4 > kMaxBufferBytes) {
      *refusal = notReadHere(QStringLiteral("tiles of %1 × %2 pixels").arg(tileWidth).arg(tileHeight));
      return false;
    }
    std::vector<uint32_t> raster(size_t(tileWidth) * tileHeight);
    for (quint64 top = 0; top < height; top += tileHeight) {
      const quint64 bottom = std::min<quint64>(height, top + tileHeight);
      if (std::all_of(placement.rowPart.begin() + qsizetype(top), placement.rowPart.begin() + qsizetype(bottom),
                      [](qsizetype part) { return part < 0; }))
        continue;
      for (quint64 left = 0; left < width; left += tileWidth)
        if (!readPart(top, bottom, left, std::min<quint64>(width, left + tileWidth), raster)) return false;
    }
    return true;
  }
  uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  const quint64 stripRows = std::clamp<quint64>(rowsPerStrip, 1, height);
  if (qint64(stripRows) * width * 4 > kMaxBufferBytes) {
    *refusal = notReadHere(QStringLiteral("strips of %1 × %2 pixels").arg(width).arg(stripRows));
    return false;
  }
  std::vector<uint32_t> raster(size_t(stripRows) * width);
  for (quint64 start = 0; start < height; start += stripRows) {
    const quint64 end = std::min<quint64>(height, start + stripRows);
    if (std::all_of(placement.rowPart.begin() + qsizetype(start), placement.rowPart.begin() + qsizetype(end),
                    [](qsizetype part) { return part < 0; }))
      continue;
    if (!readPart(start, end, 0, width, raster)) return false;
  }
  return true;
}

// Draws the current page. False with `refusal` set when the page is past a
// limit or in a form not read here; false alone when libtiff failed.
bool drawPage(TIFF* tif, int edge, RenderedPage& drawn, QString* refusal) {
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
      width == 0 || height == 0)
    return false;
  uint16_t samples = 1;
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  // Every row is decoded however small the page: the work is bounded by
  // the bytes of the picture's rows, as for every picture format.
  const qint64 planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  const qint64 rowsBytes = qint64(TIFFScanlineSize64(tif)) * planes * height;
  if (width > kMaxSide || height > kMaxSide || rowsBytes > kMaxPictureSourceBytes) {
    *refusal = pictureTooLargeToDecode(width, height, rowsBytes);
    return false;
  }
  std::optional<TiffLayout> layout = rowLayout(tif, width, height);
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  const Placement placement = placementFor(width, height, orientation, edge);
  drawn.width = placement.fitted.width();
  drawn.height = placement.fitted.height();
  drawn.bgra = QByteArray(qsizetype(drawn.width) * drawn.height * 4, char(0xFF));
  auto* page = reinterpret_cast<uchar*>(drawn.bgra.data());
  if (!layout) return drawRgba(tif, width, height, placement, page, refusal);
  if (TIFFIsTiled(tif)) return drawTiles(tif, *layout, placement, page, refusal);
  return drawStrips(tif, *layout, placement, page);
}

}  // namespace

bool isTiff(const QByteArray& bytes) {
  return bytes.startsWith(QByteArray("II*\0", 4)) || bytes.startsWith(QByteArray("MM\0*", 4)) ||
         bytes.startsWith(QByteArray("II+\0", 4)) || bytes.startsWith(QByteArray("MM\0+", 4));
}

size_t tiffWindowDigest(const char* bytes, qsizetype size) { return qHashBits(bytes, size_t(size), 0x5eed); }

namespace {

// An unsigned number of `width` bytes at `at`, in the file's byte order.
std::optional<quint64> numberAt(TiffSource& source, quint64 at, int width, bool bigEndian) {
  std::array<uchar, 8> b{};
  if (at > quint64(source.bytes->size) ||
      copyOut(source, qint64(at), reinterpret_cast<char*>(b.data()), width) != width)
    return std::nullopt;
  quint64 value = 0;
  for (int i = 0; i < width; ++i) value |= quint64(b[size_t(bigEndian ? width - 1 - i : i)]) << (8 * i);
  return value;
}

// Follows the chain of pages from the header, reading only each page's
// count of entries and its link to the next: as libtiff counts pages, but
// once, noting where each begins, and telling a chain that ends from one
// that breaks off.
TiffPages walkPages(TiffSource& source) {
  TiffPages pages;
  std::array<char, 2> order{};
  if (copyOut(source, 0, order.data(), 2) != 2 || order[0] != order[1] || (order[0] != 'I' && order[0] != 'M'))
    return pages;
  const bool bigEndian = order[0] == 'M';
  const std::optional<quint64> magic = numberAt(source, 2, 2, bigEndian);
  if (!magic || (*magic != 42 && *magic != 43)) return pages;
  const bool big = *magic == 43;
  const int linkWidth = big ? 8 : 4;
  const int countWidth = big ? 8 : 2;
  const quint64 entryBytes = big ? 20 : 12;
  std::optional<quint64> next = numberAt(source, big ? 8 : 4, linkWidth, bigEndian);
  QSet<quint64> seen;
  QString broken;
  bool more = false;
  while (next && *next != 0) {
    if (int(pages.directories.size()) == kMostTiffPages) {
      more = true;
      break;
    }
    if (seen.contains(*next)) {
      broken = QStringLiteral("its chain of pages turns back on itself");
      break;
    }
    const std::optional<quint64> entries = numberAt(source, *next, countWidth, bigEndian);
    if (!entries) {
      broken = QStringLiteral("the file ends where its next page should begin");
      break;
    }
    // As libtiff judges a directory: none of no entries or of more than 4096.
    if (*entries == 0 || *entries > 4096) {
      broken = QStringLiteral("its next page is not where the file says it is");
      break;
    }
    const std::optional<quint64> link = numberAt(source, *next + quint64(countWidth) + *entries * entryBytes,
                                                 linkWidth, bigEndian);
    if (!link) {
      broken = QStringLiteral("the file ends in the middle of its next page");
      break;
    }
    seen.insert(*next);
    pages.directories.push_back(*next);
    next = link;
  }
  const int reached = int(pages.directories.size());
  if (more) {
    pages.notReached = QStringLiteral("This picture holds more than %1 pages, more than Cartolan reads from one "
                                      "picture: the pages after page %1 are not read.")
                           .arg(formatCount(kMostTiffPages));
  } else if (!broken.isEmpty() && reached > 0) {
    // The pages the file says it holds, when its last page read says so
    // (its page number tag: this page's number and the count of pages).
    quint64 declared = 0;
    const quint64 last = pages.directories.back();
    const quint64 entries = numberAt(source, last, countWidth, bigEndian).value_or(0);
    for (quint64 i = 0; i < entries && declared == 0; ++i) {
      const quint64 entry = last + quint64(countWidth) + i * entryBytes;
      if (numberAt(source, entry, 2, bigEndian) != quint64(TIFFTAG_PAGENUMBER) ||
          numberAt(source, entry + 2, 2, bigEndian) != quint64(TIFF_SHORT) ||
          numberAt(source, entry + 4, big ? 8 : 4, bigEndian) != quint64(2))
        continue;
      declared = numberAt(source, entry + (big ? 12 : 8) + 2, 2, bigEndian).value_or(0);
    }
    if (declared > quint64(reached) + 1) {
      pages.notReached = QStringLiteral("This picture breaks off after page %1 of its %2: pages %3 to %2 could not "
                                        "be read (%4).")
                             .arg(reached)
                             .arg(declared)
                             .arg(reached + 1)
                             .arg(broken);
    } else if (declared == quint64(reached) + 1) {
      pages.notReached = QStringLiteral("This picture breaks off after page %1 of its %2: page %2 could not be "
                                        "read (%3).")
                             .arg(reached)
                             .arg(declared)
                             .arg(broken);
    } else {
      pages.notReached = QStringLiteral("This picture breaks off after page %1: the pages after it could not be "
                                        "read (%2).")
                             .arg(reached)
                             .arg(broken);
    }
  }
  return pages;
}

}  // namespace

TiffPages tiffPages(const TiffBytes& bytes) {
  TiffSource source{&bytes};
  return walkPages(source);
}

int tiffPageCount(const QByteArray& bytes) { return tiffPages(TiffBytes(bytes)).count(); }

std::optional<RenderedPage> decodeTiff(const QByteArray& bytes, int page, int edge, QString* damage, QString* refusal) {
  const TiffBytes source(bytes);
  return decodeTiffPage(source, tiffPages(source), page, edge, damage, refusal);
}

std::optional<RenderedPage> decodeTiffPage(const TiffBytes& bytes, const TiffPages& pages, int page, int edge,
                                           QString* damage, QString* refusal, TiffWindows* windows) {
  if (page < 1 || edge < 1 || page > pages.count()) return std::nullopt;
  TiffSource source{&bytes};
  source.windows = windows;
  // A page the chain reached is read where its directory begins; a first
  // page it did not reach is left to libtiff, which says why.
  const bool located = size_t(page) <= pages.directories.size();
  TiffReading reading(source, located);
  QString refused;
  RenderedPage drawn;
  bool done = false;
  if (reading.tif && (!located || TIFFSetSubDirectory(reading.tif, pages.directories[size_t(page) - 1])))
    done = drawPage(reading.tif, edge, drawn, &refused);
  if (done) return drawn;
  if (!refused.isEmpty()) {
    if (refusal) *refusal = refused;
  } else if (damage) {
    *damage = source.damage.isEmpty() ? QStringLiteral("its page %1 has no picture data that can be read").arg(page)
                                      : source.damage;
  }
  return std::nullopt;
}

}  // namespace cartolan
