// The home screen's Ask tab: one refresh of its counts (files indexed,
// passages, waiting, unreadable, the searchable files within a chosen
// category and tag, the meaning vectors and the two counts of whether
// categories or tags exist) over libraries of 2,000 and 20,000 files, against
// the floor of one "SELECT count(*) FROM file" measured in the same run
// (target: at most 10 times the floor), with the time of each count alone.
//
// Then a quick read of 300 waiting text files with the home screen in the
// shell: how many notifications the index controller sends per second, and
// how many Ask-tab refreshes per second the screen makes of them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

#include "../tests/support/library_fixture.h"
#include "../tests/support/run_task.h"
#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/library_counts.h"
#include "data/sqlite/transaction.h"
#include "data/tag_repository.h"
#include "index/index_controller.h"
#include "ui/ask/home_screen.h"
#include "ui/kit/theme.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"

using namespace cartolan;

namespace {

// A library of `count` files: nine in ten indexed with three passages each,
// the rest waiting, one in fifty of those with a failed quick read; half of
// the indexed ones with a meaning vector; one in ten in the category "Harbour"
// and one in seven carrying the tag "to read".
struct Library {
  CartolanDatabase database;
  ScopeChoice choice;
};

Library libraryOf(int count) {
  Library library{CartolanDatabase::open(QStringLiteral(":memory:")), {}};
  sqlite::Connection& db = library.database.connection();
  sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
    db.exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///g', 'G', 1)");
    sqlite::Statement file = db.prepare(
        "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status)"
        " VALUES (?, 1, ?, ?, 'Archive', ?, ?, 'txt', 100, 1, 1, 1, ?)");
    sqlite::Statement chunk = db.prepare(
        "INSERT INTO chunk (file_id, ord, page_from, page_to, source, text_gz, n_chars)"
        " VALUES (?, ?, 1, 1, 'text', x'00', 33)");
    sqlite::Statement vector = db.prepare(
        "INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'embed', 4, 1.0, x'01020304')");
    sqlite::Statement job = db.prepare(
        "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at)"
        " VALUES (?, 'A', ?, ?, ?, 1)");
    for (int i = 1; i <= count; ++i) {
      const bool indexed = i % 10 != 0;
      const QString name = QStringLiteral("Ledger %1.txt").arg(i);
      file.bindAll(i, QStringLiteral("file:///g/Archive/%1").arg(i), QStringLiteral("Archive/") + name, name, name,
                   indexed ? QStringLiteral("indexed") : QStringLiteral("pending"));
      file.execute();
      if (indexed) {
        for (int c = 0; c < 3; ++c) {
          chunk.bindAll(i, c);
          chunk.execute();
        }
        if (i % 2 == 0) {
          vector.bindAll(i);
          vector.execute();
        }
      } else {
        const bool failed = i % 50 == 0;
        job.bindAll(i, failed ? QStringLiteral("failed") : QStringLiteral("queued"), failed ? 3 : 0,
                    failed ? std::optional(QStringLiteral("The file is damaged.")) : std::nullopt);
        job.execute();
      }
    }
  });
  CategoryRepository categories(db);
  TagRepository tags(db);
  const qint64 harbour = categories.create(QStringLiteral("Harbour"));
  const qint64 toRead = tags.create(QStringLiteral("to read"));
  sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
    for (int i = 10; i <= count; i += 10)
      db.execute("INSERT INTO file_category (file_id, category_id) VALUES (?, ?)", i - 1, harbour);
    for (int i = 7; i <= count; i += 7) tags.apply(toRead, i);
  });
  library.choice = ScopeChoice::of(categories.scope(harbour), tags.scope(toRead));
  return library;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

