// TIFF pictures, read by libtiff a strip or tile at a time: every stored form
// gives the page its pixels say, in the page's orientation; a scan of several
// pages gives each of them; a damaged one says why and writes nothing on the
// terminal; a full A4 page scanned at 1200 dpi is read and its words found.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "data/sqlite/connection.h"
#include "data/user_error.h"
#include "index/byte_reader.h"
#include "index/document_source.h"
#include "index/image_handle.h"
#include "index/ocr_service.h"
#include "index/pass_a_indexer.h"
#include "index/pass_b_indexer.h"
#include "index/passage_store_fixture.h"
#include "index/tesseract_ocr_service.h"
#include "index/tiff_picture.h"
#include "support/fixtures.h"
#include "support/run_task.h"
#include "support/standard_error_capture.h"
#include "support/tiff_file.h"

namespace cartolan {
namespace {

using test::StandardErrorCapture;
using test::TiffPage;
using test::tiffOf;
using Bgra = std::array<int, 4>;

Bgra pixelAt(const RenderedPage& page, int x, int y) {
  const auto* p = reinterpret_cast<const uchar*>(page.bgra.constData()) + (qsizetype(y) * page.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

std::string text(const Bgra& p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

// The level, 0 to levels - 1, of stored pixel (x, y) of the test pattern:
// bands across and down, so that every row and column differs from its
// neighbours somewhere.
int level(uint32_t x, uint32_t y, int levels) { return int((x / 7 + 3 * (y / 5)) % uint32_t(levels)); }

// Sets sample `index` of a row of `depth`-bit samples (16-bit ones in the
// machine's order, as libtiff takes them).
void put(uint8_t* row, size_t index, int depth, unsigned value) {
  if (depth == 16) {
    const uint16_t v = uint16_t(value);
    std::memcpy(row + index * 2, &v, 2);
  } else if (depth == 8) {
    row[index] = uint8_t(value);
  } else {
    const size_t bit = index * size_t(depth);
    row[bit / 8] = uint8_t(row[bit / 8] | (value << (8 - depth - int(bit % 8))));
  }
}

// Where two pages first differ from the pattern sampled as every picture
// is, or "" when they agree.
std::string differenceFrom(const RenderedPage& page, uint32_t width, uint32_t height, int edge,
                           const std::function<Bgra(uint32_t, uint32_t)>& expected) {
  const QSize fitted = scaleFor(int(width), int(height), edge);
  if (page.width != fitted.width() || page.height != fitted.height())
    return "size " + std::to_string(page.width) + "x" + std::to_string(page.height);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      const uint32_t sx = uint32_t(qint64(x) * width / page.width);
      const uint32_t sy = uint32_t(qint64(y) * height / page.height);
      if (pixelAt(page, x, y) != expected(sx, sy))
        return "pixel " + std::to_string(x) + "," + std::to_string(y) + ": " + text(pixelAt(page, x, y)) +
               ", wanted " + text(expected(sx, sy));
    }
  return {};
}

// Each way a scanner or a program stores a page: depths of 1 to 16 bits,
// grey either way up, RGB with and without alpha, a palette, planes stored
// apart, strips and tiles, and each compression scanners write.
TEST(TiffPicture, EveryStoredFormGivesThePageItsPixelsSay) {
  constexpr uint32_t kWidth = 300;
  constexpr uint32_t kHeight = 200;
  const std::array<Bgra, 4> colours = {Bgra{40, 200, 10, 255}, Bgra{0, 0, 0, 255}, Bgra{255, 128, 64, 255},
                                       Bgra{255, 255, 255, 255}};
  struct Case {
    const char* name;
    TiffPage page;
    int levels;
    std::function<Bgra(int)> colourOf;
  };
  auto greyOf = [](int levels) {
    return [levels](int l) {
      const int v = l * 255 / (levels - 1);
      return Bgra{v, v, v, 255};
    };
  };
  auto greyRows = [](int depth, int levels, bool inverted) {
    return [=](uint32_t y, uint16_t, uint8_t* row) {
      const unsigned top = (1u << depth) - 1;
      for (uint32_t x = 0; x < kWidth; ++x) {
        const unsigned v = unsigned(level(x, y, levels)) * top / unsigned(levels - 1);
        put(row, x, depth, inverted ? top - v : v);
      }
    };
  };
  auto rgbRows = [&colours](int depth, bool alpha) {
    return [=](uint32_t y, uint16_t, uint8_t* row) {
      const int samples = alpha ? 4 : 3;
      const unsigned scale = depth == 16 ? 257 : 1;
      for (uint32_t x = 0; x < kWidth; ++x) {
        const Bgra& c = colours[size_t(level(x, y, 4))];
        put(row, x * samples, depth, unsigned(c[2]) * scale);
        put(row, x * samples + 1, depth, unsigned(c[1]) * scale);
        put(row, x * samples + 2, depth, unsigned(c[0]) * scale);
        if (alpha) put(row, x * samples + 3, depth, 255 * scale);
      }
    };
  };
  auto planeRows = [&colours](uint32_t y, uint16_t plane, uint8_t* row) {
    for (uint32_t x = 0; x < kWidth; ++x) row[x] = uint8_t(colours[size_t(level(x, y, 4))][2 - plane]);
  };
  auto paletteRows = [](uint32_t y, uint16_t, uint8_t* row) {
    for (uint32_t x = 0; x < kWidth; ++x) put(row, x, 4, unsigned(level(x, y, 4)) + 3);
  };
  std::vector<uint16_t> map(48, 0);
  for (size_t i = 0; i < 4; ++i) {
    map[i + 3] = uint16_t(colours[i][2] * 257);
    map[16 + i + 3] = uint16_t(colours[i][1] * 257);
    map[32 + i + 3] = uint16_t(colours[i][0] * 257);
  }
  auto colourOf = [&colours](int l) { return colours[size_t(l)]; };
  auto page = [](uint16_t depth, uint16_t samples, uint16_t photometric, uint16_t compression) {
    TiffPage p;
    p.width = kWidth;
    p.height = kHeight;
    p.depth = depth;
    p.samples = samples;
    p.photometric = photometric;
    p.compression = compression;
    return p;
  };
  std::vector<Case> cases;
  {
    TiffPage p = page(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
    p.fill = greyRows(1, 2, true);
    cases.push_back({"1-bit Group 4, one strip", p, 2, greyOf(2)});
  }
  {
    TiffPage p = page(1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
    p.rowsPerStrip = 16;
    p.fill = greyRows(1, 2, false);
    cases.push_back({"1-bit LZW, strips of 16 rows", p, 2, greyOf(2)});
  }
  {
    TiffPage p = page(1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX3);
    p.rowsPerStrip = 50;
    p.fill = greyRows(1, 2, true);
    cases.push_back({"1-bit Group 3", p, 2, greyOf(2)});
  }
  {
    TiffPage p = page(2, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
    p.rowsPerStrip = 7;
    p.fill = greyRows(2, 4, false);
    cases.push_back({"2-bit grey, PackBits", p, 4, greyOf(4)});
  }
  {
    TiffPage p = page(8, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE);
    p.rowsPerStrip = 1;
    p.fill = greyRows(8, 4, true);
    cases.push_back({"8-bit grey, white at 0, uncompressed", p, 4, greyOf(4)});
  }
  {
    TiffPage p = page(16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
    p.tileSide = 64;
    p.fill = greyRows(16, 4, false);
    cases.push_back({"16-bit grey, deflated tiles", p, 4, greyOf(4)});
  }
  {
    TiffPage p = page(8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    p.rowsPerStrip = 8;
    p.fill = rgbRows(8, false);
    cases.push_back({"8-bit RGB, LZW", p, 4, colourOf});
  }
  {
    TiffPage p = page(16, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    p.alpha = true;
    p.tileSide = 32;
    p.fill = rgbRows(16, true);
    cases.push_back({"16-bit RGBA, deflated tiles", p, 4, colourOf});
  }
  {
    TiffPage p = page(8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
    p.planar = PLANARCONFIG_SEPARATE;
    p.rowsPerStrip = 20;
    p.fill = planeRows;
    cases.push_back({"8-bit RGB, planes apart", p, 4, colourOf});
  }
  {
    TiffPage p = page(16, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
    p.planar = PLANARCONFIG_SEPARATE;
    p.tileSide = 48;
    p.fill = [&colours](uint32_t y, uint16_t plane, uint8_t* row) {
      for (uint32_t x = 0; x < kWidth; ++x) put(row, x, 16, unsigned(colours[size_t(level(x, y, 4))][2 - plane]) * 257);
    };
    cases.push_back({"16-bit RGB, planes apart in tiles", p, 4, colourOf});
  }
  {
    TiffPage p = page(8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW);
    p.rowsPerStrip = 32;
    p.fill = [&colours](uint32_t y, uint16_t, uint8_t* row) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        const Bgra& c = colours[size_t(level(x, y, 4))];
        for (int i = 0; i < 3; ++i) row[x * 4 + uint32_t(i)] = uint8_t(255 - c[size_t(2 - i)]);
        row[x * 4 + 3] = 0;
      }
    };
    cases.push_back({"8-bit CMYK", p, 4, colourOf});
  }
  {
    TiffPage p = page(4, 1, PHOTOMETRIC_PALETTE, COMPRESSION_NONE);
    p.colours = map;
    p.rowsPerStrip = 10;
    p.fill = paletteRows;
    cases.push_back({"4-bit palette", p, 4, colourOf});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray bytes = tiffOf({c.page});
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_TRUE(isTiff(bytes));
    EXPECT_EQ(picturePageCount(bytes), 1);
    for (const int edge : {2200, 120, 77}) {
      QString damage;
      QString refusal;
      const std::optional<RenderedPage> drawn = decodePicture(bytes, edge, &damage, &refusal);
      ASSERT_TRUE(drawn) << damage.toStdString() << refusal.toStdString();
      EXPECT_EQ(differenceFrom(*drawn, kWidth, kHeight, edge,
                               [&](uint32_t x, uint32_t y) { return c.colourOf(level(x, y, c.levels)); }),
                "")
          << "edge " << edge;
    }
  }
}

// Colour scans are often JPEG inside TIFF, as YCbCr: libjpeg gives the rows
// as RGB, each block near its colour.
TEST(TiffPicture, AJpegCodedColourPageIsDrawnInItsColours) {
  const std::array<Bgra, 4> colours = {Bgra{40, 200, 10, 255}, Bgra{0, 0, 0, 255}, Bgra{255, 128, 64, 255},
                                       Bgra{250, 250, 250, 255}};
  auto colourAt = [&colours](uint32_t x, uint32_t y) { return colours[size_t((x / 32 + 2 * (y / 32)) % 4)]; };
  TiffPage p;
  p.width = 128;
  p.height = 96;
  p.samples = 3;
  p.photometric = PHOTOMETRIC_YCBCR;
  p.compression = COMPRESSION_JPEG;
  p.rowsPerStrip = 16;
  p.fill = [&](uint32_t y, uint16_t, uint8_t* row) {
    for (uint32_t x = 0; x < 128; ++x)
      for (int i = 0; i < 3; ++i) row[x * 3 + uint32_t(i)] = uint8_t(colourAt(x, y)[size_t(2 - i)]);
  };
  const QByteArray bytes = tiffOf({p});
  ASSERT_FALSE(bytes.isEmpty());
  QString damage;
  QString refusal;
  const std::optional<RenderedPage> drawn = decodePicture(bytes, 2200, &damage, &refusal);
  ASSERT_TRUE(drawn) << damage.toStdString() << refusal.toStdString();
  ASSERT_EQ(QSize(drawn->width, drawn->height), QSize(128, 96));
  for (uint32_t y = 8; y < 96; y += 32)
    for (uint32_t x = 8; x < 128; x += 32)
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(pixelAt(*drawn, int(x), int(y))[size_t(i)], colourAt(x, y)[size_t(i)], 12)
            << x << "," << y << " channel " << i;
}

// A page of samples no page image is made from (floating point) is refused
// with the reason, not taken for damage nor for a page without text.
TEST(TiffPicture, APageInAFormNotReadHereSaysSo) {
  TiffPage p;
  p.width = 16;
  p.height = 16;
  p.depth = 32;
  p.sampleFormat = SAMPLEFORMAT_IEEEFP;
  p.fill = [](uint32_t, uint16_t, uint8_t* row) {
    const float half = 0.5f;
    for (int x = 0; x < 16; ++x) std::memcpy(row + x * 4, &half, 4);
  };
  const QByteArray bytes = tiffOf({p});
  ASSERT_FALSE(bytes.isEmpty());
  QString damage;
  QString refusal;
  EXPECT_FALSE(decodePicture(bytes, 2200, &damage, &refusal));
  EXPECT_TRUE(refusal.startsWith("This picture is stored in a form that is not read here (")) << refusal.toStdString();
  EXPECT_EQ(damage, "");
}

// A page stored turned or mirrored is drawn the right way up: where the
// first two stored pixels land, and the drawn size, for each orientation,
// on both roads a page is read by: its rows as stored (grey), and libtiff's
// RGBA reading (CMYK in planes apart, in strips and in tiles).
TEST(TiffPicture, APageIsDrawnInItsOrientation) {
  const struct {
    uint16_t orientation;
    int width, height;
    QPoint first, second;  // where stored pixels (0, 0) and (1, 0) land
  } cases[] = {
      {ORIENTATION_TOPLEFT, 40, 20, {0, 0}, {1, 0}},    {ORIENTATION_TOPRIGHT, 40, 20, {39, 0}, {38, 0}},
      {ORIENTATION_BOTRIGHT, 40, 20, {39, 19}, {38, 19}}, {ORIENTATION_BOTLEFT, 40, 20, {0, 19}, {1, 19}},
      {ORIENTATION_LEFTTOP, 20, 40, {0, 0}, {0, 1}},    {ORIENTATION_RIGHTTOP, 20, 40, {19, 0}, {19, 1}},
      {ORIENTATION_RIGHTBOT, 20, 40, {19, 39}, {19, 38}}, {ORIENTATION_LEFTBOT, 20, 40, {0, 39}, {0, 38}},
  };
  // Stored pixel (0, 0) black and (1, 0) grey 100, the rest white.
  TiffPage grey;
  grey.width = 40;
  grey.height = 20;
  grey.compression = COMPRESSION_LZW;
  grey.rowsPerStrip = 3;
  grey.fill = [](uint32_t y, uint16_t, uint8_t* row) {
    std::memset(row, 255, 40);
    if (y == 0) {
      row[0] = 0;
      row[1] = 100;
    }
  };
  TiffPage inkPlanes;
  inkPlanes.width = 40;
  inkPlanes.height = 20;
  inkPlanes.samples = 4;
  inkPlanes.photometric = PHOTOMETRIC_SEPARATED;
  inkPlanes.planar = PLANARCONFIG_SEPARATE;
  inkPlanes.compression = COMPRESSION_LZW;
  inkPlanes.rowsPerStrip = 3;
  inkPlanes.fill = [](uint32_t y, uint16_t plane, uint8_t* row) {
    if (y == 0 && plane == 3) {
      row[0] = 255;
      row[1] = 155;
    }
  };
  TiffPage inkTiles = inkPlanes;
  inkTiles.tileSide = 16;
  const std::pair<const char*, TiffPage> roads[] = {
      {"grey rows", grey}, {"CMYK planes in strips", inkPlanes}, {"CMYK planes in tiles", inkTiles}};
  for (const auto& [road, stored] : roads) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(road) + ", orientation " + std::to_string(c.orientation));
      TiffPage p = stored;
      p.orientation = c.orientation;
      const std::optional<RenderedPage> drawn = decodePicture(tiffOf({p}), 2200);
      ASSERT_TRUE(drawn);
      EXPECT_EQ(QSize(drawn->width, drawn->height), QSize(c.width, c.height));
      EXPECT_EQ(pixelAt(*drawn, c.first.x(), c.first.y()), (Bgra{0, 0, 0, 255}));
      EXPECT_EQ(pixelAt(*drawn, c.second.x(), c.second.y()), (Bgra{100, 100, 100, 255}));
      int dark = 0;
      for (int y = 0; y < drawn->height; ++y)
        for (int x = 0; x < drawn->width; ++x) dark += pixelAt(*drawn, x, y)[0] < 255;
      EXPECT_EQ(dark, 2);
    }
  }
}

// A page of grey `shade`, `width` × `height`.
TiffPage plainPage(uint32_t width, uint32_t height, uint8_t shade, uint16_t compression = COMPRESSION_LZW) {
  TiffPage p;
  p.width = width;
  p.height = height;
  p.compression = compression;
  p.rowsPerStrip = 4;
  p.fill = [width, shade](uint32_t, uint16_t, uint8_t* row) { std::memset(row, shade, width); };
  return p;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A scan of six pages opens as six pages, each its own, and no seventh.
TEST(TiffPicture, AScanOfSixPagesGivesEachPage) {
  std::vector<TiffPage> pages;
  for (uint32_t i = 0; i < 6; ++i) pages.push_back(plainPage(100 + i * 10, 50 + i, uint8_t(i * 40)));
  QTemporaryDir dir;
  const QString path = dir.filePath("six.tif");
  ASSERT_TRUE(writeFile(path, tiffOf(pages)));
  SafDocumentSource documents(FileByteReader::shared());
  std::unique_ptr<DocumentHandle> handle = test::runTask(documents.open(path, QStringLiteral("tif"), std::nullopt));
  ASSERT_TRUE(handle);
  ASSERT_EQ(handle->pageCount(), 6);
  for (int page = 1; page <= 6; ++page) {
    SCOPED_TRACE(page);
    const std::optional<RenderedPage> drawn = test::runTask(handle->renderPage(page, 2200));
    ASSERT_TRUE(drawn);
    EXPECT_EQ(QSize(drawn->width, drawn->height), QSize(100 + (page - 1) * 10, 50 + (page - 1)));
    const int shade = (page - 1) * 40;
    EXPECT_EQ(pixelAt(*drawn, drawn->width - 1, drawn->height - 1), (Bgra{shade, shade, shade, 255}));
    EXPECT_FALSE(test::runTask(handle->textOfPage(page)));
  }
  EXPECT_FALSE(test::runTask(handle->renderPage(7, 2200)));
  EXPECT_FALSE(test::runTask(handle->renderPage(0, 2200)));
  test::runTask(handle->close());
}

// Where the strips of page `page` of `tiff` begin.
std::vector<quint64> stripOffsets(const QByteArray& tiff, int page) {
  QTemporaryDir dir;
  const QString path = dir.filePath("look.tif");
  EXPECT_TRUE(writeFile(path, tiff));
  TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
  std::vector<quint64> offsets;
  if (tif && TIFFSetDirectory(tif, tdir_t(page - 1))) {
    const uint64_t* at = nullptr;
    if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &at))
      offsets.assign(at, at + TIFFNumberOfStrips(tif));
  }
  if (tif) TIFFClose(tif);
  return offsets;
}

// Cut short or with bytes changed anywhere, a TIFF writes nothing on the
// terminal, and each page it does not draw says why, unless the bytes are
// no TIFF any more.
TEST(TiffPicture, ADamagedTiffSaysWhyAndWritesNothingOnTheTerminal) {
  TiffPage text = plainPage(160, 120, 90);
  text.fill = [](uint32_t y, uint16_t, uint8_t* row) {
    for (uint32_t x = 0; x < 160; ++x) row[x] = uint8_t((x * 7 + y * 3) % 251);
  };
  TiffPage tiled = text;
  tiled.tileSide = 32;
  tiled.compression = COMPRESSION_ADOBE_DEFLATE;
  TiffPage bilevel = plainPage(64, 60, 0x5A, COMPRESSION_CCITTFAX4);
  bilevel.depth = 1;
  bilevel.rowsPerStrip = 0;
  bilevel.fill = [](uint32_t, uint16_t, uint8_t* row) { std::memset(row, 0x5A, 8); };
  const QByteArray whole = tiffOf({text, tiled, bilevel});
  ASSERT_FALSE(whole.isEmpty());
  std::vector<std::pair<std::string, QByteArray>> mutants;
  for (int cut = 1; cut < 40; ++cut)
    mutants.emplace_back("cut to " + std::to_string(cut * whole.size() / 40), whole.left(cut * whole.size() / 40));
  quint32 seed = 12345;
  for (int i = 0; i < 300; ++i) {
    QByteArray changed = whole;
    for (int n = 0; n < 1 + i % 4; ++n) {
      seed = seed * 1103515245 + 12345;
      // Half the changes fall in the first 64 bytes and the directories,
      // where a TIFF says how it is laid out; the rest anywhere.
      const qsizetype at = i % 2 ? qsizetype(seed >> 8) % whole.size()
                                 : (n % 2 ? qsizetype(seed >> 8) % 64 : whole.size() - 1 - qsizetype(seed >> 8) % 400);
      changed[at] = char(changed[at] ^ char(1 << ((seed >> 4) % 8)));
    }
    mutants.emplace_back("change " + std::to_string(i), changed);
  }
  int saidWhy = 0;
  StandardErrorCapture terminal;
  for (const auto& [name, bytes] : mutants) {
    SCOPED_TRACE(name);
    const int pages = picturePageCount(bytes);
    EXPECT_GE(pages, 1);
    EXPECT_LE(pages, 3);
    for (int page = 1; page <= pages; ++page) {
      QString damage;
      QString refusal;
      const std::optional<RenderedPage> drawn = decodePicturePage(bytes, page, 2200, &damage, &refusal);
      if (drawn) {
        EXPECT_EQ(drawn->bgra.size(), qsizetype(drawn->width) * drawn->height * 4);
      } else if (isTiff(bytes)) {
        EXPECT_FALSE(damage.isEmpty() && refusal.isEmpty()) << "page " << page;
        ++saidWhy;
      }
    }
  }
  EXPECT_EQ(terminal.finish().toStdString(), "");
  EXPECT_GT(saidWhy, 40) << "the mutants do damage";
}

// A page whose data is damaged costs that page only: the pages beside it
// are drawn as they are, and the damaged one says why, also to the reader.
TEST(TiffPicture, ADamagedPageCostsThatPageOnly) {
  const QByteArray whole = tiffOf({plainPage(80, 40, 30), plainPage(80, 40, 60), plainPage(80, 40, 120)});
  const std::vector<quint64> offsets = stripOffsets(whole, 2);
  ASSERT_FALSE(offsets.empty());
  QByteArray damaged = whole;
  for (quint64 at : offsets) damaged[qsizetype(at)] = char(0xFF), damaged[qsizetype(at) + 1] = char(0xFF);
  QTemporaryDir dir;
  const QString path = dir.filePath("damaged.tif");
  ASSERT_TRUE(writeFile(path, damaged));

  StandardErrorCapture terminal;
  SafDocumentSource documents(FileByteReader::shared());
  std::unique_ptr<DocumentHandle> handle = test::runTask(documents.open(path, QStringLiteral("tif"), std::nullopt));
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->pageCount(), 3);
  const std::optional<RenderedPage> first = test::runTask(handle->renderPage(1, 2200));
  const std::optional<RenderedPage> third = test::runTask(handle->renderPage(3, 2200));
  std::string reason;
  try {
    (void)test::runTask(handle->renderPage(2, 2200));
  } catch (const UserError& e) {
    reason = e.message().toStdString();
  }
  test::runTask(handle->close());
  EXPECT_EQ(terminal.finish().toStdString(), "");
  ASSERT_TRUE(first);
  ASSERT_TRUE(third);
  EXPECT_EQ(pixelAt(*first, 5, 5), (Bgra{30, 30, 30, 255}));
  EXPECT_EQ(pixelAt(*third, 5, 5), (Bgra{120, 120, 120, 255}));
  EXPECT_EQ(reason.rfind("Page 2 of this picture is damaged and could not be read (", 0), 0u) << reason;
}

// libtiff's own words are kept in the program's log, for whoever asks.
TEST(TiffPicture, LibtiffsWordsGoToThePicturesLog) {
  struct Seen {
    QString category;
    QString message;
  };
  static QList<Seen> seen;
  seen.clear();
  const QtMessageHandler before =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& message) {
        seen.append({QString::fromLatin1(context.category), message});
      });
  QLoggingCategory::setFilterRules(QStringLiteral("cartolan.pictures.info=true"));
  const QByteArray whole = tiffOf({plainPage(80, 40, 30)});
  QString damage;
  (void)decodePicture(whole.left(whole.size() - 20), 2200, &damage);
  QLoggingCategory::setFilterRules(QString());
  qInstallMessageHandler(before);

  ASSERT_FALSE(seen.isEmpty());
  EXPECT_EQ(seen[0].category, "cartolan.pictures");
  EXPECT_TRUE(seen[0].message.startsWith("libtiff error: ")) << seen[0].message.toStdString();
  EXPECT_TRUE(seen[0].message.endsWith(damage)) << damage.toStdString();
}

// The header of a TIFF whose one page is `width` × `height` RGB pixels of 8
// bits, LZW-coded in one strip, and no pixel data.
QByteArray rgbHeaderOnly(uint32_t width, uint32_t height) {
  QByteArray out("II*\0\x08\0\0\0", 8);
  auto le16 = [&out](uint16_t v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
  auto le32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
  };
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},     {259, 3, 5},      {262, 3, 2},
                 {273, 4, 200},   {277, 3, 3},      {278, 4, height}, {279, 4, 100}};
  le16(uint16_t(std::size(entries)));
  for (const auto& e : entries) {
    le16(e.tag);
    le16(e.type);
    le32(1);
    if (e.type == 3) {
      le16(uint16_t(e.value));
      le16(0);
    } else {
      le32(e.value);
    }
  }
  le32(0);
  out.append(QByteArray(400 - out.size(), '\0'));
  return out;
}

using TiffPictureRead = test::PassageStoreTest;

// The quick read of a damaged or too large TIFF fails with the reason, which
// its job keeps, and writes nothing on the terminal.
TEST_F(TiffPictureRead, ADamagedOrTooLargeTiffFailsItsReadWithTheReason) {
  const QByteArray whole = tiffOf({plainPage(300, 200, 80)});
  const struct {
    const char* name;
    QByteArray bytes;
    const char* reason;
  } cases[] = {
      {"cut.tif", whole.left(whole.size() / 2),
       "This picture is damaged and could not be read (TIFFFetchDirectory: Can not read TIFF directory count)."},
      {"huge.tif", rgbHeaderOnly(60000, 60000),
       "This picture is too large to read: its 60000 × 60000 pixels would take 10.300 MB to decode, more than the "
       "1.024 MB that is decoded of one picture."},
  };
  TesseractOcrService tesseract = ocrForPlatform();
  PassAIndexer indexer(db(), std::shared_ptr<DocumentSource>(documentsForPlatform()), tesseract);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(writeFile(path(c.name), c.bytes));
    const qint64 id = addFile(c.name);
    StandardErrorCapture terminal;
    const auto outcome = test::await(indexer.indexFile(id));
    EXPECT_EQ(terminal.finish().toStdString(), "");
    EXPECT_EQ(outcome.error, c.reason);
  }
}

