// Search against a step-by-step reference that runs the five statements of
// the search as they stand (a count, per-file counts, top hits, title-match
// hits, meaning passages), on a generated library with queries of every kind,
// with and without a scope and meaning hits. The repository fetches its rows
// its own way; what it finds, in which order, and its counts must not differ.
// A library from before the index the search reads files from is brought up
// to date when it opens and searches as before.
#include <gtest/gtest.h>

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>

#include "data/migrations.h"
#include "data/sqlite/transaction.h"
#include "data/sqlite/placeholders.h"
#include "data/tag_repository.h"
#include "search/search_fixture.h"
#include "search/search_printers.h"
#include "support/statement_log.h"

namespace cartolan {
namespace {

// Holds a reference implementation of the search, made of plain SQL statements, and compares
// SearchRepository's results with it query by query. The statement texts come in pieces, so that a
// scope's condition can be set in before the grouping or ordering. ReferenceSearch joins the
// pieces, binds values in the order of their question marks and gathers rows into file groups,
// which fuseRankings then orders. The fixture fills a library from a fixed random seed; the tests
// search it as built, after an upgrade on opening, and while its passages change.
const QString kStrictCount =
    "SELECT count(DISTINCT ch.file_id) AS n FROM chunk_fts x JOIN chunk ch ON ch.id = x.rowid JOIN file fi ON "
    "fi.id = ch.file_id WHERE x.chunk_fts MATCH ? AND fi.present = 1 AND fi.searchable = 1 AND fi.primary_file_id "
    "IS NULL ";
// One row per file with its number of matching passages. The rows serve twice: they give the
// totals, and their names are scored for title matches.
const QString kPerFileCounts =
    "SELECT ch.file_id AS id, fi.display_name, count(*) AS n FROM chunk_fts x JOIN chunk ch ON ch.id = x.rowid "
    "JOIN file  fi ON fi.id = ch.file_id WHERE x.chunk_fts MATCH ? AND fi.present = 1 AND fi.searchable = 1 AND "
    "fi.primary_file_id IS NULL ";
const QString kPerFileCountsTail = "GROUP BY ch.file_id";
// bm25 gives better matches a smaller number, so the ascending ORDER BY score puts the best
// passage first.
const QString kTopHitsSelect =
    "SELECT x.rowid AS chunk_id, bm25(chunk_fts) AS score,        ch.file_id, ch.page_from, ch.page_to, "
    "ch.source, ch.ocr_conf_min,        fi.display_name, fi.rel_path, fi.ext, fi.page_count, fi.uri,        "
    "fi.index_status FROM chunk_fts x JOIN chunk ch ON ch.id = x.rowid JOIN file  fi ON fi.id = ch.file_id ";
const QString kTopHitsWhere =
    " WHERE x.chunk_fts MATCH ? AND fi.present = 1 AND fi.searchable = 1 AND fi.primary_file_id IS NULL ";
const QString kTopHitsTail = "ORDER BY score LIMIT ?";
// The column names are those of kTopHitsSelect, so groupFrom can read rows of either statement. No
// full-text table takes part, hence the NULL score.
const QString kMeaningSelect =
    "SELECT ch.id AS chunk_id, NULL AS score, ch.file_id, ch.page_from, ch.page_to, ch.source, ch.ocr_conf_min, "
    "fi.display_name, fi.rel_path, fi.ext, fi.page_count, fi.uri, fi.index_status FROM chunk ch JOIN file fi ON "
    "fi.id = ch.file_id WHERE ch.file_id IN (";
const QString kMeaningWhere = ") AND fi.present = 1 AND fi.searchable = 1 AND fi.primary_file_id IS NULL ";
// Keeps the passage with the lowest ord of each file. A file without passages gives no row and so
// no group.
const QString kMeaningTail = "  AND ch.ord = (SELECT min(c.ord) FROM chunk c WHERE c.file_id = ch.file_id)";

QString questionMarks(qsizetype n) { return QString::fromStdString(sqlite::placeholders(n)); }

// The search as its steps describe it, one statement after another.
class ReferenceSearch {
 public:
  // The connection is held by reference and must outlive this object. The repository member serves
  // for excerpts alone, and word splitting, title scores and fusion are SearchRepository's own
  // static functions, so a comparison with this class does not test those parts.
  explicit ReferenceSearch(sqlite::Connection& db) : m_db(db), m_repository(db) {}

