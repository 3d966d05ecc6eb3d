// Indexing a library of real prose end to end, beside the desktop indexers a
// user could use instead: 400 PDFs (960 pages) and 400 plain-text files, made
// from the licence and copyright texts that Debian installs, read by the quick
// read through the PDF worker and then by the deep read, in this one process.
//
// When they are installed (scripts/setup --bench), the same library goes
// through recollindex (a fresh index) and through pdftotext, one PDF at a
// time, with the text files read as they are. Every side reads all 800 files,
// and every clock starts before the side looks at the folder: Cartolan's
// before its database is made and the folder surveyed, recollindex's when its
// process starts, pdftotext's before the folder is listed. Printed: files per
// second of each, the peak memory of each process tree, each ratio with "ok"
// or "over" against its target and, on the last line, "ok" or "over" for all:
//   quick read >= 1.5 x recollindex, quick and deep read together >= 1.0 x
//   pdftotext one file at a time, peak memory <= 2 x recollindex's tree.
//
// The library is made once and kept in the temporary folder
// (cartolan-index-bench-<version>); delete it to make it again. Set
// CARTOLAN_BENCH_PDF_WORKERS=1 to measure one file at a time.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "../tests/support/run_task.h"
#include "data/cartolan_database.h"
#include "data/scope_filter.h"
#include "index/byte_reader.h"
#include "index/document_source.h"
#include "index/index_controller.h"
#include "index/pass_b_runner.h"
#include "index/pdf_worker_channel.h"
#include "index/pdf_worker_pool.h"
#include "index/tesseract_ocr_service.h"
#include "index/worker_pdf_document_source.h"
#include "real_prose.h"

namespace {

using namespace cartolan;
using cartolan::test::runTask;

constexpr int kPdfs = 400;
constexpr int kTextFiles = 400;
// Pages of the PDFs in turn: 2.4 on average, 960 in all.
constexpr int kPageCycle[] = {1, 2, 3, 4, 1, 2, 3, 3, 2, 3};
constexpr int kPageChars = 2600;    // about half an A4 page of 12 px text
constexpr int kTextFileChars = 6000;
constexpr int kCorpusVersion = 1;

constexpr double kQuickOverRecoll = 1.5;
constexpr double kWholeOverPdftotext = 1.0;
constexpr double kMemoryOverRecoll = 2.0;

int totalPages() {
  int pages = 0;
  for (int i = 0; i < kPdfs; ++i) pages += kPageCycle[i % std::size(kPageCycle)];
  return pages;
}

// ---------------------------------------------------------------- the library

// Paragraphs of real prose, enough for the whole library with room to spare.
QStringList prose() {
  return bench::realProse(2 * (qsizetype(totalPages()) * kPageChars + qsizetype(kTextFiles) * kTextFileChars));
}

// Takes about `chars` characters of whole paragraphs from the pool, in turn.
class ProsePool {
 public:
  explicit ProsePool(QStringList paragraphs) : m_paragraphs(std::move(paragraphs)) {}
  bool empty() const { return m_paragraphs.isEmpty(); }
  QString take(int chars) {
    QString text;
    while (text.size() < chars) {
      const QString& next = m_paragraphs[m_next++ % m_paragraphs.size()];
      if (!text.isEmpty()) text += QStringLiteral("\n\n");
      text += next.left(chars);
    }
    return text;
  }

