// Keyword search on a real library file: which expression is used, the caps,
// excerpts, title and meaning files, scopes, a damaged passage, and the same
// search on a worker thread.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <memory>

#include "data/category_repository.h"
#include "data/gzip.h"
#include "data/sqlite/sqlite_error.h"
#include "data/tag_repository.h"
#include "search/search_fixture.h"
#include "search/search_printers.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::runTask;
using test::StatementLog;

class SearchRepositoryTest : public test::SearchTest {};

QString repeated(const QString& word, int times) {
  QStringList words;
  for (int i = 0; i < times; ++i) words << word;
  return words.join(QLatin1Char(' '));
}

TEST_F(SearchRepositoryTest, EveryWordUnlessThatFindsFewerThanEightFiles) {
  for (int i = 1; i <= 8; ++i) addFileWith(QStringLiteral("K%1.txt").arg(i), {"kiwi mango salad", "kiwi alone here"});
  for (int i = 1; i <= 7; ++i) addFileWith(QStringLiteral("L%1.txt").arg(i), {"lemon olive oil"});
  for (int i = 1; i <= 3; ++i) addFileWith(QStringLiteral("T%1.txt").arg(i), {"lemon tart"});
  for (int i = 1; i <= 7; ++i) addFileWith(QStringLiteral("P%1.txt").arg(i), {"papaya quince jam", "papaya pie"});
  addFileWith("F1.txt", {"fig cake"});
  addFileWith("F2.txt", {"fig cake"});
  addFileWith("G1.txt", {"grape juice"});
  addFileWith("Q.txt", {"what is it about"});

  struct Case {
    QString query;
    qint64 files;
    qint64 hits;
    bool broadened;
    qsizetype passes;  // one for the every-word count, one more when any-word is used
  };
  const QList<Case> cases = {
      {"kiwi mango", 8, 8, false, 1},      // 8 files: kept, and only passages with both count
      {"lemon olive", 10, 10, true, 2},    // 7 files: any word finds 10
      {"papaya quince", 7, 14, false, 2},  // 7 files: any word finds the same 7, more passages
      {"fig grape", 3, 3, true, 2},        // no file has both
      {"kiwi", 8, 16, false, 1},           // one word is never counted twice
      {"What is it?", 1, 1, false, 2},     // only stop words: all of them are searched
  };
  for (const Case& c : cases) {
    StatementLog log(db());
    const SearchResults results = search(c.query);
    EXPECT_EQ(results.totalFiles, c.files) << c.query.toStdString();
    EXPECT_EQ(results.totalHits, c.hits) << c.query.toStdString();
    EXPECT_EQ(results.broadened, c.broadened) << c.query.toStdString();
    EXPECT_EQ(results.groups.size(), c.files) << c.query.toStdString();
    EXPECT_EQ(matchPasses(log), c.passes) << c.query.toStdString();
  }
}

// Passages replaced again and again leave their ids behind: a small library
// whose last passage id runs far past its passages is still searched by its
// files' runs of passages once they are read, not by a lookup per match.
TEST_F(SearchRepositoryTest, ALibraryWhosePassagesWereReplacedOftenIsSearchedByItsFileRuns) {
  QStringList earlier;
  for (int i = 0; i < 5000; ++i) earlier << QStringLiteral("earlier text");
  const qint64 gone = addFileWith("gone.txt", earlier);
  for (int i = 1; i <= 3; ++i) addFileWith(QStringLiteral("K%1.txt").arg(i), {"kiwi mango", "kiwi alone"});
  db().execute("DELETE FROM chunk_fts WHERE rowid IN (SELECT id FROM chunk WHERE file_id = ?)", gone);
  db().execute("DELETE FROM file WHERE id = ?", gone);
  ASSERT_GT(db().queryInteger("SELECT max(id) FROM chunk"), 5000);

  EXPECT_EQ(search("kiwi").totalHits, 6);  // reads the runs
  StatementLog log(db());
  const SearchResults results = search("kiwi");
  EXPECT_EQ(results.totalFiles, 3);
  EXPECT_EQ(results.totalHits, 6);
  ASSERT_EQ(matchPasses(log), 1);
  for (const QString& sql : log.statements()) {
    if (sql.contains(QLatin1String("MATCH"))) {
      EXPECT_FALSE(sql.contains(QLatin1String("JOIN"))) << sql.toStdString();
    }
  }
}

