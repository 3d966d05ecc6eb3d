// Speed of the fingerprint pass: one pass over 2,000 files of mixed sizes
// (1 KiB to 5 MiB, spread evenly on a log scale) in a temporary library, as
// the app's runner does it, in files and MB read per second; and its floor,
// measured in the same run: one thread reading the first 64 KiB of each file
// and hashing it, nothing else. The pass should take at most 1.5 times the
// floor ("x_floor"). During the pass a 5 ms timer runs on the user-interface
// thread; "ui_late_ms" is its longest lateness (target at most 50 ms).
//
// The files are sparse past their first 64 KiB, so the library takes about
// 100 MB of disk; both measures read warm files from the page cache.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <random>

#include "data/cartolan_database.h"
#include "data/sqlite/transaction.h"
#include "index/byte_reader.h"
#include "model/hash_pass.h"
#include "model/hash_pass_runner.h"
#include "model/sealing.h"

namespace cartolan {
namespace {

constexpr int kFiles = 2000;
constexpr qint64 kSmallest = 1024;
constexpr qint64 kLargest = 5 * 1024 * 1024;

struct Library {
  QTemporaryDir dir;
  std::optional<CartolanDatabase> database;
  QList<QString> paths;
  QList<qint64> sizes;
  qint64 headBytes = 0;  // what one pass reads: min(size, 64 KiB) summed

  Library() {
    std::mt19937_64 random(44);
    std::uniform_real_distribution<double> exponent(std::log(double(kSmallest)), std::log(double(kLargest)));
    database.emplace(CartolanDatabase::open(dir.filePath(QStringLiteral("cartolan-index.db"))));
    sqlite::Connection& db = database->connection();
    sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
      db.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)",
                 dir.path());
      sqlite::Statement insert = db.prepare(
          "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
          " modified_at, first_seen_at, last_seen_at, index_status)"
          " VALUES (1, ?, ?, '', ?, ?, 'pdf', ?, 1, 1, 1, 'indexed')");
      for (int i = 0; i < kFiles; ++i) {
        const qint64 size = std::clamp<qint64>(qint64(std::exp(exponent(random))), kSmallest, kLargest);
        const QString name = QStringLiteral("Document %1.pdf").arg(i, 4, 10, QLatin1Char('0'));
        const QString path = dir.filePath(name);
        QByteArray head(std::min(size, kFingerprintHeadBytes), Qt::Uninitialized);
        for (char& c : head) c = char(random());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.resize(size))
          qFatal("cannot write the benchmark's files");
        insert.bindAll(path, name, QStringLiteral("Document %1").arg(i), name, size);
        insert.execute();
        paths << path;
        sizes << size;
        headBytes += head.size();
      }
    });
  }

  void forgetFingerprints() {
    database->connection().exec("UPDATE file SET content_hash = NULL, content_hash_recipe = NULL");
  }
};

Library& library() {
  static Library shared;
  return shared;
}

// The floor's mean seconds, for the pass's ratio.
double g_floorSeconds = 0;

void rates(benchmark::State& state, double seconds) {
  state.counters["files_per_s"] = kFiles / seconds;
  state.counters["MB_per_s"] = double(library().headBytes) / 1e6 / seconds;
}

void BM_FingerprintFloor(benchmark::State& state) {
  Library& lib = library();
  const FileByteReader& reader = *FileByteReader::shared();
  double total = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kFiles; ++i) {
      const QByteArray head = reader.read(lib.paths[i], 0, std::min(lib.sizes[i], kFingerprintHeadBytes));
      benchmark::DoNotOptimize(sealing::sha256(head));
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    total += seconds;
    state.SetIterationTime(seconds);
  }
  g_floorSeconds = total / double(state.iterations());
  rates(state, g_floorSeconds);
}
BENCHMARK(BM_FingerprintFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FingerprintPass(benchmark::State& state) {
  Library& lib = library();
  double total = 0;
  qint64 longestLateNs = 0;
  for (auto _ : state) {
    lib.forgetFingerprints();
    HashPassRunner runner;
    QEventLoop loop;
    QObject::connect(&runner, &HashPassRunner::changed, &loop, [&] {
      if (!runner.running()) loop.quit();
    });
    // The user-interface thread's pulse: how late each 5 ms tick comes.
    QTimer pulse;
    pulse.setTimerType(Qt::PreciseTimer);
    pulse.setInterval(5);
    QElapsedTimer sinceTick;
    QObject::connect(&pulse, &QTimer::timeout, [&] {
      longestLateNs = std::max(longestLateNs, sinceTick.nsecsElapsed() - 5'000'000);
      sinceTick.restart();
    });

    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    pulse.start();
    runner.start(lib.database->connection());
    if (runner.running()) loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    total += seconds;
    pulse.stop();
    state.SetIterationTime(seconds);
    if (runner.error() || !runner.progress() || runner.progress()->done != kFiles)
      state.SkipWithError("the pass did not fingerprint every file");
  }
  const double mean = total / double(state.iterations());
  rates(state, mean);
  if (g_floorSeconds > 0) state.counters["x_floor"] = mean / g_floorSeconds;
  state.counters["ui_late_ms"] = longestLateNs / 1e6;
}
BENCHMARK(BM_FingerprintPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace cartolan

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  cartolan::library();  // made before the first measure
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
