// The deep read: files read in batches of 32 pages from real PDFs, resuming
// after a stop or a failure, recognition of scanned pages with the real
// Tesseract, the runner's error bookkeeping and end messages over a real
// library file.
#include "index/pass_b_runner.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QCoroTimer>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>

#include "data/cartolan_database.h"
#include "data/failed_reads.h"
#include "data/job_queue.h"
#include "data/settings_repository.h"
#include "index/byte_reader.h"
#include "index/chunk_repository.h"
#include "index/chunker.h"
#include "index/document_source.h"
#include "index/extracted_document.h"
#include "index/index_controller.h"
#include "index/pass_a_indexer.h"
#include "index/pass_b_indexer.h"
#include "index/pdf_engine.h"
#include "index/pdf_handle.h"
#include "index/pdf_worker_channel.h"
#include "index/pdf_worker_client.h"
#include "index/pdf_worker_pool.h"
#include "index/reader_repository.h"
#include "index/tesseract_ocr_service.h"
#include "index/text_assembly.h"
#include "index/text_quality.h"
#include "index/worker_pdf_document_source.h"
#include "index/listing_fixture.h"
#include "passage_store_fixture.h"
#include "support/fixtures.h"
#include "support/held_reader.h"
#include "support/pdf_worker_starts.h"
#include "support/recording_host.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::RecordingHost;
using test::runTask;

QString fixture(const char* relative) { return QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/") + relative; }

// Page n of the test documents: over 100 characters, with a word of its own.
QString pageText(int n) {
  return QStringLiteral("Page %1 tells of harbour%1 and the keeper who wrote every evening about the weather, the "
                        "ships and the long light over the water.")
      .arg(n);
}

QStringList pageTexts(int count) {
  QStringList pages;
  for (int n = 1; n <= count; ++n) pages << pageText(n);
  return pages;
}

// What the test sees of the documents read: the pages asked for, renders and
// closes; and a hook called before each page's text is given.
struct Watch {
  int opens = 0;
  int closes = 0;
  QList<int> textPages;
  QList<int> renderedPages;
  std::function<void(int page)> beforeText;
};

class WatchedHandle final : public DocumentHandle {
 public:
  WatchedHandle(std::unique_ptr<DocumentHandle> inner, std::shared_ptr<Watch> watch)
      : m_inner(std::move(inner)), m_watch(std::move(watch)) {}
  int pageCount() const override { return m_inner->pageCount(); }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override {
    m_watch->textPages << page;
    if (m_watch->beforeText) m_watch->beforeText(page);
    return m_inner->textOfPage(page);
  }
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
    m_watch->renderedPages << page;
    return m_inner->renderPage(page, edge);
  }
  QCoro::Task<> close() override {
    ++m_watch->closes;
    return m_inner->close();
  }

 private:
  std::unique_ptr<DocumentHandle> m_inner;
  std::shared_ptr<Watch> m_watch;
};

// PDFs are read by the real worker process, as in the shipped program.
class WatchedSource final : public DocumentSource {
 public:
  explicit WatchedSource(std::shared_ptr<PdfWorkerClient> client)
      : m_inner(std::make_unique<WorkerPdfDocumentSource>(std::make_unique<SafDocumentSource>(FileByteReader::shared()),
                                                          std::move(client))) {}
  explicit WatchedSource(std::shared_ptr<PdfWorkerPool> workers)
      : m_inner(std::make_unique<WorkerPdfDocumentSource>(std::make_unique<SafDocumentSource>(FileByteReader::shared()),
                                                          std::move(workers))) {}
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    ++watch->opens;
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_inner->open(uri, ext, size);
    std::unique_ptr<DocumentHandle> handle = co_await std::move(opening);
    if (!handle) co_return std::unique_ptr<DocumentHandle>();
    co_return std::make_unique<WatchedHandle>(std::move(handle), watch);
  }
  int readsAtOnce() const override { return m_inner->readsAtOnce(); }

  std::shared_ptr<Watch> watch = std::make_shared<Watch>();

 private:
  std::unique_ptr<DocumentSource> m_inner;
};

// Memory figures the test sets; unknown figures never cut a batch.
struct MemoryFigures {
  std::optional<qint64> available;
  std::optional<qint64> resident;
};

class SetMemory final : public MemoryReader {
 public:
  explicit SetMemory(std::shared_ptr<MemoryFigures> figures) : m_figures(std::move(figures)) {}
  std::optional<qint64> availableKiB() const override { return m_figures->available; }
  std::optional<qint64> residentKiB() const override { return m_figures->resident; }

 private:
  std::shared_ptr<MemoryFigures> m_figures;
};

// Gives every page image the same recognised line, without running Tesseract.
class OneLineOcr final : public OcrService {
 public:
  QCoro::Task<OcrPage> recognize(QByteArray, int width, int height, std::optional<std::chrono::milliseconds>) override {
    OcrPage page;
    page.width = width;
    page.height = height;
    page.lines << OcrLine{QStringLiteral("a recognised line of a scanned page"), 10, 10, 200, 20, 0.9};
    co_return page;
  }
};

struct Job {
  QString state;
  int attempts = 0;
  std::optional<QString> lastError;
};

class PassBTest : public test::PassageStoreTest {
 protected:
  void SetUp() override {
    test::PassageStoreTest::SetUp();
    m_ocr = std::make_unique<TesseractOcrService>(ocrForPlatform());
  }

  // A file the quick read left at 'passA' with `pageCount` pages and one
  // passage made of `quickText`.
  qint64 addQuickRead(const QString& name, int pageCount, const QString& quickText = QStringLiteral("quickword")) {
    const qint64 id = addFile(name);
    db().execute("UPDATE file SET index_status = 'passA', page_count = ? WHERE id = ?", pageCount, id);
    ChunkRepository(db()).replaceChunks(id, chunkText(quickText), ChunkSource::Text);
    return id;
  }

  qint64 addPdf(const QString& name, const QStringList& pages, const QString& quickText = QStringLiteral("quickword")) {
    EXPECT_TRUE(test::makePdf(path(name), pages));
    return addQuickRead(name, static_cast<int>(pages.size()), quickText);
  }

  qint64 value(const char* sql, qint64 id) { return db().queryInteger(sql, id); }
  qint64 deepPages(qint64 id) { return value("SELECT deep_pages FROM file WHERE id = ?", id); }
  QString status(qint64 id) { return texts("SELECT index_status FROM file WHERE id = ?", id).value(0); }

  std::optional<Job> job(qint64 id) {
    sqlite::Statement statement =
        db().prepare("SELECT state, attempts, last_error FROM index_job WHERE file_id = ? AND pass = 'B'");
    statement.bindAll(id);
    if (!statement.step()) return std::nullopt;
    return Job{statement.row().text(0), static_cast<int>(statement.row().integer(1)), statement.row().optionalText(2)};
  }

  // Whether keyword search would find the (lower-case ASCII) word.
  bool found(const QString& word) {
    return db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?", word) > 0;
  }
  // The same within one file's passages.
  bool foundIn(qint64 file, const QString& word) {
    return db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?"
                             " AND rowid IN (SELECT id FROM chunk WHERE file_id = ?)",
                             word, file) > 0;
  }

  std::unique_ptr<PassBIndexer> indexer(OcrService* ocr = nullptr, std::shared_ptr<MemoryFigures> memory = nullptr) {
    if (!memory) memory = std::make_shared<MemoryFigures>();
    return std::make_unique<PassBIndexer>(db(), m_source, ocr ? *ocr : *m_ocr, std::make_unique<SetMemory>(memory));
  }

  std::unique_ptr<PassBRunner> runner(Scope scope = nullptr, std::shared_ptr<MemoryFigures> memory = nullptr) {
    if (!memory) memory = std::make_shared<MemoryFigures>();
    return std::make_unique<PassBRunner>(std::move(scope), db(), m_source, *m_ocr, &m_host,
                                         [memory] { return std::make_unique<SetMemory>(memory); });
  }

  // Reads the file's deep read in a child process that is killed as it asks
  // for the text of page `killAt`.
  void killedReading(qint64 file, int killAt) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARTOLAN_CHILD_DATABASE", path("cartolan-index.db"));
    environment.insert("CARTOLAN_CHILD_FILE", QString::number(file));
    environment.insert("CARTOLAN_CHILD_KILL_AT", QString::number(killAt));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=PassBChild.DISABLED_ReadsUntilKilled"});
    ASSERT_TRUE(child.waitForFinished(300000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
  }

  // The quick read of one file at once, as "Read now" does it.
  void readNow(qint64 file) {
    IndexController controller(db(), m_source, std::make_shared<TesseractOcrService>(ocrForPlatform()));
    EXPECT_TRUE(runTask(controller.indexOneNow(file)));
  }

  void TearDown() override {
    runTask(m_worker->shutdown());
    test::PassageStoreTest::TearDown();
  }

  std::shared_ptr<PdfWorkerClient> m_worker = PdfWorkerClient::create(
      [] { return ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}); });
  std::shared_ptr<WatchedSource> m_source = std::make_shared<WatchedSource>(m_worker);
  std::unique_ptr<TesseractOcrService> m_ocr;
  RecordingHost m_host;
};

