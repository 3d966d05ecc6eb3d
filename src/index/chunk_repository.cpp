#include "index/chunk_repository.h"

#include <QStringDecoder>

#include <algorithm>

#include "data/cartolan_database.h"
#include "data/gzip.h"
#include "data/search_row_slices.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/transaction.h"
#include "data/text_folding.h"

namespace cartolan {

namespace {

constexpr int kPassageTextLevel = 6;
constexpr int kFingerprintPassages = 8;

QByteArray encodePassageText(const QString& text) {
  return gzipCompress(text.toUtf8(), kPassageTextLevel);
}

QString decodePassageText(const QByteArray& stored) {
  const QByteArray utf8 = gzipDecompress(stored);
  // A leading U+FEFF is part of the text, not a mark to drop.
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(utf8);
  if (decoder.hasError()) throw std::runtime_error("passage text is not valid UTF-8");
  return text;
}

// Records the ids of removed passages whose search rows are removed after
// the transaction (chunk_dropped), as runs of consecutive ids: a file's
// passages are written together, so one store's removal is a row or a few.
void recordDropped(sqlite::Connection& db, const QList<qint64>& ids) {
  QList<qint64> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  sqlite::CachedStatement record = db.prepareCached("INSERT INTO chunk_dropped (first_id, count) VALUES (?, ?)");
  for (qsizetype i = 0; i < sorted.size();) {
    qsizetype end = i + 1;
    while (end < sorted.size() && sorted[end] == sorted[end - 1] + 1) ++end;
    record->bindAll(sorted[i], qint64(end - i));
    record->execute();
    i = end;
  }
}

}  // namespace

QString chunkSourceName(ChunkSource source) {
  return source == ChunkSource::Ocr ? QStringLiteral("ocr") : QStringLiteral("text");
}

NoSuchChunk::NoSuchChunk(qint64 chunkId)
    : std::runtime_error("no chunk " + std::to_string(chunkId)) {}

QList<EncodedChunk> encodeChunks(const QList<Chunk>& chunks) {
  QList<EncodedChunk> encoded;
  encoded.reserve(chunks.size());
  for (const Chunk& chunk : chunks)
    encoded.append(EncodedChunk{chunk, encodePassageText(chunk.text), foldForIndex(chunk.text)});
  return encoded;
}

void ChunkRepository::appendChunks(qint64 fileId, const QList<Chunk>& chunks, const TextAssembly* assembly,
                                   std::optional<double> ocrConfidence, ChunkSource source, int charOffset) {
  appendEncodedChunks(fileId, encodeChunks(chunks), assembly, ocrConfidence, source, charOffset);
}

void ChunkRepository::appendEncodedChunks(qint64 fileId, const QList<EncodedChunk>& chunks,
                                   const TextAssembly* assembly,
                                   std::optional<double> ocrConfidence, ChunkSource source,
                                   int charOffset) {
  if (chunks.isEmpty()) return;
  qint64 firstOrd = 0;
  {
    sqlite::CachedStatement highest = m_db.prepareCached("SELECT COALESCE(MAX(ord), -1) FROM chunk WHERE file_id = ?");
    highest->bindAll(fileId);
    firstOrd = (highest->step() ? highest->row().integer(0) : -1) + 1;
  }
  appendAt(fileId, firstOrd, chunks, assembly, ocrConfidence, source, charOffset);
}

qint64 ChunkRepository::nextFreeId() {
  return m_db.queryInteger(
             "SELECT max(COALESCE((SELECT max(id) FROM chunk), 0),"
             " COALESCE((SELECT max(first_id + count - 1) FROM chunk_staged), 0),"
             " COALESCE((SELECT max(first_id + count - 1) FROM chunk_dropped), 0))") +
         1;
}

void ChunkRepository::stageSearchRows(qint64 fileId, const QList<EncodedChunk>& chunks,
                                      const std::function<void()>& betweenSlices) {
  // A slice ends at this many passages or this much folded text, whichever
  // comes first: tokenizing it and merging the index takes a moment.
  constexpr qsizetype kSlicePassages = 256;
  constexpr qsizetype kSliceChars = 256 * 1024;
  clearStaged();
  CartolanDatabase::clearStagedSearchRows(m_db, fileId);
  if (chunks.isEmpty()) return;
  qint64 firstId = 0;
  {
    sqlite::Transaction transaction(m_db, sqlite::Transaction::Kind::Immediate);
    firstId = nextFreeId();
    m_db.execute("INSERT INTO chunk_staged (first_id, file_id, count) VALUES (?, ?, ?)", firstId, fileId,
                 qint64(chunks.size()));
    transaction.commit();
  }
  m_staged = Staged{fileId, firstId, chunks.size()};
  qsizetype written = 0;
  while (written < chunks.size()) {
    if (written > 0) {
      if (betweenSlices) betweenSlices();
      pauseBetweenSlices();
    }
    sqlite::Transaction transaction(m_db, sqlite::Transaction::Kind::Immediate);
    sqlite::CachedStatement insertFts = m_db.prepareCached("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)");
    qsizetype chars = 0;
    const qsizetype from = written;
    while (written < chunks.size() && written - from < kSlicePassages && chars < kSliceChars) {
      insertFts->bindAll(firstId + written, chunks[written].folded);
      insertFts->execute();
      chars += chunks[written].folded.size();
      ++written;
    }
    m_db.execute("UPDATE chunk_staged SET written = ? WHERE first_id = ?", qint64(written), firstId);
    transaction.commit();
  }
}

void ChunkRepository::clearStaged() noexcept {
  if (!m_staged) return;
  const qint64 fileId = m_staged->fileId;
  m_staged.reset();
  try {
    CartolanDatabase::clearStagedSearchRows(m_db, fileId);
  } catch (...) {
    // Left to the upkeep (CartolanDatabase::tidy), which clears every staged row.
  }
}

void ChunkRepository::appendAt(qint64 fileId, qint64 firstOrd, const QList<EncodedChunk>& chunks,
                               const TextAssembly* assembly, std::optional<double> ocrConfidence,
                               ChunkSource source, int charOffset) {
  sqlite::CachedStatement insertChunk = m_db.prepareCached(
      "INSERT INTO chunk (id, file_id, ord, page_from, page_to, char_from, char_to, source, text_gz,"
      " n_chars, ocr_conf_min) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite::CachedStatement insertFts = m_db.prepareCached("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)");
  sqlite::CachedStatement insertBox =
      m_db.prepareCached("INSERT INTO chunk_box (chunk_id, page_no, x, y, w, h) VALUES (?, ?, ?, ?, ?, ?)");
  // The passages whose full-text rows were staged take the ids set aside for
  // them; the ids are theirs from this transaction on.
  const bool staged =
      m_staged && !m_staged->taken && m_staged->fileId == fileId && m_staged->count == chunks.size();
  qint64 firstId = 0;
  if (staged) {
    firstId = m_staged->firstId;
    if (m_db.execute("DELETE FROM chunk_staged WHERE first_id = ? AND written = count", firstId) != 1)
      throw std::runtime_error("the passages' search rows were not all written");
    // Kept until the transaction's end is known: rolled back, the rows are
    // still the ones clearStaged removes.
    m_staged->taken = true;
  } else {
    firstId = nextFreeId();
  }
  const QString sourceName = chunkSourceName(source);
  for (qsizetype i = 0; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i].chunk;
    // Page ranges and boxes belong to this write's own assembly, whose text
    // starts at 0, so they are asked without the offset.
    const PageRange pages = assembly ? assembly->pageRangeFor(chunk.charFrom, chunk.charTo)
                                     : PageRange(std::nullopt, std::nullopt);
    const qint64 chunkId = firstId + i;
    insertChunk->bindAll(chunkId, fileId, firstOrd + i, pages.first, pages.second,
                         qint64(chunk.charFrom) + charOffset, qint64(chunk.charTo) + charOffset,
                         sourceName, chunks[i].textGz, qint64(chunk.text.size()), ocrConfidence);
    insertChunk->execute();
    if (!staged) {
      insertFts->bindAll(chunkId, chunks[i].folded);
      insertFts->execute();
    }
    if (!assembly) continue;
    for (const RegionBox& box : assembly->regionsFor(chunk.charFrom, chunk.charTo)) {
      insertBox->bindAll(chunkId, box.pageNo, box.x, box.y, box.w, box.h);
      insertBox->execute();
    }
  }
}

