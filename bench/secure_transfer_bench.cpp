// What the program's network reading costs on sound traffic over TLS, beside
// curl against the same local server (the tests' stand-in service on its own
// thread, with the tests' certificate) in the same run:
//   download: a model download of 1.5 GB, the downloader's body phase through
//          the gate, against curl writing the same address into the same
//          folder (target ≤ 1.5 ×); a bare QNetworkAccessManager GET without
//          the gate is printed beside them, the floor Qt's own TLS reading sets;
//   stream: 50,000 answer events, each its own chunk, all sent in one write
//          (16 KiB TLS records), read line by line through the service
//          transport (its own exchange on a socket, no gate), against curl
//          (target ≤ 2 ×);
//   lateness: how long after it was due a 20 ms timer on the thread that
//          reads the replies fires, at worst, during each (target ≤ 100 ms).
// Qt alone, without the gate, is printed beside each: the floor Qt's own
// reading sets (for the stream, what reading it through Qt would cost).
// curl's time is the faster of a run before the program's and one after it,
// so neither side pays alone for a cold cache or the machine's other work.
// The last line gives the ratios and "ok", or "over" past any target.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "bare_get.h"
#include "model/model_downloader.h"
#include "model/network_probe.h"
#include "search/io_http_transport.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

namespace {

using namespace cartolan;

constexpr qint64 kFileBytes = 1500LL * 1000 * 1000;
constexpr qint64 kBlock = 1024 * 1024;
constexpr int kEvents = 50000;
constexpr double kDownloadTarget = 1.5;
constexpr double kStreamTarget = 2.0;
constexpr double kLatenessTargetMs = 100;

// The last line, printed after the benchmark's table.
std::string g_verdict = "secure transfer: not measured: over";
// Whether the last line says "over": the exit status follows it.
bool g_over = true;

// Writes the served file and gives its SHA-256; empty when it could not.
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
    const QByteArray piece = block.left(std::min(kBlock, kFileBytes - at));
    if (file.write(piece) != piece.size()) return {};
    hash.addData(piece);
  }
  return QString::fromLatin1(hash.result().toHex());
}

// curl's time for the address, the body written to `output`, in seconds; -1
// when it failed or brought the wrong number of bytes (`expected`, when known).
double curlSeconds(const QUrl& address, bool post, const QString& output, qint64 expected = -1) {
  QStringList arguments{QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("--http1.1"),
                        QStringLiteral("--cacert"), QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/tls/stand_in.crt"),
                        QStringLiteral("-o"), output};
  if (post)
    arguments << QStringLiteral("-H") << QStringLiteral("content-type: application/json") << QStringLiteral("--data")
              << QStringLiteral("{}");
  arguments << address.toString();
  QProcess curl;
  QElapsedTimer timer;
  timer.start();
  curl.start(QStringLiteral("curl"), arguments);
  const bool ran = curl.waitForFinished(600000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
  const double seconds = timer.nsecsElapsed() / 1e9;
  if (!ran) {
    std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
    return -1;
  }
  if (expected >= 0 && QFileInfo(output).size() != expected) return -1;
  return seconds;
}

// The floor: Qt alone, with the downloader's read buffer.
double bareGet(const QUrl& address, const QString& path) {
  return cartolan::bench::bareGet(address, path, kFileBytes, kBlock);
}

// Qt alone: the stream as a plain POST, no gate, its lines counted as they
// arrive. Seconds, or -1 when a line was missing.
double bareStream(const QUrl& address) {
  QNetworkAccessManager manager;
  QElapsedTimer timer;
  timer.start();
  QNetworkRequest request(address);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  QNetworkReply* reply = manager.post(request, QByteArray("{}"));
  qint64 lines = 0;
  QObject::connect(reply, &QNetworkReply::readyRead, [&] { lines += reply->readAll().count('\n'); });
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  lines += reply->readAll().count('\n');
  const double seconds = timer.nsecsElapsed() / 1e9;
  const bool whole = reply->error() == QNetworkReply::NoError && lines == kEvents;
  reply->deleteLater();
  return whole ? seconds : -1;
}

// The worst lateness of a 20 ms timer on this thread, from when each firing
// was due, while it is watching.
class LatenessWatch {
 public:
  LatenessWatch() {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const qint64 late = m_clock.nsecsElapsed() - m_due;
      const qint64 cpu = threadCpuNs();
      if (late > m_worst) {
        m_worst = late;
        m_worstAt = m_due - m_started;
        m_worstBusy = cpu - m_cpuAtArm;
      }
      if (m_watching) arm();
    });
    m_clock.start();
  }
  void start() {
    m_watching = true;
    m_started = m_clock.nsecsElapsed();
    arm();
  }
  void stop() {
    m_watching = false;
    m_timer.stop();
  }
  double worstMs() const { return m_worst / 1e6; }
  // When the worst firing was due, from the start.
  double worstAtSeconds() const { return m_worstAt / 1e9; }
  // The thread's own CPU time from the arming of the worst firing to it: near
  // the wait plus the lateness when the thread was busy, far below it when
  // the thread waited on the system or was not given a core.
  double worstBusyMs() const { return m_worstBusy / 1e6; }

 private:
  static qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }
  void arm() {
    m_cpuAtArm = threadCpuNs();
    m_due = m_clock.nsecsElapsed() + 20'000'000;
    m_timer.start(20);
  }

  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_due = 0;
  qint64 m_worst = 0;
  qint64 m_started = 0;
  qint64 m_worstAt = 0;
  qint64 m_cpuAtArm = 0;
  qint64 m_worstBusy = 0;
  bool m_watching = false;
};

