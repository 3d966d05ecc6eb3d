#include "index/tiff_picture.h"

#include <QSize>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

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
  const QByteArray* bytes;
  toff_t at = 0;
  QString damage;
};

toff_t sizeOf(const TiffSource& source) { return toff_t(source.bytes->size()); }

tmsize_t readBytes(thandle_t handle, void* out, tmsize_t count) {
  auto* source = static_cast<TiffSource*>(handle);
  const toff_t size = sizeOf(*source);
  if (count <= 0 || source->at >= size) return 0;
  const toff_t n = std::min(toff_t(count), size - source->at);
  std::memcpy(out, source->bytes->constData() + source->at, size_t(n));
  source->at += n;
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
  explicit TiffReading(TiffSource& source) {
    quietLibtiff();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return;
    TIFFOpenOptionsSetErrorHandlerExtR(options, onTiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onTiffWarning, &source);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxLibtiffAllocation);
    // "m": libtiff reads through readBytes, never from a mapping of bytes it
    // could then write to.
    tif = TIFFClientOpenExt(kName, "rm", &source, readBytes, writeNothing, seekTo, closeNothing, sizeOfSource,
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

// Any other page libtiff can turn into RGBA (YCbCr outside JPEG, CIE Lab,
// CMYK in planes apart, ...) is read by its RGBA reading a strip or tile at
// a time. Its rows come as stored.
bool drawRgba(TIFF* tif, quint32 width, quint32 height, const Placement& placement, uchar* page, QString* refusal) {
  std::array<char, 1024> why{};
  if (!TIFFRGBAImageOK(tif, why.data())) {
    *refusal = notReadHere(QString::fromUtf8(why.data()));
    return false;
  }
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
      for (quint64 left = 0; left < width; left += tileWidth) {
        const quint64 right = std::min<quint64>(width, left + tileWidth);
        // The raster's rows run from the tile's bottom up, a whole tile's
        // height also for a tile cut short by the page's edge.
        if (!TIFFReadRGBATile(tif, uint32_t(left), uint32_t(top), raster.data())) return false;
        for (quint64 y = top; y < bottom; ++y) {
          if (placement.rowPart[y] < 0) continue;
          const uint32_t* row = raster.data() + size_t(tileHeight - 1 - (y - top)) * tileWidth;
          for (quint64 x = left; x < right; ++x)
            if (placement.columnPart[x] >= 0)
              putAbgr(row[x - left], page + placement.rowPart[y] + placement.columnPart[x]);
        }
      }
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
    // The raster holds the strip's rows from its bottom up.
    if (!TIFFReadRGBAStrip(tif, uint32_t(start), raster.data())) return false;
    for (quint64 y = start; y < end; ++y) {
      if (placement.rowPart[y] < 0) continue;
      const uint32_t* row = raster.data() + size_t(end - 1 - y) * width;
      for (quint32 x = 0; x < width; ++x)
        if (placement.columnPart[x] >= 0) putAbgr(row[x], page + placement.rowPart[y] + placement.columnPart[x]);
    }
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
  // libtiff's RGBA reading turns the page itself; it is placed as stored.
  if (layout) TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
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

int tiffPageCount(const QByteArray& bytes) {
  TiffSource source{&bytes, 0, {}};
  TiffReading reading(source);
  if (!reading.tif) return 1;
  return std::max(1, int(TIFFNumberOfDirectories(reading.tif)));
}

std::optional<RenderedPage> decodeTiff(const QByteArray& bytes, int page, int edge, QString* damage, QString* refusal) {
  if (page < 1 || edge < 1) return std::nullopt;
  TiffSource source{&bytes, 0, {}};
  TiffReading reading(source);
  QString refused;
  RenderedPage drawn;
  bool done = false;
  if (reading.tif) {
    if (page > 1) {
      // A page past the last one the chain reaches is no page, not damage;
      // what the counting found wrong further on is no concern of this one.
      if (page > int(TIFFNumberOfDirectories(reading.tif))) return std::nullopt;
      source.damage.clear();
    }
    if (page == 1 || TIFFSetDirectory(reading.tif, tdir_t(page - 1))) done = drawPage(reading.tif, edge, drawn, &refused);
  }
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
