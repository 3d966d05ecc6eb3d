// Large PNG pictures drawn as a page for recognition (edge 2200), each once:
// time, the peak growth of resident memory while it is drawn (VmHWM reset
// before each), and what reached standard error. Targets, for interlaced
// 8-bit RGB pictures of 8000 and 16000 pixels a side and a 16-bit grey one
// of 12000: under 256 MB and under a second each, drawn or refused with a
// reason, and nothing on standard error. A plain 8-bit RGB picture of 16000
// a side, read row by row to its end, is shown beside them.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "../tests/support/png_header.h"
#include "../tests/support/standard_error_capture.h"
#include "index/image_handle.h"
#include "peak_resident.h"

namespace {

constexpr double kPeakTargetMB = 256;
constexpr double kTimeTargetMs = 1000;

struct Picture {
  const char* name;
  QByteArray bytes;
  bool judged;
};

// A page of print: white, with dark bands of "lines" and "letters" in them,
// compressible as a scan of text is.
void printedRows(quint32 y, QByteArray& samples, int bytesPerPixel) {
  const bool line = (y / 40) % 3 == 0;
  for (qsizetype i = 0; i < samples.size(); ++i) {
    const qsizetype x = i / bytesPerPixel;
    samples[i] = char(line && (x / 12) % 4 != 3 ? 0x10 : 0xF0);
  }
}

QByteArray picture(quint32 side, int depth, int colourType, bool interlaced) {
  const int channels = colourType == 2 ? 3 : 1;
  const int bytesPerPixel = channels * depth / 8;
  return cartolan::test::pngOfRows(side, side, depth, colourType, interlaced,
                                   [bytesPerPixel](quint32 y, QByteArray& samples) {
                                     printedRows(y, samples, bytesPerPixel);
                                   });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<Picture> pictures = {
      {"interlaced 8-bit RGB 8000 x 8000", picture(8000, 8, 2, true), true},
      {"interlaced 8-bit RGB 16000 x 16000", picture(16000, 8, 2, true), true},
      {"16-bit grey 12000 x 12000", picture(12000, 16, 0, false), true},
      {"8-bit RGB 16000 x 16000 (shown, not judged)", picture(16000, 8, 2, false), false},
  };
  bool ok = true;
  double worst = 0;
  for (const Picture& p : pictures) {
    cartolan::test::StandardErrorCapture terminal;
    const cartolan::bench::PeakResident peak;
    QElapsedTimer timer;
    timer.start();
    QString damage;
    QString refusal;
    const std::optional<cartolan::RenderedPage> page = cartolan::decodePicture(p.bytes, 2200, &damage, &refusal);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const double peakMB = double(peak.growthBytes()) / 1048576.0;
    const QString printed = terminal.finish();
    const bool drawnOrRefused = page || !refusal.isEmpty();
    const bool within = peakMB < kPeakTargetMB && ms < kTimeTargetMs && printed.isEmpty() && drawnOrRefused;
    std::printf("%-46s file %7.1f kB  %8.1f ms  peak %6.1f MB  %s  stderr %lld bytes  %s\n", p.name,
                double(p.bytes.size()) / 1024.0, ms, peakMB,
                page ? qPrintable(QStringLiteral("drawn %1 x %2").arg(page->width).arg(page->height))
                     : qPrintable(QStringLiteral("refused: ") + (refusal.isEmpty() ? damage : refusal)),
                static_cast<long long>(printed.toUtf8().size()), p.judged ? (within ? "ok" : "over") : "-");
    if (p.judged) {
      ok = ok && within;
      worst = std::max({worst, peakMB / kPeakTargetMB, ms / kTimeTargetMs});
    }
  }
  std::printf("png_picture_bench: worst ratio %.2f of the targets (256 MB, 1 s, nothing on stderr): %s\n", worst,
              ok ? "ok" : "over");
  return ok ? 0 : 1;
}
