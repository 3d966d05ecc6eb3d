// The fingerprint pass and its runner over a real library file with real
// files on disk. Expected fingerprints are recomputed here with Qt's own
// SHA-256, not with the code under test. Where a test must act while a batch
// is on its worker, the files are read through a reader that holds every read
// until the test opens it.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/sqlite/statement.h"
#include "model/filing_inbox.h"
#include "model/filing_texts.h"
#include "model/hash_pass.h"
#include "model/hash_pass_runner.h"
#include "support/gated_reader.h"
#include "support/library_fixture.h"
#include "support/run_task.h"

namespace cartolan {

void PrintTo(const HashPassProgress& p, std::ostream* os) {
  *os << "(done " << p.done << ", total " << p.total << ", failed " << p.failed << ")";
}

namespace {

using test::GatedReader;
using test::LibraryFixture;

constexpr int kWaitMs = 120000;  // far above the normal time: CI is busy and sanitized

QString expectedFingerprint(const QByteArray& prefix, const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(prefix + bytes, QCryptographicHash::Sha256).toHex());
}

// Completes once fingerprintAndWait has.
QCoro::Task<bool> fingerprinted(sqlite::Connection& db, HashPassRunner& runner) {
  co_await fingerprintAndWait(db, runner);
  co_return true;
}

QByteArray patterned(qsizetype size, char seed = 0) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 31 + i / 251 + seed) & 0xff);
  return bytes;
}

class HashPassTest : public ::testing::Test {
 protected:
  sqlite::Connection& db() { return library.db(); }

  // A file on disk holding `bytes`, recorded by the scan with `recordedSize`.
  qint64 addFile(const QString& name, const QByteArray& bytes, qint64 recordedSize) {
    const qint64 id = library.addFile({.name = name});
    QFile file(library.pathOf(id));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) ADD_FAILURE() << "cannot write " << name.toStdString();
    db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", recordedSize, id);
    return id;
  }
  QList<qint64> addFiles(int count) {
    QList<qint64> ids;
    for (int i = 0; i < count; ++i)
      ids << addFile(QStringLiteral("File %1.txt").arg(i), QByteArrayLiteral("text of file ") + QByteArray::number(i), 14);
    return ids;
  }
  std::optional<QString> hashOf(qint64 id) {
    sqlite::Statement query = db().prepare("SELECT content_hash FROM file WHERE id = ?");
    query.bind(1, id);
    return query.step() ? query.row().optionalText(0) : std::nullopt;
  }
  std::optional<qint64> recipeOf(qint64 id) {
    sqlite::Statement query = db().prepare("SELECT content_hash_recipe FROM file WHERE id = ?");
    query.bind(1, id);
    return query.step() ? query.row().optionalInteger(0) : std::nullopt;
  }
  qint64 handled() { return db().queryInteger("SELECT count(*) FROM file WHERE content_hash_recipe = 1"); }
  bool finishTimeStored() {
    return SettingsRepository(db()).timestamp(QStringLiteral("fingerprint_last_finished_at")).has_value();
  }

  // Every progress of one whole pass.
  QList<HashPassProgress> runPass(HashPass& pass) {
    auto collect = [](HashPass& pass) -> QCoro::Task<QList<HashPassProgress>> {
      QList<HashPassProgress> seen;
      QCoro::AsyncGenerator<HashPassProgress> stream = pass.run();
      for (auto at = co_await stream.begin(); at != stream.end(); co_await ++at) seen << *at;
      co_return seen;
    };
    return test::runTask(collect(pass));
  }
  void waitIdle(HashPassRunner& runner) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !runner.running(); }, kWaitMs));
  }

  LibraryFixture library;
};