// A search for a sentence of a manual that fewer than eight files hold whole:
// it broadens to any word, where bm25 favours the passages that repeat one
// word. The passage that holds every word still comes first in its file, and
// its file before the files that hold only some of the words.
TEST_F(SearchRepositoryTest, ABroadenedSearchPutsThePassagesHoldingEveryWordFirst) {
  const QString filler = repeated("lorem", 30);
  const QString sentence = "The x coordinate must be specified in the call, " + filler;
  const qint64 manual = addFileWith("Manual.txt", {"coordinate coordinate coordinate coordinate",
                                                   "specified specified specified specified",
                                                   "coordinate specified coordinate specified", sentence,
                                                   "coordinate coordinate axes"});
  const qint64 axes = addFileWith("Axes.txt", {"coordinate coordinate coordinate", "coordinate axes coordinate"});
  const qint64 forms = addFileWith("Forms.txt", {"specified specified fields"});
  // "x" in many passages: a common word weighs little with bm25.
  const qint64 marks = addFileWith("Marks.txt", QStringList(20, "x marks the x spot x"));
  const QList<qint64> manualIds = chunkIds(manual);

  const QString query = "The x coordinate must be specified";
  // The point of the fixture: by bm25 alone, under the any-word expression,
  // the passage with every word is not among the manual's three best.
  const QString broad = *SearchRepository::buildBroadMatchExpression(query);
  QList<qint64> byBm25;
  sqlite::Statement ranked = db().prepare(
      "SELECT x.rowid FROM chunk_fts x JOIN chunk ch ON ch.id = x.rowid WHERE x.chunk_fts MATCH ? AND ch.file_id = ?"
      " ORDER BY bm25(chunk_fts)");
  ranked.bindAll(broad, manual);
  while (ranked.step()) byBm25 << ranked.row().integer(0);
  ASSERT_EQ(byBm25.size(), 5);
  ASSERT_GE(byBm25.indexOf(manualIds[3]), 3) << "bm25 ranks the whole sentence low";

  const SearchResults results = search(query);
  EXPECT_TRUE(results.broadened);
  ASSERT_EQ(results.groups.size(), 4);
  EXPECT_EQ(results.groups[0].fileId, manual);
  EXPECT_TRUE(results.groups[0].holdsEveryWord);
  ASSERT_EQ(results.groups[0].hits.size(), 3);
  EXPECT_EQ(results.groups[0].hits[0].chunkId, manualIds[3]) << "the passage with every word first";
  // The rest in bm25 order, as before.
  EXPECT_EQ(results.groups[0].hits[1].chunkId, byBm25[0]);
  EXPECT_EQ(results.groups[0].hits[2].chunkId, byBm25[1]);
  for (const FileGroup& group : results.groups.mid(1)) {
    EXPECT_TRUE(group.fileId == axes || group.fileId == forms || group.fileId == marks);
    EXPECT_FALSE(group.holdsEveryWord);
  }

  // Not broadened, every file holds every word.
  for (int i = 0; i < 8; ++i) addFileWith(QStringLiteral("Copy %1.txt").arg(i), {sentence});
  const SearchResults strict = search(query);
  EXPECT_FALSE(strict.broadened);
  ASSERT_EQ(strict.groups.size(), 9);
  for (const FileGroup& group : strict.groups) EXPECT_TRUE(group.holdsEveryWord);
}

TEST_F(SearchRepositoryTest, AQueryWithoutWordsGivesTheEmptyResultAndRunsNothing) {
  addFileWith("Notes.txt", {"some text"});
  for (const QString& query : {QStringLiteral("?! …"), QStringLiteral("   "), QString()}) {
    StatementLog log(db());
    EXPECT_EQ(search(query), SearchResults{}) << query.toStdString();
    EXPECT_TRUE(log.statements().isEmpty()) << log.statements().join('\n').toStdString();
  }
}

