#include "index/pass_a_indexer.h"

#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "data/file_types.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/transaction.h"
#include "data/user_error.h"
#include "index/chunker.h"
#include "index/document_source.h"
#include "index/failure_judge.h"
#include "index/ocr_service.h"
#include "index/text_assembly.h"
#include "index/text_quality.h"

namespace cartolan {

// What the reading of one file gathers before it is written.
struct PassAIndexer::Reading {
  TextAssembly assembly;
  QString preamble;
  int pageCount = 0;
  int textLayerPages = 0;
  int scannedPages = 0;
  bool textLayerRejected = false;
  std::optional<QString> author;
  std::optional<QString> title;
  std::optional<double> lowestConfidence;
  QSet<int> takenPages;
  std::optional<int> firstTakenPage;
};

PassAIndexer::PassAIndexer(sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents, OcrService& ocr,
                           Clock clock)
    : m_connection(connection),
      m_documents(documents),
      m_ocr(ocr),
      m_clock(std::move(clock)),
      m_chunks(connection),
      m_thumbnails(connection, std::move(documents)) {}

qint64 PassAIndexer::now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

QString PassAIndexer::titleFromFileName(const QString& fileName) {
  static const QRegularExpression separators(QStringLiteral("[_.\\-]+"));
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  QString title = fileName;
  const qsizetype dot = title.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) title.truncate(dot);
  title.replace(separators, QStringLiteral(" "));
  title.replace(blanks, QStringLiteral(" "));
  return title.trimmed();
}

std::optional<QString> PassAIndexer::tidyMetadata(const std::optional<QString>& value) {
  static const QSet<QString> placeholders = {
      QStringLiteral("unknown"),       QStringLiteral("user"),       QStringLiteral("admin"),
      QStringLiteral("administrator"), QStringLiteral("normal.dotm"), QStringLiteral("untitled"),
      QStringLiteral("document"),      QStringLiteral("microsoft word"), QStringLiteral("n/a"),
      QStringLiteral("none"),          QStringLiteral("author"),     QStringLiteral("title"),
  };
  if (!value) return std::nullopt;
  const QString tidy = value->trimmed();
  if (tidy.isEmpty() || tidy.size() > kMetadataMaxLength || placeholders.contains(tidy.toLower())) return std::nullopt;
  return tidy;
}

QCoro::Task<int> PassAIndexer::indexFile(qint64 fileId, std::function<void()> alsoWrite) {
  const qint64 startedAt = now();
  QString uri;
  QString ext;
  QString displayName;
  qint64 size = 0;
  {
    sqlite::Statement query =
        m_connection.prepare("SELECT uri, ext, display_name, size_bytes FROM file WHERE id = ?");
    query.bindAll(fileId);
    if (!query.step()) throw UserError(QStringLiteral("no file ") + QString::number(fileId));
    const sqlite::Row row = query.row();
    uri = row.text(0);
    ext = row.text(1);
    displayName = row.text(2);
    size = row.integer(3);
  }

  Reading reading;
  reading.preamble = titleFromFileName(displayName);
  reading.assembly.addPreamble(reading.preamble);

  QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_documents->open(uri, ext, size);
  const std::unique_ptr<DocumentHandle> handle = co_await std::move(opening);
  if (handle) {
    QCoro::Task<> readingPages = readDocument(*handle, ext, fileId, reading);
    QCoro::Task<> readAndClosed = closingAfter(*handle, std::move(readingPages));
    co_await std::move(readAndClosed);
  }

  const QList<Chunk> chunks = chunkText(reading.assembly.text(), canRenderPages(ext) ? ChunkLayout::Pages : ChunkLayout::Paragraphs);
  const ChunkSource source = reading.scannedPages > reading.textLayerPages ? ChunkSource::Ocr : ChunkSource::Text;
  sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    // The one page of a plain text, office or e-book file is the whole file:
    // a page number would tell the reader nothing, so those passages carry none.
    m_chunks.replaceChunks(fileId, chunks, source, canRenderPages(ext) ? &reading.assembly : nullptr, true,
                           reading.lowestConfidence);
    m_chunks.replacePages(fileId, reading.assembly.pages());
    // The pages a deep read had stored are gone with the passages: the deep
    // read starts over from page 1, with a fresh count of attempts.
    m_connection.execute(
        "UPDATE file SET page_count = ?, text_layer_pages = ?, scanned_pages = ?, index_status = 'passA', "
        "pages_done = ?, indexed_at = ?, text_layer_rejected = ?, author = ?, doc_title = ?, read_recipe = ?, "
        "deep_pages = 0 WHERE id = ?",
        reading.pageCount, reading.textLayerPages, reading.scannedPages,
        reading.textLayerPages + reading.scannedPages, startedAt, reading.textLayerRejected ? 1 : 0, reading.author,
        reading.title, kReadRecipe, fileId);
    m_connection.execute(
        "UPDATE index_job SET state = 'queued', attempts = 0, progress_mark = NULL, updated_at = ?"
        " WHERE file_id = ? AND pass = 'B'",
        now(), fileId);
    if (alsoWrite) alsoWrite();
  });
  co_return static_cast<int>(chunks.size());
}

