// Tags on a real library file: names found case aside, counts and lists that
// leave absent files out, the outbox rows the triggers queue, and tag scopes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <ostream>

#include "data/cartolan_database.h"
#include "data/sqlite/sqlite_error.h"
#include "data/tag_repository.h"
#include "library_rows.h"

namespace cartolan {

// Runs the tag repository against a new database in a temporary folder for each test, and checks
// its results both through the repository and by SQL on the tables beneath. The fixture adds its
// four file rows in a fixed order, so the tests can write file ids 1 to 4 as literals. Changes
// queued for sync are read back as sorted text; tests that compare them first empty the outbox, or
// count what their setup queued. The printer makes a failed comparison show a tag's fields.
void PrintTo(const Tag& tag, std::ostream* os) {
  *os << "{" << tag.id << ", " << tag.name.toStdString() << ", " << tag.fileCount << "}";
}

namespace {

class Tags : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
    m_repo.emplace(db());
    // Files 1 to 4; the last is absent: its folder was not found by the last scan.
    test::addFile(db(), {.name = QStringLiteral("b.pdf"), .size = 300});
    // Names and sizes give different orders on purpose: by name the ids run 2, 1, 3, by size 2, 3,
    // 1, so a list sorted by the wrong column cannot match.
    test::addFile(db(), {.name = QStringLiteral("a.pdf"), .size = 100});
    test::addFile(db(), {.name = QStringLiteral("c.pdf"), .size = 200});
    test::addFile(db(), {.present = 0, .name = QStringLiteral("gone.pdf")});
  }

  sqlite::Connection& db() { return m_database->connection(); }
  TagRepository& repo() { return *m_repo; }

  // The outbox as "entity gone file_id other_id".
  QStringList outbox() {
    // Joining text with NULL gives NULL in SQL, hence the '-' for a missing id. Rows are sorted as
    // text, not in the order they were queued.
    QStringList rows;
    sqlite::Statement s = db().prepare(
        "SELECT entity || ' ' || gone || ' ' || ifnull(file_id, '-') || ' ' || ifnull(other_id, '-') AS r"
        " FROM sync_outbox ORDER BY r");
    while (s.step()) rows << s.row().text("r");
    return rows;
  }
  void clearOutbox() { db().exec("DELETE FROM sync_outbox"); }
  qint64 tagCount() { return db().queryInteger("SELECT count(*) FROM tag"); }
  static QStringList names(const QList<Tag>& tags) {
    QStringList out;
    for (const Tag& t : tags) out << t.name;
    return out;
  }

  // Members are destroyed in reverse order: the repository goes before the database whose
  // connection it was given, and the database closes before its folder is removed.
  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
  std::optional<TagRepository> m_repo;
};