 private:
  QStringList m_paragraphs;
  qsizetype m_next = 0;
};

struct Corpus {
  QString root;
  int files = 0;
  QString error;
};

// Writes the library once; later runs find it complete by its stamp.
Corpus makeCorpus() {
  Corpus corpus;
  corpus.root = QDir(QDir::tempPath()).filePath(QStringLiteral("cartolan-index-bench-%1").arg(kCorpusVersion));
  const QString library = corpus.root + QStringLiteral("/library");
  const QString stamp = corpus.root + QStringLiteral("/complete");
  auto pdfPath = [&](int i) { return library + QStringLiteral("/Papers/%1/paper-%2.pdf").arg(i / 50).arg(i, 3, 10, QChar('0')); };
  auto textPath = [&](int i) { return library + QStringLiteral("/Notes/%1/notes-%2.txt").arg(i / 50).arg(i, 3, 10, QChar('0')); };
  corpus.files = kPdfs + kTextFiles;
  if (QFile::exists(stamp)) return corpus;

  std::fprintf(stderr, "making the library in %s…\n", qPrintable(library));
  QDir(corpus.root).removeRecursively();
  ProsePool pool(prose());
  if (pool.empty()) {
    corpus.error = QStringLiteral("no prose found under /usr/share/doc");
    return corpus;
  }
  for (int i = 0; i < kTextFiles; ++i) {
    QDir().mkpath(QFileInfo(textPath(i)).path());
    QFile file(textPath(i));
    if (!file.open(QIODevice::WriteOnly) || file.write(pool.take(kTextFileChars).toUtf8()) < 0) {
      corpus.error = QStringLiteral("cannot write ") + textPath(i);
      return corpus;
    }
  }
  // The fixture tool writes one PDF per run; four run at once.
  std::vector<std::unique_ptr<QProcess>> running;
  auto finishOne = [&]() -> bool {
    QProcess& p = *running.front();
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok) corpus.error = QStringLiteral("the fixture tool failed: ") + QString::fromUtf8(p.readAllStandardError());
    running.erase(running.begin());
    return ok;
  };
  for (int i = 0; i < kPdfs; ++i) {
    QStringList arguments{QStringLiteral("pdf"), pdfPath(i)};
    for (int page = 0; page < kPageCycle[i % std::size(kPageCycle)]; ++page) arguments << pool.take(kPageChars);
    QDir().mkpath(QFileInfo(pdfPath(i)).path());
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QStringLiteral(CARTOLAN_FIXTURE_TOOL), arguments);
    running.push_back(std::move(process));
    if (running.size() >= 4 && !finishOne()) return corpus;
  }
  while (!running.empty())
    if (!finishOne()) return corpus;
  QFile done(stamp);
  if (!done.open(QIODevice::WriteOnly)) corpus.error = QStringLiteral("cannot write ") + stamp;
  return corpus;
}

Corpus& corpus() {
  static Corpus shared = makeCorpus();
  return shared;
}

// ------------------------------------------------------------ memory figures

// Resident sizes of a process and all its descendants, summed, sampled every
// 10 ms on a thread of its own; the peak of the sums.
class TreeMemory {
 public:
  explicit TreeMemory(qint64 rootPid) : m_root(rootPid), m_thread([this] { sample(); }) {}
  ~TreeMemory() { stop(); }
  double peakMiB() {
    stop();
    return double(m_peakKiB) / 1024.0;
  }

