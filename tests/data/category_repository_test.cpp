// Categories over a real library database: rules and their parsing, the
// keyword function inside SQL, subtrees, membership, summaries, changes and
// moving member files forward in the job queue.
#include "data/category_repository.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "data/cartolan_database.h"
#include "data/sqlite/sqlite_error.h"
#include "data/user_error.h"
#include "library_rows.h"

namespace cartolan {
namespace {

using sqlite::Connection;

// The time the repository is given instead of a real clock, so a test can look for this exact
// number in the rows it writes.
constexpr qint64 kNow = 1'700'000'000'000;

// Each test gets its own database in memory at the current schema. The helpers write rows by plain
// SQL, past the repository, so that tests can also set up states its methods would not produce.
class Categories : public ::testing::Test {
 protected:
  Connection& db() { return m_database.connection(); }

  qint64 addFile(const test::FileRow& row) { return test::addFile(db(), row); }
  // Without a parent the category is a top-level one, its parent_id being NULL.
  qint64 addCategory(const QString& name, std::optional<qint64> parent = std::nullopt) {
    db().execute("INSERT INTO category (parent_id, name) VALUES (?, ?)", parent, name);
    return db().lastInsertId();
  }
  // Stores the value as given, without parsing it, which lets tests put in rules the parsers
  // refuse.
  qint64 addRule(qint64 category, const char* kind, const QString& value) {
    db().execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, ?, ?)", category, kind, value);
    return db().lastInsertId();
  }
  void link(qint64 file, qint64 category) {
    db().execute("INSERT INTO file_category (file_id, category_id) VALUES (?, ?)", file, category);
  }
  // The target id has no check on it here; notes are tied to a category by the kind and the number
  // together.
  void addNote(qint64 category) {
    db().execute(
        "INSERT INTO note (target_kind, target_id, text, created_at, updated_at) VALUES ('category', ?, 'n', 1, 1)",
        category);
  }
  qint64 count(const char* sql) { return db().queryInteger(sql); }
  // Members in ascending order of name; passing true instead of false reverses the order.
  QList<qint64> members(qint64 category) { return m_categories.fileIds(category, FileSort::name, false); }
  // The job of a file and pass as "priority/state", or "none".
  QString job(qint64 file, const char* pass) {
    sqlite::Statement query = db().prepare("SELECT priority, state FROM index_job WHERE file_id = ? AND pass = ?");
    query.bindAll(file, pass);
    // A file and pass without a row is told apart from a queued job, so tests can assert that no
    // job was made.
    if (!query.step()) return QStringLiteral("none");
    return QStringLiteral("%1/%2").arg(query.row().integer(0)).arg(query.row().text(1));
  }
  // The time is set to 1, far from kNow, so a job the repository has touched since can be
  // recognised by its updated_at.
  void addJob(qint64 file, const char* pass, int priority, const char* state) {
    db().execute("INSERT INTO index_job (file_id, pass, priority, state, updated_at) VALUES (?, ?, ?, ?, 1)", file,
                 pass, priority, state);
  }

