/*
 * Writes file and chunk rows with plain SQL, so that a test can start from whatever state it
 * names. Ids, default names and paths are worked out from what the table already holds and what
 * the row leaves unset, and chunks are numbered per file.
 */
#include "library_rows.h"

#include "data/sqlite/connection.h"

namespace cartolan::test {

qint64 addFile(sqlite::Connection& db, const FileRow& row) {
  // The conflict clause lets any number of files share one grant: only the first of them inserts
  // it.
  db.execute(
      "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (?, 'file:///g' || ?, 'G', 1)"
      " ON CONFLICT DO NOTHING",
      row.grant, row.grant);
  // One above the highest id: 1 in an empty table, 5 after ids 1 to 4. It also feeds the default
  // name.
  const qint64 n = db.queryInteger("SELECT ifnull(max(id), 0) + 1 FROM file");
  const QString name = row.name.value_or(QStringLiteral("f%1.pdf").arg(n));
  const QString rel = row.dir.isEmpty() ? name : row.dir + QLatin1Char('/') + name;
  db.execute(
      "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at, index_status, present, searchable, primary_file_id, indexed_at,"
      " doc_title, author, page_count)"
      " VALUES (?, ?, ?, ?, ?, ?, ?, 'pdf', ?, ?, 1, 1, ?, ?, ?, ?, ?, ?, ?, ?)",
      n, row.grant, QStringLiteral("file:///g%1/%2/").arg(row.grant).arg(n) + rel, rel, row.dir, name, name, row.size,
      row.modified, row.status, row.present, row.searchable, row.primary, row.indexedAt, row.title, row.author,
      row.pages);
  return n;
}

void addChunk(sqlite::Connection& db, qint64 fileId) {
  // ord counts from 0: a file's third chunk finds two and gets 2.
  db.execute(
      "INSERT INTO chunk (file_id, ord, source, text_gz, n_chars)"
      " VALUES (?, (SELECT count(*) FROM chunk WHERE file_id = ?), 'text', x'00', 10)",
      fileId, fileId);
}

}  // namespace cartolan::test