  // Which expression the last search used.
  bool usedBroad = false;

  SearchResults search(const QString& query, const Scope& scope, const QList<VectorHit>& meaningHits) {
    usedBroad = false;
    const std::optional<QString> strict = SearchRepository::buildMatchExpression(query);
    // A query without words has no expression and gives empty results; usedBroad is already reset
    // by then.
    if (!strict) return {};
    const SqlFragment fragment = scope ? scope->forAlias("fi") : SqlFragment{};
    // The clause follows a WHERE that already has conditions, hence the leading AND; the blank at
    // its end keeps it apart from the tail that is appended. The alias fi is the file table's name
    // in the statements that take the clause.
    const QString clause = fragment.isEmpty() ? QString() : "AND " + fragment.text + " ";
    m_scopeArguments = fragment.arguments;

    QString chosen = *strict;
    std::optional<qint64> strictCount;
    // Dereferenced without a check: this relies on a broad expression existing whenever there is a
    // strict one.
    const QString broad = *SearchRepository::buildBroadMatchExpression(query);
    // With a single word both expressions are the same, so there is nothing to widen, no count is
    // made and strictCount stays empty.
    if (broad != *strict) {
      sqlite::Statement count = prepare(kStrictCount + clause, {*strict});
      strictCount = count.step() ? count.row().integer("n") : 0;
      // The limit counts files, not passages: with 7 files holding all the words the search widens
      // to any word, with 8 it stays strict.
      if (*strictCount < 8) {
        chosen = broad;
        usedBroad = true;
      }
    }

    SearchResults results;
    struct CountRow {
      qint64 id;
      QString name;
    };
    QList<CountRow> counted;
    {
      sqlite::Statement perFile = prepare(kPerFileCounts + clause + kPerFileCountsTail, {chosen});
      while (perFile.step()) {
        counted.append({perFile.row().integer("id"), perFile.row().text("display_name")});
        // Totals come from the unlimited per-file counts, so they can exceed what the capped
        // groups below show.
        results.totalHits += perFile.row().integer("n");
      }
    }
    results.totalFiles = counted.size();

    for (const QString& word : SearchRepository::queryTerms(query)) {
      // Single letters stay in the match expression but are left out of title scores and excerpts:
      // "x lantern" leaves just "lantern" here.
      if (word.size() >= 2) m_words << word;
    }

    // Broadened, the passages that hold every word come first, each part by bm25.
    const QString wholeFirst = "(x.rowid IN (SELECT rowid FROM chunk_fts WHERE chunk_fts MATCH ?)) DESC, ";
    if (usedBroad) {
      // The values follow the question marks through the text: the broad expression, the scope's
      // arguments, the strict expression, then the limit.
      sqlite::Statement top = prepare(kTopHitsSelect + kTopHitsWhere + clause + "ORDER BY " + wholeFirst +
                                          "score LIMIT ?",
                                      {chosen}, {*strict, qint64(108)});
      take(top, true);
    } else {
      // 108 rows are what 36 files with three passages each would fill. A file with many good
      // passages uses up rows too, so fewer than 36 files may come out.
      sqlite::Statement top = prepare(kTopHitsSelect + kTopHitsWhere + clause + kTopHitsTail, {chosen}, {qint64(108)});
      take(top, true);
    }

    if (!m_words.isEmpty()) {
      QList<std::pair<double, qint64>> titled;
      for (const CountRow& row : counted) {
        // Files that already have a group are skipped; this pass is for matching files whose
        // passages ranked too low to be among the top rows.
        if (m_groupOf.contains(row.id)) continue;
        const double score = SearchRepository::titleMatchScore(row.name, m_words);
        if (score > 0) titled.append({score, row.id});
      }
      // Highest score first; the stable sort leaves files of equal score in the order the count
      // statement gave them.
      std::stable_sort(titled.begin(), titled.end(), [](auto& a, auto& b) { return a.first > b.first; });
      titled = titled.mid(0, 36);
      if (!titled.isEmpty()) {
        std::vector<sqlite::Value> ids;
        for (const auto& t : titled) ids.push_back(t.second);
        // The strict expression goes behind the file ids because its question mark is in the ORDER
        // BY, after the IN list. The list's length is therefore taken from titled, not from ids.
        if (usedBroad) ids.push_back(*strict);
        sqlite::Statement hits = prepare(kTopHitsSelect + kTopHitsWhere + clause + "AND ch.file_id IN (" +
                                             questionMarks(titled.size()) + ") ORDER BY " +
                                             (usedBroad ? wholeFirst : QString()) + "score",
                                         {chosen}, ids);
        // Without the file cap, up to 36 titled files join the groups already there, so the result
        // can hold more than 36. Three passages per file remains the limit.
        take(hits, false);
      }
    }

    QHash<qint64, double> similarity;
    QList<qint64> mapOrder;
    QList<qint64> meaningIds;
    for (const VectorHit& hit : meaningHits) {
      meaningIds << hit.fileId;
      // A file listed twice keeps its first similarity: 0.9 followed by 0.7 stays 0.9. meaningIds
      // still gets both entries, and fuseRankings deals with the repeat.
      if (!similarity.contains(hit.fileId)) {
        similarity.insert(hit.fileId, hit.similarity);
        mapOrder << hit.fileId;
      }
    }
    QList<qint64> candidates;
    for (qint64 id : mapOrder) {
      // Meaning hits just fill the places left up to 36: with 30 groups so far at most 6
      // candidates are taken, with 36 or more none.
      if (!m_groupOf.contains(id) && m_groups.size() + candidates.size() < 36) candidates << id;
    }
    if (!candidates.isEmpty()) {
      std::vector<sqlite::Value> ids(candidates.begin(), candidates.end());
      // There is no MATCH here, so the ids come first and the scope's arguments after them, which
      // is why prepareMeaning binds instead of prepare.
      sqlite::Statement first = prepareMeaning(kMeaningSelect + questionMarks(candidates.size()) + kMeaningWhere +
                                                   clause + kMeaningTail,
                                               ids);
      // Rows come in no set order; they are taken in the order of the
      // candidates, the stable choice the repository makes.
      QHash<qint64, int> rank;
      for (int i = 0; i < candidates.size(); ++i) rank.insert(candidates[i], i);
      QList<std::pair<int, FileGroup>> rows;
      while (first.step()) {
        FileGroup group = groupFrom(first.row());
        // groupFrom does not set this flag. Clearing it here marks files found by meaning alone,
        // which the holdsEveryWord step below relies on.
        group.fromKeyword = false;
        rows.append({rank.value(group.fileId), group});
      }
      std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
      for (auto& [r, group] : rows) {
        // The size before the append is the index the new group will have, so the insert must come
        // first.
        m_groupOf.insert(group.fileId, m_groups.size());
        m_groups.append(group);
      }
    }

    for (FileGroup& group : m_groups) {
      // Scored for all groups, not just those from the title pass, because the fusion ranks
      // keyword and meaning files by title as well.
      group.titleScore = SearchRepository::titleMatchScore(group.displayName, m_words);
      if (similarity.contains(group.fileId)) group.meaningScore = similarity.value(group.fileId);
    }
    // Which files hold every word: with the broad expression, those with a
    // passage the strict one matches.
    QSet<qint64> wholeFiles;
    // This statement leaves out the scope and the file conditions. Extra ids do no harm, since the
    // set is just asked about files that already passed those conditions.
    if (usedBroad) {
      sqlite::Statement whole = m_db.prepare(
          "SELECT DISTINCT ch.file_id FROM chunk_fts x JOIN chunk ch ON ch.id = x.rowid WHERE x.chunk_fts MATCH ?");
      whole.bindAll(*strict);
      while (whole.step()) wholeFiles.insert(whole.row().integer(0));
    }
    for (FileGroup& group : m_groups)
      group.holdsEveryWord = usedBroad ? wholeFiles.contains(group.fileId) : group.fromKeyword;
    results.groups = SearchRepository::fuseRankings(m_groups, meaningIds);
    // Files with every word move to the front, and the stable partition keeps the fused order
    // within both parts.
    if (usedBroad)
      std::stable_partition(results.groups.begin(), results.groups.end(),
                            [](const FileGroup& group) { return group.holdsEveryWord; });
    // Broadening is reported when it found more files than the strict expression had: 5 strict and
    // 9 in total counts as broadened, 5 and 5 does not.
    results.broadened = usedBroad && strictCount && *strictCount < results.totalFiles;
    // Cleared so that one object can run many searches. The early return above happens before
    // these are filled, so it leaves nothing behind.
    m_groups.clear();
    m_groupOf.clear();
    m_words.clear();
    return results;
  }