// An A4 page scanned at 1200 dpi, black and white, as scanners write it in
// Group 4 and in LZW: drawn for recognition, its words are found.
TEST_F(TiffPictureRead, AnA4PageScannedAt1200DpiIsRead) {
  TesseractOcrService tesseract = ocrForPlatform();
  ASSERT_TRUE(tesseract.executable().has_value()) << "tesseract is not installed";
  constexpr uint32_t kWidth = 9921;
  constexpr uint32_t kHeight = 14031;
  // The words, set large enough to be read once the page is drawn at 2200
  // pixels high, in a band across the page.
  ASSERT_TRUE(test::makeTextImage(path("band.png"), int(kWidth), 2400, "Quartermaster paid the harbour dues"));
  const QImage band = QImage(path("band.png")).convertToFormat(QImage::Format_Grayscale8);
  ASSERT_FALSE(band.isNull());
  constexpr uint32_t kBandTop = 3000;
  const struct {
    const char* name;
    uint16_t compression;
  } cases[] = {{"scan-g4.tif", COMPRESSION_CCITTFAX4}, {"scan-lzw.tif", COMPRESSION_LZW}};
  PassAIndexer indexer(db(), std::shared_ptr<DocumentSource>(documentsForPlatform()), tesseract);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TiffPage p;
    p.width = kWidth;
    p.height = kHeight;
    p.depth = 1;
    p.photometric = PHOTOMETRIC_MINISWHITE;
    p.compression = c.compression;
    p.rowsPerStrip = c.compression == COMPRESSION_LZW ? 64 : 0;
    p.fill = [&band](uint32_t y, uint16_t, uint8_t* row) {
      if (y < kBandTop || y >= kBandTop + uint32_t(band.height())) return;
      const uchar* grey = band.constScanLine(int(y - kBandTop));
      for (uint32_t x = 0; x < kWidth; ++x)
        if (grey[x] < 128) row[x / 8] = uint8_t(row[x / 8] | (0x80 >> (x % 8)));
    };
    const QByteArray bytes = tiffOf({p});
    ASSERT_FALSE(bytes.isEmpty());
    ASSERT_TRUE(writeFile(path(c.name), bytes));
    const qint64 id = addFile(c.name);
    const auto outcome = test::await(indexer.indexFile(id));
    ASSERT_TRUE(outcome.value.has_value()) << outcome.error.value_or("").toStdString();
    EXPECT_EQ(texts("SELECT c.file_id FROM chunk_fts JOIN chunk c ON c.id = chunk_fts.rowid"
                    " WHERE chunk_fts MATCH 'quartermaster' AND c.file_id = ?",
                    id),
              QStringList{QString::number(id)});
  }
}

