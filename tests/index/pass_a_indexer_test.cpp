// The quick read of one file and the runner that drains the pass-A jobs: which
// pages are taken from the text layer and which are recognised, what is stored
// for the file, and how failures are kept with the job.
#include <gtest/gtest.h>

#include <QTimer>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QSet>
#include <QStringEncoder>
#include <QTest>
#include <QCoroTimer>
#include <algorithm>
#include <chrono>
#include <functional>

#include "data/file_repository.h"
#include "data/job_queue.h"
#include "data/sqlite/connection.h"
#include "data/user_error.h"
#include "index/apart_wait.h"
#include "index/byte_reader.h"
#include "index/chunk_repository.h"
#include "index/document_source.h"
#include "index/failure_judge.h"
#include "index/kept_pages.h"
#include "index/ocr_service.h"
#include "index/pass_a_indexer.h"
#include "index/pass_a_runner.h"
#include "index/passage_store_fixture.h"
#include "index/pdf_worker_client.h"
#include "index/tesseract_ocr_service.h"
#include "index/text_quality.h"
#include "index/wakeup.h"
#include "index/worker_pdf_document_source.h"
#include "search/search_repository.h"
#include "support/fixtures.h"
#include "support/statement_log.h"
#include "support/pdf_worker_starts.h"
#include "support/run_task.h"
#include "data/sqlite/work_tripwire.h"

namespace cartolan {
namespace {

using test::await;
using test::runTask;

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

// A document made of scripted pages. A page's image carries its page number in
// its width (100 + page), so that the scripted OCR knows which page it sees.
struct ScriptedDocument {
  int pageCount = 1;
  QMap<int, QString> texts;     // text layer; pages absent here have none
  QSet<int> unrenderable;       // pages that give no image
  QSet<int> tiny;               // pages drawn 20 pixels high
  std::optional<DocumentMetadata> metadata;
  bool failsWhileReading = false;
  QString failure = QStringLiteral("The page tree is damaged");  // the error when it fails
  // What the pages are drawn in, which the scripted OCR reads back as their
  // letters ('w' for the default 0xff).
  char ink = char(0xff);
};

class ScriptedHandle : public DocumentHandle {
 public:
  ScriptedHandle(ScriptedDocument document, QList<int>* rendered, bool* closed)
      : m_document(std::move(document)), m_rendered(rendered), m_closed(closed) {}
  int pageCount() const override { return m_document.pageCount; }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override {
    if (m_document.failsWhileReading) throw UserError(m_document.failure);
    if (!m_document.texts.contains(page)) co_return std::nullopt;
    co_return m_document.texts.value(page);
  }
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
    EXPECT_TRUE(edge == PassAIndexer::kRenderEdge || edge == 160) << edge;
    if (edge == PassAIndexer::kRenderEdge) m_rendered->append(page);
    if (m_document.unrenderable.contains(page)) co_return std::nullopt;
    const int width = 100 + page;
    const int height = m_document.tiny.contains(page) ? 20 : 100;
    QByteArray pixels(width * height * 4, m_document.ink);
    for (qsizetype alpha = 3; alpha < pixels.size(); alpha += 4) pixels[alpha] = char(0xff);
    co_return RenderedPage{pixels, width, height};
  }
  QCoro::Task<> close() override {
    *m_closed = true;
    co_return;
  }

 private:
  ScriptedDocument m_document;
  QList<int>* m_rendered;
  bool* m_closed;
};

class ScriptedMetadataHandle final : public ScriptedHandle, public DocumentMetadataSource {
 public:
  ScriptedMetadataHandle(ScriptedDocument document, QList<int>* rendered, bool* closed)
      : ScriptedHandle(document, rendered, closed), m_metadata(*document.metadata) {}
  const DocumentMetadata& metadata() const override { return m_metadata; }

 private:
  DocumentMetadata m_metadata;
};

class ScriptedSource final : public DocumentSource {
 public:
  QMap<QString, ScriptedDocument> documents;  // by uri; unknown uris give none
  QSet<QString> gone;                          // uris no longer there
  QList<int> rendered;
  bool closed = false;
  int opens = 0;

  bool isThere(const QString& uri) const override { return !gone.contains(uri); }

  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString, std::optional<qint64>) override {
    ++opens;
    if (!documents.contains(uri)) co_return std::unique_ptr<DocumentHandle>();
    const ScriptedDocument& document = documents[uri];
    if (document.metadata) co_return std::make_unique<ScriptedMetadataHandle>(document, &rendered, &closed);
    co_return std::make_unique<ScriptedHandle>(document, &rendered, &closed);
  }
};

// Recognises the scripted pages: each page gives one line of `lineLength`
// characters, except the pages in `failing`; the blank self-test page fails
// when `selfTestFails`.
class ScriptedOcr final : public OcrService {
 public:
  QMap<int, int> lineLength;  // page → characters; pages absent here give 150
  QMap<int, double> confidence;
  QSet<int> failing;
  QSet<int> overrunning;  // pages that run past their time
  QSet<int> stopsOnce;  // pages whose first recognition is stopped, as a pause stops it
  bool selfTestFails = false;
  int selfTests = 0;
  QList<int> recognisedPages;
  std::function<void(int page)> onRecognised;

  QCoro::Task<OcrPage> recognize(QByteArray bgra, int width, int height,
                                 std::optional<std::chrono::milliseconds>) override {
    if (width == 32 && height == 32) {
      ++selfTests;
      if (selfTestFails) throw UserError(QStringLiteral("engine missing"));
      co_return OcrPage{{}, width, height};
    }
    const int page = width - 100;
    if (failing.contains(page)) throw UserError(QStringLiteral("page %1 unreadable").arg(page));
    if (overrunning.contains(page)) throw RecognitionOverran();
    if (stopsOnce.remove(page)) throw RecognitionStopped();
    recognisedPages.append(page);
    if (onRecognised) onRecognised(page);
    const char ink = bgra.isEmpty() || bgra[0] == char(0xff) ? 'w' : bgra[0];
    OcrLine line{QString(lineLength.value(page, 150), QLatin1Char(ink)), 1, 2, 30, 10,
                 confidence.value(page, 0.9)};
    co_return OcrPage{{line}, width, height};
  }
};

struct FileRow {
  qint64 pageCount, textLayerPages, scannedPages, pagesDone, rejected, readRecipe;
  QString status;
  std::optional<QString> author, title;
};

class PassATest : public test::PassageStoreTest {
 protected:
  void SetUp() override {
    PassageStoreTest::SetUp();
    m_source = std::make_shared<ScriptedSource>();
  }

  qint64 addScripted(const QString& name, ScriptedDocument document) {
    const qint64 id = addFile(name);
    m_source->documents.insert(path(name), std::move(document));
    return id;
  }

  test::Outcome<int> indexFile(qint64 fileId) {
    PassAIndexer indexer(db(), m_source, m_ocr, [] { return qint64(1000); });
    return await(indexer.indexFile(fileId));
  }

  FileRow fileRow(qint64 id) {
    sqlite::Statement s = db().prepare(
        "SELECT page_count, text_layer_pages, scanned_pages, pages_done, text_layer_rejected, read_recipe,"
        " index_status, author, doc_title FROM file WHERE id = ?");
    s.bindAll(id);
    EXPECT_TRUE(s.step());
    const sqlite::Row r = s.row();
    return FileRow{r.integer(0), r.integer(1), r.integer(2), r.integer(3), r.integer(4),
                   r.integer(5), r.text(6), r.optionalText(7), r.optionalText(8)};
  }

  // page_no:text_source of the file's page rows.
  QStringList pageRows(qint64 id) {
    return texts("SELECT page_no || ':' || text_source FROM page WHERE file_id = ? ORDER BY page_no", id);
  }

  std::shared_ptr<ScriptedSource> m_source;
  ScriptedOcr m_ocr;
};

QString words(int characters) {
  QString text;
  while (text.size() < characters) text += QStringLiteral("harbour ");
  return text;
}

TEST(PassAIndexerNames, TitleFromFileName) {
  const QList<std::pair<QString, QString>> cases = {
      {"annual_report--2021.final.pdf", "annual report 2021 final"},
      {"Letter to Ana.docx", "Letter to Ana"},
      {"no extension", "no extension"},
      {"  spaced \t out  .txt", "spaced out"},
      {"___.pdf", ""},
  };
  for (const auto& [name, title] : cases) {
    EXPECT_EQ(PassAIndexer::titleFromFileName(name), title) << name.toStdString();
  }
  // A leading "." is not an extension, so nothing is cut; it is a separator all the same.
  EXPECT_EQ(PassAIndexer::titleFromFileName(".profile"), "profile");
}

TEST(PassAIndexerNames, TidyMetadata) {
  EXPECT_EQ(PassAIndexer::tidyMetadata(QString("  Ana Lima ")), "Ana Lima");
  for (const char* junk : {"", "   ", "Unknown", "ADMIN", " Normal.dotm ", "Microsoft Word", "n/a", "Title"})
    EXPECT_EQ(PassAIndexer::tidyMetadata(QString(junk)), std::nullopt) << junk;
  EXPECT_EQ(PassAIndexer::tidyMetadata(QString(200, 'a')), QString(200, 'a'));
  EXPECT_EQ(PassAIndexer::tidyMetadata(QString(201, 'a')), std::nullopt);
  EXPECT_EQ(PassAIndexer::tidyMetadata(std::nullopt), std::nullopt);
}