 private:
  // Binds head, then the scope's arguments, then tail. The SQL passed in must have its question
  // marks in that same order, with the scope clause between the two.
  sqlite::Statement prepare(const QString& sql, std::vector<sqlite::Value> head,
                            const std::vector<sqlite::Value>& tail = {}) {
    sqlite::Statement statement = m_db.prepare(sql.toStdString());
    head.insert(head.end(), m_scopeArguments.begin(), m_scopeArguments.end());
    head.insert(head.end(), tail.begin(), tail.end());
    statement.bindValues(head);
    return statement;
  }
  sqlite::Statement prepareMeaning(const QString& sql, std::vector<sqlite::Value> ids) {
    ids.insert(ids.end(), m_scopeArguments.begin(), m_scopeArguments.end());
    sqlite::Statement statement = m_db.prepare(sql.toStdString());
    statement.bindValues(ids);
    return statement;
  }

  // A group holding the row's passage as its one hit.
  FileGroup groupFrom(const sqlite::Row& row) {
    FileGroup group;
    SearchHit hit;
    hit.chunkId = row.integer("chunk_id");
    hit.fileId = row.integer("file_id");
    hit.ext = row.text("ext");
    hit.source = row.text("source");
    hit.pageFrom = row.optionalInteger("page_from");
    hit.pageTo = row.optionalInteger("page_to");
    hit.pageCount = row.optionalInteger("page_count");
    hit.ocrConfMin = row.optionalReal("ocr_conf_min");
    // The excerpt comes from the repository under the same words, so excerpts agree by
    // construction as long as the same passage is chosen.
    hit.excerpt = m_repository.excerptFor(hit.chunkId, m_words);
    group.fileId = hit.fileId;
    group.displayName = row.text("display_name");
    group.relPath = row.text("rel_path");
    group.ext = hit.ext;
    group.pageCount = hit.pageCount;
    group.uri = row.optionalText("uri");
    group.fullyIndexed = row.text("index_status") == "indexed";
    group.hits = {hit};
    return group;
  }

