// The passage store: a file's passages (table chunk, text kept once as gzip of
// its UTF-8), their folded full-text rows (chunk_fts, contentless, same row
// id), the rectangles recognised passages cover on their page images
// (chunk_box), and the file's page list (page).
//
// Invariant kept here: chunk_fts is covered by no cascade, so every removal of chunk rows removes their full-text
// rows by row id while the ids are still known: first, or, for a big store beside the window, after its transaction,
// which records the ids in chunk_dropped (see data/search_row_slices.h). Nothing here opens a transaction but
// stageSearchRows: callers wrap each file's or batch's writes in one, so passages, full-text rows,
// boxes and pages change together or not at all. A big store first writes
// its full-text rows in short transactions of their own, under passage ids
// set aside for it (chunk_staged): a search reaches full-text rows only
// through their passages, so those rows are found only once the store's one
// transaction has added the passages. New passages take ids past the passages,
// the ids set aside and the ids of removed passages whose rows are still there.
// Used on the connection it is given, on that connection's thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>
#include <stdexcept>

#include "index/chunker.h"
#include "index/text_assembly.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

// Where the text of a write came from: a document's text layer or recognition.
enum class ChunkSource { Text, Ocr };

// The stored name of a chunk source: "text" or "ocr".
QString chunkSourceName(ChunkSource source);

// A passage id that has no row.
class NoSuchChunk : public std::runtime_error {
 public:
  explicit NoSuchChunk(qint64 chunkId);
};

// A passage made ready to store: its text compressed as it is kept and folded
// for the full-text row. Made by encodeChunks, on any thread.
struct EncodedChunk {
  Chunk chunk;
  QByteArray textGz;
  QString folded;
};

// The passages made ready to store, in the same order. A pure function: the
// readers call it off their own thread, so that the writing connection's
// thread only binds and steps.
QList<EncodedChunk> encodeChunks(const QList<Chunk>& chunks);

class ChunkRepository {
 public:
  explicit ChunkRepository(sqlite::Connection& connection) : m_db(connection) {}

  // Stores `chunks` after the file's existing passages (ord continues after
  // its highest), with char ranges shifted by `charOffset`. With an assembly,
  // each passage gets the page range and one box per page of the recognised
  // lines its own range overlaps (asked without the offset); without one, no
  // pages and no boxes. Every passage of the call carries the same source and
  // OCR confidence. An empty list does nothing. Errors pass on unchanged.
  void appendChunks(qint64 fileId, const QList<Chunk>& chunks, const TextAssembly* assembly,
                    std::optional<double> ocrConfidence, ChunkSource source, int charOffset = 0);
  // The same with passages encoded beforehand.
  void appendEncodedChunks(qint64 fileId, const QList<EncodedChunk>& chunks, const TextAssembly* assembly,
                    std::optional<double> ocrConfidence, ChunkSource source, int charOffset = 0);

  // Removes all of the file's passages (with their full-text rows and boxes)
  // and stores `chunks` from offset 0 with the assembly and confidence as
  // appendChunks does. With `checkVector`, drops the file's meaning vector
  // when its first passages changed (so also when it had some and has none).
  void replaceChunks(qint64 fileId, const QList<Chunk>& chunks, ChunkSource source,
                     const TextAssembly* assembly = nullptr, bool checkVector = true,
                     std::optional<double> ocrConfidence = std::nullopt);
  // The same with passages encoded beforehand.
  void replaceEncodedChunks(qint64 fileId, const QList<EncodedChunk>& chunks, ChunkSource source,
                     const TextAssembly* assembly, bool checkVector, std::optional<double> ocrConfidence);

