// Content fingerprints of the library's files. Two devices of one user see the
// same document under different paths, so the filing sync names a file by a
// fingerprint of its content. Recipe 1 is the SHA-256 of
//   "cartolan/v1/" + the recorded size in decimal + "/" + the first
//   min(size, 65536) bytes of the file,
// written as 64 lower-case hex digits. The size in the prefix is the size the
// last scan recorded, not the number of bytes read, so a file that shrank
// since the scan still hashes under its recorded size.
//
// A pass gives every present file not yet handled under recipe 1 its mark:
// content_hash_recipe = 1, and content_hash = the fingerprint, or null when
// none could be made (a recorded size of 0 or none, a file that cannot be
// read). Files go in batches of 32; each batch is read and hashed on a pool
// thread from plain values, and its results are written on the user-interface
// thread over the shared connection. Handled files never come back in the
// next select, so a stopped pass resumes where it stopped.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

#include "index/byte_reader.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

// The recipe a pass writes, and how much of a file it hashes.
constexpr int kFingerprintRecipe = 1;
constexpr qint64 kFingerprintHeadBytes = 65536;

// Where a pass stands. `total` is the number of files pending when the pass
// began; `failed` counts the handled files left without a fingerprint.
struct HashPassProgress {
  qint64 done = 0;
  qint64 total = 0;
  qint64 failed = 0;
  qint64 elapsedMs = 0;

  friend bool operator==(const HashPassProgress&, const HashPassProgress&) = default;
};

// One file to fingerprint: plain values, safe to hand to another thread.
struct HashJob {
  qint64 id = 0;
  QString uri;      // the file's path
  qint64 size = 0;  // the recorded size; 0 for none
};

struct HashResult {
  qint64 id = 0;
  std::optional<QString> fingerprint;  // none when none could be made

  friend bool operator==(const HashResult&, const HashResult&) = default;
};

// The recipe-1 fingerprint of a file recorded with `size` bytes whose first
// bytes are `head` (at most kFingerprintHeadBytes of them are hashed).
// None when size is 0 or less.
std::optional<QString> recipeOneFingerprint(qint64 size, const QByteArray& head);

// Reads and hashes each job's file on a pool thread; one result per job, in
// order. A job whose file cannot be read gets none; the others go on. Never
// fails.
QCoro::Task<QList<HashResult>> hashJobs(QList<HashJob> jobs,
                                        std::shared_ptr<const ByteReader> reader = FileByteReader::shared());

// Present files that a pass under the current recipe handled without making
// a fingerprint (an unreadable file, a recorded size of 0).
qint64 unfingerprintableFiles(sqlite::Connection& connection);
// Marks those files as not yet handled, so the next pass tries them again.
// Gives the number of files marked.
int retryUnfingerprintable(sqlite::Connection& connection);

class HashPass {
 public:
  static constexpr int kBatchSize = 32;

  // The connection is borrowed and must outlive every stream run() gives.
  explicit HashPass(sqlite::Connection& connection,
                    std::shared_ptr<const ByteReader> reader = FileByteReader::shared());

  // Present files not yet handled under the current recipe.
  static qint64 pending(sqlite::Connection& connection);
  qint64 pending() const { return pending(m_connection); }

  // Runs the pass: one progress after every batch written. A library with
  // nothing pending gives exactly one progress (0, 0, 0, 0). Database errors
  // end the stream with that error; what was written before stays. Dropping
  // the stream while it waits at a progress ends the pass there.
  QCoro::AsyncGenerator<HashPassProgress> run();
  // The pass stops before its next batch; a batch already being read is
  // still written and reported.
  void cancel() { m_cancelled = true; }
  bool cancelled() const { return m_cancelled; }

 private:
  QList<HashJob> nextBatch();
  void write(const QList<HashResult>& results);

  sqlite::Connection& m_connection;
  std::shared_ptr<const ByteReader> m_reader;
  bool m_cancelled = false;
};

}  // namespace cartolan