TEST_F(PassBTest, SeventyPagesGoInBatchesOfThirtyTwoAndResumeAfterAStop) {
  const qint64 file = addPdf(QStringLiteral("Seventy_pages.pdf"), pageTexts(70));
  auto reader = indexer();

  // Stopped before the second batch: the first stays, the rest waits.
  QList<qint64> seen;
  auto stopAfterFirst = [&] {
    seen << deepPages(file);
    return seen.size() > 1;
  };
  EXPECT_EQ(runTask(reader->indexFile(file, stopAfterFirst)), 32);
  EXPECT_EQ(seen, (QList<qint64>{0, 32}));
  EXPECT_EQ(deepPages(file), 32);
  EXPECT_EQ(status(file), "passA");
  EXPECT_EQ(job(file)->state, "done");
  EXPECT_EQ(job(file)->attempts, 0);
  EXPECT_FALSE(found("quickword"));
  EXPECT_TRUE(found("harbour1"));
  EXPECT_TRUE(found("harbour32"));
  EXPECT_FALSE(found("harbour33"));
  EXPECT_EQ(passBQueue(db(), nullptr), QList<qint64>{file});
  const QList<qint64> firstIds = chunkIds(file);
  const qint64 firstEnd = value("SELECT max(char_to) FROM chunk WHERE file_id = ?", file);

  seen.clear();
  m_source->watch->textPages.clear();
  auto neverStop = [&] {
    seen << deepPages(file);
    return false;
  };
  EXPECT_EQ(runTask(reader->indexFile(file, neverStop)), 38);
  EXPECT_EQ(seen, (QList<qint64>{32, 64}));
  EXPECT_EQ(m_source->watch->textPages.value(0), 33);
  EXPECT_EQ(deepPages(file), 70);
  EXPECT_EQ(status(file), "indexed");
  EXPECT_GT(value("SELECT indexed_at FROM file WHERE id = ?", file), 0);
  EXPECT_EQ(job(file)->state, "done");
  EXPECT_TRUE(passBQueue(db(), nullptr).isEmpty());
  EXPECT_TRUE(found("harbour70"));
  EXPECT_EQ(m_worker->generation(), 1);
  EXPECT_FALSE(m_worker->hasGivenUp());
  EXPECT_EQ(m_source->watch->opens, m_source->watch->closes);

  // The earlier batch's passages were kept; the later ones follow them in
  // order and in the file's text.
  const QList<qint64> ids = chunkIds(file);
  EXPECT_EQ(ids.mid(0, firstIds.size()), firstIds);
  EXPECT_EQ(db().queryInteger("SELECT min(char_from) FROM chunk WHERE file_id = ? AND ord >= ?", file,
                              qint64(firstIds.size())),
            firstEnd);
  EXPECT_EQ(value("SELECT count(*) - 1 - max(ord) FROM chunk WHERE file_id = ?", file), 0);
  // Only the first batch begins with the title made from the file name.
  ChunkRepository chunks(db());
  EXPECT_TRUE(chunks.textOf(ids.first()).startsWith("Seventy pages"));
  int titles = 0;
  for (const qint64 id : ids) titles += chunks.textOf(id).count(QStringLiteral("Seventy pages"));
  EXPECT_EQ(titles, 1);
}

TEST_F(PassBTest, AQuickReadAgainStartsTheDeepReadOverFromPageOne) {
  // Read in full, or stopped after its first batch; then read quickly again,
  // which keeps only its first pages; then read in full again.
  for (const bool stopAfterFirst : {false, true}) {
    SCOPED_TRACE(stopAfterFirst);
    const qint64 file = addPdf(QStringLiteral("again%1.pdf").arg(stopAfterFirst), pageTexts(70));
    int batches = 0;
    runTask(indexer()->indexFile(file, [&] { return stopAfterFirst && ++batches > 1; }));
    EXPECT_EQ(deepPages(file), stopAfterFirst ? 32 : 70);

    readNow(file);
    EXPECT_EQ(status(file), "passA");
    EXPECT_EQ(deepPages(file), 0);
    ASSERT_TRUE(job(file));
    EXPECT_EQ(job(file)->state, "queued");
    EXPECT_EQ(job(file)->attempts, 0);
    EXPECT_TRUE(foundIn(file, "harbour4"));
    EXPECT_FALSE(foundIn(file, "harbour20"));

    auto deep = runner();
    runTask(deep->run());
    EXPECT_EQ(deep->progress().message, "Finished — every page read.");
    EXPECT_EQ(status(file), "indexed");
    for (const char* word : {"harbour1", "harbour20", "harbour33", "harbour70"}) EXPECT_TRUE(foundIn(file, word)) << word;
  }
}

// A text file far bigger than a store on the window's connection takes, of
// numbered words, each in one passage only.
QByteArray numberedText(const char* word) {
  QByteArray text;
  for (int i = 0; text.size() < 200'000; ++i) text += QByteArray(word) + QByteArray::number(i) + " of the harbour log.\n\n";
  return text;
}

TEST_F(PassBTest, TheDeepReadOfABigFileWithoutPagesReplacesItsPassagesOnlyWhereTheyDiffer) {
  const auto write = [&](const QString& name, const QByteArray& text) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(text), text.size());
  };
  const auto rows = [&](const QString& query) {
    return db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?", query);
  };
  // Read again as the quick read read it: the same passages, kept as they
  // are. Changed on disk since: the new text's passages in place of the old.
  write(QStringLiteral("same.txt"), numberedText("alpha"));
  write(QStringLiteral("changed.txt"), numberedText("beta"));
  const qint64 same = addFile(QStringLiteral("same.txt"));
  const qint64 changed = addFile(QStringLiteral("changed.txt"));
  readNow(same);
  readNow(changed);
  ASSERT_EQ(status(same), "passA");
  ASSERT_EQ(status(changed), "passA");
  const QList<qint64> quickPassages = chunkIds(same);
  ASSERT_GT(quickPassages.size(), 100);
  ASSERT_GT(rows(QStringLiteral("beta0")), 0);
  write(QStringLiteral("changed.txt"), numberedText("gamma"));

  auto deep = runner();
  runTask(deep->run());
  EXPECT_EQ(status(same), "indexed");
  EXPECT_EQ(status(changed), "indexed");
  EXPECT_EQ(chunkIds(same), quickPassages);
  // Every word once, under its own file's passage; no old word at all.
  for (const int i : {0, 1, 2000, 4000}) {
    for (const auto& [file, word] : {std::pair{same, QStringLiteral("alpha%1").arg(i)},
                                    std::pair{changed, QStringLiteral("gamma%1").arg(i)}}) {
      EXPECT_EQ(rows(word), 1) << word.toStdString();
      EXPECT_TRUE(foundIn(file, word)) << word.toStdString();
    }
  }
  EXPECT_EQ(rows(QStringLiteral("beta*")), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_fts WHERE rowid NOT IN (SELECT id FROM chunk)"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_dropped"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_staged"), 0);
}

TEST_F(PassBTest, AQuickReadDuringTheDeepReadEndsItAndTheNextStartsOver) {
  const qint64 file = addPdf(QStringLiteral("during.pdf"), pageTexts(70));
  int batches = 0;
  auto readAgainBeforeSecondBatch = [&] {
    if (++batches == 2) readNow(file);
    return false;
  };
  EXPECT_EQ(runTask(indexer()->indexFile(file, readAgainBeforeSecondBatch)), 32);
  // Nothing of this read follows the quick read's first pages.
  EXPECT_EQ(deepPages(file), 0);
  EXPECT_EQ(status(file), "passA");
  EXPECT_TRUE(foundIn(file, "harbour4"));
  EXPECT_FALSE(foundIn(file, "harbour20"));
  EXPECT_FALSE(foundIn(file, "harbour40"));
  EXPECT_EQ(m_source->watch->opens, m_source->watch->closes);

  EXPECT_EQ(runTask(indexer()->indexFile(file, nullptr)), 70);
  EXPECT_EQ(status(file), "indexed");
  for (const char* word : {"harbour20", "harbour40", "harbour70"}) EXPECT_TRUE(foundIn(file, word)) << word;
}

// Words without a vowel and without the letter groups of European languages:
// what a text layer with a broken font encoding gives.
QString gibberish(int words) {
  const QString letters = QStringLiteral("bdfgkmpqrtvwxz");
  QStringList out;
  for (int i = 0; i < words; ++i) {
    QString word;
    for (int k = 0; k < 4 + i % 4; ++k) word += letters.at((i * 5 + k * 3 + k * k) % letters.size());
    out << word;
  }
  return out.join(QLatin1Char(' '));
}

TEST_F(PassBTest, ATextLayerTheQuickReadRejectedOrThatIsGarbledIsRecognisedInstead) {
  ASSERT_TRUE(ocrForPlatform().executable().has_value()) << "tesseract is not installed";
  const QString shown = QStringLiteral("Lighthouse keepers record the weather");
  const QString garbled = gibberish(80);
  ASSERT_TRUE(assessExtractedText(garbled).garbled);
  QString plausible;
  while (plausible.size() < 300) plausible += QStringLiteral("The harbour master wrote about the ships and the tides. ");
  ASSERT_FALSE(assessExtractedText(plausible).garbled);
  const QString garbledWord = garbled.section(QLatin1Char(' '), 0, 0);

  // Read quickly first by the real quick read, which rejects the layer and
  // recognises the page.
  ASSERT_TRUE(test::makePdf(path("broken-font.pdf"), {"[picture]" + shown + "[layer]" + garbled}));
  const qint64 quick = addFile(QStringLiteral("broken-font.pdf"));
  PassAIndexer quickRead(db(), m_source, *m_ocr);
  runTask(quickRead.indexFile(quick));
  ASSERT_EQ(value("SELECT text_layer_rejected FROM file WHERE id = ?", quick), 1);
  ASSERT_TRUE(foundIn(quick, "lighthouse"));

  EXPECT_EQ(runTask(indexer()->indexFile(quick, nullptr)), 1);
  EXPECT_EQ(status(quick), "indexed");
  EXPECT_TRUE(foundIn(quick, "lighthouse"));
  EXPECT_TRUE(foundIn(quick, "weather"));
  EXPECT_FALSE(foundIn(quick, garbledWord));

  // A garbled layer the quick read did not see, and a layer that reads well
  // enough in a file whose quick read rejected it: both recognised.
  ASSERT_TRUE(test::makePdf(path("garbled.pdf"), {"[picture]" + shown + "[layer]" + garbled}));
  const qint64 unseen = addQuickRead(QStringLiteral("garbled.pdf"), 1);
  ASSERT_TRUE(test::makePdf(path("rejected.pdf"), {"[picture]" + shown + "[layer]" + plausible}));
  const qint64 rejected = addQuickRead(QStringLiteral("rejected.pdf"), 1);
  db().execute("UPDATE file SET text_layer_rejected = 1 WHERE id = ?", rejected);
  OneLineOcr ocr;
  auto reader = indexer(&ocr);
  for (const qint64 file : {unseen, rejected}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(runTask(reader->indexFile(file, nullptr)), 1);
    EXPECT_TRUE(foundIn(file, "recognised"));
    EXPECT_FALSE(foundIn(file, garbledWord));
    EXPECT_FALSE(foundIn(file, "tides"));
    EXPECT_EQ(texts("SELECT DISTINCT source FROM chunk WHERE file_id = ?", file), QStringList{"ocr"});
  }
}

