// The worker-backed document source and the PDF worker host with the real
// worker (the cartolan program started with --pdf-worker), and the fallback
// to reading PDFs in process when no worker can be had.
#include "index/worker_pdf_document_source.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>
#include <QTemporaryDir>
#include <csignal>
#include <memory>

#include "data/user_error.h"
#include "index/byte_reader.h"
#include "index/ocr_service.h"
#include "index/pdf_handle.h"
#include "index/pdf_worker_crash.h"
#include "support/bounded_run.h"
#include "support/fixtures.h"
#include "support/pdf_file.h"
#include "support/pdf_worker_starts.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::processGone;
using test::runTask;

QString fixture(const char* relative) { return QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/") + relative; }

std::shared_ptr<PdfWorkerClient> realClient(test::WorkerStarts* starts, PdfWorkerLimits limits = {}) {
  return PdfWorkerClient::create(
      [starts] {
        return test::startCounted(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}, starts);
      },
      limits);
}

std::unique_ptr<DocumentSource> inProcess() { return std::make_unique<SafDocumentSource>(FileByteReader::shared()); }

// A one-page PDF whose text is `text` (Latin-1, in the standard Helvetica with
// its Windows encoding, so any Latin-1 letter can be written) at one point,
// in lines of 1000 characters: a page far denser than the fixture tool can
// typeset, and small on disk.
bool writeDensePdf(const QString& path, const QString& text) {
  QByteArray content = "BT /F1 1 Tf 1.2 TL 10 830 Td\n";
  for (qsizetype at = 0; at < text.size(); at += 1000) {
    QByteArray line = text.mid(at, 1000).toLatin1();
    line.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
    content += "(" + line + ") Tj T*\n";
  }
  content += "ET\n";
  const QList<QByteArray> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  const QByteArray pdf = test::pdfOfObjects(objects);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(pdf) == pdf.size();
}

TEST(WorkerPdfDocumentSource, ReadsPdfsInTheWorkerAndOtherFilesInProcess) {
  test::WorkerStarts starts;
  WorkerPdfDocumentSource source(inProcess(), realClient(&starts));

  auto handle = runTask(source.open(fixture("pdf/letter.pdf"), QStringLiteral("pdf"), std::nullopt));
  ASSERT_TRUE(handle);
  EXPECT_FALSE(dynamic_cast<PdfHandle*>(handle.get()));
  EXPECT_EQ(handle->pageCount(), 4);
  const std::optional<QString> second = runTask(handle->textOfPage(2));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->contains("lighthouse keeper wrote every day")) << second->toStdString();
  EXPECT_EQ(runTask(handle->textOfPage(5)), std::nullopt);
  const std::optional<RenderedPage> page = runTask(handle->renderPage(1, 160));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 124);
  EXPECT_EQ(page->height, 160);
  EXPECT_EQ(page->bgra.size(), 124 * 160 * 4);
  EXPECT_EQ(runTask(handle->renderPage(5, 160)), std::nullopt);
  EXPECT_EQ(runTask(source.open(fixture("pdf/letter.pdf"), QStringLiteral("pdf"), 0)), nullptr);

  // A damaged PDF fails with the engine's own words, as it does in process.
  const QString damaged = fixture("pdf/letter-truncated.pdf");
  auto local = inProcess();
  EXPECT_EQ(failureOf<UserError>(source.open(damaged, QStringLiteral("pdf"), std::nullopt)),
            failureOf<UserError>(local->open(damaged, QStringLiteral("pdf"), std::nullopt)));

  QTemporaryDir dir;
  QFile text(dir.filePath("note.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("plain words") > 0);
  text.close();
  auto note = runTask(source.open(text.fileName(), QStringLiteral("txt"), std::nullopt));
  ASSERT_TRUE(note);
  EXPECT_EQ(runTask(note->textOfPage(1)), std::optional<QString>("plain words"));

  runTask(handle->close());
  runTask(note->close());
  EXPECT_EQ(starts.count, 1);
}

TEST(PdfWorkerWithRealWorker, TwoOpensShareOneStartAndAnIdleWorkerStops) {
  test::WorkerStarts starts;
  auto client = realClient(&starts, {60s, 120s, 200ms});
  auto both = [&]() -> QCoro::Task<std::vector<std::unique_ptr<PdfWorkerDocument>>> {
    auto first = client->open(fixture("pdf/letter.pdf"), std::nullopt);
    auto second = client->open(fixture("pdf/letter.pdf"), std::nullopt);
    std::vector<std::unique_ptr<PdfWorkerDocument>> documents;
    documents.push_back(co_await first);
    documents.push_back(co_await second);
    co_return documents;
  };
  const auto documents = runTask(both());
  ASSERT_TRUE(documents[0] && documents[1]);
  EXPECT_EQ(starts.count, 1);
  EXPECT_EQ(documents[0]->number() + documents[1]->number(), 3);
  for (const auto& document : documents) runTask(document->close());

  ASSERT_TRUE(QTest::qWaitFor([&] { return !client->isRunning(); }, 60000));
  EXPECT_TRUE(processGone(starts.pids.at(0)));
  auto again = runTask(client->open(fixture("pdf/letter.pdf"), std::nullopt));
  ASSERT_TRUE(again);
  EXPECT_EQ(starts.count, 2);
  EXPECT_EQ(again->number(), 1);
  EXPECT_EQ(again->pageCount(), 4);
  runTask(again->close());
}

TEST(PdfWorkerWithRealWorker, AWorkerKilledMidRenderIsACrashWithItsLastWords) {
  test::WorkerStarts starts;
  // The worker's last line on standard error is known: the shell writes it
  // before it becomes the worker.
  auto client = PdfWorkerClient::create([&starts] {
    return test::startCounted(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("echo 'worker warming up' >&2; exec \"$0\" --pdf-worker"),
                               QStringLiteral(CARTOLAN_EXE)},
                              &starts);
  });
  WorkerPdfDocumentSource source(inProcess(), client);
  auto handle = runTask(source.open(fixture("pdf/letter.pdf"), QStringLiteral("pdf"), std::nullopt));
  ASSERT_TRUE(handle);

  auto killedMidRender = [&]() -> QCoro::Task<std::optional<RenderedPage>> {
    auto rendering = handle->renderPage(1, 2200);
    ::kill(static_cast<pid_t>(starts.pids.at(0)), SIGKILL);
    co_return co_await rendering;
  };
  EXPECT_EQ(failureOf<PdfWorkerCrash>(killedMidRender()),
            "The PDF helper stopped while reading this file (worker warming up). Nothing else was affected.");
  EXPECT_EQ(failureOf<PdfWorkerCrash>(handle->textOfPage(1)),
            "The PDF helper stopped while reading page 1. Nothing else was affected.");
  runTask(handle->close());
  EXPECT_EQ(starts.count, 1);

  auto next = runTask(source.open(fixture("pdf/letter.pdf"), QStringLiteral("pdf"), std::nullopt));
  ASSERT_TRUE(next);
  EXPECT_EQ(starts.count, 2);
  EXPECT_TRUE(runTask(next->textOfPage(1))->contains("harbour log"));
  runTask(next->close());
}

