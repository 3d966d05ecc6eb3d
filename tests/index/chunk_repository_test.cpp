// The passage store on a real library file: ords, ranges, pages and boxes of
// each write, the full-text rows that follow every change, the compressed text
// and the meaning vector that goes when a file's opening changes.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <QStringList>

#include "data/cartolan_database.h"
#include "data/gzip.h"
#include "data/search_row_slices.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/transaction.h"
#include "index/chunk_repository.h"
#include "passage_store_fixture.h"

namespace cartolan {
namespace {

using test::PassageStoreTest;

OcrLine line(const QString& text, int left, int top, int width, int height, double confidence = 0.9) {
  return OcrLine{text, left, top, width, height, confidence};
}

class ChunkRepositoryTest : public PassageStoreTest {
 protected:
  // One row per passage of the file in ord order:
  // "ord page_from-page_to char_from-char_to source n_chars conf", NULL as "-".
  QStringList rows(qint64 fileId) {
    return texts(
        "SELECT ord || ' ' || ifnull(page_from, '-') || '-' || ifnull(page_to, '-') || ' ' ||"
        " char_from || '-' || char_to || ' ' || source || ' ' || n_chars || ' ' ||"
        " ifnull(ocr_conf_min, '-') FROM chunk WHERE file_id = ? ORDER BY ord",
        fileId);
  }

  // "chunk-ord page x y w h" for every box of the file, in ord and page order.
  QStringList boxes(qint64 fileId) {
    return texts(
        "SELECT c.ord || ' ' || b.page_no || ' ' || b.x || ' ' || b.y || ' ' || b.w || ' ' || b.h"
        " FROM chunk_box b JOIN chunk c ON c.id = b.chunk_id WHERE c.file_id = ? ORDER BY c.ord, b.page_no",
        fileId);
  }

  // The ids of passages whose full-text row matches an FTS5 query.
  QList<qint64> matching(const char* query) {
    QList<qint64> ids;
    sqlite::Statement s = db().prepare("SELECT rowid FROM chunk_fts WHERE chunk_fts MATCH ? ORDER BY rowid");
    s.bindAll(query);
    while (s.step()) ids << s.row().integer(0);
    return ids;
  }