void ChunkRepository::replaceChunks(qint64 fileId, const QList<Chunk>& chunks, ChunkSource source,
                                    const TextAssembly* assembly, bool checkVector,
                                    std::optional<double> ocrConfidence) {
  replaceEncodedChunks(fileId, encodeChunks(chunks), source, assembly, checkVector, ocrConfidence);
}

void ChunkRepository::replaceEncodedChunks(qint64 fileId, const QList<EncodedChunk>& chunks, ChunkSource source,
                                    const TextAssembly* assembly, bool checkVector,
                                    std::optional<double> ocrConfidence) {
  std::optional<QString> earlier;
  if (checkVector) earlier = headFingerprint(fileId);
  deleteChunks(fileId);
  appendEncodedChunks(fileId, chunks, assembly, ocrConfidence, source, 0);
  if (!earlier) return;
  if (earlier->isEmpty()) {
    // A file without passages had the empty head: any passage now changes it.
    if (!chunks.isEmpty()) m_db.execute("DELETE FROM file_vec WHERE file_id = ?", fileId);
  } else {
    dropVectorIfHeadChanged(fileId, *earlier);
  }
}

void ChunkRepository::deleteChunks(qint64 fileId) {
  QList<qint64> ids;
  {
    sqlite::CachedStatement select = m_db.prepareCached("SELECT id FROM chunk WHERE file_id = ?");
    select->bindAll(fileId);
    while (select->step()) ids.append(select->row().integer(0));
  }
  if (ids.isEmpty()) return;
  // A store whose search rows were staged is a big one beside the window:
  // the rows of the passages it replaces go after its transaction.
  if (m_staged && !m_staged->taken)
    recordDropped(m_db, ids);
  else
    deleteFtsRows(ids);
  m_db.execute("DELETE FROM chunk WHERE file_id = ?", fileId);
}

