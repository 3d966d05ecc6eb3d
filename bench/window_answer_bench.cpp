// How late the window's thread answers while eight big e-books are read
// (each about 11.7 MB of text), the way the quick read opens them. The
// window's thread ticks every 20 ms and, each tick, scales a picture smoothly,
// which Qt spreads over its global thread pool and waits for, as it does when
// it draws the window. Prints the longest lateness of a tick and its ratio to
// 100 ms, then "ok" or "over".
//
// Measure it in the build users run (Release, as scripts/run makes it): under
// AddressSanitizer its allocator's own locking of the process's memory map
// stops the window's thread for hundreds of milliseconds whatever runs where.
//
//   window_answer_bench                the program's placement of the reads
//   window_answer_bench --global-pool  the reads on Qt's global pool instead,
//                                      for comparison
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cstdio>
#include <memory>

#include "../tests/index/zip_builder.h"
#include "index/byte_reader.h"
#include "index/extracted_document.h"
#include "index/extracted_handle.h"
#include "index/office_reader.h"
#include "real_prose.h"

using namespace cartolan;

namespace {

constexpr int kBooks = 8;
constexpr qsizetype kTextPerBook = 11'700'000;
constexpr qsizetype kChapters = 40;
constexpr int kTickMs = 20;
constexpr double kTargetMs = 100;

QByteArray bigEpub(const QStringList& prose, int book) {
  QList<test::ZipEntry> entries{
      test::xmlEntry("META-INF/container.xml",
                     "<container><rootfiles><rootfile full-path='content.opf'/></rootfiles></container>")};
  QString manifest, spine;
  qsizetype next = book;  // each book its own order of paragraphs
  for (int c = 0; c < kChapters; ++c) {
    QByteArray chapter = "<html><body>";
    while (chapter.size() < kTextPerBook / kChapters) {
      chapter += "<p>" + prose[next++ % prose.size()].toHtmlEscaped().toUtf8() + "</p>\n";
    }
    chapter += "</body></html>";
    const QString name = QStringLiteral("c%1.xhtml").arg(c);
    manifest += QStringLiteral("<item id='c%1' href='%2'/>").arg(c).arg(name);
    spine += QStringLiteral("<itemref idref='c%1'/>").arg(c);
    entries.append({name, chapter});
  }
  entries.append(test::xmlEntry("content.opf", "<package><manifest>" + manifest + "</manifest><spine>" + spine +
                                                   "</spine></package>"));
  return test::makeZip(entries);
}

// Opens the book as the quick read does and counts what came out.
QCoro::Task<> readBook(QString path, qsizetype& characters, int& done) {
  auto opening = ExtractedHandle::open(FileByteReader::shared(), path, QStringLiteral("epub"));
  std::unique_ptr<DocumentHandle> handle = co_await opening;
  if (handle) {
    auto reading = handle->textOfPage(1);
    const std::optional<QString> text = co_await reading;
    characters += text ? text->size() : 0;
  }
  ++done;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const bool onGlobalPool = app.arguments().contains(QStringLiteral("--global-pool"));

  QTemporaryDir folder;
  const QStringList prose = bench::realProse(2'000'000);
  if (!folder.isValid() || prose.isEmpty()) {
    std::printf("could not make the books\n");
    return 1;
  }
  QStringList paths;
  for (int b = 0; b < kBooks; ++b) {
    const QString path = folder.filePath(QStringLiteral("book%1.epub").arg(b));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bigEpub(prose, b)) < 0) return 1;
    paths << path;
  }

  // The picture the window's thread scales at every tick.
  QImage picture(1600, 1600, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::darkCyan);

  int done = 0;
  qsizetype characters = 0;
  QElapsedTimer whole;
  whole.start();
  for (const QString& path : paths) {
    if (onGlobalPool) {
      // Where these reads ran before they had a pool of their own.
      auto* watcher = new QFutureWatcher<qsizetype>(&app);
      QObject::connect(watcher, &QFutureWatcherBase::finished, &app, [&, watcher] {
        characters += watcher->result();
        ++done;
        watcher->deleteLater();
      });
      watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return qsizetype(0);
        const auto document = extractByExtension(file.readAll(), QStringLiteral("epub"));
        return document ? document->text.size() : qsizetype(0);
      }));
    } else {
      QCoro::connect(readBook(path, characters, done), &app, [] {});
    }
  }

  double latestMs = 0;
  qint64 ticks = 0;
  QElapsedTimer sinceTick;
  sinceTick.start();
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &app, [&] {
    latestMs = std::max(latestMs, double(sinceTick.nsecsElapsed()) / 1e6 - kTickMs);
    ++ticks;
    const QImage scaled = picture.scaled(800, 800, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    Q_UNUSED(scaled);
    if (done == kBooks) app.quit();
    sinceTick.restart();
  });
  tick.start(kTickMs);
  app.exec();

  std::printf("books %d, characters read %lld, took %.1f s, ticks %lld, %s\n", kBooks, qlonglong(characters),
              double(whole.elapsed()) / 1000, qlonglong(ticks), onGlobalPool ? "reads on the global pool" : "reads on the long-work pool");
  const double ratio = latestMs / kTargetMs;
  std::printf("longest lateness of the window's thread %.1f ms (target %.0f ms) ratio %.2f %s\n", latestMs, kTargetMs,
              ratio, ratio <= 1.0 ? "ok" : "over");
  return 0;
}