// A deep read of a scanned PDF draws its pages one after another; each image
// must be gone, in the program and in the worker, once its reader is done with
// it, however long the request time-out is.
TEST(PdfWorkerWithRealWorker, PagesDrawnOneAfterAnotherKeepMemoryFlat) {
  QTemporaryDir dir;
  const QString path = dir.filePath("thirty.pdf");
  QStringList pages;
  for (int page = 1; page <= 30; ++page) pages << QStringLiteral("Page %1 of the harbour log.").arg(page);
  ASSERT_TRUE(test::makePdf(path, pages));

  test::WorkerStarts starts;
  // The worker's freed memory must leave it at once for its resident size to
  // show what it still holds: a sanitizer-built worker would otherwise keep
  // freed pages in its quarantine.
  auto client = PdfWorkerClient::create([&starts] {
    return test::startCounted(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0\" exec \"$0\" --pdf-worker"),
         QStringLiteral(CARTOLAN_EXE)},
        &starts);
  });
  std::unique_ptr<PdfWorkerDocument> document = runTask(client->open(path, std::nullopt));
  ASSERT_TRUE(document);
  ASSERT_EQ(document->pageCount(), 30);
  const qint64 worker = starts.pids.at(0);

  qint64 pageBytes = 0;
  {
    const std::optional<RenderedPage> first = runTask(document->renderPage(1, 2200));
    ASSERT_TRUE(first);
    pageBytes = first->bgra.size();
  }
  ASSERT_GT(pageBytes, 10 * 1024 * 1024);
  const qint64 programBefore = test::heapInUseBytes();
  const qint64 workerBefore = test::residentBytesOf(worker);
  ASSERT_GT(workerBefore, 0);
  qint64 programGrowth = 0;
  qint64 workerGrowth = 0;
  for (int page = 1; page <= 30; ++page) {
    {
      const std::optional<RenderedPage> image = runTask(document->renderPage(page, 2200));
      ASSERT_TRUE(image) << page;
      EXPECT_EQ(image->bgra.size(), pageBytes);
    }
    programGrowth = std::max(programGrowth, test::heapInUseBytes() - programBefore);
    workerGrowth = std::max(workerGrowth, test::residentBytesOf(worker) - workerBefore);
  }
  // Thirty pages held would be thirty pages' worth; a few pages' worth of
  // room is left for the allocators' own keeping.
  EXPECT_LT(programGrowth, 2 * pageBytes) << programGrowth / pageBytes << " pages";
  EXPECT_LT(workerGrowth, 4 * pageBytes) << workerGrowth / pageBytes << " pages";
  runTask(document->close());
}