void ChunkRepository::deleteChunkIds(const QList<qint64>& ids) {
  if (m_staged && !m_staged->taken)
    recordDropped(m_db, ids);
  else
    deleteFtsRows(ids);
  sqlite::CachedStatement deleteChunk = m_db.prepareCached("DELETE FROM chunk WHERE id = ?");
  for (qint64 id : ids) {
    deleteChunk->bindAll(id);
    deleteChunk->execute();
  }
}

void ChunkRepository::deleteFtsRows(const QList<qint64>& ids) {
  sqlite::CachedStatement deleteFts = m_db.prepareCached("DELETE FROM chunk_fts WHERE rowid = ?");
  for (qint64 id : ids) {
    deleteFts->bindAll(id);
    deleteFts->execute();
  }
}

namespace {

// Whether a passage belongs to the reading that has stored pages up to
// `pagesRead`: its pages end there, or it has none and that reading has
// stored its first batch.
constexpr const char* kReadPassage = "(page_to <= ?2 OR (page_to IS NULL AND ?2 > 0))";

}  // namespace

qint64 ChunkRepository::readPassageCount(qint64 fileId, int pagesRead) {
  return m_db.queryInteger(QStringLiteral("SELECT count(*) FROM chunk WHERE file_id = ?1 AND %1")
                               .arg(QLatin1String(kReadPassage)).toUtf8().constData(),
                           fileId, pagesRead);
}

qint64 ChunkRepository::readTextEnd(qint64 fileId, int pagesRead) {
  return m_db.queryInteger(QStringLiteral("SELECT COALESCE(MAX(char_to), 0) FROM chunk WHERE file_id = ?1 AND %1")
                               .arg(QLatin1String(kReadPassage)).toUtf8().constData(),
                           fileId, pagesRead);
}

