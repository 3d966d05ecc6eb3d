// nearest over 100,000 files of 256-dimension int8 vectors, unscoped and
// tag-scoped, beside one plain pass over the same 25.6 MB of bytes.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <vector>

#include "data/cartolan_database.h"
#include "data/sqlite/transaction.h"
#include "data/vector_repository.h"

namespace {

using namespace cartolan;

// Fills a temporary database once with seeded random vectors, then times the repository's search
// on it with and without a scope. Each round also times a bare sum over an in-memory copy of the
// vectors, and the counters report the search as a multiple of that sum.
constexpr int kFiles = 100000;
constexpr int kDim = 256;

struct Library {
  QTemporaryDir dir;
  // Declared after the folder, so it is destroyed first, before the folder is removed.
  std::optional<CartolanDatabase> database;
  QByteArray allBytes;  // the same vectors, back to back
  Scope tagged;

  Library() {
    database.emplace(CartolanDatabase::open(dir.filePath("v.db")));
    auto& db = database->connection();
    QRandomGenerator random(3);
    // One transaction spares a commit for each of the more than 200,000 inserts.
    sqlite::Transaction t(db);
    db.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'g', 'G', 1)");
    db.execute("INSERT INTO tag (id, tag_group, name) VALUES (1, 'free', 'Urgent')");
    auto file = db.prepare(
        "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status) VALUES (?, 1, ?, 'x', '', 'x', 'x', 'pdf', 1, 1, 1, 1,"
        " 'indexed')");
    auto vec = db.prepare("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, ?, 0.01, ?)");
    auto tag = db.prepare("INSERT INTO file_tag (file_id, tag_id) VALUES (?, 1)");
    allBytes.reserve(qsizetype(kFiles) * kDim);
    for (qint64 f = 1; f <= kFiles; ++f) {
      file.bindAll(f, QStringLiteral("u%1").arg(f)).execute();
      QByteArray bytes(kDim, '\0');
      // bounded(255) gives 0 to 254, so the values run from -127 to 127 and -128 never occurs.
      for (char& b : bytes) b = static_cast<char>(random.bounded(255) - 127);
      vec.bindAll(f, VectorRepository::kModelId, kDim, bytes).execute();
      allBytes.append(bytes);
      // Every tenth file is tagged, so the scope admits 10,000 of the 100,000.
      if (f % 10 == 0) tag.bind(1, f).execute();
    }
    t.commit();
    // Run after the commit, so the planner's statistics cover the full tables.
    db.exec("ANALYZE");
    tagged = std::make_shared<const ScopeFilter>(
        QStringLiteral("Urgent"),
        [](const QString& a) {
          return SqlFragment{a + QStringLiteral(".id IN (SELECT file_id FROM file_tag WHERE tag_id = ?)"), {qint64(1)}};
        },
        ScopeKind::tag, 1);
  }
};

// Built at the first call, which run makes before its timed loop, and shared by both benchmarks.
Library& library() {
  static Library instance;
  return instance;
}

std::vector<float> question() {
  QRandomGenerator random(5);
  std::vector<float> q(kDim);
  for (float& x : q) x = float(random.generateDouble() * 2 - 1);
  return q;
}

// The physical floor: one pass that reads every byte of the stored vectors.
double plainPassMs() {
  const QByteArray& bytes = library().allBytes;
  QElapsedTimer t;
  t.start();
  qint64 sum = 0;
  // The sum can reach 100,000 × 256 × 127, about 3.25 billion, too much for 32 bits.
  for (char b : bytes) sum += static_cast<signed char>(b);
  benchmark::DoNotOptimize(sum);
  return t.nsecsElapsed() / 1e6;
}

void run(benchmark::State& state, bool scoped) {
  Library& lib = library();
  VectorRepository repo(lib.database->connection());
  const std::vector<float> q = question();
  double floorMs = 1e9;
  double nearestMs = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    auto hits = repo.nearest(q, scoped ? lib.tagged : nullptr);
    benchmark::DoNotOptimize(hits);
    nearestMs += t.nsecsElapsed() / 1e6;
    state.PauseTiming();
    // Paused, so the plain pass stays out of the benchmark's own time. The fastest pass is kept,
    // while the search is averaged over the iterations.
    floorMs = std::min(floorMs, plainPassMs());
    state.ResumeTiming();
  }
  nearestMs /= double(state.iterations());
  state.counters["nearest_ms"] = nearestMs;
  state.counters["plain_pass_ms"] = floorMs;
  state.counters["ratio"] = nearestMs / floorMs;
}

void BM_NearestUnscoped(benchmark::State& state) { run(state, false); }
void BM_NearestTagScoped(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_NearestUnscoped)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NearestTagScoped)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
