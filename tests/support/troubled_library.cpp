/*
 * Adds a set of files to a fixture library, each at a different point of being read or failing,
 * and can later write the state the reads would leave. What addFile() is not given goes in
 * afterwards: real bytes over the file on disk, and direct SQL on the job and file rows.
 * addTroubledFiles() has to run first, because settleAsRead() works on the ids it returns and
 * updates rows it prepared.
 */
#include "support/troubled_library.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>
#include <tuple>

#include "index/extracted_document.h"
#include "support/fixtures.h"

namespace cartolan::test {

namespace {

// Replaces the file's whole content, since WriteOnly truncates. A write count short of the full
// size throws just as a failed open does.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write a library file");
}

}  // namespace

TroubledFiles addTroubledFiles(LibraryFixture& library, qint64 retryAt) {
  TroubledFiles files;
  files.read = library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("The harbour at dawn.")}});

  files.damaged = library.addFile({.name = QStringLiteral("damaged.pdf"), .state = IndexState::pending});
  const QByteArray truncated = readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter-truncated.pdf"));
  // Empty bytes count as a missing fixture; going on would test an empty file instead of a
  // truncated one.
  if (truncated.isEmpty()) throw std::runtime_error("the truncated PDF fixture is missing");
  writeBytes(library.pathOf(files.damaged), truncated);
  // Relies on a pass A job already being there for the pending file, as an UPDATE that matches no
  // row changes nothing.
  library.db().execute("UPDATE index_job SET attempts = 2, last_error = ? WHERE file_id = ? AND pass = 'A'",
                       kDamagedReason, files.damaged);

  files.waiting = library.addFile({.name = QStringLiteral("busy.txt"), .state = IndexState::pending,
                                   .passages = {QStringLiteral("Harbour dues for the year.")}});
  library.db().execute(
      "UPDATE index_job SET attempts = 1, last_error = ?, not_before = ? WHERE file_id = ? AND pass = 'A'",
      kBusyReason, retryAt, files.waiting);

  files.vanished = library.addFile({.name = QStringLiteral("moved away.txt"),
                                    .passages = {QStringLiteral("Letters from the lighthouse.")}, .present = false});
  // A plain INSERT, so the file must not have a pass A job yet: file_id and pass together are
  // unique.
  library.db().execute("INSERT INTO index_job (file_id, pass, state, attempts, updated_at) VALUES (?, 'A', 'done', 1, 0)",
                       files.vanished);

  files.tooLong = library.addFile({.name = QStringLiteral("long.txt"), .state = IndexState::pending});
  // All ASCII, so bytes and characters count alike: "endword" starts 1001 characters past the
  // budget and the file is 1008 longer than it.
  writeBytes(library.pathOf(files.tooLong), QByteArray(kExtractedTextBudget + 1000, 'a') + " endword");

  files.locked = library.addFile({.name = QStringLiteral("locked.pdf"), .state = IndexState::pending});
  const QByteArray locked = readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter-password.pdf"));
  if (locked.isEmpty()) throw std::runtime_error("the password PDF fixture is missing");
  writeBytes(library.pathOf(files.locked), locked);

  // Sizes are taken from disk only after the bytes above were replaced, so the rows match the
  // files. The vanished file is left out, having nothing to measure.
  for (const qint64 id : {files.damaged, files.waiting, files.tooLong, files.locked})
    library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(id)).size(), id);
  return files;
}

// Works whether or not a pass B job exists. An existing row keeps its updated_at; a new one gets
// 0.
void markReadInPart(LibraryFixture& library, qint64 fileId) {
  library.db().execute(
      "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at) VALUES (?, 'B', 'done', 0, ?, 0)"
      " ON CONFLICT (file_id, pass) DO UPDATE SET state = 'done', attempts = 0, last_error = excluded.last_error",
      fileId, kReadInPartReason);
}

void settleAsRead(LibraryFixture& library, const TroubledFiles& files) {
  // The damaged PDF's 3 is the two attempts stored earlier plus the last one; the locked PDF fails
  // on its first.
  for (const auto& [file, attempts, reason] :
       {std::tuple(files.damaged, 3, kDamagedReason), std::tuple(files.locked, 1, kLockedReason)})
    library.db().execute(
        "UPDATE index_job SET state = 'failed', attempts = ?, last_error = ? WHERE file_id = ? AND pass = 'A'", attempts,
        reason, file);
  library.db().execute(
      "UPDATE file SET index_status = 'passA', page_count = 1, text_layer_pages = 1, pages_done = 1 WHERE id = ?",
      files.tooLong);
  library.db().execute("UPDATE index_job SET state = 'done' WHERE file_id = ? AND pass = 'A'", files.tooLong);
  // Borrows the first chunk of the readable file as the long file's text, so that file must still
  // have its chunks; with none, nothing is inserted. The long file's own words are therefore not
  // what a search finds here.
  library.db().execute(
      "INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) SELECT ?, 0, 'text', text_gz, n_chars FROM chunk"
      " WHERE file_id = ? ORDER BY ord LIMIT 1",
      files.tooLong, files.read);
  markReadInPart(library, files.tooLong);
}

}  // namespace cartolan::test