TEST_F(SearchRepositoryTest, AFileShowsItsThreeBestPassagesWithExcerptsBeforeTheFirstWord) {
  // Five passages of the same length (60 words) with 1 to 5 needles after
  // 120 characters of filler: more needles rank better.
  QStringList passages;
  for (int needles = 1; needles <= 5; ++needles)
    passages << repeated("lorem", 20) + ' ' + repeated("needle", needles) + ' ' + repeated("lorem", 40 - needles);
  const qint64 file = addFileWith("Log.txt", passages);
  const QList<qint64> ids = chunkIds(file);

  const SearchResults results = search("needle");
  EXPECT_EQ(results.totalHits, 5);
  ASSERT_EQ(results.groups.size(), 1);
  const FileGroup& group = results.groups.first();
  ASSERT_EQ(group.hits.size(), 3);
  EXPECT_EQ(group.hits[0].chunkId, ids[4]);
  EXPECT_EQ(group.hits[1].chunkId, ids[3]);
  EXPECT_EQ(group.hits[2].chunkId, ids[2]);
  const qsizetype needleAt = passages[0].indexOf("needle");
  for (const SearchHit& hit : group.hits) {
    ASSERT_TRUE(hit.excerpt.startsWith(u"…"_qs) && hit.excerpt.endsWith(u"…"_qs)) << hit.excerpt.toStdString();
    const QString body = hit.excerpt.mid(1, hit.excerpt.size() - 2);
    const qsizetype at = passages[ids.indexOf(hit.chunkId)].indexOf(body);
    // 73 before the word, moved up to the next word start within 24.
    EXPECT_GE(at, needleAt - 73);
    EXPECT_LT(at, needleAt - 73 + 24);
    EXPECT_TRUE(body.contains("needle"));
    EXPECT_LE(body.size(), 220);
  }
}

bool wellFormed(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i].isHighSurrogate() && (i + 1 >= text.size() || !text[i + 1].isLowSurrogate())) return false;
    if (text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate())) return false;
  }
  return true;
}

TEST_F(SearchRepositoryTest, ExcerptsCutAWindowOf220AroundTheFirstWord) {
  const QString emoji = u"😀"_qs;
  const QString exactly220 = "needle  " + QString(212, 'x');                  // collapsed, never cut
  const QString cut221 = "needle " + QString(214, 'x');                       // no blank near the end
  const QString late = repeated("lorem", 50) + " needle";                      // word near the end
  const QString none = repeated("lorem", 50);                                  // word absent
  const QString folded = repeated("lorem", 20) + u" Ærøskøbing "_qs + repeated("lorem", 30);
  const QString pairAtStart = emoji.repeated(150) + "needle " + QString(100, 'x');
  const QString pairAtEnd = "needle " + emoji.repeated(150);
  ASSERT_EQ(exactly220.size(), 220);
  ASSERT_EQ(cut221.size(), 221);

  struct Case {
    QString text;
    QStringList words;
    QString excerpt;
  };
  const QList<Case> cases = {
      {exactly220, {"needle"}, "needle " + QString(212, 'x')},
      {cut221, {"needle"}, cut221.left(220) + u"…"_qs},
      // 73 before the word falls on a blank: the window starts after it.
      {late, {"needle"}, u"…"_qs + late.mid(228)},
      {none, {"needle"}, none.left(215) + u"…"_qs},
      // Found only in the folded text (æ and ø fold to ae and o).
      {folded, {"aeroskobing"}, u"…"_qs + folded.mid(48, 262 - 48) + u"…"_qs},
      // The windows would start (227) or end (220) inside a pair: it stays whole.
      {pairAtStart, {"needle"}, u"…"_qs + pairAtStart.mid(228)},
      {pairAtEnd, {"needle"}, pairAtEnd.left(219) + u"…"_qs},
  };
  const qint64 file = addFileWith("Excerpts.txt", [&] {
    QStringList texts;
    for (const Case& c : cases) texts << c.text;
    return texts;
  }());
  const QList<qint64> ids = chunkIds(file);
  SearchRepository repository(db());
  for (qsizetype i = 0; i < cases.size(); ++i) {
    const QString excerpt = repository.excerptFor(ids[i], cases[i].words);
    EXPECT_EQ(excerpt, cases[i].excerpt) << "case " << i;
    EXPECT_TRUE(wellFormed(excerpt)) << "case " << i;
  }
}