TEST_F(HashPassTest, FingerprintsCoverTheRecordedSizeAndTheFirst64KiB) {
  const QByteArray small = "0123456789";
  const QByteArray large = patterned(200000);
  QByteArray largeTwin = large;
  largeTwin[150000] = '\x01';  // differs only after the first 64 KiB

  const qint64 tenBytes = addFile(QStringLiteral("ten.txt"), small, 10);
  const qint64 big = addFile(QStringLiteral("big.bin"), large, 200000);
  const qint64 twin = addFile(QStringLiteral("twin.bin"), largeTwin, 200000);
  const qint64 sameBytesOtherSize = addFile(QStringLiteral("shrunk.txt"), small, 11);  // shorter than recorded
  const qint64 empty = addFile(QStringLiteral("empty.txt"), {}, 0);
  const qint64 deleted = addFile(QStringLiteral("deleted.txt"), small, 10);
  ASSERT_TRUE(QFile::remove(library.pathOf(deleted)));
  const qint64 absent = library.addFile({.name = QStringLiteral("gone.txt"), .present = false});

  HashPass pass(db());
  EXPECT_EQ(pass.pending(), 6);
  const QList<HashPassProgress> seen = runPass(pass);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(seen[0].done, 6);
  EXPECT_EQ(seen[0].total, 6);
  EXPECT_EQ(seen[0].failed, 2);

  EXPECT_EQ(hashOf(tenBytes), expectedFingerprint("cartolan/v1/10/", small));
  EXPECT_EQ(hashOf(big), expectedFingerprint("cartolan/v1/200000/", large.first(65536)));
  EXPECT_EQ(hashOf(twin), hashOf(big));
  EXPECT_EQ(hashOf(sameBytesOtherSize), expectedFingerprint("cartolan/v1/11/", small));
  EXPECT_NE(hashOf(sameBytesOtherSize), hashOf(tenBytes));
  for (const qint64 id : {tenBytes, big, twin, sameBytesOtherSize, empty, deleted})
    EXPECT_EQ(recipeOf(id), 1) << id;
  for (const qint64 id : {empty, deleted}) EXPECT_EQ(hashOf(id), std::nullopt) << id;
  EXPECT_EQ(recipeOf(absent), std::nullopt);
  EXPECT_EQ(pass.pending(), 0);

  // A file whose recipe was cleared (the scan saw it change) is done again,
  // and only it.
  db().execute("UPDATE file SET content_hash = NULL, content_hash_recipe = NULL WHERE id = ?", tenBytes);
  HashPass again(db());
  const QList<HashPassProgress> second = runPass(again);
  ASSERT_EQ(second.size(), 1);
  EXPECT_EQ(std::tuple(second[0].done, second[0].total, second[0].failed), std::tuple(1, 1, 0));
  EXPECT_EQ(hashOf(tenBytes), expectedFingerprint("cartolan/v1/10/", small));

  // The two files without a fingerprint can be tried again; an absent file
  // left without one is not counted.
  db().execute("UPDATE file SET content_hash_recipe = 1 WHERE id = ?", absent);
  EXPECT_EQ(unfingerprintableFiles(db()), 2);
  EXPECT_EQ(retryUnfingerprintable(db()), 2);
  EXPECT_EQ(unfingerprintableFiles(db()), 0);
  EXPECT_EQ(again.pending(), 2);
  EXPECT_EQ(recipeOf(empty), std::nullopt);
  EXPECT_EQ(recipeOf(tenBytes), 1);
}

TEST_F(HashPassTest, ProgressComesAfterEveryBatchOf32) {
  HashPass pass(db());
  // Nothing pending: exactly one progress, all zero.
  EXPECT_EQ(runPass(pass), (QList<HashPassProgress>{{0, 0, 0, 0}}));

  addFiles(70);
  const QList<HashPassProgress> seen = runPass(pass);
  ASSERT_EQ(seen.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].done, QList<qint64>({32, 64, 70})[i]);
    EXPECT_EQ(seen[i].total, 70);
    EXPECT_EQ(seen[i].failed, 0);
    if (i > 0) {
      EXPECT_GE(seen[i].elapsedMs, seen[i - 1].elapsedMs);
    }
  }
  EXPECT_EQ(handled(), 70);
}