  // Expects rows best first: a file's first row opens its group, so the order of m_groups is the
  // keyword ranking, and later rows add hits up to three.
  void take(sqlite::Statement& statement, bool fileCap) {
    while (statement.step()) {
      const qint64 fileId = statement.row().integer("file_id");
      if (m_groupOf.contains(fileId)) {
        FileGroup& group = m_groups[m_groupOf.value(fileId)];
        if (group.hits.size() >= 3) continue;
        group.hits.append(groupFrom(statement.row()).hits.first());
        continue;
      }
      // Goes on instead of stopping once 36 files are in, since later rows may still bring second
      // and third passages for files already there.
      if (fileCap && m_groups.size() >= 36) continue;
      m_groupOf.insert(fileId, m_groups.size());
      m_groups.append(groupFrom(statement.row()));
    }
  }

  sqlite::Connection& m_db;
  SearchRepository m_repository;
  std::vector<sqlite::Value> m_scopeArguments;
  QStringList m_words;
  QList<FileGroup> m_groups;
  // File id to index in m_groups. The indexes stay valid because groups are just appended until
  // the search is over.
  QHash<qint64, qsizetype> m_groupOf;
};

class SearchStatementsTest : public test::SearchTest {
 protected:
  // Words by how common they are: the first in almost every passage, the
  // last in a few.
  const QStringList kWords = {"amber",  "harbour", "tide",   "lantern", "coast",  "river",  "stone",   "garden",
                              "winter", "signal",  "copper", "meadow",  "pepper", "violet", "marble",  "falcon",
                              "canyon", "orchid",  "willow", "cobalt",  "ember",  "fjord",  "glacier", "hazel",
                              "island", "juniper", "kelp",   "lagoon",  "mosaic", "nectar"};