// A plain-text file has no picture to recognise: its words are kept however
// little they look like a European language's, also where an earlier quick
// read rejected them. Bytes that are no text at all are not kept, and the
// file says why among the files not read in full.
TEST_F(PassBTest, AFileWithoutPicturesKeepsItsOnlyTextUnlessItIsNoText) {
  const QString words = gibberish(300) + QStringLiteral(" zuktavor");
  ASSERT_TRUE(assessExtractedText(words).garbled);
  QFile note(path(QStringLiteral("note.txt")));
  ASSERT_TRUE(note.open(QIODevice::WriteOnly) && note.write(words.toUtf8()) > 0);
  note.close();
  const qint64 kept = addQuickRead(QStringLiteral("note.txt"), 1);
  db().execute("UPDATE file SET text_layer_rejected = 1 WHERE id = ?", kept);
  QByteArray bytes;
  for (quint32 state = 5, i = 0; i < 3000; ++i) bytes.append(char((state = state * 1664525u + 1013904223u) >> 24));
  QFile dump(path(QStringLiteral("dump.txt")));
  ASSERT_TRUE(dump.open(QIODevice::WriteOnly) && dump.write(bytes) == bytes.size());
  dump.close();
  const qint64 refused = addQuickRead(QStringLiteral("dump.txt"), 1);

  OneLineOcr ocr;
  auto reader = indexer(&ocr);
  EXPECT_EQ(runTask(reader->indexFile(kept, nullptr)), 1);
  EXPECT_EQ(status(kept), "indexed");
  EXPECT_TRUE(foundIn(kept, "zuktavor"));
  EXPECT_EQ(texts("SELECT DISTINCT source FROM chunk WHERE file_id = ?", kept), QStringList{"text"});
  ASSERT_TRUE(job(kept));
  EXPECT_EQ(job(kept)->lastError, std::nullopt);

  EXPECT_EQ(runTask(reader->indexFile(refused, nullptr)), 1);
  EXPECT_EQ(status(refused), "indexed");
  QStringList passages;
  for (const qint64 id : chunkIds(refused)) passages << ChunkRepository(db()).textOf(id);
  EXPECT_EQ(passages, QStringList{"dump"});
  ASSERT_TRUE(job(refused));
  EXPECT_EQ(job(refused)->state, "done");
  EXPECT_EQ(job(refused)->lastError,
            "This file holds no text: read as text, its bytes are control characters, as a program's or an "
            "archive's are. It is found by its name only.");
  EXPECT_EQ(FailedReads(db()).readInPart(), 1);
  EXPECT_FALSE(foundIn(kept, "recognised"));
}

// Later pages of a Russian manual: listings of a program and the commands
// that build it, a few lines of prose among them.
QString listingPage(int page) {
  return QString::fromUtf8("Листинг %1. Копирование имени и вывод файла на экран.\n"
                           "Функция cpy копирует не более len - 1 символов, функция cat выводит содержимое файла.\n")
             .arg(page) +
         test::cListing() + test::cBuildCommands();
}

// A manual that opens with them too: the quick read judges its first pages
// as the deep read judges a batch.
TEST_F(PassBTest, PagesOfListingsKeepTheirTextLayerInTheQuickAndTheDeepRead) {
  QStringList pages;
  for (int page = 1; page <= 4; ++page) pages << listingPage(page);
  const qint64 file = addPdf(QStringLiteral("listings.pdf"), pages);
  OneLineOcr ocr;
  PassAIndexer quickRead(db(), m_source, ocr);
  runTask(quickRead.indexFile(file));
  EXPECT_EQ(value("SELECT text_layer_rejected FROM file WHERE id = ?", file), 0);
  EXPECT_EQ(value("SELECT text_layer_pages FROM file WHERE id = ?", file), 4);
  EXPECT_EQ(value("SELECT scanned_pages FROM file WHERE id = ?", file), 0);
  EXPECT_TRUE(foundIn(file, "strnlen"));
  m_source->watch->renderedPages.clear();  // the cover

  EXPECT_EQ(runTask(indexer(&ocr)->indexFile(file, nullptr)), 4);
  EXPECT_EQ(status(file), "indexed");
  EXPECT_TRUE(m_source->watch->renderedPages.isEmpty());
  EXPECT_TRUE(foundIn(file, "strnlen"));
  EXPECT_FALSE(foundIn(file, "recognised"));
  EXPECT_EQ(texts("SELECT DISTINCT source FROM chunk WHERE file_id = ?", file), QStringList{"text"});
}

// A page of a real text PDF: long enough for a passage of its own, its own
// word in its first sentence.
QString longPage(int n) {
  QString text = QStringLiteral("Anchorage%1 is where page %1 begins. ").arg(n);
  while (text.size() < 1300)
    text += QStringLiteral("The keeper wrote about the weather, the ships and the long light over the water. ");
  return text.trimmed();
}

TEST_F(PassBTest, EveryPassageOfATextPdfKnowsItsPagesAndRecognisedPagesKeepTheirBoxes) {
  QStringList pages;
  for (int n = 1; n <= 9; ++n) pages << longPage(n);
  pages << QStringLiteral("[picture]Lighthouse keepers record the weather");
  ASSERT_TRUE(test::makePdf(path(QStringLiteral("guide.pdf")), pages));
  const qint64 file = addFile(QStringLiteral("guide.pdf"));
  // "ord:page_from-page_to" of every passage, NULL as "-".
  const auto ranges = [&] {
    return texts("SELECT ord || ':' || ifnull(page_from, '-') || '-' || ifnull(page_to, '-') FROM chunk"
                 " WHERE file_id = ? ORDER BY ord",
                 file);
  };
  const auto passagesWithoutPages = [&] {
    return value("SELECT count(*) FROM chunk WHERE file_id = ? AND (page_from IS NULL OR page_to IS NULL)", file);
  };
  // The passage that holds a word, by the full-text index.
  const auto holding = [&](const char* word) {
    return db().queryInteger("SELECT id FROM chunk WHERE file_id = ? AND id IN"
                             " (SELECT rowid FROM chunk_fts WHERE chunk_fts MATCH ?)",
                             file, QString::fromLatin1(word));
  };

  PassAIndexer quickRead(db(), m_source, *m_ocr);
  runTask(quickRead.indexFile(file));
  ASSERT_EQ(value("SELECT text_layer_pages FROM file WHERE id = ?", file), 4);
  EXPECT_EQ(passagesWithoutPages(), 0) << ranges().join(' ').toStdString();

  EXPECT_EQ(runTask(indexer()->indexFile(file, nullptr)), 10);
  EXPECT_EQ(passagesWithoutPages(), 0) << ranges().join(' ').toStdString();
  EXPECT_GE(value("SELECT count(*) FROM chunk WHERE file_id = ?", file), 9);
  // Pages ascend with the passages, and each passage's range is in order.
  EXPECT_EQ(value("SELECT count(*) FROM chunk a JOIN chunk b ON b.file_id = a.file_id AND b.ord = a.ord + 1"
                  " WHERE a.file_id = ? AND (b.page_from < a.page_to OR a.page_from > a.page_to)",
                  file),
            0)
      << ranges().join(' ').toStdString();

  const qint64 seventh = holding("anchorage7");
  EXPECT_EQ(value("SELECT page_from FROM chunk WHERE id = ?", seventh), 7) << ranges().join(' ').toStdString();
  EXPECT_EQ(value("SELECT page_to FROM chunk WHERE id = ?", seventh), 7) << ranges().join(' ').toStdString();
  const std::optional<ReaderDocument> reading = ReaderRepository(db()).load(file, seventh, 5);
  ASSERT_TRUE(reading && reading->targetIndex >= 0);
  EXPECT_EQ(reading->passages[reading->targetIndex].pageLabel(), QStringLiteral("p.7"));

  // The recognised page: its page and the rectangle of its lines, as before.
  const qint64 scanned = holding("lighthouse");
  EXPECT_EQ(value("SELECT page_to FROM chunk WHERE id = ?", scanned), 10);
  EXPECT_EQ(value("SELECT count(*) FROM chunk_box WHERE chunk_id = ? AND page_no = 10 AND w > 0 AND h > 0", scanned),
            1);
  EXPECT_EQ(value("SELECT count(*) FROM chunk_box WHERE page_no <> 10 AND chunk_id IN"
                  " (SELECT id FROM chunk WHERE file_id = ?)",
                  file),
            0);
}

TEST_F(PassBTest, PagesWithoutEnoughTextAreRecognised) {
  // Page 3's text layer is too short to stand for the page.
  const qint64 file = addPdf(QStringLiteral("scan.pdf"),
                             {pageText(1), QStringLiteral("[picture]Lighthouse keepers record the weather"),
                              QStringLiteral("A caption under the drawing of the harbour wall at low tide.")});
  const qint64 note = addQuickRead(QStringLiteral("note.txt"), 1);
  QFile text(path(QStringLiteral("note.txt")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly) && text.write("z") == 1);
  text.close();

  auto reader = indexer();
  EXPECT_EQ(runTask(reader->indexFile(file, nullptr)), 3);
  EXPECT_EQ(m_source->watch->renderedPages, (QList<int>{2, 3}));
  EXPECT_TRUE(found("lighthouse"));
  EXPECT_TRUE(found("caption"));
  EXPECT_TRUE(found("harbour1"));
  // Two recognised pages of three: the batch counts as recognised, with the
  // recognised pages' boxes.
  EXPECT_EQ(texts("SELECT DISTINCT source FROM chunk WHERE file_id = ?", file), QStringList{"ocr"});
  EXPECT_EQ(value("SELECT count(*) FROM chunk_box WHERE page_no = 2 AND chunk_id IN "
                  "(SELECT id FROM chunk WHERE file_id = ?)",
                  file),
            1);
  EXPECT_EQ(value("SELECT count(*) FROM chunk WHERE file_id = ? AND ocr_conf_min IS NOT NULL", file),
            value("SELECT count(*) FROM chunk WHERE file_id = ?", file));

  // In a plain-text file one character is text enough.
  m_source->watch->renderedPages.clear();
  EXPECT_EQ(runTask(reader->indexFile(note, nullptr)), 1);
  EXPECT_TRUE(m_source->watch->renderedPages.isEmpty());
  EXPECT_EQ(status(note), "indexed");
}