  // Must stay above the repository: members are built in the order they are declared, and the
  // repository is given this database's connection. They are destroyed the other way round.
  CartolanDatabase m_database = CartolanDatabase::open(QStringLiteral(":memory:"));
  // The second argument is the repository's clock, here fixed at kNow.
  CategoryRepository m_categories{m_database.connection(), [] { return kNow; }};
};

// One call of the keyword match and its expected answer. The optional fields stand for columns
// that can be NULL, which is not the same case as an empty string.
struct KeywordCase {
  const char* name;
  std::optional<const char*> title;
  std::optional<const char*> author;
  std::optional<const char*> keywords;
  bool matches;
};

// Keeps a missing value missing instead of turning it into an empty string, so the NULL cases
// reach the matcher as such.
std::optional<QString> text(std::optional<const char*> s) {
  return s ? std::optional(QString::fromUtf8(*s)) : std::nullopt;
}

TEST(KeywordRule, MatchesWholeWordsInSequenceIgnoringCaseAccentsAndTheExtension) {
  // "Tax-Return" splits into two words and matches "tax return", while "Taxes" is one other word
  // and does not match "tax". The extension is left out, but a leading dot does not start one, so
  // "profile" finds ".profile". Commas separate alternatives, and those without a letter or digit
  // are skipped; if none is left, nothing matches. The last two cases hold letters that take two
  // UTF-16 units and must be read as whole letters.
  const KeywordCase cases[] = {
      {"2023 Tax-Return.pdf", {}, {}, "tax return", true},
      {"Taxes 2023.pdf", {}, {}, "tax", false},
      {"reports.pdf", {}, {}, "report", false},
      {"annual-report.PDF", {}, {}, "Annual Report", true},
      {"Statement.pdf", {}, {}, "pdf", false},
      {".profile", {}, {}, "profile", true},
      {"Café Crème.txt", {}, {}, "cafe creme", true},
      {"scan0001.pdf", "Invoice from Acme", {}, "acme", true},
      {"scan0001.pdf", {}, "Ada Lovelace", "lovelace", true},
      {"scan0001.pdf", {}, {}, "scan0001", true},
      {"invoice.pdf", {}, {}, "!!, , invoice", true},
      {"invoice.pdf", {}, {}, "bill,,invoices", false},
      {"invoice.pdf", {}, {}, "!!, ,", false},
      {"invoice.pdf", {}, {}, {}, false},
      {"", {}, {}, "invoice", false},
      {"𠀀 notes.txt", {}, {}, "𠀀", true},
      {"𠀀𠀁 notes.txt", {}, {}, "𠀀", false},
  };
  for (const KeywordCase& c : cases)
    EXPECT_EQ(KeywordRule::matches(QString::fromUtf8(c.name), text(c.title), text(c.author), text(c.keywords)),
              c.matches)
        << c.name << " / " << c.keywords.value_or("(null)");
}

// Only the commas split: the space in "tax return" and the full stop in "Acme Ltd." stay, and the
// case is kept as typed. Folding case and accents is left to the matching.
TEST(KeywordRule, KeepsTheKeywordsThatHoldALetterOrDigitTrimmedInOrder) {
  EXPECT_EQ(KeywordRule::keywordsOf(QStringLiteral("invoice, , !!")), QStringList{"invoice"});
  EXPECT_EQ(KeywordRule::keywordsOf(QStringLiteral(" tax return ,Acme Ltd.,x")),
            (QStringList{"tax return", "Acme Ltd.", "x"}));
  EXPECT_TRUE(KeywordRule::keywordsOf(QStringLiteral("!!, ,")).isEmpty());
}

TEST(FolderRule, ParsesOnlyTheTwoSuffixesWithAFolderBeforeThem) {
  EXPECT_EQ(FolderRule::parse(1, QStringLiteral("Docs/**")), (FolderRule{1, "Docs/**", "Docs", true}));
  EXPECT_EQ(FolderRule::parse(2, QStringLiteral("Docs/2023/*")), (FolderRule{2, "Docs/2023/*", "Docs/2023", false}));
  for (const char* value : {"/**", "/*", "Docs", "Docs/", "Docs**", "**"})
    EXPECT_EQ(FolderRule::parse(3, QString::fromUtf8(value)), std::nullopt) << value;
  // The way back from a folder to a rule value gives the recursive form.
  EXPECT_EQ(FolderRule::forFolder(QStringLiteral("Docs/Tax")), QStringLiteral("Docs/Tax/**"));
}

TEST_F(Categories, FolderRulesMatchTheirFolderAndRecursiveOnesEverythingBelowIt) {
  // The neighbours are chosen around the sort order of "/": "-" comes before it and "0" directly
  // after it. A range from "Docs/" up to "Docs0" must leave out "Docs0" itself, and a plain prefix
  // test would wrongly take "Docs2" and "Docs-old".
  for (const char* dir : {"Docs", "Docs/2023/Tax", "Docs2", "Docs-old", "Docs0", "Doc", ""})
    addFile({.dir = QString::fromUtf8(dir)});
  auto matching = [&](const char* value) {
    // The parse result is used without a check, so this helper may be given valid rule values
    // only. The alias must be the one the statement below gives to the file table.
    const SqlFragment fragment = FolderRule::parse(1, QString::fromUtf8(value))->predicate(QStringLiteral("f"));
    sqlite::Statement query =
        db().prepare(("SELECT f.dir_path FROM file f WHERE f.present = 1 AND " + fragment.text + " ORDER BY f.id")
                         .toStdString());
    // The fragment carries placeholders, and its arguments have to be bound in the order they
    // stand in its text.
    query.bindValues(fragment.arguments);
    QStringList dirs;
    while (query.step()) dirs << query.row().text(0);
    return dirs;
  };
  EXPECT_EQ(matching("Docs/**"), (QStringList{"Docs", "Docs/2023/Tax"}));
  EXPECT_EQ(matching("Docs/*"), QStringList{"Docs"});
  // The rule matches although no file lies directly in "Docs/2023": a file further down is enough.
  EXPECT_EQ(matching("Docs/2023/**"), QStringList{"Docs/2023/Tax"});
}

TEST_F(Categories, TheKeywordFunctionRunsInTheProgramsOwnStatementsOnly) {
  addFile({.name = QStringLiteral("2023 Tax-Return.pdf")});
  addFile({.name = QStringLiteral("Taxes 2023.pdf")});
  addFile({.name = QStringLiteral("scan.pdf"), .title = QStringLiteral("Tax return 2021")});
  // The first file matches by its name and the third by its title, while "Taxes" is a different
  // word, which makes 2.
  EXPECT_EQ(db().queryInteger("SELECT count(*) c FROM file f WHERE f.present = 1"
                              " AND cartolan_keyword(f.display_name, f.doc_title, f.author, ?) = 1",
                              "tax return"),
            2);
  // NULL keywords give 0 and not NULL, so the result can be compared with 1 or negated without a
  // special case.
  EXPECT_EQ(db().queryInteger("SELECT cartolan_keyword('a.pdf', NULL, NULL, NULL)"), 0);
  // The function is registered for four arguments, and SQLite refuses a call with any other number
  // when it prepares the statement.
  EXPECT_THROW(db().queryInteger("SELECT cartolan_keyword('a.pdf', NULL, NULL)"), sqlite::Error);

  // Stored SQL may not call it: other connections of the file do not have it.
  db().exec("CREATE VIEW taxed AS SELECT id FROM file WHERE cartolan_keyword(display_name, NULL, NULL, 'tax') = 1");
  // Creating the view succeeds, since SQLite does not resolve its functions then; the refusal
  // comes when the view is used.
  EXPECT_THROW(db().queryInteger("SELECT count(*) FROM taxed"), sqlite::Error);
  db().exec(
      "CREATE TABLE probe (name TEXT); CREATE TRIGGER probe_ai AFTER INSERT ON probe BEGIN"
      " UPDATE probe SET name = cartolan_keyword(NEW.name, NULL, NULL, 'tax'); END");
  // The insert itself is fine, but the trigger it sets off calls the function, so the whole
  // statement fails and is undone, leaving the table empty.
  EXPECT_THROW(db().execute("INSERT INTO probe (name) VALUES ('tax')"), sqlite::Error);
  EXPECT_EQ(count("SELECT count(*) FROM probe"), 0);
}

// Needs a file on disk, because a second connection to ":memory:" would open another database
// instead of the same one.
TEST(CategoryDatabase, OnlyTheMainConnectionHasTheKeywordFunction) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("library.db"));
  CartolanDatabase database = CartolanDatabase::open(path);
  EXPECT_EQ(database.connection().queryInteger("SELECT cartolan_keyword('Tax.pdf', NULL, NULL, 'tax')"), 1);
  // SQLite functions belong to the connection they were registered on and are not stored in the
  // file, so a bare connection knows nothing of this one.
  Connection worker = Connection::open(path);
  EXPECT_THROW(worker.queryInteger("SELECT cartolan_keyword('Tax.pdf', NULL, NULL, 'tax')"), sqlite::Error);
}

