// Speed of the indexing status counts over a library of 100,000 files with
// passages, jobs and vectors: one read of the "Auto-index and sync" card (on
// the user-interface thread at most every 2 s during a run; target 50 ms),
// and one count read of the deep indexing and meaning index panels (target
// 20 ms each), beside a bare count of the file table as the floor.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "data/cartolan_database.h"
#include "data/sqlite/transaction.h"
#include "data/vector_repository.h"
#include "ui/deep_read_panel.h"
#include "ui/index_library_card.h"
#include "ui/meaning_index_panel.h"

namespace cartolan {
namespace {

constexpr int kFiles = 100000;

// Of every 20 files: 11 read in full, 5 quick-read (one of them given up by
// the deep read), 2 waiting, 1 failed, 1 in a folder set aside. Read files
// have two passages; half of the fully read ones have a meaning vector.
CartolanDatabase library() {
  CartolanDatabase database = CartolanDatabase::open(QStringLiteral(":memory:"));
  sqlite::Connection& db = database.connection();
  sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
    db.exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///g', 'G', 1)");
    sqlite::Statement file = db.prepare(
        "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, page_count, deep_pages, index_status, searchable)"
        " VALUES (?, 1, ?, ?, ?, ?, ?, 'pdf', ?, 1, 1, 1, ?, ?, ?, ?)");
    sqlite::Statement chunk = db.prepare(
        "INSERT INTO chunk (file_id, ord, page_from, page_to, char_from, char_to, source, text_gz, n_chars)"
        " VALUES (?, ?, 1, 1, 0, 400, 'text', ?, 400)");
    sqlite::Statement job = db.prepare(
        "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at) VALUES (?, ?, ?, ?, ?, 1)");
    sqlite::Statement vector =
        db.prepare("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, 256, 0.01, ?)");
    const QByteArray passage(200, 'x');
    const QByteArray vec(256, '\x05');
    for (int i = 1; i <= kFiles; ++i) {
      const int kind = i % 20;
      const bool indexed = kind < 11;
      const bool quick = kind >= 11 && kind < 16;
      const bool pending = kind == 16 || kind == 17;
      const bool failed = kind == 18;
      const bool setAside = kind == 19;
      const QString status = indexed || setAside ? QStringLiteral("indexed")
                             : quick             ? QStringLiteral("passA")
                             : pending           ? QStringLiteral("pending")
                                                 : QStringLiteral("failed");
      const int pages = 1 + i % 300;
      const QString dir = QStringLiteral("Archive/%1").arg(i % 100);
      const QString name = QStringLiteral("Statement %1.pdf").arg(i);
      file.bindAll(i, QStringLiteral("file:///g/%1/%2").arg(dir, name), dir + QLatin1Char('/') + name, dir, name, name,
                   i * 1000, pages, indexed || setAside ? pages : quick ? pages / 3 : 0, status, setAside ? 0 : 1);
      file.execute();
      if (indexed || quick || setAside) {
        for (int ord = 0; ord < 2; ++ord) {
          chunk.bindAll(i, ord, passage);
          chunk.execute();
        }
      }
      if (pending) job.bindAll(i, QStringLiteral("A"), QStringLiteral("queued"), 0, std::nullopt);
      if (failed) job.bindAll(i, QStringLiteral("A"), QStringLiteral("failed"), 3, QStringLiteral("The file is damaged."));
      if (quick) job.bindAll(i, QStringLiteral("B"), kind == 15 ? QStringLiteral("failed") : QStringLiteral("queued"),
                             kind == 15 ? 3 : 0, std::nullopt);
      if (indexed) job.bindAll(i, QStringLiteral("C"), QStringLiteral("done"), 1, std::nullopt);
      if (pending || failed || quick || indexed) job.execute();
      if (indexed && i % 2 == 0) {
        vector.bindAll(i, VectorRepository::kModelId, vec);
        vector.execute();
      }
    }
  });
  db.exec("ANALYZE");
  return database;
}

CartolanDatabase& shared() {
  static CartolanDatabase database = library();
  return database;
}

void BM_CountFilesFloor(benchmark::State& state) {
  sqlite::Connection& db = shared().connection();
  for (auto _ : state) benchmark::DoNotOptimize(db.queryInteger("SELECT count(*) FROM file"));
}
BENCHMARK(BM_CountFilesFloor)->Unit(benchmark::kMillisecond);

void BM_IndexCardRead(benchmark::State& state) {
  sqlite::Connection& db = shared().connection();
  IndexLibraryStatus status;
  for (auto _ : state) benchmark::DoNotOptimize(status = IndexLibraryCard::readStatus(db, QDateTime::currentMSecsSinceEpoch()));
  state.counters["libraryFiles"] = double(status.libraryFiles);
  state.counters["vectorsWaiting"] = double(status.vectorsWaiting);
}
BENCHMARK(BM_IndexCardRead)->Unit(benchmark::kMillisecond);

void BM_DeepPanelCounts(benchmark::State& state) {
  sqlite::Connection& db = shared().connection();
  for (auto _ : state) benchmark::DoNotOptimize(DeepReadPanel::readCounts(db, nullptr));
}
BENCHMARK(BM_DeepPanelCounts)->Unit(benchmark::kMillisecond);

void BM_MeaningPanelCounts(benchmark::State& state) {
  sqlite::Connection& db = shared().connection();
  for (auto _ : state) benchmark::DoNotOptimize(MeaningIndexPanel::readCounts(db));
}
BENCHMARK(BM_MeaningPanelCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cartolan

BENCHMARK_MAIN();
