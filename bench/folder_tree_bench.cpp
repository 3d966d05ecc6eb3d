// Speed of the folder tree over 20.000 folders six levels deep: the visible
// rows after one keystroke in the filter, against one pass over every folder
// that lower-cases its path and name (the target is at most twice that pass,
// printed as the counter "ratio"); and how long the category folder page
// takes to open over that tree with 200 categories.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMap>
#include <QString>
#include <chrono>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/folder_tree.h"
#include "data/sqlite/transaction.h"
#include "ui/library/folder_tree_view.h"
#include "ui/library/mark_folders_screen.h"

namespace cartolan {
namespace {

constexpr int kFolders = 20000;
constexpr int kLevels = 6;
constexpr int kBranching = 6;

const char* const kWords[] = {"Invoices", "Letters", "Projects", "Photos", "Receipts", "Minutes", "Drafts"};

// The folder paths, breadth first: six children a folder until the sixth
// level, which takes what is left of the 20.000.
QStringList folderPaths() {
  QStringList paths;
  QStringList level = {QString()};
  for (int depth = 1; depth <= kLevels && paths.size() < kFolders; ++depth) {
    QStringList next;
    for (const QString& parent : level) {
      for (int i = 0; i < kBranching && paths.size() < kFolders; ++i) {
        const QString name =
            QStringLiteral("%1 %2").arg(QLatin1String(kWords[(paths.size() * 7 + depth) % 7])).arg(paths.size());
        const QString path = parent.isEmpty() ? name : parent + QLatin1Char('/') + name;
        paths << path;
        next << path;
      }
    }
    level = next;
  }
  return paths;
}

const FolderNode& tree() {
  static const FolderNode root = [] {
    QMap<QString, qint64> counts;
    for (const QString& path : folderPaths()) counts.insert(path, 1);
    return buildFolderTree(counts, QStringLiteral("Documents"));
  }();
  return root;
}

double lowerCasingPassMs(const FolderNode& root) {
  const auto start = std::chrono::steady_clock::now();
  for (const FolderNode& folder : root.selfAndDescendants()) {
    QString path = folder.path().toLower();
    QString name = folder.name().toLower();
    benchmark::DoNotOptimize(path);
    benchmark::DoNotOptimize(name);
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One keystroke: the filter grows from "in" to "inv" (or back), and the rows
// are listed anew.
void BM_FilterKeystroke(benchmark::State& state) {
  const FolderNode& root = tree();
  FolderTreeIndex index(root);
  const QSet<QString> expanded{QString()};
  bool longer = false;
  double keystrokeMs = 0;
  double passMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    index.setFilter(longer ? QStringLiteral("inv") : QStringLiteral("in"));
    const QList<FolderTreeRow> rows = index.visible(expanded);
    benchmark::DoNotOptimize(rows.size());
    keystrokeMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    passMs += lowerCasingPassMs(root);
    longer = !longer;
  }
  state.counters["keystroke_ms"] = keystrokeMs / double(state.iterations());
  state.counters["lower_case_pass_ms"] = passMs / double(state.iterations());
  state.counters["ratio"] = keystrokeMs / passMs;
  state.counters["folders"] = double(index.size());
}
BENCHMARK(BM_FilterKeystroke)->Unit(benchmark::kMillisecond);

// A library with one file in every folder and 200 categories, each holding
// one folder of the first three levels.
CartolanDatabase& library() {
  static CartolanDatabase database = [] {
    CartolanDatabase db = CartolanDatabase::open(QStringLiteral(":memory:"));
    sqlite::Connection& c = db.connection();
    const QStringList paths = folderPaths();
    sqlite::inTransaction(c, sqlite::Transaction::Kind::Immediate, [&] {
      c.exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///g', 'G', 1)");
      sqlite::Statement insert = c.prepare(
          "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
          " modified_at, first_seen_at, last_seen_at, index_status)"
          " VALUES (?, 1, ?, ?, ?, 'a.pdf', 'a.pdf', 'pdf', 1, 1, 1, 1, 'indexed')");
      for (int i = 0; i < paths.size(); ++i) {
        insert.bindAll(i + 1, QStringLiteral("file:///g/%1/a.pdf").arg(paths[i]), paths[i] + QStringLiteral("/a.pdf"),
                       paths[i]);
        insert.execute();
      }
    });
    CategoryRepository categories(c);
    for (int i = 0; i < 200; ++i) {
      const qint64 id = categories.create(QStringLiteral("Category %1").arg(i));
      c.execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, 'glob', ?)", id,
                FolderRule::forFolder(paths[i * 7]));
    }
    return db;
  }();
  return database;
}

void BM_OpenMarkFolders(benchmark::State& state) {
  CartolanDatabase& database = library();
  const MarkFoldersOptions options{.title = QStringLiteral("Choose folders"),
                                   .explanation = QString(),
                                   .tickedAtStart = {},
                                   .editing = std::nullopt,
                                   .exclusive = true};
  for (auto _ : state) {
    MarkFoldersScreen screen(database, options);
    benchmark::DoNotOptimize(screen.tree()->visibleRows().size());
  }
}
BENCHMARK(BM_OpenMarkFolders)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace cartolan

int main(int argc, char** argv) {
  // The page is made, never shown.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