TEST_F(SearchRepositoryTest, TheThirtySeventhFileReturnsAsATitleMatchAndMeaningAddsNothingMore) {
  QList<qint64> notes;
  for (int i = 1; i <= 36; ++i) {
    const QString strong = "zephyr zephyr zephyr breeze";
    notes << addFileWith(QStringLiteral("Notes %1.txt").arg(i), {strong, strong, strong});
  }
  // One long passage with one zephyr ranks below all 108 of the others.
  const qint64 titled = addFileWith("Zephyr.txt", {"zephyr " + repeated("calm", 40)});
  const qint64 garden = addFileWith("Garden.txt", {"roses and tulips"});

  const SearchResults results = search("zephyr", nullptr, {{garden, 0.9}});
  EXPECT_EQ(results.totalFiles, 37);
  EXPECT_EQ(results.totalHits, 109);
  ASSERT_EQ(results.groups.size(), 37);
  const FileGroup* title = groupOf(results, titled);
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->hits.size(), 1);
  EXPECT_TRUE(title->fromKeyword);
  EXPECT_DOUBLE_EQ(title->titleScore, 1.5);
  EXPECT_EQ(groupOf(results, garden), nullptr);
  for (qint64 id : notes) {
    ASSERT_NE(groupOf(results, id), nullptr);
    EXPECT_EQ(groupOf(results, id)->hits.size(), 3);
  }
  // Keyword rank 37 (1/97) and title rank 1 (1/61) outweigh the best keyword rank alone.
  EXPECT_EQ(results.groups.first().fileId, titled);
}

TEST_F(SearchRepositoryTest, AFileFoundOnlyByMeaningBringsItsFirstPassage) {
  const qint64 tide = addFileWith("Tide.txt", {"tide tables for the coast"});
  const qint64 garden = addFileWith("Garden.txt", {repeated("roses", 60), "tulips"});
  const qint64 gone = addFileWith("Gone.txt", {"ferns"});
  db().execute("UPDATE file SET present = 0 WHERE id = ?", gone);
  db().execute("UPDATE file SET page_count = 9, index_status = 'passA' WHERE id = ?", garden);
  db().execute("UPDATE chunk SET page_from = 3, page_to = 4, source = 'ocr', ocr_conf_min = 0.82 WHERE id = ?",
               chunkIds(garden).first());

  const SearchResults results = search("tide", nullptr, {{gone, 0.95}, {garden, 0.8}, {tide, 0.7}, {garden, 0.1}});
  ASSERT_EQ(results.groups.size(), 2);
  EXPECT_EQ(results.totalFiles, 1);  // counts are the keyword matches alone
  // Tide: keyword 1/61, title 1/61 and meaning rank 3; Garden: meaning rank 2 only.
  EXPECT_EQ(results.groups[0].fileId, tide);
  EXPECT_TRUE(results.groups[0].fromKeyword);
  EXPECT_EQ(results.groups[0].meaningScore, 0.7);

  const FileGroup& found = results.groups[1];
  EXPECT_EQ(found.fileId, garden);
  EXPECT_FALSE(found.fromKeyword);
  EXPECT_EQ(found.meaningScore, 0.8);  // the first hit of a file wins
  EXPECT_EQ(found.displayName, "Garden.txt");
  EXPECT_EQ(found.relPath, "Garden.txt");
  EXPECT_EQ(found.ext, "txt");
  EXPECT_EQ(found.uri, path("Garden.txt"));
  EXPECT_EQ(found.pageCount, 9);
  EXPECT_FALSE(found.fullyIndexed);
  EXPECT_TRUE(found.hasOcr());
  ASSERT_EQ(found.hits.size(), 1);
  const SearchHit& hit = found.hits.first();
  EXPECT_EQ(hit.chunkId, chunkIds(garden).first());
  EXPECT_EQ(hit.fileId, garden);
  EXPECT_EQ(hit.locator(), u"txt · p.3–4"_qs);
  EXPECT_EQ(hit.pageCount, 9);
  EXPECT_EQ(hit.ocrConfMin, 0.82);
  // No query word in it: the excerpt starts at the beginning.
  EXPECT_FALSE(hit.excerpt.startsWith(u"…"_qs));
  EXPECT_TRUE(hit.excerpt.startsWith("roses roses"));
  EXPECT_TRUE(hit.excerpt.endsWith(u"…"_qs));
}

