// Keyword search over a library of 800 files and one of 10,000 files, 50
// passages each, of Zipf-distributed words, written as indexing writes them
// (gzip texts and folded full-text rows). For each kind of query, unscoped,
// tag-scoped and with 36 meaning hits, it reports p50 and p95 of search and
// of the statements it runs, beside two floors measured in the same run on
// the same expression:
//   A: ranked rows alone ("SELECT rowid, bm25(chunk_fts) ... LIMIT 108");
//   B: every match joined to its passage and grouped by file.
// Targets: search <= 1.5 x (A + B) in both libraries, except a rare word,
// where the whole search stays under 1 ms; at 10,000 files the match pass
// <= 1.5 x A. A table of every run and "ok" or "over" close the output.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

#include "data/cartolan_database.h"
#include "data/sqlite/transaction.h"
#include "data/tag_repository.h"
#include "index/chunk_repository.h"
#include "search/search_repository.h"

namespace {

using namespace cartolan;

constexpr int kSmallLibrary = 800;
constexpr int kLargeLibrary = 10000;
constexpr int kPassagesPerFile = 50;
constexpr int kVocabulary = 200000;
constexpr int kMinWords = 40;
constexpr int kMaxWords = 120;

const char kFloorA[] =
    "SELECT rowid, bm25(chunk_fts) FROM chunk_fts WHERE chunk_fts MATCH ? ORDER BY bm25(chunk_fts) LIMIT 108";
const char kFloorB[] =
    "SELECT ch.file_id, count(*) FROM chunk_fts x JOIN chunk ch ON ch.id = x.rowid WHERE x.chunk_fts MATCH ?"
    " GROUP BY ch.file_id";
// The top-hits statement written as one join, for scale.
const char kJoinedTopHits[] =
    "SELECT x.rowid AS chunk_id, bm25(chunk_fts) AS score, ch.file_id, ch.page_from, ch.page_to, ch.source,"
    " ch.ocr_conf_min, fi.display_name, fi.rel_path, fi.ext, fi.page_count, fi.uri, fi.index_status"
    " FROM chunk_fts x JOIN chunk ch ON ch.id = x.rowid JOIN file fi ON fi.id = ch.file_id"
    " WHERE x.chunk_fts MATCH ? AND fi.present = 1 AND fi.searchable = 1 AND fi.primary_file_id IS NULL"
    " ORDER BY score LIMIT ?";

// Pseudo-words: a consonant-vowel spelling of the rank, at least 3 letters.
QString wordFor(int rank) {
  static const char consonants[] = "bcdfghjklmnprstv";
  static const char vowels[] = "aeiou";
  QString word;
  int n = rank + 100;
  while (n > 0) {
    word += QLatin1Char(consonants[n % 16]);
    n /= 16;
    word += QLatin1Char(vowels[n % 5]);
    n /= 5;
  }
  return word;
}

struct Library {
  int files;
  QTemporaryDir dir;
  std::optional<CartolanDatabase> database;
  std::vector<QString> words;       // by rank
  std::vector<int> passagesWith;    // passages holding each word, by rank
  Scope tagged;
  QList<VectorHit> meaning;

  explicit Library(int fileCount) : files(fileCount) {
    QElapsedTimer timer;
    timer.start();
    database.emplace(CartolanDatabase::open(dir.filePath("search.db")));
    sqlite::Connection& db = database->connection();

    words.reserve(kVocabulary);
    for (int r = 0; r < kVocabulary; ++r) words.push_back(wordFor(r));
    std::vector<double> cumulative(kVocabulary);
    double total = 0;
    for (int r = 0; r < kVocabulary; ++r) cumulative[size_t(r)] = total += 1.0 / (r + 1);
    for (double& c : cumulative) c /= total;
    passagesWith.assign(kVocabulary, 0);

    QRandomGenerator random(30);
    auto draw = [&] {
      const double u = random.generateDouble();
      return int(std::min<ptrdiff_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin(),
                                     kVocabulary - 1));
    };