void ChunkRepository::replaceReadPages(qint64 fileId, const QList<EncodedChunk>& chunks,
                                       const TextAssembly* assembly, std::optional<double> ocrConfidence,
                                       ChunkSource source, int charOffset, int firstPage, int lastPage, bool last) {
  const int pagesRead = firstPage - 1;
  QList<qint64> superseded;
  QList<std::pair<qint64, qint64>> kept;  // id and ord of the earlier passages of later pages, in order
  QList<qint64> straddling;               // kept passages that begin on the pages stored now
  qint64 firstOrd = 0;
  {
    sqlite::CachedStatement select =
        m_db.prepareCached("SELECT id, ord, page_from, page_to FROM chunk WHERE file_id = ? ORDER BY ord");
    select->bindAll(fileId);
    while (select->step()) {
      const sqlite::Row row = select->row();
      const std::optional<qint64> pageFrom = row.optionalInteger(2);
      const std::optional<qint64> pageTo = row.optionalInteger(3);
      const bool read = pageTo ? *pageTo <= pagesRead : pagesRead > 0;
      if (read) {
        firstOrd = std::max(firstOrd, row.integer(1) + 1);
      } else if (last || !pageTo || *pageTo <= lastPage) {
        superseded.append(row.integer(0));
      } else {
        kept.append({row.integer(0), row.integer(1)});
        if (pageFrom && *pageFrom <= lastPage) straddling.append(row.integer(0));
      }
    }
  }
  // A kept passage that begins on a page stored now keeps only its text of
  // the later pages, so no text of the file is held twice.
  const QString storedText = assembly ? assembly->text() : QString();
  for (const qint64 id : straddling) {
    if (!keepPartBeyond(id, storedText, lastPage)) superseded.append(id);
  }
  for (qsizetype i = kept.size() - 1; i >= 0; --i) {
    if (superseded.contains(kept[i].first)) kept.removeAt(i);
  }
  deleteChunkIds(superseded);
  // The kept passages go after the new ones, in their order. Through
  // negative ords first: no two passages of a file may share one, not even
  // for the moment of one row's update.
  if (!kept.isEmpty()) {
    sqlite::CachedStatement move = m_db.prepareCached("UPDATE chunk SET ord = ? WHERE id = ?");
    for (const auto& [id, ord] : kept) {
      move->bindAll(-1 - ord, id);
      move->execute();
    }
    qint64 next = firstOrd + chunks.size();
    for (const auto& [id, ord] : kept) {
      move->bindAll(next++, id);
      move->execute();
    }
  }
  appendAt(fileId, firstOrd, chunks, assembly, ocrConfidence, source, charOffset);
}

namespace {

// How many non-white characters of the stored text's end are looked for in a
// passage, and the fewest that still tell where that text ends in it.
constexpr qsizetype kEndProbe = 40;
constexpr qsizetype kShortestProbe = 12;

// Where, in `passage`, the text that `stored` ends with ends: the index just
// past its last character, or none when the passage does not hold it. White
// space is passed over on both sides, since a passage joins its paragraphs
// with blank lines of its own.
std::optional<qsizetype> endOfStoredText(const QString& passage, const QString& stored) {
  QString probe;
  for (qsizetype i = stored.size() - 1; i >= 0 && probe.size() < kEndProbe; --i)
    if (!stored[i].isSpace()) probe.prepend(stored[i]);
  QString dense;
  QList<qsizetype> at;  // index in the passage of each character of `dense`
  for (qsizetype i = 0; i < passage.size(); ++i) {
    if (passage[i].isSpace()) continue;
    dense += passage[i];
    at.append(i);
  }
  // The passage may begin inside the probe: a shorter end is looked for then.
  for (qsizetype length = probe.size(); length >= kShortestProbe; --length) {
    const qsizetype found = dense.lastIndexOf(QStringView(probe).right(length));
    if (found >= 0) return at[found + length - 1] + 1;
  }
  return std::nullopt;
}

}  // namespace