TEST_F(Categories, SubtreesAreBreadthFirstAndEndOnLoopsInTheStoredLinks) {
  const qint64 top = addCategory(QStringLiteral("Top"));
  const qint64 b = addCategory(QStringLiteral("B"), top);
  const qint64 c = addCategory(QStringLiteral("C"), top);
  const qint64 d = addCategory(QStringLiteral("D"), b);
  const qint64 e = addCategory(QStringLiteral("E"), c);
  // Level by level: the category itself, its children B and C, then the grandchildren D and E.
  // Callers can rely on the first id being the one they asked for.
  EXPECT_EQ(m_categories.subtreeIds(top), (QList<qint64>{top, b, c, d, e}));
  EXPECT_EQ(m_categories.subtreeIds(d), QList<qint64>{d});
  // An id without a category still comes back as a subtree of one, so the result is no proof that
  // the category exists.
  EXPECT_EQ(m_categories.subtreeIds(999), QList<qint64>{999});

  // Closes the loop Top, B, D, Top. From B the walk reaches D, then Top, then C, passes over B as
  // already seen, and ends with E. Without remembering the ids it has visited it would not end.
  db().execute("UPDATE category SET parent_id = ? WHERE id = ?", d, top);
  EXPECT_EQ(m_categories.subtreeIds(b), (QList<qint64>{b, d, top, c, e}));
  EXPECT_EQ(m_categories.subtreeIds(top), (QList<qint64>{top, b, c, d, e}));
}

TEST_F(Categories, ChildrenAreListedBySortThenNameAndRowsOfTheWrongTypeAreRefused) {
  const qint64 top = addCategory(QStringLiteral("Top"));
  const qint64 zed = addCategory(QStringLiteral("Zed"), top);
  const qint64 alpha = addCategory(QStringLiteral("Alpha"), top);
  const qint64 first = addCategory(QStringLiteral("Omega"), top);
  // A lower sort value goes first, which puts Omega ahead of Alpha. The other two share the
  // default value and fall back to their names.
  db().execute("UPDATE category SET sort = -1 WHERE id = ?", first);
  EXPECT_EQ(m_categories.children(top), (QList<Category>{{first, "Omega"}, {alpha, "Alpha"}, {zed, "Zed"}}));
  // No parent id means the top level and not every category.
  EXPECT_EQ(m_categories.children(std::nullopt), (QList<Category>{{top, "Top"}}));
  EXPECT_EQ(m_categories.byId(alpha), (Category{alpha, "Alpha"}));
  EXPECT_EQ(m_categories.byId(999), std::nullopt);
  // A name of spaces alone counts as no name.
  EXPECT_TRUE((Category{1, QStringLiteral("  ")}).isUnnamed());

  // Built without a table, so that a single column can hold the wrong type: sort is text here,
  // where a number is expected. The other columns are valid, so the refusal can come from nothing
  // else.
  sqlite::Statement odd = db().prepare(
      "SELECT 1 AS id, 'x' AS name, NULL AS parent_id, NULL AS description, NULL AS notes, NULL AS synced_at,"
      " 'high' AS sort");
  ASSERT_TRUE(odd.step());
  EXPECT_THROW(Category::fromRow(odd.row()), UserError);
}