  void addVector(qint64 fileId) {
    db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'm', 1, 1.0, x'01')", fileId);
  }
  bool hasVector(qint64 fileId) {
    return db().queryInteger("SELECT count(*) FROM file_vec WHERE file_id = ?", fileId) == 1;
  }
  qint64 totalChars(qint64 fileId) {
    return db().queryInteger("SELECT total_chars FROM file WHERE id = ?", fileId);
  }
};

QList<Chunk> chunks(const QStringList& texts) {
  QList<Chunk> out;
  int at = 0;
  for (const QString& text : texts) {
    out.append(Chunk{text, at, at + int(text.size())});
    at += int(text.size()) + 2;
  }
  return out;
}

TEST_F(ChunkRepositoryTest, WritesNumberPassagesOnAndShiftRangesByTheOffset) {
  const qint64 file = addFile(QStringLiteral("a.pdf"));
  ChunkRepository repo(db());
  repo.appendChunks(file, chunks({"First.", "Second."}), nullptr, std::nullopt, ChunkSource::Text);
  repo.appendChunks(file, {Chunk{QStringLiteral("Third passage."), 10, 50}}, nullptr, 0.5,
                    ChunkSource::Ocr, 1000);
  repo.appendChunks(file, {}, nullptr, std::nullopt, ChunkSource::Text, 5000);
  EXPECT_EQ(rows(file), (QStringList{"0 --- 0-6 text 6 -", "1 --- 8-15 text 7 -",
                                     "2 --- 1010-1050 ocr 14 0.5"}));
  EXPECT_TRUE(boxes(file).isEmpty());
  EXPECT_EQ(totalChars(file), 6 + 7 + 14);
}

TEST_F(ChunkRepositoryTest, PagesComeFromTheChunksOwnRangeAndBoxesFromItsRecognisedLines) {
  // A text-layer page 1 (a page but no pixels), then recognised pages 2 and 3.
  TextAssembly assembly;
  assembly.addTextPage(1, QStringLiteral("Typed introduction."));
  assembly.addOcrPage(2, OcrPage{{line("Scanned harbour", 10, 20, 100, 10),
                                  line("notes", 10, 40, 50, 12)}, 800, 1000});
  assembly.addOcrPage(3, OcrPage{{line("continue here", 30, 5, 60, 8)}, 800, 1000});
  const QString text = assembly.text();
  const int page2 = int(text.indexOf(QStringLiteral("Scanned")));
  const int page3End = int(text.size());
  const QList<Chunk> written{
      Chunk{QStringLiteral("Typed introduction."), 0, 19},
      Chunk{text.mid(page2), page2, page3End},
  };

  const qint64 file = addFile(QStringLiteral("scan.pdf"));
  const qint64 batch = addFile(QStringLiteral("batch.pdf"));
  ChunkRepository repo(db());
  repo.replaceChunks(file, written, ChunkSource::Ocr, &assembly, true, 0.42);
  // A later batch: stored ranges shift, pages and boxes still follow the
  // batch's own assembly.
  repo.appendChunks(batch, {written[1]}, &assembly, std::nullopt, ChunkSource::Ocr, 1000);

  EXPECT_EQ(rows(file), (QStringList{"0 1-1 0-19 ocr 19 0.42",
                                     QStringLiteral("1 2-3 %1-%2 ocr %3 0.42")
                                         .arg(page2).arg(page3End).arg(page3End - page2)}));
  EXPECT_EQ(boxes(file), (QStringList{"1 2 10 20 100 32", "1 3 30 5 60 8"}));
  EXPECT_EQ(rows(batch), (QStringList{QStringLiteral("0 2-3 %1-%2 ocr %3 -")
                                          .arg(page2 + 1000).arg(page3End + 1000).arg(page3End - page2)}));
  EXPECT_EQ(boxes(batch), (QStringList{"0 2 10 20 100 32", "0 3 30 5 60 8"}));
}

TEST_F(ChunkRepositoryTest, FullTextRowsMatchFoldedWordsAndGoWithTheirPassages) {
  const qint64 file = addFile(QStringLiteral("a.txt"));
  const qint64 other = addFile(QStringLiteral("b.txt"));
  ChunkRepository repo(db());
  repo.replaceChunks(file, chunks({"Die STRASSE am Hafen.", "Æbler og pærer i Café.", "Ohne Treffer."}),
                     ChunkSource::Text);
  repo.replaceChunks(other, chunks({"Eine andere Straße."}), ChunkSource::Text);
  const QList<qint64> ids = chunkIds(file);
  const qint64 otherId = chunkIds(other).at(0);

  // Stored folded: capitals lowered, ß and æ spelled out; diacritics are the
  // tokenizer's business.
  EXPECT_EQ(matching("strasse"), (QList<qint64>{ids[0], otherId}));
  EXPECT_EQ(matching("aebler"), (QList<qint64>{ids[1]}));
  EXPECT_EQ(matching("paerer"), (QList<qint64>{ids[1]}));
  EXPECT_EQ(matching("cafe"), (QList<qint64>{ids[1]}));

  // Replaced: the old words are gone, not merely orphaned rows.
  repo.replaceChunks(file, chunks({"Ganz neuer Text."}), ChunkSource::Text);
  EXPECT_EQ(matching("strasse"), (QList<qint64>{otherId}));
  EXPECT_TRUE(matching("aebler").isEmpty());
  EXPECT_EQ(matching("neuer"), chunkIds(file));

  // Deleted.
  repo.replaceChunks(file, {}, ChunkSource::Text, nullptr, false);
  EXPECT_TRUE(matching("neuer").isEmpty());
  EXPECT_TRUE(chunkIds(file).isEmpty());
  EXPECT_EQ(totalChars(file), 0);
  EXPECT_EQ(matching("strasse"), (QList<qint64>{otherId}));
}

TEST_F(ChunkRepositoryTest, ClearingAFileTakesItsBoxesAndLeavesItsVectorWhenNotChecked) {
  TextAssembly assembly;
  assembly.addOcrPage(1, OcrPage{{line("Recognised words", 1, 2, 3, 4)}, 10, 10});
  const qint64 file = addFile(QStringLiteral("scan.png"));
  ChunkRepository repo(db());
  repo.replaceChunks(file, {Chunk{assembly.text(), 0, int(assembly.text().size())}}, ChunkSource::Ocr,
                     &assembly);
  addVector(file);
  ASSERT_EQ(boxes(file).size(), 1);

  repo.replaceChunks(file, {}, ChunkSource::Text, nullptr, false);
  EXPECT_TRUE(rows(file).isEmpty());
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_box"), 0);
  EXPECT_TRUE(matching("recognised").isEmpty());
  EXPECT_TRUE(hasVector(file));
}

TEST_F(ChunkRepositoryTest, VectorGoesOnlyWhenTheFirstEightPassagesChange) {
  QStringList ten;
  for (int i = 0; i < 10; ++i) ten << QStringLiteral("Passage %1.").arg(i);
  QStringList tailChanged = ten;
  tailChanged[9] = QStringLiteral("A new ending.");
  QStringList headChanged = ten;
  headChanged[7] = QStringLiteral("Passage seven, revised.");

  struct Case {
    const char* name;
    QStringList after;
    bool keepsVector;
  };
  const Case cases[] = {
      {"same passages", ten, true},
      {"only passages after the eighth change", tailChanged, true},
      {"the eighth passage changes", headChanged, false},
      {"no passages any more", {}, false},
  };
  ChunkRepository repo(db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 file = addFile(QString::fromLatin1(c.name) + QStringLiteral(".txt"));
    repo.replaceChunks(file, chunks(ten), ChunkSource::Text);
    addVector(file);
    repo.replaceChunks(file, chunks(c.after), ChunkSource::Text);
    EXPECT_EQ(hasVector(file), c.keepsVector);
  }
}

TEST_F(ChunkRepositoryTest, AFileWithoutPassagesLosesItsVectorOnlyWhenItGetsSome) {
  const qint64 file = addFile(QStringLiteral("empty.txt"));
  ChunkRepository repo(db());
  addVector(file);
  repo.replaceChunks(file, {}, ChunkSource::Text);
  EXPECT_TRUE(hasVector(file));
  repo.replaceChunks(file, chunks({"First words."}), ChunkSource::Text);
  EXPECT_FALSE(hasVector(file));
}

// Passages encoded on another thread beforehand are stored exactly as those
// encoded while they are written.
TEST_F(ChunkRepositoryTest, PassagesEncodedBeforehandAreStoredAsTheOthers) {
  TextAssembly assembly;
  assembly.addTextPage(1, QStringLiteral("Ångström's harbour log, first page."));
  assembly.addOcrPage(2, OcrPage{{line("Recognised Ærø lines", 1, 2, 3, 4)}, 10, 10});
  const QList<Chunk> written = chunkText(assembly.text(), ChunkLayout::Pages);
  ASSERT_FALSE(written.isEmpty());
  const qint64 plain = addFile(QStringLiteral("plain.pdf"));
  const qint64 encoded = addFile(QStringLiteral("encoded.pdf"));
  ChunkRepository repo(db());
  repo.replaceChunks(plain, written, ChunkSource::Ocr, &assembly, true, 0.5);
  QList<EncodedChunk> ready;
  std::thread([&] { ready = encodeChunks(written); }).join();
  repo.replaceEncodedChunks(encoded, ready, ChunkSource::Ocr, &assembly, true, 0.5);

  auto stored = [&](qint64 file) {
    QStringList out;
    sqlite::Statement s = db().prepare(
        "SELECT ord, page_from, page_to, char_from, char_to, source, hex(text_gz), n_chars, ocr_conf_min,"
        " (SELECT count(*) FROM chunk_box b WHERE b.chunk_id = c.id) FROM chunk c WHERE file_id = ? ORDER BY ord");
    s.bindAll(file);
    while (s.step()) {
      QStringList fields;
      for (int i = 0; i < 10; ++i) fields << s.row().text(i);
      out << fields.join(u'|');
    }
    return out;
  };
  EXPECT_EQ(stored(encoded), stored(plain));
  EXPECT_EQ(matching("harbour").size(), 2);
  EXPECT_EQ(matching("recognised").size(), 2);
}

TEST_F(ChunkRepositoryTest, HeadFingerprintIsTheFirstEightTextsEachWithASpace) {
  const qint64 file = addFile(QStringLiteral("abc.txt"));
  ChunkRepository repo(db());
  EXPECT_EQ(repo.headFingerprint(file), QString());
  repo.replaceChunks(file, chunks({"a", "b", "c"}), ChunkSource::Text);
  EXPECT_EQ(repo.headFingerprint(file), QStringLiteral("a b c "));
  repo.appendChunks(file, chunks({"d", "e", "f", "g", "h", "i"}), nullptr, std::nullopt, ChunkSource::Text);
  EXPECT_EQ(repo.headFingerprint(file), QStringLiteral("a b c d e f g h "));
}

TEST_F(ChunkRepositoryTest, TextIsStoredOnceAsGzipAndReadBackExactly) {
  // Above U+FFFF, a leading byte-order mark, a NUL and combining marks.
  QString text = QStringLiteral("\uFEFFOld 𝔄 and 😀 in a row; e\u0301");
  text += QChar(u'\0');
  text += QStringLiteral("end 𠜎");
  const qint64 file = addFile(QStringLiteral("a.txt"));
  ChunkRepository repo(db());
  repo.replaceChunks(file, {Chunk{text, 0, int(text.size())}}, ChunkSource::Text);
  const qint64 id = chunkIds(file).at(0);

  EXPECT_EQ(repo.textOf(id), text);
  const QByteArray stored = std::get<QByteArray>(*db().queryValue("SELECT text_gz FROM chunk WHERE id = ?", id));
  EXPECT_TRUE(stored.startsWith("\x1f\x8b\x08"));  // a gzip member, deflated
  EXPECT_EQ(gzipDecompress(stored), text.toUtf8());
  EXPECT_EQ(db().queryInteger("SELECT n_chars FROM chunk WHERE id = ?", id), text.size());
}

TEST_F(ChunkRepositoryTest, UnreadableTextsFailInsteadOfGuessing) {
  const qint64 file = addFile(QStringLiteral("a.txt"));
  ChunkRepository repo(db());
  try {
    repo.textOf(987);
    FAIL() << "no error";
  } catch (const NoSuchChunk& e) {
    EXPECT_STREQ(e.what(), "no chunk 987");
  }

  auto storeRaw = [&](const QByteArray& textGz) {
    db().execute("INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) VALUES (?, "
                 "(SELECT count(*) FROM chunk), 'text', ?, 1)", file, textGz);
    return db().lastInsertId();
  };
  const QByteArray good = gzipCompress("Harbour lights");
  EXPECT_THROW(repo.textOf(storeRaw(good.left(good.size() - 3))), GzipError);
  EXPECT_THROW(repo.textOf(storeRaw(qCompress(QByteArray("Harbour lights")))), GzipError);
  // A lone continuation byte and an encoded surrogate half.
  EXPECT_THROW(repo.textOf(storeRaw(gzipCompress("caf\x80"))), std::runtime_error);
  EXPECT_THROW(repo.textOf(storeRaw(gzipCompress("x\xed\xa0\x80y"))), std::runtime_error);
}

TEST_F(ChunkRepositoryTest, FailedWriteInTheCallersTransactionLeavesTheEarlierPassages) {
  const qint64 file = addFile(QStringLiteral("a.txt"));
  ChunkRepository repo(db());
  repo.replaceChunks(file, chunks({"Old harbour.", "Old pier."}), ChunkSource::Text);
  addVector(file);
  const QList<qint64> before = chunkIds(file);
  db().exec("CREATE TEMP TRIGGER fail_second BEFORE INSERT ON chunk WHEN NEW.ord = 1"
            " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");

  EXPECT_THROW(sqlite::inTransaction(db(), sqlite::Transaction::Kind::Immediate, [&] {
                 repo.replaceChunks(file, chunks({"New beach.", "New dunes."}), ChunkSource::Text);
               }),
               sqlite::Error);
  EXPECT_EQ(chunkIds(file), before);
  EXPECT_EQ(matching("harbour"), (QList<qint64>{before[0]}));
  EXPECT_TRUE(matching("beach").isEmpty());
  EXPECT_TRUE(hasVector(file));
}

// A big store's search rows are written in slices before its passages. Each
// word of "alpha<i>" / "beta<i>" is one passage's.
class StagedStoreTest : public ChunkRepositoryTest {
 protected:
  static constexpr int kPassages = 600;  // three slices

