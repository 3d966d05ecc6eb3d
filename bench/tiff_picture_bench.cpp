// Large TIFF pictures drawn as the quick read draws them: once for the cover
// (edge 160) and once for recognition (edge 2200), each draw timed with the
// peak growth of resident memory while it runs (VmHWM reset before each) and
// what reached standard error. Targets, for an 8000 x 8000 colour picture in
// LZW strips and a grey one in deflated tiles, and for an A4 page scanned at
// 1200 dpi (9921 x 14031) in black and white as Group 4 in one strip and as
// LZW, and for an A4 page at 600 dpi in colour planes and in CMYK, each in
// one strip: each draw under 256 MB and under a second, drawn, and nothing
// on standard error. The 1200 dpi page scanned in colour is shown beside
// them.
// Exits non-zero when a target is missed.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <malloc.h>

#include "../tests/support/run_task.h"
#include "../tests/support/standard_error_capture.h"
#include "../tests/support/tiff_file.h"
#include "index/byte_reader.h"
#include "index/document_source.h"
#include "index/image_handle.h"
#include "index/tiff_picture.h"
#include "peak_resident.h"

namespace {

constexpr double kPeakTargetMB = 256;
constexpr double kTimeTargetMs = 1000;
// Beside the page drawn, for a file opened from its folder.
constexpr double kFilePeakTargetMB = 64;

struct Picture {
  const char* name;
  QByteArray bytes;
  bool judged;
};

// Is pixel (x, y) ink on a page of print: bands of "lines" with "letters" in
// them, compressible as a scan of text is.
bool ink(uint32_t x, uint32_t y) { return (y / 40) % 3 == 0 && (x / 12) % 4 != 3; }

cartolan::test::TiffPage printed(uint32_t width, uint32_t height, uint16_t depth, uint16_t samples,
                                 uint16_t compression) {
  cartolan::test::TiffPage p;
  p.width = width;
  p.height = height;
  p.depth = depth;
  p.samples = samples;
  p.compression = compression;
  p.photometric = depth == 1 ? PHOTOMETRIC_MINISWHITE : samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  p.rowsPerStrip = depth == 1 && compression == COMPRESSION_CCITTFAX4 ? 0 : 16;
  p.fill = [width, depth, samples](uint32_t y, uint16_t, uint8_t* row) {
    for (uint32_t x = 0; x < width; ++x) {
      if (depth == 1) {
        if (ink(x, y)) row[x / 8] = uint8_t(row[x / 8] | (0x80 >> (x % 8)));
      } else {
        std::fill_n(row + size_t(x) * samples, samples, uint8_t(ink(x, y) ? 0x10 : 0xF0));
      }
    }
  };
  return p;
}

cartolan::test::TiffPage tiled(cartolan::test::TiffPage p, uint32_t side) {
  p.tileSide = side;
  return p;
}

// The same page with each of its samples in a plane of its own, each plane
// one strip.
cartolan::test::TiffPage inPlanes(cartolan::test::TiffPage p) {
  p.planar = PLANARCONFIG_SEPARATE;
  p.rowsPerStrip = 0;
  p.fill = [width = p.width](uint32_t y, uint16_t, uint8_t* row) {
    for (uint32_t x = 0; x < width; ++x) row[x] = uint8_t(ink(x, y) ? 0x10 : 0xF0);
  };
  return p;
}

// A CMYK page in one strip: black ink where the print is.
cartolan::test::TiffPage inInk(uint32_t width, uint32_t height) {
  cartolan::test::TiffPage p;
  p.width = width;
  p.height = height;
  p.samples = 4;
  p.photometric = PHOTOMETRIC_SEPARATED;
  p.compression = COMPRESSION_LZW;
  p.fill = [width](uint32_t y, uint16_t, uint8_t* row) {
    for (uint32_t x = 0; x < width; ++x) row[x * 4 + 3] = ink(x, y) ? 0xF0 : 0;
  };
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<Picture> pictures = {
      {"8-bit RGB 8000 x 8000, LZW strips", cartolan::test::tiffOf({printed(8000, 8000, 8, 3, COMPRESSION_LZW)}),
       true},
      {"8-bit grey 8000 x 8000, deflated tiles",
       cartolan::test::tiffOf({tiled(printed(8000, 8000, 8, 1, COMPRESSION_ADOBE_DEFLATE), 256)}), true},
      {"A4 at 1200 dpi, 1-bit Group 4, one strip",
       cartolan::test::tiffOf({printed(9921, 14031, 1, 1, COMPRESSION_CCITTFAX4)}), true},
      {"A4 at 1200 dpi, 1-bit LZW", cartolan::test::tiffOf({printed(9921, 14031, 1, 1, COMPRESSION_LZW)}), true},
      {"A4 at 600 dpi, 8-bit RGB in planes, one strip each",
       cartolan::test::tiffOf({inPlanes(printed(4960, 7016, 8, 3, COMPRESSION_LZW))}), true},
      {"A4 at 600 dpi, 8-bit CMYK, one strip", cartolan::test::tiffOf({inInk(4960, 7016)}), true},
      {"A4 at 1200 dpi, 8-bit RGB LZW (shown, not judged)",
       cartolan::test::tiffOf({printed(9921, 14031, 8, 3, COMPRESSION_LZW)}), false},
  };
  bool ok = true;
  double worst = 0;
  for (const Picture& p : pictures) {
    for (const int edge : {160, 2200}) {
      cartolan::test::StandardErrorCapture terminal;
      // What earlier work freed goes back to the system first, so that a
      // draw that takes it again counts it.
      malloc_trim(0);
      const cartolan::bench::PeakResident peak;
      QElapsedTimer timer;
      timer.start();
      QString damage;
      QString refusal;
      const std::optional<cartolan::RenderedPage> page = cartolan::decodePicture(p.bytes, edge, &damage, &refusal);
      const double ms = double(timer.nsecsElapsed()) / 1e6;
      const double peakMB = double(peak.growthBytes()) / 1048576.0;
      const QString printed = terminal.finish();
      const bool within = peakMB < kPeakTargetMB && ms < kTimeTargetMs && printed.isEmpty() && page.has_value();
      std::printf("%-50s edge %4d  file %8.1f kB  %8.1f ms  peak %6.1f MB  %s  stderr %lld bytes  %s\n", p.name,
                  edge, double(p.bytes.size()) / 1024.0, ms, peakMB,
                  page ? qPrintable(QStringLiteral("drawn %1 x %2").arg(page->width).arg(page->height))
                       : qPrintable(QStringLiteral("not drawn: ") + (refusal.isEmpty() ? damage : refusal)),
                  static_cast<long long>(printed.toUtf8().size()), p.judged ? (within ? "ok" : "over") : "-");
      if (p.judged) {
        ok = ok && within;
        worst = std::max({worst, peakMB / kPeakTargetMB, ms / kTimeTargetMs});
      }
    }
  }

  // Files opened from their folder, as the readers open them.
  QTemporaryDir dir;
  const QString large = dir.filePath(QStringLiteral("large.tif"));
  const QString many = dir.filePath(QStringLiteral("many.tif"));
  {
    // 8-bit grey, 20000 x 20000, uncompressed: 400 MB of rows.
    cartolan::test::TiffPage p = printed(20000, 20000, 8, 1, COMPRESSION_NONE);
    std::vector<cartolan::test::TiffPage> tiny(5000, printed(40, 40, 8, 1, COMPRESSION_NONE));
    if (!cartolan::test::writeTiff(large, {p}) || !cartolan::test::writeTiff(many, tiny)) {
      std::printf("tiff_picture_bench: the files could not be written: over\n");
      return 1;
    }
  }
  cartolan::SafDocumentSource documents(cartolan::FileByteReader::shared());
  const struct {
    const char* name;
    QString path;
    int page;  // 0: the last page the handle gives
    bool timedDraw;  // the drawing too is judged by its time, not only the opening
  } files[] = {{"uncompressed 400 MB scan, 20000 x 20000 grey", large, 1, false},
               {"5.000 pages of 40 x 40, the last one read", many, 0, true}};
  for (const auto& f : files) {
    cartolan::test::StandardErrorCapture terminal;
    malloc_trim(0);
    const cartolan::bench::PeakResident peak;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<cartolan::DocumentHandle> handle =
        cartolan::test::runTask(documents.open(f.path, QStringLiteral("tif"), std::nullopt));
    const double openMs = double(timer.nsecsElapsed()) / 1e6;
    const int pages = handle ? handle->pageCount() : 0;
    const int page = f.page > 0 ? f.page : pages;
    timer.restart();
    std::optional<cartolan::RenderedPage> drawn;
    if (handle) drawn = cartolan::test::runTask(handle->renderPage(page, 2200));
    const double drawMs = double(timer.nsecsElapsed()) / 1e6;
    const double drawnMB = drawn ? double(drawn->bgra.size()) / 1048576.0 : 0;
    const double besideMB = double(peak.growthBytes()) / 1048576.0 - drawnMB;
    const QString notReached = handle ? handle->pagesNotReached().value_or(QString()) : QString();
    if (handle) cartolan::test::runTask(handle->close());
    const QString printed = terminal.finish();
    const bool within = drawn.has_value() && besideMB < kFilePeakTargetMB && openMs < kTimeTargetMs &&
                        (!f.timedDraw || drawMs < kTimeTargetMs) && printed.isEmpty();
    std::printf("%-50s open %8.1f ms  %d pages  page %d drawn in %8.1f ms  %6.1f MB beside the %5.1f MB drawn  %s\n",
                f.name, openMs, pages, page, drawMs, besideMB, drawnMB, within ? "ok" : "over");
    if (!notReached.isEmpty()) std::printf("  %s\n", qPrintable(notReached));
    ok = ok && within;
    worst = std::max({worst, besideMB / kFilePeakTargetMB, openMs / kTimeTargetMs,
                      f.timedDraw ? drawMs / kTimeTargetMs : 0.0});
  }
  std::printf("tiff_picture_bench: worst ratio %.2f of the targets (256 MB, 1 s a draw, 64 MB beside a page drawn "
              "from a file, nothing on stderr): %s\n",
              worst, ok ? "ok" : "over");
  return ok ? 0 : 1;
}
