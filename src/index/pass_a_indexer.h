// The quick read of one file (pass A): the text of at most 4 of its first 16
// pages, from the document's own text layer where that is usable and recognised
// from page images where it is not, stored as the file's passages, page rows,
// cover, page count, title and author. Afterwards the file is found by keyword
// search; the deep read reads every page later.
//
// One indexer serves one whole-library run or one single-file read: the
// text-recognition self-test runs at most once in its life. The connection,
// the document source and the OCR service must outlive it. User-interface
// thread only; several files may be read at once.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>

#include "data/reindex_sweep.h"
#include "data/shared_outcome.h"
#include "data/user_error.h"
#include "index/chunk_repository.h"
#include "index/thumbnail_repository.h"

namespace cartolan {

namespace sqlite {
class Connection;
}
class DocumentSource;
class OcrService;

// The file is no longer where the library saw it: no fault of the file.
class FileGoneError : public UserError {
 public:
  FileGoneError();
};

class PassAIndexer {
 public:
  // Milliseconds since the epoch; tests pass their own clock.
  using Clock = std::function<qint64()>;

  static constexpr int kTextPagesWanted = 4;
  static constexpr int kPagesLookedAt = 16;
  // The number of this way of reading, which the sweeps compare against.
  static constexpr int kReadRecipe = ReindexSweep::kCurrentReadRecipe;
  // Longer side of the page images handed to recognition.
  static constexpr int kRenderEdge = 2200;
  // A page image narrower or lower than this is not recognised.
  static constexpr int kSmallestImage = 32;
  // Characters a PDF or picture page (trimmed) needs to count as text.
  static constexpr int kMinPageChars = 100;
  // Title and author longer than this are taken for junk.
  static constexpr int kMetadataMaxLength = 200;

  PassAIndexer(sqlite::Connection& connection, std::shared_ptr<DocumentSource> documents, OcrService& ocr,
               Clock clock = nullptr);

  // Reads file `fileId` and replaces its passages, page rows and reading
  // columns in one transaction; completes with the number of passages stored.
  // The same transaction starts the file's deep read over: no deep-read pages
  // and its pass-B job queued with no attempts. When a page taken as text
  // came only in part (a PDF page past the engine's count of characters),
  // the pass-B job is instead done with no attempts and names the page, as a
  // deep read that met it would: the file is read in part until the deep
  // read, which still takes it, reads it again.
  // A file whose document cannot be opened as any known kind is stored with
  // its name as its only text. Fails with UserError "no file <id>" when the
  // row is gone, with FileGoneError when the file is no longer at its
  // location, with OcrBrokenError when a page fails recognition and the
  // engine's self-test fails as well, and with whatever stopped the reading or
  // the writing otherwise; a failure writes nothing. Once the self-test has
  // failed, every later file that has a page to recognise fails with
  // OcrBrokenError before recognising it. `alsoWrite`, when given, runs last
  // in the file's transaction (the caller's own record of the read), so that
  // the read and that record are stored together or not at all.
  // A file whose passages, new or replaced, hold kStoreBesideChars or more is
  // stored on a connection of its own on the long-work pool (so `alsoWrite`
  // is given the connection to write on), a smaller one on the indexer's
  // connection.
  QCoro::Task<int> indexFile(qint64 fileId, std::function<void(sqlite::Connection&)> alsoWrite = nullptr);

  // Told the file whose reading has just kept a page drawn or recognised
  // (KeptPages), from which a reading of it after a death or a pause starts:
  // the pages an earlier reading drew and did not get to recognise are
  // recognised from their kept images first, before the document is opened.
  void setOnAdvanced(std::function<void(qint64 fileId)> onAdvanced) { m_onAdvanced = std::move(onAdvanced); }

  // Characters of passages from which a file is stored beside the window's
  // thread rather than on it.
  static constexpr qsizetype kStoreBesideChars = 64 * 1024;

  // The file name made readable: without its last extension (a leading "." is
  // not one), runs of "_", "-" and "." and runs of white space each one space,
  // trimmed. "annual_report--2021.final.pdf" gives "annual report 2021 final".
  static QString titleFromFileName(const QString& fileName);

  // A document's title or author as worth keeping: trimmed; none when empty,
  // longer than kMetadataMaxLength or a placeholder ("Unknown", "Normal.dotm"…).
  static std::optional<QString> tidyMetadata(const std::optional<QString>& value);

 private:
  struct Reading;
  QCoro::Task<> readDocument(DocumentHandle& handle, const QString& ext, qint64 fileId, Reading& reading);
  QCoro::Task<> readPages(DocumentHandle& handle, const QString& ext, Reading& reading);
  QCoro::Task<> recognisePages(DocumentHandle& handle, Reading& reading);
  QCoro::Task<> recogniseKeptImages(Reading& reading);
  qint64 now() const;
  void advanced(qint64 fileId) {
    if (m_onAdvanced) m_onAdvanced(fileId);
  }

  sqlite::Connection& m_connection;
  std::shared_ptr<DocumentSource> m_documents;
  OcrService& m_ocr;
  Clock m_clock;
  ChunkRepository m_chunks;
  ThumbnailRepository m_thumbnails;
  // The self-test once begun, and its failure text once it failed.
  std::optional<SharedOutcome<std::optional<QString>>> m_selfTest;
  std::optional<QString> m_selfTestFailure;
  std::function<void(qint64 fileId)> m_onAdvanced;
};

}  // namespace cartolan
