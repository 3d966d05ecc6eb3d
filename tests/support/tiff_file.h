// TIFF files written by libtiff for the tests: pages of any size, depth,
// compression, strip or tile layout and orientation, their rows made by a
// function, so that a scan of any size is made in the test instead of kept
// as a file.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <tiffio.h>

namespace cartolan::test {

struct TiffPage {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t depth = 8;
  uint16_t samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  uint32_t rowsPerStrip = 0;  // 0: the whole page in one strip, as scanners write Group 4
  uint32_t tileSide = 0;      // a multiple of 16 for a tiled page; 0 for strips
  uint16_t orientation = ORIENTATION_TOPLEFT;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  bool alpha = false;           // the last sample is unassociated alpha
  std::vector<uint16_t> colours;  // a palette page's map: red, then green, then blue entries
  // Fills row y of `row` (TIFFScanlineSize bytes; for planes stored apart,
  // `plane` names the one asked for).
  std::function<void(uint32_t y, uint16_t plane, uint8_t* row)> fill;
};

// Writes a TIFF holding `pages` in order at `filePath`; false when libtiff
// refuses.
inline bool writeTiff(const QString& filePath, const std::vector<TiffPage>& pages) {
  const QByteArray path = filePath.toLocal8Bit();
  TIFF* tif = TIFFOpen(path.constData(), "w");
  if (!tif) return false;
  bool ok = true;
  for (const TiffPage& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.depth);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, p.planar);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    // A YCbCr page in JPEG is given as RGB rows; libjpeg makes the YCbCr.
    if (p.compression == COMPRESSION_JPEG && p.photometric == PHOTOMETRIC_YCBCR)
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, p.orientation);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 1200.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1200.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (p.alpha) {
      const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (!p.colours.empty()) {
      const size_t n = size_t(1) << p.depth;
      TIFFSetField(tif, TIFFTAG_COLORMAP, p.colours.data(), p.colours.data() + n, p.colours.data() + 2 * n);
    }
    if (pages.size() > 1) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(&p - pages.data()), uint16_t(pages.size()));
    }
    const uint16_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
    if (p.tileSide > 0) {
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileSide);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, p.tileSide);
      const tmsize_t lineBytes = TIFFScanlineSize(tif);
      const tmsize_t tileRowBytes = TIFFTileRowSize(tif);
      std::vector<uint8_t> band(size_t(lineBytes) * p.tileSide);
      std::vector<uint8_t> tile(size_t(TIFFTileSize(tif)));
      for (uint16_t plane = 0; plane < planes && ok; ++plane)
        for (uint32_t top = 0; top < p.height && ok; top += p.tileSide) {
          std::fill(band.begin(), band.end(), 0);
          for (uint32_t y = top; y < std::min(p.height, top + p.tileSide); ++y)
            p.fill(y, plane, band.data() + size_t(y - top) * size_t(lineBytes));
          for (uint32_t left = 0; left < p.width && ok; left += p.tileSide) {
            std::fill(tile.begin(), tile.end(), 0);
            const size_t offset = size_t(left / p.tileSide) * size_t(tileRowBytes);
            for (uint32_t r = 0; r < p.tileSide; ++r) {
              const size_t copy = std::min(size_t(tileRowBytes), size_t(lineBytes) - offset);
              std::memcpy(tile.data() + size_t(r) * size_t(tileRowBytes), band.data() + size_t(r) * size_t(lineBytes) + offset,
                          copy);
            }
            ok = TIFFWriteTile(tif, tile.data(), left, top, 0, plane) >= 0;
          }
        }
    } else {
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip ? p.rowsPerStrip : p.height);
      std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
      for (uint16_t plane = 0; plane < planes && ok; ++plane)
        for (uint32_t y = 0; y < p.height && ok; ++y) {
          std::fill(row.begin(), row.end(), 0);
          p.fill(y, plane, row.data());
          ok = TIFFWriteScanline(tif, row.data(), y, plane) >= 0;
        }
    }
    ok = ok && TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

// The bytes of a TIFF holding `pages` in order; empty when libtiff refuses.
inline QByteArray tiffOf(const std::vector<TiffPage>& pages) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("made.tif"));
  if (!writeTiff(path, pages)) return {};
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace cartolan::test