// Each page of a scan of six is recognised: four by the quick read, the
// rest by the deep read, and the words of all six are found.
TEST_F(TiffPictureRead, EachPageOfAScanOfSixIsRecognised) {
  TesseractOcrService tesseract = ocrForPlatform();
  ASSERT_TRUE(tesseract.executable().has_value()) << "tesseract is not installed";
  const QStringList words = {"marmalade", "lighthouse", "cartographer", "windjammer", "quayside", "semaphore"};
  std::vector<TiffPage> pages;
  std::vector<QImage> images;
  for (const QString& word : words) {
    ASSERT_TRUE(test::makeTextImage(path("page.png"), 1400, 600,
                                    QStringLiteral("The ship's log tells of %1 on this page of the scan").arg(word)));
    images.push_back(QImage(path("page.png")).convertToFormat(QImage::Format_Grayscale8));
  }
  for (const QImage& image : images) {
    TiffPage p;
    p.width = uint32_t(image.width());
    p.height = uint32_t(image.height());
    p.compression = COMPRESSION_LZW;
    p.rowsPerStrip = 16;
    p.fill = [&image](uint32_t y, uint16_t, uint8_t* row) {
      std::memcpy(row, image.constScanLine(int(y)), size_t(image.width()));
    };
    pages.push_back(p);
  }
  ASSERT_TRUE(writeFile(path("six.tif"), tiffOf(pages)));
  const qint64 id = addFile("six.tif");
  const std::shared_ptr<DocumentSource> documents(documentsForPlatform());
  PassAIndexer quick(db(), documents, tesseract);
  const auto quickRead = test::await(quick.indexFile(id));
  ASSERT_TRUE(quickRead.value.has_value()) << quickRead.error.value_or("").toStdString();
  EXPECT_EQ(texts("SELECT page_count FROM file WHERE id = ?", id), QStringList{"6"});
  PassBIndexer deep(db(), documents, tesseract);
  const auto deepRead = test::await(deep.indexFile(id, nullptr));
  ASSERT_TRUE(deepRead.value.has_value()) << deepRead.error.value_or("").toStdString();
  for (const QString& word : words) {
    SCOPED_TRACE(word.toStdString());
    sqlite::Statement found = db().prepare(
        "SELECT count(*) FROM chunk_fts JOIN chunk c ON c.id = chunk_fts.rowid WHERE chunk_fts MATCH ? AND "
        "c.file_id = ?");
    found.bindAll(word, id);
    ASSERT_TRUE(found.step());
    EXPECT_GT(found.row().integer(0), 0);
  }
}


