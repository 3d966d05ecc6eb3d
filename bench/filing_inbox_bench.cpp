// Speed of the filing inbox: applying one pulled page of 200 categories, 5,000
// category links, 1,000 tag links and 1,000 sealed notes to a library of 10,000
// fingerprinted files (the user-interface thread waits meanwhile), against its
// floor measured in the same run: as many bare one-row INSERTs into
// file_category as the page has items, one statement each.
#include <benchmark/benchmark.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

#include "data/cartolan_database.h"
#include "data/sqlite/transaction.h"
#include "data/tag_repository.h"
#include "model/filing_inbox.h"
#include "model/filing_texts.h"

namespace cartolan {
namespace {

constexpr int kFiles = 10000;
constexpr int kCategories = 200;
constexpr int kCategoryLinks = 5000;
constexpr int kTagLinks = 1000;
constexpr int kNotes = 1000;
constexpr int kTags = 20;
// Comes to 200 + 5,000 + 1,000 + 1,000 = 7,200. The floor gives each item its own file id, so this
// sum must not exceed kFiles.
constexpr int kPageItems = kCategories + kCategoryLinks + kTagLinks + kNotes;

// Writes the number in hexadecimal, padded with zeros to 64 digits, so file 255 ends in "ff". The
// library's rows and the page's items both call this, which is how a link or note names an
// existing file.
QString hashOfFile(int i) { return QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0')); }

// The page is sealed and the inbox set up with this same fixed key; with two different keys the
// name hashes would not agree.
FilingKey benchKey() { return FilingKey{QByteArray(32, '\x5a')}; }

// A library file on disk (as the program keeps it), with fingerprinted files
// and the free tags the tag links name.
std::unique_ptr<CartolanDatabase> makeLibrary(const QString& path) {
  auto database = std::make_unique<CartolanDatabase>(CartolanDatabase::open(path));
  sqlite::Connection& db = database->connection();
  // One transaction around all rows spares a commit for each of the 10,000 inserts.
  sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
    db.exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///g', 'G', 1)");
    sqlite::Statement insert = db.prepare(
        "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status, content_hash, content_hash_recipe)"
        " VALUES (?, 1, ?, ?, 'Archive', ?, ?, 'pdf', 1000, 1, 1, 1, 'indexed', ?, 1)");
    // Ids start at 1, so the row with id i carries hashOfFile(i); makePage adds 1 to its indexes
    // for this reason.
    for (int i = 1; i <= kFiles; ++i) {
      const QString name = QStringLiteral("Statement %1.pdf").arg(i);
      insert.bindAll(i, QStringLiteral("file:///g/Archive/%1").arg(name), QStringLiteral("Archive/") + name, name,
                     name, hashOfFile(i));
      insert.execute();
    }
  });
  TagRepository tags(db);
  // makePage hashes these same names, "Tag 0" to "Tag 19", so the two spellings must stay alike.
  for (int t = 0; t < kTags; ++t) tags.create(QStringLiteral("Tag %1").arg(t));
  return database;
}

QJsonObject makePage() {
  const FilingNames names(benchKey());
  const FilingNotes notes(benchKey());
  QJsonArray categories, categoryLinks, tagLinks, noteItems;
  // The first 20 categories are roots and the others their children: category 45 goes under 45 %
  // 20 = 5. A parent therefore always comes earlier in the array than its children.
  for (int c = 0; c < kCategories; ++c)
    categories.append(QJsonObject{{"uid", QStringLiteral("remote-category-%1").arg(c)},
                                  {"name_hash", names.hashOf(QStringLiteral("Remote %1").arg(c))},
                                  {"enc_name", *names.seal(QStringLiteral("Remote %1").arg(c))},
                                  {"parent_uid", c < 20 ? QString() : QStringLiteral("remote-category-%1").arg(c % 20)},
                                  {"sort", c},
                                  {"updated_at", "2026-05-28T20:26:40.000Z"}});
  // Files 1 to 5,000 get one link each, and each category receives 25 of them.
  for (int l = 0; l < kCategoryLinks; ++l)
    categoryLinks.append(QJsonObject{{"content_hash", hashOfFile(l % kFiles + 1)},
                                     {"category_uid", QStringLiteral("remote-category-%1").arg(l % kCategories)}});
  // Steps through the library seven files at a time, from file 1 to file 999 * 7 + 1 = 6,994, so
  // no file is tagged twice; each tag gets 50 links.
  for (int l = 0; l < kTagLinks; ++l)
    tagLinks.append(QJsonObject{{"content_hash", hashOfFile((l * 7) % kFiles + 1)},
                                {"tag_group", "free"},
                                {"name_hash", names.hashOf(QStringLiteral("Tag %1").arg(l % kTags))}});
  // The sentence has 55 characters; six copies make 330, cut to 300.
  const QString text = QStringLiteral("A remark about the harbour accounts and the tax years. ").repeated(6).left(300);
  for (int n = 0; n < kNotes; ++n)
    noteItems.append(QJsonObject{{"uid", QStringLiteral("remote-note-%1").arg(n)},
                                 {"target_kind", "file"},
                                 {"target_key", hashOfFile(n * 3 + 1)},
                                 {"enc_text", *notes.seal(text)},
                                 {"updated_at", 1'780'000'000'000.0 + n}});
  return QJsonObject{
      {"categories", categories}, {"file_categories", categoryLinks}, {"file_tags", tagLinks}, {"notes", noteItems}};
}

void BM_InboxApplyPage(benchmark::State& state) {
  const QJsonObject page = makePage();
  int run = 0;
  QTemporaryDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    // Each round gets a new library under a new file name, because a page applied a second time
    // would meet its own rows.
    std::unique_ptr<CartolanDatabase> database = makeLibrary(dir.filePath(QStringLiteral("apply-%1.db").arg(++run)));
    FilingNamesRef names(nullptr);
    names.names = FilingNames(benchKey());
    FilingInbox inbox(database->connection(), names);
    state.ResumeTiming();
    const FilingApplied applied =
        CartolanDatabase::whileApplying(database->connection(), [&] { return inbox.apply(page); });
    benchmark::DoNotOptimize(applied);
    state.PauseTiming();
    state.counters["links"] = applied.fileCategories + applied.fileTags;
    // Closing the database stays outside the measured time, as making it does.
    database.reset();
    state.ResumeTiming();
  }
}
// The count is fixed because each round builds a whole library off the clock, which a count chosen
// from measured time would not take into account.
BENCHMARK(BM_InboxApplyPage)->Iterations(5)->Unit(benchmark::kMillisecond);

// The floor: one bare INSERT statement per item of the page.
void BM_InboxFloorBareInserts(benchmark::State& state) {
  int run = 0;
  QTemporaryDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<CartolanDatabase> database = makeLibrary(dir.filePath(QStringLiteral("floor-%1.db").arg(++run)));
    sqlite::Connection& db = database->connection();
    db.execute("INSERT INTO category (name, uid) VALUES ('Floor', 'floor')");
    // Read straight after the category's INSERT, since a later insert on this connection would
    // change it.
    const qint64 category = db.lastInsertId();
    state.ResumeTiming();
    // Under the marker too, as the page is applied.
    CartolanDatabase::whileApplying(db, [&] {
      // File ids run from 1 to 7,200, all present in the library, and no pair of file and category
      // repeats.
      for (int i = 0; i < kPageItems; ++i)
        db.execute("INSERT INTO file_category (file_id, category_id) VALUES (?, ?)", i + 1, category);
    });
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InboxFloorBareInserts)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cartolan

// Expands to main(), so it has to stand outside the namespaces.
BENCHMARK_MAIN();