    db.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)", dir.path());
    TagRepository tags(db);
    const qint64 tag = tags.create("Tenth");
    auto file = db.prepare(
        "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status, page_count) VALUES"
        " (1, ?, ?, '', ?, ?, 'pdf', 1000, 1, 1, 1, 'indexed', ?)");
    ChunkRepository chunks(db);
    std::vector<int> seen(kVocabulary, -1);
    int passageNumber = 0;
    for (int f = 0; f < files; f += 100) {
      sqlite::Transaction transaction(db);
      for (int g = f; g < f + 100; ++g) {
        const QString base = QStringLiteral("%1 %2 %3").arg(words[size_t(draw())], words[size_t(draw())]).arg(g);
        const QString name = base + QStringLiteral(".pdf");
        file.bindAll(dir.filePath(name), name, base, name, qint64(kPassagesPerFile)).execute();
        const qint64 fileId = db.lastInsertId();
        if (g % 10 == 0) tags.apply(tag, fileId);
        QList<Chunk> passages;
        int at = 0;
        for (int p = 0; p < kPassagesPerFile; ++p, ++passageNumber) {
          const int length = kMinWords + int(random.bounded(kMaxWords - kMinWords + 1));
          QString text;
          text.reserve(length * 8);
          for (int w = 0; w < length; ++w) {
            const int r = draw();
            if (seen[size_t(r)] != passageNumber) {
              seen[size_t(r)] = passageNumber;
              ++passagesWith[size_t(r)];
            }
            if (w) text += (w % 17 == 0) ? QStringLiteral(". ") : QStringLiteral(" ");
            text += words[size_t(r)];
          }
          passages.append(Chunk{text, at, at + int(text.size())});
          at += int(text.size()) + 1;
        }
        chunks.appendChunks(fileId, passages, nullptr, std::nullopt, ChunkSource::Text);
      }
      transaction.commit();
    }
    CartolanDatabase::refreshPlannerStats(db);
    tagged = tags.scope(tag);
    QRandomGenerator pick(7);
    for (int i = 0; i < 36; ++i) meaning.append(VectorHit{1 + qint64(pick.bounded(files)), 0.9 - i * 0.01});
    std::fprintf(stderr, "library of %d files and %d passages built in %.1f s\n", files, passageNumber,
                 timer.elapsed() / 1000.0);
  }

  // The word whose passage count is nearest to `passages`, skipping `not`.
  QString wordNear(int passages, const QString& other = QString()) const {
    int best = -1;
    for (int r = 0; r < kVocabulary; ++r) {
      if (passagesWith[size_t(r)] == 0 || words[size_t(r)] == other) continue;
      if (best < 0 || std::abs(passagesWith[size_t(r)] - passages) < std::abs(passagesWith[size_t(best)] - passages))
        best = r;
    }
    return words[size_t(best)];
  }
  int passagesOf(const QString& word) const {
    for (int r = 0; r < kVocabulary; ++r) {
      if (words[size_t(r)] == word) return passagesWith[size_t(r)];
    }
    return 0;
  }
};

Library& library(int files) {
  static std::map<int, std::unique_ptr<Library>> libraries;
  std::unique_ptr<Library>& instance = libraries[files];
  if (!instance) instance = std::make_unique<Library>(files);
  return *instance;
}

// One run's medians, for the closing table.
struct Outcome {
  std::string name;
  int files;
  bool rare;
  double search, pass, a, b;
};
std::vector<Outcome>& outcomes() {
  static std::vector<Outcome> all;
  return all;
}

// Time spent in each kind of statement on the bench's own clock, from the
// statement's start to the start of the search's next statement (or the
// search's end): the work done with its rows is counted with it. Only the
// starts are traced. With SQLite's profile trace, SQLite would read the clock
// around every statement it runs, the full-text index's own lookups of
// passage sizes (one per match) among them, and call back for each: a cost
// per match that the floors, run untraced, do not pay. Statements run from
// inside a statement (the full-text index's own) are let through at once.
struct StatementTimes {
  std::map<std::string, double> ms;
  std::string current;  // the kind of the statement running, if any
  qint64 since = 0;
  void* nested = nullptr;  // the last statement seen that runs inside another
  QElapsedTimer clock;

  StatementTimes() { clock.start(); }

  void clear() {
    ms.clear();
    current.clear();
    nested = nullptr;
  }

  // Ends the running statement's time.
  void close() {
    if (!current.empty()) ms[current] += double(clock.nsecsElapsed() - since) / 1e6;
    current.clear();
  }

