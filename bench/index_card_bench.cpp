// Speed of the indexing status counts over a library of 100,000 files with
// passages, jobs and vectors: one read of the "Auto-index and sync" card (on
// the user-interface thread at most every 2 s during a run; target 50 ms),
// and one count read of the deep indexing and meaning index panels (target
// 20 ms each), beside a bare count of the file table as the floor.
//
// Then a quick read of 100 waiting text files in that library with File
// handling shown and its manual cards open: the time the user-interface
// thread spends on the screen's counts (every body UiTrace times, a body
// inside another once) per file read (target under 20 ms).
//
// The last line says "ok" when every figure is within its target, else "over".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QAbstractButton>
#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <numeric>
#include <vector>

#include "../tests/support/library_fixture.h"
#include "../tests/support/run_task.h"
#include "../tests/support/test_keyring.h"
#include "data/cartolan_database.h"
#include "data/reindex_sweep.h"
#include "data/settings_repository.h"
#include "data/sqlite/transaction.h"
#include "data/ui_trace.h"
#include "data/upgrade_requeue.h"
#include "data/vector_repository.h"
#include "index/index_controller.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/theme.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/meaning_index_panel.h"
#include "ui/setup/setup_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

constexpr int kFiles = 100000;
constexpr int kQuickFiles = 100;

constexpr double kCardTargetMs = 50;
constexpr double kPanelTargetMs = 20;
constexpr double kPerFileTargetMs = 20;

// Of every 20 files: 11 read in full, 5 quick-read (one of them given up by
// the deep read), 2 waiting, 1 failed, 1 in a folder set aside. Read files
// have two passages; half of the fully read ones have a meaning vector. With
// `queueWaiting` false the waiting files are of a type that is not read
// instead, so a quick read leaves them alone.
void fill(sqlite::Connection& db, qint64 grant, bool queueWaiting) {
  sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
    sqlite::Statement file = db.prepare(
        "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, page_count, deep_pages, index_status, searchable, read_recipe)"
        " VALUES (?, ?, ?, ?, ?, ?, 'pdf', ?, 1, 1, 1, ?, ?, ?, ?, ?)");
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
                             : pending           ? (queueWaiting ? QStringLiteral("pending") : QStringLiteral("skipped"))
                                                 : QStringLiteral("failed");
      const int pages = 1 + i % 300;
      const QString dir = QStringLiteral("Archive/%1").arg(i % 100);
      const QString name = QStringLiteral("Statement %1.pdf").arg(i);
      file.bindAll(grant, QStringLiteral("file:///g/%1/%2").arg(dir, name), dir + QLatin1Char('/') + name, dir, name,
                   name, i * 1000, pages, indexed || setAside ? pages : quick ? pages / 3 : 0, status,
                   setAside ? 0 : 1, qint64(ReindexSweep::kCurrentReadRecipe));
      file.execute();
      const qint64 id = db.lastInsertId();
      if (indexed || quick || setAside) {
        for (int ord = 0; ord < 2; ++ord) {
          chunk.bindAll(id, ord, passage);
          chunk.execute();
        }
      }
      if (pending && queueWaiting) job.bindAll(id, QStringLiteral("A"), QStringLiteral("queued"), 0, std::nullopt);
      if (failed) job.bindAll(id, QStringLiteral("A"), QStringLiteral("failed"), 3, QStringLiteral("The file is damaged."));
      if (quick) job.bindAll(id, QStringLiteral("B"), kind == 15 ? QStringLiteral("failed") : QStringLiteral("queued"),
                             kind == 15 ? 3 : 0, std::nullopt);
      if (indexed) job.bindAll(id, QStringLiteral("C"), QStringLiteral("done"), 1, std::nullopt);
      if ((pending && queueWaiting) || failed || quick || indexed) job.execute();
      if (indexed && i % 2 == 0) {
        vector.bindAll(id, VectorRepository::kModelId, vec);
        vector.execute();
      }
    }
  });
  db.exec("ANALYZE");
}