TEST_F(Categories, MembersComeFromLinksFolderRulesAndKeywordRulesOfTheWholeSubtree) {
  const qint64 top = addCategory(QStringLiteral("Money"));
  const qint64 child = addCategory(QStringLiteral("Tax"), top);
  addRule(top, "glob", QStringLiteral("Bank/**"));
  // Has no folder suffix and so must add no members, while the rule beside it goes on working.
  addRule(top, "glob", QStringLiteral("not a rule"));
  addRule(child, "keyword", QStringLiteral("tax return, !!"));
  // Keeps no keyword after parsing and has to match no file, not every file.
  addRule(child, "keyword", QStringLiteral("!!, ,"));

  const qint64 statement = addFile({.dir = QStringLiteral("Bank/2023"), .name = QStringLiteral("Statement.pdf")});
  const qint64 taxReturn = addFile({.dir = QStringLiteral("Home"), .name = QStringLiteral("2023 Tax-Return.pdf")});
  const qint64 linked = addFile({.dir = QStringLiteral("Misc"), .name = QStringLiteral("Receipt.pdf")});
  addFile({.dir = QStringLiteral("Misc"), .name = QStringLiteral("Holiday.pdf")});
  // Lies in a folder the rule covers, but is no longer present, and so must be missing from all
  // the lists below.
  addFile({.dir = QStringLiteral("Bank"), .status = QStringLiteral("indexed"), .present = 0, .name = QStringLiteral("Absent.pdf")});
  link(linked, child);

  // Sorted by name: "2023 Tax-Return.pdf" by the keyword, "Receipt.pdf" by its link and
  // "Statement.pdf" by the folder rule. Two of the three belong to the child, whose members count
  // for the parent as well.
  EXPECT_EQ(members(top), (QList<qint64>{taxReturn, linked, statement}));
  EXPECT_EQ(m_categories.fileIds(top, FileSort::name, true), (QList<qint64>{statement, linked, taxReturn}));
  // It does not work downwards: the parent's Bank rule gives the child nothing.
  EXPECT_EQ(members(child), (QList<qint64>{taxReturn, linked}));
  // The category's own files leave out what the child brings in.
  EXPECT_EQ(m_categories.ownFileIds(top), QList<qint64>{statement});
  EXPECT_TRUE(members(999).isEmpty());

  // The fragment: links, then folder rules, then keyword rules with their raw values.
  const SqlFragment fragment = m_categories.memberPredicate(top, QStringLiteral("fi"));
  EXPECT_TRUE(fragment.text.startsWith(QStringLiteral("(fi.id IN (SELECT file_id FROM file_category")));
  EXPECT_TRUE(fragment.text.contains(QStringLiteral("cartolan_keyword(fi.display_name, fi.doc_title, fi.author, ?) = 1")));
  // The two ids of the subtree come first, for the links. The folder rule takes three values: the
  // folder itself and the bounds "Bank/" and "Bank0" for what lies below it. The keyword rule is
  // bound as typed, "!!" included, and the two rules that do not parse bind nothing.
  EXPECT_EQ(fragment.arguments, (std::vector<sqlite::Value>{top, child, QStringLiteral("Bank"), QStringLiteral("Bank/"),
                                                            QStringLiteral("Bank0"), QStringLiteral("tax return, !!")}));

  // A category whose rules are all unparsed has members by its links only.
  const qint64 broken = addCategory(QStringLiteral("Broken"));
  addRule(broken, "glob", QStringLiteral("/**"));
  EXPECT_TRUE(members(broken).isEmpty());
  link(statement, broken);
  // The link still counts, so rules that cannot be read neither widen the category nor hide its
  // linked files.
  EXPECT_EQ(members(broken), QList<qint64>{statement});
}

TEST_F(Categories, RulesAreReadInRuleIdOrderAndSortedIntoTheirKinds) {
  const qint64 top = addCategory(QStringLiteral("Top"));
  const qint64 child = addCategory(QStringLiteral("Child"), top);
  const qint64 r1 = addRule(child, "keyword", QStringLiteral("invoice, , !!"));
  const qint64 r2 = addRule(top, "glob", QStringLiteral("Docs/*"));
  addRule(top, "keyword", QStringLiteral("!!, ,"));
  const qint64 r4 = addRule(child, "glob", QStringLiteral("Work/**"));
  addRule(child, "glob", QStringLiteral("Work"));
  const QList<qint64> ids{top, child};
  // The ids given are used as they are, so rules of both categories appear together in one list
  // and a caller wanting a subtree has to pass its ids.
  EXPECT_EQ(m_categories.rulesOf(ids),
            (QList<FolderRule>{{r2, "Docs/*", "Docs", false}, {r4, "Work/**", "Work", true}}));
  // Holds both the raw value and the keywords left after parsing: of "invoice, , !!" only
  // "invoice" remains.
  EXPECT_EQ(m_categories.keywordRulesOf(ids), (QList<KeywordRule>{{r1, "invoice, , !!", {"invoice"}}}));
  // Both kinds of rule end up in this one list, as raw text, when nothing usable can be read from
  // them.
  EXPECT_EQ(m_categories.unparsedRulesOf(ids), (QStringList{"!!, ,", "Work"}));
  EXPECT_TRUE(m_categories.rulesOf({}).isEmpty());
}