TEST_F(SearchRepositoryTest, ATagScopeKeepsEveryOtherFileOutOfEveryList) {
  const qint64 inside = addFileWith("Harbour inside.txt", {"a harbour walk"});
  const qint64 outside = addFileWith("Harbour outside.txt", {"harbour harbour harbour"});
  const qint64 elsewhere = addFileWith("Elsewhere.txt", {"hills"});
  TagRepository tags(db());
  const qint64 tag = tags.create("Trips");
  tags.apply(tag, inside);

  const SearchResults results =
      search("harbour", tags.scope(tag), {{outside, 0.9}, {elsewhere, 0.8}, {inside, 0.7}});
  EXPECT_EQ(results.totalFiles, 1);
  EXPECT_EQ(results.totalHits, 1);
  ASSERT_EQ(results.groups.size(), 1);
  EXPECT_EQ(results.groups.first().fileId, inside);

  // Without the scope all three come back.
  EXPECT_EQ(search("harbour", nullptr, {{outside, 0.9}, {elsewhere, 0.8}, {inside, 0.7}}).groups.size(), 3);
}

TEST_F(SearchRepositoryTest, AbsentSetAsideAndDuplicateFilesAreNeverFound) {
  const qint64 kept = addFileWith("Lantern.txt", {"lantern light"});
  const qint64 absent = addFileWith("Lantern absent.txt", {"lantern light"});
  const qint64 aside = addFileWith("Lantern aside.txt", {"lantern light"});
  const qint64 copy = addFileWith("Lantern copy.txt", {"lantern light"});
  db().execute("UPDATE file SET present = 0 WHERE id = ?", absent);
  db().execute("UPDATE file SET searchable = 0 WHERE id = ?", aside);
  db().execute("UPDATE file SET primary_file_id = ? WHERE id = ?", kept, copy);

  const SearchResults results = search("lantern", nullptr, {{absent, 0.9}, {aside, 0.8}, {copy, 0.7}});
  EXPECT_EQ(results.totalFiles, 1);
  EXPECT_EQ(results.totalHits, 1);
  ASSERT_EQ(results.groups.size(), 1);
  EXPECT_EQ(results.groups.first().fileId, kept);
}

TEST_F(SearchRepositoryTest, ASingleLetterWordIsSearchedButNotUsedForExcerptsOrTitles) {
  const QString text = "x marks the spot " + repeated("lorem", 30) + " ray of light " + repeated("lorem", 20);
  const qint64 file = addFileWith("X ray.txt", {text});
  const SearchResults results = search("x ray");
  ASSERT_EQ(results.groups.size(), 1);
  EXPECT_EQ(results.groups.first().fileId, file);
  // ray is 3 of the name's 4 letters, and stands in it as a phrase.
  EXPECT_DOUBLE_EQ(results.groups.first().titleScore, 3.0 / 4 + 0.5);
  const QString excerpt = results.groups.first().hits.first().excerpt;
  EXPECT_TRUE(excerpt.startsWith(u"…"_qs)) << excerpt.toStdString();  // placed at "ray", not at "x"
  EXPECT_TRUE(excerpt.contains("ray of light"));
}

TEST_F(SearchRepositoryTest, ADamagedPassageFailsTheSearchAndChangesNothing) {
  const qint64 file = addFileWith("Ledger.txt", {"ledger one", "ledger two"});
  const qint64 damaged = chunkIds(file).last();
  db().execute("UPDATE chunk SET text_gz = x'1f8b0800' WHERE id = ?", damaged);
  const qint64 changes = db().totalChanges();
  const QStringList before = texts("SELECT hex(text_gz) FROM chunk WHERE file_id = ? ORDER BY ord", file);

  EXPECT_THROW(search("ledger"), GzipError);
  EXPECT_EQ(db().totalChanges(), changes);
  EXPECT_EQ(texts("SELECT hex(text_gz) FROM chunk WHERE file_id = ? ORDER BY ord", file), before);
  EXPECT_EQ(ChunkRepository(db()).textOf(chunkIds(file).first()), "ledger one");
}

