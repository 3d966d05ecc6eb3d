// The deep read of one file (pass B): every page from the next unread one, in
// batches of 32, from the document's text layer where a page has enough text
// and recognised from the page image where it has not. Each batch's passages
// and the count of pages read so far (file.deep_pages) are written in one
// transaction, so a stop, a failure or a killed process resumes at the next
// unread page and never leaves the file without passages.
//
// The connection, the document source and the OCR service must outlive the
// indexer. User-interface thread only; one indexFile at a time.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "data/job_queue.h"
#include "index/chunk_repository.h"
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

  PassBIndexer(sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents, OcrService& ocr,
               std::unique_ptr<MemoryReader> memory = std::make_unique<ProcMemoryReader>(), Clock clock = nullptr);

  // Reads file `fileId` from its next unread page to its last, asking
  // `shouldStop` before every batch, and completes with the pages read by this
  // call. The file's pass-B job counts the attempt before reading and is
  // cleared when the file is finished, stopped, or has no reader; a cut by
  // the memory ceiling stays as the job's error, except a cut before the
  // first page of this call, which fails with MemoryCeilingReached and leaves
  // the attempt for the caller to give back. A page is taken from the text
  // layer when it has enough text, the quick read did not reject the file's
  // text layer and the batch's text is not garbled; otherwise it is
  // recognised. A fresh start replaces the quick read's passages in the first
  // batch's own transaction, so the file keeps them until that batch is
  // stored; the file's meaning vector is dropped in the same transaction as
  // the batch that changed the text of its first passages. A file read again
  // by the quick read in the meantime is left at the batch before. Errors of
  // the document, recognition or the database are passed on after the
  // document is closed; whatever batches were stored before stay.
  QCoro::Task<int> indexFile(qint64 fileId, std::function<bool()> shouldStop);

 private:
  struct Batch {
    TextAssembly assembly;
    int ocrPages = 0;
    std::optional<double> lowestConfidence;
    int lastPage = 0;  // one less than the first page when nothing was read
    std::optional<QString> cutReason;
    qsizetype longestPage = 0;  // characters of the longest page text given
    ChunkLayout layout = ChunkLayout::Paragraphs;
    bool paged = false;  // the format has pages a reader can find (PDF, pictures)
  };

  QCoro::Task<Batch> readBatch(DocumentHandle& handle, int firstPage, int lastPage, const QString& ext,
                               const QString& preamble, bool textLayerUsable);
  // Stores the batch after the file's passages, or in place of all of them
  // with `replaceEarlier`, records the last page read and, given the head
  // fingerprint from before the read, drops a vector the batch made stale.
  // False, storing nothing, when the file's deep-read pages are no longer
  // `expectedDeepPages` (the file was read again meanwhile).
  bool writeBatch(qint64 fileId, const Batch& batch, int charOffset, bool replaceEarlier, int expectedDeepPages,
                  const std::optional<QString>& headFingerprint);
  void finish(qint64 fileId);
  qint64 now() const;

  sqlite::Connection& m_connection;
  std::shared_ptr<DocumentSource> m_documents;
  OcrService& m_ocr;
  Clock m_clock;
  ChunkRepository m_chunks;
  JobQueue m_jobs;
  MemoryCeiling m_ceiling;
};

}  // namespace cartolan