// Recognises nothing on any page, as on a blank one: for the reads in which
// what the pages say does not matter.
class NothingRecognised final : public OcrService {
 public:
  QCoro::Task<OcrPage> recognize(QByteArray, int width, int height,
                                 std::optional<std::chrono::milliseconds>) override {
    co_return OcrPage{{}, width, height};
  }
};

quint32 little32(const QByteArray& bytes, qsizetype at) {
  quint32 value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | uchar(bytes[at + i]);
  return value;
}

void putLittle32(QByteArray& bytes, qsizetype at, quint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Where each page's directory of a classic little-endian TIFF begins and
// ends (after its link to the next page).
std::vector<std::pair<qsizetype, qsizetype>> directoriesOf(const QByteArray& tiff) {
  std::vector<std::pair<qsizetype, qsizetype>> found;
  quint32 next = little32(tiff, 4);
  while (next != 0 && found.size() < 2000) {
    const qsizetype entries = uchar(tiff[next]) | uchar(tiff[next + 1]) << 8;
    const qsizetype end = qsizetype(next) + 2 + entries * 12 + 4;
    found.push_back({qsizetype(next), end});
    next = little32(tiff, end - 4);
  }
  return found;
}

struct PassBJob {
  QString state;
  QString note;
};

// A scan cut short, or whose chain of pages breaks off, keeps the pages it
// reaches and is read in part, naming the pages lost, by the quick read and
// again by the deep read; so is a scan of more pages than are read of one,
// naming the pages not read.
TEST_F(TiffPictureRead, AScanCutShortOrBrokenOffIsReadInPartNamingThePagesLost) {
  std::vector<TiffPage> tenPages;
  for (uint32_t i = 0; i < 10; ++i) tenPages.push_back(plainPage(120, 60, uint8_t(20 + 20 * i), COMPRESSION_NONE));
  const QByteArray whole = tiffOf(tenPages);
  const auto directories = directoriesOf(whole);
  ASSERT_EQ(directories.size(), 10u);
  // The pages whose directories a cut to `size` bytes leaves whole.
  const auto reached = [&](qsizetype size) {
    int n = 0;
    while (n < 10 && directories[size_t(n)].second <= size) ++n;
    return n;
  };
  const auto brokenOff = [&](int page, quint32 link) {
    QByteArray bytes = whole;
    putLittle32(bytes, directories[size_t(page) - 1].second - 4, link);
    return bytes;
  };
  const std::vector<quint64> secondPage = stripOffsets(whole, 2);
  ASSERT_FALSE(secondPage.empty());
  const auto lostAfter = [](int page) {
    return QStringLiteral("This picture breaks off after page %1 of its 10: pages %2 to 10 could not be read (")
        .arg(page)
        .arg(page + 1);
  };
  std::vector<TiffPage> tinyPages(1003, plainPage(8, 8, 40, COMPRESSION_NONE));
  const struct {
    const char* name;
    QByteArray bytes;
    int pages;
    QString note;  // what the job's note says of the pages lost; empty for no note
  } cases[] = {
      {"whole.tif", whole, 10, {}},
      {"cut-60.tif", whole.left(whole.size() * 6 / 10), reached(whole.size() * 6 / 10),
       lostAfter(reached(whole.size() * 6 / 10))},
      {"cut-25.tif", whole.left(whole.size() / 4), reached(whole.size() / 4), lostAfter(reached(whole.size() / 4))},
      {"past-the-end.tif", brokenOff(4, 0x7FFFFFF0u), 4,
       lostAfter(4) + "the file ends where its next page should begin)."},
      {"into-pixels.tif", brokenOff(4, quint32(secondPage.front())), 4,
       lostAfter(4) + "its next page is not where the file says it is)."},
      {"looped.tif", brokenOff(4, quint32(directories[1].first)), 4,
       lostAfter(4) + "its chain of pages turns back on itself)."},
      {"many.tif", tiffOf(tinyPages), kMostTiffPages,
       "This picture holds more than 1.000 pages, more than Cartolan reads from one picture: the pages after page "
       "1.000 are not read."},
  };
  ASSERT_GT(reached(whole.size() / 4), 0);
  ASSERT_LT(reached(whole.size() * 6 / 10), 10);
  NothingRecognised ocr;
  const std::shared_ptr<DocumentSource> documents(documentsForPlatform());
  PassAIndexer quick(db(), documents, ocr);
  PassBIndexer deep(db(), documents, ocr);
  const auto jobOf = [&](qint64 id) {
    sqlite::Statement job = db().prepare(
        "SELECT state, coalesce(last_error, '') FROM index_job WHERE file_id = ? AND pass = 'B'");
    job.bindAll(id);
    return job.step() ? PassBJob{job.row().text(0), job.row().text(1)} : PassBJob{};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.isEmpty());
    ASSERT_TRUE(writeFile(path(c.name), c.bytes));
    const qint64 id = addFile(c.name);
    StandardErrorCapture terminal;
    const auto quickRead = test::await(quick.indexFile(id));
    ASSERT_TRUE(quickRead.value.has_value()) << quickRead.error.value_or("").toStdString();
    EXPECT_EQ(texts("SELECT page_count FROM file WHERE id = ?", id), QStringList{QString::number(c.pages)});
    const PassBJob afterQuick = jobOf(id);
    if (c.note.isEmpty()) {
      EXPECT_EQ(afterQuick.note, "");
    } else {
      // A cut may also leave the last page reached without its pixels: that
      // page is named too.
      EXPECT_EQ(afterQuick.state, "done");
      EXPECT_TRUE(afterQuick.note.contains(c.note)) << afterQuick.note.toStdString();
    }
    const auto deepRead = test::await(deep.indexFile(id, nullptr));
    ASSERT_TRUE(deepRead.value.has_value()) << deepRead.error.value_or("").toStdString();
    EXPECT_EQ(texts("SELECT index_status || ' ' || deep_pages FROM file WHERE id = ?", id),
              QStringList{QStringLiteral("indexed %1").arg(c.pages)});
    const PassBJob afterDeep = jobOf(id);
    EXPECT_EQ(afterDeep.state, "done");
    EXPECT_EQ(afterDeep.note, afterQuick.note);
    EXPECT_EQ(terminal.finish().toStdString(), "");
  }
}

