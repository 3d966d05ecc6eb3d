// Quick-read speed: files per second over a small library of text PDFs, DOCX
// and plain-text files, and seconds per recognised page, each split into the
// stages of a read (opening, text, recognition, database write, cover).
//
// The stage figures come from doing the same steps the quick read does, one
// by one with a clock around each; the totals come from the quick read itself.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <optional>

#include "../tests/support/run_task.h"
#include "data/cartolan_database.h"
#include "data/sqlite/transaction.h"
#include "index/chunk_repository.h"
#include "index/chunker.h"
#include "index/document_source.h"
#include "index/pass_a_indexer.h"
#include "index/tesseract_ocr_service.h"
#include "index/text_assembly.h"
#include "index/thumbnail_repository.h"

namespace {

using cartolan::test::runTask;
using namespace cartolan;

// Each kind gives ten files, so the text library holds 30: ten PDF, ten DOCX and ten TXT. The
// scans are counted apart.
constexpr int kFilesPerKind = 10;

// The same number always gives the same text, and a different number changes every sentence, so
// the pages within one PDF differ while page 1 is alike in all of them.
QString prose(int paragraph) {
  QString text;
  for (int i = 0; i < 12; ++i)
    text += QStringLiteral("Paragraph %1: the harbour master kept a ledger of the ships at the pier and the dues they paid. ")
                .arg(paragraph);
  return text;
}

// At 72 dots per inch one painter unit is one point, so the 40-unit margins and the 11-pixel font
// are in points. The painter is declared after the writer and so is destroyed first, which ends
// the painting and completes the file before the writer goes.
void writePdf(const QString& path, int pages) {
  QPdfWriter writer(path);
  writer.setResolution(72);
  QPainter painter(&writer);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(11);
  painter.setFont(font);
  for (int page = 0; page < pages; ++page) {
    // The writer already stands on its first page; a call for page 0 would leave a blank page in
    // front.
    if (page > 0) writer.newPage();
    painter.drawText(QRect(40, 40, writer.width() - 80, writer.height() - 80), Qt::TextWordWrap, prose(page));
  }
}

void writeScan(const QString& path) {
  QImage image(1700, 2200, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(34);
  painter.setFont(font);
  painter.drawText(image.rect().adjusted(120, 120, -120, -120), Qt::TextWordWrap, prose(1));
  // Painting ends before the save, so that the image is no longer held by an active painter. The
  // format of the file follows from the path's suffix.
  painter.end();
  image.save(path);
}

// A library folder made once for the whole run.
struct Library {
  // Removes the folder and all the files in it when the library is destroyed, so the paths in both
  // lists hold only as long as this object.
  QTemporaryDir dir;
  QStringList textFiles;  // pdf, docx and txt
  QStringList scans;      // png pages for recognition

  Library() {
    for (int i = 0; i < kFilesPerKind; ++i) {
      const QString pdf = dir.filePath(QStringLiteral("report-%1.pdf").arg(i));
      writePdf(pdf, 6);
      const QString docx = dir.filePath(QStringLiteral("memo-%1.docx").arg(i));
      QFile::copy(QStringLiteral(CARTOLAN_SOURCE_DIR "/tests/fixtures/office/harbour.docx"), docx);
      const QString txt = dir.filePath(QStringLiteral("notes-%1.txt").arg(i));
      QFile file(txt);
      if (file.open(QIODevice::WriteOnly)) file.write(prose(i).toUtf8());
      textFiles << pdf << docx << txt;
    }
    for (int i = 0; i < 3; ++i) {
      scans << dir.filePath(QStringLiteral("scan-%1.png").arg(i));
      writeScan(scans.last());
    }
  }
};

// Built on the first call, which the benchmarks make while passing their file list, before any
// timed loop. Drawing text needs the application object, so the first call must come after main
// has made it.
Library& library() {
  static Library shared;
  return shared;
}

// A new library database with one row per file.
struct Database {
  // Declared before the database so that it is destroyed after it: the connection closes before
  // its folder is removed.
  QTemporaryDir dir;
  std::optional<CartolanDatabase> db;
  // In the order of the files given: ids[i] is the row of files[i], which stages() relies on.
  QList<qint64> ids;

  explicit Database(const QStringList& files) {
    db.emplace(CartolanDatabase::open(dir.filePath(QStringLiteral("bench.db"))));
    sqlite::Connection& c = db->connection();
    c.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'L', 1)", library().dir.path());
    for (const QString& path : files) {
      const QFileInfo info(path);
      // All files lie directly in the granted folder, so the relative path is just the file name
      // and the directory is empty. For report-0.pdf the base name is "report-0" and the extension
      // "pdf".
      c.execute(
          "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
          " modified_at, first_seen_at, last_seen_at) VALUES (1, ?, ?, '', ?, ?, ?, ?, 1, 1, 1)",
          path, info.fileName(), info.completeBaseName(), info.fileName(), info.suffix().toLower(), info.size());
      ids << c.lastInsertId();
    }
  }
};

void quickRead(benchmark::State& state, const QStringList& files) {
  auto documents = std::shared_ptr<DocumentSource>(documentsForPlatform());
  TesseractOcrService ocr = ocrForPlatform();
  // The indexer is given the recogniser whatever the files are, so the text run is skipped too
  // when there is none.
  if (!ocr.executable()) {
    state.SkipWithError("tesseract is not installed");
    return;
  }
  qint64 filesRead = 0;
  for (auto _ : state) {
    // Each round gets a new database, made off the clock, so that no file has been read before in
    // it.
    state.PauseTiming();
    Database database(files);
    PassAIndexer indexer(database.db->connection(), documents, ocr);
    state.ResumeTiming();
    for (qint64 id : database.ids) {
      runTask(indexer.indexFile(id));
      ++filesRead;
    }
  }
  // Divides the files of all rounds by the measured time: three rounds of 30 files in 9 s give 90
  // / 9 = 10 files per second.
  state.counters["files_per_s"] = benchmark::Counter(double(filesRead), benchmark::Counter::kIsRate);
}

void BM_QuickReadTextFiles(benchmark::State& state) { quickRead(state, library().textFiles); }
void BM_QuickReadScans(benchmark::State& state) {
  quickRead(state, library().scans);
  // The rate is pages over time, and the inversion turns it into time over pages: 3 pages in 6 s
  // give 2 s per page. The count covers one round, so it fits only while this benchmark is
  // registered with a single iteration.
  state.counters["s_per_page"] =
      benchmark::Counter(double(library().scans.size()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The stages one by one; each counter is seconds per file (per page for scans).
void stages(benchmark::State& state, const QStringList& files, bool recognise) {
  auto documents = std::shared_ptr<DocumentSource>(documentsForPlatform());
  TesseractOcrService ocr = ocrForPlatform();
  if (recognise && !ocr.executable()) {
    state.SkipWithError("tesseract is not installed");
    return;
  }
  double opening = 0, text = 0, recognition = 0, writing = 0, cover = 0;
  qint64 count = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    state.PauseTiming();
    Database database(files);
    sqlite::Connection& c = database.db->connection();
    ChunkRepository chunks(c);
    ThumbnailRepository thumbnails(c, documents);
    state.ResumeTiming();
    // Goes by index because the row id and the path are matched by position.
    for (int i = 0; i < files.size(); ++i) {
      const QString& path = files[i];
      // One clock serves every stage: start() sets it back to zero, and the elapsed time is added
      // to that stage's sum in seconds.
      clock.start();
      std::unique_ptr<DocumentHandle> handle =
          runTask(documents->open(path, QFileInfo(path).suffix().toLower(), QFileInfo(path).size()));
      opening += double(clock.nsecsElapsed()) / 1e9;
      // A file that gives no handle is not counted in the divisor of the averages.
      if (!handle) continue;
      TextAssembly assembly;
      clock.start();
      if (recognise) {
        // Rendering the page counts as recognition time. The edge is the indexer's own constant,
        // so the recogniser gets an image made with the same limit. Without a rendered page the
        // assembly stays empty and the later stages still run.
        std::optional<RenderedPage> page = runTask(handle->renderPage(1, PassAIndexer::kRenderEdge));
        if (page) assembly.addOcrPage(1, runTask(ocr.recognize(page->bgra, page->width, page->height)));
        recognition += double(clock.nsecsElapsed()) / 1e9;
      } else {
        // Pages count from 1, up to the smaller of the document's length and the indexer's limit.
        // A page without text is still added, as an empty one.
        for (int p = 1; p <= std::min(handle->pageCount(), PassAIndexer::kTextPagesWanted); ++p)
          assembly.addTextPage(p, runTask(handle->textOfPage(p)).value_or(QString()).trimmed());
        text += double(clock.nsecsElapsed()) / 1e9;
      }
      clock.start();
      // Cutting the text into chunks is timed as part of the database write.
      const QList<Chunk> cut = chunkText(assembly.text());
      // Chunks and pages go in under one transaction, so the stage pays for one commit per file
      // and not for one per statement.
      sqlite::inTransaction(c, sqlite::Transaction::Kind::Deferred, [&] {
        chunks.replaceChunks(database.ids[i], cut, recognise ? ChunkSource::Ocr : ChunkSource::Text, &assembly);
        chunks.replacePages(database.ids[i], assembly.pages());
      });
      writing += double(clock.nsecsElapsed()) / 1e9;
      clock.start();
      // DOCX and TXT files get no cover but still count in the average. With 10 PDFs among 30
      // files, 0.3 s for each cover shows as 3 / 30 = 0.1 s. The handle must still be open here,
      // so closing comes after, outside every stage's sum.
      if (path.endsWith(QLatin1String(".pdf")) || recognise) runTask(thumbnails.storeFrom(database.ids[i], *handle));
      cover += double(clock.nsecsElapsed()) / 1e9;
      runTask(handle->close());
      ++count;
    }
  }
  // Nothing was opened, so there is no average to give and the divisions below would be by zero.
  if (count == 0) return;
  state.counters["open_s"] = opening / double(count);
  if (recognise)
    state.counters["recognition_s"] = recognition / double(count);
  else
    state.counters["text_s"] = text / double(count);
  state.counters["db_write_s"] = writing / double(count);
  state.counters["cover_s"] = cover / double(count);
}

void BM_QuickReadStagesTextFiles(benchmark::State& state) { stages(state, library().textFiles, false); }
void BM_QuickReadStagesScans(benchmark::State& state) { stages(state, library().scans, true); }

// Real time is measured because the default, the main thread's CPU time, leaves out waiting and
// work done elsewhere. The iteration counts are fixed, since one round already goes through a
// whole file list.
BENCHMARK(BM_QuickReadTextFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_QuickReadScans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QuickReadStagesTextFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_QuickReadStagesScans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // Set before the application is constructed, which is when Qt chooses its platform plugin; this
  // replaces any value from the environment and lets the run do without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