TEST_F(HashPassTest, CancellingDuringABatchWritesThatBatchAndStartsNoOther) {
  addFiles(70);
  auto reader = std::make_shared<GatedReader>();
  HashPass pass(db(), reader);
  auto collect = [](HashPass& pass) -> QCoro::Task<QList<HashPassProgress>> {
    QList<HashPassProgress> seen;
    QCoro::AsyncGenerator<HashPassProgress> stream = pass.run();
    for (auto at = co_await stream.begin(); at != stream.end(); co_await ++at) seen << *at;
    co_return seen;
  };
  // The first batch is on its worker, held at the gate, once this returns.
  test::Started<QList<HashPassProgress>> running(collect(pass));
  ASSERT_FALSE(running.done());
  pass.cancel();
  reader->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return running.done(); }, kWaitMs));

  ASSERT_EQ(running.value->size(), 1);
  EXPECT_EQ(std::tuple(running.value->at(0).done, running.value->at(0).total), std::tuple(32, 70));
  EXPECT_EQ(handled(), 32);
  EXPECT_EQ(reader->reads(), 32);
  EXPECT_EQ(pass.pending(), 38);
}

TEST_F(HashPassTest, StoppingTheRunnerFinishesAtOnceAndTheNextStartDoesTheRest) {
  addFiles(70);
  auto reader = std::make_shared<GatedReader>();
  HashPassRunner runner(reader);
  QSignalSpy changes(&runner, &HashPassRunner::changed);

  runner.start(db());
  ASSERT_TRUE(runner.running());
  const HashPass* first = runner.pass();
  EXPECT_EQ(changes.count(), 1);
  runner.start(db());  // while running: nothing changes
  EXPECT_EQ(runner.pass(), first);
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(finishTimeStored());

  runner.stop();
  EXPECT_FALSE(runner.running());
  EXPECT_EQ(changes.count(), 2);
  EXPECT_TRUE(finishTimeStored());
  EXPECT_EQ(runner.error(), std::nullopt);

  // The batch on the worker when the pass stopped is still written, but no
  // longer reported.
  reader->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled() == 32; }, kWaitMs));
  EXPECT_EQ(runner.progress(), std::nullopt);

  runner.start(db());
  waitIdle(runner);
  ASSERT_TRUE(runner.progress());
  EXPECT_EQ(std::tuple(runner.progress()->done, runner.progress()->total, runner.progress()->failed),
            std::tuple(38, 38, 0));
  EXPECT_EQ(handled(), 70);
  // Every file was read once: the stopped pass took no second batch.
  EXPECT_EQ(reader->reads(), 70);
  // Started, two batches, finished.
  EXPECT_EQ(changes.count(), 2 + 4);
}

