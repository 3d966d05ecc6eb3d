/*
 * Fingerprints the present files in batches, using the file table itself as the work queue. run()
 * alternates nextBatch, hashJobs and write, and a row leaves the queue when write stamps its
 * recipe, so each batch must be written before the next is selected. retryUnfingerprintable puts
 * rows back by clearing that stamp.
 */
#include "model/hash_pass.h"

#include <QElapsedTimer>

#include <utility>

#include "data/off_thread.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "data/sqlite/transaction.h"
#include "model/sealing.h"

namespace cartolan {

namespace {

constexpr std::string_view kPendingSql =
    "SELECT count(*) c FROM file WHERE present = 1 AND (content_hash_recipe IS NULL OR content_hash_recipe IS NOT ?)";
// No OFFSET is needed, as written rows no longer match. The condition must stay the same as in
// kPendingSql, or the total and the batches would count different files.
constexpr std::string_view kBatchSql =
    "SELECT id, uri, size_bytes FROM file WHERE present = 1"
    " AND (content_hash_recipe IS NULL OR content_hash_recipe IS NOT ?) LIMIT ?";
constexpr std::string_view kWriteSql = "UPDATE file SET content_hash = ?, content_hash_recipe = ? WHERE id = ?";

// Runs on the pool thread: everything it touches came in by value.
QList<HashResult> hashAll(const QList<HashJob>& jobs, const ByteReader& reader) {
  QList<HashResult> results;
  results.reserve(jobs.size());
  for (const HashJob& job : jobs) {
    HashResult result{job.id, std::nullopt};
    if (job.size > 0) {
      try {
        // A recorded size of 500 asks for 500 bytes, one of 100000 for 65536.
        const QByteArray head = reader.read(job.uri, 0, std::min(job.size, kFingerprintHeadBytes));
        result.fingerprint = recipeOneFingerprint(job.size, head);
      } catch (...) {
        // An unplugged drive or a withdrawn permission: this file stays
        // without a fingerprint, the batch goes on.
      }
    }
    results.append(std::move(result));
  }
  return results;
}

}  // namespace

std::optional<QString> recipeOneFingerprint(qint64 size, const QByteArray& head) {
  if (size <= 0) return std::nullopt;
  // For size 1234 the hashed bytes begin "cartolan/v1/1234/". Changing this prefix under the same
  // recipe number would stop new fingerprints from matching those already stored.
  QByteArray message = QByteArrayLiteral("cartolan/v") + QByteArray::number(kFingerprintRecipe) + '/' +
                       QByteArray::number(size) + '/';
  message.append(head.first(std::min<qsizetype>(head.size(), kFingerprintHeadBytes)));
  return QString::fromLatin1(sealing::sha256(message).toHex());
}

QCoro::Task<QList<HashResult>> hashJobs(QList<HashJob> jobs, std::shared_ptr<const ByteReader> reader) {
  // The task owns the jobs and shares the reader, so the pool thread uses nothing that belongs to
  // a HashPass.
  QCoro::Task<QList<HashResult>> hashing =
      runOffThread([jobs = std::move(jobs), reader = std::move(reader)] { return hashAll(jobs, *reader); });
  QList<HashResult> results = co_await hashing;
  co_return results;
}

HashPass::HashPass(sqlite::Connection& connection, std::shared_ptr<const ByteReader> reader)
    : m_connection(connection), m_reader(std::move(reader)) {}

qint64 unfingerprintableFiles(sqlite::Connection& connection) {
  return connection.queryInteger(
      "SELECT count(*) c FROM file WHERE present = 1 AND content_hash IS NULL AND content_hash_recipe IS ?",
      kFingerprintRecipe);
}

int retryUnfingerprintable(sqlite::Connection& connection) {
  return connection.execute(
      "UPDATE file SET content_hash_recipe = NULL"
      " WHERE present = 1 AND content_hash IS NULL AND content_hash_recipe IS ?",
      kFingerprintRecipe);
}

qint64 HashPass::pending(sqlite::Connection& connection) {
  return connection.queryInteger(kPendingSql, kFingerprintRecipe);
}

QList<HashJob> HashPass::nextBatch() {
  QList<HashJob> jobs;
  sqlite::Statement select = m_connection.prepare(kBatchSql);
  select.bindAll(kFingerprintRecipe, kBatchSize);
  while (select.step()) {
    const sqlite::Row row = select.row();
    // A null size becomes 0, which hashAll leaves without a fingerprint and without a read.
    jobs.append(HashJob{row.integer(0), row.text(1), row.optionalInteger(2).value_or(0)});
  }
  return jobs;
}

void HashPass::write(const QList<HashResult>& results) {
  // One commit for the batch rather than one per file.
  sqlite::inTransaction(m_connection, sqlite::Transaction::Kind::Deferred, [&] {
    sqlite::Statement update = m_connection.prepare(kWriteSql);
    for (const HashResult& result : results) {
      // The recipe is written even when the fingerprint is none; otherwise an unreadable file
      // would keep coming back and run() would not end.
      update.bindAll(result.fingerprint, kFingerprintRecipe, result.id);
      update.execute();
    }
  });
}

QCoro::AsyncGenerator<HashPassProgress> HashPass::run() {
  QElapsedTimer clock;
  clock.start();
  HashPassProgress progress;
  // Counted once, so done can pass total when files are added during the pass.
  progress.total = pending();
  if (progress.total == 0) {
    co_yield progress;
    co_return;
  }
  // The flag is never reset: after cancel(), a later run() on this object handles no batch.
  while (!m_cancelled) {
    QList<HashJob> jobs = nextBatch();
    if (jobs.isEmpty()) break;
    QCoro::Task<QList<HashResult>> hashing = hashJobs(std::move(jobs), m_reader);
    const QList<HashResult> results = co_await hashing;
    // Written before the yield, so a consumer that drops the stream there loses no finished work.
    write(results);
    for (const HashResult& result : results) {
      ++progress.done;
      if (!result.fingerprint) ++progress.failed;
    }
    progress.elapsedMs = clock.elapsed();
    co_yield progress;
  }
}

}  // namespace cartolan