// A page the engine fails on, while the engine works, is left unread: not
// stored as read and empty, the file read in part naming the page, and the
// page read again by the next run. The failure here is a real Tesseract that
// dies (as at its memory limit) or fails on one page's words.
TEST_F(PassBTest, APageRecognitionFailsOnIsLeftUnreadNamedAndReadOnceRecognitionWorks) {
  const QString real = QStringLiteral("/usr/bin/tesseract");
  if (!QFileInfo(real).isExecutable()) GTEST_SKIP() << "no Tesseract";
  const qint64 file =
      addPdf(QStringLiteral("scan.pdf"), {pageText(1), QStringLiteral("[picture]Lighthouse keepers record the weather"),
                                          QStringLiteral("[picture]Quarantine flags fly over the northern harbour")});
  const struct {
    const char* name;
    QByteArray onThePage;
  } failures[] = {
      {"dies", "kill -SEGV $$\n"},
      {"fails", "echo 'Error in pixReadMem: out of memory' >&2\nexit 1\n"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    db().execute("UPDATE file SET index_status = 'passA', deep_pages = 0 WHERE id = ?", file);
    db().execute("DELETE FROM index_job WHERE file_id = ?", file);
    const QString fake = path(QStringLiteral("tesseract-%1").arg(failure.name));
    {
      QFile script(fake);
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      script.write("#!/bin/sh\n'" + real.toUtf8() + "' \"$@\" 2>/dev/null || exit $?\n" +
                   "if grep -qi quarantine \"$2.tsv\"; then\n" + failure.onThePage + "fi\nexit 0\n");
    }
    ASSERT_TRUE(QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    TesseractOcrService failing(fake);
    ASSERT_EQ(runTask(indexer(&failing)->indexFile(file, nullptr)), 3);
    EXPECT_EQ(status(file), "passA");
    EXPECT_EQ(deepPages(file), 0);  // its batch is read again
    ASSERT_TRUE(job(file));
    EXPECT_EQ(job(file)->state, "done");
    EXPECT_EQ(job(file)->attempts, 0);
    EXPECT_EQ(job(file)->lastError,
              QStringLiteral("Page 3 could not be recognised: text recognition failed on it. It is tried again with "
                             "the next run."));
    EXPECT_TRUE(foundIn(file, "lighthouse"));
    EXPECT_FALSE(foundIn(file, "quarantine"));
    EXPECT_EQ(value("SELECT count(*) FROM page WHERE file_id = ? AND page_no = 3", file), 0);
    // Still the deep read's to do: the next run takes it.
    EXPECT_TRUE(passBQueue(db(), nullptr).contains(file));

    // The next run, with recognition that works, reads the page.
    ASSERT_EQ(runTask(indexer()->indexFile(file, nullptr)), 3);
    EXPECT_EQ(status(file), "indexed");
    EXPECT_EQ(job(file)->lastError, std::nullopt);
    EXPECT_TRUE(foundIn(file, "quarantine"));
    EXPECT_TRUE(foundIn(file, "lighthouse"));
    EXPECT_TRUE(foundIn(file, "harbour1"));
  }
}

TEST_F(PassBTest, BatchIsRecognisedTextWhenMoreThanHalfItsPagesWereRecognised) {
  OneLineOcr ocr;
  for (const int scanned : {17, 16}) {
    QStringList pages = pageTexts(32);
    for (int i = 0; i < scanned; ++i) pages[i] = QString();
    const qint64 file = addPdf(QStringLiteral("mixed%1.pdf").arg(scanned), pages);
    EXPECT_EQ(runTask(indexer(&ocr)->indexFile(file, nullptr)), 32);
    EXPECT_EQ(texts("SELECT DISTINCT source FROM chunk WHERE file_id = ?", file),
              QStringList{scanned == 17 ? "ocr" : "text"})
        << scanned;
  }
}

TEST_F(PassBTest, AFailedBatchLeavesTheFileSearchableAndItsAttemptCounted) {
  const qint64 file = addPdf(QStringLiteral("long.pdf"), pageTexts(40));
  auto reader = indexer();
  m_source->watch->beforeText = [](int page) {
    if (page == 5) throw UserError(QStringLiteral("page five is unreadable"));
  };
  EXPECT_THROW(runTask(reader->indexFile(file, nullptr)), UserError);
  // Nothing of the first batch was stored: the quick read's passages remain.
  EXPECT_TRUE(found("quickword"));
  EXPECT_EQ(deepPages(file), 0);
  EXPECT_EQ(job(file)->attempts, 1);
  EXPECT_EQ(job(file)->state, "running");

  m_source->watch->beforeText = [](int page) {
    if (page == 35) throw UserError(QStringLiteral("page thirty-five is unreadable"));
  };
  EXPECT_THROW(runTask(reader->indexFile(file, nullptr)), UserError);
  EXPECT_EQ(deepPages(file), 32);
  EXPECT_FALSE(found("quickword"));
  EXPECT_TRUE(found("harbour32"));
  EXPECT_EQ(m_source->watch->opens, m_source->watch->closes);
  // The attempt that moved pages is given back when the jobs are settled.
  JobQueue(db()).settleDeepRead();
  EXPECT_EQ(job(file)->attempts, 1);
  EXPECT_EQ(job(file)->state, "queued");

  m_source->watch->beforeText = nullptr;
  m_source->watch->textPages.clear();
  EXPECT_EQ(runTask(reader->indexFile(file, nullptr)), 8);
  EXPECT_EQ(m_source->watch->textPages.value(0), 33);
  EXPECT_EQ(status(file), "indexed");
  EXPECT_EQ(job(file)->attempts, 0);
}

// Run only as the child process of the test below: reads the file it is given
// and is killed while asking for the text of the page it is given.
TEST(PassBChild, DISABLED_ReadsUntilKilled) {
  CartolanDatabase database = CartolanDatabase::open(qEnvironmentVariable("CARTOLAN_CHILD_DATABASE"));
  const qint64 file = qEnvironmentVariable("CARTOLAN_CHILD_FILE").toLongLong();
  const int killAt = qEnvironmentVariableIntValue("CARTOLAN_CHILD_KILL_AT");
  auto worker = PdfWorkerClient::create(
      [] { return ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}); });
  auto source = std::make_shared<WatchedSource>(worker);
  source->watch->beforeText = [killAt](int page) {
    if (page == killAt) ::raise(SIGKILL);
  };
  TesseractOcrService ocr(std::nullopt);
  PassBIndexer reader(database.connection(), source, ocr, std::make_unique<SetMemory>(std::make_shared<MemoryFigures>()));
  runTask(reader.indexFile(file, nullptr));
  ADD_FAILURE() << "the child was not killed";
}

TEST_F(PassBTest, AFileTheProgramDiesOnThreeTimesFailsWithAReasonAndStaysSearchable) {
  const qint64 file = addPdf(QStringLiteral("deadly.pdf"), pageTexts(40), QStringLiteral("quickword"));
  for (int attempt = 1; attempt <= JobQueue::kAttemptLimit; ++attempt) {
    SCOPED_TRACE(attempt);
    // Each start of the program settles what the last one left running.
    JobQueue(db()).settleDeepRead();
    ASSERT_EQ(passBQueue(db(), nullptr), QList<qint64>{file});
    killedReading(file, 5);
    if (HasFatalFailure()) return;
    EXPECT_EQ(job(file)->attempts, attempt);
  }

  // The next run settles the jobs first: the file is set aside with a reason
  // the user can act on, and what the quick read stored stays searchable.
  auto deep = runner();
  runTask(deep->run());
  ASSERT_TRUE(job(file));
  EXPECT_EQ(job(file)->state, "failed");
  EXPECT_EQ(job(file)->lastError, QString::fromUtf8(JobQueue::kStoppedWhileReading));
  EXPECT_TRUE(passBQueue(db(), nullptr).isEmpty());
  EXPECT_EQ(status(file), "passA");
  EXPECT_TRUE(found("quickword"));
  EXPECT_EQ(deep->setAside(), 1);
  EXPECT_EQ(deep->progress().message,
            "Done, except 1 file that could not be read in full. Its reason is under “Could not be read”, with Try "
            "them again.");
  FailedReads failed(db());
  EXPECT_EQ(failed.retryable(), 1);
  EXPECT_EQ(failed.filesOf(QString::fromUtf8(JobQueue::kStoppedWhileReading)), QStringList{"deadly.pdf"});
}

TEST_F(PassBTest, KillingTheProcessLosesNoPassage) {
  struct Case {
    int killAt;
    qint64 deepPages;
    const char* foundWord;
    const char* lostWord;
  };
  // Killed in the first batch, the quick read's passages stand; killed in the
  // second, the first batch's passages do.
  const Case cases[] = {{5, 0, "quickword", "harbour1"}, {40, 32, "harbour32", "quickword"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.killAt);
    const qint64 file = addPdf(QStringLiteral("killed%1.pdf").arg(c.killAt), pageTexts(70),
                               QStringLiteral("quickword"));
    killedReading(file, c.killAt);
    if (HasFatalFailure()) return;

    EXPECT_EQ(deepPages(file), c.deepPages);
    EXPECT_TRUE(found(c.foundWord));
    EXPECT_FALSE(found(c.lostWord));
    EXPECT_EQ(job(file)->state, "running");
    EXPECT_EQ(job(file)->attempts, 1);
    // At the next start the jobs are settled and the file carries on.
    JobQueue(db()).settleDeepRead();
    EXPECT_EQ(job(file)->attempts, c.deepPages > 0 ? 0 : 1);
    m_source->watch->textPages.clear();
    EXPECT_EQ(runTask(indexer()->indexFile(file, nullptr)), 70 - c.deepPages);
    EXPECT_EQ(m_source->watch->textPages.value(0), c.deepPages + 1);
    EXPECT_TRUE(found("harbour70"));
    EXPECT_FALSE(found("quickword"));
  }
}

// Opens nothing: every open waits for good, as a reader that hangs on its file.
class StuckOpening final : public DocumentSource {
 public:
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString, QString, std::optional<qint64>) override {
    QCoro::Task<> forever = QCoro::sleepFor(std::chrono::hours(1));
    co_await std::move(forever);
    co_return std::unique_ptr<DocumentHandle>();
  }
};