// A dense page's text once crossed the frame header's limit: its answer was
// never read, and after the request limit the good file was charged with a
// crash. Its text now comes whole, at once, in every script's bytes.
TEST(PdfWorkerWithRealWorker, ADensePageReadsWhole) {
  QTemporaryDir dir;
  const QString accented = QStringLiteral("àéîõüçñøåß");
  const struct {
    const char* name;
    QString text;
  } cases[] = {
      // 2 bytes a character in UTF-8: 120,000 bytes, past the header's 64 KiB.
      {"60,000 accented characters", accented.repeated(6000)},
      // Near the most the engine gives for one page.
      {"64,000 ASCII characters", QStringLiteral("harbourlog").repeated(6400)},
  };
  test::WorkerStarts starts;
  // A request limit far above the seconds these take, so a lost answer shows
  // as a failure of the test, not as a crash after two minutes.
  WorkerPdfDocumentSource source(inProcess(), realClient(&starts, {60s, 600s, 60s}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("dense.pdf"));
    ASSERT_TRUE(writeDensePdf(path, c.text));
    auto handle = runTask(source.open(path, QStringLiteral("pdf"), std::nullopt));
    ASSERT_TRUE(handle);
    std::optional<QString> text = runTask(handle->textOfPage(1));
    ASSERT_TRUE(text);
    // The engine ends each line of the page with a line break.
    EXPECT_EQ(text->count(u'\n'), c.text.size() / 1000 - 1);
    EXPECT_EQ(text->remove(u'\n'), c.text);
    runTask(handle->close());
  }
  EXPECT_EQ(starts.count, 1);
}

// The engine counts a page's characters in 16 bits and gives only the
// count's remainder of a page past 65,535: the worker says how many the page
// holds, beside the start it could give, so the reader can say the page was
// cut. A page just under the count is whole and says nothing.
TEST(PdfWorkerWithRealWorker, APagePastTheEnginesCountSaysHowMuchItHolds) {
  QTemporaryDir dir;
  test::WorkerStarts starts;
  WorkerPdfDocumentSource source(inProcess(), realClient(&starts, {60s, 600s, 60s}));
  for (const int characters : {65000, 66000, 70000, 100000}) {
    SCOPED_TRACE(characters);
    const QString text = QStringLiteral("harbourlog").repeated(characters / 10);
    const QString path = dir.filePath(QStringLiteral("dense-%1.pdf").arg(characters));
    ASSERT_TRUE(writeDensePdf(path, text));
    auto handle = runTask(source.open(path, QStringLiteral("pdf"), std::nullopt));
    ASSERT_TRUE(handle);
    const PageText page = runTask(handle->pageText(1));
    ASSERT_TRUE(page.text);
    // What the engine counts: the characters and a line break (CR LF)
    // between lines.
    const qint64 held = characters + 2 * (characters / 1000 - 1);
    if (characters < 65536) {
      EXPECT_FALSE(page.cut());
      EXPECT_EQ(QString(*page.text).remove(u'\n'), text);
    } else {
      EXPECT_EQ(page.heldChars, held);
      // Of the count's remainder, each CR LF comes as one line end.
      EXPECT_EQ(page.text->size() + page.text->count(u'\n'), held - 65536);
      EXPECT_TRUE(text.startsWith(QString(*page.text).remove(u'\n'))) << "the start of the page";
    }
    EXPECT_EQ(runTask(handle->textOfPage(1)), page.text);
    runTask(handle->close());
  }
  EXPECT_EQ(starts.count, 1);
}

// The worker holds itself to a memory limit of its own: a page that would
// take more ends only that request, and the worker's next requests are
// served.
TEST(PdfWorkerWithRealWorker, AWorkerIsHeldToItsOwnMemoryLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds reserve their shadow memory past any limit; the worker sets none there";
#else
  QTemporaryDir dir;
  const QString path = dir.filePath("letter.pdf");
  ASSERT_TRUE(QFile::copy(fixture("pdf/letter.pdf"), path));
  test::WorkerStarts starts;
  // 200 MiB: room for the worker, not for a page of 6955 × 9000 pixels
  // (250 MB), which would still fit in one frame.
  auto client = PdfWorkerClient::create([&starts] {
    return test::startCounted(QStringLiteral("/bin/sh"),
                              {QStringLiteral("-c"), QStringLiteral("CARTOLAN_PDF_WORKER_MEMORY_MIB=200 exec \"$0\" --pdf-worker"),
                               QStringLiteral(CARTOLAN_EXE)},
                              &starts);
  });
  auto document = runTask(client->open(path, std::nullopt));
  ASSERT_TRUE(document);
  QFile limits(QStringLiteral("/proc/%1/limits").arg(starts.pids.at(0)));
  ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
  const QByteArray table = limits.readAll();
  EXPECT_TRUE(table.contains("Max data size             209715200 ")) << table.toStdString();
  // Whether the engine gives up on the page or the worker dies of it, the
  // page is not drawn and nothing else is lost.
  try {
    EXPECT_EQ(runTask(document->renderPage(1, 9000)), std::nullopt);
  } catch (const UserError&) {
  }
  runTask(document->close());
  auto next = runTask(client->open(path, std::nullopt));
  ASSERT_TRUE(next);
  EXPECT_TRUE(runTask(next->textOfPage(1))->contains("harbour log"));
  runTask(next->close());
#endif
}

