// How late the window's thread answers while eight big e-books (each about
// 11.7 MB of text) are read as the program reads them: the quick read of all
// eight at once, then the deep read of each, both stored into a real library
// file. A timer is due every 20 ms; each time it fires the window's thread
// scales a picture smoothly, which Qt spreads over its global thread pool and
// waits for, as it does when it draws the window, and writes one row on the
// window's connection, as the program notes a job's state or a user's change
// while files are read (a big file's store is written beside, on another
// connection, and must not keep the window waiting). Lateness is measured from
// the moment the timer was due, over the whole read, store included. Prints
// the longest lateness and its ratio to 100 ms, then "ok" or "over"; exits
// non-zero when over, or when a book was not read.
//
// Measure it in the build users run (Release, as scripts/run makes it): under
// AddressSanitizer its allocator's own locking of the process's memory map
// stops the window's thread for hundreds of milliseconds whatever runs where.
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "big_epub.h"
#include "data/cartolan_database.h"
#include "index/byte_reader.h"
#include "index/document_source.h"
#include "index/pass_a_indexer.h"
#include "index/pass_b_indexer.h"
#include "index/tesseract_ocr_service.h"
#include "real_prose.h"

using namespace cartolan;

namespace {

constexpr int kBooks = 8;
constexpr qsizetype kTextPerBook = 11'700'000;
constexpr qsizetype kChapters = 40;
constexpr int kTickMs = 20;
constexpr double kTargetMs = 100;

// Reads every book as the program does: all quick reads at once, then the
// deep read one book after another. Counts the books that failed.
QCoro::Task<> readLibrary(sqlite::Connection& db, std::shared_ptr<DocumentSource> source, OcrService& ocr,
                          QList<qint64> files, int& failed, bool& done) {
  PassAIndexer quick(db, source, ocr);
  auto readQuick = [&](qint64 file) -> QCoro::Task<> {
    try {
      QCoro::Task<int> reading = quick.indexFile(file);
      co_await std::move(reading);
    } catch (const std::exception& e) {
      std::printf("quick read of file %lld failed: %s\n", qlonglong(file), e.what());
      ++failed;
    }
  };
  std::vector<QCoro::Task<>> reads;
  for (const qint64 file : files) reads.push_back(readQuick(file));
  for (QCoro::Task<>& read : reads) co_await std::move(read);
  PassBIndexer deep(db, source, ocr);
  for (const qint64 file : files) {
    try {
      QCoro::Task<int> reading = deep.indexFile(file, nullptr);
      co_await std::move(reading);
    } catch (const std::exception& e) {
      std::printf("deep read of file %lld failed: %s\n", qlonglong(file), e.what());
      ++failed;
    }
  }
  done = true;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  QTemporaryDir folder;
  const QStringList prose = bench::realProse(2'000'000);
  if (!folder.isValid() || prose.isEmpty()) {
    std::printf("could not make the books\n");
    return 1;
  }
  CartolanDatabase database = CartolanDatabase::open(folder.filePath(QStringLiteral("cartolan-index.db")));
  sqlite::Connection& db = database.connection();
  db.execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'Books', 1)", folder.path());
  QList<qint64> files;
  for (int b = 0; b < kBooks; ++b) {
    const QString name = QStringLiteral("book%1.epub").arg(b);
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bench::bigEpub(prose, b, kTextPerBook, kChapters)) < 0) {
      std::printf("could not write %s\n", qPrintable(path));
      return 1;
    }
    file.close();
    db.execute(
        "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext,"
        " size_bytes, modified_at, first_seen_at, last_seen_at) VALUES (1, ?, ?, '', ?, ?, 'epub', ?, 1, 1, 1)",
        path, name, QStringLiteral("book%1").arg(b), name, QFileInfo(path).size());
    files << db.lastInsertId();
  }

  // The picture the window's thread scales at every tick.
  QImage picture(1600, 1600, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::darkCyan);

  auto source = std::make_shared<SafDocumentSource>(FileByteReader::shared());
  TesseractOcrService ocr(std::nullopt);
  int failed = 0;
  bool done = false;
  QElapsedTimer whole;
  whole.start();

  // One timer at a time, each due kTickMs after the last one fired, its own
  // work included: how late it fires is how long the window's thread could
  // not answer.
  double latestMs = 0;
  qint64 ticks = 0;
  QElapsedTimer clock;
  clock.start();
  QTimer tick;
  tick.setSingleShot(true);
  tick.setTimerType(Qt::PreciseTimer);
  qint64 dueNs = 0;
  QObject::connect(&tick, &QTimer::timeout, &app, [&] {
    const qint64 firedNs = clock.nsecsElapsed();
    latestMs = std::max(latestMs, double(firedNs - dueNs) / 1e6);
    dueNs = firedNs + qint64(kTickMs) * 1'000'000;
    ++ticks;
    const QImage scaled = picture.scaled(800, 800, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Q_UNUSED(scaled);
    try {
      db.execute("INSERT OR REPLACE INTO meta (key, value) VALUES ('window_tick', ?)", QString::number(ticks));
    } catch (const std::exception& e) {
      std::printf("the window's write failed: %s\n", e.what());
      ++failed;
    }
    if (done) {
      app.quit();
      return;
    }
    tick.start(int(std::max<qint64>(0, (dueNs - clock.nsecsElapsed()) / 1'000'000)));
  });
  dueNs = clock.nsecsElapsed() + qint64(kTickMs) * 1'000'000;
  tick.start(kTickMs);
  QCoro::connect(readLibrary(db, source, ocr, files, failed, done), &app, [] {});
  app.exec();

  // Read means read to the end, quick and deep, with the text stored.
  int read = 0;
  qint64 characters = 0;
  for (const qint64 file : files) {
    const qint64 chars = db.queryInteger("SELECT total_chars FROM file WHERE id = ?", file);
    const bool whole = db.queryInteger("SELECT index_status = 'indexed' FROM file WHERE id = ?", file) == 1;
    if (whole && chars > 0) ++read;
    characters += chars;
  }
  std::printf("books %d, read %d, characters stored %lld, took %.1f s, ticks %lld\n", kBooks, read,
              qlonglong(characters), double(whole.elapsed()) / 1000, qlonglong(ticks));
  const double ratio = latestMs / kTargetMs;
  const bool over = ratio > 1.0 || read < kBooks || failed > 0;
  std::printf("longest lateness of the window's thread %.1f ms (target %.0f ms) ratio %.2f%s %s\n", latestMs,
              kTargetMs, ratio, read < kBooks ? ", not every book read" : "", over ? "over" : "ok");
  return over ? 1 : 0;
}