  static QList<EncodedChunk> passages(const char* word) {
    QStringList texts;
    for (int i = 0; i < kPassages; ++i) texts << QStringLiteral("%1%2 shared").arg(QLatin1String(word)).arg(i);
    return encodeChunks(chunks(texts));
  }

  // How many of the file's passages a search finds for a word: as the search
  // reads matches, through their passages.
  qint64 found(qint64 fileId, const char* query) {
    return db().queryInteger(
        "SELECT count(*) FROM chunk_fts x JOIN chunk c ON c.id = x.rowid WHERE x.chunk_fts MATCH ? AND c.file_id = ?",
        query, fileId);
  }
  qint64 searchRows() { return db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'shared'"); }
  qint64 passageCount() { return db().queryInteger("SELECT count(*) FROM chunk"); }
  qint64 stagedSets() { return db().queryInteger("SELECT count(*) FROM chunk_staged"); }
  // Search rows matching a query, whether or not their passages are there.
  qint64 rows(const QString& query) {
    return db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?", query);
  }
  qint64 droppedIds() { return db().queryInteger("SELECT ifnull(sum(count), 0) FROM chunk_dropped"); }
  qint64 rowsWithoutPassage() {
    return db().queryInteger("SELECT count(*) FROM chunk_fts WHERE rowid NOT IN (SELECT id FROM chunk)");
  }
  sqlite::Connection workerConnection() {
    return CartolanDatabase::openWorkerConnection(path(QStringLiteral("cartolan-index.db")));
  }

  // The store of a whole file beside the window, as the readers make it: its
  // search rows staged, then its passages in one transaction, which removes
  // the passages they replace and leaves those passages' search rows to be
  // removed after it.
  void storeBeside(sqlite::Connection& worker, qint64 fileId, const QList<EncodedChunk>& batch) {
    ChunkRepository repo(worker);
    repo.stageSearchRows(fileId, batch);
    sqlite::inTransaction(worker, sqlite::Transaction::Kind::Immediate, [&] {
      repo.replaceEncodedChunks(fileId, batch, ChunkSource::Text, nullptr, true, std::nullopt);
    });
  }

  // The store of a whole file, as the quick read makes it: its search rows
  // staged, then its passages in one transaction, then the search rows of
  // the passages it replaced removed.
  void store(ChunkRepository& repo, qint64 fileId, const QList<EncodedChunk>& batch,
             const std::function<void()>& betweenSlices) {
    repo.stageSearchRows(fileId, batch, betweenSlices);
    sqlite::inTransaction(db(), sqlite::Transaction::Kind::Immediate, [&] {
      repo.replaceEncodedChunks(fileId, batch, ChunkSource::Text, nullptr, true, std::nullopt);
    });
    ASSERT_TRUE(removeDroppedSearchRowsBeside(db()));
  }
};

TEST_F(StagedStoreTest, AStoreStoppedBetweenSlicesShowsNoneOfItAndItsLeftoversAreCleared) {
  const qint64 file = addFile(QStringLiteral("a.epub"));
  ChunkRepository(db()).replaceEncodedChunks(file, passages("alpha"), ChunkSource::Text, nullptr, true,
                                             std::nullopt);
  struct Stopped {};
  // A stop after the second slice, as a kill then would leave it: nothing
  // cleared.
  int slices = 0;
  QList<qint64> seen;
  {
    ChunkRepository repo(db());
    EXPECT_THROW(repo.stageSearchRows(file, passages("beta"),
                                      [&] {
                                        seen << found(file, "shared") << found(file, "beta*");
                                        if (++slices == 2) throw Stopped{};
                                      }),
                 Stopped);
  }
  // Between slices and after the stop: the old passages, all found, and
  // nothing of the new ones, though 512 of their search rows are written.
  EXPECT_EQ(seen, (QList<qint64>{kPassages, 0, kPassages, 0}));
  EXPECT_EQ(found(file, "alpha*"), kPassages);
  EXPECT_EQ(found(file, "beta*"), 0);
  EXPECT_EQ(searchRows(), kPassages + 512);
  EXPECT_EQ(stagedSets(), 1);

  // The next upkeep clears what the stopped store left.
  EXPECT_TRUE(CartolanDatabase::tidy(db()));
  EXPECT_EQ(stagedSets(), 0);
  EXPECT_EQ(searchRows(), kPassages);
  EXPECT_EQ(found(file, "alpha*"), kPassages);

  // So does the file's next store, which then shows all of itself at once.
  {
    ChunkRepository repo(db());
    EXPECT_THROW(repo.stageSearchRows(file, passages("beta"), [] { throw Stopped{}; }), Stopped);
  }
  EXPECT_EQ(stagedSets(), 1);
  ChunkRepository repo(db());
  store(repo, file, passages("gamma"), [] {});
  EXPECT_EQ(stagedSets(), 0);
  EXPECT_EQ(found(file, "gamma*"), kPassages);
  EXPECT_EQ(found(file, "alpha*") + found(file, "beta*"), 0);
  EXPECT_EQ(searchRows(), kPassages);
  EXPECT_EQ(passageCount(), kPassages);

  // A store whose transaction fails clears its staged rows and keeps the
  // passages it would have replaced.
  db().exec("CREATE TEMP TRIGGER fail_late BEFORE INSERT ON chunk WHEN NEW.ord = 599"
            " BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  EXPECT_THROW(
      {
        try {
          store(repo, file, passages("delta"), [] {});
        } catch (...) {
          repo.clearStaged();
          throw;
        }
      },
      sqlite::Error);
  EXPECT_EQ(stagedSets(), 0);
  EXPECT_EQ(found(file, "gamma*"), kPassages);
  EXPECT_EQ(searchRows(), kPassages);
}

TEST_F(StagedStoreTest, TheWindowsConnectionWritesBetweenSlicesWithoutWaiting) {
  const qint64 big = addFile(QStringLiteral("big.epub"));
  const qint64 small = addFile(QStringLiteral("small.txt"));
  ChunkRepository(db()).replaceEncodedChunks(big, passages("alpha"), ChunkSource::Text, nullptr, true,
                                             std::nullopt);
  // The store on a connection of its own, as a worker's; the window's
  // connection does not wait at all for a lock, so a write that found the
  // lock held would fail at once.
  sqlite::Connection worker = CartolanDatabase::openWorkerConnection(path(QStringLiteral("cartolan-index.db")));
  db().setBusyTimeout(0);
  int slices = 0;
  ChunkRepository stored(worker);
  stored.stageSearchRows(big, passages("beta"), [&] {
    ++slices;
    // A job's state, and a small file's passages, which take ids past those
    // set aside for the big store.
    db().execute("UPDATE file SET indexed_at = ? WHERE id = ?", slices, small);
    sqlite::inTransaction(db(), sqlite::Transaction::Kind::Immediate, [&] {
      ChunkRepository(db()).replaceChunks(small, chunks({QStringLiteral("epsilon%1 note").arg(slices)}),
                                          ChunkSource::Text);
    });
  });
  sqlite::inTransaction(worker, sqlite::Transaction::Kind::Immediate, [&] {
    stored.replaceEncodedChunks(big, passages("beta"), ChunkSource::Text, nullptr, true, std::nullopt);
  });
  EXPECT_EQ(slices, 2);
  // So it does between the slices that remove the replaced passages' rows.
  int removals = 0;
  EXPECT_TRUE(removeDroppedSearchRowsBeside(worker, [&] {
    ++removals;
    db().execute("UPDATE file SET modified_at = ? WHERE id = ?", removals, small);
  }));
  EXPECT_GT(removals, 1);
  EXPECT_EQ(db().queryInteger("SELECT modified_at FROM file WHERE id = ?", small), removals);
  EXPECT_EQ(db().queryInteger("SELECT indexed_at FROM file WHERE id = ?", small), 2);
  EXPECT_EQ(found(big, "beta*"), kPassages);
  EXPECT_EQ(found(big, "alpha* OR epsilon*"), 0);
  EXPECT_EQ(found(small, "epsilon2"), 1);
  EXPECT_EQ(found(small, "beta* OR alpha* OR epsilon1"), 0);
  EXPECT_EQ(searchRows(), kPassages);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'note'"), 1);
  EXPECT_EQ(stagedSets(), 0);
}

TEST_F(StagedStoreTest, ReplacedPassagesAreNeverFoundAndTheRowsACrashLeavesGoWithTheNextUpkeep) {
  const qint64 file = addFile(QStringLiteral("a.epub"));
  ChunkRepository(db()).replaceEncodedChunks(file, passages("alpha"), ChunkSource::Text, nullptr, true,
                                             std::nullopt);
  sqlite::Connection worker = workerConnection();
  storeBeside(worker, file, passages("beta"));
  // From the store's commit on, a search finds the new passages and none of
  // the old, though every old row is still in the index.
  EXPECT_EQ(found(file, "beta*"), kPassages);
  EXPECT_EQ(found(file, "alpha*"), 0);
  EXPECT_EQ(rows(QStringLiteral("alpha*")), kPassages);
  EXPECT_EQ(droppedIds(), kPassages);
  EXPECT_EQ(db().queryInteger("SELECT passages FROM file WHERE id = ?", file), kPassages);

  // The removal, killed after its first slice: that slice's rows are gone,
  // the rest still recorded, and still none found.
  struct Killed {};
  EXPECT_FALSE(removeDroppedSearchRowsBeside(worker, [] { throw Killed{}; }));
  EXPECT_GT(rows(QStringLiteral("alpha*")), 0);
  EXPECT_LT(rows(QStringLiteral("alpha*")), kPassages);
  EXPECT_EQ(droppedIds(), rows(QStringLiteral("alpha*")));
  EXPECT_EQ(found(file, "alpha*"), 0);

  // The next open leaves them, found by no search, to the upkeep, which a
  // start runs beside the window; then every word of the file is in the
  // index once, under its own passage, and no old word at all.
  {
    CartolanDatabase reopened = CartolanDatabase::open(path(QStringLiteral("cartolan-index.db")));
    EXPECT_EQ(droppedIds(), rows(QStringLiteral("alpha*")));
    EXPECT_GT(droppedIds(), 0);
    EXPECT_TRUE(CartolanDatabase::storesLeftRows(reopened.connection()));
    EXPECT_TRUE(CartolanDatabase::tidy(reopened.connection()));
    EXPECT_FALSE(CartolanDatabase::storesLeftRows(reopened.connection()));
  }
  EXPECT_EQ(droppedIds(), 0);
  EXPECT_EQ(rowsWithoutPassage(), 0);
  EXPECT_EQ(rows(QStringLiteral("alpha*")), 0);
  EXPECT_EQ(searchRows(), kPassages);
  for (int i = 0; i < kPassages; i += 37) {
    const QString word = QStringLiteral("beta%1").arg(i);
    EXPECT_EQ(rows(word), 1) << word.toStdString();
    EXPECT_EQ(found(file, word.toUtf8().constData()), 1) << word.toStdString();
  }
}

TEST_F(StagedStoreTest, TheIdsOfPassagesWhoseRowsAreStillThereGoToNoNewPassage) {
  const qint64 big = addFile(QStringLiteral("big.epub"));
  const qint64 small = addFile(QStringLiteral("small.txt"));
  ChunkRepository(db()).replaceEncodedChunks(big, passages("alpha"), ChunkSource::Text, nullptr, true,
                                             std::nullopt);
  const qint64 highestOld = chunkIds(big).last();
  sqlite::Connection worker = workerConnection();
  storeBeside(worker, big, passages("beta"));
  // The file is then removed from the library on the window's connection,
  // with its passages: the highest ids still taken are the old rows'.
  sqlite::inTransaction(db(), sqlite::Transaction::Kind::Immediate, [&] {
    db().execute("DELETE FROM chunk_fts WHERE rowid IN (SELECT id FROM chunk WHERE file_id = ?)", big);
    db().execute("DELETE FROM file WHERE id = ?", big);
  });
  sqlite::inTransaction(db(), sqlite::Transaction::Kind::Immediate, [&] {
    ChunkRepository(db()).replaceChunks(small, chunks({QStringLiteral("epsilon note")}), ChunkSource::Text);
  });
  ASSERT_EQ(chunkIds(small).size(), 1);
  EXPECT_GT(chunkIds(small).front(), highestOld);
  EXPECT_EQ(found(small, "alpha*"), 0);
  EXPECT_EQ(found(small, "epsilon"), 1);

  EXPECT_TRUE(removeDroppedSearchRowsBeside(worker));
  EXPECT_EQ(droppedIds(), 0);
  EXPECT_EQ(rowsWithoutPassage(), 0);
  EXPECT_EQ(rows(QStringLiteral("epsilon")), 1);
}

TEST_F(StagedStoreTest, AClosingStopsTheRemovalWithEverySliceWholeAndTheNextUpkeepEndsIt) {
  const QString library = path(QStringLiteral("cartolan-index.db"));
  const qint64 file = addFile(QStringLiteral("a.epub"));
  ChunkRepository(db()).replaceEncodedChunks(file, passages("alpha"), ChunkSource::Text, nullptr, true,
                                             std::nullopt);
  sqlite::Connection worker = workerConnection();
  storeBeside(worker, file, passages("beta"));
  // The close comes after the first slice: no slice begins after it, and
  // one it came upon would be rolled back whole.
  EXPECT_FALSE(removeDroppedSearchRowsBeside(worker, [&] { CartolanDatabase::cutWritesBeside(library); }));
  EXPECT_TRUE(CartolanDatabase::writesBesideCut(library));
  EXPECT_GT(droppedIds(), 0);
  EXPECT_EQ(droppedIds(), rows(QStringLiteral("alpha*")));
  EXPECT_EQ(found(file, "alpha*"), 0);
  EXPECT_EQ(found(file, "beta*"), kPassages);

  {
    CartolanDatabase reopened = CartolanDatabase::open(library);
    EXPECT_TRUE(CartolanDatabase::tidy(reopened.connection()));
  }
  EXPECT_FALSE(CartolanDatabase::writesBesideCut(library));
  EXPECT_EQ(droppedIds(), 0);
  EXPECT_EQ(rowsWithoutPassage(), 0);
  EXPECT_EQ(searchRows(), kPassages);
}

TEST_F(ChunkRepositoryTest, ReplacePagesKeepsTheGivenOrderAndSizes) {
  const qint64 file = addFile(QStringLiteral("a.pdf"));
  ChunkRepository repo(db());
  auto pages = [&] {
    return texts(
        "SELECT page_no || ' ' || text_source || ' ' || ifnull(width_px, '-') || 'x' ||"
        " ifnull(height_px, '-') FROM page WHERE file_id = ? ORDER BY id",
        file);
  };
  repo.replacePages(file, {{1, PageTextSource::Text, std::nullopt, std::nullopt}});
  repo.replacePages(file, {{3, PageTextSource::Ocr, 1700, 2200},
                           {1, PageTextSource::Text, std::nullopt, std::nullopt},
                           {2, PageTextSource::None, std::nullopt, std::nullopt}});
  EXPECT_EQ(pages(), (QStringList{"3 ocr 1700x2200", "1 text -x-", "2 none -x-"}));
  repo.replacePages(file, {});
  EXPECT_TRUE(pages().isEmpty());
}

}  // namespace
}  // namespace cartolan
