// Speed of the reader over a file of 1,000 passages of about 900 characters:
// opening it (400 passages) and "Show more" twice (800, then all 1,000), each
// beside what it is measured against: ReaderRepository::load of the same
// window plus QTextDocument::setPlainText of the same text, measured in the
// same rounds, one after the other. Offscreen.
//
// Target: each at most twice its floor. The output closes with a table of
// median floor, figure and ratio, and "ok" or "over" on its last line.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTextDocument>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/sqlite/transaction.h"
#include "index/chunk_repository.h"
#include "index/reader_repository.h"
#include "ui/kit/theme.h"
#include "ui/library/reader_screen.h"

namespace cartolan {
namespace {

constexpr int kPassages = 1000;
constexpr double kTarget = 2.0;

// Each run's times in milliseconds, by run, for the closing table.
std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> kept;
  return kept;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

QString passageText(int n) {
  QString text = QStringLiteral("Passage %1 speaks of the harbour.").arg(n);
  while (text.size() < 880) text += QStringLiteral(" The keeper wrote of the weather, the ships and the light.");
  return text;
}

// One library file on disk with the one file of 1,000 passages.
struct Library {
  QTemporaryDir dir;
  std::optional<CartolanDatabase> database;
  qint64 file = 0;

  Library() {
    database.emplace(CartolanDatabase::open(dir.filePath(QStringLiteral("library.db"))));
    sqlite::Connection& db = database->connection();
    // The reader writes its position when it goes; the benchmark measures reading.
    SettingsRepository(db).setFlag(QStringLiteral("remember_reading_position"), false);
    sqlite::inTransaction(db, sqlite::Transaction::Kind::Immediate, [&] {
      db.exec("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, '/g', 'G', 1)");
      db.exec("INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, "
              "size_bytes, modified_at, first_seen_at, last_seen_at, page_count, index_status)"
              " VALUES (1, 1, '/g/ledger.pdf', 'ledger.pdf', '', 'ledger.pdf', 'ledger.pdf', 'pdf', 1, 1, 1, 1,"
              " 400, 'indexed')");
      QList<Chunk> chunks;
      int at = 0;
      for (int i = 0; i < kPassages; ++i) {
        const QString text = passageText(i);
        chunks.append({text, at, at + int(text.size())});
        at += int(text.size()) + 2;
      }
      ChunkRepository(db).replaceChunks(1, chunks, ChunkSource::Text, nullptr, false);
    });
    file = 1;
  }
};

Library& library() {
  static Library shared;
  return shared;
}

// What the reader is measured against: the window read, its text set plain.
// Measured in the same rounds as the reader, one beside the other, so that a
// busy machine weighs on both alike.
void measureFloor(Library& lib, int window) {
  const Clock::time_point start = Clock::now();
  ReaderRepository reader(lib.database->connection());
  const std::optional<ReaderDocument> document = reader.load(lib.file, std::nullopt, window);
  QStringList texts;
  for (const ReaderPassage& passage : document->passages) texts << passage.text;
  QTextDocument text;
  text.setPlainText(texts.join(QLatin1Char('\n')));
  benchmark::DoNotOptimize(text.characterCount());
  samples()["floor/" + std::to_string(window)].push_back(millisecondsSince(start));
}

// Shows the screen at the size of the smallest window and waits until it has
// laid its text out and taken its place.
void showPlaced(ReaderScreen& screen) {
  screen.resize(560, 620);
  screen.show();
  while (!screen.isPlaced()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Opening the reader from the file's start: 400 passages read, set and laid
// out, the screen shown.
void BM_OpenReader(benchmark::State& state) {
  Library& lib = library();
  std::vector<double>& kept = samples()["open"];
  for (auto _ : state) {
    measureFloor(lib, ReaderScreen::kWindowStep);
    const Clock::time_point start = Clock::now();
    auto screen = std::make_unique<ReaderScreen>(*lib.database, lib.file, std::nullopt, QStringLiteral("Back"));
    showPlaced(*screen);
    benchmark::DoNotOptimize(screen->document()->passages.size());
    kept.push_back(millisecondsSince(start));
    state.PauseTiming();
    screen.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenReader)->MinTime(2)->Unit(benchmark::kMillisecond);

// "Show more" once (to 800 passages) or twice (the second, to all 1,000).
void BM_ShowMore(benchmark::State& state) {
  Library& lib = library();
  const int presses = int(state.range(0));
  std::vector<double>& kept = samples()["more/" + std::to_string(presses)];
  for (auto _ : state) {
    state.PauseTiming();
    auto screen = std::make_unique<ReaderScreen>(*lib.database, lib.file, std::nullopt, QStringLiteral("Back"));
    showPlaced(*screen);
    for (int i = 1; i < presses; ++i) screen->showMore();
    measureFloor(lib, (presses + 1) * ReaderScreen::kWindowStep);
    state.ResumeTiming();
    const Clock::time_point start = Clock::now();
    screen->showMore();
    benchmark::DoNotOptimize(screen->document()->passages.size());
    kept.push_back(millisecondsSince(start));
    state.PauseTiming();
    screen.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ShowMore)->Arg(1)->Arg(2)->MinTime(1)->Unit(benchmark::kMillisecond);

// The table of medians, each figure over its floor, and the verdict; true when it is "over".
bool printVerdict() {
  struct Row {
    const char* name;
    const char* figure;
    const char* floor;
  };
  const Row rows[] = {
      {"open 400 of 1,000 passages", "open", "floor/400"},
      {"\"Show more\" to 800", "more/1", "floor/800"},
      {"\"Show more\" to 1,000", "more/2", "floor/1200"},
  };
  bool over = false;
  bool measured = false;
  double worst = 0;
  std::printf("\n%-30s %10s %10s %7s  %s\n", "run (median, ms)", "floor", "figure", "ratio", "target");
  for (const Row& row : rows) {
    const auto figure = samples().find(row.figure);
    const auto floor = samples().find(row.floor);
    if (figure == samples().end() || floor == samples().end()) continue;
    const double f = median(figure->second);
    const double base = median(floor->second);
    const double ratio = base > 0 ? f / base : 0;
    const bool rowOver = ratio > kTarget;
    over = over || rowOver;
    measured = true;
    worst = std::max(worst, ratio);
    std::printf("%-30s %10.3f %10.3f %7.2f  %s\n", row.name, base, f, ratio, rowOver ? "over" : "ok");
  }
  if (!measured) {
    std::printf("reader: no run beside its floor was measured\n");
    return false;
  }
  std::printf("reader: worst ratio %.2f of its floor, target <= %.2f: %s\n", worst, kTarget, over ? "over" : "ok");
  return over;
}

}  // namespace
}  // namespace cartolan

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  cartolan::applyCartolanTheme(1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return cartolan::printVerdict() ? 1 : 0;
}