  static int record(unsigned, void* self, void* statement, void* text) {
    auto* times = static_cast<StatementTimes*>(self);
    if (statement == times->nested) return 0;
    const char* sql = static_cast<const char*>(text);
    if (std::strncmp(sql, "--", 2) == 0) {  // SQLite marks the statements a statement runs so
      times->nested = statement;
      return 0;
    }
    times->close();
    const std::string_view statementText(sql);
    std::string kind = "other";
    if (statementText.find("MATCH") != std::string_view::npos)
      kind = "match_pass";
    else if (statementText.find("FROM file fi WHERE fi.id IN") != std::string_view::npos)
      kind = "file_check";
    else if (statementText.find("WHERE ch.id = ?") != std::string_view::npos)
      kind = "passage_rows";
    else if (statementText.find("text_gz") != std::string_view::npos)
      kind = "passage_text";
    else if (statementText.find("ORDER BY ch.ord LIMIT 1") != std::string_view::npos)
      kind = "first_passage";
    times->current = std::move(kind);
    times->since = times->clock.nsecsElapsed();
    return 0;
  }
};

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  const size_t at = std::min(samples.size() - 1, size_t(p * double(samples.size() - 1) + 0.5));
  return samples[at];
}

double timeStatement(sqlite::Connection& db, const char* sql, const QString& expression, std::optional<qint64> limit) {
  QElapsedTimer t;
  t.start();
  sqlite::Statement statement = db.prepare(sql);
  statement.bind(1, expression);
  if (limit) statement.bind(2, *limit);
  qint64 rows = 0;
  while (statement.step()) ++rows;
  benchmark::DoNotOptimize(rows);
  return double(t.nsecsElapsed()) / 1e6;
}

enum class Variant { plain, tagScope, meaningHits };

void run(benchmark::State& state, const std::string& name, int files, bool rare, QString (*makeQuery)(const Library&),
         Variant variant) {
  Library& lib = library(files);
  sqlite::Connection& db = lib.database->connection();
  const QString query = makeQuery(lib);
  const Scope scope = variant == Variant::tagScope ? lib.tagged : nullptr;
  const QList<VectorHit> meaning = variant == Variant::meaningHits ? lib.meaning : QList<VectorHit>();

  SearchRepository repository(db);
  // The expression the unscoped search uses, for the floors.
  const QString strict = *SearchRepository::buildMatchExpression(query);
  const QString broad = *SearchRepository::buildBroadMatchExpression(query);
  QString chosen = strict;
  if (broad != strict) {
    const qint64 strictFiles = db.queryInteger(
        "SELECT count(DISTINCT ch.file_id) FROM chunk_fts x JOIN chunk ch ON ch.id = x.rowid WHERE x.chunk_fts MATCH ?",
        strict);
    if (strictFiles < SearchRepository::kStrictEnoughFiles) chosen = broad;
  }

  SearchResults results = repository.search(query, scope, meaning);  // warms the cache
  std::vector<double> searchMs, floorA, floorB, joined;
  std::map<std::string, std::vector<double>> parts;
  StatementTimes times;
  for (auto _ : state) {
    times.clear();
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, &StatementTimes::record, &times);
    QElapsedTimer t;
    t.start();
    results = repository.search(query, scope, meaning);
    searchMs.push_back(double(t.nsecsElapsed()) / 1e6);
    times.close();
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    for (const char* kind : {"match_pass", "file_check", "passage_rows", "passage_text", "first_passage"})
      parts[kind].push_back(times.ms.count(kind) ? times.ms[kind] : 0.0);
    state.PauseTiming();
    floorA.push_back(timeStatement(db, kFloorA, chosen, std::nullopt));
    floorB.push_back(timeStatement(db, kFloorB, chosen, std::nullopt));
    if (variant == Variant::plain) joined.push_back(timeStatement(db, kJoinedTopHits, chosen, 108));
    state.ResumeTiming();
  }

  const double a = percentile(floorA, 0.5);
  const double b = percentile(floorB, 0.5);
  const double s = percentile(searchMs, 0.5);
  state.counters["files"] = double(results.totalFiles);
  state.counters["hits"] = double(results.totalHits);
  state.counters["broadened"] = results.broadened ? 1 : 0;
  state.counters["search_p50"] = s;
  state.counters["search_p95"] = percentile(searchMs, 0.95);
  for (const auto& [kind, samples] : parts) {
    state.counters[kind + "_p50"] = percentile(samples, 0.5);
    state.counters[kind + "_p95"] = percentile(samples, 0.95);
  }
  state.counters["A_p50"] = a;
  state.counters["B_p50"] = b;
  state.counters["search/(A+B)"] = s / (a + b);
  state.counters["search/A"] = s / a;
  state.counters["match_pass/A"] = percentile(parts["match_pass"], 0.5) / a;
  if (!joined.empty()) state.counters["joined_top_hits/A"] = percentile(joined, 0.5) / a;
  outcomes().push_back(Outcome{name, files, rare, s, percentile(parts["match_pass"], 0.5), a, b});
  std::fprintf(stderr, "%-44s search p50 %8.2f p95 %8.2f | pass %8.2f | A %8.2f B %8.2f | search/(A+B) %.2f search/A %.2f\n",
               name.c_str(), s, percentile(searchMs, 0.95), percentile(parts["match_pass"], 0.5), a, b,
               s / (a + b), s / a);
}

