// Full-text insert and match speed of the linked SQLite, as a baseline for the index benchmarks.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

// Each iteration opens a fresh in-memory database, fills a full-text table inside one transaction,
// then counts the matches of one word and closes it all. Setup and teardown are therefore part of
// the time.
static void BM_Fts5InsertAndMatch(benchmark::State& state) {
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // With empty content the table keeps only the index, not the texts.
    sqlite3_exec(db, "CREATE VIRTUAL TABLE t USING fts5(body, content='', contentless_delete=1);BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(rowid, body) VALUES (?, ?)", -1, &ins, nullptr);
    for (int i = 0; i < state.range(0); ++i) {
      std::string body = "passage " + std::to_string(i) + " about harbours lighthouses and tides";
      sqlite3_bind_int(ins, 1, i + 1);
      sqlite3_bind_text(ins, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* q = nullptr;
    // Each inserted body contains this word, so the query visits all 10000 rows.
    sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH 'lighthouses'", -1, &q, nullptr);
    sqlite3_step(q);
    benchmark::DoNotOptimize(sqlite3_column_int(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  // Items are rows inserted, so the rate also carries the query's cost.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fts5InsertAndMatch)->Arg(10000);

BENCHMARK_MAIN();