QCoro::Task<> PassAIndexer::readDocument(DocumentHandle& handle, const QString& ext, qint64 fileId, Reading& reading) {
  reading.pageCount = handle.pageCount();
  if (const auto* withMetadata = dynamic_cast<const DocumentMetadataSource*>(&handle)) {
    reading.author = tidyMetadata(withMetadata->metadata().author());
    reading.title = tidyMetadata(withMetadata->metadata().title());
  }

  if (!isImage(ext)) {
    // A PDF page with a few stray characters (a page number, a scanner's
    // stamp) is a scan; any text at all is the content of other formats.
    const int minChars = ext == u"pdf" ? kMinPageChars : 1;
    const int lastPage = std::min(reading.pageCount, kPagesLookedAt);
    QString rawText;
    for (int page = 1; page <= lastPage && reading.takenPages.size() < kTextPagesWanted; ++page) {
      QCoro::Task<std::optional<QString>> asking = handle.textOfPage(page);
      const std::optional<QString> text = co_await std::move(asking);
      if (!text || text->trimmed().size() < minChars) continue;
      reading.takenPages.insert(page);
      if (!reading.firstTakenPage) reading.firstTakenPage = page;
      reading.assembly.addTextPage(page, stripScanBoilerplate(*text).trimmed());
      rawText += *text + QLatin1Char('\n');
    }
    if (!reading.takenPages.isEmpty() && assessExtractedText(rawText).garbled) {
      reading.assembly = TextAssembly();
      reading.assembly.addPreamble(reading.preamble);
      reading.takenPages.clear();
      reading.firstTakenPage.reset();
      reading.textLayerRejected = true;
    }
    reading.textLayerPages = static_cast<int>(reading.takenPages.size());
  }

  if (reading.takenPages.size() < kTextPagesWanted) {
    QCoro::Task<> recognising = recognisePages(handle, reading);
    co_await std::move(recognising);
  }

  if (canRenderPages(ext)) {
    QCoro::Task<> cover = m_thumbnails.storeFrom(fileId, handle);
    co_await std::move(cover);
  }
}

QCoro::Task<> PassAIndexer::recognisePages(DocumentHandle& handle, Reading& reading) {
  const int pageLimit = reading.pageCount == 0 ? 1 : std::min(reading.pageCount, kPagesLookedAt);
  // Pages before the first text-layer page are covers and title pages the
  // text layer already stands for; they are left to the deep read.
  const int firstPage = reading.firstTakenPage ? *reading.firstTakenPage + 1 : 1;
  int pagesWithText = static_cast<int>(reading.takenPages.size());
  for (int page = firstPage; page <= pageLimit && pagesWithText < kTextPagesWanted; ++page) {
    if (reading.takenPages.contains(page)) continue;
    QCoro::Task<std::optional<RenderedPage>> rendering = handle.renderPage(page, kRenderEdge);
    const std::optional<RenderedPage> image = co_await std::move(rendering);
    if (!image || image->width < kSmallestImage || image->height < kSmallestImage) {
      reading.assembly.addEmptyPage(page);
      continue;
    }
    // Once the engine is known to be broken, a page that needs it stops the
    // file at once instead of failing once more.
    if (m_selfTestFailure) throw OcrBrokenError(*m_selfTestFailure);
    std::optional<OcrPage> recognised;
    try {
      QCoro::Task<OcrPage> recognising = m_ocr.recognize(image->bgra, image->width, image->height);
      recognised = co_await std::move(recognising);
    } catch (const std::exception&) {
      recognised.reset();
    }
    if (!recognised) {
      // One failing page may be the page's fault; a blank page failing too
      // means the engine itself is broken, and every picture would fail.
      // Files read at the same time share the one self-test.
      if (!m_selfTest) {
        SharedOutcome<std::optional<QString>> testing;
        m_selfTest = testing;
        try {
          QCoro::Task<std::optional<QString>> selfTest = FailureJudge::selfTest(m_ocr);
          testing.setValue(co_await std::move(selfTest));
        } catch (...) {
          testing.setError(std::current_exception());
        }
      }
      QCoro::Task<std::optional<QString>> waiting = m_selfTest->wait();
      m_selfTestFailure = co_await std::move(waiting);
      if (m_selfTestFailure) throw OcrBrokenError(*m_selfTestFailure);
      reading.assembly.addEmptyPage(page);
      continue;
    }
    reading.assembly.addOcrPage(page, *recognised);
    ++reading.scannedPages;
    if (recognised->charCount() >= kMinPageChars) ++pagesWithText;
    if (const std::optional<double> lowest = recognised->minConfidence())
      reading.lowestConfidence = reading.lowestConfidence ? std::min(*reading.lowestConfidence, *lowest) : *lowest;
  }
}

}  // namespace cartolan
