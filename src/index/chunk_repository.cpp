#include "index/chunk_repository.h"

#include <QStringDecoder>

#include "data/gzip.h"
#include "data/sqlite/connection.h"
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

}  // namespace

QString chunkSourceName(ChunkSource source) {
  return source == ChunkSource::Ocr ? QStringLiteral("ocr") : QStringLiteral("text");
}

NoSuchChunk::NoSuchChunk(qint64 chunkId)
    : std::runtime_error("no chunk " + std::to_string(chunkId)) {}

void ChunkRepository::appendChunks(qint64 fileId, const QList<Chunk>& chunks,
                                   const TextAssembly* assembly,
                                   std::optional<double> ocrConfidence, ChunkSource source,
                                   int charOffset) {
  if (chunks.isEmpty()) return;
  const qint64 firstOrd =
      m_db.queryInteger("SELECT COALESCE(MAX(ord), -1) FROM chunk WHERE file_id = ?", fileId) + 1;
  sqlite::Statement insertChunk = m_db.prepare(
      "INSERT INTO chunk (file_id, ord, page_from, page_to, char_from, char_to, source, text_gz,"
      " n_chars, ocr_conf_min) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  sqlite::Statement insertFts = m_db.prepare("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)");
  sqlite::Statement insertBox =
      m_db.prepare("INSERT INTO chunk_box (chunk_id, page_no, x, y, w, h) VALUES (?, ?, ?, ?, ?, ?)");
  const QString sourceName = chunkSourceName(source);
  for (qsizetype i = 0; i < chunks.size(); ++i) {
    const Chunk& chunk = chunks[i];
    // Page ranges and boxes belong to this write's own assembly, whose text
    // starts at 0, so they are asked without the offset.
    const PageRange pages = assembly ? assembly->pageRangeFor(chunk.charFrom, chunk.charTo)
                                     : PageRange(std::nullopt, std::nullopt);
    insertChunk.bindAll(fileId, firstOrd + i, pages.first, pages.second,
                        qint64(chunk.charFrom) + charOffset, qint64(chunk.charTo) + charOffset,
                        sourceName, encodePassageText(chunk.text), qint64(chunk.text.size()),
                        ocrConfidence);
    insertChunk.execute();
    const qint64 chunkId = m_db.lastInsertId();
    insertFts.bindAll(chunkId, foldForIndex(chunk.text));
    insertFts.execute();
    if (!assembly) continue;
    for (const RegionBox& box : assembly->regionsFor(chunk.charFrom, chunk.charTo)) {
      insertBox.bindAll(chunkId, box.pageNo, box.x, box.y, box.w, box.h);
      insertBox.execute();
    }
  }
}

void ChunkRepository::replaceChunks(qint64 fileId, const QList<Chunk>& chunks, ChunkSource source,
                                    const TextAssembly* assembly, bool checkVector,
                                    std::optional<double> ocrConfidence) {
  std::optional<QString> earlier;
  if (checkVector) earlier = headFingerprint(fileId);
  deleteChunks(fileId);
  appendChunks(fileId, chunks, assembly, ocrConfidence, source, 0);
  if (earlier) dropVectorIfHeadChanged(fileId, *earlier);
}

void ChunkRepository::deleteChunks(qint64 fileId) {
  QList<qint64> ids;
  {
    sqlite::Statement select = m_db.prepare("SELECT id FROM chunk WHERE file_id = ?");
    select.bindAll(fileId);
    while (select.step()) ids.append(select.row().integer(0));
  }
  if (ids.isEmpty()) return;
  sqlite::Statement deleteFts = m_db.prepare("DELETE FROM chunk_fts WHERE rowid = ?");
  for (qint64 id : ids) {
    deleteFts.bindAll(id);
    deleteFts.execute();
  }
  m_db.execute("DELETE FROM chunk WHERE file_id = ?", fileId);
}

void ChunkRepository::replacePages(qint64 fileId, const QList<PageInfo>& pages) {
  m_db.execute("DELETE FROM page WHERE file_id = ?", fileId);
  sqlite::Statement insert = m_db.prepare(
      "INSERT INTO page (file_id, page_no, text_source, width_px, height_px) VALUES (?, ?, ?, ?, ?)");
  for (const PageInfo& page : pages) {
    insert.bindAll(fileId, page.pageNo, pageTextSourceName(page.source), page.width, page.height);
    insert.execute();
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
    sqlite::Statement select =
        m_db.prepare("SELECT id FROM chunk WHERE file_id = ? ORDER BY ord LIMIT ?");
    select.bindAll(fileId, kFingerprintPassages);
    while (select.step()) ids.append(select.row().integer(0));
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
