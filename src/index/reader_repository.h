// What the reader screen shows of one file: its facts, a window of its
// passages around the one the user came for (each without the sentence it
// repeats from the passage before, but for the one the user came for: that
// one is whole and the passage before it gives the sentence up), the OCR rectangles of a passage with the
// size of the page image they refer to, and the remembered reading position.
// Writes nothing but the reading position. User-interface thread; synchronous.
#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "index/chunk_repository.h"
#include "index/text_assembly.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

// One passage as the reader shows it.
struct ReaderPassage {
  qint64 chunkId = 0;
  // The passage text without the overlap carried over from the one before;
  // the target passage keeps its overlap whole, and the passage before it
  // ends where the target begins.
  QString text;
  QString source;  // "text" or "ocr"
  std::optional<int> pageFrom;
  std::optional<int> pageTo;
  std::optional<double> ocrConfidenceMin;

  bool isOcr() const { return source == QLatin1String("ocr"); }
  // "p.4" for one page, "p.4–6" for several; none for text-layer text.
  std::optional<QString> pageLabel() const;
};

struct ReaderDocument {
  qint64 fileId = 0;
  QString displayName;
  QString relPath;
  QString extension;
  // The window's passages in ord order.
  QList<ReaderPassage> passages;
  // All passages of the file, not only the window's.
  int totalPassages = 0;
  // The target's index within `passages`; -1 without a target in the window.
  int targetIndex = -1;
  // The index among all the file's passages of the window's first passage.
  int windowStart = 0;
  std::optional<QString> uri;
  std::optional<qint64> sizeBytes;
  std::optional<int> pageCount;
  // Text-layer pages plus scanned pages, each 0 when unknown.
  int pagesRead = 0;
  // None when no reading position is remembered.
  std::optional<double> readFraction;

  bool isEmpty() const { return passages.isEmpty(); }
};

class ReaderRepository {
 public:
  explicit ReaderRepository(sqlite::Connection& connection)
      : m_db(connection), m_chunks(connection) {}

  // The file with min(n, windowSize) of its n passages: from the start, or,
  // with a target, placed so the target sits half a window in where the file
  // allows (a target near the end gives a window ending at the last passage).
  // An unknown target counts as none. None when the file does not exist.
  // Errors of reading a passage's text (ChunkRepository::textOf) pass on.
  std::optional<ReaderDocument> load(qint64 fileId, std::optional<qint64> targetChunkId,
                                     int windowSize);

  // The passage's rectangles, one per page, by page number; empty for a
  // passage without recognised text.
  QList<RegionBox> regionsFor(qint64 chunkId);

  // The size of the page image OCR read for that page; none without a page
  // row or without a positive width and height.
  std::optional<QSize> ocrPageSize(qint64 fileId, int pageNo);

  // Remembers `fraction` clamped to [0, 1] with the current time.
  void saveProgress(qint64 fileId, double fraction);
  // Forgets the reading position.
  void clearProgress(qint64 fileId);

 private:
  sqlite::Connection& m_db;
  ChunkRepository m_chunks;
};

// The text without the tail the chunker carried over from `previous` (and the
// white space after it), when the text begins with that tail and is longer
// than it; otherwise the text unchanged.
QString stripCarriedOverlap(const QString& text, const std::optional<QString>& previous);

// `shown` (a passage as shown) without the tail that its stored text
// `stored` hands on to the next passage (and the white space before it), when
// `shown` ends with that tail; otherwise unchanged. A passage whose own words
// are all that tail is left empty.
QString stripHandedOverlap(const QString& shown, const QString& stored);

}  // namespace cartolan