TEST_F(Tags, CreateFindsAFreeTagCaseAsideAndStoresNewNamesTrimmedAsTyped) {
  // Shares its letters with the "READ" case below but sits in another group, so a lookup that
  // ignored the group would return this row.
  db().exec("INSERT INTO tag (tag_group, name) VALUES ('status', 'read')");
  const qint64 tax = repo().create(QStringLiteral("Tax Return"));
  const qint64 ete = repo().create(QStringLiteral("  Été 2024\t"));
  const qint64 fur = repo().create(QStringLiteral("Über"));
  const qint64 before = tagCount();

  const struct {
    const char* name;
    QString typed;
    qint64 id;  // 0: a new tag
  } cases[] = {
      {"ASCII case and spaces aside", QStringLiteral("  tAX rETURN "), tax},
      {"the same non-ASCII name", QStringLiteral(" Été 2024 "), ete},
      {"an accented capital is not folded", QStringLiteral("été 2024"), 0},
      {"only ASCII letters are folded", QStringLiteral("über"), 0},
      {"a tag of another group is not a free tag", QStringLiteral("READ"), 0},
  };
  // Three of the five cases expect a new tag, so the final count must be three above the count
  // taken before the loop.
  qint64 added = 0;
  for (const auto& c : cases) {
    // Tags made by earlier cases stay in the table, so a name expected to be new must also differ
    // from the new names above it.
    const qint64 id = repo().create(c.typed);
    if (c.id != 0) {
      EXPECT_EQ(id, c.id) << c.name;
    } else {
      ++added;
      EXPECT_NE(id, tax) << c.name;
      EXPECT_NE(id, ete) << c.name;
      EXPECT_NE(id, fur) << c.name;
      EXPECT_EQ(db().queryValue("SELECT name FROM tag WHERE id = ?", id), sqlite::Value(c.typed.trimmed()))
          << c.name;
    }
  }
  // Catches a create that returns the right id but still inserts a row.
  EXPECT_EQ(tagCount(), before + added);
  // The ASCII letters of a name with accents are still folded.
  EXPECT_EQ(repo().create(QStringLiteral("ÉTÉ 2024")), repo().create(QStringLiteral("ÉtÉ 2024")));
  EXPECT_EQ(db().queryValue("SELECT name || '|' || show_on_rows || '|' || ifnull(colour, '-') FROM tag WHERE id = ?",
                            ete),
            sqlite::Value(QStringLiteral("Été 2024|1|-")));
}

TEST_F(Tags, CountsAndListsLeaveAbsentFilesOut) {
  // Made out of order and in mixed case: sorting by bytes would put "Banana" before "apple", since
  // capitals come first in ASCII.
  const qint64 banana = repo().create(QStringLiteral("Banana"));
  const qint64 apple = repo().create(QStringLiteral("apple"));
  const qint64 cherry = repo().create(QStringLiteral("cherry"));
  // A tag outside the free group: the full list below leaves it out, while a lookup by id and a
  // file's own tags include it.
  db().exec("INSERT INTO tag (id, tag_group, name) VALUES (50, 'status', 'Aardvark status')");
  for (qint64 file : {1, 2, 3, 4}) repo().apply(banana, file);
  repo().apply(apple, 4);
  repo().apply(50, 1);

  // Banana is on four files but counts 3, as file 4 is absent. Apple is only on file 4, so it
  // counts 0 and is still listed.
  EXPECT_EQ(repo().all(), (QList<Tag>{{apple, "apple", 0}, {banana, "Banana", 3}, {cherry, "cherry", 0}}));
  EXPECT_EQ(repo().byId(banana), (Tag{banana, "Banana", 3}));
  EXPECT_EQ(repo().byId(50), (Tag{50, "Aardvark status", 1}));
  EXPECT_EQ(repo().byId(999), std::nullopt);
  // A file's own tags carry no count: Banana shows 0 here, although it counts 3 above.
  EXPECT_EQ(repo().tagsOf(1), (QList<Tag>{{50, "Aardvark status", 0}, {banana, "Banana", 0}}));
  EXPECT_EQ(repo().tagsOf(4), (QList<Tag>{{apple, "apple", 0}, {banana, "Banana", 0}}));
  // The absent file keeps its links for when it comes back.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file_tag WHERE file_id = 4"), 2);

  const struct {
    FileSort sort;
    bool descending;
    QList<qint64> ids;
  } orders[] = {
      {FileSort::name, false, {2, 1, 3}},
      {FileSort::name, true, {3, 1, 2}},
      {FileSort::size, false, {2, 3, 1}},
      {FileSort::size, true, {1, 3, 2}},
  };
  for (const auto& o : orders)
    EXPECT_EQ(repo().fileIds(banana, o.descending, o.sort), o.ids) << nameOf(o.sort).toStdString() << o.descending;
  EXPECT_TRUE(repo().fileIds(apple, false, FileSort::name).isEmpty());
}