TEST_F(Categories, SummariesCountTheSubtreeAndTellACategoryKnownOnlyElsewhere) {
  const qint64 synced = addCategory(QStringLiteral("From the laptop"));
  const qint64 child = addCategory(QStringLiteral("Sub"), synced);
  // The uid is what ties the category to the rows of the inbox, which know nothing of local ids.
  db().execute("UPDATE category SET synced_at = '2026-01-01T00:00:00.000Z', uid = 'cat-1' WHERE id = ?", synced);
  // Two links arriving and one removal. The hash is made from the number of rows so far, hash0 to
  // hash2, so each row is about a different file.
  for (int gone : {0, 0, 1})
    db().execute(
        "INSERT INTO filing_inbox (entity, gone, content_hash, category_uid, arrived_at)"
        " VALUES ('file_category', ?, ?, 'cat-1', datetime('now'))",
        gone, QStringLiteral("hash%1").arg(count("SELECT count(*) FROM filing_inbox")));
  // An arrival for another category's uid, which must not be counted for this one.
  db().exec(
      "INSERT INTO filing_inbox (entity, content_hash, category_uid, arrived_at)"
      " VALUES ('file_category', 'other', 'cat-2', datetime('now'))");

  CategorySummary summary = m_categories.summarise(synced);
  // The category carries a sync time and its subtree has no rule and no present file.
  EXPECT_TRUE(summary.onlyElsewhere);
  // The row marked as gone is not waiting to be linked, so two of the three count.
  EXPECT_EQ(summary.waitingCount, 2);
  EXPECT_FALSE(summary.isLive());

  // An absent linked file keeps the flag; a present one clears it.
  const qint64 absent = addFile({.dir = QStringLiteral("A"), .present = 0});
  link(absent, child);
  EXPECT_TRUE(m_categories.summarise(synced).onlyElsewhere);
  const qint64 present = addFile({.dir = QStringLiteral("A")});
  link(present, child);
  summary = m_categories.summarise(synced);
  EXPECT_FALSE(summary.onlyElsewhere);
  // The link is on the child, yet it counts as direct for the parent: direct means by a link
  // within the subtree, as against by a rule.
  EXPECT_EQ(summary.directMemberCount, 1);
  EXPECT_EQ(summary.memberCount, 1);

  // Rules make it live, and count their files too.
  const qint64 rule = addRule(child, "glob", QStringLiteral("Docs/**"));
  // Without a suffix this is no folder rule, so it shows up in the summary as unparsed.
  addRule(synced, "glob", QStringLiteral("Docs"));
  addFile({.dir = QStringLiteral("Docs/x")});
  addFile({.dir = QStringLiteral("Docs")});
  summary = m_categories.summarise(synced);
  // Three members, of which one is linked and two come from the folder rule; then the parsed
  // folder rule, no keyword rule, the one unparsed value, the flag cleared, and still two waiting.
  EXPECT_EQ(summary, (CategorySummary{3, 1, {{rule, "Docs/**", "Docs", true}}, {}, {"Docs"}, false, 2}));
  EXPECT_TRUE(summary.isLive());

  // An unknown id gives an empty summary and no error.
  EXPECT_EQ(m_categories.summarise(999), CategorySummary{});
  // Synced but empty of rules and links, without a uid in the inbox.
  const qint64 lone = addCategory(QStringLiteral("Lone"));
  db().execute("UPDATE category SET synced_at = '2026-01-01T00:00:00.000Z' WHERE id = ?", lone);
  EXPECT_EQ(m_categories.summarise(lone), (CategorySummary{0, 0, {}, {}, {}, true, 0}));
}