// Passage counts are given for the 10,000-file library and scaled to the
// library's size; a rare word stays rare whatever the size.
int scaled(const Library& lib, int passages) { return int(qint64(passages) * lib.files / kLargeLibrary); }

QString rareWord(const Library& lib) { return lib.wordNear(20); }
QString tenthWord(const Library& lib) { return lib.wordNear(scaled(lib, 50000)); }
QString mostWord(const Library& lib) { return lib.wordNear(scaled(lib, 350000)); }
QString commonPair(const Library& lib) {
  const QString first = lib.wordNear(scaled(lib, 100000));
  return first + QStringLiteral(" ") + lib.wordNear(scaled(lib, 150000), first);
}
// A rare word beside a word of a tenth of the passages: together in fewer
// than 8 files, so any word is used.
QString broadPair(const Library& lib) {
  return lib.wordNear(12) + QStringLiteral(" ") + lib.wordNear(scaled(lib, 50000));
}

void registerAll() {
  struct Kind {
    const char* name;
    QString (*query)(const Library&);
    bool rare;
  };
  const Kind kinds[] = {{"rare", rareWord, true},
                        {"tenth", tenthWord, false},
                        {"seventy", mostWord, false},
                        {"common_pair", commonPair, false},
                        {"broad_pair", broadPair, false}};
  const std::pair<const char*, Variant> variants[] = {
      {"plain", Variant::plain}, {"tag_scope", Variant::tagScope}, {"meaning_hits", Variant::meaningHits}};
  for (const int files : {kSmallLibrary, kLargeLibrary}) {
    for (const Kind& kind : kinds) {
      for (const auto& [variantName, variant] : variants) {
        const std::string name =
            "KeywordSearch/" + std::to_string(files) + "/" + kind.name + "/" + variantName;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [name, files, kind, variant = variant](benchmark::State& state) {
                                       run(state, name, files, kind.rare, kind.query, variant);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(21)
            ->UseRealTime();
      }
    }
  }
}

// The table of every run and the verdict against the targets; true when it is "over".
bool report() {
  constexpr double kSearchOverFloors = 1.5;
  constexpr double kPassOverRanked = 1.5;
  constexpr double kRareWordMs = 1.0;
  double worstSearch = 0, worstPass = 0, slowestRare = 0;
  bool over = false;
  std::printf("\n%-44s %9s %9s %9s %9s %12s %9s  %s\n", "run (p50, ms)", "search", "pass", "A", "A+B",
              "search/(A+B)", "pass/A", "target");
  for (const Outcome& o : outcomes()) {
    const double searchRatio = o.search / (o.a + o.b);
    const double passRatio = o.pass / o.a;
    bool runOver = false;
    if (o.rare) {
      slowestRare = std::max(slowestRare, o.search);
      runOver = o.search >= kRareWordMs;
    } else {
      worstSearch = std::max(worstSearch, searchRatio);
      runOver = searchRatio > kSearchOverFloors;
    }
    if (o.files == kLargeLibrary) {
      worstPass = std::max(worstPass, passRatio);
      runOver = runOver || passRatio > kPassOverRanked;
    }
    over = over || runOver;
    std::printf("%-44s %9.3f %9.3f %9.3f %9.3f %12.2f %9.2f  %s\n", o.name.c_str(), o.search, o.pass, o.a,
                o.a + o.b, searchRatio, passRatio, runOver ? "over" : "ok");
  }
  const bool largeRun = std::any_of(outcomes().begin(), outcomes().end(),
                                    [](const Outcome& o) { return o.files == kLargeLibrary; });
  const std::string pass = largeRun ? QString::number(worstPass, 'f', 2).toStdString() : std::string("not run");
  std::printf("worst search/(A+B) %.2f (target %.1f), worst match pass/A at %d files %s (target %.1f),"
              " slowest rare-word search %.3f ms (target < %.0f ms): %s\n",
              worstSearch, kSearchOverFloors, kLargeLibrary, pass.c_str(), kPassOverRanked, slowestRare, kRareWordMs,
              over ? "over" : "ok");
  return over;
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return report() ? 1 : 0;
}