TEST_F(Tags, PuttingOnAndTakingOffQueueOneOutboxRowPerPair) {
  const qint64 tag = repo().create(QStringLiteral("later"));
  clearOutbox();

  // Toggle returns the state after the change: true when the tag is now on the file, false when it
  // is now off.
  EXPECT_TRUE(repo().toggle(tag, 1));
  EXPECT_EQ(outbox(), QStringList{"file_tag 0 1 " + QString::number(tag)});
  EXPECT_FALSE(repo().toggle(tag, 1));
  // The second toggle turns the pair's waiting row from gone 0 to gone 1. Comparing the whole list
  // shows that no second row was added.
  EXPECT_EQ(outbox(), QStringList{"file_tag 1 1 " + QString::number(tag)});
  EXPECT_TRUE(repo().tagsOf(1).isEmpty());
  // Put on again, the pair's row says so again: a stale "gone" row would make
  // the other devices take the tag off.
  EXPECT_TRUE(repo().toggle(tag, 1));
  EXPECT_EQ(outbox(), QStringList{"file_tag 0 1 " + QString::number(tag)});
  repo().remove(tag, 1);

  repo().apply(tag, 2);
  // Emptied while the tag is on file 2, so that a row queued by the repeated apply would show.
  clearOutbox();
  repo().apply(tag, 2);  // already on
  EXPECT_TRUE(outbox().isEmpty());
  repo().remove(tag, 3);  // never on
  EXPECT_TRUE(outbox().isEmpty());
  repo().rename(tag, QStringLiteral("Later"));
  EXPECT_TRUE(outbox().isEmpty());

  // The take-off is queued although the pair's earlier row was cleared: the row follows from the
  // link really going, not from an older row being there.
  repo().remove(tag, 2);
  EXPECT_EQ(outbox(), QStringList{"file_tag 1 2 " + QString::number(tag)});

  // The sync client applying another device's changes queues nothing.
  clearOutbox();
  CartolanDatabase::whileApplying(db(), [&] {
    // An odd number of toggles leaves the tag on file 3, so the check after the block can tell
    // that the changes took effect although none was queued.
    EXPECT_TRUE(repo().toggle(tag, 3));
    EXPECT_FALSE(repo().toggle(tag, 3));
    EXPECT_TRUE(repo().toggle(tag, 3));
  });
  EXPECT_TRUE(outbox().isEmpty());
  EXPECT_EQ(repo().tagsOf(3).size(), 1);
}

TEST_F(Tags, DeletingATagTakesItOffEveryFileAndQueuesNothing) {
  const qint64 keep = repo().create(QStringLiteral("keep"));
  const qint64 drop = repo().create(QStringLiteral("drop"));
  // File 4 is absent, and its link must go too. That is why the links are counted in the table
  // below, where absent files are not left out.
  for (qint64 file : {1, 2, 4}) repo().apply(drop, file);
  repo().apply(keep, 1);
  // The applies above queued rows of their own. Without this the empty outbox below would not show
  // what the deletion itself queues.
  clearOutbox();

  repo().deleteTag(drop);
  EXPECT_EQ(names(repo().all()), QStringList{"keep"});
  EXPECT_EQ(repo().tagsOf(1), (QList<Tag>{{keep, "keep", 0}}));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file_tag WHERE tag_id = ?", drop), 0);
  EXPECT_TRUE(outbox().isEmpty());
  EXPECT_EQ(repo().scope(drop), nullptr);
}

TEST_F(Tags, ADeletedTagLeavesNoWaitingChangeForTheNextTagWithItsId) {
  const qint64 keep = repo().create(QStringLiteral("keep"));
  const qint64 drop = repo().create(QStringLiteral("drop"));
  repo().apply(drop, 1);
  repo().apply(drop, 2);
  // Leaves three waiting rows: drop put on file 1, drop taken off file 2, and keep put on file 2.
  repo().remove(drop, 2);  // the take-off waits to be sent
  repo().apply(keep, 2);
  ASSERT_EQ(outbox().size(), 3);

  repo().deleteTag(drop);
  const QStringList onlyKeep = {"file_tag 0 2 " + QString::number(keep)};
  EXPECT_EQ(outbox(), onlyKeep);
  const qint64 fresh = repo().create(QStringLiteral("fresh"));
  // The case depends on this: SQLite can hand out the highest row id again once its row is gone. A
  // leftover "gone" row for file 2 would then speak of the new tag.
  ASSERT_EQ(fresh, drop);
  EXPECT_EQ(outbox(), onlyKeep);
  EXPECT_TRUE(repo().tagsOf(1).isEmpty());
}