// Pages of text for a scan: each names its word, in print Tesseract reads.
std::vector<TiffPage> textPages(const QStringList& words, const QString& folder, uint16_t compression) {
  std::vector<TiffPage> pages;
  for (const QString& word : words) {
    const QString file = folder + QStringLiteral("/page-") + word + QStringLiteral(".png");
    EXPECT_TRUE(test::makeTextImage(file, 900, 300, QStringLiteral("The log tells of %1 here").arg(word)));
    auto image = std::make_shared<QImage>(QImage(file).convertToFormat(QImage::Format_Grayscale8));
    TiffPage p;
    p.width = uint32_t(image->width());
    p.height = uint32_t(image->height());
    p.compression = compression;
    p.rowsPerStrip = 16;
    p.fill = [image](uint32_t y, uint16_t, uint8_t* row) {
      std::memcpy(row, image->constScanLine(int(y)), size_t(image->width()));
    };
    pages.push_back(std::move(p));
  }
  return pages;
}

// Whether the file's passages hold `word`.
bool holds(sqlite::Connection& db, qint64 id, const QString& word) {
  sqlite::Statement found = db.prepare(
      "SELECT count(*) FROM chunk_fts JOIN chunk c ON c.id = chunk_fts.rowid WHERE chunk_fts MATCH ? AND "
      "c.file_id = ?");
  found.bindAll(word, id);
  return found.step() && found.row().integer(0) > 0;
}