CartolanDatabase library() {
  CartolanDatabase database = CartolanDatabase::open(QStringLiteral(":memory:"));
  database.connection().exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///g', 'G', 1)");
  fill(database.connection(), 1, true);
  return database;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

// The figures of this run, printed against their targets at the end.
struct Figures {
  double floorMs = 0;
  double cardMs = 0;
  double deepMs = 0;
  double meaningMs = 0;
  double perFileMs = -1;
  int filesRead = 0;
  double seconds = 0;
  int countRuns = 0;
};
Figures figures;

// Runs body once per iteration and gives the mean milliseconds.
template <class F>
double timed(benchmark::State& state, F&& body) {
  std::vector<double> ms;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    body();
    ms.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  return mean(ms);
}

CartolanDatabase& shared() {
  static CartolanDatabase database = library();
  return database;
}

void BM_CountFilesFloor(benchmark::State& state) {
  sqlite::Connection& db = shared().connection();
  figures.floorMs = timed(state, [&] { benchmark::DoNotOptimize(db.queryInteger("SELECT count(*) FROM file")); });
}
BENCHMARK(BM_CountFilesFloor)->Unit(benchmark::kMillisecond);

void BM_IndexCardRead(benchmark::State& state) {
  sqlite::Connection& db = shared().connection();
  IndexLibraryStatus status;
  figures.cardMs = timed(state, [&] {
    benchmark::DoNotOptimize(status = IndexLibraryCard::readStatus(db, QDateTime::currentMSecsSinceEpoch()));
  });
  state.counters["libraryFiles"] = double(status.libraryFiles);
  state.counters["vectorsWaiting"] = double(status.vectorsWaiting);
}
BENCHMARK(BM_IndexCardRead)->Unit(benchmark::kMillisecond);

void BM_DeepPanelCounts(benchmark::State& state) {
  sqlite::Connection& db = shared().connection();
  figures.deepMs = timed(state, [&] { benchmark::DoNotOptimize(DeepReadPanel::readCounts(db, nullptr)); });
}
BENCHMARK(BM_DeepPanelCounts)->Unit(benchmark::kMillisecond);

void BM_MeaningPanelCounts(benchmark::State& state) {
  sqlite::Connection& db = shared().connection();
  figures.meaningMs = timed(state, [&] { benchmark::DoNotOptimize(MeaningIndexPanel::readCounts(db)); });
}
BENCHMARK(BM_MeaningPanelCounts)->Unit(benchmark::kMillisecond);

// File handling in a shell over the 100,000 files and 100 waiting text files,
// while the quick read reads those.
void BM_CountsDuringQuickRead(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    test::LibraryFixture library;
    const qint64 grant = library.grant();
    for (int i = 0; i < kQuickFiles; ++i)
      library.addFile({.name = QStringLiteral("Ledger %1.txt").arg(i), .state = test::IndexState::pending,
                       .passages = {QStringLiteral("The harbour master kept a ledger of ships, number %1.").arg(i)}});
    fill(library.db(), grant, false);
    // Read the current way by this build: nothing is queued again at start.
    SettingsRepository(library.db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    IndexController controller(library.db());
    ShellParts parts;
    parts.refreshAccount = false;
    parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(std::optional<QString>(), QStringList());
    };
    if (test::TestKeyring::start()) parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
    ShellPlaces places = programPlaces();
    places.home = [](const HomeArguments&) { return new QWidget; };
    {
      MainWindow window;
      auto* shell = new Shell(library.database(), controller, places, parts);
      window.showHome(shell);
      shell->showView(ShellView::setup);
      window.resize(560, 2200);
      window.show();
      auto* screen = qobject_cast<SetupScreen*>(shell->screen());
      if (screen && screen->manualSection() && !screen->manualSection()->isExpanded())
        screen->manualSection()->header()->click();
      QApplication::processEvents();
      UiTrace::reset();
      state.ResumeTiming();

      // A run that has not ended after a minute is stopped; the figure is
      // per file read by then.
      QTimer::singleShot(std::chrono::minutes(1), &controller, [&controller] { controller.stop(); });
      QElapsedTimer timer;
      timer.start();
      test::runTask(controller.startIndexing());
      figures.seconds = double(timer.nsecsElapsed()) / 1e9;
      state.PauseTiming();
      const UiTrace::Totals counts = UiTrace::outermost();
      figures.filesRead = int(library.db().queryInteger(
          "SELECT count(*) FROM file WHERE ext = 'txt' AND index_status <> 'pending'"));
      figures.countRuns = counts.runs;
      for (const char* label : {"indexCard.read", "deepRead.counts", "deepRead.waiting", "deepRead.pages",
                                "meaning.countFor", "meaning.total", "meaning.setAside", "hashPass.pending",
                                "hashPass.total", "hashPass.waiting", "failed.retryable", "failed.reasons",
                                "readAgain.counts", "setup.problems", "setup.topFolders"}) {
        const UiTrace::Totals t = UiTrace::totals(label);
        if (t.runs > 0)
          std::printf("  %s: %d runs, %.2f ms each\n", label, t.runs, double(t.spent.count()) / 1e6 / t.runs);
      }
      figures.perFileMs = figures.filesRead > 0
                              ? double(counts.spent.count()) / 1e6 / double(figures.filesRead)
                              : -1;
      state.counters["ms_per_file"] = figures.perFileMs;
      state.counters["files"] = figures.filesRead;
      shell->stopAll();
      QElapsedTimer waiting;
      waiting.start();
      while (!shell->isIdle() && waiting.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CountsDuringQuickRead)->Unit(benchmark::kMillisecond)->Iterations(1);

const char* verdict(bool ok) { return ok ? "ok" : "over"; }

}  // namespace
}  // namespace cartolan

int main(int argc, char** argv) {
  using namespace cartolan;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  applyCartolanTheme(1.0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const bool card = figures.cardMs <= kCardTargetMs;
  const bool deep = figures.deepMs <= kPanelTargetMs;
  const bool meaning = figures.meaningMs <= kPanelTargetMs;
  const bool perFile = figures.perFileMs >= 0 && figures.perFileMs < kPerFileTargetMs;
  std::printf("floor (count of %d files): %.2f ms\n", kFiles, figures.floorMs);
  std::printf("card read: %.2f ms (target <= %.0f) %s\n", figures.cardMs, kCardTargetMs, verdict(card));
  std::printf("deep panel counts: %.2f ms (target <= %.0f) %s\n", figures.deepMs, kPanelTargetMs, verdict(deep));
  std::printf("meaning panel counts: %.2f ms (target <= %.0f) %s\n", figures.meaningMs, kPanelTargetMs,
              verdict(meaning));
  std::printf("quick read of %d files in %.2f s with File handling open: %d count runs, %.3f ms per file"
              " (target < %.0f) %s\n",
              figures.filesRead, figures.seconds, figures.countRuns, figures.perFileMs, kPerFileTargetMs,
              verdict(perFile));
  std::printf("index_card_bench: card %.1f/%.0f ms, deep %.1f/%.0f ms, meaning %.1f/%.0f ms, %.2f/%.0f ms per file: %s\n",
              figures.cardMs, kCardTargetMs, figures.deepMs, kPanelTargetMs, figures.meaningMs, kPanelTargetMs,
              figures.perFileMs, kPerFileTargetMs, verdict(card && deep && meaning && perFile));
  return card && deep && meaning && perFile ? 0 : 1;
}
