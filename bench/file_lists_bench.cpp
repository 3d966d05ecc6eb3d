// Speed of the file lists over a library of many files: the lines of a long
// list of ids, and category membership by folder and keyword rules.
#include <benchmark/benchmark.h>

#include <QList>
#include <QString>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/file_line.h"
#include "data/sqlite/transaction.h"

namespace cartolan {
namespace {

// A library of count present files spread over 100 folders, every tenth one
// with a title and an author.
CartolanDatabase libraryOf(int count) {
  CartolanDatabase database = CartolanDatabase::open(QStringLiteral(":memory:"));
  sqlite::Connection& db = database.connection();
  sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
    db.exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///g', 'G', 1)");
    sqlite::Statement insert = db.prepare(
        "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, page_count, index_status, doc_title, author)"
        " VALUES (?, 1, ?, ?, ?, ?, ?, 'pdf', ?, 1, 1, 1, ?, 'indexed', ?, ?)");
    for (int i = 1; i <= count; ++i) {
      const QString dir = QStringLiteral("Archive/%1/Year %2").arg(i % 10).arg(i % 100);
      const QString name = QStringLiteral("Statement %1 of account %2.pdf").arg(i).arg(i % 977);
      const bool described = i % 10 == 0;
      insert.bindAll(i, QStringLiteral("file:///g/%1/%2").arg(dir).arg(i), dir + QStringLiteral("/") + name, dir, name,
                     name, i * 1000, i % 300,
                     described ? std::optional(QStringLiteral("Annual report on harbour tax %1").arg(i)) : std::nullopt,
                     described ? std::optional(QStringLiteral("Ada Lovelace")) : std::nullopt);
      insert.execute();
    }
  });
  return database;
}

void BM_FileLinesFor(benchmark::State& state) {
  CartolanDatabase database = libraryOf(100000);
  QList<qint64> ids;
  for (qint64 i = 0; i < state.range(0); ++i) ids << (i * 7919) % 100000 + 1;
  for (auto _ : state) benchmark::DoNotOptimize(fileLinesFor(database.connection(), ids));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FileLinesFor)->Arg(10000)->Unit(benchmark::kMillisecond);

// A category over the library with a folder rule and a keyword rule, so that
// every file row runs the keyword function once per query.
qint64 ruledCategory(CategoryRepository& categories, sqlite::Connection& db) {
  const qint64 id = categories.create(QStringLiteral("Harbour"));
  db.execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, 'glob', 'Archive/3/**')", id);
  db.execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, 'keyword', 'harbour tax, account 12')", id);
  return id;
}

void BM_CategorySummary(benchmark::State& state) {
  CartolanDatabase database = libraryOf(static_cast<int>(state.range(0)));
  CategoryRepository categories(database.connection());
  const qint64 id = ruledCategory(categories, database.connection());
  for (auto _ : state) benchmark::DoNotOptimize(categories.summarise(id));
  state.counters["members"] = static_cast<double>(categories.summarise(id).memberCount);
}
BENCHMARK(BM_CategorySummary)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CategoryFileIds(benchmark::State& state) {
  CartolanDatabase database = libraryOf(static_cast<int>(state.range(0)));
  CategoryRepository categories(database.connection());
  const qint64 id = ruledCategory(categories, database.connection());
  for (auto _ : state) benchmark::DoNotOptimize(categories.fileIds(id, FileSort::modified, true));
  state.counters["members"] = static_cast<double>(categories.fileIds(id, FileSort::name, false).size());
}
BENCHMARK(BM_CategoryFileIds)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cartolan

BENCHMARK_MAIN();
