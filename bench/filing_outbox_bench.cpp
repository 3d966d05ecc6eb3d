// Speed of the filing outbox over a library of 10,000 files and 100 categories
// with folder and keyword rules: one page with nothing queued (the rule
// announcement every page repeats) against its floor, the 100 membership
// queries alone; and the building of one page of 500 queued changes.
#include <benchmark/benchmark.h>

#include <QList>
#include <QString>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/note_repository.h"
#include "data/sqlite/transaction.h"
#include "model/filing_outbox.h"
#include "model/filing_texts.h"

namespace cartolan {
namespace {

constexpr int kFiles = 10000;
constexpr int kCategories = 100;

struct Library {
  CartolanDatabase database;
  QList<qint64> categories;
};

// Files spread over 100 folders, every one fingerprinted, every tenth with a
// title; each category holds one folder by rule and a keyword rule.
Library makeLibrary() {
  Library library{CartolanDatabase::open(QStringLiteral(":memory:")), {}};
  sqlite::Connection& db = library.database.connection();
  sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
    db.exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///g', 'G', 1)");
    sqlite::Statement insert = db.prepare(
        "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status, doc_title, content_hash, content_hash_recipe)"
        " VALUES (?, 1, ?, ?, ?, ?, ?, 'pdf', 1000, 1, 1, 1, 'indexed', ?, ?, 1)");
    for (int i = 1; i <= kFiles; ++i) {
      const QString dir = QStringLiteral("Archive/%1/Year %2").arg(i % 10).arg(i % 100);
      const QString name = QStringLiteral("Statement %1 of account %2.pdf").arg(i).arg(i % 977);
      insert.bindAll(i, QStringLiteral("file:///g/%1/%2").arg(dir).arg(i), dir + QStringLiteral("/") + name, dir, name,
                     name, i % 10 == 0 ? std::optional(QStringLiteral("Harbour tax %1").arg(i)) : std::nullopt,
                     QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')));
      insert.execute();
    }
  });
  CategoryRepository repository(db);
  for (int c = 0; c < kCategories; ++c) {
    const qint64 id = repository.create(QStringLiteral("Category %1").arg(c));
    db.execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, 'glob', ?)", id,
               QStringLiteral("Archive/%1/Year %2/**").arg(c % 10).arg(c));
    db.execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, 'keyword', ?)", id,
               QStringLiteral("account %1, harbour tax %2").arg(c * 7).arg(c * 100));
    library.categories << id;
  }
  return library;
}

FilingKey benchKey() { return FilingKey{QByteArray(32, '\x5a')}; }

// Sends everything queued, so that the next page starts from nothing.
void drain(FilingOutbox& outbox) {
  for (FilingBatch batch = outbox.pending(); !batch.isEmpty(); batch = outbox.pending()) outbox.clear(batch.rowids());
}

void BM_OutboxPendingNothingQueued(benchmark::State& state) {
  Library library = makeLibrary();
  FilingNamesRef names(nullptr);
  names.names = FilingNames(benchKey());
  FilingOutbox outbox(library.database.connection(), names);
  drain(outbox);
  for (auto _ : state) benchmark::DoNotOptimize(outbox.pending());
  state.counters["announced"] = static_cast<double>(
      library.database.connection().queryInteger("SELECT count(*) FROM announced_membership"));
}
BENCHMARK(BM_OutboxPendingNothingQueued)->Unit(benchmark::kMillisecond);

// The floor of the above: the membership query of every category, alone.
void BM_MembershipQueriesFloor(benchmark::State& state) {
  Library library = makeLibrary();
  const CategoryRepository repository(library.database.connection());
  for (auto _ : state)
    for (const qint64 id : library.categories) benchmark::DoNotOptimize(repository.ownFileIds(id));
}
BENCHMARK(BM_MembershipQueriesFloor)->Unit(benchmark::kMillisecond);

// One page of 500 queued changes: 300 notes of about 300 characters, 150
// file links and 50 renamed categories, all sealed under the key.
void BM_OutboxPageOf500(benchmark::State& state) {
  Library library = makeLibrary();
  sqlite::Connection& db = library.database.connection();
  FilingNamesRef names(nullptr);
  names.names = FilingNames(benchKey());
  FilingOutbox outbox(db, names);
  drain(outbox);
  NoteRepository notes(db, [] { return qint64(1'780'000'000'000); });
  const QString body = QStringLiteral("A remark about the harbour accounts, the tax years and what is still missing. ")
                           .repeated(4)
                           .left(300);
  for (int i = 0; i < 300; ++i) notes.onFile(i + 1, body);
  for (int i = 0; i < 150; ++i)
    db.execute("INSERT INTO file_category (file_id, category_id) VALUES (?, ?)", 5000 + i, library.categories[i % 100]);
  CategoryRepository repository(db);
  for (int i = 0; i < 50; ++i) repository.rename(library.categories[i], QStringLiteral("Renamed %1").arg(i));
  qint64 changes = 0;
  for (auto _ : state) {
    const FilingBatch batch = outbox.pending();
    changes = batch.changes.size();
    benchmark::DoNotOptimize(batch);
  }
  state.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_OutboxPageOf500)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cartolan

BENCHMARK_MAIN();