// Run only as the child process of the test below: closes the library while
// the deep read is inside the file it is given, as the program does when its
// window closes, and ends without waiting for the read.
TEST(PassBChild, DISABLED_ClosesWhileReading) {
  const QString path = qEnvironmentVariable("CARTOLAN_CHILD_DATABASE");
  if (path.isEmpty()) GTEST_SKIP() << "run by ClosingTheLibraryInTheMiddleOfAFileGivesItsAttemptBack";
  CartolanDatabase database = CartolanDatabase::open(path);
  const qint64 file = qEnvironmentVariable("CARTOLAN_CHILD_FILE").toLongLong();
  TesseractOcrService ocr(std::nullopt);
  RecordingHost host;
  auto deep = std::make_unique<PassBRunner>(nullptr, database.connection(), std::make_shared<StuckOpening>(), ocr,
                                            &host);
  QCoro::Task<> running = deep->run();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return database.connection().queryInteger(
                   "SELECT count(*) FROM index_job WHERE file_id = ? AND pass = 'B' AND state = 'running'", file) == 1;
      },
      120000));
  deep.reset();
  std::_Exit(0);  // the hanging open is never resumed, as when the program ends
}

TEST_F(PassBTest, ClosingTheLibraryInTheMiddleOfAFileGivesItsAttemptBack) {
  const qint64 file = addPdf(QStringLiteral("closed.pdf"), pageTexts(3));
  // More closings than a file has attempts: none of them is charged to it.
  for (int closing = 1; closing <= JobQueue::kAttemptLimit; ++closing) {
    SCOPED_TRACE(closing);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARTOLAN_CHILD_DATABASE", path("cartolan-index.db"));
    environment.insert("CARTOLAN_CHILD_FILE", QString::number(file));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=PassBChild.DISABLED_ClosesWhileReading"});
    ASSERT_TRUE(child.waitForFinished(300000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString()
                                   << child.readAllStandardError().toStdString();
    ASSERT_TRUE(job(file));
    EXPECT_EQ(job(file)->state, "queued");
    EXPECT_EQ(job(file)->attempts, 0);
    EXPECT_EQ(passBQueue(db(), nullptr), QList<qint64>{file});
  }

  auto deep = runner();
  runTask(deep->run());
  EXPECT_EQ(status(file), "indexed");
  EXPECT_TRUE(found("harbour3"));
  EXPECT_EQ(deep->progress().message, "Finished — every page read.");
}

// Reads through another source as if it read `atOnce` files at once, as
// several PDF workers do; every page a few milliseconds late, and files named
// "stuck" never open.
class SlowSource final : public DocumentSource {
 public:
  SlowSource(std::shared_ptr<DocumentSource> inner, int atOnce) : m_inner(std::move(inner)), m_atOnce(atOnce) {}
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    if (uri.contains(QStringLiteral("stuck"))) {
      QCoro::Task<> forever = QCoro::sleepFor(std::chrono::hours(1));
      co_await std::move(forever);
    }
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_inner->open(uri, ext, size);
    std::unique_ptr<DocumentHandle> handle = co_await std::move(opening);
    if (!handle) co_return std::unique_ptr<DocumentHandle>();
    co_return std::make_unique<SlowHandle>(std::move(handle));
  }
  int readsAtOnce() const override { return m_atOnce; }

 private:
  class SlowHandle final : public DocumentHandle {
   public:
    explicit SlowHandle(std::unique_ptr<DocumentHandle> inner) : m_inner(std::move(inner)) {}
    int pageCount() const override { return m_inner->pageCount(); }
    QCoro::Task<std::optional<QString>> textOfPage(int page) override {
      QCoro::Task<> nap = QCoro::sleepFor(std::chrono::milliseconds(3));
      co_await std::move(nap);
      QCoro::Task<std::optional<QString>> asking = m_inner->textOfPage(page);
      co_return co_await std::move(asking);
    }
    QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
      return m_inner->renderPage(page, edge);
    }
    QCoro::Task<> close() override { return m_inner->close(); }

   private:
    std::unique_ptr<DocumentHandle> m_inner;
  };

  std::shared_ptr<DocumentSource> m_inner;
  int m_atOnce;
};

// Run only as the child process of the test below: the deep read of the whole
// library, three files at once, until it is killed.
TEST(PassBChild, DISABLED_ReadsSeveralAtOnceUntilKilled) {
  const QString path = qEnvironmentVariable("CARTOLAN_CHILD_DATABASE");
  if (path.isEmpty()) GTEST_SKIP() << "run by ADeepReadKilledWithSeveralFilesInFlightReadsEveryPageOnce";
  CartolanDatabase database = CartolanDatabase::open(path);
  auto worker = PdfWorkerClient::create(
      [] { return ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}); });
  auto source = std::make_shared<SlowSource>(std::make_shared<WatchedSource>(worker), 3);
  TesseractOcrService ocr(std::nullopt);
  RecordingHost host;
  PassBRunner deep(nullptr, database.connection(), source, ocr, &host,
                   [] { return std::make_unique<SetMemory>(std::make_shared<MemoryFigures>()); });
  runTask(deep.run());
  ADD_FAILURE() << "the run was meant to hang";
}

// Killed while several files are in flight, at whatever moment the parent sees
// that, the deep read resumes with every page of every file read once: a file
// finished before the kill is not read again, and one cut short carries on
// from its last stored batch.
TEST_F(PassBTest, ADeepReadKilledWithSeveralFilesInFlightReadsEveryPageOnce) {
  QMap<qint64, int> pages;  // file -> page count
  for (int i = 1; i <= 12; ++i) {
    const int count = i % 3 == 0 ? 40 : 3 + i % 4;
    pages.insert(addPdf(QStringLiteral("paper-%1.pdf").arg(i, 2, 10, QChar('0')), pageTexts(count)), count);
  }
  // Two files that never open, last in the queue: a child that outruns the
  // parent ends with them in flight.
  for (int i = 1; i <= 2; ++i) {
    const qint64 stuck = addPdf(QStringLiteral("stuck-%1.pdf").arg(i), pageTexts(2));
    pages.insert(stuck, 2);
    db().execute("INSERT INTO index_job (file_id, pass, priority, state, attempts, updated_at)"
                 " VALUES (?, 'B', 200, 'queued', 0, 0)",
                 stuck);
  }

  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("CARTOLAN_CHILD_DATABASE", path("cartolan-index.db"));
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=PassBChild.DISABLED_ReadsSeveralAtOnceUntilKilled"});
  ASSERT_TRUE(child.waitForStarted());
  bool reached = false;
  for (int i = 0; i < 30000 && !reached && child.state() != QProcess::NotRunning; ++i) {
    reached = db().queryInteger("SELECT count(*) FROM file WHERE index_status = 'indexed'") >= 3 &&
              db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'B' AND state = 'running'") >= 2;
    if (!reached) child.waitForFinished(10);
  }
  ASSERT_TRUE(reached) << child.readAllStandardOutput().toStdString() << child.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(120000));

  const auto lastPageStored = [&](qint64 file) {
    return value("SELECT COALESCE(max(page_to), 0) FROM chunk WHERE file_id = ?", file);
  };
  // What the kill left: every file whole up to its last stored batch.
  QMap<qint64, QString> finished;  // file -> "indexed_at first-passage"
  int inFlight = 0;
  for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
    const qint64 file = it.key();
    const int done = static_cast<int>(deepPages(file));
    if (status(file) == "indexed") {
      EXPECT_EQ(done, it.value());
      finished.insert(file, QString::number(value("SELECT indexed_at FROM file WHERE id = ?", file)) + " " +
                                QString::number(value("SELECT min(id) FROM chunk WHERE file_id = ?", file)));
    } else {
      // Killed before its first batch was stored, after it, or after its last.
      EXPECT_TRUE(done == 0 || done == PassBIndexer::kBatchSize || done == it.value()) << done;
      EXPECT_EQ(foundIn(file, "quickword"), done == 0);
      if (job(file) && job(file)->state == "running") ++inFlight;
    }
    EXPECT_EQ(lastPageStored(file), done);
  }
  EXPECT_GE(finished.size(), 3);
  EXPECT_GE(inFlight, 2);
  EXPECT_LE(inFlight, 3 * PassBRunner::kFilesPerRead);

  // The same documents under names of the same length, read without a kill.
  QMap<qint64, qint64> reference;  // file -> its reference
  for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
    const QString name = texts("SELECT display_name FROM file WHERE id = ?", it.key()).value(0);
    reference.insert(it.key(), addPdf(QString(name).replace(0, 5, QStringLiteral("refer")), pageTexts(it.value())));
  }
  auto deep = runner();
  runTask(deep->run());
  EXPECT_EQ(deep->progress().message, "Finished — every page read.");
  const char* passages =
      "SELECT page_from || '-' || page_to || ' ' || char_from || '-' || char_to FROM chunk WHERE file_id = ? ORDER BY ord";
  for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
    const qint64 file = it.key();
    SCOPED_TRACE(file);
    EXPECT_EQ(status(file), "indexed");
    EXPECT_FALSE(foundIn(file, "quickword"));
    EXPECT_EQ(lastPageStored(file), it.value());
    EXPECT_EQ(texts(passages, file), texts(passages, reference[file]));
    EXPECT_EQ(job(file)->attempts, 0);
    if (finished.contains(file)) {
      EXPECT_EQ(QString::number(value("SELECT indexed_at FROM file WHERE id = ?", file)) + " " +
                    QString::number(value("SELECT min(id) FROM chunk WHERE file_id = ?", file)),
                finished[file]);
    }
  }
}

