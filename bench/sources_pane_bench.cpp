// Building and first painting the search screen's sources pane: 36 file cards
// of 3 passages each and 20 work cards of 2 passages each, then building it
// again after a change of the type chips. The floor, measured in the same
// run: a scroll area of plain word-wrapped QLabels holding the same texts,
// built and painted the same way (and built anew for the second figure).
//
// Prints the mean time of each and its ratio to the floor's (target: at most
// 4 for both).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>
#include <numeric>
#include <vector>

#include "data/cartolan_database.h"
#include "data/saved_repository.h"
#include "index/thumbnail_repository.h"
#include "ui/ask/sources_pane.h"
#include "ui/kit/theme.h"

using namespace cartolan;

namespace {

// Times the real pane against plain labels holding the same texts. One fixed state is built up
// front, a narrowed copy is derived from it, and both are flattened into string lists, so pane and
// floor show the same content. Each iteration then takes four timings in turn: pane built, pane
// given the narrowed state, labels built, labels replaced. The figures reported are ratios of mean
// times, so they depend less on the machine's speed than the milliseconds do.
constexpr int kFiles = 36;
constexpr int kWorks = 20;
const QSize kSize(560, 900);
const QStringList kExtensions{QStringLiteral("pdf"), QStringLiteral("txt"), QStringLiteral("docx")};

// Every value follows from the loop indices, so each run measures identical content.
SourcesPaneState stateOf() {
  SourcesPaneState state;
  state.wantsLocal = true;
  state.wantsRemote = true;
  SearchResults results;
  for (int f = 0; f < kFiles; ++f) {
    FileGroup group;
    group.fileId = f + 1;
    // Extensions cycle in threes: files 1, 4, 7 and so on are txt, 12 of the 36, which is what the
    // narrowed state later drops.
    group.ext = kExtensions[f % kExtensions.size()];
    group.displayName = QStringLiteral("Harbour ledger volume %1 of the customs house.%2").arg(f).arg(group.ext);
    group.relPath = QStringLiteral("Archive/Customs/Ledgers/") + group.displayName;
    // Even files have no page count and odd ones do (file 1 has 121), so both cases are in the
    // data.
    group.pageCount = f % 2 ? std::optional<qint64>(120 + f) : std::nullopt;
    group.uri = QStringLiteral("/library/") + group.relPath;
    // Files 0, 5, 10 up to 35 count as not fully indexed, 8 of the 36.
    group.fullyIndexed = f % 5 != 0;
    for (int h = 0; h < 3; ++h) {
      SearchHit hit;
      // Ids stay unique because a file has fewer than ten hits: file 2 gets 20, 21 and 22.
      hit.chunkId = f * 10 + h;
      hit.fileId = group.fileId;
      hit.ext = group.ext;
      hit.excerpt = QStringLiteral("The harbour master entered each ship twice, once on arrival and once on leaving, "
                                   "with the cargo, the master's name and the fee paid (entry %1).")
                        .arg(h);
      hit.source = h == 2 ? QStringLiteral("ocr") : QStringLiteral("text");
      hit.pageFrom = 10 + h;
      hit.pageCount = group.pageCount;
      group.hits << hit;
    }
    results.groups << group;
  }
  results.totalFiles = kFiles;
  results.totalHits = kFiles * 3;
  state.results = results;
  state.visible = results.groups;

  QList<RetrievedItem> items;
  for (int w = 0; w < kWorks; ++w) {
    for (int p = 0; p < 2; ++p) {
      RetrievedItem item;
      item.title = QStringLiteral("A History of the Northern Harbours, part %1").arg(w);
      item.author = QStringLiteral("Ada Marlow");
      item.chapter = QStringLiteral("Chapter %1").arg(p + 1);
      item.text = QStringLiteral("Ships waited at the bar for the tide; the pilots rowed out at first light and "
                                 "brought them in one by one (passage %1).")
                      .arg(p);
      item.year = 1911;
      item.url = QStringLiteral("https://www.example.org/works/%1/%2").arg(w).arg(p);
      items << item;
    }
  }
  // Both passages of a work carry the same title and author, while the part number in the title
  // keeps the 20 works apart.
  state.remote = groupSources<RetrievedItem>(
      items, [](const RetrievedItem& i) { return i.title; }, [](const RetrievedItem& i) { return i.author; },
      [](const RetrievedItem& i) { return i.authors; }, [](const RetrievedItem& i) { return i.translators; },
      [](const RetrievedItem& i) { return i.year; });
  // The two counts must match the file cards in visible and the work groups in remote.
  state.order = fuseByRank(kFiles, kWorks);
  state.online = RetrievedResults{};
  state.online->items = items;
  state.elapsed = 12;
  return state;
}

// The same texts as plain labels, one per line of text a card shows.
QStringList textsOf(const SourcesPaneState& state) {
  // A file card gives 5 texts and 2 for each of its 3 hits, 11 in all; a work card gives 2 and 4
  // for each of its 2 passages, 10 in all. The full state thus makes 36 x 11 + 20 x 10 = 596
  // labels.
  QStringList texts;
  for (const FileGroup& group : state.visible) {
    texts << group.displayName << group.ext << group.relPath << QStringLiteral("Open") << QStringLiteral("Details");
    for (const SearchHit& hit : group.hits) texts << hit.excerpt << hit.locator();
  }
  for (const auto& group : state.remote.groups) {
    texts << group.title << group.author.value_or(QString());
    for (const auto& passage : group.passages)
      texts << passage.label << passage.item.chapter.value_or(QString()) << passage.item.text.value_or(QString())
            << QStringLiteral("Save");
  }
  return texts;
}

// The returned widget has no parent: the caller owns it until a scroll area takes it. The labels
// become its children through the layout.
QWidget* labelsOf(const QStringList& texts) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  for (const QString& text : texts) {
    auto* label = new QLabel(text);
    // Keeps QLabel from checking each text for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    column->addWidget(label);
  }
  return content;
}

