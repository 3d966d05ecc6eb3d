#include "index/pass_a_indexer.h"

#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "data/cartolan_database.h"
#include "data/file_types.h"
#include "data/search_row_slices.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/transaction.h"
#include "data/user_error.h"
#include "index/apart_wait.h"
#include "index/chunker.h"
#include "index/document_source.h"
#include "index/failure_judge.h"
#include "index/kept_pages.h"
#include "index/ocr_service.h"
#include "index/pass_b_indexer.h"
#include "data/long_work_pool.h"
#include "index/off_thread.h"
#include "index/text_assembly.h"
#include "index/text_quality.h"

namespace cartolan {

namespace {

// Runs a pure function of values on a pool thread; what it throws is thrown
// again here, as it was.
template <typename Fn>
QCoro::Task<std::invoke_result_t<Fn&>> besideReading(Fn fn) {
  using Result = std::invoke_result_t<Fn&>;
  using Outcome = std::pair<std::optional<Result>, std::exception_ptr>;
  QCoro::Task<Outcome> running = runOffThread(longWorkPool(), [fn = std::move(fn)]() mutable -> Outcome {
    try {
      return {fn(), nullptr};
    } catch (...) {
      return {std::nullopt, std::current_exception()};
    }
  });
  Outcome outcome = co_await std::move(running);
  if (outcome.second) std::rethrow_exception(outcome.second);
  co_return std::move(*outcome.first);
}

}  // namespace

// What the reading of one file gathers before it is written.
struct PassAIndexer::Reading {
  qint64 fileId = 0;
  QString uri;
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
  // Pages taken as text whose text the reader gave only the start of.
  QList<PassBIndexer::CutPage> cutPages;
  // Pages to recognise that could not be, while the engine works.
  QList<PassBIndexer::UnreadPage> unreadPages;
  // Pages that could not be read at all (a damaged page of a scan), and the
  // words for pages the document holds past those it numbers.
  QList<PassBIndexer::LostPage> lostPages;
  std::optional<QString> notReached;
  // The passages of the assembled text as it stood when the text layer was
  // judged, cut in the same trip, with the length of that text: of use while
  // the text is still the same, which its length tells, as the assembly only
  // grows.
  std::optional<std::pair<qsizetype, QList<EncodedChunk>>> cutEarly;
  // What an earlier reading of the file recognised and did not get to store.
  KeptPages kept;
};

namespace {

ChunkLayout layoutFor(const QString& ext) {
  return canRenderPages(ext) ? ChunkLayout::Pages : ChunkLayout::Paragraphs;
}

}  // namespace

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

FileGoneError::FileGoneError() : UserError(QStringLiteral("This file is no longer in its folder.")) {}

QCoro::Task<int> PassAIndexer::indexFile(qint64 fileId, std::function<void(sqlite::Connection&)> alsoWrite) {
  const qint64 startedAt = now();
  QString uri;
  QString ext;
  QString displayName;
  qint64 size = 0;
  qint64 modifiedAt = 0;
  qint64 earlierChars = 0;
  {
    sqlite::CachedStatement query = m_connection.prepareCached(
        "SELECT uri, ext, display_name, size_bytes, modified_at, total_chars FROM file WHERE id = ?");
    query->bindAll(fileId);
    if (!query->step()) throw UserError(QStringLiteral("no file ") + QString::number(fileId));
    const sqlite::Row row = query->row();
    uri = row.text(0);
    ext = row.text(1);
    displayName = row.text(2);
    size = row.integer(3);
    modifiedAt = row.integer(4);
    earlierChars = row.integer(5);
  }

  Reading reading;
  reading.fileId = fileId;
  reading.uri = uri;
  // What is kept of the file is used only for the very bytes it was kept
  // for: a file put back with its old size and time is another file.
  QString content;
  if (KeptPages::anyKept(m_connection.fileName(), fileId)) {
    QCoro::Task<QString> fingerprinting = besideReading([uri] { return KeptPages::contentKey(uri); });
    content = co_await std::move(fingerprinting);
  }
  reading.kept =
      KeptPages(m_connection.fileName(), fileId, uri, size, modifiedAt, content, m_ocr.recognitionLanguage());
  reading.preamble = titleFromFileName(displayName);
  reading.assembly.addPreamble(reading.preamble);
  if (!content.isEmpty()) {
    QCoro::Task<> recognisingKept = recogniseKeptImages(reading);
    co_await std::move(recognisingKept);
  }

  // A file that could not be opened is stored with its name as its text, or
  // fails with the reader's reason; one that is not there at all has
  // nothing to store, and no reason of its own: it is gone.
  std::unique_ptr<DocumentHandle> handle;
  bool gone = false;
  try {
    // Its waits on another process are this file's (ApartWait), where
    // nothing else of the file's goes on meanwhile: the opening, the text
    // pages, each page recognised in turn; not the cover, drawn beside the
    // file's own work.
    std::optional<QCoro::Task<std::unique_ptr<DocumentHandle>>> opening;
    {
      const ApartWait::Owning owning(fileId);
      opening.emplace(m_documents->open(uri, ext, size));
    }
    handle = co_await std::move(*opening);
  } catch (...) {
    if (!m_documents->isThere(uri)) gone = true;
    else throw;
  }
  if (gone || (!handle && !m_documents->isThere(uri))) throw FileGoneError();
  if (handle) {
    QCoro::Task<> readingPages = readDocument(*handle, ext, fileId, reading);
    QCoro::Task<> readAndClosed = closingAfter(*handle, std::move(readingPages));
    co_await std::move(readAndClosed);
  }

  // Cut and encoded beside the reading: the writing thread only stores them.
  QList<EncodedChunk> chunks;
  if (reading.cutEarly && reading.cutEarly->first == reading.assembly.text().size()) {
    chunks = std::move(reading.cutEarly->second);
  } else {
    QCoro::Task<QList<EncodedChunk>> cutting = besideReading(
        [text = reading.assembly.text(), layout = layoutFor(ext)] { return encodeChunks(chunkText(text, layout)); });
    chunks = co_await std::move(cutting);
  }
  const ChunkSource source = reading.scannedPages > reading.textLayerPages ? ChunkSource::Ocr : ChunkSource::Text;
  qsizetype storedChars = 0;
  for (const EncodedChunk& chunk : chunks) storedChars += chunk.chunk.text.size();
  const int passages = static_cast<int>(chunks.size());
  // A page kept only in part makes the file read in part from now on, in the
  // deep read's words: the deep read, when it comes, reads the page again and
  // says the same.
  // So does a page that could not be recognised: the deep read tries it again.
  std::optional<QString> cutNote;
  if (!reading.cutPages.isEmpty()) cutNote = PassBIndexer::cutPagesNote(reading.cutPages);
  if (!reading.unreadPages.isEmpty()) {
    const QString unread = PassBIndexer::unreadPagesNote(reading.unreadPages);
    cutNote = cutNote ? *cutNote + u' ' + unread : unread;
  }
  // So does a page that cannot be read, or a page the reader did not reach:
  // the deep read says the same.
  if (const std::optional<QString> part = PassBIndexer::partNote(reading.lostPages, reading.notReached))
    cutNote = cutNote ? *cutNote + u' ' + *part : *part;
  // Everything the store needs, as values: it may run on another thread.
  auto store = [chunks = std::move(chunks), source, paged = canRenderPages(ext), reading = std::move(reading),
                fileId, startedAt, requeuedAt = now(), cutNote = std::move(cutNote),
                alsoWrite = std::move(alsoWrite)](sqlite::Connection& connection, bool staging) {
    ChunkRepository repository(connection);
    // A big file's search rows are written first, in short transactions of
    // their own: the window's connection writes between them. The file's
    // passages, which make them found, come in the one transaction below,
    // which removes the passages of an earlier reading; their search rows,
    // found no more, are removed after it, in short transactions again.
    try {
      if (staging) repository.stageSearchRows(fileId, chunks);
      sqlite::inTransaction(connection, sqlite::Transaction::Kind::Immediate, [&] {
        // The one page of a plain text, office or e-book file is the whole
        // file: a page number would tell the reader nothing, so those passages
        // carry none.
        repository.replaceEncodedChunks(fileId, chunks, source, paged ? &reading.assembly : nullptr, true,
                                        reading.lowestConfidence);
        repository.replacePages(fileId, reading.assembly.pages());
        // The pages a deep read had stored are gone with the passages: the deep
        // read starts over from page 1, with a fresh count of attempts.
        {
          sqlite::CachedStatement update = connection.prepareCached(
              "UPDATE file SET page_count = ?, text_layer_pages = ?, scanned_pages = ?, index_status = 'passA', "
              "pages_done = ?, indexed_at = ?, text_layer_rejected = ?, author = ?, doc_title = ?, read_recipe = ?, "
              "deep_pages = 0 WHERE id = ?");
          update->bindAll(reading.pageCount, reading.textLayerPages, reading.scannedPages,
                          reading.textLayerPages + reading.scannedPages, startedAt, reading.textLayerRejected ? 1 : 0,
                          reading.author, reading.title, kReadRecipe, fileId);
          update->execute();
        }
        if (cutNote) {
          // Still to be read in full by the deep read, which takes every file
          // the quick read left, whatever its job says.
          sqlite::CachedStatement readInPart = connection.prepareCached(
              "INSERT INTO index_job (file_id, pass, priority, state, attempts, last_error, updated_at)"
              " VALUES (?, 'B', 100, 'done', 0, ?, ?)"
              " ON CONFLICT (file_id, pass) DO UPDATE SET state = 'done', attempts = 0, progress_mark = NULL,"
              " last_error = excluded.last_error, updated_at = excluded.updated_at");
          readInPart->bindAll(fileId, *cutNote, requeuedAt);
          readInPart->execute();
        } else {
          sqlite::CachedStatement requeue = connection.prepareCached(
              "UPDATE index_job SET state = 'queued', attempts = 0, progress_mark = NULL, last_error = NULL,"
              " updated_at = ? WHERE file_id = ? AND pass = 'B'");
          requeue->bindAll(requeuedAt, fileId);
          requeue->execute();
        }
        if (alsoWrite) alsoWrite(connection);
      });
    } catch (...) {
      repository.clearStaged();
      throw;
    }
    if (staging) removeDroppedSearchRowsBeside(connection);
  };
  const QString libraryFile = m_connection.fileName();
  // A small file's store takes a moment: it stays on this connection, unless
  // a worker holds the library's write lock (a big store's transaction): it
  // then goes beside too rather than hold the window until the lock is free.
  // One that replaces the passages of a big earlier reading (a file read in
  // full, read again) removes as many search rows: it goes beside.
  const bool small = storedChars < kStoreBesideChars && earlierChars < kStoreBesideChars;
  if (libraryFile.isEmpty()) {
    store(m_connection, false);
  } else if (small && writeWithoutWaiting(m_connection, [&] { store(m_connection, false); })) {
    // Stored.
  } else {
    // A stop (a pause, or the window closing) before a big file's store
    // begins gives the file back, to be read again by the next run: its
    // store would hold the stop for seconds.
    if (RecognitionStop* stop = m_ocr.stopSwitch(); stop && stop->isStopped()) throw RecognitionStopped();
    // A big file's passages and search rows take long to write: they are
    // written on a connection of their own beside the window, which reads
    // the library meanwhile (WAL), the search rows in short transactions
    // first and the rest in one transaction as here.
    QCoro::Task<bool> storing = besideReading([store = std::move(store), libraryFile]() mutable {
      const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
      sqlite::Connection own = CartolanDatabase::openWorkerConnection(libraryFile);
      store(own, true);
      return true;
    });
    co_await std::move(storing);
  }
  // Stored: what an earlier reading kept of the file is of no more use.
  KeptPages::drop(m_connection.fileName(), fileId);
  co_return passages;
}

QCoro::Task<> PassAIndexer::readDocument(DocumentHandle& handle, const QString& ext, qint64 fileId, Reading& reading) {
  // A PDF's cover is asked for before its pages: the reader in another
  // process draws it while this thread goes on with the text. It is stored
  // after the pages are read, and not at all when their reading fails.
  std::optional<QCoro::Task<std::optional<RenderedPage>>> cover;
  if (ext == u"pdf") cover.emplace(m_thumbnails.drawCover(handle));
  std::exception_ptr failure;
  try {
    QCoro::Task<> pages = readPages(handle, ext, reading);
    co_await std::move(pages);
  } catch (...) {
    failure = std::current_exception();
  }
  if (cover && failure) {
    // Waited for all the same: no request outlives the handle.
    const std::optional<RenderedPage> dropped = co_await std::move(*cover);
  } else if (cover) {
    QCoro::Task<> storing = m_thumbnails.storeDrawn(fileId, std::move(*cover));
    co_await std::move(storing);
  } else if (!failure && canRenderPages(ext)) {
    QCoro::Task<> storing = m_thumbnails.storeFrom(fileId, handle);
    co_await std::move(storing);
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> PassAIndexer::readPages(DocumentHandle& handle, const QString& ext, Reading& reading) {
  reading.pageCount = handle.pageCount();
  reading.notReached = handle.pagesNotReached();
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
    int page = 1;
    while (page <= lastPage && reading.takenPages.size() < kTextPagesWanted) {
      // While t pages are taken, the next 4 - t are read whatever they hold:
      // they are asked for together, so that a reader in another process
      // goes from one to the next without waiting for this thread.
      const int last = std::min(lastPage, page + kTextPagesWanted - int(reading.takenPages.size()) - 1);
      const int first = page;
      std::vector<QCoro::Task<PageText>> asking;
      {
        const ApartWait::Owning owning(reading.fileId);
        for (int next = first; next <= last; ++next) asking.push_back(handle.pageText(next));
      }
      // Every request is awaited, also after one failed: none outlives the handle.
      std::exception_ptr failure;
      QList<std::optional<QString>> texts;
      QList<qint64> held;  // by page: the characters a page cut short holds, else 0
      for (; page <= last; ++page) {
        try {
          PageText given = co_await std::move(asking[page - first]);
          held.append(given.cut() ? given.heldChars : 0);
          texts.append(std::move(given.text));
        } catch (...) {
          if (!failure) failure = std::current_exception();
          texts.append(std::nullopt);
          held.append(0);
        }
      }
      if (failure) std::rethrow_exception(failure);
      // A page's text is as long as the file's for an office or e-book file:
      // it is judged, cleaned and joined beside the window's thread. A page
      // whose text the engine cut short holds more text than any scan's
      // stamp, however little of it came: it is no scan, and its tiny print
      // would not be recognised either.
      struct Taken {
        TextAssembly assembly;
        QString rawText;
        QList<int> pages;
        QList<PassBIndexer::CutPage> cutPages;
      };
      QCoro::Task<Taken> taking = besideReading(
          [taken = Taken{std::move(reading.assembly), std::move(rawText), {}, {}}, texts = std::move(texts),
           held = std::move(held), first, minChars]() mutable {
            for (qsizetype i = 0; i < texts.size(); ++i) {
              const std::optional<QString>& text = texts[i];
              if (!text || (held[i] == 0 && text->trimmed().size() < minChars)) continue;
              const int takenPage = first + static_cast<int>(i);
              taken.pages.append(takenPage);
              if (held[i] > 0) taken.cutPages.append({takenPage, text->size(), held[i]});
              taken.assembly.addTextPage(takenPage, stripScanBoilerplate(*text).trimmed());
              taken.rawText += *text + QLatin1Char('\n');
            }
            return std::move(taken);
          });
      Taken taken = co_await std::move(taking);
      reading.assembly = std::move(taken.assembly);
      rawText = std::move(taken.rawText);
      reading.cutPages += taken.cutPages;
      for (const int takenPage : taken.pages) {
        reading.takenPages.insert(takenPage);
        if (!reading.firstTakenPage) reading.firstTakenPage = takenPage;
      }
    }
    bool dropped = false;
    // Garbled text gives way to recognition where the pages have pictures; a
    // file without them keeps the only text it has, unless it is no text at all.
    const bool pictures = canRenderPages(ext);
    if (!reading.takenPages.isEmpty()) {
      // Judged beside the reading, as the judgement takes longer than the
      // rest of the file's work on this thread; a usable text is cut into
      // passages in the same trip, as it mostly is the file's final text.
      using Judged = std::pair<bool, QList<EncodedChunk>>;
      QCoro::Task<Judged> judging = besideReading(
          [rawText = std::move(rawText), text = reading.assembly.text(), layout = layoutFor(ext), pictures] {
            const TextQuality quality = assessExtractedText(rawText);
            Judged judged{pictures ? quality.garbled : quality.notText, {}};
            if (!judged.first) judged.second = encodeChunks(chunkText(text, layout));
            return judged;
          });
      Judged judged = co_await std::move(judging);
      dropped = judged.first;
      if (!dropped) reading.cutEarly.emplace(reading.assembly.text().size(), std::move(judged.second));
    }
    if (dropped) {
      reading.assembly = TextAssembly();
      reading.assembly.addPreamble(reading.preamble);
      reading.takenPages.clear();
      reading.firstTakenPage.reset();
      reading.cutPages.clear();
      reading.textLayerRejected = pictures;
    }
    reading.textLayerPages = static_cast<int>(reading.takenPages.size());
  }

  if (reading.takenPages.size() < kTextPagesWanted) {
    QCoro::Task<> recognising = recognisePages(handle, reading);
    co_await std::move(recognising);
  }
}

QCoro::Task<> PassAIndexer::recogniseKeptImages(Reading& reading) {
  // The pages an earlier reading drew and did not get to recognise are
  // recognised first, from the images it kept, before the document opens:
  // the opening (a PDF worker to start, the text layer to look through)
  // would put off each time the one piece of work that the reading cut
  // short had under way, and a reading cut short again as soon would keep
  // nothing.
  for (int page = 1; page <= kPagesLookedAt; ++page) {
    if (m_selfTestFailure) co_return;
    if (reading.kept.recognised(page)) continue;
    const std::optional<KeptPages::Image> kept = reading.kept.image(page);
    if (!kept) continue;
    std::optional<OcrPage> recognised;
    try {
      std::optional<QCoro::Task<OcrPage>> recognising;
      {
        const ApartWait::Owning owning(reading.fileId);
        recognising.emplace(m_ocr.recognizeFileUnlessStopped(m_ocr.stopSwitch(), kept->path, kept->width, kept->height));
      }
      recognised = co_await std::move(*recognising);
    } catch (const RecognitionStopped&) {
      throw;  // the file is read again after the pause, from what is kept
    } catch (const std::exception&) {
      // The kept image may be what failed: the reading draws the page afresh.
      reading.kept.dropPage(page);
      continue;
    }
    if (reading.kept.keepRecognised(page, *recognised)) advanced(reading.fileId);
  }
}

QCoro::Task<> PassAIndexer::recognisePages(DocumentHandle& handle, Reading& reading) {
  const int pageLimit = reading.pageCount == 0 ? 1 : std::min(reading.pageCount, kPagesLookedAt);
  // Pages before the first text-layer page are covers and title pages the
  // text layer already stands for; they are left to the deep read.
  const int firstPage = reading.firstTakenPage ? *reading.firstTakenPage + 1 : 1;
  int pagesWithText = static_cast<int>(reading.takenPages.size());
  // A page whose kept image could not be recognised is drawn again, once.
  int drawnAgain = 0;
  // The file's bytes are fingerprinted once, before its first page is kept.
  bool fingerprinted = !reading.kept.needsContent();
  for (int page = firstPage; page <= pageLimit && pagesWithText < kTextPagesWanted; ++page) {
    if (reading.takenPages.contains(page)) continue;
    // What an earlier reading of the file recognised, or drew, is not done again.
    std::optional<OcrPage> recognised = reading.kept.recognised(page);
    if (!recognised) {
      std::optional<KeptPages::Image> kept = drawnAgain == page ? std::nullopt : reading.kept.image(page);
      const bool fromEarlier = kept.has_value();
      std::optional<RenderedPage> image;
      if (!kept && drawnAgain != page && reading.kept.hasPixels(page)) {
        // Copies: the work must not depend on this frame. Named, as a
        // temporary that spans a suspension may be destroyed twice (GCC 12).
        QFuture<std::optional<RenderedPage>> readingPixels =
            QtConcurrent::run(KeptPages::writes(), [keptPages = reading.kept, page] { return keptPages.pixels(page); });
        image = co_await readingPixels;
      }
      // Pixels kept by an earlier reading are the page as it was drawn.
      const bool pixelsKept = image.has_value();
      if (!kept && !image) {
        // A pause does not wait for a page that would only be recognised after it.
        std::optional<QCoro::Task<std::optional<RenderedPage>>> rendering;
        {
          const ApartWait::Owning owning(reading.fileId);
          rendering.emplace(handle.renderPageUnlessStopped(page, kRenderEdge, m_ocr.stopSwitch()));
        }
        try {
          image = co_await std::move(*rendering);
        } catch (const PageNotRead& notRead) {
          // This page alone: the pages after it are read.
          reading.lostPages.append({page, notRead.message()});
          continue;
        }
        if (!image || image->width < kSmallestImage || image->height < kSmallestImage) {
          reading.assembly.addEmptyPage(page);
          continue;
        }
      }
      // Once the engine is known to be broken, a page that needs it stops the
      // file at once instead of failing once more.
      if (m_selfTestFailure) throw OcrBrokenError(*m_selfTestFailure);
      if (!kept && !fingerprinted) {
        // The fingerprint of the bytes this page was drawn from, as far as
        // the reader can tell them: the file may have been replaced since,
        // and what is kept must serve only the bytes it came from (an empty
        // one keeps nothing). Where the reader cannot tell, the file's own.
        fingerprinted = true;
        std::optional<QCoro::Task<std::optional<QString>>> asking;
        if (!pixelsKept) asking.emplace(handle.contentKeyOfLastDrawing());
        std::optional<QString> content;
        if (asking) content = co_await std::move(*asking);
        if (!content) {
          QCoro::Task<QString> fingerprinting =
              besideReading([uri = reading.uri] { return KeptPages::contentKey(uri); });
          content = co_await std::move(fingerprinting);
        }
        reading.kept.setContent(*content);
      }
      if (!kept && !pixelsKept && reading.kept.ready()) {
        // The page as drawn is kept at once: a death from here on does not
        // cost its drawing again, nor find the file where it was before.
        // Copies (the pixels shared, not copied): the work must not depend on
        // this frame. Named, as above.
        QFuture<bool> keepingPixels = QtConcurrent::run(
            KeptPages::writes(),
            [keptPages = reading.kept, drawn = *image, page] { return keptPages.keepPixels(page, drawn); });
        const bool keptAsDrawn = co_await keepingPixels;
        if (keptAsDrawn) advanced(reading.fileId);
      }
      if (!kept && reading.kept.keeps()) {
        // The image recognition reads is the one kept, in place of the pixels.
        const QString draft = reading.kept.imageDraft(page);
        if (!draft.isEmpty()) {
          const QString error = co_await QtConcurrent::run(longWorkPool(), writePagePng, image->bgra, image->width,
                                                           image->height, draft);
          if (error.isEmpty()) kept = reading.kept.keepImage(page, image->width, image->height);
          if (kept) {
            image.reset();
            advanced(reading.fileId);
          }
        }
      }
      std::optional<PassBIndexer::UnreadPage> failed;
      try {
        std::optional<QCoro::Task<OcrPage>> recognising;
        {
          const ApartWait::Owning owning(reading.fileId);
          if (kept)
            recognising.emplace(
                m_ocr.recognizeFileUnlessStopped(m_ocr.stopSwitch(), kept->path, kept->width, kept->height));
          else
            recognising.emplace(m_ocr.recognize(image->bgra, image->width, image->height));
        }
        recognised = co_await std::move(*recognising);
      } catch (const RecognitionStopped&) {
        throw;  // the file is read again after the pause, from what is kept
      } catch (const std::exception& error) {
        recognised.reset();
        failed = PassBIndexer::unreadPage(page, error);
      }
      if (!recognised && fromEarlier) {
        // The kept image may be what failed: the page is drawn afresh.
        reading.kept.dropPage(page);
        drawnAgain = page;
        --page;
        continue;
      }
      if (!recognised) {
        // One failing page may be the page's fault; a blank page failing too
        // means the engine itself is broken, and every picture would fail.
        // Files read at the same time share the one self-test.
        QCoro::Task<std::optional<QString>> testing = FailureJudge::sharedSelfTest(m_selfTest, m_ocr);
        m_selfTestFailure = co_await std::move(testing);
        if (m_selfTestFailure) throw OcrBrokenError(*m_selfTestFailure);
        // The page alone could not be recognised: it is not stored as read
        // and empty, the file says so, and the deep read tries it again.
        if (failed) reading.unreadPages.append(*failed);
        continue;
      }
      if (reading.kept.keepRecognised(page, *recognised)) advanced(reading.fileId);
    }
    reading.assembly.addOcrPage(page, *recognised);
    ++reading.scannedPages;
    if (recognised->charCount() >= kMinPageChars) ++pagesWithText;
    if (const std::optional<double> lowest = recognised->minConfidence())
      reading.lowestConfidence = reading.lowestConfidence ? std::min(*reading.lowestConfidence, *lowest) : *lowest;
  }
}

}  // namespace cartolan