TEST_F(Categories, AllSummariesAtOnceAreEachCategorysOwnSummary) {
  // A tree with a loop, links, rules of every kind and edge of parsing, absent
  // files, overlapping members and a category known only elsewhere.
  const qint64 money = addCategory(QStringLiteral("Money"));
  const qint64 tax = addCategory(QStringLiteral("Tax"), money);
  const qint64 receipts = addCategory(QStringLiteral("Receipts"), tax);
  const qint64 loopA = addCategory(QStringLiteral("Loop A"));
  const qint64 loopB = addCategory(QStringLiteral("Loop B"), loopA);
  // Loop A and Loop B are now each other's parent, so neither hangs below a top-level category. A
  // walk that started from the top would miss them both.
  db().execute("UPDATE category SET parent_id = ? WHERE id = ?", loopB, loopA);
  const qint64 orphan = addCategory(QStringLiteral("Orphan"));
  // A parent that is gone, as an older build could leave it.
  db().exec("PRAGMA foreign_keys = OFF");
  db().execute("UPDATE category SET parent_id = 999 WHERE id = ?", orphan);
  db().exec("PRAGMA foreign_keys = ON");
  const qint64 synced = addCategory(QStringLiteral("From the laptop"));
  db().execute("UPDATE category SET synced_at = '2026-01-01T00:00:00.000Z', uid = 'cat-1' WHERE id = ?", synced);
  // Of these only h1 counts for the category: h2 is a removal and h3 belongs to another uid.
  db().exec(
      "INSERT INTO filing_inbox (entity, gone, content_hash, category_uid, arrived_at) VALUES"
      " ('file_category', 0, 'h1', 'cat-1', datetime('now')), ('file_category', 1, 'h2', 'cat-1', datetime('now')),"
      " ('file_category', 0, 'h3', 'cat-2', datetime('now'))");
  const qint64 empty = addCategory(QStringLiteral("Empty"));

  addRule(money, "glob", QStringLiteral("Bank/**"));
  addRule(money, "glob", QStringLiteral("/**"));
  addRule(tax, "glob", QStringLiteral("Home/*"));
  addRule(tax, "keyword", QStringLiteral("tax return, !!"));
  addRule(receipts, "keyword", QStringLiteral("!!, ,"));
  addRule(receipts, "glob", QStringLiteral("Bank"));
  addRule(loopA, "glob", QStringLiteral("Bank/2023/*"));
  addRule(loopB, "glob", QStringLiteral("Bank/2023/**"));
  // The folder "B" is a prefix of "Bank" by its letters but not by its path, so this rule must
  // take b.pdf alone.
  addRule(orphan, "glob", QStringLiteral("B/**"));

  const qint64 statement = addFile({.dir = QStringLiteral("Bank/2023"), .name = QStringLiteral("Statement.pdf")});
  addFile({.dir = QStringLiteral("Bank"), .name = QStringLiteral("Fees.pdf")});
  // "Bank-old" and "Bank.2" sort between "Bank" and "Bank/", as "-" and "." come before "/". A
  // single range from "Bank" up to "Bank0" would take them in by mistake.
  addFile({.dir = QStringLiteral("Bank-old"), .name = QStringLiteral("Old.pdf")});
  addFile({.dir = QStringLiteral("Bank.2"), .name = QStringLiteral("Dot.pdf")});
  addFile({.dir = QStringLiteral("Bank/2023/q1/deep"), .name = QStringLiteral("Deep.pdf")});
  const qint64 taxReturn = addFile({.dir = QStringLiteral("Home"), .name = QStringLiteral("2023 Tax-Return.pdf")});
  addFile({.dir = QStringLiteral("Home/sub"), .name = QStringLiteral("Tax Return copy.pdf")});
  addFile({.dir = QStringLiteral("B"), .name = QStringLiteral("b.pdf")});
  const qint64 absent =
      addFile({.dir = QStringLiteral("Bank"), .status = QStringLiteral("indexed"), .present = 0, .name = QStringLiteral("Absent.pdf")});
  const qint64 linked = addFile({.dir = QStringLiteral("Misc"), .name = QStringLiteral("Receipt.pdf")});
  link(linked, receipts);
  // This file is also matched by the Bank rules further up the tree, so a count that added links
  // and rules together would count it twice.
  link(statement, receipts);
  link(taxReturn, tax);
  link(absent, synced);
  link(linked, loopB);

  const QHash<qint64, CategorySummary> all = m_categories.summariseAll();
  // A category without rules, links or children has its entry too, as do both parts of the loop.
  ASSERT_EQ(all.size(), 8);
  for (const qint64 id : {money, tax, receipts, loopA, loopB, orphan, synced, empty}) {
    SCOPED_TRACE(id);
    // The summary made for one category alone is the standard here, so the two ways of counting
    // have to be changed together.
    EXPECT_EQ(all.value(id), m_categories.summarise(id));
  }
  EXPECT_EQ(all.value(money).memberCount, 6);
  // The links in the subtree are the receipt, the statement and the tax return.
  EXPECT_EQ(all.value(money).directMemberCount, 3);
  // Its one link leads to a file that is no longer present, which does not clear the flag.
  EXPECT_TRUE(all.value(synced).onlyElsewhere);
  EXPECT_EQ(all.value(synced).waitingCount, 1);

  // The folder rules find their files through the folder index, for every
  // category in the one statement, never by reading every file.
  QStringList statements;
  sqlite3_trace_v2(
      db().handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        // Gives the statement's text with its placeholders, so it can be prepared again below
        // without the values.
        if (const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))
          static_cast<QStringList*>(context)->append(QString::fromUtf8(sql));
        return 0;
      },
      &statements);
  m_categories.summariseAll();
  // Tracing has to end before the loop below: the statements prepared there run on this same
  // connection and would be added to the list while it is being read.
  sqlite3_trace_v2(db().handle(), 0, nullptr, nullptr);
  QStringList plan;
  for (const QString& sql : statements) {
    // Nothing is bound and nothing of the original runs; SQLite just describes how it would.
    // Column 3 of each row holds the description.
    sqlite::Statement explain = db().prepare(("EXPLAIN QUERY PLAN " + sql).toStdString());
    while (explain.step()) plan << explain.row().text(3);
  }
  // This is SQLite's own wording, with the alias and the index name in it, so renaming either one
  // breaks the check. The equality finds the folder itself, and the range below finds everything
  // under it.
  EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH f USING INDEX file_by_title (dir_path=?)"))) << plan.join('\n').toStdString();
  EXPECT_TRUE(plan.contains(QStringLiteral("SEARCH f USING INDEX file_by_title (dir_path>? AND dir_path<?)")))
      << plan.join('\n').toStdString();
}

TEST_F(Categories, CategoriesFromFoldersTakeEachDistinctPathOnceAndQueueTheirFiles) {
  // Empty paths are dropped first, and with none left no category is made, not even an empty one.
  EXPECT_EQ(m_categories.fromFolders({QString(), QString()}, QStringLiteral("Nothing")), std::nullopt);
  EXPECT_EQ(count("SELECT count(*) FROM category"), 0);

  // Added before the category exists, so its job can only come from the queueing that follows the
  // creation.
  const qint64 waiting = addFile({.dir = QStringLiteral("Work/Tax")});
  const std::optional<qint64> id = m_categories.fromFolders(
      {QStringLiteral("Work"), QString(), QStringLiteral("Home"), QStringLiteral("Work")}, QStringLiteral("  Both "));
  ASSERT_TRUE(id);
  EXPECT_EQ(m_categories.byId(*id), (Category{*id, "Both"}));
  // The second "Work" and the empty path are gone, and the rules keep the order of the first
  // mentions. The inner query fixes the order in which the values are joined.
  EXPECT_EQ(db().queryValue("SELECT group_concat(value, '|') FROM (SELECT value FROM category_rule ORDER BY id)"),
            sqlite::Value(QStringLiteral("Work/**|Home/**")));
  EXPECT_EQ(job(waiting, "A"), QStringLiteral("50/queued"));

  const std::optional<qint64> tax = m_categories.fromFolder(QStringLiteral("Work/Tax"));
  ASSERT_TRUE(tax);
  // The name is the last part of the path.
  EXPECT_EQ(m_categories.byId(*tax)->name, QStringLiteral("Tax"));
  // Looks for a rule made for exactly this folder: "Both" covers Work/Tax through its parent
  // folder, yet it is not the answer.
  EXPECT_EQ(m_categories.categoryForFolder(QStringLiteral("Work/Tax")), m_categories.byId(*tax));
  // The beginning of a folder name is not enough.
  EXPECT_EQ(m_categories.categoryForFolder(QStringLiteral("Work/Ta")), std::nullopt);
  EXPECT_EQ(m_categories.categoryForFolder(QString()), std::nullopt);
  EXPECT_EQ(m_categories.fromFolder(QString()), std::nullopt);
}