// Needs at least one sample, since an empty vector would divide by zero.
double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / double(v.size()); }

void BM_SourcesPane(benchmark::State& run) {
  CartolanDatabase database = CartolanDatabase::open(QStringLiteral(":memory:"));
  SavedRepository saved(database.connection());
  ThumbnailRepository thumbnails(database.connection());
  const SourcesPaneState state = stateOf();
  SourcesPaneState narrowed = state;
  narrowed.notTypes = {QStringLiteral("txt")};
  narrowed.visible.clear();
  for (const FileGroup& group : state.visible)
    if (group.ext != QLatin1String("txt")) narrowed.visible << group;
  // The order is computed anew because 24 files are left instead of 36.
  narrowed.order = fuseByRank(int(narrowed.visible.size()), kWorks);
  const QStringList texts = textsOf(state);
  const QStringList narrowedTexts = textsOf(narrowed);

  std::vector<double> build, buildFloor, rebuild, rebuildFloor;
  QElapsedTimer timer;
  for (auto _ : run) {
    // Building and painting first.
    timer.start();
    {
      SourcesPaneContext context;
      context.database = &database;
      context.saved = &saved;
      context.thumbnails = &thumbnails;
      context.openDetails = [](qint64) {};
      SourcesPane pane(context);
      pane.resize(kSize);
      pane.setState(state);
      // Grabbing renders the widget into a pixmap without showing it, so layout and painting fall
      // inside the timing.
      benchmark::DoNotOptimize(pane.grab());
      build.push_back(timer.nsecsElapsed() / 1e6);

      // Again after a change of the chips.
      timer.start();
      pane.setState(narrowed);
      benchmark::DoNotOptimize(pane.grab());
      rebuild.push_back(timer.nsecsElapsed() / 1e6);
    }

    // Restarted after the pane's scope has closed, so destroying the pane is charged to neither
    // side.
    timer.start();
    {
      QScrollArea area;
      // Makes the content follow the viewport's width, so the labels wrap to it.
      area.setWidgetResizable(true);
      area.resize(kSize);
      area.setWidget(labelsOf(texts));
      benchmark::DoNotOptimize(area.grab());
      buildFloor.push_back(timer.nsecsElapsed() / 1e6);

      timer.start();
      // Taking the widget out hands its ownership back, hence the delete; freeing the old labels
      // counts towards the rebuild.
      delete area.takeWidget();
      area.setWidget(labelsOf(narrowedTexts));
      benchmark::DoNotOptimize(area.grab());
      rebuildFloor.push_back(timer.nsecsElapsed() / 1e6);
    }
  }
  // The benchmark's own time covers pane and floor together, so the separate figures go out as
  // counters.
  run.counters["build_ms"] = mean(build);
  run.counters["build_floor_ms"] = mean(buildFloor);
  run.counters["build_ratio"] = mean(build) / mean(buildFloor);
  run.counters["rebuild_ms"] = mean(rebuild);
  run.counters["rebuild_floor_ms"] = mean(rebuildFloor);
  run.counters["rebuild_ratio"] = mean(rebuild) / mean(rebuildFloor);
  std::printf("Sources pane, %d file cards and %d work cards: build and first paint %.1f ms (floor %.1f ms, ratio "
              "%.2f); rebuild after a chip %.1f ms (floor %.1f ms, ratio %.2f); target <= 4\n",
              kFiles, kWorks, mean(build), mean(buildFloor), mean(build) / mean(buildFloor), mean(rebuild),
              mean(rebuildFloor), mean(rebuild) / mean(rebuildFloor));
}
BENCHMARK(BM_SourcesPane)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  // Widgets without a window system: nothing is shown.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform variable must be set before this line, which reads it, and widgets need the
  // application to exist.
  QApplication app(argc, argv);
  applyCartolanTheme(1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
