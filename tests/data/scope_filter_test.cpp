// Scope filters and the library counts, over a real library file.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <optional>

#include "data/cartolan_database.h"
#include "data/library_counts.h"
#include "data/scope_filter.h"
#include "library_rows.h"

namespace cartolan {
namespace {

using test::addFile;
using test::FileRow;

// A tag filter as the tag repository makes one.
Scope tagScope(qint64 tagId, const QString& name) {
  // The lambda captures the tag id by value, so the filter can build its condition long after this
  // call has returned. The alias is spliced into the SQL text, while the id travels as the one
  // bound argument for the one placeholder.
  return std::make_shared<const ScopeFilter>(
      name,
      [tagId](const QString& a) {
        return SqlFragment{a + QStringLiteral(".id IN (SELECT file_id FROM file_tag WHERE tag_id = ?)"), {tagId}};
      },
      ScopeKind::tag, tagId);
}

// Gives each test a new library database in its own temporary folder, so row ids and counts start
// from nothing. The database sits in an optional because its path is known only once the folder
// exists. It is declared after the folder and so is destroyed, and its file closed, before the
// folder is removed.
class Scopes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
  }
  sqlite::Connection& db() { return m_database->connection(); }

  // The ids of the files a scope lets through, in id order.
  QList<qint64> filesWithin(const Scope& scope) {
    // The scope must not be null here, although a null scope stands for "no filter" elsewhere. The
    // alias has to be the one the query gives table file.
    const SqlFragment f = scope->forAlias(QStringLiteral("f"));
    // The constant condition 1 gives the scope's clause something to be joined to, so the query
    // needs no special case for a filter without a condition.
    sqlite::Statement s = db().prepare(("SELECT f.id FROM file f WHERE 1" + f.andClause() + " ORDER BY f.id").toStdString());
    s.bindValues(f.arguments);
    QList<qint64> ids;
    while (s.step()) ids << s.row().integer(0);
    return ids;
  }

  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
};

TEST_F(Scopes, CombiningNoneOrOneFilter) {
  const Scope tax = folderScope(QStringLiteral("Tax"));
  // Both ways of combining must agree on the trivial cases: no filter, or nulls alone, gives null,
  // and a single real filter comes back unwrapped.
  for (auto combine : {&ScopeFilter::every, &ScopeFilter::any}) {
    EXPECT_EQ(combine({}), nullptr);
    EXPECT_EQ(combine({nullptr, nullptr}), nullptr);
    EXPECT_EQ(combine({nullptr, tax}), tax);  // the very filter, not a copy
    EXPECT_EQ(combine({tax})->label(), QStringLiteral("Tax"));
  }
}

TEST_F(Scopes, CombinedFiltersKeepTheirLabelsAndArgumentOrder) {
  const Scope tax = folderScope(QStringLiteral("Tax"));
  const Scope urgent = tagScope(7, QStringLiteral("Urgent"));
  const Scope both = ScopeFilter::every({tax, urgent});
  EXPECT_EQ(both->label(), QStringLiteral("Tax · Urgent"));
  // The kind follows the first filter in the list: folder here, and tag below, where a tag filter
  // leads. A combination carries no id, even though the tag filter inside it has one.
  EXPECT_EQ(both->kind(), ScopeKind::folder);
  EXPECT_FALSE(both->id().has_value());
  SqlFragment f = both->forAlias(QStringLiteral("f"));
  // The folder test is a range and not a LIKE pattern. "0" is the character right after "/", so
  // paths between "Tax/" and "Tax0" are those that start with "Tax/": "Tax/2019" falls inside,
  // "Taxes" sorts after it and "Tax%" before it.
  EXPECT_EQ(f.text, QStringLiteral("((f.dir_path = ? OR (f.dir_path > ? AND f.dir_path < ?)) AND "
                                   "f.id IN (SELECT file_id FROM file_tag WHERE tag_id = ?))"));
  EXPECT_EQ(f.arguments, (std::vector<sqlite::Value>{QStringLiteral("Tax"), QStringLiteral("Tax/"), QStringLiteral("Tax0"),
                                                     qint64(7)}));

  const Scope either = ScopeFilter::any({urgent, tagScope(8, QStringLiteral("Later")), tax});
  EXPECT_EQ(either->label(), QStringLiteral("Urgent, Later, Tax"));
  EXPECT_EQ(either->kind(), ScopeKind::tag);
  f = either->forAlias(QStringLiteral("fi"));
  EXPECT_TRUE(f.text.startsWith(QStringLiteral("(fi.id IN (SELECT file_id FROM file_tag WHERE tag_id = ?) OR fi.id IN")));
  // One argument for each of the two tags and three for the folder range. They must follow the
  // order of the filters, because the placeholders are filled by position.
  EXPECT_EQ(f.arguments.size(), 5u);
  EXPECT_EQ(f.arguments[1], sqlite::Value(qint64(8)));

  // Nested the way the search screens combine them, on real rows.
  const qint64 a = addFile(db(), {.dir = QStringLiteral("Tax")});
  const qint64 b = addFile(db(), {.dir = QStringLiteral("Tax/2019")});
  const qint64 c = addFile(db(), {.dir = QStringLiteral("Home")});
  db().exec("INSERT INTO tag (id, tag_group, name) VALUES (7, 'free', 'Urgent'), (8, 'free', 'Later')");
  // The file in Tax/2019 gets the tag Urgent and the one in Home gets Later; the file directly in
  // Tax stays untagged.
  db().execute("INSERT INTO file_tag VALUES (?, 7), (?, 8)", b, c);
  // File a is in the folder but lacks the tag, so b alone meets both conditions.
  EXPECT_EQ(filesWithin(both), QList<qint64>({b}));
  // File a passes by its folder, c by its tag, and b by both, yet b is listed once.
  EXPECT_EQ(filesWithin(either), QList<qint64>({a, b, c}));
  // The inner filter lets b and c through, and the folder then drops c. Without parentheses around
  // the OR part, AND would bind tighter and c would slip in.
  EXPECT_EQ(filesWithin(ScopeFilter::every({ScopeFilter::any({tagScope(7, "U"), tagScope(8, "L")}), tax})),
            QList<qint64>({b}));
}