class UnmeteredProbe final : public NetworkProbe {
 public:
  QCoro::Task<NetworkStatus> status() const override { co_return NetworkStatus{}; }
};

// The downloader's body phase, in seconds, with the lateness watched over it;
// -1 when the download did not finish.
double programDownload(const QString& base, const QString& models, const QString& digest, LatenessWatch& watch) {
  ModelPack pack{QStringLiteral("bench"), QStringLiteral("Bench"),
                 {ModelFile{QStringLiteral("model.bin"), QStringLiteral("model.bin"), kFileBytes, digest}}};
  ModelDownloadParts parts;
  parts.baseAddress = base;
  parts.probe = std::make_shared<UnmeteredProbe>();
  parts.freeSpace = [](QString) -> QCoro::Task<std::optional<qint64>> { co_return std::nullopt; };
  ModelDownloader downloader(models, pack, parts);
  QElapsedTimer clock;
  qint64 started = -1, ended = -1;
  QObject::connect(&downloader, &ModelDownloader::changed, [&] {
    const DownloadProgress& p = downloader.progress();
    if (p.running && p.currentFile && started < 0) {
      started = clock.nsecsElapsed();
      watch.start();
    }
    if (p.running && p.done == p.total && ended < 0) {
      ended = clock.nsecsElapsed();
      watch.stop();
    }
  });
  clock.start();
  test::runTask(downloader.start(false));
  watch.stop();
  if (!downloader.progress().finished || started < 0 || ended < 0) {
    std::fprintf(stderr, "the download did not finish: %s\n",
                 qPrintable(downloader.progress().message.value_or(QString())));
    return -1;
  }
  QFile::remove(models + QStringLiteral("/model.bin"));
  QFile::remove(models + QStringLiteral("/installed-pack.txt"));
  return (ended - started) / 1e9;
}

QCoro::Task<int> countLines(QUrl address) {
  IoHttpTransport transport;
  int lines = 0;
  auto stream = transport.postLines(address, QStringLiteral("{}"),
                                    {{QStringLiteral("content-type"), QStringLiteral("application/json")}}, {});
  for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
    if (std::holds_alternative<QString>(*it))
      ++lines;
    else
      std::fprintf(stderr, "the stream failed: %s\n", qPrintable(std::get<HttpLineError>(*it).message));
  }
  co_return lines;
}

// The stream read line by line through the service transport, in seconds,
// with the lateness watched over it; -1 when a line was missing.
double programStream(const QUrl& address, LatenessWatch& watch) {
  QElapsedTimer clock;
  clock.start();
  watch.start();
  const int lines = test::runTask(countLines(address));
  watch.stop();
  const double seconds = clock.nsecsElapsed() / 1e9;
  if (lines != kEvents) {
    std::fprintf(stderr, "the stream brought %d lines of %d\n", lines, kEvents);
    return -1;
  }
  return seconds;
}