TEST_F(PassATest, APdfWithoutUsableTextIsRecognisedFromPageOne) {
  ScriptedDocument scan;
  scan.pageCount = 30;
  for (int page = 1; page <= 16; ++page) scan.texts.insert(page, QString(99, 'x'));
  m_ocr.lineLength = {{1, 40}, {2, 150}, {3, 150}};
  const qint64 id = addScripted("scan.pdf", scan);
  ASSERT_TRUE(indexFile(id).value.has_value());
  // Page 1 holds too little to count towards the four.
  EXPECT_EQ(m_source->rendered, (QList<int>{1, 2, 3, 4, 5}));
  const FileRow row = fileRow(id);
  EXPECT_EQ(row.pageCount, 30);
  EXPECT_EQ(row.textLayerPages, 0);
  EXPECT_EQ(row.scannedPages, 5);
  EXPECT_EQ(row.pagesDone, 5);
  EXPECT_EQ(row.status, "passA");
  EXPECT_TRUE(m_source->closed);
  EXPECT_EQ(texts("SELECT DISTINCT source FROM chunk WHERE file_id = ?", id), QStringList{"ocr"});
}

// A reading stopped in the middle (a pause, a close, the program's death)
// keeps the pages it recognised and the page it drew: the next reading of the
// file starts from them and stores what a reading never stopped stores. A
// file changed since starts afresh, and a kept image that cannot be
// recognised is drawn again.
TEST_F(PassATest, AReadingCutShortStartsAgainFromThePagesItKept) {
  ScriptedDocument scan;
  scan.pageCount = 3;
  const qint64 whole = addScripted("fair.pdf", scan);  // a name as long as the other's
  ASSERT_TRUE(indexFile(whole).value);
  // Kept pages hold for the file's bytes: the file is there.
  writeFile(path(QStringLiteral("scan.pdf")), QByteArray(1234, 's'));
  const qint64 id = addScripted("scan.pdf", scan);
  const QString kept = KeptPages::rootOf(db().fileName()) + QStringLiteral("/") + QString::number(id);
  const auto cutShort = [&] {
    m_source->rendered.clear();
    m_ocr.recognisedPages.clear();
    m_ocr.stopsOnce = {2};
    EXPECT_FALSE(indexFile(id).value);
    EXPECT_EQ(m_source->rendered, (QList<int>{1, 2}));
    EXPECT_EQ(m_ocr.recognisedPages, QList<int>{1});
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/page-1.ocr")));
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/page-2.png")));
    m_source->rendered.clear();
    m_ocr.recognisedPages.clear();
  };

  // The page whose recognition was cut short is recognised from its kept
  // image before the document opens; cut short there again, the reading has
  // not opened it, and starts from the same place.
  QList<std::pair<int, int>> opensBefore;  // page recognised, documents opened before it
  m_ocr.onRecognised = [&](int page) { opensBefore.append({page, m_source->opens}); };
  cutShort();
  m_source->opens = 0;
  m_ocr.stopsOnce = {2};
  EXPECT_FALSE(indexFile(id).value);
  EXPECT_EQ(m_source->opens, 0);
  EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/page-2.png")));
  opensBefore.clear();
  ASSERT_TRUE(indexFile(id).value);
  EXPECT_EQ(opensBefore, (QList<std::pair<int, int>>{{2, 0}, {3, 1}}));
  m_ocr.onRecognised = nullptr;
  EXPECT_EQ(m_source->rendered, QList<int>{3});
  EXPECT_EQ(m_ocr.recognisedPages, (QList<int>{2, 3}));
  EXPECT_EQ(pageRows(id), pageRows(whole));
  const FileRow row = fileRow(id);
  const FileRow wholeRow = fileRow(whole);
  EXPECT_EQ(row.scannedPages, wholeRow.scannedPages);
  EXPECT_EQ(row.pagesDone, wholeRow.pagesDone);
  const char* passages =
      "SELECT count(*) || ' ' || sum(n_chars) || ' ' || group_concat(page_from || '-' || page_to) FROM chunk"
      " WHERE file_id = ?";
  EXPECT_EQ(texts(passages, id), texts(passages, whole));

  // Changed since: nothing kept is used.
  db().execute("DELETE FROM index_job");
  cutShort();
  db().execute("UPDATE file SET modified_at = 2 WHERE id = ?", id);
  ASSERT_TRUE(indexFile(id).value);
  EXPECT_EQ(m_source->rendered, (QList<int>{1, 2, 3}));
  EXPECT_EQ(m_ocr.recognisedPages, (QList<int>{1, 2, 3}));

  // Pixels kept as drawn are not drawn again.
  db().execute("DELETE FROM index_job");
  cutShort();
  KeptPages::drop(db().fileName(), id);
  {
    KeptPages asDrawn(db().fileName(), id, path(QStringLiteral("scan.pdf")), 1234, 2,
                      KeptPages::contentKey(path(QStringLiteral("scan.pdf"))));
    ASSERT_TRUE(asDrawn.ready());
    ASSERT_TRUE(asDrawn.keepPixels(1, RenderedPage{QByteArray(101 * 100 * 4, char(0xff)), 101, 100}));
  }
  ASSERT_TRUE(indexFile(id).value);
  EXPECT_EQ(m_source->rendered, (QList<int>{2, 3}));
  EXPECT_EQ(m_ocr.recognisedPages, (QList<int>{1, 2, 3}));
  EXPECT_EQ(pageRows(id), pageRows(whole));

  // A kept image the engine fails on is drawn again and recognised.
  cutShort();
  m_ocr.failing = {9};
  QImage failing(109, 100, QImage::Format_ARGB32);
  failing.fill(Qt::white);
  ASSERT_TRUE(failing.save(kept + QStringLiteral("/page-2.png"), "png"));
  ASSERT_TRUE(indexFile(id).value);
  EXPECT_EQ(m_source->rendered, (QList<int>{2, 3}));
  EXPECT_EQ(m_ocr.recognisedPages, (QList<int>{2, 3}));
  EXPECT_EQ(pageRows(id), pageRows(whole));
}

// What a reading cut short kept serves only the bytes it was kept for: a
// scan replaced by another of the same size with its old time put back (as
// copying and syncing tools do), or another scan that takes the id of a file
// removed from the library, is read whole, and stores its own text only.
TEST_F(PassATest, KeptPagesServeOnlyTheBytesTheyWereKeptFor) {
  const QString scanPath = path(QStringLiteral("scan.pdf"));
  ScriptedDocument scan;
  scan.pageCount = 3;
  scan.ink = 'o';
  writeFile(scanPath, QByteArray(4096, 'o'));
  const QDateTime oldTime = QFileInfo(scanPath).lastModified();
  const qint64 id = addScripted("scan.pdf", scan);
  const QString kept = KeptPages::rootOf(db().fileName()) + QStringLiteral("/") + QString::number(id);
  const auto cutShort = [&] {
    m_source->rendered.clear();
    m_ocr.recognisedPages.clear();
    m_ocr.stopsOnce = {2};
    EXPECT_FALSE(indexFile(id).value);
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/page-1.ocr")));
    m_source->rendered.clear();
    m_ocr.recognisedPages.clear();
  };
  const auto replaceWith = [&](char ink) {
    QByteArray bytes(4096, ink);
    writeFile(scanPath, bytes);
    QFile file(scanPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(oldTime, QFileDevice::FileModificationTime));
    m_source->documents[scanPath].ink = ink;
  };
  const auto storedLetters = [&](qint64 fileId) {
    QSet<QChar> letters;
    ChunkRepository chunks(db());
    for (const qint64 chunk : chunkIds(fileId))
      for (const QChar c : chunks.textOf(chunk))
        if (c == u'o' || c == u'x' || c == u'z') letters.insert(c);
    return letters;
  };

  cutShort();
  replaceWith('x');
  ASSERT_EQ(QFileInfo(scanPath).size(), 4096);
  ASSERT_EQ(QFileInfo(scanPath).lastModified(), oldTime);
  ASSERT_TRUE(indexFile(id).value);
  EXPECT_EQ(m_ocr.recognisedPages, (QList<int>{1, 2, 3}));
  EXPECT_EQ(storedLetters(id), QSet<QChar>{u'x'});
  EXPECT_FALSE(QFileInfo::exists(kept));

  // Removed from the library while cut short: what it kept goes with its
  // row, and the scan that then takes its place and its id is read whole.
  db().execute("DELETE FROM index_job");
  cutShort();
  FileRepository(db()).forgetGrant(1);
  EXPECT_FALSE(QFileInfo::exists(kept));
  db().execute("INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, ?, 'D', 1)",
               QFileInfo(scanPath).absolutePath());
  replaceWith('z');
  ASSERT_EQ(addFile(QStringLiteral("scan.pdf")), id);
  ASSERT_TRUE(indexFile(id).value);
  EXPECT_EQ(m_ocr.recognisedPages, (QList<int>{1, 2, 3}));
  EXPECT_EQ(storedLetters(id), QSet<QChar>{u'z'});

  // Kept in another language: read again in this one.
  db().execute("DELETE FROM index_job");
  cutShort();
  {
    KeptPages other(db().fileName(), id, scanPath, 4096, 1, KeptPages::contentKey(scanPath), QStringLiteral("deu"));
    EXPECT_FALSE(other.recognised(1));
  }
  EXPECT_FALSE(QFileInfo::exists(kept));
}

TEST_F(PassATest, ASmallStoreWhileAWorkerHoldsTheWriteLockGoesBesideAndLandsAfter) {
  ScriptedDocument document;
  document.texts = {{1, words(300)}};
  const qint64 id = addScripted("note.pdf", document);
  // A worker beside the window in the middle of a long write, ending later.
  sqlite::Connection worker =
      CartolanDatabase::openWorkerConnection(path(QStringLiteral("cartolan-index.db")));
  worker.exec("BEGIN IMMEDIATE");
  worker.execute("INSERT INTO meta (key, value) VALUES ('worker', 'writing')");
  QTimer::singleShot(300, [&worker] { worker.exec("COMMIT"); });
  long long lockLooks = 0;
  QStringList waited;
  sqlite::WorkTripwire::arm([&](const sqlite::StatementWork& work) {
    lockLooks += work.lockLooks;
    if (work.lockLooks > 0) waited << work.sql;
  });
  const test::Outcome<int> read = indexFile(id);
  sqlite::WorkTripwire::disarm();
  EXPECT_EQ(lockLooks, 0) << "the window waited for the worker's lock: " << waited.join(" | ").toStdString();
  ASSERT_TRUE(read.value.has_value()) << read.error.value_or(QString()).toStdString();
  EXPECT_EQ(fileRow(id).status, QStringLiteral("passA"));
  EXPECT_EQ(texts("SELECT count(*) FROM chunk WHERE file_id = ?", id), QStringList{"1"});
}

