// The deep read of one file (pass B): every page from the next unread one, in
// batches of 32, from the document's text layer where a page has enough text
// and recognised from the page image where it has not. Each batch's passages
// and the count of pages read so far (file.deep_pages) are written in one
// transaction, so a stop, a failure or a killed process resumes at the next
// unread page and never leaves the file without passages.
//
// A large PDF may be read in lanes: the document is opened once more in other
// PDF workers and each batch's page texts are asked of all of them at once.
//
// The connection, the document source and the OCR service must outlive the
// indexer. User-interface thread only; several files may be read at once, each
// file by one indexFile at a time.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "data/job_queue.h"
#include "data/shared_outcome.h"
#include "index/chunk_repository.h"
#include "index/chunker.h"
#include "index/memory_ceiling.h"
#include "index/text_assembly.h"

namespace cartolan {

namespace sqlite {
class Connection;
}
class DocumentHandle;
class DocumentSource;
class OcrService;

class PassBIndexer {
 public:
  // Milliseconds since the epoch; tests pass their own clock.
  using Clock = std::function<qint64()>;

  static constexpr int kBatchSize = 32;
  // A document cut by the memory ceiling is reopened at most this often per read.
  static constexpr int kMaxReopenings = 40;
  // Pages still to read for each lane a PDF is read in, up to the source's
  // reads at once.
  static constexpr int kPagesPerLane = 16;
  // Page texts asked for ahead in each lane, so that the reader never waits
  // for the program between two pages.
  static constexpr int kPagesAhead = 4;
  // Characters of a batch's passages from which it is stored beside the
  // window's thread rather than on it.
  static constexpr qsizetype kStoreBesideChars = 64 * 1024;

  PassBIndexer(sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents, OcrService& ocr,
               std::unique_ptr<MemoryReader> memory = std::make_unique<ProcMemoryReader>(), Clock clock = nullptr);

  // Reads file `fileId` from its next unread page to its last, asking
  // `shouldStop` before every batch and every page to recognise, and
  // completes with the pages read by this call. A recognition ended by a stop
  // (RecognitionStopped) ends the read like a stop: the pages before it are
  // stored, the page itself is read by a later run. The file's pass-B job counts the attempt before reading and is
  // cleared when the file is finished, stopped, or has no reader; a cut by
  // the memory ceiling stays as the job's error, except a cut before the
  // first page of this call, which fails with MemoryCeilingReached and leaves
  // the attempt for the caller to give back. A page is taken from the text
  // layer when it has enough text, the quick read did not reject the file's
  // text layer and the batch's text is not garbled; otherwise it is
  // recognised. A file without pictures (plain text, office, e-book) keeps
  // its text whatever its words, unless it is no text at all; the reason for
  // that is kept with the finished job. Each batch replaces the quick read's
  // passages of its own pages in its transaction (the last batch all that
  // are left), so the file is found by the quick read's passages of the
  // pages not yet stored, also after a stop; the file's meaning vector is dropped in the same transaction as
  // the batch that changed the text of its first passages. A file read again
  // by the quick read in the meantime is left at the batch before. Errors of
  // the document, recognition or the database are passed on after the
  // document is closed; whatever batches were stored before stay.
  // A page whose text the reader could give only the start of (a PDF page
  // past the engine's count of characters) is kept as far as it came, and
  // the finished, or stopped, file's job names the page: the file is read in
  // part.
  //
  // A PDF with at least 2 × kPagesPerLane pages left is read in up to
  // `mostLanes` lanes (see lanesFor).
  QCoro::Task<int> indexFile(qint64 fileId, std::function<bool()> shouldStop, int mostLanes = 1);

  // How many lanes a file of `ext` with `pagesLeft` pages still to read is
  // worth reading in, over a source that reads `readsAtOnce` at once.
  static int lanesFor(const QString& ext, int pagesLeft, int readsAtOnce);

  // A page whose text came cut short: `given` of the `held` characters.
  struct CutPage {
    int page = 0;
    qint64 given = 0;
    qint64 held = 0;
  };
  // The job's words for a file some of whose pages came cut short (the quick
  // read's as the deep read's), and the pages such words name (none for any
  // other text).
  static QString cutPagesNote(const QList<CutPage>& pages);
  static QList<int> pagesNamedIn(const QString& note);

  // A page whose recognition failed, or ran past its time limit
  // (`overran`), while the engine itself works: it is not read, stores
  // nothing, and is tried again with the next run.
  struct UnreadPage {
    int page = 0;
    bool overran = false;
  };
  static UnreadPage unreadPage(int page, const std::exception& failure);
  // The job's words for a file some of whose pages could not be recognised.
  static QString unreadPagesNote(const QList<UnreadPage>& pages);

  // A page of a scan of several that cannot be read while the others can
  // (PageNotRead: damaged, or past what is read of a picture). It stores
  // nothing, is not tried again, and is named: the file is read in part.
  struct LostPage {
    int page = 0;
    QString message;  // the reader's words, naming the page; empty when carried from an earlier read
  };
  // The job's words for a file some of whose pages could not be read, and
  // the pages such words name.
  static QString lostPagesNote(const QList<LostPage>& pages);
  static QList<int> lostPagesNamedIn(const QString& note);
  // The words of a file read in part that go after those of its pages cut
  // short: its pages lost, and the pages its reader did not reach. None
  // when there are neither.
  static std::optional<QString> partNote(const QList<LostPage>& lost, const std::optional<QString>& notReached);

