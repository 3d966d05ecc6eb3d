// Applying a scan of 100.000 files to a library file: a fresh scan, an
// unchanged rescan, a rescan with 1 % of the files changed and one with 1 %
// moved to another folder; and re-deciding duplicates when nothing changed.
#include <benchmark/benchmark.h>

#include <QList>
#include <QTemporaryDir>
#include <optional>

#include "data/cartolan_database.h"
#include "data/file_repository.h"

namespace {

using cartolan::CartolanDatabase;
using cartolan::FileRepository;
using cartolan::ScanEntry;

constexpr int kFiles = 100000;
constexpr int kFilesPerFolder = 100;

// Every 50th file also exists as a docx beside its pdf, so duplicates have work.
QList<ScanEntry> library() {
  QList<ScanEntry> entries;
  entries.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    const QString folder = QStringLiteral("Archive/%1").arg(i / kFilesPerFolder, 4, 10, QLatin1Char('0'));
    const int stem = i % 50 == 1 ? i - 1 : i;
    const QString name = QStringLiteral("Document %1.%2").arg(stem, 6, 10, QLatin1Char('0')).arg(i % 50 == 1 ? "docx" : "pdf");
    const QString rel = folder + QLatin1Char('/') + name;
    entries.append({QStringLiteral("/home/user/Library/") + rel, rel, name, 10000 + i, 1'700'000'000'000 + i});
  }
  return entries;
}

struct Library {
  QTemporaryDir dir;
  std::optional<CartolanDatabase> database;

  Library() {
    database.emplace(CartolanDatabase::open(dir.filePath(QStringLiteral("cartolan-index.db"))));
    database->connection().exec(
        "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, '/home/user/Library', 'Library', 1)");
  }
  FileRepository files() {
    // A later millisecond for every scan, as two real scans never share one.
    return FileRepository(database->connection(), [this] { return ++now; });
  }
  qint64 now = 1'800'000'000'000;
};

void BM_ApplyScanFresh(benchmark::State& state) {
  const QList<ScanEntry> entries = library();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<Library> lib;
    lib.emplace();
    state.ResumeTiming();
    benchmark::DoNotOptimize(lib->files().applyScan(1, entries));
    state.PauseTiming();
    lib.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ApplyScanFresh)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplyScanUnchanged(benchmark::State& state) {
  const QList<ScanEntry> entries = library();
  Library lib;
  lib.files().applyScan(1, entries);
  for (auto _ : state) benchmark::DoNotOptimize(lib.files().applyScan(1, entries));
}
BENCHMARK(BM_ApplyScanUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

// 1 % of the files differ from the last scan in each round, and go back in the next.
void rescanWith(benchmark::State& state, void (*alter)(ScanEntry&)) {
  const QList<ScanEntry> entries = library();
  QList<ScanEntry> altered = entries;
  for (int i = 0; i < altered.size(); i += 100) alter(altered[i]);
  Library lib;
  lib.files().applyScan(1, entries);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(lib.files().applyScan(1, flip ? altered : entries));
  }
}

void BM_ApplyScanOnePercentChanged(benchmark::State& state) {
  rescanWith(state, [](ScanEntry& e) { e.modifiedAt += 1000; });
}
BENCHMARK(BM_ApplyScanOnePercentChanged)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_ApplyScanOnePercentMoved(benchmark::State& state) {
  rescanWith(state, [](ScanEntry& e) {
    e.relPath = QStringLiteral("Moved/") + e.name;
    e.uri = QStringLiteral("/home/user/Library/") + e.relPath;
  });
}
BENCHMARK(BM_ApplyScanOnePercentMoved)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_ResolveDuplicatesUnchanged(benchmark::State& state) {
  Library lib;
  lib.files().applyScan(1, library());
  lib.files().resolveDuplicates();
  for (auto _ : state) benchmark::DoNotOptimize(lib.files().resolveDuplicates());
}
BENCHMARK(BM_ResolveDuplicatesUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