// A damaged page in the middle of a scan costs that page only: the quick
// read and the deep read each read the pages after it, store them, and name
// the damaged page; the file is read in full but for it.
TEST_F(TiffPictureRead, ADamagedMiddlePageIsNamedAndThePagesAfterItAreRead) {
  TesseractOcrService tesseract = ocrForPlatform();
  ASSERT_TRUE(tesseract.executable().has_value()) << "tesseract is not installed";
  const QStringList words = {"marmalade", "lighthouse", "cartographer", "windjammer", "semaphore"};
  const QByteArray whole = tiffOf(textPages(words, m_dir.path(), COMPRESSION_LZW));
  ASSERT_FALSE(whole.isEmpty());
  QByteArray damaged = whole;
  for (const quint64 at : stripOffsets(whole, 3)) damaged[qsizetype(at)] = char(0xFF), damaged[qsizetype(at) + 1] = char(0xFF);
  ASSERT_TRUE(writeFile(path("scan.tif"), damaged));
  const qint64 id = addFile("scan.tif");
  const std::shared_ptr<DocumentSource> documents(documentsForPlatform());
  const auto noteOf = [&] {
    return texts("SELECT state || ': ' || coalesce(last_error, '') FROM index_job WHERE file_id = ? AND pass = 'B'",
                 id)
        .value(0);
  };
  const QString named = QStringLiteral("done: Page 3 of this picture is damaged and could not be read (");

  StandardErrorCapture terminal;
  PassAIndexer quick(db(), documents, tesseract);
  const auto quickRead = test::await(quick.indexFile(id));
  ASSERT_TRUE(quickRead.value.has_value()) << quickRead.error.value_or("").toStdString();
  EXPECT_TRUE(noteOf().startsWith(named)) << noteOf().toStdString();
  for (const QString& word : {words[0], words[1], words[3], words[4]})
    EXPECT_TRUE(holds(db(), id, word)) << "after the quick read: " << word.toStdString();

  PassBIndexer deep(db(), documents, tesseract);
  const auto deepRead = test::await(deep.indexFile(id, nullptr));
  ASSERT_TRUE(deepRead.value.has_value()) << deepRead.error.value_or("").toStdString();
  EXPECT_EQ(texts("SELECT index_status || ' ' || deep_pages FROM file WHERE id = ?", id), QStringList{"indexed 5"});
  EXPECT_TRUE(noteOf().startsWith(named)) << noteOf().toStdString();
  for (const QString& word : {words[0], words[1], words[3], words[4]})
    EXPECT_TRUE(holds(db(), id, word)) << "after the deep read: " << word.toStdString();
  EXPECT_EQ(texts("SELECT count(*) FROM page WHERE file_id = ? AND page_no = 3", id), QStringList{"0"});
  EXPECT_EQ(terminal.finish().toStdString(), "");
}

