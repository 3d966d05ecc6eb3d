// Opening a category's page whose folder rule gathers 20.000 files: the
// milliseconds from making the page to its first painted frame, against the
// floor of what the page must read anyway (the category's summary, its file
// ids and their lines), measured in the same run. Target: at most 1.5 times
// the floor, printed as the counter "ratio". Each round measures the floor and
// the page one after the other; the ratio compares their medians over the
// rounds, so one round slowed by a busy machine moves neither side. Also the
// time to build the Categories tab over 300 categories (target 100 ms), and to
// read it again as on a return from a page, when nothing changed.
//
// The last line says "ok" when every figure is within its target, else "over".
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QListView>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/file_line.h"
#include "data/sqlite/transaction.h"
#include "ui/kit/theme.h"
#include "ui/library/category_screen.h"
#include "ui/library/file_row.h"

namespace cartolan {
namespace {

constexpr int kFiles = 20000;
constexpr int kCategories = 300;
constexpr double kRatioTarget = 1.5;
constexpr double kTabTargetMs = 100;

// The figures of this run, printed against their targets at the end.
struct Figures {
  double pageMs = 0;
  double floorMs = 0;
  double tabMs = 0;
  double againMs = 0;
};
Figures figures;

// 20.000 files under Papers in 50 folders, 2.000 more elsewhere; the category
// Papers gathers the first by its folder rule, and 300 more categories hold a
// folder each.
CartolanDatabase& library() {
  static CartolanDatabase database = [] {
    CartolanDatabase db = CartolanDatabase::open(QStringLiteral(":memory:"));
    sqlite::Connection& c = db.connection();
    sqlite::inTransaction(c, sqlite::Transaction::Kind::Immediate, [&] {
      c.exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///g', 'G', 1)");
      sqlite::Statement insert = c.prepare(
          "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
          " modified_at, first_seen_at, last_seen_at, page_count, index_status)"
          " VALUES (?, 1, ?, ?, ?, ?, ?, 'pdf', ?, 1, 1, 1, ?, 'indexed')");
      for (int i = 1; i <= kFiles + 2000; ++i) {
        const QString dir = i <= kFiles ? QStringLiteral("Papers/Year %1").arg(i % 50)
                                        : QStringLiteral("Other/Box %1").arg(i % 300);
        const QString name = QStringLiteral("Harbour ledger volume %1 of the customs house.pdf").arg(i);
        insert.bindAll(i, QStringLiteral("file:///g/%1/%2").arg(dir).arg(i), dir + QStringLiteral("/") + name, dir, name,
                       name, i * 100, i % 400);
        insert.execute();
      }
    });
    CategoryRepository categories(c);
    categories.fromFolder(QStringLiteral("Papers"));
    for (int i = 0; i < kCategories - 1; ++i) {
      const qint64 id = categories.create(QStringLiteral("Box %1").arg(i));
      c.execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, 'glob', ?)", id,
                FolderRule::forFolder(QStringLiteral("Other/Box %1").arg(i)));
    }
    return db;
  }();
  return database;
}

qint64 papersId() { return CategoryRepository(library().connection()).categoryForFolder(QStringLiteral("Papers"))->id; }

// Waits for the first paint of a widget.
class FirstPaint : public QObject {
 public:
  bool painted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return QObject::eventFilter(watched, event);
  }
};

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The middle one of the rounds' figures (the mean of the middle two).
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

void BM_OpenCategoryPage(benchmark::State& state) {
  CartolanDatabase& database = library();
  const qint64 id = papersId();
  std::vector<double> pageMs, floorMs, loadMs, madeMs;
  qint64 files = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    {
      CategoryRepository categories(database.connection());
      benchmark::DoNotOptimize(categories.summarise(id));
      const QList<FileLine> lines = fileLinesFor(database.connection(), categories.fileIds(id, FileSort::name, false));
      files = lines.size();
    }
    floorMs.push_back(msSince(start));

    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(loadCategoryPage(database, id, FileSort::name, false));
    loadMs.push_back(msSince(start));

    start = std::chrono::steady_clock::now();
    CategoryScreen screen(database, id, nullptr, nullptr, false);
    madeMs.push_back(msSince(start));
    FirstPaint watch;
    screen.fileList()->viewport()->installEventFilter(&watch);
    screen.resize(560, 900);
    screen.show();
    // One pass of the event loop at a time: the clock stops with the pass
    // that painted, not after the rest of the list's layout that follows.
    while (!watch.painted) QApplication::processEvents(QEventLoop::AllEvents);
    pageMs.push_back(msSince(start));
    screen.fileList()->viewport()->removeEventFilter(&watch);
  }
  figures.pageMs = median(pageMs);
  figures.floorMs = median(floorMs);
  state.counters["page_ms"] = figures.pageMs;
  state.counters["floor_ms"] = figures.floorMs;
  state.counters["ratio"] = figures.pageMs / figures.floorMs;
  state.counters["files"] = double(files);
  state.counters["load_ms"] = median(loadMs);
  state.counters["made_ms"] = median(madeMs);
  state.counters["page_max_ms"] = *std::max_element(pageMs.begin(), pageMs.end());
  state.counters["floor_max_ms"] = *std::max_element(floorMs.begin(), floorMs.end());
}
BENCHMARK(BM_OpenCategoryPage)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_BuildCategoriesTab(benchmark::State& state) {
  CartolanDatabase& database = library();
  qint64 rows = 0;
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    CategoriesView view(database, nullptr, nullptr, false);
    ms += msSince(start);
    rows = view.rows().size();
  }
  state.counters["categories"] = double(rows);
  figures.tabMs = ms / double(state.iterations());
}
BENCHMARK(BM_BuildCategoriesTab)->Unit(benchmark::kMillisecond)->Iterations(5);

// What a return from a category's page costs when nothing changed.
void BM_ReloadUnchangedCategoriesTab(benchmark::State& state) {
  CartolanDatabase& database = library();
  CategoriesView view(database, nullptr, nullptr, false);
  double ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    view.reload();
    ms += msSince(start);
  }
  figures.againMs = ms / double(state.iterations());
}
BENCHMARK(BM_ReloadUnchangedCategoriesTab)->Unit(benchmark::kMillisecond)->Iterations(5);

const char* verdict(bool ok) { return ok ? "ok" : "over"; }

}  // namespace
}  // namespace cartolan

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  cartolan::applyCartolanTheme();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  using cartolan::figures;
  const double ratio = figures.floorMs > 0 ? figures.pageMs / figures.floorMs : 0;
  const bool page = ratio <= cartolan::kRatioTarget;
  const bool tab = figures.tabMs <= cartolan::kTabTargetMs;
  std::printf("category page of %d files: %.1f ms, floor %.1f ms, ratio %.2f (target <= %.1f) %s\n", cartolan::kFiles,
              figures.pageMs, figures.floorMs, ratio, cartolan::kRatioTarget, cartolan::verdict(page));
  std::printf("Categories tab of %d categories: %.1f ms (target <= %.0f) %s; read again unchanged %.1f ms\n",
              cartolan::kCategories, figures.tabMs, cartolan::kTabTargetMs, cartolan::verdict(tab), figures.againMs);
  std::printf("category_screen_bench: page %.2f/%.1f x floor, tab %.1f/%.0f ms: %s\n", ratio, cartolan::kRatioTarget,
              figures.tabMs, cartolan::kTabTargetMs, cartolan::verdict(page && tab));
  return page && tab ? 0 : 1;
}