void BM_AskRefresh(benchmark::State& run) {
  const int files = int(run.range(0));
  Library library = libraryOf(files);
  sqlite::Connection& db = library.database.connection();
  const Scope within = library.choice.filter();
  std::vector<double> refresh, floor;
  QElapsedTimer timer;
  for (auto _ : run) {
    timer.start();
    benchmark::DoNotOptimize(AskCounts::read(db, within, true, QDateTime::currentMSecsSinceEpoch()));
    refresh.push_back(timer.nsecsElapsed() / 1e6);
    timer.start();
    benchmark::DoNotOptimize(db.queryInteger("SELECT count(*) FROM file"));
    floor.push_back(timer.nsecsElapsed() / 1e6);
  }
  run.counters["refresh_ms"] = mean(refresh);
  run.counters["floor_ms"] = mean(floor);
  run.counters["ratio"] = mean(refresh) / mean(floor);
  std::printf("Ask-tab refresh over %d files: %.3f ms; floor (count of files) %.3f ms; ratio %.1f (target <= 10)\n",
              files, mean(refresh), mean(floor), mean(refresh) / mean(floor));
  // Each count alone, to show where the time goes.
  LibraryCounts counts(db);
  const std::vector<std::pair<const char*, std::function<void()>>> parts{
      {"searchable", [&] { benchmark::DoNotOptimize(counts.searchableCount()); }},
      {"passages", [&] { benchmark::DoNotOptimize(counts.passageCount()); }},
      {"pending", [&] { benchmark::DoNotOptimize(counts.pendingCount()); }},
      {"unreadable", [&] { benchmark::DoNotOptimize(counts.unreadableCount()); }},
      {"in scope", [&] { benchmark::DoNotOptimize(counts.searchableCount(within)); }},
      {"vectors", [&] { benchmark::DoNotOptimize(db.queryInteger("SELECT count(*) c FROM file_vec")); }},
      {"has scopes", [&] { benchmark::DoNotOptimize(hasScopes(db)); }},
  };
  for (const auto& [name, count] : parts) {
    timer.start();
    for (int i = 0; i < 20; ++i) count();
    std::printf("  %s: %.3f ms\n", name, timer.nsecsElapsed() / 1e6 / 20);
  }
}
BENCHMARK(BM_AskRefresh)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(200);

// The home screen in a shell over a library of waiting text files, while the
// quick read reads them.
void BM_RefreshesDuringQuickRead(benchmark::State& run) {
  constexpr int kFiles = 300;
  for (auto _ : run) {
    run.PauseTiming();
    test::LibraryFixture library;
    library.addFile({.name = QStringLiteral("First.txt"), .passages = {QStringLiteral("The harbour at dawn")}});
    for (int i = 0; i < kFiles; ++i)
      library.addFile({.name = QStringLiteral("Ledger %1.txt").arg(i), .state = test::IndexState::pending,
                       .passages = {QStringLiteral("The harbour master kept a ledger of ships, number %1.").arg(i)}});
    IndexController controller(library.db());
    ShellPlaces places;
    places.home = [](const HomeArguments& a) -> QWidget* { return new HomeScreen(a); };
    ShellParts parts;
    parts.refreshAccount = false;
    parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(std::optional<QString>(), QStringList());
    };
    {
      MainWindow window;
      auto* shell = new Shell(library.database(), controller, places, parts);
      window.showHome(shell);
      auto* home = qobject_cast<HomeScreen*>(shell->screen());
      int notifications = 0;
      QObject::connect(&controller, &IndexController::changed, [&notifications] { ++notifications; });
      const int before = home->askBuilds();
      run.ResumeTiming();

      QElapsedTimer timer;
      timer.start();
      test::runTask(controller.startIndexing());
      const double seconds = timer.nsecsElapsed() / 1e9;
      const int refreshes = home->askBuilds() - before;
      run.counters["notifications_per_s"] = notifications / seconds;
      run.counters["refreshes_per_s"] = refreshes / seconds;
      std::printf("Quick read of %d files in %.2f s: %d notifications (%.0f/s), %d Ask-tab refreshes (%.0f/s)\n",
                  kFiles, seconds, notifications, notifications / seconds, refreshes, refreshes / seconds);
      run.PauseTiming();
    }
    run.ResumeTiming();
  }
}
BENCHMARK(BM_RefreshesDuringQuickRead)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Widgets without a window system: nothing is shown.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  applyCartolanTheme(1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