// Reads files as FileByteReader does, and calls `before` with the number of
// each read of a range (from 1) before it reads: the gate a test replaces a
// file at.
class GatedReader final : public ByteReader {
 public:
  mutable std::atomic<int> ranges{0};
  std::function<void(int)> before;

  QByteArray read(const QString& address) const override { return FileByteReader::shared()->read(address); }
  QByteArray read(const QString& address, qint64 start, qint64 count) const override {
    const int number = ++ranges;
    if (before) before(number);
    return FileByteReader::shared()->read(address, start, count);
  }
  qint64 sizeOf(const QString& address) const override { return FileByteReader::shared()->sizeOf(address); }
};

// Tesseract, but the second page asked for is stopped before it is read, as
// a pause stops it: the reading is cut short after its first page.
class CutAfterFirstPage final : public OcrService {
 public:
  explicit CutAfterFirstPage(OcrService& inner) : m_inner(inner) {}
  QCoro::Task<OcrPage> recognize(QByteArray bgra, int width, int height,
                                 std::optional<std::chrono::milliseconds> limit) override {
    if (++m_calls == 2) throw RecognitionStopped();
    QCoro::Task<OcrPage> recognising = m_inner.recognize(std::move(bgra), width, height, limit);
    co_return co_await std::move(recognising);
  }
  QString recognitionLanguage() const override { return m_inner.recognitionLanguage(); }