// The worker's own connection sees the file as committed, the scope's
// fragment travels as a value, and a stop flag ends the search part-way.
TEST_F(SearchRepositoryTest, OffTheThreadTheSearchFindsTheSameAndEndsWhenStopped) {
  TagRepository tags(db());
  const qint64 tag = tags.create("Docks");
  QList<VectorHit> meaning;
  for (int i = 1; i <= 60; ++i) {
    const qint64 id = addFileWith(QStringLiteral("Harbour %1.txt").arg(i),
                                  {"the harbour at dawn", "a quay by the harbour wall", "gulls over the harbour",
                                   "nets and harbour rope", "the harbour master"});
    if (i % 3 == 0) tags.apply(tag, id);
    if (i % 7 == 0) meaning.append({id, 0.9 - i * 0.001});
  }
  const qint64 plain = addFileWith("Plain.txt", {"nothing of the sea"});
  meaning.append({plain, 0.5});

  // A category gathering by a keyword rule: its scope calls the program's
  // own SQL function, which the worker's connection must know too.
  CategoryRepository categories(db());
  const qint64 byName = categories.create("By name");
  db().execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, 'keyword', 'harbour')", byName);

  for (const Scope& scope : {Scope(), tags.scope(tag), categories.scope(byName)}) {
    const SearchResults here = search("harbour dawn", scope, meaning);
    ASSERT_FALSE(here.groups.isEmpty());
    EXPECT_EQ(runTask(SearchRepository::searchOffThread(db(), "harbour dawn", scope, meaning)), here);
  }

  auto stop = std::make_shared<std::atomic<bool>>(true);
  try {
    runTask(SearchRepository::searchOffThread(db(), "harbour", nullptr, {}, stop));
    ADD_FAILURE() << "a stopped search gave results";
  } catch (const sqlite::Error& error) {
    EXPECT_EQ(error.code(), SQLITE_INTERRUPT);
  }
  // The flag stops only the search it was given.
  EXPECT_EQ(runTask(SearchRepository::searchOffThread(db(), "harbour", nullptr, {})).totalFiles, 60);
}

TEST_F(SearchRepositoryTest, OffTheThreadEachSearchSeesWhatWasWrittenBeforeIt) {
  // The searches off the thread share a read connection kept between them;
  // it must not keep seeing the library as it was.
  for (int i = 1; i <= 4; ++i) addFileWith(QStringLiteral("Quay %1.txt").arg(i), {"the quay at dawn"});
  EXPECT_EQ(runTask(SearchRepository::searchOffThread(db(), "quay", nullptr, {})).totalFiles, 4);

  const qint64 added = addFileWith("Quay 5.txt", {"a quay of stone", "the quay again"});
  SearchResults found = runTask(SearchRepository::searchOffThread(db(), "quay", nullptr, {}));
  EXPECT_EQ(found.totalFiles, 5);
  EXPECT_EQ(found.totalHits, 6);
  EXPECT_EQ(found, search("quay"));

  ChunkRepository(db()).replaceChunks(added, {}, ChunkSource::Text);
  db().execute("UPDATE file SET present = 0 WHERE display_name = 'Quay 1.txt'");
  found = runTask(SearchRepository::searchOffThread(db(), "quay", nullptr, {}));
  EXPECT_EQ(found.totalFiles, 3);
  EXPECT_EQ(found, search("quay"));

  // Two at once: the second opens a connection of its own.
  QCoro::Task<SearchResults> first = SearchRepository::searchOffThread(db(), "quay", nullptr, {});
  QCoro::Task<SearchResults> second = SearchRepository::searchOffThread(db(), "dawn", nullptr, {});
  EXPECT_EQ(runTask(std::move(first)), search("quay"));
  EXPECT_EQ(runTask(std::move(second)), search("dawn"));
}

}  // namespace
}  // namespace cartolan