// After a death with eight files in flight, and with two suspects of an older
// death marked as an older Cartolan marked them, the rest of the library is
// read first and then each group of suspects by itself, its files at once:
// the files in flight are never of two groups, and nobody is charged.
TEST_F(PassBTest, TheSuspectsOfADeathAreReadGroupByGroupSeveralAtOnce) {
  QMap<qint64, QString> groupOf;  // file -> the group the test expects it in
  const auto add = [&](const QString& group, int i) {
    const qint64 file = addPdf(QStringLiteral("%1-%2.pdf").arg(group).arg(i), pageTexts(4));
    groupOf.insert(file, group);
    return file;
  };
  for (int i = 1; i <= 4; ++i) add(QStringLiteral("other"), i);
  for (int i = 1; i <= 2; ++i) {
    const qint64 file = add(QStringLiteral("older"), i);
    db().execute("INSERT INTO index_job (file_id, pass, state, attempts, updated_at, progress_mark)"
                 " VALUES (?, 'B', 'queued', 0, 1, -2)",
                 file);
  }
  // Left running by a process that died reading them, in this order.
  for (int i = 1; i <= 8; ++i) {
    const qint64 file = add(i <= 4 ? QStringLiteral("first") : QStringLiteral("second"), i);
    db().execute("INSERT INTO index_job (file_id, pass, state, attempts, updated_at, progress_mark)"
                 " VALUES (?, 'B', 'running', 1, 1, 0)",
                 file);
  }

  // The files in flight whenever a page is read.
  QList<QList<qint64>> inFlight;
  m_source->watch->beforeText = [&](int) {
    sqlite::Statement running =
        db().prepare("SELECT file_id FROM index_job WHERE pass = 'B' AND state = 'running' ORDER BY file_id");
    QList<qint64> files;
    while (running.step()) files << running.row().integer(0);
    inFlight << files;
  };
  // Nine files at once.
  PassBRunner deep(nullptr, db(), std::make_shared<SlowSource>(m_source, 3), *m_ocr, &m_host,
                   [] { return std::make_unique<SetMemory>(std::make_shared<MemoryFigures>()); });
  runTask(deep.run());
  m_source->watch->beforeText = nullptr;
  EXPECT_EQ(deep.progress().message, "Finished — every page read.");

  QMap<QString, qsizetype> most;  // group -> most files in flight at once
  QStringList order;              // the groups in the order they were read
  for (const QList<qint64>& files : std::as_const(inFlight)) {
    ASSERT_FALSE(files.isEmpty());
    const QString group = groupOf.value(files.first());
    for (const qint64 file : files) EXPECT_EQ(groupOf.value(file), group) << file;
    most[group] = std::max(most.value(group), files.size());
    if (order.isEmpty() || order.last() != group) order << group;
  }
  EXPECT_EQ(most, (QMap<QString, qsizetype>{{"other", 4}, {"older", 2}, {"first", 4}, {"second", 4}}));
  // Each group is read to its end before the next begins.
  EXPECT_EQ(order.size(), 4) << order.join(' ').toStdString();
  EXPECT_EQ(order.value(0), "other");
  for (auto it = groupOf.cbegin(); it != groupOf.cend(); ++it) {
    EXPECT_EQ(status(it.key()), "indexed") << it.key();
    EXPECT_EQ(job(it.key())->attempts, 0) << it.key();
  }
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'B' AND progress_mark < 0"), 0);
}

// Reads like SlowSource, three files at once, in this process; a file named
// "deadly" kills the program as its first page is read.
class DeadlySource final : public DocumentSource {
 public:
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    const bool deadly = uri.contains(QStringLiteral("deadly"));
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_slow.open(uri, ext, size);
    std::unique_ptr<DocumentHandle> handle = co_await std::move(opening);
    if (!handle || !deadly) co_return handle;
    co_return std::make_unique<DeadlyHandle>(std::move(handle));
  }
  int readsAtOnce() const override { return 3; }

 private:
  class DeadlyHandle final : public DocumentHandle {
   public:
    explicit DeadlyHandle(std::unique_ptr<DocumentHandle> inner) : m_inner(std::move(inner)) {}
    int pageCount() const override { return m_inner->pageCount(); }
    QCoro::Task<std::optional<QString>> textOfPage(int) override {
      ::raise(SIGKILL);
      co_return std::nullopt;
    }
    QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
      return m_inner->renderPage(page, edge);
    }
    QCoro::Task<> close() override { return m_inner->close(); }

   private:
    std::unique_ptr<DocumentHandle> m_inner;
  };

  SlowSource m_slow{std::make_shared<SafDocumentSource>(FileByteReader::shared()), 3};
};

// Run only as the child process of the test below: the deep read of the whole
// library, to its end unless it dies.
TEST(PassBChild, DISABLED_ReadsToTheEndUnlessItDies) {
  const QString path = qEnvironmentVariable("CARTOLAN_CHILD_DATABASE");
  if (path.isEmpty()) GTEST_SKIP() << "run by AFileThatKillsTheDeepReadIsSetAsideAloneAndTheOthersAreRead";
  CartolanDatabase database = CartolanDatabase::open(path);
  TesseractOcrService ocr(std::nullopt);
  RecordingHost host;
  PassBRunner deep(nullptr, database.connection(), std::make_shared<DeadlySource>(), ocr, &host,
                   [] { return std::make_unique<SetMemory>(std::make_shared<MemoryFigures>()); });
  runTask(deep.run());
}

// A file the program dies on, read with eight others: each death with others
// in flight is charged to none of them; its suspects are halved down to it,
// read alone it dies three times and is set aside, and every other file is
// read in full.
TEST_F(PassBTest, AFileThatKillsTheDeepReadIsSetAsideAloneAndTheOthersAreRead) {
  QList<qint64> files;
  qint64 deadly = 0;
  for (int i = 1; i <= 9; ++i) {
    if (i == 5)
      deadly = addPdf(QStringLiteral("deadly-05.pdf"), pageTexts(6));
    else
      files << addPdf(QStringLiteral("paper-%1.pdf").arg(i, 2, 10, QChar('0')), pageTexts(6));
  }
  int deaths = 0;
  bool ended = false;
  for (int start = 1; start <= 12 && !ended; ++start) {
    SCOPED_TRACE(start);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CARTOLAN_CHILD_DATABASE", path("cartolan-index.db"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=PassBChild.DISABLED_ReadsToTheEndUnlessItDies"});
    ASSERT_TRUE(child.waitForFinished(300000));
    if (child.exitStatus() == QProcess::NormalExit) {
      EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
      ended = true;
      continue;
    }
    ++deaths;
    // The next start settles the death: nobody else pays for it.
    JobQueue(db()).settleDeepRead();
    for (const qint64 file : files)
      if (job(file)) { EXPECT_EQ(job(file)->attempts, 0) << file; }
  }
  ASSERT_TRUE(ended);
  // Its own three, and the deaths that halved its suspects down to it: at
  // most nine files in flight, then five, three and two.
  EXPECT_GE(deaths, JobQueue::kAttemptLimit);
  EXPECT_LE(deaths, JobQueue::kAttemptLimit + 4);
  ASSERT_TRUE(job(deadly));
  EXPECT_EQ(job(deadly)->state, "failed");
  EXPECT_EQ(job(deadly)->attempts, JobQueue::kAttemptLimit);
  EXPECT_EQ(job(deadly)->lastError, QString::fromUtf8(JobQueue::kStoppedWhileReading));
  for (const qint64 file : files) {
    SCOPED_TRACE(file);
    EXPECT_EQ(status(file), "indexed");
    EXPECT_EQ(job(file)->attempts, 0);
    EXPECT_TRUE(foundIn(file, "harbour6"));
  }
}

TEST_F(PassBTest, ALargePdfIsReadAcrossTheWorkersAndStoredAsInOne) {
  auto workers = PdfWorkerPool::create(
      [] { return ProcessPdfWorkerChannel::start(QStringLiteral(CARTOLAN_EXE), {QStringLiteral("--pdf-worker")}); }, 2);
  auto pooled = std::make_shared<WatchedSource>(workers);
  QList<int> textPages;
  pooled->watch->beforeText = [&](int page) { textPages << page; };
  const qint64 inTwo = addPdf(QStringLiteral("lanes-a.pdf"), pageTexts(70));
  const qint64 inOne = addPdf(QStringLiteral("lanes-b.pdf"), pageTexts(70));
  PassBIndexer reader(db(), pooled, *m_ocr, std::make_unique<SetMemory>(std::make_shared<MemoryFigures>()));
  EXPECT_EQ(runTask(reader.indexFile(inTwo, nullptr, 2)), 70);
  // Opened in both workers, every page asked for once.
  EXPECT_EQ(pooled->watch->opens, 2);
  EXPECT_EQ(pooled->watch->closes, 2);
  EXPECT_EQ(workers->runningWorkers(), 2);
  std::sort(textPages.begin(), textPages.end());
  QList<int> everyPage;
  for (int page = 1; page <= 70; ++page) everyPage << page;
  EXPECT_EQ(textPages, everyPage);

  // Cut by the memory ceiling, the document is opened again in one lane only.
  const qint64 cut = addPdf(QStringLiteral("lanes-c.pdf"), pageTexts(40));
  auto memory = std::make_shared<MemoryFigures>();
  memory->resident = 1024;
  pooled->watch->opens = pooled->watch->closes = 0;
  pooled->watch->beforeText = [&](int page) {
    if (page == 8) memory->resident = 3 * 1024 * 1024;
  };
  PassBIndexer cutReader(db(), pooled, *m_ocr, std::make_unique<SetMemory>(memory));
  EXPECT_EQ(runTask(cutReader.indexFile(cut, nullptr, 2)), 40);
  EXPECT_EQ(pooled->watch->opens, 3);
  EXPECT_EQ(pooled->watch->closes, 3);
  EXPECT_EQ(status(cut), "indexed");
  EXPECT_EQ(job(cut)->attempts, 0);
  EXPECT_FALSE(job(cut)->lastError);
  for (int page = 1; page <= 40; ++page) EXPECT_TRUE(foundIn(cut, QStringLiteral("harbour%1").arg(page))) << page;
  runTask(workers->shutdown());

  // The same pages read in one lane give the same passages.
  EXPECT_EQ(runTask(indexer()->indexFile(inOne, nullptr)), 70);
  const char* passages =
      "SELECT page_from || '-' || page_to || ' ' || char_from || '-' || char_to FROM chunk WHERE file_id = ? ORDER BY ord";
  ASSERT_FALSE(texts(passages, inTwo).isEmpty());
  EXPECT_EQ(texts(passages, inTwo), texts(passages, inOne));
  for (int page = 1; page <= 70; ++page) EXPECT_TRUE(foundIn(inTwo, QStringLiteral("harbour%1").arg(page))) << page;
  EXPECT_EQ(deepPages(inTwo), 70);
  EXPECT_EQ(status(inTwo), "indexed");
}

