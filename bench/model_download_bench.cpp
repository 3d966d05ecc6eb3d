// A model download of 1 GiB from the stand-in service on its own thread, over
// loopback, beside the floors it is measured against in the same run:
//   fetch: the downloader's body phase against a bare QNetworkAccessManager GET
//          of the same address into a file in the same folder (target ≤ 1.25 ×);
//   digest: the downloader's check against a plain streaming SHA-256 of the
//          same file (target ≤ 1.2 ×);
//   the longest gap between ticks of a 10 ms timer on the user-interface
//          thread during the download (target under 50 ms);
//   the growth of resident memory during the download (target under 64 MiB).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "bare_get.h"
#include "model/model_downloader.h"
#include "model/network_probe.h"
#include "peak_resident.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

namespace {

using namespace cartolan;

constexpr qint64 kFileBytes = 1024LL * 1024 * 1024;
constexpr qint64 kBlock = 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

// Writes the served file and gives its SHA-256.
QString writeServedFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QByteArray block(kBlock, Qt::Uninitialized);
  QRandomGenerator random(7);
  random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
  for (qint64 at = 0; at < kFileBytes; at += kBlock) {
    // Every block differs, so nothing along the way can take a shortcut.
    *reinterpret_cast<qint64*>(block.data()) = at;
    if (file.write(block) != block.size()) return {};
    hash.addData(block);
  }
  return QString::fromLatin1(hash.result().toHex());
}

// The floor: Qt alone, with the downloader's read buffer.
double bareGet(const QUrl& address, const QString& path) {
  return cartolan::bench::bareGet(address, path, kFileBytes, kBlock);
}

// The plain hash: QCryptographicHash reading the file itself. Seconds.
double plainHash(const QString& path, const QString& expected) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  QElapsedTimer timer;
  timer.start();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return -1;
  const double seconds = timer.nsecsElapsed() / 1e9;
  return QString::fromLatin1(hash.result().toHex()) == expected ? seconds : -1;
}

class UnmeteredProbe final : public NetworkProbe {
 public:
  QCoro::Task<NetworkStatus> status() const override { co_return NetworkStatus{}; }
};

void BM_ModelDownload1GiB(benchmark::State& state) {
  QTemporaryDir dir;
  const QString served = dir.filePath(QStringLiteral("served"));
  const QString models = dir.filePath(QStringLiteral("models"));
  QDir().mkpath(served);
  QDir().mkpath(models);
  const QString digest = writeServedFile(served + QStringLiteral("/model.bin"));
  if (digest.isEmpty()) {
    state.SkipWithError("could not write the served file");
    return;
  }
  test::StandInService service(test::StandInService::Thread::own);
  service.route("GET", QStringLiteral("/cartolan/models/*"), test::fileDownloads(served));
  const QString base = service.origin() + QStringLiteral("/cartolan/models/");

  // The floor is the faster of a GET before the download and one after it,
  // so neither side pays alone for a cold cache or the machine's other work.
  const QUrl address(base + QStringLiteral("model.bin"));
  const QString floorFile = models + QStringLiteral("/floor.bin");
  for (auto _ : state) {
    double floor = bareGet(address, floorFile);
    QFile::remove(floorFile);
    if (floor < 0) {
      state.SkipWithError("the bare GET failed");
      return;
    }

    ModelPack pack{QStringLiteral("bench"), QStringLiteral("Bench"),
                   {ModelFile{QStringLiteral("model.bin"), QStringLiteral("model.bin"), kFileBytes, digest}}};
    ModelDownloadParts parts;
    parts.baseAddress = base;
    parts.probe = std::make_shared<UnmeteredProbe>();
    parts.freeSpace = [](QString) -> QCoro::Task<std::optional<qint64>> { co_return std::nullopt; };
    ModelDownloader downloader(models, pack, parts);

    QElapsedTimer clock;
    qint64 fetchStarted = -1, fetchEnded = -1, finishedAt = -1;
    QObject::connect(&downloader, &ModelDownloader::changed, [&] {
      const DownloadProgress& p = downloader.progress();
      if (p.running && p.currentFile && fetchStarted < 0) fetchStarted = clock.nsecsElapsed();
      if (p.running && p.done == p.total && fetchEnded < 0) fetchEnded = clock.nsecsElapsed();
      if (p.finished) finishedAt = clock.nsecsElapsed();
    });
    qint64 lastTick = -1, longestGap = 0, longestFetchGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      if (lastTick >= 0) longestGap = qMax(longestGap, now - lastTick);
      if (lastTick >= 0 && fetchEnded < 0) longestFetchGap = qMax(longestFetchGap, now - lastTick);
      lastTick = now;
    });

    const bench::PeakResident peak;
    clock.start();
    ticker.start();
    test::runTask(downloader.start(false));
    ticker.stop();
    const qint64 rssGrowth = peak.growthBytes();

    if (!downloader.progress().finished || fetchEnded < 0) {
      state.SkipWithError(qPrintable(QStringLiteral("the download did not finish: ") +
                                     downloader.progress().message.value_or(QString())));
      return;
    }
    const double floorAfter = bareGet(address, floorFile);
    QFile::remove(floorFile);
    if (floorAfter > 0) floor = qMin(floor, floorAfter);
    const double fetch = (fetchEnded - fetchStarted) / 1e9;
    const double check = (finishedAt - fetchEnded) / 1e9;
    const double plain = plainHash(models + QStringLiteral("/model.bin"), digest);
    const double gapMs = longestGap / 1e6;
    const double fetchGapMs = longestFetchGap / 1e6;

    state.counters["fetch_s"] = fetch;
    state.counters["fetch_MBps"] = kFileBytes / kMiB / fetch;
    state.counters["floor_s"] = floor;
    state.counters["floor_MBps"] = kFileBytes / kMiB / floor;
    state.counters["fetch_vs_floor"] = fetch / floor;
    state.counters["digest_s"] = check;
    state.counters["plain_hash_s"] = plain;
    state.counters["digest_vs_plain"] = check / plain;
    state.counters["ui_gap_ms"] = gapMs;
    state.counters["ui_gap_fetch_ms"] = fetchGapMs;
    state.counters["rss_growth_MiB"] = rssGrowth / kMiB;
    std::printf(
        "fetch %.2f s (%.0f MB/s) vs bare GET %.2f s (%.0f MB/s): %.2f x (target <= 1.25)\n"
        "digest %.2f s vs plain SHA-256 %.2f s: %.2f x (target <= 1.2)\n"
        "longest gap between 10 ms ticks: %.1f ms, %.1f ms of it while fetching (target < 50)\n"
        "resident memory growth: %.1f MiB (target < 64)\n",
        fetch, kFileBytes / kMiB / fetch, floor, kFileBytes / kMiB / floor, fetch / floor, check, plain, check / plain,
        gapMs, fetchGapMs, rssGrowth / kMiB);
    QFile::remove(models + QStringLiteral("/model.bin"));
    QFile::remove(models + QStringLiteral("/installed-pack.txt"));
  }
}
BENCHMARK(BM_ModelDownload1GiB)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