bool ChunkRepository::keepPartBeyond(qint64 chunkId, const QString& storedText, int lastPage) {
  QString text;
  qint64 charFrom = 0;
  qint64 charTo = 0;
  {
    sqlite::CachedStatement select =
        m_db.prepareCached("SELECT text_gz, char_from, char_to FROM chunk WHERE id = ?");
    select->bindAll(chunkId);
    if (!select->step()) return true;
    text = decodePassageText(select->row().blob(0));
    charFrom = select->row().integer(1);
    charTo = select->row().integer(2);
  }
  const std::optional<qsizetype> cut = endOfStoredText(text, storedText);
  // The pages stored now were read differently from this passage's (another
  // recognition, or a text layer in place of one): where they end in it is
  // not known, and the passage stays whole rather than lose a later page.
  if (!cut) return true;
  const QString beyond = text.mid(*cut).trimmed();
  if (beyond.isEmpty()) return false;
  // A recognised passage knows its pages by its boxes; one of a text layer
  // goes on with the next page.
  const qint64 firstPage = m_db.queryInteger(
      "SELECT COALESCE(min(page_no), ?2 + 1) FROM chunk_box WHERE chunk_id = ?1 AND page_no > ?2", chunkId,
      qint64(lastPage));
  const qint64 newFrom = std::max(charFrom, charTo - qint64(beyond.size()));
  m_db.execute("DELETE FROM chunk_box WHERE chunk_id = ? AND page_no <= ?", chunkId, qint64(lastPage));
  deleteFtsRows({chunkId});
  m_db.execute("UPDATE chunk SET page_from = ?, char_from = ?, text_gz = ?, n_chars = ? WHERE id = ?",
               firstPage, newFrom, encodePassageText(beyond), qint64(beyond.size()),
               chunkId);
  sqlite::CachedStatement insertFts = m_db.prepareCached("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)");
  insertFts->bindAll(chunkId, foldForIndex(beyond));
  insertFts->execute();
  return true;
}

void ChunkRepository::replacePages(qint64 fileId, const QList<PageInfo>& pages) {
  {
    sqlite::CachedStatement remove = m_db.prepareCached("DELETE FROM page WHERE file_id = ?");
    remove->bindAll(fileId);
    remove->execute();
  }
  sqlite::CachedStatement insert = m_db.prepareCached(
      "INSERT INTO page (file_id, page_no, text_source, width_px, height_px) VALUES (?, ?, ?, ?, ?)");
  for (const PageInfo& page : pages) {
    insert->bindAll(fileId, page.pageNo, pageTextSourceName(page.source), page.width, page.height);
    insert->execute();
  }
}

QString ChunkRepository::textOf(qint64 chunkId) {
  sqlite::CachedStatement select = m_db.prepareCached("SELECT text_gz FROM chunk WHERE id = ?");
  select->bindAll(chunkId);
  if (!select->step()) throw NoSuchChunk(chunkId);
  return decodePassageText(select->row().blob(0));
}

QString ChunkRepository::headFingerprint(qint64 fileId) {
  QList<qint64> ids;
  {
    sqlite::CachedStatement select =
        m_db.prepareCached("SELECT id FROM chunk WHERE file_id = ? ORDER BY ord LIMIT ?");
    select->bindAll(fileId, kFingerprintPassages);
    while (select->step()) ids.append(select->row().integer(0));
  }
  QString fingerprint;
  for (qint64 id : ids) fingerprint += textOf(id) + QLatin1Char(' ');
  return fingerprint;
}

void ChunkRepository::dropVectorIfHeadChanged(qint64 fileId, const QString& earlierFingerprint) {
  if (headFingerprint(fileId) != earlierFingerprint)
    m_db.execute("DELETE FROM file_vec WHERE file_id = ?", fileId);
}

}  // namespace cartolan