TEST_F(Tags, RenameTrimsAndRefusesOnlyAnExactTwin) {
  const qint64 tax = repo().create(QStringLiteral("Tax"));
  const qint64 other = repo().create(QStringLiteral("Other"));
  repo().rename(other, QStringLiteral("  Receipts "));
  EXPECT_EQ(repo().byId(other)->name, QStringLiteral("Receipts"));
  try {
    repo().rename(other, QStringLiteral(" Tax "));
    ADD_FAILURE() << "a second tag named Tax was accepted";
  } catch (const sqlite::Error& e) {
    // The refusal is the table's unique constraint surfacing as an exception, and the name read
    // back afterwards is still the old one.
    EXPECT_EQ(e.extendedCode(), SQLITE_CONSTRAINT_UNIQUE);
  }
  EXPECT_EQ(repo().byId(other)->name, QStringLiteral("Receipts"));
  // "TAX" and "Tax" differ in bytes, so the rename passes, although create would treat them as the
  // same name.
  repo().rename(other, QStringLiteral("TAX"));
  QStringList both = names(repo().all());  // equal under NOCASE, so in either order
  // This sort is case-sensitive and puts "TAX" first, as 'A' comes before 'a', which gives the
  // comparison a fixed order.
  both.sort();
  EXPECT_EQ(both, (QStringList{"TAX", "Tax"}));
  EXPECT_EQ(repo().create(QStringLiteral("tax")), tax);  // the older of the two
}

TEST_F(Tags, ScopeNarrowsAQueryToTheTaggedFiles) {
  const qint64 tag = repo().create(QStringLiteral("Receipts"));
  const qint64 other = repo().create(QStringLiteral("Other"));
  repo().apply(tag, 1);
  repo().apply(tag, 3);
  repo().apply(other, 2);

  const Scope scope = repo().scope(tag);
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->label(), QStringLiteral("Receipts"));
  EXPECT_EQ(scope->kind(), ScopeKind::tag);
  EXPECT_EQ(scope->id(), tag);
  const SqlFragment fragment = scope->forAlias(QStringLiteral("fi"));
  EXPECT_EQ(fragment.text, QStringLiteral("fi.id IN (SELECT file_id FROM file_tag WHERE tag_id = ?)"));
  EXPECT_EQ(fragment.arguments, (std::vector<sqlite::Value>{tag}));

  // Spliced after a placeholder of the query's own, as the searches do.
  const SqlFragment f = scope->forAlias(QStringLiteral("f"));
  sqlite::Statement s = db().prepare(
      (QStringLiteral("SELECT group_concat(f.id) FROM (SELECT * FROM file ORDER BY id) f WHERE f.size_bytes > ?") +
       f.andClause())
          .toStdString());
  // Placeholders count from left to right: the size limit is 1, so the scope's arguments start at
  // 2. The ordered subquery is there to make the joined ids come out as "1,3".
  s.bind(1, 150);
  s.bindValues(f.arguments, 2);
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.row().text(0), QStringLiteral("1,3"));

  // The label stays what it was when the scope was made.
  repo().rename(tag, QStringLiteral("Bills"));
  EXPECT_EQ(scope->label(), QStringLiteral("Receipts"));
  EXPECT_EQ(repo().scope(tag)->label(), QStringLiteral("Bills"));
}

}  // namespace
}  // namespace cartolan
