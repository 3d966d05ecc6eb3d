// Chunking throughput, in MB of UTF-8 text per second on one core, over a long
// real text: the licence texts of /usr/share/common-licenses joined, or the
// file named by CARTOLAN_BENCH_TEXT.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>


#include "index/chunker.h"

namespace {

// A file that cannot be opened reads as empty, the same as a file with nothing in it.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A chosen file that gives no bytes does not fall back to the licences: the result stays empty and
// the benchmark reports an error.
QByteArray benchText() {
  const QByteArray chosen = qgetenv("CARTOLAN_BENCH_TEXT");
  if (!chosen.isEmpty()) return readAll(QString::fromLocal8Bit(chosen));
  QByteArray text;
  const QDir dir(QStringLiteral("/usr/share/common-licenses"));
  // Links are left out so that a text reachable under two names is not joined twice; sorting by
  // name keeps the order the same between runs.
  for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name)) {
    text += readAll(info.filePath());
    text += "\n\n";
  }
  return text;
}

void BM_ChunkText(benchmark::State& state) {
  const QByteArray utf8 = benchText();
  if (utf8.isEmpty()) {
    state.SkipWithError("no text to chunk");
    return;
  }
  // Decoded before the loop, so that the timing covers chunking alone.
  const QString text = QString::fromUtf8(utf8);
  qsizetype passages = 0;
  for (auto _ : state) {
    const QList<cartolan::Chunk> chunks = cartolan::chunkText(text);
    passages = chunks.size();
    benchmark::DoNotOptimize(chunks.constData());
  }
  state.SetBytesProcessed(qint64(state.iterations()) * utf8.size());
  // kIsRate divides the total by the measured time: 10 passes over 2 MB in 0.5 s give 40.
  state.counters["MB/s"] =
      benchmark::Counter(double(state.iterations()) * double(utf8.size()) / 1e6, benchmark::Counter::kIsRate);
  state.counters["text_MB"] = double(utf8.size()) / 1e6;
  state.counters["passages"] = double(passages);
}
BENCHMARK(BM_ChunkText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