 private:
  struct Batch {
    TextAssembly assembly;
    int ocrPages = 0;
    std::optional<double> lowestConfidence;
    int lastPage = 0;  // one less than the first page when nothing was read
    std::optional<QString> cutReason;
    // The read was stopped before a page to recognise (or while it was
    // recognised): the batch ends at the page before it.
    bool stopped = false;
    qsizetype longestPage = 0;  // characters of the longest page text given
    ChunkLayout layout = ChunkLayout::Paragraphs;
    bool paged = false;  // the format has pages a reader can find (PDF, pictures)
    std::optional<QString> refusal;  // why the file's only text was not kept
    QList<CutPage> cutPages;  // pages taken as text whose text came cut short
    QList<UnreadPage> unreadPages;  // pages that could not be recognised
    QList<LostPage> lostPages;  // pages that could not be read at all
    QList<EncodedChunk> chunks;  // of the assembly's text, ready to store
  };

  // The page texts of one batch, asked of every lane at once.
  struct LaneWork {
    int firstPage = 0;
    int end = 0;  // the first page not to read: one past the last, or where the ceiling cut
    QList<std::optional<QString>> texts;  // by page from firstPage
    QList<qint64> heldChars;  // by page: PageText::heldChars
    std::optional<QString> cutReason;
    bool failed = false;  // a lane failed: the others ask for no more pages
  };

  // `handles` are the document's lanes, the first the one pages are drawn
  // from. `shouldStop` is asked before each page to render and recognise.
  QCoro::Task<Batch> readBatch(const std::vector<DocumentHandle*>& handles, const MemoryCeiling& ceiling,
                               int firstPage, int lastPage, const QString& ext, const QString& preamble,
                               bool textLayerUsable, const std::function<bool()>& shouldStop);
  // Reads every `lanes`-th page of the batch from lane `lane` into `work`,
  // kPagesAhead at a time; the memory ceiling is asked before each.
  static QCoro::Task<> readLane(DocumentHandle& handle, const MemoryCeiling& ceiling, LaneWork& work, int lane,
                                int lanes);

  // Stores the batch after the passages this reading stored, in place of the
  // earlier reading's passages of its pages (all of them when the batch is
  // the last), records the last page read and, given the head
  // fingerprint from before the read, drops a vector the batch made stale.
  // False, storing nothing, when the file's deep-read pages are no longer
  // `expectedDeepPages` (the file was read again meanwhile). Given
  // `finishing`, the longest page text of the whole read, the batch is the
  // file's last: the file becomes indexed and its job done in the same
  // transaction.
  // A batch whose passages hold kStoreBesideChars or more is written on a
  // connection of its own on the long-work pool, a smaller one on the
  // indexer's connection. `cutPages`, the pages of the whole read whose text
  // came cut short, are named in the finished file's job.
  // `part`, the partNote of the whole read, is named there too.
  QCoro::Task<bool> writeBatch(qint64 fileId, const Batch& batch, int charOffset, int expectedDeepPages,
                               const std::optional<QString>& headFingerprint, std::optional<qsizetype> finishing,
                               const QList<CutPage>& cutPages, const std::optional<QString>& part);
  // Whether the batch's passages hold kStoreBesideChars or more.
  static bool bigStore(const Batch& batch);
  // Where the batch's text came from: recognition when more than half its
  // pages were recognised.
  static ChunkSource sourceOf(const Batch& batch);
  static bool writeBatchOn(sqlite::Connection& connection, const JobQueue::Clock& clock, qint64 fileId,
                           const Batch& batch, int charOffset, int expectedDeepPages,
                           const std::optional<QString>& headFingerprint, std::optional<qsizetype> finishing,
                           const QList<CutPage>& cutPages, const std::optional<QString>& part, bool staging);
  // `alreadyStored`: the file's passages (how many, the first and the last
  // id) when they were found to be word for word the batch's; kept as they
  // are while they are still those.
  static bool writeBatchIn(sqlite::Connection& connection, ChunkRepository& chunkRepository,
                           const JobQueue::Clock& clock, qint64 fileId, const Batch& batch, int charOffset,
                           int expectedDeepPages, const std::optional<QString>& headFingerprint,
                           std::optional<qsizetype> finishing, const QList<CutPage>& cutPages,
                           const std::optional<QString>& part,
                           const std::optional<std::array<qint64, 3>>& alreadyStored = std::nullopt);
  void finish(qint64 fileId);
  qint64 now() const;

  sqlite::Connection& m_connection;
  std::shared_ptr<DocumentSource> m_documents;
  OcrService& m_ocr;
  Clock m_clock;
  ChunkRepository m_chunks;
  JobQueue m_jobs;
  // Shared by the memory ceilings of the files being read.
  std::shared_ptr<MemoryReader> m_memory;
  // The engine's self-test once begun.
  std::optional<SharedOutcome<std::optional<QString>>> m_selfTest;
};

}  // namespace cartolan