TEST_F(Categories, SetFoldersKeepsTheWantedRulesAndReplacesTheRestInOneTransaction) {
  const qint64 id = addCategory(QStringLiteral("Mixed"));
  const qint64 keep = addRule(id, "glob", QStringLiteral("Keep/**"));
  addRule(id, "glob", QStringLiteral("Drop/**"));
  // The same folder but not its subfolders, so it does not count as the wanted rule for "Keep" and
  // has to go.
  addRule(id, "glob", QStringLiteral("Keep/*"));
  const qint64 keyword = addRule(id, "keyword", QStringLiteral("tax"));
  // Lists ids along with values, so a rule that was deleted and written again would be noticed by
  // its new id.
  auto rules = [&] {
    sqlite::Statement query = db().prepare("SELECT id, value FROM category_rule ORDER BY id");
    QStringList out;
    while (query.step()) out << QStringLiteral("%1 %2").arg(query.row().integer(0)).arg(query.row().text(1));
    return out;
  };
  const QStringList before = rules();
  // With nothing but an empty path the call changes nothing. It must not be taken as a request to
  // remove every folder.
  m_categories.setFolders(id, {QString()});
  EXPECT_EQ(rules(), before);

  const qint64 waiting = addFile({.dir = QStringLiteral("New/a")});
  m_categories.setFolders(id, {QStringLiteral("New"), QStringLiteral("Keep"), QStringLiteral("New")});
  const qint64 added = db().queryInteger("SELECT max(id) FROM category_rule");
  // The rule for "Keep" holds on to its id, "New" is added once although it was given twice, and
  // the two other folder rules are gone. Keyword rules are not touched.
  EXPECT_EQ(rules(), (QStringList{QStringLiteral("%1 Keep/**").arg(keep), QStringLiteral("%1 tax").arg(keyword),
                                  QStringLiteral("%1 New/**").arg(added)}));
  EXPECT_EQ(job(waiting, "A"), QStringLiteral("50/queued"));

  // A failure half way leaves every rule as it was.
  db().exec(
      "CREATE TEMP TRIGGER refuse BEFORE INSERT ON category_rule WHEN NEW.value = 'Boom/**'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const QStringList settled = rules();
  EXPECT_THROW(m_categories.setFolders(id, {QStringLiteral("Boom")}), sqlite::Error);
  EXPECT_EQ(rules(), settled);
  // The failed call must close its transaction as well, or later writes on this connection would
  // become part of it.
  EXPECT_FALSE(db().inTransaction());

  m_categories.removeRule(keyword);
  EXPECT_EQ(rules().size(), 2);
}

TEST_F(Categories, RenamingTrimsAndAsksForANewNameHash) {
  const qint64 id = m_categories.create(QStringLiteral("  Tax  "));
  EXPECT_EQ(m_categories.byId(id)->name, QStringLiteral("Tax"));
  EXPECT_EQ(count("SELECT count(*) FROM category WHERE parent_id IS NULL AND description IS NULL"), 1);
  // Set by hand so that there is an old hash for the renaming to clear; NULL marks it as not
  // worked out for the new name.
  db().execute("UPDATE category SET name_hash = 'h' WHERE id = ?", id);
  m_categories.rename(id, QStringLiteral(" Taxes\n"));
  EXPECT_EQ(m_categories.byId(id)->name, QStringLiteral("Taxes"));
  EXPECT_EQ(count("SELECT count(*) FROM category WHERE name_hash IS NULL"), 1);
}

TEST_F(Categories, DeletingACategoryRemovesItsSubtreeAndTheNotesOnEveryPart) {
  // Made first, so it holds a lower id than the subtree. The reuse of a freed id further down
  // depends on that.
  const qint64 other = addCategory(QStringLiteral("Other"));
  const qint64 top = addCategory(QStringLiteral("Top"));
  const qint64 mid = addCategory(QStringLiteral("Mid"), top);
  const qint64 low = addCategory(QStringLiteral("Low"), mid);
  addRule(low, "glob", QStringLiteral("Docs/**"));
  // Low gets two notes, so counting categories that have notes would give a different answer from
  // counting the notes.
  for (qint64 id : {top, mid, low, low, other}) addNote(id);
  // Its number equals a deleted category's id but its kind is file, so a clean-up that looked at
  // the number alone would remove it.
  db().execute("INSERT INTO note (target_kind, target_id, text, created_at, updated_at) VALUES ('file', ?, 'n', 1, 1)",
               mid);

  // Links waiting to be sent: of the subtree, and of the category that stays.
  const qint64 file = addFile({});
  for (qint64 id : {top, low, other}) link(file, id);

  // One on Top, one on Mid and two on Low.
  EXPECT_EQ(m_categories.noteCount(top), 4);
  EXPECT_EQ(m_categories.noteCount(mid), 3);
  m_categories.deleteCategory(top);
  EXPECT_EQ(count("SELECT count(*) FROM category"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM category_rule"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM note WHERE target_kind = 'category'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM note WHERE target_kind = 'file'"), 1);
  EXPECT_EQ(m_categories.noteCount(other), 1);
  // The deleted categories' waiting links go with them, so a new category that
  // SQLite gives a freed id is never announced on the file.
  const auto waitingLinks = [&](qint64 category) {
    return db().queryInteger("SELECT count(*) FROM sync_outbox WHERE entity = 'file_category' AND other_id = ?",
                             category);
  };
  // Of the three links waiting, the two of the subtree are gone and that of the other category
  // stays.
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE entity = 'file_category'"), 1);
  EXPECT_EQ(waitingLinks(other), 1);
  const qint64 fresh = addCategory(QStringLiteral("New"));
  // SQLite gives one more than the highest id left, which is the old id of Top. The check below
  // means something only while that holds, hence the fatal assertion.
  ASSERT_EQ(fresh, top);
  EXPECT_EQ(waitingLinks(fresh), 0);

  // A failure leaves the notes and the categories in place.
  const qint64 kept = addCategory(QStringLiteral("Kept"));
  addNote(kept);
  // The refusal comes when the category itself is deleted, so notes removed earlier in the same
  // call have to come back with the rollback.
  db().exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON category BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(m_categories.deleteCategory(kept), sqlite::Error);
  EXPECT_EQ(m_categories.noteCount(kept), 1);
  EXPECT_TRUE(m_categories.byId(kept));
}

TEST_F(Categories, ScopesFollowTheRulesAsTheyAreWhenUsed) {
  // An id without a category gives a null scope, which callers have to check for.
  EXPECT_EQ(m_categories.scope(999), nullptr);
  const qint64 id = addCategory(QStringLiteral("Work"));
  const Scope scope = m_categories.scope(id);
  ASSERT_TRUE(scope);
  EXPECT_EQ(scope->label(), QStringLiteral("Work"));
  EXPECT_EQ(scope->kind(), ScopeKind::category);
  EXPECT_EQ(scope->id(), id);

  addFile({.dir = QStringLiteral("Work")});
  auto scoped = [&] {
    // The fragment is asked for anew on each call, with the table's own name as the alias since
    // the statement gives it no other. The "WHERE 1" gives the added clause something to join on
    // to.
    const SqlFragment fragment = scope->forAlias(QStringLiteral("file"));
    sqlite::Statement query = db().prepare(("SELECT count(*) FROM file WHERE 1" + fragment.andClause()).toStdString());
    query.bindValues(fragment.arguments);
    query.step();
    return query.row().integer(0);
  };
  // Without a rule or link the scope lets nothing through; it does not fall back to all files.
  EXPECT_EQ(scoped(), 0);
  addRule(id, "glob", QStringLiteral("Work/**"));
  // The same scope object, made before the rule was added, now finds the file, so it does not hold
  // on to the rules of the moment it was made.
  EXPECT_EQ(scoped(), 1);
}

TEST_F(Categories, PrioritisingQueuesMemberFilesAheadWithoutMakingAnyJobLessUrgent) {
  const qint64 id = addCategory(QStringLiteral("Urgent"));
  addRule(id, "glob", QStringLiteral("Now/**"));
  const qint64 fresh = addFile({.dir = QStringLiteral("Now")});
  const qint64 urgent = addFile({.dir = QStringLiteral("Now")});
  const qint64 ordinary = addFile({.dir = QStringLiteral("Now")});
  // Its status says that pass A is behind it, so the job it needs next is for pass B.
  const qint64 quick = addFile({.dir = QStringLiteral("Now"), .status = QStringLiteral("passA")});
  const qint64 done = addFile({.dir = QStringLiteral("Now"), .status = QStringLiteral("indexed")});
  const qint64 absent = addFile({.dir = QStringLiteral("Now"), .present = 0});
  // Points to another file as its primary and gets no job of its own.
  const qint64 copy =
      addFile({.dir = QStringLiteral("Now"), .primary = fresh});
  const qint64 outside = addFile({.dir = QStringLiteral("Later")});
  addJob(urgent, "A", 10, "queued");
  addJob(ordinary, "A", 100, "failed");

  // Counts the fresh, urgent, ordinary and quick files, including the urgent one whose priority
  // does not change.
  EXPECT_EQ(m_categories.prioritise(id), 4);
  EXPECT_EQ(job(fresh, "A"), QStringLiteral("50/queued"));
  // A lower number is more urgent. The job at 10 stays there, while the one at 100 is moved up to
  // 50.
  EXPECT_EQ(job(urgent, "A"), QStringLiteral("10/queued"));
  // Only the priority moves: a failed job stays failed.
  EXPECT_EQ(job(ordinary, "A"), QStringLiteral("50/failed"));
  EXPECT_EQ(job(quick, "B"), QStringLiteral("50/queued"));
  EXPECT_EQ(job(quick, "A"), QStringLiteral("none"));
  for (qint64 file : {done, absent, copy, outside}) {
    EXPECT_EQ(job(file, "A"), QStringLiteral("none")) << file;
    EXPECT_EQ(job(file, "B"), QStringLiteral("none")) << file;
  }
  // The helper wrote its jobs with the time 1, so finding all four at kNow shows that the two
  // existing jobs were updated too.
  EXPECT_EQ(count("SELECT count(*) FROM index_job WHERE updated_at = 1700000000000"), 4);
  EXPECT_EQ(m_categories.prioritise(addCategory(QStringLiteral("Empty"))), 0);
}

}  // namespace
}  // namespace cartolan