 private:
  void stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  static std::optional<std::pair<qint64, qint64>> parentAndRss(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After the name: state, ppid, … ; the 22nd field after the name is rss in pages.
    if (fields.size() < 22) return std::nullopt;
    return std::pair{fields[1].toLongLong(), fields[21].toLongLong() * 4};
  }
  void sample() {
    while (!m_stop) {
      std::map<qint64, std::pair<qint64, qint64>> all;  // pid -> (ppid, rss KiB)
      QDirIterator proc(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
      while (proc.hasNext()) {
        bool number = false;
        const qint64 pid = QFileInfo(proc.next()).fileName().toLongLong(&number);
        if (!number) continue;
        if (auto figures = parentAndRss(pid)) all[pid] = *figures;
      }
      qint64 sum = 0;
      std::vector<qint64> todo{m_root};
      while (!todo.empty()) {
        const qint64 pid = todo.back();
        todo.pop_back();
        if (auto it = all.find(pid); it != all.end()) sum += it->second.second;
        for (const auto& [child, figures] : all)
          if (figures.first == pid) todo.push_back(child);
      }
      m_peakKiB = std::max(m_peakKiB.load(), sum);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  qint64 m_root;
  std::atomic<bool> m_stop{false};
  std::atomic<qint64> m_peakKiB{0};
  std::thread m_thread;
};

// ------------------------------------------------------------------ outcomes

// Google Benchmark keeps the pointer to the reason, not the text.
void skip(benchmark::State& state, const QString& why) {
  static std::string kept;
  kept = why.toStdString();
  state.SkipWithError(kept.c_str());
}

struct Outcome {
  double filesPerSecond = 0;
  double peakMiB = 0;
  double seconds = 0;
};
std::map<std::string, std::vector<Outcome>>& outcomes() {
  static std::map<std::string, std::vector<Outcome>> all;
  return all;
}
std::optional<double> median(const std::string& name, double Outcome::*field) {
  auto it = outcomes().find(name);
  if (it == outcomes().end() || it->second.empty()) return std::nullopt;
  std::vector<double> values;
  for (const Outcome& o : it->second) values.push_back(o.*field);
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// ---------------------------------------------------------------- Cartolan

// The program's own pool of PDF workers, of this computer's size; of the
// size in CARTOLAN_BENCH_PDF_WORKERS when set (1 reads one file at a time).
std::shared_ptr<PdfWorkerPool> workerPool() {
  bool given = false;
  const int size = qEnvironmentVariableIntValue("CARTOLAN_BENCH_PDF_WORKERS", &given);
  return PdfWorkerPool::create(
      [] { return ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}); },
      given && size > 0 ? size : PdfWorkerPool::defaultSize());
}

// The quick read of the whole library from a fresh database, then the deep
// read of every page.
void BM_CartolanQuickThenDeep(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.error.isEmpty()) {
    skip(state, c.error);
    return;
  }
  auto ocr = std::make_shared<TesseractOcrService>(ocrForPlatform());
  for (auto _ : state) {
    QTemporaryDir dir;
    // From here on, as recollindex's clock runs from its process's start: the
    // database made, the folder granted and surveyed, then the reads.
    TreeMemory memory(QCoreApplication::applicationPid());
    QElapsedTimer clock;
    clock.start();
    std::optional<CartolanDatabase> db(CartolanDatabase::open(dir.filePath(QStringLiteral("library.db"))));
    sqlite::Connection& connection = db->connection();
    connection.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Library', 1)",
                       c.root + QStringLiteral("/library"));
    std::shared_ptr<PdfWorkerPool> workers = workerPool();
    auto documents = std::make_shared<WorkerPdfDocumentSource>(
        std::make_unique<SafDocumentSource>(FileByteReader::shared()), workers);
    auto index = std::make_unique<IndexController>(connection, documents, ocr);
    runTask(index->surveyGrant(1, c.root + QStringLiteral("/library")));
    const double setupSeconds = double(clock.nsecsElapsed()) / 1e9;
    runTask(index->startIndexing());
    const double quickSeconds = double(clock.nsecsElapsed()) / 1e9;
    const qint64 quickRead = connection.queryInteger("SELECT count(*) FROM file WHERE index_status = 'passA'");
    clock.restart();
    PassBRunner deep(Scope{}, connection, documents, *ocr);
    runTask(deep.run());
    const double deepSeconds = double(clock.nsecsElapsed()) / 1e9;
    const double peak = memory.peakMiB();
    state.SetIterationTime(quickSeconds + deepSeconds);

    const qint64 deepRead = connection.queryInteger("SELECT count(*) FROM file WHERE index_status = 'indexed'");
    const qint64 recognised = connection.queryInteger("SELECT count(*) FROM file WHERE scanned_pages > 0");
    const qint64 pages = connection.queryInteger("SELECT ifnull(sum(page_count), 0) FROM file WHERE ext = 'pdf'");
    if (quickRead != c.files || deepRead != c.files || recognised != 0 || pages != totalPages()) {
      skip(state, QStringLiteral("%1 of %2 files quick-read, %3 deep-read, %4 recognised, %5 of %6 PDF pages")
                              .arg(quickRead)
                              .arg(c.files)
                              .arg(deepRead)
                              .arg(recognised)
                              .arg(pages)
                              .arg(totalPages()));
      return;
    }
    outcomes()["setup"].push_back({0, 0, setupSeconds});
    outcomes()["quick"].push_back({c.files / quickSeconds, peak, quickSeconds});
    outcomes()["deep"].push_back({c.files / deepSeconds, peak, deepSeconds});
    outcomes()["whole"].push_back({c.files / (quickSeconds + deepSeconds), peak, quickSeconds + deepSeconds});
    state.counters["setup_s"] = setupSeconds;
    state.counters["quick_files_per_s"] = c.files / quickSeconds;
    state.counters["deep_files_per_s"] = c.files / deepSeconds;
    state.counters["whole_files_per_s"] = c.files / (quickSeconds + deepSeconds);
    state.counters["peak_MiB"] = peak;
    state.counters["pdf_workers"] = workers->size();
    index.reset();
    runTask(workers->shutdown());
  }
}
BENCHMARK(BM_CartolanQuickThenDeep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------- yardsticks

std::optional<QString> program(const char* name) {
  const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
  if (found.isEmpty()) return std::nullopt;
  return found;
}

// A fresh recollindex of the library in a configuration of its own.
void BM_Recollindex(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::optional<QString> recollindex = program("recollindex");
  if (!recollindex) {
    state.SkipWithError("recollindex is not installed (scripts/setup --bench)");
    return;
  }
  if (!c.error.isEmpty()) {
    skip(state, c.error);
    return;
  }
  for (auto _ : state) {
    QTemporaryDir config;
    QFile conf(config.filePath(QStringLiteral("recoll.conf")));
    if (!conf.open(QIODevice::WriteOnly)) {
      state.SkipWithError("cannot write recoll.conf");
      return;
    }
    // The spelling dictionary is built after the index and is not part of it;
    // recollindex lowers its own priority unless told not to, and Cartolan's
    // run keeps the normal one.
    conf.write(QStringLiteral("topdirs = %1\nloglevel = 1\nnoaspell = 1\nidxniceprio = 0\n")
                   .arg(c.root + "/library")
                   .toUtf8());
    conf.close();
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(*recollindex, {QStringLiteral("-c"), config.path(), QStringLiteral("-z")});
    if (!process.waitForStarted(10000)) {
      state.SkipWithError("recollindex did not start");
      return;
    }
    TreeMemory memory(process.processId());
    const bool finished = process.waitForFinished(600000);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double peak = memory.peakMiB();
    if (!finished || process.exitCode() != 0) {
      state.SkipWithError("recollindex failed");
      return;
    }
    state.SetIterationTime(seconds);
    outcomes()["recollindex"].push_back({c.files / seconds, peak, seconds});
    state.counters["files_per_s"] = c.files / seconds;
    state.counters["peak_MiB"] = peak;
  }
}
BENCHMARK(BM_Recollindex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// pdftotext over every PDF of the library, one after the other, and every
// text file read as it is.
void BM_PdftotextOneAtATime(benchmark::State& state) {
  const Corpus& c = corpus();
  const std::optional<QString> pdftotext = program("pdftotext");
  if (!pdftotext) {
    state.SkipWithError("pdftotext is not installed (scripts/setup --bench)");
    return;
  }
  if (!c.error.isEmpty()) {
    skip(state, c.error);
    return;
  }
  for (auto _ : state) {
    QElapsedTimer clock;
    clock.start();
    // The folder listed as Cartolan's survey lists it, inside the clock.
    QStringList pdfs;
    QStringList texts;
    QDirIterator files(c.root + QStringLiteral("/library"), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      if (path.endsWith(QLatin1String(".pdf"))) pdfs << path;
      else if (path.endsWith(QLatin1String(".txt"))) texts << path;
    }
    for (const QString& pdf : pdfs) {
      QProcess process;
      process.setStandardOutputFile(QProcess::nullDevice());
      process.start(*pdftotext, {QStringLiteral("-q"), pdf, QStringLiteral("-")});
      if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        state.SkipWithError("pdftotext failed");
        return;
      }
    }
    // A text file's text is its bytes: read and decoded, the least any
    // indexer does with it.
    qsizetype characters = 0;
    for (const QString& text : texts) {
      QFile file(text);
      if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("a text file cannot be read");
        return;
      }
      characters += QString::fromUtf8(file.readAll()).size();
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const qsizetype read = pdfs.size() + texts.size();
    if (read != c.files || characters == 0) {
      skip(state, QStringLiteral("%1 of %2 files found").arg(read).arg(c.files));
      return;
    }
    state.SetIterationTime(seconds);
    outcomes()["pdftotext"].push_back({double(read) / seconds, 0, seconds});
    state.counters["files_per_s"] = double(read) / seconds;
  }
}
BENCHMARK(BM_PdftotextOneAtATime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ------------------------------------------------------------------ the report

// The report's last line, "ok" or "over" for all; true when it is "over".
bool report() {
  const std::optional<double> quick = median("quick", &Outcome::filesPerSecond);
  const std::optional<double> deep = median("deep", &Outcome::filesPerSecond);
  const std::optional<double> whole = median("whole", &Outcome::filesPerSecond);
  const std::optional<double> peak = median("whole", &Outcome::peakMiB);
  const std::optional<double> recoll = median("recollindex", &Outcome::filesPerSecond);
  const std::optional<double> recollPeak = median("recollindex", &Outcome::peakMiB);
  const std::optional<double> pdftotext = median("pdftotext", &Outcome::filesPerSecond);
  const auto seconds = [](const char* name) { return median(name, &Outcome::seconds).value_or(0); };
  std::printf("\nlibrary: %d PDFs with %d pages and %d text files; every figure over all %d files, each clock"
              " started before its side looks at the folder; medians of the rounds\n",
              kPdfs, totalPages(), kTextFiles, kPdfs + kTextFiles);
  if (!quick) {
    std::printf("Cartolan's run did not complete: over\n");
    return true;
  }
  std::printf("%-44s %9.1f files/s  %7.2f s, of which %.2f s database and folder survey\n", "quick read", *quick,
              seconds("quick"), seconds("setup"));
  std::printf("%-44s %9.1f files/s  %7.2f s\n", "deep read", *deep, seconds("deep"));
  std::printf("%-44s %9.1f files/s  %7.2f s, peak %.0f MiB (process tree)\n", "quick and deep read", *whole,
              seconds("whole"), *peak);
  if (recoll)
    std::printf("%-44s %9.1f files/s  %7.2f s, peak %.0f MiB (process tree)\n", "recollindex", *recoll,
                seconds("recollindex"), *recollPeak);
  if (pdftotext)
    std::printf("%-44s %9.1f files/s  %7.2f s\n", "pdftotext one PDF at a time, text files read", *pdftotext,
                seconds("pdftotext"));
  if (!recoll || !pdftotext) {
    std::printf("recollindex or pdftotext not measured (scripts/setup --bench installs them): over\n");
    return true;
  }
  const double quickRatio = *quick / *recoll;
  const double wholeRatio = *whole / *pdftotext;
  const double memoryRatio = *peak / *recollPeak;
  const bool quickOk = quickRatio >= kQuickOverRecoll;
  const bool wholeOk = wholeRatio >= kWholeOverPdftotext;
  const bool memoryOk = memoryRatio <= kMemoryOverRecoll;
  const auto verdict = [](bool ok) { return ok ? "ok" : "over"; };
  std::printf("quick/recollindex %.2f (target >= %.1f) %s, quick+deep/pdftotext %.2f (target >= %.1f) %s,"
              " memory/recollindex %.2f (target <= %.1f) %s: %s\n",
              quickRatio, kQuickOverRecoll, verdict(quickOk), wholeRatio, kWholeOverPdftotext, verdict(wholeOk),
              memoryRatio, kMemoryOverRecoll, verdict(memoryOk), verdict(quickOk && wholeOk && memoryOk));
  return !(quickOk && wholeOk && memoryOk);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  corpus();  // made before the first measure
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return report() ? 1 : 0;
}