  // Stores the passages of pages `firstPage`..`lastPage`, read again from
  // the start of the file, in place of the passages an earlier reading left
  // of those pages, and keeps that reading's passages of later pages until
  // they are read again too, so the file is found by one reading's words or
  // the other's at every moment. The passages read again are those with
  // pages up to `firstPage - 1` (and, after the first batch, those without
  // pages); an earlier passage is one with pages past that, or any passage
  // without pages when `firstPage` is 1. Earlier passages that end by
  // `lastPage`, or all of them with `last`, are removed; the rest move
  // after the new passages, which follow the passages read again in order
  // (ord) and have their char ranges shifted by `charOffset`. An earlier
  // passage kept that begins by `lastPage` keeps only its text beyond the
  // end of the assembly's text. Pages and boxes are given as appendChunks
  // gives them.
  void replaceReadPages(qint64 fileId, const QList<EncodedChunk>& chunks, const TextAssembly* assembly,
                        std::optional<double> ocrConfidence, ChunkSource source, int charOffset, int firstPage,
                        int lastPage, bool last);

  // The passages of pages up to `pagesRead` (and those without pages) when
  // pages after it still hold an earlier reading's passages: how many, and
  // where their text ends.
  qint64 readPassageCount(qint64 fileId, int pagesRead);
  qint64 readTextEnd(qint64 fileId, int pagesRead);

  // Writes the full-text rows of `chunks`, the passages of the file's next
  // store on this repository, under passage ids set aside for them, in
  // transactions of their own of a few hundred passages each: the write lock
  // is held for one of them at a time, and `betweenSlices` runs after each
  // but the last (outside any transaction; what it throws ends the staging,
  // leaving what was written to clearStaged). The store's append then gives
  // its passages those ids and frees them, in the store's transaction, where the passages it removes leave
  // their full-text rows to removeDroppedSearchRowsBeside, after it. Clears what an unfinished store of the file
  // left first. Not inside a transaction.
  void stageSearchRows(qint64 fileId, const QList<EncodedChunk>& chunks,
                       const std::function<void()>& betweenSlices = {});
  // Removes the full-text rows staged for the file's store when its
  // transaction did not add their passages (rolled back or not run); after
  // it committed there are none. Not inside a transaction; never throws
  // (what is left, the upkeep clears: CartolanDatabase::tidy).
  void clearStaged() noexcept;

  // Replaces the file's page rows with one row per page, in the given order.
  void replacePages(qint64 fileId, const QList<PageInfo>& pages);

  // The passage's text. Throws NoSuchChunk ("no chunk <id>") for an unknown
  // id, GzipError for damaged compressed bytes and std::runtime_error for
  // malformed UTF-8.
  QString textOf(qint64 chunkId);

  // The texts of the file's first 8 passages by ord, each followed by one
  // space; "" for a file without passages.
  QString headFingerprint(qint64 fileId);

  // Deletes the file's meaning vector when headFingerprint now differs from
  // `earlierFingerprint`.
  void dropVectorIfHeadChanged(qint64 fileId, const QString& earlierFingerprint);

 private:
  // Cuts the passage down to its text after the end of `storedText`, the
  // text of pages up to `lastPage` stored in its place: pages, boxes and
  // full-text row follow. False when nothing of it lies beyond.
  bool keepPartBeyond(qint64 chunkId, const QString& storedText, int lastPage);
  void deleteChunks(qint64 fileId);
  void deleteChunkIds(const QList<qint64>& ids);
  void deleteFtsRows(const QList<qint64>& ids);
  void appendAt(qint64 fileId, qint64 firstOrd, const QList<EncodedChunk>& chunks, const TextAssembly* assembly,
                std::optional<double> ocrConfidence, ChunkSource source, int charOffset);

  // The first id past every passage and every id set aside.
  qint64 nextFreeId();

  struct Staged {
    qint64 fileId;
    qint64 firstId;
    qsizetype count;
    bool taken = false;  // by an append, in a transaction that may yet roll back
  };

  sqlite::Connection& m_db;
  std::optional<Staged> m_staged;  // rows staged and not yet taken by an append
};

}  // namespace cartolan