TEST_F(PassATest, TextLayerOnPagesThreeAndFiveOnly) {
  ScriptedDocument document;
  document.pageCount = 20;
  document.texts = {{3, words(120)}, {5, words(300)}};
  m_ocr.lineLength = {{4, 50}, {6, 150}, {7, 20}, {8, 150}};
  m_ocr.confidence = {{6, 0.4}, {8, 0.7}};
  const qint64 id = addScripted("mixed.pdf", document);
  ASSERT_TRUE(indexFile(id).value.has_value());
  EXPECT_EQ(m_source->rendered, (QList<int>{4, 6, 7, 8}));
  EXPECT_EQ(pageRows(id), (QStringList{"3:text", "4:ocr", "5:text", "6:ocr", "7:ocr", "8:ocr"}));
  const FileRow row = fileRow(id);
  EXPECT_EQ(row.textLayerPages, 2);
  EXPECT_EQ(row.scannedPages, 4);
  EXPECT_EQ(row.pagesDone, 6);
  // More pages were recognised than taken from the text layer.
  EXPECT_EQ(texts("SELECT DISTINCT source FROM chunk WHERE file_id = ?", id), QStringList{"ocr"});
  EXPECT_EQ(texts("SELECT MIN(ocr_conf_min) FROM chunk WHERE file_id = ?", id), QStringList{"0.4"});
}

TEST_F(PassATest, RecognitionStopsAtPageSixteen) {
  ScriptedDocument document;
  document.pageCount = 40;
  document.texts = {{2, words(150)}};
  for (int page = 3; page <= 16; ++page) m_ocr.lineLength.insert(page, 10);
  const qint64 id = addScripted("thin.pdf", document);
  ASSERT_TRUE(indexFile(id).value.has_value());
  QList<int> expected;
  for (int page = 3; page <= 16; ++page) expected << page;
  EXPECT_EQ(m_source->rendered, expected);
}

TEST_F(PassATest, ATwentyPagePdfWithTextEverywhereStoresItsFirstFourPages) {
  ScriptedDocument document;
  document.pageCount = 20;
  for (int page = 1; page <= 20; ++page) document.texts.insert(page, QStringLiteral("Page %1. ").arg(page) + words(200));
  const qint64 id = addScripted("book.pdf", document);
  ASSERT_TRUE(indexFile(id).value.has_value());
  EXPECT_TRUE(m_source->rendered.isEmpty());
  EXPECT_EQ(pageRows(id), (QStringList{"1:text", "2:text", "3:text", "4:text"}));
  const FileRow row = fileRow(id);
  EXPECT_EQ(row.pageCount, 20);
  EXPECT_EQ(row.pagesDone, 4);
  EXPECT_EQ(row.readRecipe, PassAIndexer::kReadRecipe);
  EXPECT_EQ(texts("SELECT DISTINCT source FROM chunk WHERE file_id = ?", id), QStringList{"text"});
}

TEST_F(PassATest, AnUnusableTextLayerIsDroppedAndThePagesRecognised) {
  ScriptedDocument document;
  document.pageCount = 2;
  // Mostly replacement characters: a text layer with a broken font encoding.
  const QString garbage = QString(80, QChar(0xFFFD)) + QString(150, QLatin1Char('x'));
  document.texts = {{1, garbage}, {2, garbage}};
  const qint64 id = addScripted("garbled.pdf", document);
  ASSERT_TRUE(indexFile(id).value.has_value());
  const FileRow row = fileRow(id);
  EXPECT_EQ(row.textLayerPages, 0);
  EXPECT_EQ(row.rejected, 1);
  EXPECT_EQ(row.scannedPages, 2);
  EXPECT_EQ(pageRows(id), (QStringList{"1:ocr", "2:ocr"}));
}

// A page without an image is empty; a page whose recognition failed, or ran
// past its time, while the engine works is not: it stores nothing, and the
// file is read in part, naming it, until the deep read reads it.
TEST_F(PassATest, PagesWithoutAnImageGiveNothingAndAFailedRecognitionLeavesThePageUnread) {
  ScriptedDocument document;
  document.pageCount = 4;
  document.unrenderable = {1};
  document.tiny = {2};
  m_ocr.failing = {3};
  const qint64 id = addScripted("poor.pdf", document);
  ASSERT_TRUE(indexFile(id).value.has_value());
  EXPECT_EQ(pageRows(id), (QStringList{"1:none", "2:none", "4:ocr"}));
  EXPECT_EQ(fileRow(id).scannedPages, 1);
  EXPECT_EQ(fileRow(id).status, "passA");
  EXPECT_EQ(m_ocr.selfTests, 1);
  EXPECT_EQ(texts("SELECT state || ' ' || attempts || ' ' || last_error FROM index_job WHERE file_id = ? AND pass = 'B'",
                  id),
            QStringList{"done 0 Page 3 could not be recognised: text recognition failed on it. It is tried again "
                        "with the next run."});

  ScriptedDocument scan;
  scan.pageCount = 5;
  m_ocr.failing = {2};
  m_ocr.overrunning = {4, 5};
  const qint64 slow = addScripted("slow.pdf", scan);
  ASSERT_TRUE(indexFile(slow).value.has_value());
  EXPECT_EQ(pageRows(slow), (QStringList{"1:ocr", "3:ocr"}));
  EXPECT_EQ(texts("SELECT last_error FROM index_job WHERE file_id = ? AND pass = 'B'", slow),
            QStringList{"Pages 2, 4 and 5 could not be recognised: text recognition failed on them or did not finish "
                        "them in time. They are tried again with the next run."});
  m_ocr.failing.clear();
  m_ocr.overrunning = {4};
  ASSERT_TRUE(indexFile(slow).value.has_value());
  EXPECT_EQ(texts("SELECT last_error FROM index_job WHERE file_id = ? AND pass = 'B'", slow),
            QStringList{"Page 4 could not be recognised: text recognition did not finish it in time. It is tried "
                        "again with the next run."});
  m_ocr.overrunning.clear();
  ASSERT_TRUE(indexFile(slow).value.has_value());
  EXPECT_EQ(pageRows(slow), (QStringList{"1:ocr", "2:ocr", "3:ocr", "4:ocr"}));
  EXPECT_EQ(texts("SELECT state || ' ' || coalesce(last_error, '-') FROM index_job WHERE file_id = ? AND pass = 'B'",
                  slow),
            QStringList{"queued -"});
}

TEST_F(PassATest, RecognitionFailingOnTheBlankPageTooIsBrokenOcr) {
  ScriptedDocument document;
  document.pageCount = 3;
  m_ocr.failing = {1};
  m_ocr.selfTestFails = true;
  const qint64 id = addScripted("scan.pdf", document);
  const auto outcome = indexFile(id);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(outcome.error->contains("pictures and scans were not read")) << outcome.error->toStdString();
  EXPECT_TRUE(outcome.error->contains("engine missing"));
  EXPECT_TRUE(m_source->closed);
  EXPECT_EQ(fileRow(id).status, "pending");
  EXPECT_TRUE(pageRows(id).isEmpty());
}

TEST_F(PassATest, OfficeAndPlainTextFilesAreOnePageOfAnyText) {
  ScriptedDocument office;
  office.texts = {{1, QStringLiteral("Short memo.")}};
  office.metadata = DocumentMetadata(QStringLiteral(" Harbour memo "), QStringLiteral("Administrator"));
  const qint64 memo = addScripted("memo.docx", office);
  ASSERT_TRUE(indexFile(memo).value.has_value());
  FileRow row = fileRow(memo);
  EXPECT_EQ(row.textLayerPages, 1);
  EXPECT_EQ(row.title, "Harbour memo");
  EXPECT_EQ(row.author, std::nullopt);
  EXPECT_TRUE(m_source->rendered.isEmpty());  // the text layer counts, nothing to recognise past page 1

  ScriptedDocument empty;
  empty.texts = {{1, QStringLiteral("  \n ")}};
  empty.unrenderable = {1};  // as plain text is
  const qint64 blank = addScripted("blank_notes.txt", empty);
  ASSERT_TRUE(indexFile(blank).value.has_value());
  row = fileRow(blank);
  EXPECT_EQ(row.textLayerPages, 0);
  EXPECT_EQ(row.status, "passA");
  EXPECT_EQ(texts("SELECT group_concat(char_from || '-' || char_to) FROM chunk WHERE file_id = ?", blank),
            QStringList{"0-11"});  // "blank notes", its name and nothing else
}