TEST_F(PassBTest, FilesOpenInAWorkerThatAnotherFileEndedAreReadAgainUncharged) {
  // One worker holds every file in flight; the fake worker dies on any page of
  // a crash.pdf, so the files open beside it lose their worker through no
  // fault of their own.
  test::WorkerStarts starts;
  auto client = PdfWorkerClient::create([&starts] {
    return test::startCounted(QStringLiteral(CARTOLAN_FAKE_PDF_WORKER), {QStringLiteral("serve")}, &starts);
  });
  auto oneWorker = std::make_shared<WorkerPdfDocumentSource>(
      std::make_unique<SafDocumentSource>(FileByteReader::shared()), client);
  auto crowded = std::make_shared<SlowSource>(oneWorker, 2);
  const qint64 crashing = addPdf(QStringLiteral("crash.pdf"), pageTexts(3));
  QList<qint64> bystanders;
  for (int i = 1; i <= 3; ++i) bystanders << addPdf(QStringLiteral("beside%1.pdf").arg(i), pageTexts(3));

  PassBRunner deep(nullptr, db(), crowded, *m_ocr, &m_host,
                   [] { return std::make_unique<SetMemory>(std::make_shared<MemoryFigures>()); });
  runTask(deep.run());

  EXPECT_GE(starts.count, 2);
  const std::optional<Job> culprit = job(crashing);
  ASSERT_TRUE(culprit);
  EXPECT_EQ(culprit->attempts, 1);
  ASSERT_TRUE(culprit->lastError);
  EXPECT_TRUE(culprit->lastError->startsWith("The PDF helper stopped while reading this file ("))
      << culprit->lastError->toStdString();
  EXPECT_EQ(status(crashing), "passA");
  for (const qint64 file : bystanders) {
    EXPECT_EQ(status(file), "indexed") << file;
    EXPECT_EQ(deepPages(file), 3) << file;
    const std::optional<Job> read = job(file);
    ASSERT_TRUE(read) << file;
    EXPECT_EQ(read->attempts, 0) << file;
    EXPECT_FALSE(read->lastError) << file;
  }
  runTask(client->shutdown());
}

TEST_F(PassBTest, FilesInFlightThatFailLikeTheStreakAreNotChargedEither) {
  QList<qint64> files;
  for (int i = 1; i <= 12; ++i) {
    const QString name = QStringLiteral("damaged%1.pdf").arg(i, 2, 10, QChar('0'));
    ASSERT_TRUE(QFile::copy(fixture("pdf/letter-truncated.pdf"), path(name)));
    files << addQuickRead(name, 1);
  }
  auto slow = std::make_shared<SlowSource>(m_source, 2);
  const int atOnce = 2 * PassBRunner::kFilesPerRead;
  PassBRunner deep(nullptr, db(), slow, *m_ocr, &m_host,
                   [] { return std::make_unique<SetMemory>(std::make_shared<MemoryFigures>()); });
  runTask(deep.run());

  EXPECT_EQ(deep.progress().message,
            "Stopped: the same error on 5 files in a row. This is a fault in Cartolan, not in your files — nothing "
            "was set aside, and they will be read once it is fixed. The error: This PDF is damaged or is not a PDF, "
            "and cannot be read.");
  int tried = 0;
  for (const qint64 file : files) {
    if (!job(file)) continue;
    ++tried;
    EXPECT_EQ(job(file)->attempts, 0) << file;
    EXPECT_EQ(job(file)->state, "queued") << file;
  }
  // The streak's five and at most the files read beside the fifth; no file after.
  EXPECT_GE(tried, 5);
  EXPECT_LE(tried, 5 + atOnce - 1);
  for (int i = 5 + atOnce - 1; i < files.size(); ++i) EXPECT_FALSE(job(files[i])) << i;
  EXPECT_EQ(deep.setAside(), 0);
  EXPECT_EQ(passBQueue(db(), nullptr).size(), 12);
  EXPECT_EQ(m_host.calls.last(), "stop");
}

TEST_F(PassBTest, MemoryCeilingCutsTheBatchAndReopensTheDocument) {
  struct Case {
    const char* name;
    std::function<void(MemoryFigures&)> duringPageEight;
    int opens;
    int deepPages;
    bool kept;  // the cut stays as the file's error
  };
  const Case cases[] = {
      // The document grew the process: reopened, its growth counts from there.
      {"growth", [](MemoryFigures& m) { m.resident = 3 * 1024 * 1024; }, 2, 20, false},
      // The device stays short of memory: no page after reopening, left for later.
      {"low", [](MemoryFigures& m) { m.available = 1024; }, 2, 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 file = addPdf(QStringLiteral("%1.pdf").arg(c.name), pageTexts(20));
    db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'm', 1, 1.0, x'01')", file);
    auto memory = std::make_shared<MemoryFigures>();
    memory->resident = 1024;
    m_source->watch->opens = m_source->watch->closes = 0;
    m_source->watch->beforeText = [&](int page) {
      if (page == 8) c.duringPageEight(*memory);
    };
    EXPECT_EQ(runTask(indexer(nullptr, memory)->indexFile(file, nullptr)), c.deepPages);
    m_source->watch->beforeText = nullptr;
    EXPECT_EQ(m_source->watch->opens, c.opens);
    EXPECT_EQ(m_source->watch->closes, c.opens);
    EXPECT_EQ(deepPages(file), c.deepPages);
    EXPECT_EQ(job(file)->attempts, c.kept ? 1 : 0);
    EXPECT_EQ(job(file)->lastError.has_value(), c.kept);
    // The cut batch replaced the quick read's passages: their vector went with them.
    EXPECT_EQ(value("SELECT count(*) FROM file_vec WHERE file_id = ?", file), 0);
  }
}

TEST_F(PassBTest, ShortOfMemoryBeforeAnyPageChargesNoAttemptAndReadsOnceMemoryIsBack) {
  const qint64 first = addPdf(QStringLiteral("first.pdf"), pageTexts(3));
  const qint64 second = addPdf(QStringLiteral("second.pdf"), pageTexts(4));
  auto memory = std::make_shared<MemoryFigures>();
  memory->available = 512 * 1024;  // half a GiB, below the floor

  // More runs than a file has attempts: none of them is charged to a file.
  for (int run = 1; run <= 4; ++run) {
    SCOPED_TRACE(run);
    m_host.calls.clear();
    auto deep = runner(nullptr, memory);
    runTask(deep->run());
    EXPECT_EQ(deep->progress().message,
              "Stopped: the device was down to 0,5 GB of free memory. Every page already read is kept and nothing "
              "was set aside — start again when more memory is free to carry on.");
    EXPECT_FALSE(deep->stopped());
    ASSERT_TRUE(job(first));
    EXPECT_EQ(job(first)->attempts, 0);
    EXPECT_EQ(job(first)->state, "queued");
    EXPECT_FALSE(job(second));
    EXPECT_EQ(deep->setAside(), 0);
    EXPECT_EQ(deepPages(first), 0);
    EXPECT_TRUE(foundIn(first, "quickword"));
    EXPECT_EQ(m_host.calls.last(), "stop");
  }

  memory->available = 8 * 1024 * 1024;
  auto deep = runner(nullptr, memory);
  runTask(deep->run());
  EXPECT_EQ(deep->progress().message, "Finished — every page read.");
  EXPECT_EQ(status(first), "indexed");
  EXPECT_EQ(status(second), "indexed");
  EXPECT_TRUE(foundIn(second, "harbour4"));
}

TEST_F(PassBTest, FiveFilesFailingAlikeStopTheRunAndKeepTheirAttempts) {
  QList<qint64> files;
  for (int i = 1; i <= 6; ++i) {
    const QString name = QStringLiteral("damaged%1.pdf").arg(i);
    ASSERT_TRUE(QFile::copy(fixture("pdf/letter-truncated.pdf"), path(name)));
    files << addQuickRead(name, 1);
  }
  auto deep = runner();
  runTask(deep->run());

  const PassBProgress& progress = deep->progress();
  EXPECT_FALSE(progress.running);
  ASSERT_TRUE(progress.message);
  EXPECT_EQ(*progress.message,
            "Stopped: the same error on 5 files in a row. This is a fault in Cartolan, not in your files — nothing "
            "was set aside, and they will be read once it is fixed. The error: This PDF is damaged or is not a PDF, "
            "and cannot be read.");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(job(files[i])) << i;
    EXPECT_EQ(job(files[i])->attempts, 0) << i;
    EXPECT_EQ(job(files[i])->state, "queued") << i;
    EXPECT_EQ(job(files[i])->lastError, "This PDF is damaged or is not a PDF, and cannot be read.");
  }
  EXPECT_FALSE(job(files[5]));
  EXPECT_EQ(deep->setAside(), 0);
  EXPECT_FALSE(deep->stopped());
  EXPECT_EQ(passBQueue(db(), nullptr).size(), 6);
  EXPECT_EQ(m_host.calls.value(0), "start Reading your library in full");
  EXPECT_EQ(m_host.calls.last(), "stop");
  EXPECT_TRUE(SettingsRepository(db()).timestamp(QStringLiteral("deep_read_last_finished_at")));
}

// PDFs read in this process through an engine of the test's own.
class InProcessPdfs final : public DocumentSource {
 public:
  InProcessPdfs(PdfEngine& engine, std::shared_ptr<const ByteReader> reader) : m_engine(engine), m_reader(std::move(reader)) {}
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString, std::optional<qint64> size) override {
    return PdfHandle::open(m_engine, m_reader, std::move(uri), size);
  }

 private:
  PdfEngine& m_engine;
  std::shared_ptr<const ByteReader> m_reader;
};

// When no PDF worker can be had: a PDF that hangs the engine costs one time-out,
// the files after it fail at once with one message until the run stops on it,
// and once the engine is free again the next run reads them.
TEST_F(PassBTest, APdfThatHangsTheInProcessEngineStopsTheRunWithOneMessage) {
  const qint64 hung = addPdf(QStringLiteral("hangs.pdf"), pageTexts(1));
  QList<qint64> files;
  for (int i = 1; i <= 6; ++i) files << addPdf(QStringLiteral("after%1.pdf").arg(i), pageTexts(2));
  auto reader = std::make_shared<test::HeldReader>(QStringLiteral("hangs.pdf"));
  // Far above what a two-page PDF takes on a busy machine; only the held file
  // reaches it.
  PdfEngine engine(std::chrono::seconds(20));
  auto source = std::make_shared<InProcessPdfs>(engine, reader);
  auto memory = [] { return std::make_unique<SetMemory>(std::make_shared<MemoryFigures>()); };
  {
    PassBRunner deep(nullptr, db(), source, *m_ocr, &m_host, memory);
    runTask(deep.run());
    ASSERT_TRUE(deep.progress().message);
    EXPECT_EQ(*deep.progress().message,
              "Stopped: the same error on 5 files in a row. This is a fault in Cartolan, not in your files — nothing "
              "was set aside, and they will be read once it is fixed. The error: PDFs cannot be read now: the PDF "
              "reader is stuck on an earlier PDF. Start Cartolan again to read them.");
    EXPECT_EQ(job(hung)->lastError, "This PDF took longer than 20 seconds to read and was given up.");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(job(files[i])->attempts, 0) << i;
    EXPECT_FALSE(job(files[5]));
  }

  reader->letGo();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.isStuck(); }, 60000));
  PassBRunner again(nullptr, db(), source, *m_ocr, &m_host, memory);
  runTask(again.run());
  for (const qint64 file : files) EXPECT_EQ(status(file), "indexed") << file;
}

