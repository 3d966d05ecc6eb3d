// claimNext with 200,000 queued jobs (half pass A, half pass B): time per claim,
// with the claims checked against the plain claim order.
//
// No index of the schema holds `pass`, so a claim steps over every queued
// pass-B job that sorts before the best pass-A job, and those stay queued while
// pass-A jobs are claimed. Each run claims 2,000 jobs from a fresh queue: the
// first with the pass-B jobs at the priority the deep read leaves them (100,
// interleaved with pass-A jobs of that priority), the second with every pass-B
// job ahead (50, every pass-A job at 100), the third after 50,000 claims.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "data/cartolan_database.h"
#include "data/job_queue.h"
#include "data/sqlite/transaction.h"

namespace {

using cartolan::CartolanDatabase;
using cartolan::JobQueue;

struct Job {
  qint64 priority;
  qint64 id;
};

struct Shape {
  std::vector<qint64> aPriorities;
  qint64 bPriority;
  size_t maxClaims;
  size_t skipClaims;  // made (through the plain claim) before timing starts
};

// 100,000 files, each with a pass-A and a pass-B job; one pass-A job in ten
// has failed once and waits for (past) retry times.
std::vector<Job> fill(cartolan::sqlite::Connection& db, qint64 now, const Shape& shape) {
  QRandomGenerator random(7);
  std::vector<Job> claimable;
  cartolan::sqlite::Transaction t(db);
  db.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'g', 'G', 1)");
  auto file = db.prepare(
      "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at) VALUES (?, 1, ?, 'x', '', 'x', 'x', 'pdf', 1, 1, 1, 1)");
  auto job = db.prepare(
      "INSERT INTO index_job (file_id, pass, priority, state, attempts, updated_at, not_before)"
      " VALUES (?, ?, ?, 'queued', ?, 1, ?)");
  for (qint64 f = 1; f <= 100000; ++f) {
    file.bindAll(f, QStringLiteral("u%1").arg(f)).execute();
    const qint64 priority = shape.aPriorities[random.bounded(int(shape.aPriorities.size()))];
    const int attempts = random.bounded(10) == 0 ? 1 : 0;
    const qint64 notBefore = attempts ? now - random.bounded(600) * 1000 : 0;
    job.bindAll(f, "A", priority, attempts, notBefore).execute();
    claimable.push_back({priority, db.lastInsertId()});
    job.bindAll(f, "B", shape.bPriority, 0, 0).execute();
  }
  t.commit();
  std::sort(claimable.begin(), claimable.end(),
            [](const Job& x, const Job& y) { return x.priority != y.priority ? x.priority < y.priority : x.id < y.id; });
  return claimable;
}

void drain(benchmark::State& state, const Shape& shape) {
  QTemporaryDir dir;
  const qint64 now = 1'700'000'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(dir.filePath("q.db"));
    CartolanDatabase database = CartolanDatabase::open(dir.filePath("q.db"));
    auto& db = database.connection();
    const std::vector<Job> expected = fill(db, now, shape);
    db.exec("ANALYZE");
    // The plain claim query, once, for comparison.
    QElapsedTimer plain;
    plain.start();
    benchmark::DoNotOptimize(db.queryInteger(
        "SELECT id FROM index_job WHERE pass = 'A' AND state = 'queued' AND attempts < 3 AND not_before <= ?"
        " ORDER BY priority, id LIMIT 1",
        now));
    const double plainMs = plain.nsecsElapsed() / 1e6;
    auto take = db.prepare("UPDATE index_job SET state = 'running', attempts = attempts + 1 WHERE id = ?");
    db.exec("BEGIN");
    for (size_t i = 0; i < shape.skipClaims && i < expected.size(); ++i) take.bind(1, expected[i].id).execute();
    db.exec("COMMIT");
    state.ResumeTiming();

    JobQueue queue(db, nullptr, [now] { return now; });
    QElapsedTimer total, one;
    double worstMs = 0;
    size_t claims = 0;
    bool inOrder = true;
    total.start();
    while (claims < shape.maxClaims) {
      one.start();
      auto job = queue.claimNext();
      worstMs = std::max(worstMs, one.nsecsElapsed() / 1e6);
      if (!job) break;
      inOrder = inOrder && shape.skipClaims + claims < expected.size() && expected[shape.skipClaims + claims].id == job->id;
      ++claims;
    }
    state.counters["claims"] = double(claims);
    state.counters["mean_ms_per_claim"] = total.nsecsElapsed() / 1e6 / double(claims);
    state.counters["worst_ms"] = worstMs;
    state.counters["plain_query_ms"] = plainMs;
    state.counters["order_ok"] = inOrder && claims == std::min(expected.size() - shape.skipClaims, shape.maxClaims) ? 1 : 0;
    state.PauseTiming();
    database.close();
    state.ResumeTiming();
  }
}

void BM_ClaimNextFirst2000(benchmark::State& state) { drain(state, {{5, 10, 50, 100}, 100, 2000, 0}); }
void BM_ClaimNextPassBAhead(benchmark::State& state) { drain(state, {{100}, 50, 2000, 0}); }
void BM_ClaimNextAfter50000(benchmark::State& state) { drain(state, {{5, 10, 50, 100}, 100, 2000, 50000}); }

}  // namespace

BENCHMARK(BM_ClaimNextFirst2000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaimNextPassBAhead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClaimNextAfter50000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