 private:
  OcrService& m_inner;
  int m_calls = 0;
};

// A scan replaced by another of the same size, its old time put back, at any
// moment while its first page is drawn, and the reading then cut short: the
// next reading stores exactly the new scan's text, never a page drawn from
// the old one.
TEST_F(TiffPictureRead, AScanReplacedWhileItsFirstPageIsDrawnIsStoredAsTheNewOne) {
  TesseractOcrService tesseract = ocrForPlatform();
  ASSERT_TRUE(tesseract.executable().has_value()) << "tesseract is not installed";
  const QByteArray before = tiffOf(textPages({"marmalade", "quayside"}, m_dir.path(), COMPRESSION_NONE));
  const QByteArray after = tiffOf(textPages({"lighthouse", "semaphore"}, m_dir.path(), COMPRESSION_NONE));
  ASSERT_FALSE(before.isEmpty());
  ASSERT_EQ(before.size(), after.size());
  const QString scan = path("scan.tif");
  ASSERT_TRUE(writeFile(scan, before));
  const QDateTime oldTime = QFileInfo(scan).lastModified();
  const qint64 id = addFile("scan.tif");

  // How many ranges the opening reads, and how many the first page's
  // drawing and the fingerprint of what it was drawn from read after it.
  auto reader = std::make_shared<GatedReader>();
  const auto documents = std::make_shared<SafDocumentSource>(reader);
  int opening = 0;
  {
    std::unique_ptr<DocumentHandle> handle = test::runTask(documents->open(scan, QStringLiteral("tif"), std::nullopt));
    ASSERT_TRUE(handle);
    opening = reader->ranges;
    ASSERT_TRUE(test::runTask(handle->renderPage(1, PassAIndexer::kRenderEdge)));
    ASSERT_TRUE(test::runTask(handle->contentKeyOfLastDrawing()).value_or(QString()).size() > 0);
    test::runTask(handle->close());
  }
  const int drawing = reader->ranges - opening;
  ASSERT_GT(drawing, 2);

  for (int moment = 1; moment <= drawing + 1; ++moment) {
    SCOPED_TRACE(moment);
    ASSERT_TRUE(writeFile(scan, before));
    bool replaced = false;
    reader->ranges = 0;
    reader->before = [&](int number) {
      if (number != opening + moment) return;
      replaced = true;
      QFile file(scan);
      EXPECT_TRUE(file.open(QIODevice::ReadWrite));
      EXPECT_EQ(file.write(after), after.size());
      EXPECT_TRUE(file.setFileTime(oldTime, QFileDevice::FileModificationTime));
    };
    CutAfterFirstPage cut(tesseract);
    PassAIndexer cutShort(db(), documents, cut);
    const auto first = test::await(cutShort.indexFile(id));
    EXPECT_FALSE(first.value.has_value());
    reader->before = nullptr;
    if (!replaced) {
      // Past the drawing and its fingerprint: the reading is over.
      ASSERT_TRUE(writeFile(scan, after));
    }
    PassAIndexer again(db(), documents, tesseract);
    const auto second = test::await(again.indexFile(id));
    ASSERT_TRUE(second.value.has_value()) << second.error.value_or("").toStdString();
    EXPECT_TRUE(holds(db(), id, "lighthouse"));
    EXPECT_TRUE(holds(db(), id, "semaphore"));
    EXPECT_FALSE(holds(db(), id, "marmalade"));
    EXPECT_FALSE(holds(db(), id, "quayside"));
  }
}

}  // namespace
}  // namespace cartolan
