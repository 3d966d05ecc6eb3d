// Tokenizer speed: mapping and checking assets/tokenizer.bin, and encoding a
// passage of 1,600 characters (the size the meaning pass embeds).
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "index/tokenizer.h"

namespace {

// Times the load and the encode separately, so the encode's loop holds no file reading. main fills
// this path before the benchmarks run, since both read it.
QString assetPath;

void BM_TokenizerLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(cartolan::Tokenizer::fromFile(assetPath));
}
BENCHMARK(BM_TokenizerLoad)->Unit(benchmark::kMillisecond);

void BM_TokenizerEncode1600Chars(benchmark::State& state) {
  const auto tokenizer = cartolan::Tokenizer::fromFile(assetPath);
  const QString sentence = QStringLiteral(
      "The harbour master kept a careful log of every ship that entered the port, "
      "noting cargo, crew and the weather; Blåbærgrød og fløde på Østerbro, 1.234,5 kr. ");
  QString text;
  while (text.size() < 1600) text += sentence;
  // The sentence is 156 UTF-16 units long, so the loop stops at 11 copies, 1,716 units; the cut
  // brings that to exactly 1,600.
  text.truncate(1600);
  std::size_t ids = 0;
  for (auto _ : state) {
    const auto encoded = tokenizer->bpe(text);
    ids = encoded.size();
    benchmark::DoNotOptimize(encoded.data());
  }
  state.counters["ids"] = double(ids);
  // An item is one UTF-16 unit of text, so the reported rate is characters per second, not ids.
  state.SetItemsProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_TokenizerEncode1600Chars)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  assetPath = cartolan::Tokenizer::assetPath();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