// Garbled text gives way to recognition only where there is a picture to
// recognise: the one page of a plain-text, office or e-book file keeps words
// of no European language, and only bytes that are no text at all are left out.
TEST_F(PassATest, AFileWithoutPicturesKeepsItsTextUnlessItIsNoText) {
  QString madeUp;
  for (int i = 0; i < 200; ++i) madeUp += QStringLiteral("%1%2k ").arg(QChar(u'b' + i % 20)).arg(QChar(u'z' - i % 23));
  QString controls;
  for (int i = 0; i < 400; ++i) controls += QChar(char16_t(i % 3 == 0 ? 0x01 + i % 7 : u'a' + i % 26));
  const struct {
    const char* name;
    QString text;
    qint64 textLayerPages;
    QStringList pages;
  } cases[] = {
      {"made_up.txt", madeUp, 1, {"1:text"}},
      {"made_up.pptx", madeUp, 1, {"1:text"}},
      {"made_up.epub", madeUp, 1, {"1:text"}},
      {"dump.txt", controls, 0, {"1:none"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDocument document;
    document.texts = {{1, c.text}};
    document.unrenderable = {1};  // as every format without pictures is
    const qint64 id = addScripted(c.name, document);
    ASSERT_TRUE(indexFile(id).value.has_value());
    const FileRow row = fileRow(id);
    EXPECT_EQ(row.textLayerPages, c.textLayerPages);
    EXPECT_EQ(row.rejected, 0);
    EXPECT_EQ(row.scannedPages, 0);
    EXPECT_EQ(pageRows(id), c.pages);
  }
  ASSERT_TRUE(assessExtractedText(madeUp).garbled);
}

TEST_F(PassATest, APictureIsNeverAskedForTextAndIsRecognisedAsPageOne) {
  ScriptedDocument picture;
  picture.texts = {{1, words(500)}};  // would be taken if the picture were asked
  const qint64 id = addScripted("receipt.png", picture);
  ASSERT_TRUE(indexFile(id).value.has_value());
  EXPECT_EQ(m_source->rendered, QList<int>{1});
  EXPECT_EQ(pageRows(id), QStringList{"1:ocr"});
  EXPECT_EQ(fileRow(id).textLayerPages, 0);
}

TEST_F(PassATest, AFileThatOpensAsNothingIsStoredWithItsName) {
  const qint64 id = addFile("Harbour_Dues-2019.xyz");
  ASSERT_EQ(indexFile(id).value, 1);
  const FileRow row = fileRow(id);
  EXPECT_EQ(row.status, "passA");
  EXPECT_EQ(row.pageCount, 0);
  EXPECT_TRUE(pageRows(id).isEmpty());
  EXPECT_EQ(texts("SELECT char_to FROM chunk WHERE file_id = ?", id), QStringList{"17"});
}

TEST_F(PassATest, ReadingAgainReplacesEverythingAndAFailureWritesNothing) {
  ScriptedDocument document;
  document.pageCount = 2;
  document.texts = {{1, words(400)}, {2, words(400)}};
  const qint64 id = addScripted("report.pdf", document);
  ASSERT_TRUE(indexFile(id).value.has_value());
  const QStringList before = texts("SELECT id FROM chunk WHERE file_id = ?", id);
  ASSERT_TRUE(indexFile(id).value.has_value());
  EXPECT_EQ(texts("SELECT count(*) FROM chunk WHERE file_id = ?", id), QStringList{QString::number(before.size())});
  EXPECT_EQ(texts("SELECT count(*) FROM page WHERE file_id = ?", id), QStringList{"2"});

  m_source->documents[path("report.pdf")].failsWhileReading = true;
  m_source->closed = false;
  const auto outcome = indexFile(id);
  EXPECT_EQ(outcome.error, "The page tree is damaged");
  EXPECT_TRUE(m_source->closed);
  EXPECT_EQ(texts("SELECT count(*) FROM page WHERE file_id = ?", id), QStringList{"2"});

  EXPECT_EQ(indexFile(999).error, "no file 999");
}

// A file read with much text, read again with little (changed meanwhile, or
// read in full before): the small store replaces every passage of the big
// one, and removes as many search rows. It is made beside the window's
// connection, small as it is.
TEST_F(PassATest, AQuickReadReplacingABigEarlierReadingStoresBesideTheWindow) {
  ScriptedDocument document;
  document.pageCount = 4;
  for (int page = 1; page <= 4; ++page) document.texts.insert(page, words(20000) + QStringLiteral(" tide"));
  const qint64 id = addScripted("report.pdf", document);
  ASSERT_TRUE(indexFile(id).value.has_value());
  ASSERT_GE(db().queryInteger("SELECT total_chars FROM file WHERE id = ?", id), PassAIndexer::kStoreBesideChars);
  const qint64 before = db().queryInteger("SELECT count(*) FROM chunk WHERE file_id = ?", id);

  for (int page = 1; page <= 4; ++page) m_source->documents[path("report.pdf")].texts.insert(page, words(400));
  {
    const test::StatementLog log(db());
    const auto outcome = indexFile(id);
    ASSERT_TRUE(outcome.value.has_value()) << outcome.error.value_or(QString()).toStdString();
    for (const QString& statement : log.statements())
      EXPECT_FALSE(statement.contains(QStringLiteral("chunk_fts"))) << statement.toStdString();
  }
  // The new passages, and search rows for them alone.
  const qint64 after = db().queryInteger("SELECT count(*) FROM chunk WHERE file_id = ?", id);
  EXPECT_LT(after, before);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'tide'"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'harbour'"), after);
}

// A PDF reader in another process: requests are answered a little later.
// Notes the pages asked for (drawings as minus the page), and the answers
// still due when the document was closed.
struct LaggingLog {
  QList<int> asked;
  int due = 0;
  std::optional<int> dueAtClose;
};

class LaggingHandle final : public DocumentHandle {
 public:
  LaggingHandle(ScriptedDocument document, std::optional<int> damagedPage, LaggingLog* log)
      : m_document(std::move(document)), m_damagedPage(damagedPage), m_log(log) {}
  int pageCount() const override { return m_document.pageCount; }
  QCoro::Task<std::optional<QString>> textOfPage(int page) override {
    m_log->asked << page;
    ++m_log->due;
    QCoro::Task<> lag = QCoro::sleepFor(std::chrono::milliseconds(2 * m_log->due));
    co_await std::move(lag);
    --m_log->due;
    if (page == m_damagedPage) throw UserError(QStringLiteral("Page %1 is damaged").arg(page));
    if (!m_document.texts.contains(page)) co_return std::nullopt;
    co_return m_document.texts.value(page);
  }
  // Only the cover draws: recognition finds no page image.
  QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
    m_log->asked << -page;
    ++m_log->due;
    QCoro::Task<> lag = QCoro::sleepFor(std::chrono::milliseconds(2 * m_log->due));
    co_await std::move(lag);
    --m_log->due;
    if (edge == PassAIndexer::kRenderEdge) co_return std::nullopt;
    co_return RenderedPage{QByteArray(edge * edge * 4, char(0x80)), edge, edge};
  }
  QCoro::Task<> close() override {
    m_log->dueAtClose = m_log->due;
    co_return;
  }

 private:
  ScriptedDocument m_document;
  std::optional<int> m_damagedPage;
  LaggingLog* m_log;
};

class LaggingSource final : public DocumentSource {
 public:
  ScriptedDocument document;
  std::optional<int> damagedPage;
  LaggingLog log;
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString, QString, std::optional<qint64>) override {
    co_return std::make_unique<LaggingHandle>(document, damagedPage, &log);
  }
};

