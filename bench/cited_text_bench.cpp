// Laying a growing answer out again on every piece: a 4,000-character answer
// with 40 citations and 20 list items arrives in 600 pieces, and CitedText is
// given the whole text so far after each one and laid out at a fixed width.
// The floor, measured in the same run after each piece: a QTextDocument given
// the same text with setPlainText and laid out at the same width.
//
// Prints the mean and the worst time per piece of both, and the mean's ratio
// to the floor's (target: at most 3).
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "ui/ask/cited_text.h"
#include "ui/kit/theme.h"

using namespace cartolan;

namespace {

constexpr int kPieces = 600;
constexpr int kWidth = 520;

// About 4,000 characters: a paragraph, 20 numbered and bulleted items in two
// lists, 40 citations spread over them, and some bold runs.
QString answerText() {
  QString text = QStringLiteral(
      "The ledger was kept by the **harbour master** for the whole period, and the customs clerk copied it each "
      "spring [1]. Several copies survive, though none is complete [2][3b].\n\n");
  int citation = 0;
  for (int i = 1; i <= 10; ++i) {
    const int first = ++citation % 12 + 1;
    const int second = ++citation % 12 + 1;
    text += QStringLiteral("%1. The entries of year %2 name each ship twice, once on arrival and once on leaving, "
                           "with the cargo and the master's name [%3] and the fee paid [%4].\n")
                .arg(i)
                .arg(1780 + i)
                .arg(first)
                .arg(second);
  }
  text += QStringLiteral("\nWhat the copies add:\n");
  for (int i = 1; i <= 10; ++i) {
    const int first = ++citation % 12 + 1;
    const int second = ++citation % 12 + 1;
    text += QStringLiteral("- A note in a **second hand** on page %1 corrects the tonnage of one ship [%2], and a "
                           "later reader marked it [%3].\n")
                .arg(i * 7)
                .arg(first)
                .arg(second);
  }
  return text.left(4000);
}

struct Figures {
  std::vector<double> cited, floor;
};

void BM_CitedTextPerPiece(benchmark::State& state) {
  const QString full = answerText();
  Figures figures;
  for (auto _ : state) {
    figures = {};
    CitedText view(QString(), [](const QString&) {}, textStyle(TextRole::bodyMedium));
    view.resize(kWidth, 400);
    view.document()->setTextWidth(kWidth);
    QTextDocument plain;
    plain.setDefaultFont(view.font());
    plain.setDocumentMargin(0);
    plain.setTextWidth(kWidth);
    QElapsedTimer timer;
    for (int piece = 1; piece <= kPieces; ++piece) {
      const QString text = full.left(full.size() * piece / kPieces);
      timer.start();
      view.setAnswerText(text);
      benchmark::DoNotOptimize(view.document()->documentLayout()->documentSize());
      figures.cited.push_back(timer.nsecsElapsed() / 1e6);
      timer.start();
      plain.setPlainText(text);
      benchmark::DoNotOptimize(plain.documentLayout()->documentSize());
      figures.floor.push_back(timer.nsecsElapsed() / 1e6);
    }
  }
  const auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
  const double citedMean = mean(figures.cited);
  const double floorMean = mean(figures.floor);
  state.counters["cited_mean_ms"] = citedMean;
  state.counters["cited_worst_ms"] = *std::max_element(figures.cited.begin(), figures.cited.end());
  state.counters["floor_mean_ms"] = floorMean;
  state.counters["floor_worst_ms"] = *std::max_element(figures.floor.begin(), figures.floor.end());
  state.counters["ratio"] = citedMean / floorMean;
  std::printf("CitedText per piece: mean %.3f ms, worst %.3f ms; floor mean %.3f ms; ratio %.2f (target <= 3)\n",
              citedMean, *std::max_element(figures.cited.begin(), figures.cited.end()), floorMean,
              citedMean / floorMean);
}
BENCHMARK(BM_CitedTextPerPiece)->Unit(benchmark::kMillisecond)->Iterations(1);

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