TEST_F(HashPassTest, AfterAPassHeldLinksToAFingerprintedFileArePlacedWithoutTheKey) {
  const QByteArray bytes = "The harbour accounts for 1898.";
  const qint64 file = addFile(QStringLiteral("accounts.txt"), bytes, bytes.size());
  const QString fingerprint =
      expectedFingerprint("cartolan/v1/" + QByteArray::number(bytes.size()) + "/", bytes);
  const qint64 urgent = library.addTag(QStringLiteral("Urgent"));
  const qint64 later = library.addTag(QStringLiteral("Later"));
  const FilingNames keyed(FilingKey{QByteArray(32, '\x33')});

  FilingNamesRef names(nullptr);
  FilingInbox inbox(db(), names);
  const QJsonObject page{
      {"categories", QJsonArray{QJsonObject{{"uid", "cat-1"}, {"name_hash", "h"}}}},
      {"file_categories", QJsonArray{QJsonObject{{"content_hash", fingerprint}, {"category_uid", "cat-1"}}}},
      {"file_tags",
       QJsonArray{QJsonObject{{"content_hash", fingerprint}, {"tag_group", "free"}, {"name_hash", keyed.hashOf("Urgent")}},
                  QJsonObject{{"content_hash", fingerprint}, {"tag_group", "free"}, {"name_hash", unkeyedNameHash("Later")}}}}};
  CartolanDatabase::whileApplying(db(), [&] { return inbox.apply(page); });
  ASSERT_EQ(inbox.waitingCount(), 3);

  HashPassRunner runner;
  runner.start(db());
  waitIdle(runner);
  EXPECT_EQ(hashOf(file), fingerprint);
  EXPECT_EQ(runner.released(), 2);
  EXPECT_EQ(inbox.waitingCount(), 1);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file_category fc JOIN category c ON c.id = fc.category_id"
                              " WHERE fc.file_id = ? AND c.uid = 'cat-1'",
                              file),
            1);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file_tag WHERE file_id = ? AND tag_id = ?", file, later), 1);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file_tag WHERE file_id = ? AND tag_id = ?", file, urgent), 0);
  // Placed as received, not queued to be sent back.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM sync_outbox WHERE entity IN ('file_category', 'file_tag')"), 0);
}

TEST_F(HashPassTest, FingerprintAndWaitStartsThePassOrWaitsForTheOneRunning) {
  auto reader = std::make_shared<GatedReader>();
  HashPassRunner runner(reader);
  QSignalSpy changes(&runner, &HashPassRunner::changed);

  // Nothing pending: done at once, the runner left alone.
  test::runTask(fingerprintAndWait(db(), runner));
  EXPECT_EQ(changes.count(), 0);

  // Files pending: the pass runs, and the wait ends with it.
  addFiles(40);
  test::Started<bool> waiting(fingerprinted(db(), runner));
  ASSERT_TRUE(runner.running());
  QTest::qWait(50);
  EXPECT_FALSE(waiting.done());
  reader->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.done(); }, kWaitMs));
  EXPECT_FALSE(runner.running());
  EXPECT_EQ(handled(), 40);

  // A pass started elsewhere is waited for, not started again; stopping it
  // ends the wait.
  auto held = std::make_shared<GatedReader>();
  HashPassRunner other(held);
  for (int i = 0; i < 3; ++i) addFile(QStringLiteral("Late %1.txt").arg(i), "late", 4);
  other.start(db());
  const HashPass* started = other.pass();
  test::Started<bool> second(fingerprinted(db(), other));
  EXPECT_EQ(other.pass(), started);
  EXPECT_FALSE(second.done());
  other.stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.done(); }, kWaitMs));
  // The batch that was on its worker is still written.
  held->open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return handled() == 43; }, kWaitMs));
}

TEST_F(HashPassTest, ADatabaseErrorEndsThePassAndKeepsWhatWasWritten) {
  const QList<qint64> files = addFiles(40);
  // The 40th file is in the second batch; writing it fails.
  db().exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF content_hash ON file WHEN NEW.id = " +
            std::to_string(files.last()) + " BEGIN SELECT RAISE(ABORT, 'the disk refused'); END");

  HashPassRunner runner;
  runner.start(db());
  waitIdle(runner);
  ASSERT_TRUE(runner.error());
  EXPECT_TRUE(runner.error()->contains(QStringLiteral("the disk refused"))) << runner.error()->toStdString();
  EXPECT_TRUE(finishTimeStored());
  EXPECT_EQ(handled(), 32);
  ASSERT_TRUE(runner.progress());
  EXPECT_EQ(runner.progress()->done, 32);

  db().exec("DROP TRIGGER refuse");
  runner.start(db());
  EXPECT_EQ(runner.error(), std::nullopt);
  waitIdle(runner);
  EXPECT_EQ(runner.error(), std::nullopt);
  EXPECT_EQ(std::tuple(runner.progress()->done, runner.progress()->total), std::tuple(8, 8));
}

}  // namespace
}  // namespace cartolan
