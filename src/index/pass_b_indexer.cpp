#include "index/pass_b_indexer.h"

#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QThreadPool>
#include <algorithm>
#include <deque>
#include <exception>
#include <utility>

#include "data/cartolan_database.h"
#include "data/file_types.h"
#include "data/number_format.h"
#include "data/search_row_slices.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/transaction.h"
#include "index/chunker.h"
#include "index/document_source.h"
#include "index/extracted_document.h"
#include "index/failure_judge.h"
#include "index/ocr_service.h"
#include "data/long_work_pool.h"
#include "index/off_thread.h"
#include "index/pass_a_indexer.h"
#include "index/text_quality.h"

namespace cartolan {

namespace {

// The head fingerprint covers the first 8 passages; once a file has more, later
// batches only append after them and cannot change it.
constexpr qint64 kHeadPassages = 8;

// The indexer's one memory reader, for the ceiling of each file being read.
class SharedMemoryReader final : public MemoryReader {
 public:
  explicit SharedMemoryReader(std::shared_ptr<MemoryReader> reader) : m_reader(std::move(reader)) {}
  std::optional<qint64> availableKiB() const override { return m_reader->availableKiB(); }
  std::optional<qint64> residentKiB() const override { return m_reader->residentKiB(); }

 private:
  std::shared_ptr<MemoryReader> m_reader;
};

struct JudgedTexts {
  QList<std::optional<QString>> texts;  // cleaned, or none where the page is to be recognised
  qsizetype longestPage = 0;            // characters of the longest page text given
  std::optional<QString> refusal;       // why a file without pictures kept none of its text
};

// The pages of a batch whose text layer is taken, cleaned. A PDF page or a
// picture with a few stray characters (a page number, a scanner's stamp) is a
// scan (`scanThreshold`); any text at all is the content of other formats. A
// garbled text layer (a broken font encoding) is recognised instead, as the
// quick read does, where the page has a picture to recognise (`pictures`); a
// file without one keeps the only text it has, however strange its words,
// unless it is no text at all.
// A page whose text came cut short (`cut`) holds more than any scan's stamp,
// however little of it came.
JudgedTexts judgeTexts(QList<std::optional<QString>> texts, const QList<bool>& cut, bool scanThreshold,
                       bool textLayerUsable, bool pictures) {
  JudgedTexts judged;
  const int minChars = scanThreshold ? PassAIndexer::kMinPageChars : 1;
  QString rawText;
  for (qsizetype i = 0; i < texts.size(); ++i) {
    std::optional<QString>& text = texts[i];
    if (text) judged.longestPage = std::max(judged.longestPage, text->size());
    if ((pictures && !textLayerUsable) || !text || (!cut[i] && text->trimmed().size() < minChars)) text.reset();
    if (text) rawText += *text + QLatin1Char('\n');
  }
  const TextQuality quality = rawText.isEmpty() ? TextQuality{} : assessExtractedText(rawText);
  const bool dropped = pictures ? quality.garbled : quality.notText;
  if (dropped && !pictures)
    judged.refusal = QStringLiteral(
        "This file holds no text: read as text, its bytes are control characters, as a program's or an archive's "
        "are. It is found by its name only.");
  for (std::optional<QString>& text : texts) {
    if (dropped)
      text.reset();
    else if (text)
      *text = stripScanBoilerplate(*text).trimmed();
  }
  judged.texts = std::move(texts);
  return judged;
}

// Closes every handle, the first failure passed on once all are closed.
QCoro::Task<> closeAll(std::vector<std::unique_ptr<DocumentHandle>>& handles) {
  std::exception_ptr failure;
  for (std::unique_ptr<DocumentHandle>& handle : handles) {
    try {
      QCoro::Task<> closing = handle->close();
      co_await std::move(closing);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  handles.clear();
  if (failure) std::rethrow_exception(failure);
}

// How many passages the file has, and its first and last passage id.
std::array<qint64, 3> passageIds(sqlite::Connection& connection, qint64 fileId) {
  sqlite::Statement select =
      connection.prepare("SELECT count(*), ifnull(min(id), 0), ifnull(max(id), 0) FROM chunk WHERE file_id = ?");
  select.bindAll(fileId);
  select.step();
  return {select.row().integer(0), select.row().integer(1), select.row().integer(2)};
}

// The file's passages (passageIds) when they are word for word `chunks` as a
// store without pages or boxes would write them from offset 0: same order,
// ranges, source and confidence, and the same compressed text.
std::optional<std::array<qint64, 3>> passagesAlready(sqlite::Connection& connection, qint64 fileId,
                                                     const QList<EncodedChunk>& chunks, ChunkSource source,
                                                     std::optional<double> confidence) {
  if (chunks.isEmpty()) return std::nullopt;
  const QString sourceName = chunkSourceName(source);
  sqlite::Statement select = connection.prepare(
      "SELECT ord, char_from, char_to, page_from, page_to, source, ocr_conf_min, text_gz, id,"
      " (SELECT count(*) FROM chunk_box WHERE chunk_id = chunk.id) FROM chunk WHERE file_id = ? ORDER BY ord");
  select.bindAll(fileId);
  std::array<qint64, 3> ids{0, 0, 0};
  qsizetype at = 0;
  while (select.step()) {
    const sqlite::Row row = select.row();
    if (at >= chunks.size()) return std::nullopt;
    const Chunk& chunk = chunks[at].chunk;
    if (row.integer(0) != at || row.optionalInteger(1) != qint64(chunk.charFrom) ||
        row.optionalInteger(2) != qint64(chunk.charTo) || row.optionalInteger(3) || row.optionalInteger(4) ||
        row.text(5) != sourceName || row.optionalReal(6) != confidence || row.blob(7) != chunks[at].textGz ||
        row.integer(9) != 0)
      return std::nullopt;
    const qint64 id = row.integer(8);
    ids = {at + 1, at == 0 ? id : std::min(ids[1], id), std::max(ids[2], id)};
    ++at;
  }
  if (at != chunks.size()) return std::nullopt;
  return ids;
}

}  // namespace

ChunkSource PassBIndexer::sourceOf(const Batch& batch) {
  return 2 * batch.ocrPages > batch.assembly.pages().size() ? ChunkSource::Ocr : ChunkSource::Text;
}

PassBIndexer::PassBIndexer(sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents, OcrService& ocr,
                           std::unique_ptr<MemoryReader> memory, Clock clock)
    : m_connection(connection),
      m_documents(std::move(documents)),
      m_ocr(ocr),
      m_clock(std::move(clock)),
      m_chunks(connection),
      m_jobs(connection, nullptr, m_clock ? m_clock : JobQueue::Clock(JobQueue::systemNow)),
      m_memory(std::move(memory)) {}

qint64 PassBIndexer::now() const { return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch(); }

QCoro::Task<int> PassBIndexer::indexFile(qint64 fileId, std::function<bool()> shouldStop, int mostLanes) {
  sqlite::Statement query = m_connection.prepare(
      "SELECT uri, ext, display_name, size_bytes, page_count, deep_pages, text_layer_rejected FROM file WHERE id = ?");
  query.bindAll(fileId);
  if (!query.step()) co_return 0;
  const QString uri = query.row().text("uri");
  const QString ext = query.row().text("ext");
  const QString displayName = query.row().text("display_name");
  const std::optional<qint64> size = query.row().optionalInteger("size_bytes");
  const int pageCount = static_cast<int>(query.row().optionalInteger("page_count").value_or(0));
  const int done = static_cast<int>(query.row().optionalInteger("deep_pages").value_or(0));
  // The quick read found the text layer garbled (a broken font encoding):
  // every page is recognised instead, where pages have pictures.
  const bool textLayerUsable = query.row().optionalInteger("text_layer_rejected").value_or(0) == 0;
  query = sqlite::Statement();

  const bool resumed = done > 0;
  const int firstPage = done + 1;
  if (firstPage > pageCount) {
    finish(fileId);
    co_return 0;
  }

  // Pages that came cut short in an earlier read of this file, which stopped
  // before its end, stay named when this one finishes it.
  // So do pages that could not be read at all.
  QList<CutPage> cutPages;
  QList<LostPage> lost;
  if (resumed) {
    sqlite::Statement earlier =
        m_connection.prepare("SELECT last_error FROM index_job WHERE file_id = ? AND pass = 'B'");
    earlier.bindAll(fileId);
    if (earlier.step()) {
      const QString note = earlier.row().optionalText(0).value_or(QString());
      for (const int page : pagesNamedIn(note))
        if (page < firstPage) cutPages.append({page, 0, 0});
      for (const int page : lostPagesNamedIn(note))
        if (page < firstPage) lost.append({page, QString()});
    }
  }

  // Counted before reading, so a document that kills the process still uses
  // up its attempts; the mark lets settling give back an attempt that advanced.
  m_jobs.noteAttempt(fileId, done);

  QCoro::Task<std::unique_ptr<DocumentHandle>> opening = m_documents->open(uri, ext, size);
  std::unique_ptr<DocumentHandle> first = co_await std::move(opening);
  if (!first) {
    m_jobs.clearAttempts(fileId);
    finish(fileId);
    co_return 0;
  }
  // The document's lanes; the first is the one opened above.
  std::vector<std::unique_ptr<DocumentHandle>> handles;
  handles.push_back(std::move(first));
  // Pages the document holds past those it numbers: the file is read in part
  // however far it is read.
  const std::optional<QString> notReached = handles.front()->pagesNotReached();
  MemoryCeiling ceiling(std::make_unique<SharedMemoryReader>(m_memory));
  ceiling.begin();

  // The quick read's passages of a page stay until a batch stores the page
  // again, so the file is found by its old or its new passages at every
  // moment, also after a stop.
  std::optional<QString> headFingerprint;
  if (!resumed || m_chunks.readPassageCount(fileId, done) < kHeadPassages)
    headFingerprint = m_chunks.headFingerprint(fileId);
  int charOffset = resumed ? static_cast<int>(m_chunks.readTextEnd(fileId, done)) : 0;

  QList<UnreadPage> unread;
  int readAgainAfter = 0;
  int reopenings = 0;
  int pageAtReopening = firstPage;
  int nextPage = firstPage;
  int pagesRead = 0;
  bool stopped = false;
  bool superseded = false;
  std::optional<QString> keptCut;
  qsizetype longestPage = 0;
  std::exception_ptr failure;
  try {
    const int lanes = std::min(mostLanes, lanesFor(ext, pageCount - done, m_documents->readsAtOnce()));
    for (int lane = 1; lane < lanes; ++lane) {
      QCoro::Task<std::unique_ptr<DocumentHandle>> openingLane = m_documents->open(uri, ext, size);
      std::unique_ptr<DocumentHandle> laneHandle = co_await std::move(openingLane);
      if (!laneHandle) break;
      handles.push_back(std::move(laneHandle));
    }

    while (nextPage <= pageCount) {
      if (shouldStop && shouldStop()) {
        stopped = true;
        break;
      }
      const int batchFirst = nextPage;
      const int batchLast = std::min(batchFirst + kBatchSize - 1, pageCount);
      const QString preamble = batchFirst == 1 ? PassAIndexer::titleFromFileName(displayName) : QString();
      std::vector<DocumentHandle*> lanes;
      for (const std::unique_ptr<DocumentHandle>& handle : handles) lanes.push_back(handle.get());
      QCoro::Task<Batch> reading =
          readBatch(lanes, ceiling, batchFirst, batchLast, ext, preamble, textLayerUsable, shouldStop);
      const Batch batch = co_await std::move(reading);
      const bool readSome = batch.lastPage >= batchFirst;
      longestPage = std::max(longestPage, batch.longestPage);
      // Passages are cut within a batch, across a page left unread: the
      // batch that left the first one is read again whole.
      if (unread.isEmpty() && !batch.unreadPages.isEmpty()) readAgainAfter = batchFirst - 1;
      unread += batch.unreadPages;
      // A file with a page left unread is not finished: it is read again from
      // that page by the next run.
      std::optional<qsizetype> finishing;
      if (!batch.cutReason && !batch.stopped && batch.lastPage >= pageCount && unread.isEmpty())
        finishing = longestPage;
      cutPages += batch.cutPages;
      lost += batch.lostPages;
      const std::optional<QString> part = partNote(lost, notReached);
      // A stop before a big batch's store begins leaves the batch to a later
      // run, as a stop before its reading would: its store would hold the
      // stop for seconds.
      if (readSome && bigStore(batch) && shouldStop && shouldStop()) {
        stopped = true;
        break;
      }
      if (readSome) {
        QCoro::Task<bool> writing =
            writeBatch(fileId, batch, charOffset, batchFirst - 1, headFingerprint, finishing, cutPages, part);
        if (!co_await std::move(writing)) {
          superseded = true;
          break;
        }
        if (headFingerprint && m_chunks.readPassageCount(fileId, batch.lastPage) >= kHeadPassages)
          headFingerprint.reset();
      }
      pagesRead += batch.lastPage - batchFirst + 1;
      nextPage = batch.lastPage + 1;
      if (batch.stopped) {
        stopped = true;
        break;
      }

      if (batch.cutReason) {
        // A document that cannot get one page further, or keeps needing more
        // memory after reopening, is left for a later run.
        if (nextPage <= pageAtReopening || reopenings >= kMaxReopenings) {
          keptCut = batch.cutReason;
          break;
        }
        // Reopened in one lane only: memory is short.
        QCoro::Task<> closing = closeAll(handles);
        co_await std::move(closing);
        QCoro::Task<std::unique_ptr<DocumentHandle>> reopening = m_documents->open(uri, ext, size);
        std::unique_ptr<DocumentHandle> reopened = co_await std::move(reopening);
        if (!reopened) {
          keptCut = batch.cutReason;
          break;
        }
        handles.push_back(std::move(reopened));
        ceiling.begin();
        ++reopenings;
        pageAtReopening = nextPage;
      }

      charOffset += static_cast<int>(batch.assembly.text().size());
    }

    if (superseded) {
      // The file was read again from the start while this read went on; that
      // reading started its deep read over, and this one has nothing to add.
    } else if (keptCut && pagesRead == 0) {
      // Not one page could be read: the machine is short of memory, which is
      // no fault of this file. The caller gives the attempt back.
      throw MemoryCeilingReached(*keptCut);
    } else if (keptCut) {
      m_jobs.noteError(fileId, IndexPass::b, *keptCut);
    } else if (stopped) {
      m_jobs.clearAttempts(fileId);
      // What is stored of the file is only in part, and a later read that
      // carries on from here names these pages again.
      QStringList notes;
      if (!cutPages.isEmpty()) notes << cutPagesNote(cutPages);
      if (const std::optional<QString> part = partNote(lost, notReached)) notes << *part;
      if (!notes.isEmpty()) m_jobs.noteError(fileId, IndexPass::b, notes.join(u' '));
    } else if (!unread.isEmpty()) {
      // Read to its end but for pages that could not be recognised: done for
      // this run, and named, in the words of a file read in part.
      m_jobs.clearAttempts(fileId);
      QStringList notes;
      if (!cutPages.isEmpty()) notes << cutPagesNote(cutPages);
      notes << unreadPagesNote(unread);
      if (const std::optional<QString> part = partNote(lost, notReached)) notes << *part;
      m_jobs.noteError(fileId, IndexPass::b, notes.join(u' '));
    }
    if (!superseded && !unread.isEmpty()) {
      // The next read goes on from the batch of the first page left unread,
      // so that the page is tried again; the pages after it are read again
      // with it.
      m_connection.execute("UPDATE file SET deep_pages = min(deep_pages, ?) WHERE id = ?", readAgainAfter, fileId);
    }
    // A file read to its end was marked so with its last batch.
  } catch (...) {
    failure = std::current_exception();
  }

  QCoro::Task<> closing = closeAll(handles);
  if (failure) {
    try {
      co_await std::move(closing);
    } catch (...) {
      // The reading's own failure is the one worth reporting.
    }
    std::rethrow_exception(failure);
  }
  co_await std::move(closing);
  co_return pagesRead;
}

int PassBIndexer::lanesFor(const QString& ext, int pagesLeft, int readsAtOnce) {
  if (ext != u"pdf") return 1;
  return std::clamp(pagesLeft / kPagesPerLane, 1, std::max(readsAtOnce, 1));
}

QCoro::Task<> PassBIndexer::readLane(DocumentHandle& handle, const MemoryCeiling& ceiling, LaneWork& work, int lane,
                                     int lanes) {
  // The pages asked for and not yet answered, oldest first.
  std::deque<std::pair<int, QCoro::Task<PageText>>> asked;
  int page = work.firstPage + lane;
  std::exception_ptr failure;
  while (true) {
    while (!work.failed && asked.size() < std::size_t(kPagesAhead) && page < work.end) {
      if (std::optional<QString> reason = ceiling.exceeded()) {
        // Pages from here on are not read, whichever lane has them.
        work.end = page;
        work.cutReason = std::move(reason);
        break;
      }
      asked.emplace_back(page, handle.pageText(page));
      page += lanes;
    }
    if (asked.empty()) break;
    const int asking = asked.front().first;
    QCoro::Task<PageText> answer = std::move(asked.front().second);
    asked.pop_front();
    try {
      PageText text = co_await std::move(answer);
      if (asking < work.end) {
        work.texts[asking - work.firstPage] = std::move(text.text);
        work.heldChars[asking - work.firstPage] = text.heldChars;
      }
    } catch (...) {
      // The pages already asked for are still awaited: they use the handle.
      if (!failure) failure = std::current_exception();
      work.failed = true;
    }
  }
  if (failure) std::rethrow_exception(failure);
}

QCoro::Task<PassBIndexer::Batch> PassBIndexer::readBatch(const std::vector<DocumentHandle*>& handles,
                                                         const MemoryCeiling& ceiling, int firstPage, int lastPage,
                                                         const QString& ext, const QString& preamble,
                                                         bool textLayerUsable,
                                                         const std::function<bool()>& shouldStop) {
  Batch batch;
  batch.lastPage = firstPage - 1;
  batch.paged = canRenderPages(ext);
  batch.layout = batch.paged ? ChunkLayout::Pages : ChunkLayout::Paragraphs;
  if (!preamble.isEmpty()) batch.assembly.addPreamble(preamble);

  // The text layer of every page first, so that the batch's text can be
  // judged as a whole before any of it is taken; every lane is asked at once.
  LaneWork work;
  work.firstPage = firstPage;
  work.end = lastPage + 1;
  work.texts.resize(lastPage - firstPage + 1);
  work.heldChars.resize(lastPage - firstPage + 1);
  const int lanes = static_cast<int>(handles.size());
  std::vector<QCoro::Task<>> reading;
  for (int lane = 0; lane < lanes; ++lane) reading.push_back(readLane(*handles[lane], ceiling, work, lane, lanes));
  std::exception_ptr failure;
  for (QCoro::Task<>& lane : reading) {
    try {
      co_await std::move(lane);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  batch.cutReason = std::move(work.cutReason);

  // The texts are judged and cleaned off this thread: they are values.
  const qsizetype pagesRead = work.end - firstPage;
  QList<std::optional<QString>> read(work.texts.begin(), work.texts.begin() + pagesRead);
  QList<bool> cut;
  QList<qint64> givenChars;
  for (qsizetype i = 0; i < pagesRead; ++i) {
    cut.append(work.heldChars[i] > 0);
    givenChars.append(read[i] ? read[i]->size() : 0);
  }
  const bool scanThreshold = ext == u"pdf" || isImage(ext);
  QCoro::Task<JudgedTexts> judging =
      runOffThread(longWorkPool(), [texts = std::move(read), cut, scanThreshold, textLayerUsable,
                                    pictures = batch.paged]() mutable {
        return judgeTexts(std::move(texts), cut, scanThreshold, textLayerUsable, pictures);
      });
  JudgedTexts judged = co_await std::move(judging);
  batch.longestPage = judged.longestPage;
  batch.refusal = std::move(judged.refusal);
  QList<std::optional<QString>>& texts = judged.texts;

  for (qsizetype i = 0; i < texts.size(); ++i) {
    const int page = firstPage + static_cast<int>(i);
    if (texts[i]) {
      // A run of text-layer pages is joined off this thread: the one page of
      // an e-book or office file is the whole file.
      QList<std::pair<int, QString>> run;
      for (; i < texts.size() && texts[i]; ++i) {
        const int taken = firstPage + static_cast<int>(i);
        run.append({taken, std::move(*texts[i])});
        if (cut[i]) batch.cutPages.append({taken, givenChars[i], work.heldChars[i]});
        batch.lastPage = taken;
      }
      --i;
      QCoro::Task<TextAssembly> joining =
          runOffThread(longWorkPool(), [assembly = std::move(batch.assembly), run = std::move(run)]() mutable {
            for (const auto& [taken, text] : std::as_const(run)) assembly.addTextPage(taken, text);
            return std::move(assembly);
          });
      batch.assembly = co_await std::move(joining);
      continue;
    }
    // A page recognised takes up to minutes: a pause must not wait for the
    // rest of the batch.
    if (shouldStop && shouldStop()) {
      batch.stopped = true;
      break;
    }
    // Rendering and recognition take far more memory than the text did.
    if (std::optional<QString> reason = ceiling.exceeded()) {
      batch.cutReason = std::move(reason);
      break;
    }
    // A pause does not wait for a page that would only be recognised after it.
    std::optional<RenderedPage> image;
    try {
      QCoro::Task<std::optional<RenderedPage>> rendering =
          handles.front()->renderPageUnlessStopped(page, PassAIndexer::kRenderEdge, m_ocr.stopSwitch());
      image = co_await std::move(rendering);
    } catch (const RecognitionStopped&) {
      batch.stopped = true;
      break;
    } catch (const PageNotRead& notRead) {
      // This page alone: the pages after it are read.
      batch.lostPages.append({page, notRead.message()});
      batch.lastPage = page;
      continue;
    }
    if (!image || image->width < PassAIndexer::kSmallestImage || image->height < PassAIndexer::kSmallestImage) {
      batch.assembly.addEmptyPage(page);
    } else {
      std::optional<OcrPage> recognisedPage;
      std::exception_ptr failed;
      try {
        QCoro::Task<OcrPage> recognising = m_ocr.recognize(image->bgra, image->width, image->height);
        recognisedPage = co_await std::move(recognising);
      } catch (const RecognitionStopped&) {
        // Nothing of this page is kept: it is read again from its start.
      } catch (const std::exception&) {
        failed = std::current_exception();
      }
      if (failed) {
        // A broken engine fails every page: that is the run's to judge, not
        // the page's. Otherwise the page alone could not be recognised: it is
        // left unread, not stored as read and empty, and tried again later.
        QCoro::Task<std::optional<QString>> testing = FailureJudge::sharedSelfTest(m_selfTest, m_ocr);
        if (co_await std::move(testing)) std::rethrow_exception(failed);
        try {
          std::rethrow_exception(failed);
        } catch (const std::exception& error) {
          batch.unreadPages.append(unreadPage(page, error));
        }
        batch.lastPage = page;
        continue;
      }
      if (!recognisedPage) {
        batch.stopped = true;
        break;
      }
      const OcrPage& recognised = *recognisedPage;
      batch.assembly.addOcrPage(page, recognised);
      ++batch.ocrPages;
      if (const std::optional<double> lowest = recognised.minConfidence())
        batch.lowestConfidence = batch.lowestConfidence ? std::min(*batch.lowestConfidence, *lowest) : *lowest;
    }
    batch.lastPage = page;
  }
  QCoro::Task<QList<EncodedChunk>> chunking =
      runOffThread(longWorkPool(), [text = batch.assembly.text(), layout = batch.layout] {
        return encodeChunks(chunkText(text, layout));
      });
  batch.chunks = co_await std::move(chunking);
  co_return batch;
}

bool PassBIndexer::bigStore(const Batch& batch) {
  qsizetype storedChars = 0;
  for (const EncodedChunk& chunk : batch.chunks) storedChars += chunk.chunk.text.size();
  return storedChars >= kStoreBesideChars;
}

QCoro::Task<bool> PassBIndexer::writeBatch(qint64 fileId, const Batch& batch, int charOffset, int expectedDeepPages,
                                           const std::optional<QString>& headFingerprint,
                                           std::optional<qsizetype> finishing, const QList<CutPage>& cutPages,
                                           const std::optional<QString>& part) {
  const JobQueue::Clock clock = m_clock ? m_clock : JobQueue::Clock(JobQueue::systemNow);
  const QString libraryFile = m_connection.fileName();
  if (!bigStore(batch) || libraryFile.isEmpty()) {
    // A small batch's store takes a moment: it stays on this connection.
    co_return writeBatchOn(m_connection, clock, fileId, batch, charOffset, expectedDeepPages, headFingerprint,
                           finishing, cutPages, part, false);
  }
  // A big batch's passages and search rows take long to write: they are
  // written on a connection of their own beside the window, which reads the
  // library meanwhile (WAL), the search rows in short transactions first and
  // the rest in one transaction as here. The batch is shared,
  // not copied.
  // What the store throws is carried back as it was.
  using Outcome = std::pair<bool, std::exception_ptr>;
  QCoro::Task<Outcome> storing = runOffThread(
      longWorkPool(),
      [batch, clock, libraryFile, fileId, charOffset, expectedDeepPages, headFingerprint, finishing, cutPages,
       part]() -> Outcome {
        try {
          const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
          sqlite::Connection own = CartolanDatabase::openWorkerConnection(libraryFile);
          return {writeBatchOn(own, clock, fileId, batch, charOffset, expectedDeepPages, headFingerprint, finishing,
                               cutPages, part, true),
                  nullptr};
        } catch (...) {
          return {false, std::current_exception()};
        }
      });
  const Outcome outcome = co_await std::move(storing);
  if (outcome.second) std::rethrow_exception(outcome.second);
  co_return outcome.first;
}

bool PassBIndexer::writeBatchOn(sqlite::Connection& connection, const JobQueue::Clock& clock, qint64 fileId,
                                const Batch& batch, int charOffset, int expectedDeepPages,
                                const std::optional<QString>& headFingerprint, std::optional<qsizetype> finishing,
                                const QList<CutPage>& cutPages, const std::optional<QString>& part,
                                bool staging) {
  ChunkRepository chunkRepository(connection);
  // A big batch's search rows are written first, in short transactions of
  // their own: the window's connection writes between them. The passages,
  // which make them found, come in the batch's one transaction, and so goes
  // every passage the batch replaces; their search rows, found no more, are
  // removed after it, in short transactions again.
  bool stored = false;
  // The whole of a file without pages (an e-book, an office or a text file)
  // is read again as the quick read read it: when that gave the very same
  // passages, they stay, and nothing of them is written again.
  std::optional<std::array<qint64, 3>> alreadyStored;
  if (staging && finishing && expectedDeepPages == 0 && !batch.paged && charOffset == 0)
    alreadyStored = passagesAlready(connection, fileId, batch.chunks, sourceOf(batch), batch.lowestConfidence);
  try {
    if (staging && !alreadyStored) chunkRepository.stageSearchRows(fileId, batch.chunks);
    stored = writeBatchIn(connection, chunkRepository, clock, fileId, batch, charOffset, expectedDeepPages,
                          headFingerprint, finishing, cutPages, part, alreadyStored);
    if (!stored) chunkRepository.clearStaged();
  } catch (...) {
    chunkRepository.clearStaged();
    throw;
  }
  if (stored && staging) removeDroppedSearchRowsBeside(connection);
  return stored;
}

bool PassBIndexer::writeBatchIn(sqlite::Connection& connection, ChunkRepository& chunkRepository,
                                const JobQueue::Clock& clock, qint64 fileId, const Batch& batch, int charOffset,
                                int expectedDeepPages, const std::optional<QString>& headFingerprint,
                                std::optional<qsizetype> finishing, const QList<CutPage>& cutPages,
                                const std::optional<QString>& part,
                                const std::optional<std::array<qint64, 3>>& alreadyStored) {
  JobQueue jobs(connection, nullptr, clock);
  const QList<EncodedChunk>& chunks = batch.chunks;
  const ChunkSource source = sourceOf(batch);
  sqlite::Transaction transaction(connection, sqlite::Transaction::Kind::Immediate);
  // A quick read of the file in the meantime replaced its passages and set
  // its deep-read pages back to 0: what this read holds no longer follows on.
  if (connection.queryInteger("SELECT deep_pages FROM file WHERE id = ?", fileId) != expectedDeepPages) {
    transaction.rollback();
    return false;
  }
  // The vector is judged below, against the head the file had before this
  // read. The one page of a plain text, office or e-book file is the whole
  // file: a page number would tell the reader nothing, so those passages
  // carry none.
  if (!alreadyStored || passageIds(connection, fileId) != *alreadyStored)
    chunkRepository.replaceReadPages(fileId, chunks, batch.paged ? &batch.assembly : nullptr, batch.lowestConfidence,
                                     source, charOffset, expectedDeepPages + 1, batch.lastPage, finishing.has_value());
  connection.execute("UPDATE file SET deep_pages = ? WHERE id = ?", batch.lastPage, fileId);
  // In the same transaction, so the stored vector always belongs to the
  // stored passages, also when the process dies right after.
  if (headFingerprint) chunkRepository.dropVectorIfHeadChanged(fileId, *headFingerprint);
  if (finishing) {
    // The file's last batch: the file is read and its job done with it.
    connection.execute("UPDATE file SET index_status = 'indexed', indexed_at = ? WHERE id = ?", clock(), fileId);
    jobs.clearAttempts(fileId);
    if (batch.refusal) {
      // Read, with nothing to keep: the reason stays with the job, where the
      // file's reading is explained.
      jobs.noteError(fileId, IndexPass::b, *batch.refusal);
    } else if (*finishing >= kExtractedTextBudget - 1) {
      // A reader gives one file's text up to its budget and no further: the
      // file is stored as far as that, and its job says it was read in part.
      // (The budget may lose one unit rather than split a surrogate pair.)
      jobs.noteError(fileId, IndexPass::b,
                       QStringLiteral("This file is longer than Cartolan reads from one file: the first %1 characters "
                                      "are searchable.")
                           .arg(formatCount(*finishing)));
    } else if (!cutPages.isEmpty() || part) {
      // Every page was read, some of them only as far as the reader gave
      // them, or but for pages that cannot be read or were not reached.
      QStringList notes;
      if (!cutPages.isEmpty()) notes << cutPagesNote(cutPages);
      if (part) notes << *part;
      jobs.noteError(fileId, IndexPass::b, notes.join(u' '));
    }
  }
  transaction.commit();
  return true;
}

QString PassBIndexer::cutPagesNote(const QList<CutPage>& pages) {
  QList<int> numbers;
  for (const CutPage& page : pages)
    if (!numbers.contains(page.page)) numbers.append(page.page);
  std::sort(numbers.begin(), numbers.end());
  // The engine gives nothing of a page whose count is a whole multiple of
  // what it can count.
  if (numbers.size() == 1 && pages.front().held > 0 && pages.front().given == 0)
    return QStringLiteral("Page %1 holds %2 characters, more than Cartolan can read from one PDF page: none of its "
                          "text could be read.")
        .arg(numbers.front())
        .arg(formatCount(pages.front().held));
  if (numbers.size() == 1 && pages.front().held > 0)
    return QStringLiteral("Page %1 holds %2 characters, more than Cartolan can read from one PDF page: only its "
                          "first %3 are searchable.")
        .arg(numbers.front())
        .arg(formatCount(pages.front().held))
        .arg(formatCount(pages.front().given));
  if (numbers.size() == 1)
    return QStringLiteral("Page %1 holds more characters than Cartolan can read from one PDF page: only its start "
                          "is searchable.")
        .arg(numbers.front());
  QStringList named;
  for (const int number : numbers) named.append(QString::number(number));
  const QString last = named.takeLast();
  return QStringLiteral("Pages %1 and %2 hold more characters than Cartolan can read from one PDF page: only the "
                        "start of each is searchable.")
      .arg(named.join(QStringLiteral(", ")), last);
}

PassBIndexer::UnreadPage PassBIndexer::unreadPage(int page, const std::exception& failure) {
  const bool overran = dynamic_cast<const RecognitionOverran*>(&failure) != nullptr;
  // The engine's own words are for the log; the user is told what became of the page.
  qWarning("Page %d could not be recognised: %s", page, failure.what());
  return {page, overran};
}

QString PassBIndexer::unreadPagesNote(const QList<UnreadPage>& pages) {
  QList<int> numbers;
  bool overran = false;
  bool failed = false;
  for (const UnreadPage& page : pages) {
    if (!numbers.contains(page.page)) numbers.append(page.page);
    (page.overran ? overran : failed) = true;
  }
  std::sort(numbers.begin(), numbers.end());
  const bool one = numbers.size() == 1;
  const QString them = one ? QStringLiteral("it") : QStringLiteral("them");
  const QString reason = overran && failed ? QStringLiteral("text recognition failed on ") + them +
                                                 QStringLiteral(" or did not finish ") + them +
                                                 QStringLiteral(" in time")
                         : overran ? QStringLiteral("text recognition did not finish ") + them + QStringLiteral(" in time")
                                   : QStringLiteral("text recognition failed on ") + them;
  if (one)
    return QStringLiteral("Page %1 could not be recognised: %2. It is tried again with the next run.")
        .arg(numbers.front())
        .arg(reason);
  QStringList named;
  for (const int number : numbers) named.append(QString::number(number));
  const QString last = named.takeLast();
  return QStringLiteral("Pages %1 and %2 could not be recognised: %3. They are tried again with the next run.")
      .arg(named.join(QStringLiteral(", ")), last, reason);
}

QString PassBIndexer::lostPagesNote(const QList<LostPage>& pages) {
  QList<int> numbers;
  QString firstMessage;
  for (const LostPage& page : pages) {
    if (!numbers.contains(page.page)) numbers.append(page.page);
    if (firstMessage.isEmpty()) firstMessage = page.message;
  }
  std::sort(numbers.begin(), numbers.end());
  if (numbers.size() == 1 && !firstMessage.isEmpty()) return firstMessage;
  if (numbers.size() == 1)
    return QStringLiteral("Page %1 of this picture could not be read.").arg(numbers.front());
  QStringList named;
  for (const int number : numbers) named.append(QString::number(number));
  const QString last = named.takeLast();
  const QString note =
      QStringLiteral("Pages %1 and %2 of this picture could not be read.").arg(named.join(QStringLiteral(", ")), last);
  return firstMessage.isEmpty() ? note : note + u' ' + firstMessage;
}

QList<int> PassBIndexer::lostPagesNamedIn(const QString& note) {
  static const QRegularExpression kNamed(QStringLiteral("Pages? ([0-9]+(?:(?:, | and )[0-9]+)*) of this picture "));
  static const QRegularExpression kNumber(QStringLiteral("[0-9]+"));
  QList<int> pages;
  for (auto named = kNamed.globalMatch(note); named.hasNext();)
    for (auto it = kNumber.globalMatch(named.next().captured(1)); it.hasNext();) {
      const int page = it.next().captured(0).toInt();
      if (!pages.contains(page)) pages.append(page);
    }
  return pages;
}

std::optional<QString> PassBIndexer::partNote(const QList<LostPage>& lost, const std::optional<QString>& notReached) {
  QStringList notes;
  if (!lost.isEmpty()) notes << lostPagesNote(lost);
  if (notReached) notes << *notReached;
  if (notes.isEmpty()) return std::nullopt;
  return notes.join(u' ');
}

QList<int> PassBIndexer::pagesNamedIn(const QString& note) {
  static const QRegularExpression kNamed(QStringLiteral(
      "^Pages? ([0-9]+(?:(?:, | and )[0-9]+)*) holds? .*characters.* than Cartolan can read from one PDF page"));
  const QRegularExpressionMatch match = kNamed.match(note);
  QList<int> pages;
  if (!match.hasMatch()) return pages;
  static const QRegularExpression kNumber(QStringLiteral("[0-9]+"));
  for (auto it = kNumber.globalMatch(match.captured(1)); it.hasNext();) pages.append(it.next().captured(0).toInt());
  return pages;
}

void PassBIndexer::finish(qint64 fileId) {
  m_connection.execute("UPDATE file SET index_status = 'indexed', indexed_at = ? WHERE id = ?", now(), fileId);
}

}  // namespace cartolan