// The text pages of a PDF are asked for several at a time; the pages asked
// are the ones a reading of one page after another asks for, each once.
TEST_F(PassATest, TextPagesAskedForTogetherAreThoseReadOneByOne) {
  auto pagesWithText = [](std::initializer_list<int> pages, int characters) {
    QMap<int, QString> texts;
    for (const int page : pages) texts.insert(page, QStringLiteral("Page %1. ").arg(page) + words(characters));
    return texts;
  };
  QList<int> toSixteen;
  for (int page = 1; page <= 16; ++page) toSixteen << page;
  const struct {
    const char* name;
    int pageCount;
    QMap<int, QString> texts;
    QList<int> asked;
    QStringList pageRows;
  } cases[] = {
      {"text on every page", 20, pagesWithText({1, 2, 3, 4, 5, 6}, 200), {1, 2, 3, 4}, {"1:text", "2:text", "3:text", "4:text"}},
      {"a short second page", 6, [&] {
         auto texts = pagesWithText({1, 3, 4, 5, 6}, 200);
         texts.insert(2, QStringLiteral("12"));
         return texts;
       }(), {1, 2, 3, 4, 5}, {"1:text", "3:text", "4:text", "5:text"}},
      {"text on pages three and five only", 20, pagesWithText({3, 5}, 200), toSixteen, {"3:text", "5:text"}},
      {"two pages", 2, pagesWithText({1, 2}, 200), {1, 2}, {"1:text", "2:text"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = std::make_shared<LaggingSource>();
    source->document.pageCount = c.pageCount;
    source->document.texts = c.texts;
    // Recognition finds nothing, so that the text layer alone decides.
    for (int page = 1; page <= 16; ++page) m_ocr.failing.insert(page);
    const qint64 id = addFile(QString::fromLatin1(c.name) + QStringLiteral(".pdf"));
    PassAIndexer indexer(db(), source, m_ocr, [] { return qint64(1000); });
    ASSERT_TRUE(await(indexer.indexFile(id)).value.has_value());
    // The cover first, then the text pages; pages without text are then
    // drawn for recognition.
    QList<int> textAsked;
    for (const int page : source->log.asked)
      if (page > 0) textAsked << page;
    EXPECT_EQ(source->log.asked.value(0), -1);
    EXPECT_EQ(textAsked, c.asked);
    EXPECT_EQ(source->log.dueAtClose, 0);
    EXPECT_GT(db().queryInteger("SELECT length(thumb) FROM file WHERE id = ?", id), 0);
    QStringList textRows;
    for (const QString& row : pageRows(id))
      if (row.endsWith(QLatin1String(":text"))) textRows << row;
    EXPECT_EQ(textRows, c.pageRows);
  }
}

// A page that fails while later pages are still being read fails the file with
// that page's error, once every answer is in: nothing outlives the document,
// and the cover drawn meanwhile is not stored.
TEST_F(PassATest, APageFailingAmongPagesAskedTogetherFailsTheFileAfterTheRestAreIn) {
  auto source = std::make_shared<LaggingSource>();
  source->document.pageCount = 8;
  for (int page = 1; page <= 8; ++page) source->document.texts.insert(page, words(200));
  source->damagedPage = 2;
  const qint64 id = addFile(QStringLiteral("damaged.pdf"));
  PassAIndexer indexer(db(), source, m_ocr, [] { return qint64(1000); });
  const auto outcome = await(indexer.indexFile(id));
  EXPECT_EQ(outcome.error, "Page 2 is damaged");
  EXPECT_EQ(source->log.asked, (QList<int>{-1, 1, 2, 3, 4}));
  EXPECT_EQ(source->log.dueAtClose, 0);
  EXPECT_TRUE(db().queryValue("SELECT thumb FROM file WHERE id = ?", id) == sqlite::Value());
  EXPECT_EQ(source->log.due, 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk WHERE file_id = ?", id), 0);
  EXPECT_EQ(fileRow(id).status, "pending");
}

// The runner, over a real job queue.
class PassARunnerTest : public PassATest {
 protected:
  struct Job {
    QString state;
    qint64 attempts;
    std::optional<QString> error;
    qint64 notBefore;
  };
  Job job(qint64 fileId) {
    sqlite::Statement s =
        db().prepare("SELECT state, attempts, last_error, not_before FROM index_job WHERE file_id = ? AND pass = 'A'");
    s.bindAll(fileId);
    EXPECT_TRUE(s.step());
    return Job{s.row().text(0), s.row().integer(1), s.row().optionalText(2), s.row().integer(3)};
  }
  // Two scans and a text file, all queued, while recognition is broken: its
  // self-test fails too.
  struct ScansAndNotes {
    qint64 first, second, notes;
  };
  ScansAndNotes addScansWithBrokenRecognition() {
    m_ocr.failing = {1};
    m_ocr.selfTestFails = true;
    ScriptedDocument text;
    text.texts = {{1, words(200)}};
    const ScansAndNotes added{addScripted("scan1.png", ScriptedDocument{}), addScripted("scan2.png", ScriptedDocument{}),
                              addScripted("notes.txt", text)};
    JobQueue(db()).enqueueAllPending();
    return added;
  }
  // Runs the queue once at time `now`; the files read.
  int runAt(qint64 now, QList<qint64>* before = nullptr, int* after = nullptr) {
    JobQueue queue(db(), nullptr, [now] { return now; });
    PassAIndexer indexer(db(), m_source, m_ocr);
    PassARunner runner(db(), queue, indexer, [now] { return now; });
    return runTask(runner.run(
        [before](qint64 fileId) {
          if (before) before->append(fileId);
          throw std::runtime_error("a screen fault");
        },
        [after]() -> QCoro::Task<> {
          if (after) ++*after;
          co_return;
        },
        nullptr));
  }
};

TEST_F(PassARunnerTest, FailuresAreKeptWithTheJobAndTheThirdOneIsFinal) {
  ScriptedDocument good;
  good.texts = {{1, words(200)}};
  ScriptedDocument bad;
  bad.failsWhileReading = true;
  const qint64 goodId = addScripted("good.txt", good);
  const qint64 badId = addScripted("bad.pdf", bad);
  JobQueue(db()).enqueueAllPending();

  QList<qint64> before;
  int after = 0;
  EXPECT_EQ(runAt(10'000, &before, &after), 1);
  EXPECT_EQ(before, (QList<qint64>{goodId, badId}));
  EXPECT_EQ(after, 2);
  EXPECT_EQ(job(goodId).state, "done");
  Job failed = job(badId);
  EXPECT_EQ(failed.state, "queued");
  EXPECT_EQ(failed.attempts, 1);
  EXPECT_EQ(failed.error, "The page tree is damaged");
  EXPECT_EQ(failed.notBefore, 70'000);

  EXPECT_EQ(runAt(69'999), 0);  // not yet due
  EXPECT_EQ(job(badId).attempts, 1);
  EXPECT_EQ(runAt(70'000), 0);
  EXPECT_EQ(job(badId).state, "queued");
  EXPECT_EQ(job(badId).attempts, 2);
  EXPECT_EQ(runAt(130'000), 0);
  failed = job(badId);
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.attempts, 3);
  EXPECT_EQ(fileRow(badId).status, "pending");
}

TEST_F(PassARunnerTest, BrokenRecognitionHoldsBackTheScansAndReadsTheRestBeforeItEndsTheRun) {
  const auto [first, second, notes] = addScansWithBrokenRecognition();
  QList<qint64> before;
  EXPECT_THROW(runAt(10'000, &before), OcrBrokenError);
  EXPECT_EQ(before, (QList<qint64>{first, second, notes}));
  EXPECT_EQ(m_ocr.selfTests, 1);
  for (const qint64 scanId : {first, second}) {
    EXPECT_EQ(job(scanId).state, "queued");
    EXPECT_EQ(job(scanId).attempts, 0);
    EXPECT_EQ(fileRow(scanId).status, "pending");
  }
  EXPECT_EQ(job(notes).state, "done");
  EXPECT_EQ(fileRow(notes).status, "passA");
}

// A file whose reading keeps a page is marked as moved on while it is read;
// what it kept goes once its reading ends, and a run drops what was kept for
// files with nothing left to read.
TEST_F(PassARunnerTest, AReadingThatKeepsAPageIsMarkedAsMovedOnAndWhatItKeptGoesWithIt) {
  ScriptedDocument scan;
  scan.pageCount = 2;
  writeFile(path(QStringLiteral("scan.pdf")), QByteArray(100, 's'));  // kept pages hold for its bytes
  const qint64 id = addScripted("scan.pdf", scan);
  JobQueue(db()).enqueueAllPending();
  const QString root = KeptPages::rootOf(db().fileName());
  ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/424242")));
  QList<qint64> marks;
  m_ocr.onRecognised = [&](int) {
    marks << db().queryInteger("SELECT ifnull(-progress_mark, 0) & ? FROM index_job WHERE file_id = ? AND pass = 'A'",
                               JobQueue::kAdvancedBit, id);
  };
  EXPECT_EQ(runAt(1000), 1);
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/424242")));
  // Page 1 was drawn and kept before it was recognised.
  ASSERT_EQ(marks.size(), 2);
  EXPECT_NE(marks[0], 0);
  EXPECT_EQ(job(id).state, QStringLiteral("done"));
  EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/") + QString::number(id)));
}

TEST_F(PassARunnerTest, AFileWhoseRowVanishedFailsItsJob) {
  ScriptedDocument good;
  const qint64 id = addScripted("gone.txt", good);
  JobQueue(db()).enqueueAllPending();
  // The row goes, its job stays (as when the row is deleted by hand with
  // foreign keys off), and the runner records why.
  db().exec("PRAGMA foreign_keys = OFF");
  db().execute("DELETE FROM file WHERE id = ?", id);
  db().exec("PRAGMA foreign_keys = ON");
  EXPECT_EQ(runAt(10'000), 0);
  EXPECT_EQ(job(id).error, QStringLiteral("no file %1").arg(id));
}

// A password will not appear by trying again: such a file fails at its first
// try. A file gone from its folder is no fault of the file and no work: it is
// marked missing, its job dropped, nothing charged; a file that opens as
// nothing but is there is still stored with its name.
TEST_F(PassARunnerTest, APasswordFailsAtOnceAndAFileGoneFromItsFolderIsMarkedMissing) {
  ScriptedDocument locked;
  locked.failsWhileReading = true;
  locked.failure = QStringLiteral("This PDF is protected by a password and cannot be read.");
  const qint64 lockedId = addScripted("locked.pdf", locked);
  const qint64 goneId = addFile("gone.pdf");  // the source finds nothing there
  m_source->gone.insert(path("gone.pdf"));
  const qint64 goneEmpty = addFile("gone.txt");  // opens as nothing
  m_source->gone.insert(path("gone.txt"));
  const qint64 nothing = addFile("there.xyz");  // opens as nothing, and is there
  JobQueue(db()).enqueueAllPending();

  EXPECT_EQ(runAt(10'000), 1);
  const Job failed = job(lockedId);
  EXPECT_EQ(failed.state, "failed");
  EXPECT_EQ(failed.attempts, 1);
  EXPECT_EQ(failed.error, locked.failure);
  for (const qint64 id : {goneId, goneEmpty}) {
    EXPECT_EQ(db().queryInteger("SELECT present FROM file WHERE id = ?", id), 0);
    EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ?", id), 0);
    EXPECT_EQ(fileRow(id).status, "pending");
  }
  EXPECT_EQ(fileRow(nothing).status, "passA");
}

TEST_F(PassARunnerTest, ShouldStopIsAskedBeforeEachFile) {
  ScriptedDocument good;
  good.texts = {{1, words(200)}};
  addScripted("a.txt", good);
  addScripted("b.txt", good);
  JobQueue(db()).enqueueAllPending();
  JobQueue queue(db());
  PassAIndexer indexer(db(), m_source, m_ocr);
  PassARunner runner(db(), queue, indexer);
  int asked = 0;
  EXPECT_EQ(runTask(runner.run(nullptr, nullptr, [&asked] { return ++asked > 1; })), 1);
  EXPECT_EQ(asked, 2);
}

// Opens wait at a gate per file until the test lets them go, so that several
// files are in flight at once and finish in the order the test chooses.
class HeldSource final : public DocumentSource {
 public:
  HeldSource(std::shared_ptr<DocumentSource> inner, int atOnce) : m_inner(std::move(inner)), m_atOnce(atOnce) {}
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    const QString name = uri.section(QLatin1Char('/'), -1);
    ++waiting;
    co_await gate(name);
    --waiting;
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_inner->open(uri, ext, size);
    co_return co_await std::move(opening);
  }
  int readsAtOnce() const override { return m_atOnce; }

  void release(const QString& name) { gate(name).wake(); }
  int waiting = 0;

 private:
  Wakeup gate(const QString& name) { return m_gates.contains(name) ? m_gates[name] : (m_gates[name] = Wakeup()); }
  std::shared_ptr<DocumentSource> m_inner;
  int m_atOnce;
  QMap<QString, Wakeup> m_gates;
};

class SeveralAtOnceTest : public PassARunnerTest {
 protected:
  QString jobState(qint64 fileId) {
    const Job j = job(fileId);
    return j.state + " " + QString::number(j.attempts);
  }
  void SetUp() override {
    PassARunnerTest::SetUp();
    m_held = std::make_shared<HeldSource>(m_source, 3);
  }
  qint64 running() { return db().queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"); }
  std::shared_ptr<HeldSource> m_held;
};

TEST_F(SeveralAtOnceTest, FilesFinishInAnyOrderEachRecordedByItselfAndTheRunWaitsForAll) {
  ScriptedDocument good;
  good.texts = {{1, words(200)}};
  ScriptedDocument bad;
  bad.failsWhileReading = true;
  const QStringList names{"a.txt", "b.pdf", "c.txt", "d.txt", "e.txt"};
  QList<qint64> ids;
  for (const QString& name : names) ids << addScripted(name, name == "b.pdf" ? bad : good);
  JobQueue(db()).enqueueAllPending();

  JobQueue queue(db(), nullptr, [] { return qint64(10'000); });
  PassAIndexer indexer(db(), m_held, m_ocr);
  PassARunner runner(db(), queue, indexer, [] { return qint64(10'000); }, m_held->readsAtOnce());
  QList<qint64> before;
  int after = 0;
  QCoro::Task<int> run = runner.run([&](qint64 fileId) { before << fileId; },
                                    [&]() -> QCoro::Task<> {
                                      ++after;
                                      co_return;
                                    },
                                    nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_held->waiting == 3; }, 60000));
  EXPECT_EQ(before, ids.mid(0, 3));
  EXPECT_EQ(runner.reading(), ids.mid(0, 3));
  EXPECT_EQ(running(), 3);

  // The third file is done first; its place goes to the fourth.
  m_held->release("c.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobState(ids[2]) == "done 1" && m_held->waiting == 3; }, 60000));
  EXPECT_EQ(after, 1);
  EXPECT_EQ(runner.reading(), (QList<qint64>{ids[0], ids[1], ids[3]}));
  EXPECT_EQ(fileRow(ids[2]).status, "passA");
  EXPECT_EQ(fileRow(ids[0]).status, "pending");
  EXPECT_EQ(running(), 3);

  // The failing one next: its failure is its own.
  m_held->release("b.pdf");
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobState(ids[1]) == "queued 1" && m_held->waiting == 3; }, 60000));
  EXPECT_EQ(job(ids[1]).error, "The page tree is damaged");
  EXPECT_EQ(jobState(ids[0]), "running 1");

  for (const char* name : {"e.txt", "d.txt", "a.txt"}) m_held->release(QString::fromLatin1(name));
  EXPECT_EQ(runTask(std::move(run)), 4);
  EXPECT_EQ(before, (QList<qint64>{ids[0], ids[1], ids[2], ids[3], ids[4]}));
  EXPECT_EQ(after, 5);
  EXPECT_TRUE(runner.reading().isEmpty());
  for (const int i : {0, 2, 3, 4}) {
    EXPECT_EQ(jobState(ids[i]), "done 1") << i;
    EXPECT_EQ(fileRow(ids[i]).status, "passA") << i;
  }
  EXPECT_EQ(db().queryInteger("SELECT count(DISTINCT file_id) FROM chunk"), 4);
}

// A file to be read alone (its own death, or suspected enough) is read
// after the others: it is not claimed before the files in flight are done,
// and nothing is read beside it.
TEST_F(SeveralAtOnceTest, AFileToBeReadAloneComesLastAndWaitsForTheFilesInFlight) {
  ScriptedDocument good;
  good.texts = {{1, words(200)}};
  QList<qint64> ids;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) ids << addScripted(name, good);
  JobQueue(db()).enqueueAllPending();
  db().execute("UPDATE index_job SET progress_mark = -3 WHERE file_id = ?", ids[2]);

  JobQueue queue(db());
  PassAIndexer indexer(db(), m_held, m_ocr);
  PassARunner runner(db(), queue, indexer, nullptr, 3);
  QCoro::Task<int> run = runner.run(nullptr, nullptr, nullptr);
  const auto reading = [&] {
    QList<qint64> files = runner.reading();
    std::sort(files.begin(), files.end());
    return files;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_held->waiting == 3; }, 60000));
  EXPECT_EQ(reading(), (QList<qint64>{ids[0], ids[1], ids[3]}));  // not the one to read alone

  m_held->release("a.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobState(ids[0]) == "done 1" && m_held->waiting == 3; }, 60000));
  EXPECT_EQ(reading(), (QList<qint64>{ids[1], ids[3], ids[4]}));

  // Only the file to read alone is left: it waits for the two in flight.
  m_held->release("b.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobState(ids[1]) == "done 1" && m_held->waiting == 2; }, 60000));
  EXPECT_EQ(reading(), (QList<qint64>{ids[3], ids[4]}));
  EXPECT_EQ(jobState(ids[2]), "queued 0");
  m_held->release("d.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobState(ids[3]) == "done 1"; }, 60000));
  EXPECT_EQ(reading(), QList<qint64>{ids[4]});
  m_held->release("e.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobState(ids[4]) == "done 1" && m_held->waiting == 1; }, 60000));
  EXPECT_EQ(runner.reading(), QList<qint64>{ids[2]});
  EXPECT_EQ(running(), 1);

  m_held->release("c.txt");
  EXPECT_EQ(runTask(std::move(run)), 5);
  EXPECT_EQ(db().queryValue("SELECT progress_mark FROM index_job WHERE file_id = ?", ids[2]), sqlite::Value(nullptr));
  for (const qint64 id : ids) EXPECT_EQ(jobState(id), "done 1");
}

// The suspects of deaths are read after every other file, each with no
// more files in flight than its suspicion allows: of four at once, two
// beside a suspect of two deaths, whether the other is a suspect or not, and
// none beside a suspect of three (one death shared with others narrows
// nothing).
TEST_F(SeveralAtOnceTest, TheSuspectsOfADeathAreReadAfterTheOthersWithFewerBesideThem) {
  ScriptedDocument good;
  good.texts = {{1, words(200)}};
  QList<qint64> ids;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt"}) ids << addScripted(name, good);
  JobQueue(db()).enqueueAllPending();
  db().execute("UPDATE index_job SET progress_mark = -2 WHERE file_id IN (?, ?)", ids[1], ids[2]);
  db().execute("UPDATE index_job SET progress_mark = -3 WHERE file_id = ?", ids[4]);

  JobQueue queue(db());
  PassAIndexer indexer(db(), m_held, m_ocr);
  PassARunner runner(db(), queue, indexer, nullptr, 4);
  QCoro::Task<int> run = runner.run(nullptr, nullptr, nullptr);
  const auto reading = [&] {
    QList<qint64> files = runner.reading();
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto readingAfter = [&](const char* name, qint64 id, QList<qint64> expected) {
    m_held->release(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return jobState(id) == "done 1" && m_held->waiting == expected.size() && reading() == expected; }, 60000))
        << "after " << name << ": " << reading().size() << " reading";
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_held->waiting == 3; }, 60000));
  EXPECT_EQ(reading(), (QList<qint64>{ids[0], ids[3], ids[5]}));  // room for one more, but not for a suspect
  readingAfter("a.txt", ids[0], {ids[3], ids[5]});
  readingAfter("d.txt", ids[3], {ids[5], ids[1]});  // a suspect beside a file of none
  EXPECT_EQ(running(), 2);
  readingAfter("f.txt", ids[5], {ids[1], ids[2]});  // beside another suspect
  readingAfter("b.txt", ids[1], {ids[2]});          // the next is read alone
  readingAfter("c.txt", ids[2], {ids[4]});
  m_held->release("e.txt");
  EXPECT_EQ(runTask(std::move(run)), 6);
  for (const qint64 id : ids) EXPECT_EQ(jobState(id), "done 1");
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE progress_mark IS NOT NULL"), 0);
}

// Pages asked of another process, each held until the test lets it go; the
// file's own work on a page's text begins as its wait ends, and what the
// file's job says then is noted.
class ApartPagesSource final : public DocumentSource {
 public:
  class Handle final : public DocumentHandle {
   public:
    Handle(ApartPagesSource& source, QString name, std::unique_ptr<DocumentHandle> inner)
        : m_source(source), m_name(std::move(name)), m_inner(std::move(inner)) {}
    int pageCount() const override { return m_inner->pageCount(); }
    QCoro::Task<std::optional<QString>> textOfPage(int page) override {
      const qint64 owner = ApartWait::currentOwner();
      const QString key = m_name + QLatin1Char('#') + QString::number(page);
      ApartPagesSource& source = m_source;
      {
        const ApartWait apart(owner);
        co_await source.gate(key);
      }
      source.markedAtOwnWork.insert(key, source.marked(owner));
      QCoro::Task<std::optional<QString>> text = m_inner->textOfPage(page);
      co_return co_await std::move(text);
    }
    QCoro::Task<std::optional<RenderedPage>> renderPage(int page, int edge) override {
      return m_inner->renderPage(page, edge);
    }
    QCoro::Task<> close() override { return m_inner->close(); }

   private:
    ApartPagesSource& m_source;
    QString m_name;
    std::unique_ptr<DocumentHandle> m_inner;
  };

  ApartPagesSource(std::shared_ptr<DocumentSource> inner, std::function<bool(qint64)> marked)
      : marked(std::move(marked)), m_inner(std::move(inner)) {}
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString uri, QString ext, std::optional<qint64> size) override {
    QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_inner->open(uri, ext, size);
    std::unique_ptr<DocumentHandle> handle = co_await std::move(opening);
    co_return std::make_unique<Handle>(*this, uri.section(QLatin1Char('/'), -1), std::move(handle));
  }
  int readsAtOnce() const override { return 3; }
  Wakeup gate(const QString& key) { return m_gates.contains(key) ? m_gates[key] : (m_gates[key] = Wakeup()); }

  std::function<bool(qint64)> marked;  // whether the job of a file is marked as waiting
  QMap<QString, bool> markedAtOwnWork;

 private:
  std::shared_ptr<DocumentSource> m_inner;
  QMap<QString, Wakeup> m_gates;
};

// Of two files in flight, each waits on another process for its text pages,
// asked for together: each is marked as waiting once the wait lasts, and the
// mark comes off as any of its pages comes back, before the file's own work
// on it, whatever else of the file is still asked for.
TEST_F(SeveralAtOnceTest, AFileIsMarkedAsWaitingOnlyWhileItsReadingWaits) {
  ScriptedDocument paper;
  paper.pageCount = 4;
  for (int page = 1; page <= 4; ++page) paper.texts.insert(page, words(80));
  const qint64 a = addScripted("a.pdf", paper);
  const qint64 b = addScripted("b.pdf", paper);
  JobQueue(db()).enqueueAllPending();
  const auto marked = [this](qint64 fileId) {
    return db().queryInteger(
               "SELECT ifnull((-progress_mark) & ?, 0) != 0 FROM index_job WHERE file_id = ? AND pass = 'A'",
               JobQueue::kWaitingBit, fileId) != 0;
  };
  auto source = std::make_shared<ApartPagesSource>(m_source, marked);
  JobQueue queue(db());
  PassAIndexer indexer(db(), source, m_ocr);
  PassARunner runner(db(), queue, indexer, nullptr, 3);
  QCoro::Task<int> run = runner.run(nullptr, nullptr, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return marked(a) && marked(b); }, 60000));

  source->gate("a.pdf#1").wake();
  ASSERT_TRUE(QTest::qWaitFor([&] { return source->markedAtOwnWork.contains("a.pdf#1"); }, 60000));
  EXPECT_FALSE(source->markedAtOwnWork.value("a.pdf#1"));
  EXPECT_TRUE(marked(b));
  // Waiting for its next pages, marked again.
  ASSERT_TRUE(QTest::qWaitFor([&] { return marked(a); }, 60000));

  for (const char* name : {"a.pdf", "b.pdf"})
    for (int page = 1; page <= 4; ++page) source->gate(QStringLiteral("%1#%2").arg(name).arg(page)).wake();
  EXPECT_EQ(runTask(std::move(run)), 2);
  for (const auto& [key, wasMarked] : source->markedAtOwnWork.asKeyValueRange()) EXPECT_FALSE(wasMarked) << key.toStdString();
  EXPECT_EQ(source->markedAtOwnWork.size(), 8);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE progress_mark IS NOT NULL"), 0);
}

TEST_F(SeveralAtOnceTest, AStopWaitsForTheFilesInFlightAndClaimsNoMore) {
  ScriptedDocument good;
  good.texts = {{1, words(200)}};
  QList<qint64> ids;
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) ids << addScripted(name, good);
  JobQueue(db()).enqueueAllPending();

  JobQueue queue(db());
  PassAIndexer indexer(db(), m_held, m_ocr);
  PassARunner runner(db(), queue, indexer, nullptr, 3);
  bool stop = false;
  int asked = 0;
  QCoro::Task<int> run = runner.run(nullptr, nullptr, [&] {
    ++asked;
    return stop;
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_held->waiting == 3; }, 60000));
  stop = true;
  m_held->release("b.txt");
  // Asked before each claim: three that went on, and the one after b.
  ASSERT_TRUE(QTest::qWaitFor([&] { return jobState(ids[1]) == "done 1" && asked == 4; }, 60000));
  EXPECT_EQ(running(), 2);
  m_held->release("a.txt");
  m_held->release("c.txt");
  EXPECT_EQ(runTask(std::move(run)), 3);
  EXPECT_EQ(asked, 4);
  for (const int i : {0, 1, 2}) EXPECT_EQ(jobState(ids[i]), "done 1") << i;
  for (const int i : {3, 4}) EXPECT_EQ(jobState(ids[i]), "queued 0") << i;
}

TEST_F(SeveralAtOnceTest, BrokenRecognitionInSeveralFilesAtOnceRunsOneSelfTestAndHoldsThemAllBack) {
  const auto [first, second, notes] = addScansWithBrokenRecognition();

  JobQueue queue(db(), nullptr, [] { return qint64(10'000); });
  PassAIndexer indexer(db(), m_held, m_ocr);
  PassARunner runner(db(), queue, indexer, [] { return qint64(10'000); }, 3);
  QCoro::Task<int> run = runner.run(nullptr, nullptr, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_held->waiting == 3; }, 60000));
  for (const char* name : {"scan1.png", "scan2.png"}) m_held->release(name);
  // Held back, the scans are not being read: a death now is not theirs.
  const QString held = QStringLiteral("SELECT count(*) FROM index_job WHERE state = 'running' AND ((-progress_mark) & %1) != 0")
                           .arg(JobQueue::kHeldBit);
  ASSERT_TRUE(QTest::qWaitFor([&] { return db().queryInteger(held.toStdString()) == 2; }, 60000));
  m_held->release("notes.txt");
  EXPECT_THROW(runTask(std::move(run)), OcrBrokenError);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job WHERE progress_mark IS NOT NULL"), 0);
  EXPECT_EQ(m_ocr.selfTests, 1);
  for (const qint64 scanId : {first, second}) {
    EXPECT_EQ(jobState(scanId), "queued 0");
    EXPECT_EQ(fileRow(scanId).status, "pending");
  }
  EXPECT_EQ(jobState(notes), "done 1");
}

// PDFs read in other processes and the other files are kept in flight apart:
// a stretch of one kind in the queue never keeps the other's readers idle.
// The PDFs have their room first, the others what it leaves, at least one.
TEST_F(SeveralAtOnceTest, FilesReadApartAndTheOthersEachHaveTheirOwnRoom) {
  ScriptedDocument good;
  good.texts = {{1, words(200)}};
  const QStringList names{"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.txt", "f.txt", "g.txt", "h.txt"};
  QMap<QString, qint64> ids;
  for (const QString& name : names) ids[name] = addScripted(name, good);
  JobQueue(db()).enqueueAllPending();

  JobQueue queue(db(), nullptr, [] { return qint64(10'000); });
  PassAIndexer indexer(db(), m_held, m_ocr);
  PassARunner runner(db(), queue, indexer, [] { return qint64(10'000); }, 3, {QStringLiteral("pdf")});
  QList<qint64> before;
  int after = 0;
  QCoro::Task<int> run = runner.run([&](qint64 fileId) { before << fileId; },
                                    [&]() -> QCoro::Task<> {
                                      ++after;
                                      co_return;
                                    },
                                    nullptr);
  auto reading = [&](const QStringList& files) {
    QList<qint64> wanted;
    for (const QString& name : files) wanted << ids[name];
    return runner.reading() == wanted && m_held->waiting == files.size();
  };
  // Three PDFs, then one text file past the fourth PDF, and the next one
  // past it again when that is done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return reading({"a.pdf", "b.pdf", "c.pdf", "e.txt"}); }, 60000));
  EXPECT_EQ(jobState(ids["d.pdf"]), "queued 0");
  EXPECT_EQ(jobState(ids["f.txt"]), "queued 0");
  m_held->release("e.txt");
  ASSERT_TRUE(QTest::qWaitFor([&] { return reading({"a.pdf", "b.pdf", "c.pdf", "f.txt"}); }, 60000));
  EXPECT_EQ(jobState(ids["d.pdf"]), "queued 0");

  // A PDF done: the fourth takes its room, not a text file.
  m_held->release("a.pdf");
  ASSERT_TRUE(QTest::qWaitFor([&] { return reading({"b.pdf", "c.pdf", "f.txt", "d.pdf"}); }, 60000));
  EXPECT_EQ(jobState(ids["g.txt"]), "queued 0");
  // No PDF left: the text files have the room the PDFs give up.
  m_held->release("b.pdf");
  m_held->release("c.pdf");
  ASSERT_TRUE(QTest::qWaitFor([&] { return reading({"f.txt", "d.pdf", "g.txt"}); }, 60000));
  m_held->release("d.pdf");
  ASSERT_TRUE(QTest::qWaitFor([&] { return reading({"f.txt", "g.txt", "h.txt"}); }, 60000));

  for (const char* name : {"h.txt", "f.txt", "g.txt"}) m_held->release(name);
  EXPECT_EQ(runTask(std::move(run)), 8);
  EXPECT_EQ(before, (QList<qint64>{ids["a.pdf"], ids["b.pdf"], ids["c.pdf"], ids["e.txt"], ids["f.txt"], ids["d.pdf"],
                                   ids["g.txt"], ids["h.txt"]}));
  EXPECT_EQ(after, 8);
  for (const QString& name : names) {
    EXPECT_EQ(jobState(ids[name]), "done 1") << name.toStdString();
    EXPECT_EQ(fileRow(ids[name]).status, "passA") << name.toStdString();
  }
}

// The real readers and the real Tesseract on real files.
// Two PDFs open in one worker when one of them crashes it: that one fails
// and keeps the error with its job; the other, lost with the worker, is read
// again in the next one on the same claim, with no failure and no attempt
// counted.
TEST_F(SeveralAtOnceTest, AWorkerCrashFailsOnlyTheFileItWasReadingAndTheOtherIsReadAgain) {
  test::WorkerStarts starts;
  auto client = PdfWorkerClient::create([&starts] {
    return test::startCounted(QStringLiteral(CARTOLAN_FAKE_PDF_WORKER), {QStringLiteral("serve")}, &starts);
  });
  auto documents = std::make_shared<WorkerPdfDocumentSource>(
      std::make_unique<SafDocumentSource>(FileByteReader::shared()), client);
  // The fake worker dies on any page of a crash.pdf, and gives too little text
  // on the others: the fine one's pages are asked for again to be recognised,
  // so that it is still being read when the worker dies.
  const qint64 crashing = addFile("crash.pdf");
  const qint64 fine = addFile("fine.pdf");
  JobQueue(db()).enqueueAllPending();

  JobQueue queue(db(), nullptr, [] { return qint64(10'000); });
  PassAIndexer indexer(db(), documents, m_ocr);
  PassARunner runner(db(), queue, indexer, [] { return qint64(10'000); }, 2);
  QList<qint64> before;
  int after = 0;
  EXPECT_EQ(runTask(runner.run([&](qint64 fileId) { before << fileId; },
                               [&]() -> QCoro::Task<> {
                                 ++after;
                                 co_return;
                               },
                               nullptr)),
            1);
  EXPECT_EQ(starts.count, 2);
  EXPECT_EQ(before, (QList<qint64>{crashing, fine}));
  EXPECT_EQ(after, 2);

  const Job failed = job(crashing);
  EXPECT_EQ(jobState(crashing), "queued 1");
  ASSERT_TRUE(failed.error);
  EXPECT_TRUE(failed.error->startsWith("The PDF helper stopped while reading this file (")) << failed.error->toStdString();
  EXPECT_EQ(fileRow(crashing).status, "pending");

  EXPECT_EQ(jobState(fine), "done 1");
  EXPECT_EQ(job(fine).error, std::nullopt);
  const FileRow read = fileRow(fine);
  EXPECT_EQ(read.status, "passA");
  EXPECT_EQ(read.pageCount, 3);
  EXPECT_EQ(read.scannedPages, 3);
  runTask(client->shutdown());
}

// A PDF that hangs its worker while other files' requests wait behind it in
// the same worker: only the hanging file is charged, with the time-out; the
// others, whose time never started, are read whole in the next worker.
TEST_F(SeveralAtOnceTest, AHangingPdfIsChargedAloneWhateverWaitedBehindIt) {
  test::WorkerStarts starts;
  auto client = PdfWorkerClient::create(
      [&starts] {
        return test::startCounted(QStringLiteral(CARTOLAN_FAKE_PDF_WORKER), {QStringLiteral("serve")}, &starts);
      },
      {std::chrono::seconds(60), std::chrono::seconds(3), std::chrono::seconds(60)});
  auto documents = std::make_shared<WorkerPdfDocumentSource>(
      std::make_unique<SafDocumentSource>(FileByteReader::shared()), client);
  // The fake worker sleeps on every page of a hang.pdf, reading nothing else.
  const qint64 hanging = addFile("hang.pdf");
  const qint64 first = addFile("first.pdf");
  const qint64 second = addFile("second.pdf");
  JobQueue(db()).enqueueAllPending();

  JobQueue queue(db(), nullptr, [] { return qint64(10'000); });
  PassAIndexer indexer(db(), documents, m_ocr);
  PassARunner runner(db(), queue, indexer, [] { return qint64(10'000); }, 3);
  EXPECT_EQ(runTask(runner.run([](qint64) {}, []() -> QCoro::Task<> { co_return; }, nullptr)), 2);

  EXPECT_EQ(jobState(hanging), "queued 1");
  ASSERT_TRUE(job(hanging).error);
  EXPECT_TRUE(job(hanging).error->contains("(no answer in 3 seconds)")) << job(hanging).error->toStdString();
  for (const qint64 fine : {first, second}) {
    EXPECT_EQ(jobState(fine), "done 1") << fine;
    EXPECT_EQ(job(fine).error, std::nullopt) << fine;
    EXPECT_EQ(fileRow(fine).status, "passA") << fine;
    EXPECT_EQ(fileRow(fine).pageCount, 3) << fine;
  }
  runTask(client->shutdown());
}

// Text files in every encoding a text file is saved in are read by the real
// reader and found by a word of their text; none is kept as its name alone.
TEST_F(PassATest, TextFilesInWideEncodingsAreFoundByTheirWords) {
  auto documents = std::shared_ptr<DocumentSource>(documentsForPlatform());
  const QString japanese = QString::fromUtf8(
      "この文書は Debian プロジェクトの歴史について述べます。\n港湾 の 記録 を 残しました。\n");
  const QString english = QStringLiteral("The quartermaster kept the harbour ledger.\nA second line of it.\n");
  auto encoded = [](const QString& text, QStringConverter::Encoding encoding, QByteArray mark) {
    QStringEncoder encoder(encoding);
    return mark + QByteArray(encoder.encode(text));
  };
  using E = QStringConverter::Encoding;
  const struct {
    const char* name;
    QByteArray bytes;
    const char* word;
  } cases[] = {
      {"utf32le-mark.txt", encoded(english, E::Utf32LE, QByteArray("\xFF\xFE\0\0", 4)), "quartermaster"},
      {"utf32be-mark.txt", encoded(english, E::Utf32BE, QByteArray("\0\0\xFE\xFF", 4)), "quartermaster"},
      {"utf32le-ja-mark.txt", encoded(japanese, E::Utf32LE, QByteArray("\xFF\xFE\0\0", 4)), "港湾"},
      {"utf32be-ja-mark.txt", encoded(japanese, E::Utf32BE, QByteArray("\0\0\xFE\xFF", 4)), "記録"},
      {"utf16le-ja.txt", encoded(japanese, E::Utf16LE, {}), "港湾"},
      {"utf16be-ja.txt", encoded(japanese, E::Utf16BE, {}), "記録"},
      {"utf16le-ja-mark.txt", encoded(japanese, E::Utf16LE, QByteArray("\xFF\xFE")), "debian"},
      {"utf8-ja.txt", japanese.toUtf8(), "港湾"},
      {"latin1.txt", QByteArray("Le capitaine du port tenait un registre soigneux. Caf\xE9 cr\xE8me.\n"), "café"},
  };
  // One word, without a mark, in fewer bytes than the UTF-16 guess looks at.
  struct WordCase {
    QString name;
    QByteArray bytes;
    QString word;
  };
  QList<WordCase> all;
  for (const auto& c : cases) all.append({QString::fromUtf8(c.name), c.bytes, QString::fromUtf8(c.word)});
  const std::pair<const char*, E> forms[] = {
      {"utf16le", E::Utf16LE}, {"utf16be", E::Utf16BE}, {"utf32le", E::Utf32LE}, {"utf32be", E::Utf32BE}};
  int n = 0;
  for (const char* word : {"المكتبة", "ספרייה", "도서관", "图书馆"}) {
    ++n;
    for (const auto& [form, encoding] : forms)
      all.append({QStringLiteral("word%1-%2.txt").arg(n).arg(QLatin1String(form)), encoded(QString::fromUtf8(word), encoding, {}),
                  QString::fromUtf8(word)});
  }
  PassAIndexer indexer(db(), documents, m_ocr);
  SearchRepository search(db());
  for (const WordCase& c : all) {
    SCOPED_TRACE(c.name.toStdString());
    QFile file(path(c.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.bytes) == c.bytes.size());
    file.close();
    const qint64 id = addFile(c.name);
    const auto outcome = await(indexer.indexFile(id));
    ASSERT_TRUE(outcome.value.has_value()) << outcome.error.value_or("").toStdString();
    EXPECT_EQ(fileRow(id).textLayerPages, 1);
    QList<qint64> found;
    for (const FileGroup& group : search.search(c.word).groups) found.append(group.fileId);
    EXPECT_TRUE(found.contains(id)) << c.word.toStdString();
  }
}

TEST_F(PassATest, RealFilesThroughThePlatformReaders) {
  auto documents = std::shared_ptr<DocumentSource>(documentsForPlatform());
  TesseractOcrService tesseract = ocrForPlatform();
  ASSERT_TRUE(tesseract.executable().has_value()) << "tesseract is not installed";
  ASSERT_TRUE(QFile::copy(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/office/harbour.docx"), path("harbour.docx")));
  ASSERT_TRUE(test::makePdf(path("letter.pdf"), {words(300), words(300)}));
  ASSERT_TRUE(test::makeTextImage(path("note.png"), 1400, 500, "Quartermaster paid the harbour dues"));
  const qint64 docx = addFile("harbour.docx");
  const qint64 pdf = addFile("letter.pdf");
  const qint64 png = addFile("note.png");
  PassAIndexer indexer(db(), documents, tesseract);
  for (qint64 id : {docx, pdf, png}) {
    const auto outcome = await(indexer.indexFile(id));
    EXPECT_TRUE(outcome.value.has_value()) << outcome.error.value_or("").toStdString();
    EXPECT_EQ(fileRow(id).status, "passA");
  }
  EXPECT_EQ(fileRow(pdf).textLayerPages, 2);
  EXPECT_EQ(fileRow(pdf).pageCount, 2);
  EXPECT_EQ(fileRow(png).scannedPages, 1);
  EXPECT_EQ(texts("SELECT count(*) FROM file WHERE id = ? AND thumb IS NOT NULL", pdf), QStringList{"1"});
  EXPECT_EQ(texts("SELECT count(*) FROM file WHERE id = ? AND thumb IS NOT NULL", png), QStringList{"1"});
  EXPECT_EQ(texts("SELECT c.file_id FROM chunk_fts JOIN chunk c ON c.id = chunk_fts.rowid"
                  " WHERE chunk_fts MATCH 'quartermaster' AND c.file_id = ?",
                  png),
            QStringList{QString::number(png)});

  // Pages: the text layer's and the recognised picture's; none for the
  // document whose one page is the whole file. Boxes only where pixels are.
  const char* pagesOf = "SELECT DISTINCT ifnull(page_from, '-') || '-' || ifnull(page_to, '-') FROM chunk"
                        " WHERE file_id = ? ORDER BY 1";
  EXPECT_EQ(texts(pagesOf, docx), QStringList{"---"});
  EXPECT_EQ(texts(pagesOf, png), QStringList{"1-1"});
  const QStringList pdfPages = texts(pagesOf, pdf);
  EXPECT_FALSE(pdfPages.isEmpty());
  EXPECT_FALSE(pdfPages.contains("---")) << pdfPages.join(' ').toStdString();
  EXPECT_EQ(texts("SELECT count(*) FROM chunk_box WHERE chunk_id IN (SELECT id FROM chunk WHERE file_id = ?)", pdf),
            QStringList{"0"});
  EXPECT_EQ(texts("SELECT count(*) FROM chunk_box WHERE page_no = 1 AND chunk_id IN"
                  " (SELECT id FROM chunk WHERE file_id = ?)",
                  png),
            QStringList{"1"});
}

}  // namespace
}  // namespace cartolan