TEST_F(Scopes, AFolderFilterHoldsTheFolderAndWhatIsBelowItOnly) {
  // Near misses for the range: names that merely begin with "Tax", names with LIKE wildcards,
  // names differing in case, a non-ASCII name and the empty path of the top folder.
  const char* dirs[] = {"Tax", "Tax/2019", "Tax/2019/Q1", "Taxes", "Tax_old", "Tax%", "tax", "TAX/x", "T_x", "", "Ta",
                        "Über/a", "Über"};
  // Keyed by folder, so a folder listed twice above would lose one of its ids.
  QMap<QString, qint64> ids;
  for (const char* d : dirs) ids.insert(QString::fromUtf8(d), addFile(db(), {.dir = QString::fromUtf8(d)}));
  const struct {
    const char* folder;
    QStringList within;
  } cases[] = {
      {"Tax", {"Tax", "Tax/2019", "Tax/2019/Q1"}},
      {"Tax/2019", {"Tax/2019", "Tax/2019/Q1"}},
      {"T_x", {"T_x"}},      // "_" is no wildcard
      {"Tax%", {"Tax%"}},    // nor is "%"
      {"tax", {"tax"}},      // and case counts
      {"Über", {"Über/a", "Über"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    QList<qint64> expected;
    for (const QString& d : c.within) expected << ids.value(d);
    // filesWithin answers in id order, while a case may list its folders in any order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesWithin(folderScope(QString::fromUtf8(c.folder))), expected);
  }
  // An empty folder name still gives a real filter, not null, and it lets all the rows through,
  // including the one whose own path is empty.
  EXPECT_EQ(filesWithin(folderScope(QString())).size(), std::size(dirs));
  EXPECT_EQ(folderScope(QString())->label(), QStringLiteral("the whole library"));
}

TEST_F(Scopes, LibraryCountsCountPresentPrimaryFilesByState) {
  // The rows get the ids 1 to 8 in the order they are added to the empty database. The literal ids
  // 6, 7 and 8 further down depend on that, so a row inserted in between would shift them.
  const qint64 indexed = addFile(db(), {.dir = QStringLiteral("Tax"), .status = QStringLiteral("indexed")});
  addFile(db(), {.dir = QStringLiteral("Home"), .status = QStringLiteral("passA")});
  addFile(db(), {.dir = QStringLiteral("Tax"), .status = QStringLiteral("pending")});
  const qint64 broken = addFile(db(), {.dir = QStringLiteral("Tax"), .status = QStringLiteral("pending")});
  addFile(db(), {.dir = QStringLiteral("Home"), .status = QStringLiteral("pending")});
  // Not counted as searchable or waiting: set aside, absent, a duplicate.
  addFile(db(), {.dir = QStringLiteral("Tax"), .status = QStringLiteral("indexed"), .searchable = 0});
  addFile(db(), {.dir = QStringLiteral("Tax"), .status = QStringLiteral("pending"), .present = 0});
  addFile(db(), {.dir = QStringLiteral("Tax"), .status = QStringLiteral("indexed"), .primary = indexed});
  // The file's own status stays "pending"; this failed job is what moves it from the waiting files
  // to the unreadable ones.
  db().execute("INSERT INTO index_job (file_id, pass, state, attempts, updated_at) VALUES (?, 'A', 'failed', 3, 1)",
               broken);
  test::addChunk(db(), indexed);
  test::addChunk(db(), indexed);
  test::addChunk(db(), 8);  // a duplicate's passages are kept, but found through its primary
  test::addChunk(db(), 7);  // and so are those of a file gone from its folder
  test::addChunk(db(), 6);  // and of one set aside

  LibraryCounts counts(db());
  const Scope tax = folderScope(QStringLiteral("Tax"));
  // Files 1 (indexed) and 2 (passA): a file can be searched before it is fully indexed. Only file
  // 1 lies in Tax.
  EXPECT_EQ(counts.searchableCount(), 2);
  EXPECT_EQ(counts.searchableCount(tax), 1);
  // Files 3 and 5 wait, and of these only 3 is in Tax.
  EXPECT_EQ(counts.pendingCount(), 2);  // the failed one no longer waits
  EXPECT_EQ(counts.pendingCount(tax), 1);
  EXPECT_EQ(counts.unreadableCount(), 1);
  EXPECT_EQ(counts.unreadableCount(tax), 1);
  EXPECT_EQ(counts.unreadableCount(folderScope(QStringLiteral("Home"))), 0);
  // The passages a search finds are those of the files counted as searchable.
  EXPECT_EQ(counts.passageCount(), 2);
  // Two passages of file 1 and one each of files 6, 7 and 8. Those last three are stored but stay
  // out of passageCount.
  EXPECT_EQ(counts.storedPassageCount(), 5);
  // Files 1 to 6; the absent file 7 and the duplicate 8 are left out.
  EXPECT_EQ(counts.libraryCount(), 6);  // the set-aside file too
}

}  // namespace
}  // namespace cartolan