  // Draws a number from 0 up to 1 and takes the first word whose cumulative share reaches it. The
  // 30 weights sum to about 3.995, so "amber" has about 25 percent and "harbour" 12.5: a draw of
  // 0.3 gives "harbour", while the last word has under 1 percent.
  QString word(QRandomGenerator& random) {
    // Zipf-like: word i with weight 1 / (i + 1).
    static const std::vector<double> cumulative = [&] {
      std::vector<double> c;
      double total = 0;
      for (qsizetype i = 0; i < kWords.size(); ++i) c.push_back(total += 1.0 / double(i + 1));
      for (double& v : c) v /= total;
      return c;
    }();
    const double u = random.generateDouble();
    const auto at = std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
    // Keeps the index inside the list should rounding leave the last cumulative share just below a
    // draw.
    return kWords[std::min<qsizetype>(at, kWords.size() - 1)];
  }

  void SetUp() override {
    test::SearchTest::SetUp();
    // The fixed seed gives the same library on each run. Adding or moving a draw changes
    // everything generated after it, and with it which queries reach which branch.
    QRandomGenerator random(30);
    int passageLength = 8;  // every passage one word longer than the last: no two rank alike
    for (int f = 1; f <= 64; ++f) {
      const QString name = QStringLiteral("%1 %2 %3.%4")
                               .arg(word(random), word(random))
                               .arg(f)
                               .arg(f % 3 == 0 ? "pdf" : "txt");
      QStringList passages;
      const int count = 1 + int(random.bounded(6));
      for (int p = 0; p < count; ++p) {
        QStringList words;
        for (int w = 0; w < passageLength; ++w) words << word(random);
        ++passageLength;
        passages << words.join(' ');
      }
      const qint64 id = addFileWith(name, passages);
      m_files << id;
      if (f % 3 == 0) db().execute("UPDATE file SET page_count = ? WHERE id = ?", f, id);
      if (f % 4 == 0) db().execute("UPDATE file SET index_status = 'passA' WHERE id = ?", id);
      // Every fifth file looks scanned. The page range depends on ord: a passage with ord 1 gets
      // pages 2 to 3, one with ord 2 gets page 3 alone.
      if (f % 5 == 0)
        db().execute("UPDATE chunk SET page_from = ord + 1, page_to = ord + 1 + (ord % 2), source = 'ocr',"
                     " ocr_conf_min = 0.5 WHERE file_id = ?",
                     id);
    }
    // One file for each condition in the statements: absent, not searchable, and a copy of another
    // file. All three sit at positions the tag below may or may not cover: 6 and 20 are tagged, 13
    // is not.
    db().execute("UPDATE file SET present = 0 WHERE id = ?", m_files[6]);
    db().execute("UPDATE file SET searchable = 0 WHERE id = ?", m_files[13]);
    db().execute("UPDATE file SET primary_file_id = ? WHERE id = ?", m_files[0], m_files[20]);
    TagRepository tags(db());
    const qint64 tag = tags.create("Half");
    // Tags the even positions, 32 of the 64 files.
    for (qsizetype i = 0; i < m_files.size(); i += 2) tags.apply(tag, m_files[i]);
    m_tagScope = tags.scope(tag);
  }