TEST_F(PassBTest, PasswordProtectedPdfIsSetAsideAtOnce) {
  ASSERT_TRUE(QFile::copy(fixture("pdf/letter-password.pdf"), path("locked.pdf")));
  const qint64 locked = addQuickRead(QStringLiteral("locked.pdf"), 4);
  const qint64 open = addPdf(QStringLiteral("open.pdf"), pageTexts(2));
  auto deep = runner();
  QList<PassBProgress> published;
  QObject::connect(deep.get(), &PassBRunner::changed, [&] { published << deep->progress(); });
  runTask(deep->run());

  EXPECT_EQ(job(locked)->attempts, 3);
  EXPECT_EQ(job(locked)->state, "failed");
  EXPECT_TRUE(job(locked)->lastError->contains("password"));
  EXPECT_EQ(status(open), "indexed");
  EXPECT_EQ(deep->setAside(), 1);
  EXPECT_EQ(deep->remaining(), std::make_pair(qint64(0), qint64(0)));
  ASSERT_FALSE(published.isEmpty());
  EXPECT_EQ(published.last(),
            (PassBProgress{false, 2, std::nullopt,
                           QStringLiteral("Done, except 1 file that could not be read in full. Its reason is under "
                                          "“Could not be read”, with Try them again.")}));
  // Files are read in queue order: fewer pages first.
  QStringList names;
  for (const PassBProgress& p : published)
    if (p.currentName && (names.isEmpty() || names.last() != *p.currentName)) names << *p.currentName;
  EXPECT_EQ(names, (QStringList{"open.pdf", "locked.pdf"}));
  EXPECT_TRUE(m_host.calls.contains("update Reading your library · 2 of 2 100"));
}

TEST_F(PassBTest, AFileLongerThanTheTextBudgetIsReadInPartAndSaysSo) {
  // One long line past the budget, with a word only at its very end.
  const qint64 longOne = addQuickRead(QStringLiteral("long.txt"), 1);
  {
    QFile text(path(QStringLiteral("long.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write(QByteArray(kExtractedTextBudget + 1000, 'a'));
    text.write(" endword");
  }
  const qint64 whole = addQuickRead(QStringLiteral("short.txt"), 1);
  {
    QFile text(path(QStringLiteral("short.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("A short note about the harbour.");
  }
  auto deep = runner();
  runTask(deep->run());

  EXPECT_EQ(status(longOne), "indexed");  // stored as far as it was read
  EXPECT_EQ(job(longOne)->state, "done");
  EXPECT_EQ(job(longOne)->lastError,
            "This file is longer than Cartolan reads from one file: the first 4.194.304 characters are searchable.");
  EXPECT_FALSE(found("endword"));
  EXPECT_EQ(job(whole)->lastError, std::nullopt);
  EXPECT_EQ(deep->setAside(), 1);
  EXPECT_EQ(deep->progress().message,
            "Done, except 1 file that could not be read in full. Its reason is under “Could not be read”, with Try "
            "them again.");
}

TEST_F(PassBTest, StopDuringAFileKeepsItsPagesAndTheFileInTheQueue) {
  const qint64 first = addPdf(QStringLiteral("first.pdf"), pageTexts(40));
  const qint64 second = addPdf(QStringLiteral("second.pdf"), pageTexts(41));
  auto deep = runner();
  m_source->watch->beforeText = [&](int page) {
    if (page == 10) deep->stop();
  };
  runTask(deep->run());

  EXPECT_TRUE(deep->stopped());
  EXPECT_EQ(deep->progress().pagesRead, 32);
  EXPECT_EQ(*deep->progress().message,
            "Stopped. Every page already read is kept.");
  EXPECT_EQ(deepPages(first), 32);
  EXPECT_EQ(status(first), "passA");
  EXPECT_EQ(job(first)->state, "done");
  EXPECT_EQ(job(first)->attempts, 0);
  EXPECT_FALSE(job(second));
  EXPECT_EQ(passBQueue(db(), nullptr), (QList<qint64>{first, second}));
  EXPECT_EQ(deep->remaining(), std::make_pair(qint64(2), qint64(8 + 41)));

  // Started again, it carries on and says what is left.
  m_source->watch->beforeText = nullptr;
  runTask(deep->run());
  EXPECT_EQ(*deep->progress().message, "Finished — every page read.");
  EXPECT_EQ(deep->progress().pagesRead, 8 + 41);
}

// Files still waiting for their quick read have no page read at all: a deep
// read that ran out of work does not say that every page is read.
TEST_F(PassBTest, FilesWaitingForTheQuickReadAreNotCalledRead) {
  const qint64 done = addPdf(QStringLiteral("done.pdf"), pageTexts(1));
  db().execute("UPDATE file SET index_status = 'indexed' WHERE id = ?", done);
  const auto waiting = [&](const char* name) {
    const qint64 id = addPdf(QString::fromLatin1(name), pageTexts(1));
    db().execute("UPDATE file SET index_status = 'pending' WHERE id = ?", id);
  };
  waiting("first.pdf");
  auto deep = runner();
  runTask(deep->run());
  EXPECT_EQ(*deep->progress().message, "Nothing is left to read in full for now; 1 file still waits for Quick indexing.");
  waiting("second.pdf");
  runTask(deep->run());
  EXPECT_EQ(*deep->progress().message,
            "Nothing is left to read in full for now; 2 files still wait for Quick indexing.");
}

TEST_F(PassBTest, EmptyQueueEndsWithoutMaintenanceOrNotice) {
  const qint64 done = addPdf(QStringLiteral("done.pdf"), pageTexts(1));
  db().execute("UPDATE file SET index_status = 'indexed' WHERE id = ?", done);
  auto deep = runner();
  runTask(deep->run());
  EXPECT_EQ(deep->progress(), (PassBProgress{false, 0, std::nullopt, QStringLiteral("Finished — every page read.")}));
  EXPECT_TRUE(m_host.calls.isEmpty());
  EXPECT_FALSE(SettingsRepository(db()).text(QStringLiteral("deep_read_last_finished_at")));
}

TEST_F(PassBTest, ChangedHeadOfPassagesDropsTheVector) {
  const QStringList pages = pageTexts(2);
  ASSERT_TRUE(test::makePdf(path("same.pdf"), pages));
  // The quick read of a two-page file read both pages: the same text as the deep read's.
  TextAssembly same;
  same.addPreamble(QStringLiteral("same"));
  auto document = runTask(m_source->open(path("same.pdf"), QStringLiteral("pdf"), std::nullopt));
  for (int n = 1; n <= 2; ++n) same.addTextPage(n, runTask(document->textOfPage(n))->trimmed());
  runTask(document->close());
  const qint64 kept = addQuickRead(QStringLiteral("same.pdf"), 2, same.text());
  const qint64 changed = addPdf(QStringLiteral("changed.pdf"), pages, QStringLiteral("an older reading"));
  for (const qint64 file : {kept, changed})
    db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'm', 1, 1.0, x'01')", file);

  auto reader = indexer();
  for (const qint64 file : {kept, changed}) runTask(reader->indexFile(file, nullptr));
  EXPECT_EQ(value("SELECT count(*) FROM file_vec WHERE file_id = ?", kept), 1);
  EXPECT_EQ(value("SELECT count(*) FROM file_vec WHERE file_id = ?", changed), 0);

  // The vector goes in the batch's own transaction: when it cannot be
  // dropped, the batch is not stored either, and the vector still belongs to
  // the passages beside it.
  const qint64 held = addPdf(QStringLiteral("held.pdf"), pages, QStringLiteral("an older reading"));
  db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'm', 1, 1.0, x'01')", held);
  db().execute("CREATE TRIGGER hold_vectors BEFORE DELETE ON file_vec BEGIN SELECT RAISE(ABORT, 'held'); END");
  EXPECT_ANY_THROW(runTask(reader->indexFile(held, nullptr)));
  EXPECT_EQ(value("SELECT count(*) FROM file_vec WHERE file_id = ?", held), 1);
  EXPECT_EQ(deepPages(held), 0);
  EXPECT_TRUE(foundIn(held, "reading"));
  EXPECT_FALSE(foundIn(held, "harbour1"));
}

TEST_F(PassBTest, ErrorTextsAreCutForTheJobAndTheMessage) {
  struct Case {
    QString error;
    QString stored;
  };
  const QString long300 = QString(300, QLatin1Char('e'));
  const Case cases[] = {
      {long300, long300},
      {long300 + "f", long300 + "…"},
  };
  for (const Case& c : cases) {
    const qint64 file = addPdf(QStringLiteral("e%1.pdf").arg(c.error.size()), pageTexts(1));
    m_source->watch->beforeText = [&](int) { throw UserError(c.error); };
    auto deep = runner();
    runTask(deep->run());
    EXPECT_EQ(job(file)->lastError, c.stored);
    EXPECT_EQ(job(file)->attempts, 1);
    db().execute("UPDATE file SET index_status = 'indexed' WHERE id = ?", file);
  }

  EXPECT_EQ(PassBRunner::shortText(QStringLiteral("  first line  \nsecond")), "first line");
  EXPECT_EQ(PassBRunner::shortText(QString(140, QLatin1Char('a'))), QString(140, QLatin1Char('a')));
  EXPECT_EQ(PassBRunner::shortText(QString(141, QLatin1Char('a'))), QString(140, QLatin1Char('a')) + "…");
  // Never half a character: a pair straddling the cut is left out whole.
  const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80");
  EXPECT_EQ(PassBRunner::shortText(QString(139, QLatin1Char('a')) + pair), QString(139, QLatin1Char('a')) + "…");
}

}  // namespace
}  // namespace cartolan