void BM_SecureTransfer(benchmark::State& state) {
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
  test::trustStandInCertificate();
  test::StandInService service(test::StandInService::Thread::own, test::Scheme::https, test::Writes::together);
  service.route("GET", QStringLiteral("/cartolan/models/*"), test::fileDownloads(served));
  QList<test::StandInWrite> events;
  events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i)
    events.append({0, QJsonDocument(QJsonObject{{"type", "token"}, {"t", QString::number(i) + QLatin1Char(' ')}})
                              .toJson(QJsonDocument::Compact) +
                          '\n'});
  service.reply("POST", QStringLiteral("/stream"), test::StandInReply::stream(events));
  const QString base = service.origin() + QStringLiteral("/cartolan/models/");
  const QUrl file(base + QStringLiteral("model.bin"));
  const QUrl stream = service.url(QStringLiteral("/stream"));
  const QString copy = models + QStringLiteral("/copy.bin");

  // Each figure on the error stream as it comes, so a run cut short still tells.
  const auto told = [](const char* what, double seconds) {
    std::fprintf(stderr, "%s: %.3f s\n", what, seconds);
    return seconds;
  };
  for (auto _ : state) {
    const double curlDownloadBefore = told("curl download", curlSeconds(file, false, copy, kFileBytes));
    QFile::remove(copy);
    const double curlStreamBefore = told("curl stream", curlSeconds(stream, true, copy));
    QFile::remove(copy);
    const double qtAlone = told("Qt alone download", bareGet(file, copy));
    QFile::remove(copy);
    const double qtAloneStream = told("Qt alone stream", bareStream(stream));

    LatenessWatch downloadWatch;
    const double download = told("program download", programDownload(base, models, digest, downloadWatch));
    LatenessWatch streamWatch;
    const double streamed = told("program stream", programStream(stream, streamWatch));
    std::fprintf(stderr,
                 "worst lateness: %.1f ms %.3f s into the download (the thread busy %.1f ms of the %.1f ms), "
                 "%.1f ms %.3f s into the stream (busy %.1f ms of %.1f ms)\n",
                 downloadWatch.worstMs(), downloadWatch.worstAtSeconds(), downloadWatch.worstBusyMs(),
                 20 + downloadWatch.worstMs(), streamWatch.worstMs(), streamWatch.worstAtSeconds(),
                 streamWatch.worstBusyMs(), 20 + streamWatch.worstMs());

    const double curlDownloadAfter = told("curl download", curlSeconds(file, false, copy, kFileBytes));
    QFile::remove(copy);
    const double curlStreamAfter = told("curl stream", curlSeconds(stream, true, copy));
    QFile::remove(copy);
    if (std::min({curlDownloadBefore, curlDownloadAfter, curlStreamBefore, curlStreamAfter, qtAlone, qtAloneStream}) <
        0) {
      state.SkipWithError("curl or Qt alone failed against the stand-in");
      return;
    }
    const double curlDownload = std::min(curlDownloadBefore, curlDownloadAfter);
    const double curlStream = std::min(curlStreamBefore, curlStreamAfter);
    const double downloadRatio = download / curlDownload;
    const double streamRatio = streamed / curlStream;
    const double lateness = std::max(downloadWatch.worstMs(), streamWatch.worstMs());

    state.counters["download_s"] = download;
    state.counters["curl_download_s"] = curlDownload;
    state.counters["qt_alone_s"] = qtAlone;
    state.counters["stream_s"] = streamed;
    state.counters["curl_stream_s"] = curlStream;
    state.counters["qt_alone_stream_s"] = qtAloneStream;
    state.counters["lateness_ms"] = lateness;
    std::printf(
        "download of 1.5 GB over TLS: %.2f s vs curl %.2f s: %.2f x (target <= %.1f); Qt alone without the gate "
        "%.2f s: %.2f x curl\n"
        "stream of %d events over TLS: %.3f s vs curl %.3f s: %.2f x (target <= %.1f); Qt alone without the gate "
        "%.3f s: %.2f x curl\n"
        "worst lateness of a 20 ms timer on the reading thread: %.1f ms during the download, %.1f ms during the "
        "stream (target <= %.0f)\n",
        download, curlDownload, downloadRatio, kDownloadTarget, qtAlone, qtAlone / curlDownload, kEvents, streamed,
        curlStream, streamRatio, kStreamTarget, qtAloneStream, qtAloneStream / curlStream, downloadWatch.worstMs(),
        streamWatch.worstMs(), kLatenessTargetMs);
    // A transfer that did not arrive whole is over whatever its time.
    const auto ratioText = [](double seconds, double ratio) {
      return seconds < 0 ? std::string("did not arrive whole") : std::to_string(ratio).substr(0, 4) + " x";
    };
    const bool ok = download >= 0 && streamed >= 0 && downloadRatio <= kDownloadTarget &&
                    streamRatio <= kStreamTarget && lateness <= kLatenessTargetMs;
    char verdict[300];
    std::snprintf(verdict, sizeof verdict, "secure transfer: download %s, stream %s, lateness %.0f ms: %s",
                  ratioText(download, downloadRatio).c_str(), ratioText(streamed, streamRatio).c_str(), lateness,
                  ok ? "ok" : "over");
    g_verdict = verdict;
    g_over = !ok;
  }
}
BENCHMARK(BM_SecureTransfer)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("%s\n", g_verdict.c_str());
  return g_over ? 1 : 0;
}