  QList<qint64> m_files;
  Scope m_tagScope;
};

TEST_F(SearchStatementsTest, FindsWhatTheStatementsFindInTheirOrder) {
  // Meaning hits: present and absent files, one listed twice, one outside the tag.
  const QList<VectorHit> meaning = {{m_files[40], 0.9}, {m_files[6], 0.85}, {m_files[3], 0.8},
                                    {m_files[40], 0.7}, {m_files[51], 0.6}, {m_files[22], 0.5},
                                    {9999, 0.4},        {m_files[63], 0.3}};
  const QStringList queries = {
      kWords[0],                        // in most passages: caps and title matches
      kWords[1] + " " + kWords[2],      // two common words: every word kept
      kWords[26] + " " + kWords[29],    // two rare words: any word
      kWords[29],                       // rare
      kWords[27] + " of the " + kWords[0],
      "What is it",                     // stop words only, found nowhere
      "x " + kWords[3],                 // a single letter
      u"Lantern—RIVER!"_qs,
  };
  // One object of each kind runs all the cases, so anything carried over from one search to the
  // next would show as a difference.
  SearchRepository repository(db());
  ReferenceSearch reference(db());
  bool sawBroad = false, sawStrictPair = false, sawMoreThan36 = false, sawMeaningOnly = false;
  for (const QString& query : queries) {
    for (const Scope& scope : {Scope(), m_tagScope}) {
      for (const QList<VectorHit>& hits : {QList<VectorHit>(), meaning}) {
        // The reference runs for each case before its flags are read below, as usedBroad tells
        // about its latest search.
        const SearchResults expected = reference.search(query, scope, hits);
        EXPECT_EQ(repository.search(query, scope, hits), expected)
            << query.toStdString() << (scope ? " in scope" : "") << (hits.isEmpty() ? "" : " with meaning");
        // True when the two expressions differ, which takes more than one word; a one-word query
        // must not count as a pair that stayed strict.
        const bool pair = SearchRepository::buildMatchExpression(query) !=
                          SearchRepository::buildBroadMatchExpression(query);
        sawBroad |= reference.usedBroad;
        sawStrictPair |= pair && !reference.usedBroad;
        // More than 36 groups can come about through the title pass alone, as the other two passes
        // stop at 36.
        sawMoreThan36 |= expected.groups.size() > 36;
        for (const FileGroup& group : expected.groups) sawMeaningOnly |= !group.fromKeyword;
      }
    }
  }
  // The library exercises every road.
  EXPECT_TRUE(sawBroad);
  EXPECT_TRUE(sawStrictPair);
  EXPECT_TRUE(sawMoreThan36);
  EXPECT_TRUE(sawMeaningOnly);
}

TEST_F(SearchStatementsTest, ALibraryFromBeforeTheFileIndexOpensAndSearchesTheSame) {
  // What version 34 had: the same tables without chunk_file_by_id, and
  // without the ids big stores set aside or leave to remove, which came
  // later.
  db().exec("DROP INDEX chunk_file_by_id");
  db().exec("DROP TABLE chunk_staged");
  db().exec("DROP TABLE chunk_dropped");
  // The stored version is what makes the next opening treat the file as old; dropping the tables
  // and the index alone would not.
  db().exec("PRAGMA user_version = 34");
  const QStringList queries = {kWords[0], kWords[1] + " " + kWords[2], kWords[26] + " " + kWords[29], kWords[29]};
  const QList<VectorHit> meaning = {{m_files[40], 0.9}, {m_files[3], 0.8}, {m_files[63], 0.3}};
  QList<SearchResults> before;
  {
    // The reference lives in its own block, so that it is gone before the connection it refers to
    // is closed.
    ReferenceSearch reference(db());
    for (const QString& query : queries) {
      before << reference.search(query, nullptr, meaning);
      before << reference.search(query, m_tagScope, {});
    }
  }
  m_database->close();
  m_database.reset();
  m_database.emplace(CartolanDatabase::open(path(QStringLiteral("cartolan-index.db"))));

  EXPECT_EQ(db().queryInteger("PRAGMA user_version"), kSchemaVersion);
  EXPECT_TRUE(db().queryValue("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'chunk_file_by_id'"));
  // Created after the reopening, because db() now gives a new connection.
  SearchRepository repository(db());
  QList<SearchResults> after;
  for (const QString& query : queries) {
    after << repository.search(query, nullptr, meaning);
    after << repository.search(query, m_tagScope, {});
  }
  ASSERT_EQ(after.size(), before.size());
  // Two results were stored per query, without and with the scope, so i / 2 leads back to the
  // query: results 4 and 5 belong to query 2.
  for (qsizetype i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << queries[i / 2].toStdString();
}

TEST_F(SearchStatementsTest, AsTheLibraryChangesTheSearchKeepsFindingWhatTheStatementsFind) {
  // A connection remembers between searches which passages belong to which
  // file. Every change, made by another connection or by this one, must show
  // in the next search; so must none that was rolled back.
  SearchRepository repository(db());
  ReferenceSearch reference(db());
  const QStringList queries = {kWords[0], kWords[1] + " " + kWords[2], kWords[26] + " " + kWords[29], kWords[29]};
  auto expectSame = [&](const std::string& when) {
    for (const QString& query : queries) {
      for (const Scope& scope : {Scope(), m_tagScope}) {
        EXPECT_EQ(repository.search(query, scope, {}), reference.search(query, scope, {}))
            << when << ": " << query.toStdString() << (scope ? " in scope" : "");
      }
    }
  };
  // Counts the logged statements of one search that rank through the function
  // cartolan_search_match, which stands for the remembered assignment of passages to files.
  auto passesByRemembered = [&] {
    test::StatementLog log(db());
    repository.search(kWords[0]);
    return log.statements().filter("cartolan_search_match(x.rowid, bm25(chunk_fts))").size();
  };
  expectSame("at first");
  EXPECT_EQ(passesByRemembered(), 1) << "unchanged data is searched without looking files up";

  sqlite::Connection other = sqlite::Connection::open(path(QStringLiteral("cartolan-index.db")));
  ChunkRepository otherChunks(other);
  // Another connection takes one file's passages away and gives an earlier
  // file more, after every other passage.
  otherChunks.replaceChunks(m_files[5], {}, ChunkSource::Text);
  // The new passage gets an id beyond those of later files, so this file's ids no longer form one
  // run.
  otherChunks.appendChunks(m_files[2], {Chunk{kWords[0] + " " + kWords[29] + " " + kWords[26], 0, 20}}, nullptr,
                           std::nullopt, ChunkSource::Text);
  expectSame("after another connection's changes");

  // The last passages' ids go to another file: ids of deleted passages are
  // given again.
  const qint64 lastId = db().queryInteger("SELECT max(id) FROM chunk");
  const qint64 lastFile = db().queryInteger("SELECT file_id FROM chunk WHERE id = ?", lastId);
  ChunkRepository chunks(db());
  chunks.replaceChunks(lastFile, {}, ChunkSource::Text);
  chunks.appendChunks(m_files[30], {Chunk{kWords[0] + " " + kWords[1], 0, 10}, Chunk{kWords[29], 11, 20}}, nullptr,
                      std::nullopt, ChunkSource::Text);
  // Makes sure the id really changed its file; otherwise the comparison below would pass without
  // testing reuse.
  ASSERT_EQ(db().queryInteger("SELECT file_id FROM chunk WHERE id = ?", lastId), m_files[30]);
  expectSame("after this connection's own changes");

  // Full-text rows without their passage: one amid a file's passages, one
  // after the last.
  const qint64 middle = db().queryInteger(
      "SELECT min(id) + 1 FROM chunk WHERE file_id = (SELECT file_id FROM chunk GROUP BY file_id"
      " HAVING count(*) >= 3 LIMIT 1)");
  db().execute("DELETE FROM chunk_fts WHERE rowid = ?", middle);
  db().execute("DELETE FROM chunk WHERE id = ?", middle);
  db().execute("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)", middle, kWords[0] + " " + kWords[29]);
  // The gap of 100 puts this row past the two passages just appended. Both rows match the queries
  // but join to no passage, so the reference leaves them out and the repository must as well.
  db().execute("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)", lastId + 100, kWords[0] + " " + kWords[29]);
  expectSame("with full-text rows left without their passage");

  // Inside a transaction of the caller's, its own changes are seen; once it
  // is rolled back, they are gone again.
  {
    sqlite::Transaction transaction(db());
    // Position 3 lies outside the tag and position 4 inside it, so the uncommitted changes affect
    // searches with and without the scope.
    chunks.replaceChunks(m_files[3], {}, ChunkSource::Text);
    chunks.appendChunks(m_files[4], {Chunk{kWords[0] + " " + kWords[26], 0, 10}}, nullptr, std::nullopt,
                        ChunkSource::Text);
    expectSame("inside a transaction");
    transaction.rollback();
  }
  expectSame("after the rollback");
  // The rollback must not leave the connection looking files up for good: once searched again, it
  // is back to the remembered way.
  EXPECT_EQ(passesByRemembered(), 1);
}

}  // namespace
}  // namespace cartolan