TEST(WorkerPdfDocumentSource, ReadsEveryPdfInProcessOnceNoWorkerCanBeHad) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    QString program;
    QStringList arguments;
  } cases[] = {
      {"no such program", dir.filePath("no-such-worker"), {}},
      {"exits before greeting", QStringLiteral(CARTOLAN_FAKE_PDF_WORKER), {QStringLiteral("exit")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WorkerStarts starts;
    auto client = PdfWorkerClient::create(
        [&starts, &c] { return test::startCounted(c.program, c.arguments, &starts); });
    WorkerPdfDocumentSource source(inProcess(), client);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto handle = runTask(source.open(fixture("pdf/letter.pdf"), QStringLiteral("pdf"), std::nullopt));
      ASSERT_TRUE(handle);
      EXPECT_TRUE(dynamic_cast<PdfHandle*>(handle.get()));
      EXPECT_TRUE(runTask(handle->textOfPage(1))->contains("harbour log"));
      runTask(handle->close());
    }
    EXPECT_TRUE(client->hasGivenUp());
    // Tried again a few times, and not again once given up.
    EXPECT_EQ(starts.count, PdfWorkerClient::kStartTries);
  }
}

// Pages of a scan are drawn in the worker for recognition, and on a busy
// computer each takes many seconds: a pause gives up the page being drawn,
// and the close, which waits in the worker behind that page, is sent without
// being waited for. The fake worker never answers a drawing of page 8, and
// the request limit is far above the test's wait, so only the stop can end it.
TEST(WorkerPdfDocumentSource, AStopGivesUpThePageBeingDrawnAndTheCloseWaitsForNoDrawing) {
  test::WorkerStarts starts;
  auto client = PdfWorkerClient::create(
      [&starts] {
        return test::startCounted(QStringLiteral(CARTOLAN_FAKE_PDF_WORKER), {QStringLiteral("serve")}, &starts);
      },
      {60s, 600s, 600s});
  WorkerPdfDocumentSource source(inProcess(), client);
  auto handle = runTask(source.open(QStringLiteral("/scans/harbour.pdf"), QStringLiteral("pdf"), 100));
  ASSERT_TRUE(handle);
  RecognitionStop stop;

  // Not stopped: the page comes as renderPage gives it.
  const std::optional<RenderedPage> first = runTask(handle->renderPageUnlessStopped(1, 160, &stop));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 160);
  EXPECT_EQ(first->height, 80);

  std::optional<QString> failure;
  bool drawingOver = false;
  // The lambdas outlive their coroutines: these use their captures throughout.
  const auto drawEight = [&]() -> QCoro::Task<> {
    try {
      co_await handle->renderPageUnlessStopped(8, 160, &stop);
    } catch (const RecognitionStopped& e) {
      failure = e.message();
    }
    drawingOver = true;
  };
  QCoro::Task<> drawing = drawEight();
  QTest::qWait(50);
  EXPECT_FALSE(drawingOver) << "page 8 is never drawn";
  stop.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return drawingOver; }, 120000)) << "the stop waited for the page";
  EXPECT_EQ(failure, QStringLiteral("Text recognition was stopped before it finished this page."));

  bool closed = false;
  const auto close = [&]() -> QCoro::Task<> {
    co_await handle->close();
    closed = true;
  };
  QCoro::Task<> closing = close();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closed; }, 120000)) << "the close waited behind the page in the worker";

  // Once stopped, no page is asked for at all.
  auto next = runTask(source.open(QStringLiteral("/scans/quay.pdf"), QStringLiteral("pdf"), 100));
  ASSERT_TRUE(next);
  EXPECT_EQ(failureOf<RecognitionStopped>(next->renderPageUnlessStopped(1, 160, &stop)),
            "Text recognition was stopped before it finished this page.");
  runTask(next->close());
  runTask(client->shutdown());
  EXPECT_EQ(starts.count, 1);
}

}  // namespace
}  // namespace cartolan
