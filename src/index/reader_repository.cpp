/*
 * Reads one file for the reader from the database and stores how far it was read. Loading goes
 * from cheap to costly: the file's row, then small facts on its chunks in `ord` order, then the
 * text of the chunks in the chosen window and of the one before it. Neighbouring chunks share
 * text, so the two strip functions cut each shared stretch from one side, comparing against stored
 * text. Progress writes are handed to `writeSoon`, with a shared callback that reports failures.
 */
#include "index/reader_repository.h"

#include <QDateTime>

#include <algorithm>

#include "data/sqlite/connection.h"
#include "data/store_failures.h"
#include "data/write_soon.h"
#include "index/chunker.h"

namespace cartolan {

namespace {

// What `load` keeps of each chunk while it places the window. The text is left out, so a long file
// costs small rows and not its whole content.
struct ChunkFacts {
  qint64 id = 0;
  QString source;
  std::optional<int> pageFrom;
  std::optional<int> pageTo;
  std::optional<double> ocrConfidenceMin;
};

std::optional<int> optionalInt(const std::optional<qint64>& value) {
  if (!value) return std::nullopt;
  return int(*value);
}

// The failure callback of both progress writes. `reason` lands in mid-sentence, before the full
// stop added here.
void positionNotStored(const QString& reason) {
  StoreFailures::tell(QStringLiteral("Your reading position could not be saved: %1.").arg(reason));
}

}  // namespace

// A missing `pageFrom` gives no label even when `pageTo` is set; a `pageTo` that is missing or
// equal to it gives the single-page form.
std::optional<QString> ReaderPassage::pageLabel() const {
  if (!pageFrom) return std::nullopt;
  QString label = QStringLiteral("p.") + QString::number(*pageFrom);
  if (pageTo && *pageTo != *pageFrom) label += QChar(0x2013) + QString::number(*pageTo);
  return label;
}

QString stripCarriedOverlap(const QString& text, const std::optional<QString>& previous) {
  if (!previous) return text;
  const QString tail = chunkOverlapTail(*previous);
  // A text that is nothing but the tail stays whole, so the passage does not vanish. With tail
  // "B." the text "B. C." is cut at 2, the space is skipped, and "C." remains.
  if (tail.isEmpty() || tail.size() >= text.size() || !text.startsWith(tail)) return text;
  qsizetype start = tail.size();
  while (start < text.size() && text.at(start).isSpace()) ++start;
  return text.mid(start);
}

QString stripHandedOverlap(const QString& shown, const QString& stored) {
  const QString tail = chunkOverlapTail(stored);
  if (tail.isEmpty()) return shown;
  qsizetype end = shown.size();
  while (end > 0 && shown.at(end - 1).isSpace()) --end;
  // The length test must come first, because `last` needs at least that many characters. With tail
  // "B.", "A. B. " is compared up to 5, cut back to 3, then to 2 past the space, giving "A.".
  if (end < tail.size() || QStringView(shown).first(end).last(tail.size()) != tail) return shown;
  end -= tail.size();
  while (end > 0 && shown.at(end - 1).isSpace()) --end;
  return shown.first(end);
}

std::optional<ReaderDocument> ReaderRepository::load(qint64 fileId,
                                                     std::optional<qint64> targetChunkId,
                                                     int windowSize) {
  ReaderDocument document;
  {
    sqlite::Statement file = m_db.prepare(
        "SELECT display_name, rel_path, ext, uri, size_bytes, page_count, text_layer_pages,"
        " scanned_pages, read_fraction FROM file WHERE id = ?"
        // A file of a folder being removed is gone, though its row goes later.
        " AND folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)");
    file.bindAll(fileId);
    // No row means either an unknown id or a file whose folder is being removed; the caller cannot
    // tell which.
    if (!file.step()) return std::nullopt;
    const sqlite::Row row = file.row();
    document.fileId = fileId;
    document.displayName = row.text("display_name");
    document.relPath = row.text("rel_path");
    document.extension = row.text("ext");
    document.uri = row.optionalText("uri");
    document.sizeBytes = row.optionalInteger("size_bytes");
    document.pageCount = optionalInt(row.optionalInteger("page_count"));
    document.pagesRead = int(row.integer("text_layer_pages") + row.integer("scanned_pages"));
    document.readFraction = row.optionalReal("read_fraction");
  }

  QList<ChunkFacts> chunks;
  {
    sqlite::Statement select = m_db.prepare(
        "SELECT id, source, page_from, page_to, ocr_conf_min FROM chunk WHERE file_id = ?"
        " ORDER BY ord");
    select.bindAll(fileId);
    while (select.step()) {
      const sqlite::Row row = select.row();
      chunks.append(ChunkFacts{row.integer("id"), row.text("source"),
                               optionalInt(row.optionalInteger("page_from")),
                               optionalInt(row.optionalInteger("page_to")),
                               row.optionalReal("ocr_conf_min")});
    }
  }
  const int n = int(chunks.size());
  const int window = std::max(windowSize, 0);
  document.totalPassages = n;

  // A position in `ord` order, not a chunk id; the window arithmetic below works on positions.
  std::optional<int> target;
  if (targetChunkId) {
    const auto found = std::find_if(chunks.cbegin(), chunks.cend(),
                                    [&](const ChunkFacts& c) { return c.id == *targetChunkId; });
    if (found != chunks.cend()) target = int(found - chunks.cbegin());
  }
  // With 20 chunks and a window of 5, target 10 gives start 8, end 13 and target index 2. Target
  // 19 gives 17, which would overrun, so start moves back to 15 and the target index is 4.
  int start = target ? std::max(*target - window / 2, 0) : 0;
  if (start + window > n) start = std::max(n - window, 0);
  const int end = std::min(n, start + window);
  document.windowStart = start;

  // The passage before the window is read too, so the window's first passage
  // loses its carried sentence like every other.
  std::optional<QString> previous;
  if (start > 0) previous = m_chunks.textOf(chunks[start - 1].id);
  for (int i = start; i < end; ++i) {
    const ChunkFacts& facts = chunks[i];
    QString text = m_chunks.textOf(facts.id);
    QString shown = stripCarriedOverlap(text, previous);
    if (target && *target == i) {
      document.targetIndex = i - start;
      // The passage a hit opened keeps the sentence it shares with the one
      // before: the hit may have been found by those very words. The passage
      // before gives them up instead, so the text still reads once through.
      if (shown.size() != text.size() && !document.passages.isEmpty()) {
        // Differing sizes prove that an overlap was found, which also means `previous` is set. A
        // target that opens the window has no shown neighbour to shorten.
        ReaderPassage& before = document.passages.last();
        before.text = stripHandedOverlap(before.text, *previous);
      }
      shown = std::move(text);
      // Copied from `shown` because `text` has just been moved from.
      previous = shown;
    } else {
      // The stored text, not the stripped one: the next chunk's overlap is worked out from the
      // whole of it.
      previous = std::move(text);
    }
    document.passages.append(ReaderPassage{facts.id, std::move(shown), facts.source, facts.pageFrom,
                                           facts.pageTo, facts.ocrConfidenceMin});
  }
  return document;
}

QList<RegionBox> ReaderRepository::regionsFor(qint64 chunkId) {
  QList<RegionBox> boxes;
  sqlite::Statement select = m_db.prepare(
      "SELECT page_no, x, y, w, h FROM chunk_box WHERE chunk_id = ? ORDER BY page_no");
  select.bindAll(chunkId);
  while (select.step()) {
    const sqlite::Row row = select.row();
    // Columns are read by position, so the order in the SELECT must stay page, x, y, w, h.
    boxes.append(RegionBox{int(row.integer(0)), int(row.integer(1)), int(row.integer(2)),
                           int(row.integer(3)), int(row.integer(4))});
  }
  return boxes;
}

std::optional<QSize> ReaderRepository::ocrPageSize(qint64 fileId, int pageNo) {
  sqlite::Statement select = m_db.prepare(
      "SELECT width_px, height_px FROM page WHERE file_id = ? AND page_no = ? LIMIT 1");
  select.bindAll(fileId, pageNo);
  if (!select.step()) return std::nullopt;
  const std::optional<qint64> width = select.row().optionalInteger(0);
  const std::optional<qint64> height = select.row().optionalInteger(1);
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  return QSize(int(*width), int(*height));
}

// A reading position is stored as the user reads: never waiting for a
// worker's write (write_soon.h).
// A position that waited and then could not be stored is said to the user.
void ReaderRepository::saveProgress(qint64 fileId, double fraction) {
  // Fraction and time are captured by value at the call, so a write that is delayed still records
  // when the user was reading.
  writeSoon(
      m_db,
      [fileId, fraction = std::clamp(fraction, 0.0, 1.0),
       at = QDateTime::currentMSecsSinceEpoch()](sqlite::Connection& connection) {
        connection.execute("UPDATE file SET read_fraction = ?, read_at = ? WHERE id = ?", fraction, at, fileId);
      },
      positionNotStored);
}

void ReaderRepository::clearProgress(qint64 fileId) {
  writeSoon(
      m_db,
      [fileId](sqlite::Connection& connection) {
        // NULL means no remembered position, which differs from 0.0, a position at the very start.
        // Both columns go together so no time is left without a position.
        connection.execute("UPDATE file SET read_fraction = NULL, read_at = NULL WHERE id = ?", fileId);
      },
      positionNotStored);
}

}  // namespace cartolan
