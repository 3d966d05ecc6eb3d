// Applying folder scans to the file rows, duplicates, re-reads, forgetting and
// setting aside folders, on a real library file.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>
#include <mutex>
#include <optional>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/folder_removal.h"
#include "data/job_queue.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/statement.h"
#include "schema_dump.h"
#include "support/run_task.h"
#include "value_printers.h"

namespace cartolan {
namespace {

using sqlite::Connection;

// A file as the scanner of grant 1 ("/d") reports it.
ScanEntry entry(const QString& relPath, qint64 size = 100, qint64 modified = 5000) {
  // For "a/b.pdf" this gives the uri "/d/a/b.pdf" and the name "b.pdf"; without a slash the name
  // is the whole path. The fixed default size and time make a repeated entry look unchanged, and
  // make equal names in two folders look like the same file.
  return {QStringLiteral("/d/") + relPath, relPath, relPath.section(QLatin1Char('/'), -1), size, modified};
}

// The fixture opens a library file in a temporary directory with two folder grants, 1 at /d and 2
// at /e. The helpers write rows with plain SQL where a test needs a state that a scan alone does
// not produce.
class FileRepositoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
    db().exec(
        "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, '/d', 'D', 1), (2, '/e', 'E', 1)");
  }

  Connection& db() { return m_database->connection(); }
  // Every call of the clock is a millisecond later, and every scan a second later.
  FileRepository repo() {
    // Each call builds a new repository, but all of them share m_time through the captured
    // fixture, so time runs on from one to the next. The counter rises before it is returned:
    // after setting it to 50000, the first reading is 50001.
    return FileRepository(db(), [this] { return ++m_time; });
  }
  ScanStats scan(const QList<ScanEntry>& entries, qint64 grant = 1) {
    m_time += 1000;
    return repo().applyScan(grant, entries);
  }

  qint64 idOf(const QString& uri) {
    // A uri without a row gives 0, which the tests use to check that a file was not recorded.
    return db().queryInteger("SELECT id FROM file WHERE uri = ?", uri);
  }
  qint64 integer(qint64 fileId, const char* column) {
    // The column name is pasted into the statement, because a placeholder can stand for a value
    // but not for a column.
    return db().queryInteger("SELECT " + std::string(column) + " FROM file WHERE id = ?", fileId);
  }
  QString text(qint64 fileId, const char* column) {
    // The column is pasted in as SQL, so a whole expression works as well. The result must be text
    // or NULL: std::get throws on an integer, so number columns go through integer() or are joined
    // into a string first. A missing row and a NULL both read as "NULL".
    auto v = db().queryValue("SELECT " + std::string(column) + " FROM file WHERE id = ?", fileId);
    return v && !sqlite::isNull(*v) ? std::get<QString>(*v) : QStringLiteral("NULL");
  }

  // Passages with their full-text rows, as the chunk store writes them.
  void addPassages(qint64 fileId, int count) {
    for (int i = 0; i < count; ++i) {
      // The next ord is the number of passages the file already has, so a second call carries on
      // the numbering: after two passages, 0 and 1, the next one is 2.
      const qint64 ord = db().queryInteger("SELECT count(*) FROM chunk WHERE file_id = ?", fileId);
      db().execute(
          "INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) VALUES (?, ?, 'text', x'1f8b', 10)", fileId, ord);
      // The full-text row takes the passage's id as its rowid. This has to follow the chunk insert
      // directly, since any insert in between would change lastInsertId.
      db().execute("INSERT INTO chunk_fts (rowid, text) VALUES (?, 'harbour tide')", db().lastInsertId());
    }
  }
  QList<qint64> ids(std::string_view sql) {
    QList<qint64> result;
    sqlite::Statement statement = db().prepare(sql);
    while (statement.step()) result << statement.row().integer(0);
    return result;
  }
  // The full-text table keeps its rows by passage id; a row left behind would
  // find a passage that no longer exists, or a later one that took its id.
  void expectFullTextMatchesPassages() {
    // Comparing the two sorted id lists catches both a full-text row without a passage and a
    // passage without a full-text row.
    EXPECT_EQ(ids("SELECT rowid FROM chunk_fts ORDER BY rowid"), ids("SELECT id FROM chunk ORDER BY id"));
  }
  // Everything a read left on a file, and what the user hung on it.
  void addReadResults(qint64 fileId) {
    // A file treated this way has two passages, one page, one image, one vector and a finished
    // pass A job. The content hash is built from the row id, so two files prepared here never
    // share one.
    addPassages(fileId, 2);
    db().execute("INSERT INTO page (file_id, page_no, text_source) VALUES (?, 1, 'text')", fileId);
    db().execute("INSERT INTO image (file_id, page_no, x, y, w, h) VALUES (?, 1, 0, 0, 1, 1)", fileId);
    db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'm', 1, 1.0, x'01')", fileId);
    db().execute("INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (?, 'A', 'done', 1)", fileId);
    db().execute(
        "UPDATE file SET index_status = 'indexed', pages_done = 3, deep_pages = 3, page_count = 3,"
        " text_layer_pages = 3, scanned_pages = 0, indexed_at = 7, content_hash = 'h' || id,"
        " content_hash_recipe = 2 WHERE id = ?",
        fileId);
  }
  qint64 addNote(qint64 fileId, const std::optional<QString>& key) {
    // Without a key the note is tied to the file by its row id alone. With one it can still name
    // its content after the row is gone, and the tests on forgetting depend on that difference.
    db().execute(
        "INSERT INTO note (target_kind, target_id, target_key, text, created_at, updated_at)"
        " VALUES ('file', ?, ?, 'remember', 1, 1)",
        fileId, key);
    return db().lastInsertId();
  }
  void addTagAndCategory(qint64 fileId) {
    // The tag and the category are shared by all files of a test. ON CONFLICT DO NOTHING lets this
    // be called for a second file without failing on the rows that are already there.
    db().exec("INSERT INTO tag (id, tag_group, name) VALUES (1, 'free', 'later') ON CONFLICT DO NOTHING;"
              "INSERT INTO category (id, name) VALUES (1, 'Taxes') ON CONFLICT DO NOTHING");
    db().execute("INSERT INTO file_tag (file_id, tag_id) VALUES (?, 1)", fileId);
    db().execute("INSERT INTO file_category (file_id, category_id) VALUES (?, 1)", fileId);
  }
  qint64 count(std::string_view sql, qint64 fileId) { return db().queryInteger(sql, fileId); }
  qint64 linksOf(qint64 fileId) {
    // ?1 is used three times but bound once. A file with the tag, the category and one note comes
    // to 3.
    return count("SELECT (SELECT count(*) FROM file_tag WHERE file_id = ?1) +"
                 " (SELECT count(*) FROM file_category WHERE file_id = ?1) +"
                 " (SELECT count(*) FROM note WHERE target_kind = 'file' AND target_id = ?1)",
                 fileId);
  }
  // Link changes waiting in the sync outbox for the file.
  qint64 waitingLinksOf(qint64 fileId) {
    // The tests never write to the outbox themselves. The plain inserts in addTagAndCategory are
    // enough to put two rows there for the file, one for each link.
    return count("SELECT count(*) FROM sync_outbox WHERE entity IN ('file_tag', 'file_category') AND file_id = ?",
                 fileId);
  }
  qint64 grantFileCount(qint64 grant = 1) {
    // This is the count stored on the grant, not one made here, so the tests see whether each
    // operation keeps it in step with the file rows.
    return db().queryInteger("SELECT file_count FROM folder_grant WHERE id = ?", grant);
  }

  // The directory is declared before the database, so it is destroyed after it: the library is
  // closed before its file is deleted.
  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
  qint64 m_time = 1'000'000;
};

TEST(ScanEntryTest, DerivesFolderAndBaseName) {
  struct Case {
    const char* relPath;
    const char* dirPath;
    const char* baseName;
  };
  // Only the last suffix is cut and the rest is lower-cased, accented letters included: "a.b.txt"
  // gives "a.b" and "Été.Pdf" gives "été". The leading dot of ".profile" does not start a suffix,
  // while the closing dot of "name." is dropped. The folder path keeps its case.
  const Case cases[] = {
      {"Report.PDF", "", "report"},          {"a/b/a.b.txt", "a/b", "a.b"},   {"x/.profile", "x", ".profile"},
      {"README", "", "readme"},              {"Ünïcode/Été.Pdf", "Ünïcode", "été"}, {"dots./name.", "dots.", "name"},
  };
  for (const Case& c : cases) {
    const ScanEntry e = entry(QString::fromUtf8(c.relPath));
    EXPECT_EQ(e.dirPath(), QString::fromUtf8(c.dirPath)) << c.relPath;
    EXPECT_EQ(e.baseName(), QString::fromUtf8(c.baseName)) << c.relPath;
  }
  // The values are given by position. The fifth, 9, is folderSkipped, which the text leaves out,
  // so the number after 4 in the output is the absent count 5.
  ScanStats stats{1, 2, 3, 4, 9, 5, 6, 7};
  EXPECT_EQ(stats.toString(), QStringLiteral("added=1 changed=2 unchanged=3 skipped=4 absent=5 returned=6 moved=7"));
}

TEST_F(FileRepositoryTest, FreshScanRecordsIndexableFilesOnly) {
  // A row of an earlier build for a format the library no longer reads.
  db().exec(
      "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at) VALUES (1, '/d/old.xyz', 'old.xyz', '', 'old', 'old.xyz', 'xyz',"
      " 1, 1, 1, 1)");
  const ScanStats stats =
      scan({entry("Papers/2019/Report.Final.PDF", 4096, 77), entry("notes.txt"), entry("old.xyz"),
            entry("archive.zip"), entry("README")});
  // The zip, the README and old.xyz are the three skipped entries. old.xyz is also the one absent
  // file: a scan entry in a format that is not read does not count as seeing its stored row.
  EXPECT_EQ(stats, (ScanStats{.added = 2, .skipped = 3, .absent = 1}));

  const qint64 id = idOf("/d/Papers/2019/Report.Final.PDF");
  EXPECT_EQ(text(id, "rel_path"), "Papers/2019/Report.Final.PDF");
  EXPECT_EQ(text(id, "dir_path"), "Papers/2019");
  EXPECT_EQ(text(id, "base_name"), "report.final");
  EXPECT_EQ(text(id, "display_name"), "Report.Final.PDF");
  EXPECT_EQ(text(id, "ext"), "pdf");
  EXPECT_EQ(text(id, "index_status"), "pending");
  EXPECT_EQ(integer(id, "size_bytes"), 4096);
  EXPECT_EQ(integer(id, "modified_at"), 77);
  EXPECT_EQ(integer(id, "present"), 1);
  // The clock moves on at each reading, so equal times mean that the scan stamped both columns
  // from a single reading.
  EXPECT_EQ(integer(id, "first_seen_at"), integer(id, "last_seen_at"));
  EXPECT_EQ(integer(id, "folder_grant_id"), 1);
  EXPECT_EQ(idOf("/d/archive.zip"), 0);
  EXPECT_EQ(integer(idOf("/d/old.xyz"), "present"), 0);
  EXPECT_EQ(grantFileCount(), 2);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM index_job"), 0);  // the survey queues them
}

TEST_F(FileRepositoryTest, EmptyScanMarksEverythingAbsentAndALaterScanBringsItBackIntact) {
  const QList<ScanEntry> files = {entry("a.pdf"), entry("sub/b.docx"), entry("sub/c.png")};
  scan(files);
  // Only this file gets read results, a note and links. They let the test tell a row that was kept
  // and marked from one that was deleted and added again.
  const qint64 a = idOf("/d/a.pdf");
  addReadResults(a);
  addNote(a, std::nullopt);
  addTagAndCategory(a);
  // Taken after one scan, while each row still has equal first and last seen times. That is why
  // evening out those two columns at the end is enough to compare the dumps.
  const QString before = test::contentDump(db());

  EXPECT_EQ(scan({}), (ScanStats{.absent = 3}));
  EXPECT_EQ(grantFileCount(), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE present = 0"), 3);
  EXPECT_EQ(scan({}), ScanStats{});  // already absent: nothing counted again

  EXPECT_EQ(scan(files), (ScanStats{.returned = 3}));
  EXPECT_EQ(grantFileCount(), 3);
  EXPECT_EQ(text(a, "index_status"), "indexed");
  EXPECT_EQ(count("SELECT count(*) FROM chunk WHERE file_id = ?", a), 2);
  // The tag, the category and the note are all still on the same row id.
  EXPECT_EQ(linksOf(a), 3);
  expectFullTextMatchesPassages();
  EXPECT_EQ(scan(files), (ScanStats{.unchanged = 3}));

  // Apart from the scan times, the library is as it was before the drive went away.
  db().exec("UPDATE file SET last_seen_at = first_seen_at");
  EXPECT_EQ(test::contentDump(db()), before);
}

// A file that is not there is no work to do: a scan that finds it gone, or
// a read that finds it gone (markMissing), drops its waiting quick-read job,
// so that nothing claims it, charges it an attempt or counts it as waiting;
// a finished or failed job keeps what it says. A later scan that sees the
// file again queues it afresh.
TEST_F(FileRepositoryTest, AFileGoneFromItsFolderLeavesTheQuickReadsQueue) {
  // Five files cover the states a job can be in when its file disappears: waiting untouched,
  // waiting after one attempt, done, failed, and waiting in a subfolder.
  scan({entry("waiting.pdf"), entry("retrying.pdf"), entry("read.pdf"), entry("failed.pdf"), entry("sub/gone.pdf")});
  const qint64 waiting = idOf("/d/waiting.pdf");
  const qint64 retrying = idOf("/d/retrying.pdf");
  const qint64 read = idOf("/d/read.pdf");
  const qint64 failed = idOf("/d/failed.pdf");
  const qint64 gone = idOf("/d/sub/gone.pdf");
  // This gives each pending file a queued job. The updates below then move the others out of that
  // plain state; "retrying" stays queued and only carries an earlier attempt.
  JobQueue(db()).enqueuePendingForGrant(1);
  db().execute("UPDATE index_job SET attempts = 1, last_error = 'busy' WHERE file_id = ?", retrying);
  db().execute("UPDATE index_job SET state = 'done' WHERE file_id = ?", read);
  db().execute("UPDATE index_job SET state = 'failed', attempts = 3, last_error = 'bad' WHERE file_id = ?", failed);
  // A missing job reads as "none", which keeps a deleted job apart from one that is in some state.
  const auto state = [&](qint64 file) {
    const std::optional<sqlite::Value> v = db().queryValue("SELECT state FROM index_job WHERE file_id = ?", file);
    return v ? std::get<QString>(*v) : QStringLiteral("none");
  };

  // Everything but the one still waiting is gone from the folder.
  EXPECT_EQ(scan({entry("waiting.pdf")}).absent, 4);
  EXPECT_EQ(state(waiting), "queued");
  // An attempt already made does not save the job. What counts is that its state was still queued,
  // while the done and failed rows below stay although their files are gone too.
  EXPECT_EQ(state(retrying), "none");
  EXPECT_EQ(state(read), "done");
  EXPECT_EQ(state(failed), "failed");
  EXPECT_EQ(state(gone), "none");
  JobQueue queue(db());
  // Only one queued job is left, so the first claim must return it and the second must find
  // nothing.
  const std::optional<IndexJob> first = queue.claimNext();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->fileId, waiting);
  EXPECT_FALSE(queue.claimNext().has_value()) << "nothing gone is claimed";

  // Back again: queued afresh, with no attempt charged.
  scan({entry("waiting.pdf"), entry("retrying.pdf"), entry("sub/gone.pdf")});
  JobQueue(db()).enqueuePendingForGrant(1);
  EXPECT_EQ(count("SELECT attempts FROM index_job WHERE file_id = ?", retrying), 0);
  EXPECT_EQ(state(gone), "queued");

  // A read that finds it gone marks it as the scan would, once.
  EXPECT_EQ(grantFileCount(), 3);
  // The result says whether this call changed anything: true for a file that was present, false
  // once it is already absent, and false for an id without a row. The grant's count drops from 3
  // to 2 on the first call only.
  EXPECT_TRUE(repo().markMissing(gone));
  EXPECT_EQ(integer(gone, "present"), 0);
  EXPECT_EQ(state(gone), "none");
  EXPECT_EQ(grantFileCount(), 2);
  EXPECT_FALSE(repo().markMissing(gone));
  EXPECT_FALSE(repo().markMissing(4242));
}

TEST_F(FileRepositoryTest, ChangedFileLosesWhatWasReadFromItsOldContentButKeepsTheUsersLinks) {
  scan({entry("a.pdf"), entry("b.pdf")});
  const qint64 a = idOf("/d/a.pdf");
  const qint64 b = idOf("/d/b.pdf");
  addReadResults(a);
  // The second file is prepared in the same way but does not change, so it shows that clearing the
  // first one's results touches no other file.
  addReadResults(b);
  addNote(a, QStringLiteral("ha"));
  addTagAndCategory(a);
  // These two columns do not come from the scan. They are set by hand to check that a changed size
  // leaves them alone.
  db().execute("UPDATE file SET primary_file_id = ?, author = 'Ann' WHERE id = ?", b, a);
  const qint64 firstSeen = integer(a, "first_seen_at");

  // The stored size was 100, so 101 alone marks the file as changed.
  EXPECT_EQ(scan({entry("a.pdf", 101), entry("b.pdf")}), (ScanStats{.changed = 1, .unchanged = 1}));
  // Everything derived from the old content has to go, the finished job included.
  for (const char* table : {"chunk", "page", "image", "file_vec", "index_job"})
    EXPECT_EQ(db().queryInteger("SELECT count(*) FROM " + std::string(table) + " WHERE file_id = ?", a), 0) << table;
  EXPECT_EQ(count("SELECT count(*) FROM chunk WHERE file_id = ?", b), 2);
  expectFullTextMatchesPassages();
  // These columns go back to NULL, meaning not known, while the progress counters below go back to
  // 0.
  for (const char* column : {"content_hash", "content_hash_recipe", "page_count", "text_layer_pages", "scanned_pages",
                             "indexed_at"})
    EXPECT_EQ(text(a, column), "NULL") << column;
  EXPECT_EQ(text(a, "index_status"), "pending");
  EXPECT_EQ(integer(a, "pages_done"), 0);
  EXPECT_EQ(integer(a, "deep_pages"), 0);
  EXPECT_EQ(integer(a, "total_chars"), 0);
  EXPECT_EQ(integer(a, "size_bytes"), 101);
  EXPECT_EQ(integer(a, "first_seen_at"), firstSeen);
  // The scan does not decide which file is a duplicate of which; resolveDuplicates rewrites this
  // link when it runs.
  EXPECT_EQ(integer(a, "primary_file_id"), b);
  EXPECT_EQ(text(a, "author"), "Ann");
  EXPECT_EQ(linksOf(a), 3);
  EXPECT_EQ(text(b, "index_status"), "indexed");

  // A new modified time alone counts as a change too; an absent file that
  // comes back changed is counted changed, not returned.
  scan({});
  // Both files were absent before this scan. The first has the same size but a time of 6000
  // instead of 5000 and counts as changed; the second matches its stored row and counts as
  // returned. Each is counted once.
  EXPECT_EQ(scan({entry("a.pdf", 101, 6000), entry("b.pdf")}), (ScanStats{.changed = 1, .returned = 1}));
}

TEST_F(FileRepositoryTest, MovedFileKeepsItsRowAndEverythingOnIt) {
  // The size and time of x.pdf differ from the defaults that keep.pdf uses, so the two cannot be
  // mistaken for each other.
  scan({entry("Inbox/x.pdf", 10, 1), entry("keep.pdf")});
  const qint64 x = idOf("/d/Inbox/x.pdf");
  addReadResults(x);
  addNote(x, std::nullopt);
  addTagAndCategory(x);

  // The old path is missing and a new one turns up with the same name, size and time. That is one
  // move, not one absent file and one added, and the row id with everything attached to it stays.
  EXPECT_EQ(scan({entry("Filed/2024/x.pdf", 10, 1), entry("keep.pdf")}), (ScanStats{.unchanged = 1, .moved = 1}));
  EXPECT_EQ(idOf("/d/Filed/2024/x.pdf"), x);
  EXPECT_EQ(text(x, "rel_path"), "Filed/2024/x.pdf");
  EXPECT_EQ(text(x, "dir_path"), "Filed/2024");
  EXPECT_EQ(text(x, "index_status"), "indexed");
  EXPECT_EQ(integer(x, "present"), 1);
  EXPECT_EQ(linksOf(x), 3);
  EXPECT_EQ(count("SELECT count(*) FROM chunk WHERE file_id = ?", x), 2);
  // Still two rows: the old one was rewritten with the new path, and no second one was made.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file"), 2);

  // An absent file found again elsewhere is a move too.
  scan({entry("keep.pdf")});
  EXPECT_EQ(scan({entry("Back/x.pdf", 10, 1), entry("keep.pdf")}), (ScanStats{.unchanged = 1, .moved = 1}));
  EXPECT_EQ(idOf("/d/Back/x.pdf"), x);
  EXPECT_EQ(grantFileCount(), 2);
}

TEST_F(FileRepositoryTest, NewFilesWithoutExactlyOneUnseenTwinAreAdded) {
  struct Case {
    const char* name;
    QList<ScanEntry> before;
    QList<ScanEntry> after;
    ScanStats stats;
  };
  // In place of a move, each case counts an added file and leaves the old rows as they were. A new
  // name has no twin, two twins leave no way to choose, another size means another file, and a
  // twin that is still in its place makes the new file a copy.
  const Case cases[] = {
      {"renamed in place", {entry("a/old.pdf")}, {entry("a/new.pdf")}, {.added = 1, .absent = 1}},
      {"two unseen twins",
       {entry("a/x.pdf"), entry("b/x.pdf")},
       {entry("c/x.pdf")},
       {.added = 1, .absent = 2}},
      {"same name, other size", {entry("a/x.pdf", 1)}, {entry("b/x.pdf", 2)}, {.added = 1, .absent = 1}},
      {"the twin was seen by this scan",
       {entry("a/x.pdf"), entry("other.pdf")},
       {entry("a/x.pdf"), entry("b/x.pdf")},
       {.added = 1, .unchanged = 1, .absent = 1}},
      {"twin in another grant", {entry("other.pdf")}, {entry("b/x.pdf")}, {.added = 1, .absent = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Absent rows stay in the table, so those of the previous case could otherwise serve as twins
    // in this one.
    db().exec("DELETE FROM file");
    // A twin in grant 2 is never taken for a move in grant 1.
    db().exec(
        "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at) VALUES (2, '/e/x.pdf', 'x.pdf', '', 'x', 'x.pdf', 'pdf',"
        " 100, 5000, 1, 1)");
    // The row just inserted in grant 2 has the name, size and time of the default x.pdf entries,
    // so it would match in most of these cases if grants were not kept apart. The first scan only
    // sets the scene; the counts are checked on the second.
    scan(c.before);
    EXPECT_EQ(scan(c.after), c.stats);
  }
}

TEST_F(FileRepositoryTest, RenamedFolderRewritesCategoryFolderRules) {
  db().exec("INSERT INTO category (id, name) VALUES (1, 'Tax'), (2, 'Other')");
  // The rules are laid down afresh for each case, because a rename rewrites them. They include
  // near misses: Taxi and Tax-old begin like Tax but are other folders, and the keyword Tax is not
  // a folder at all.
  const auto setRules = [&] {
    db().exec(
        "DELETE FROM category_rule;"
        "INSERT INTO category_rule (category_id, kind, value) VALUES"
        " (1, 'glob', 'Tax/**'), (1, 'glob', 'Tax/2019/*'), (1, 'glob', 'Taxi/**'), (1, 'glob', 'Tax-old/**'),"
        " (1, 'keyword', 'Tax'), (2, 'glob', 'Papers/**'), (2, 'glob', 'A_B/**'), (2, 'glob', 'AxB/**')");
  };
  // Reading by id returns the rules in the order setRules inserted them, so the lists can be
  // compared position by position.
  const auto rules = [&] {
    QStringList values;
    sqlite::Statement s = db().prepare("SELECT value FROM category_rule ORDER BY id");
    while (s.step()) values << s.row().text(0);
    return values;
  };
  const QStringList untouched = {"Tax/**", "Tax/2019/*", "Taxi/**", "Tax-old/**", "Tax", "Papers/**", "A_B/**", "AxB/**"};
  struct Case {
    const char* name;
    QList<ScanEntry> before;
    QList<ScanEntry> after;
    QStringList rules;
  };
  // A rename needs all files of the old folder to have gone to one new place. From Papers/2019/Tax
  // to Archive/2019/Tax the shared ending falls away, which leaves Papers renamed to Archive; the
  // rule for a top-level Tax stays. In LIKE an underscore matches any one character, so A_B taken
  // as a pattern would also hit the rule for AxB.
  const Case cases[] = {
      {"Tax renamed Taxes",
       {entry("Tax/a.pdf"), entry("Tax/2019/b.pdf"), entry("Taxi/c.pdf")},
       {entry("Taxes/a.pdf"), entry("Taxes/2019/b.pdf"), entry("Taxi/c.pdf")},
       {"Taxes/**", "Taxes/2019/*", "Taxi/**", "Tax-old/**", "Tax", "Papers/**", "A_B/**", "AxB/**"}},
      {"a file still lies under Tax",
       {entry("Tax/a.pdf"), entry("Tax/2019/b.pdf")},
       {entry("Taxes/a.pdf"), entry("Tax/2019/b.pdf")},
       untouched},
      {"Tax's files went to two places",
       {entry("Tax/a.pdf"), entry("Tax/b.pdf")},
       {entry("Taxes/a.pdf"), entry("Money/b.pdf")},
       untouched},
      {"a renamed parent found through its shared subfolders",
       {entry("Papers/2019/Tax/a.pdf")},
       {entry("Archive/2019/Tax/a.pdf")},
       {"Tax/**", "Tax/2019/*", "Taxi/**", "Tax-old/**", "Tax", "Archive/**", "A_B/**", "AxB/**"}},
      {"a folder name holding a LIKE wildcard matches only itself",
       {entry("A_B/a.pdf")},
       {entry("C/a.pdf")},
       {"Tax/**", "Tax/2019/*", "Taxi/**", "Tax-old/**", "Tax", "Papers/**", "C/**", "AxB/**"}},
      {"out of the top level is no rename", {entry("a.pdf")}, {entry("Tax2/a.pdf")}, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Leftover rows of the case before would count as files that had moved or stayed behind, and
    // so change what looks like a rename.
    db().exec("DELETE FROM file");
    setRules();
    scan(c.before);
    scan(c.after);
    EXPECT_EQ(rules(), c.rules);
  }
}

TEST_F(FileRepositoryTest, SkippedFoldersAreNotRecordedAndTheirStoredRowsGo) {
  // This scan runs before there are any rules, so files under Private get rows that the next scan
  // has to remove.
  scan({entry("Private/a.pdf"), entry("Private/Keep/b.pdf"), entry("Private/Old/c.pdf"), entry("Public/d.pdf")});
  const qint64 a = idOf("/d/Private/a.pdf");
  const qint64 c = idOf("/d/Private/Old/c.pdf");
  addReadResults(a);
  addReadResults(c);
  addReadResults(idOf("/d/Public/d.pdf"));
  // The nearest rule decides: Private/Keep is read although it lies inside Private, while
  // Private/Old has no rule of its own and follows Private.
  db().exec(
      "INSERT INTO folder_rule (folder_grant_id, dir_path, decided_at, mode) VALUES"
      " (1, 'Private', 1, 'skip'), (1, 'Private/Keep', 1, 'read')");
  ASSERT_EQ(repo().folderRulesOf(1),
            FolderRuleSet({{"Private", FolderMode::skip}, {"Private/Keep", FolderMode::read}}));

  // c.pdf is no longer on disk; its stored row goes all the same.
  const ScanStats stats = scan({entry("Private/a.pdf"), entry("Private/New/e.pdf"), entry("Private/Keep/b.pdf"),
                                entry("Public/d.pdf"), entry("Private/x.zip")});
  // Keep/b.pdf and Public/d.pdf are the two unchanged files. The zip counts under skipped for its
  // format even though it lies in a skipped folder. c.pdf is not counted as absent, because its
  // row is deleted rather than marked.
  EXPECT_EQ(stats, (ScanStats{.unchanged = 2, .skipped = 1, .folderSkipped = 4}));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file"), 2);
  EXPECT_EQ(idOf("/d/Private/New/e.pdf"), 0);
  EXPECT_NE(idOf("/d/Private/Keep/b.pdf"), 0);
  EXPECT_EQ(grantFileCount(), 2);
  expectFullTextMatchesPassages();
  // Three files had two passages each; only those of Public/d.pdf are left.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk"), 2);
}

TEST_F(FileRepositoryTest, FailureInTheMiddleOfAScanLeavesTheLibraryAsItWas) {
  // The folder rule is inserted without a mode, and such a rule skips its folder.
  db().exec("INSERT INTO category (id, name) VALUES (1, 'Tax');"
            "INSERT INTO category_rule (category_id, kind, value) VALUES (1, 'glob', 'Tax/**');"
            "INSERT INTO folder_rule (folder_grant_id, dir_path, decided_at) VALUES (1, 'Skip', 1)");
  scan({entry("Tax/a.pdf"), entry("b.pdf"), entry("c.pdf"), entry("gone.pdf")});
  // This row is written directly, because a scan under the rule above would not record a file in
  // Skip.
  db().exec("INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
            " modified_at, first_seen_at, last_seen_at) VALUES (1, '/d/Skip/s.pdf', 'Skip/s.pdf', 'Skip', 's',"
            " 's.pdf', 'pdf', 1, 1, 1, 1)");
  addReadResults(idOf("/d/b.pdf"));
  addReadResults(idOf("/d/Skip/s.pdf"));
  // The dump is the yardstick for all three failures: after each one the library must match it
  // exactly, seen times included.
  const QString before = test::contentDump(db());

  // Moves, a change, a new file, an absent one and a forgotten folder, with a
  // failure in the entries, in the rewriting of a renamed folder's rules and
  // in forgetting the skipped folder.
  const QList<ScanEntry> entries = {entry("Taxes/a.pdf"), entry("b.pdf", 1), entry("new.pdf"), entry("c.pdf"),
                                    entry("fails.pdf")};
  // Each trigger aborts a different step: inserting one particular new file, rewriting a rule
  // after the rename, and deleting the row in the skipped folder. TEMP triggers belong to the
  // connection and are not stored in the library file.
  const char* failures[] = {
      "CREATE TEMP TRIGGER fail BEFORE INSERT ON file WHEN NEW.rel_path = 'fails.pdf'"
      " BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TEMP TRIGGER fail BEFORE UPDATE ON category_rule BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TEMP TRIGGER fail BEFORE DELETE ON file WHEN OLD.dir_path = 'Skip'"
      " BEGIN SELECT RAISE(ABORT, 'injected'); END",
  };
  for (const char* failure : failures) {
    SCOPED_TRACE(failure);
    db().exec(failure);
    // A scan that returns normally means the trigger never fired, so that is reported as a
    // failure; otherwise the loop would prove nothing.
    try {
      scan(entries);
      ADD_FAILURE() << "the scan did not fail";
    } catch (const sqlite::Error& error) {
      // The text given to RAISE arrives as the error's message. It shows that the injected failure
      // ended the scan and not some other error.
      EXPECT_STREQ(error.what(), "injected");
    }
    // A transaction left open would take in the statements that follow, and the next scan would
    // start inside it.
    EXPECT_FALSE(db().inTransaction());
    EXPECT_EQ(test::contentDump(db()), before);
    // All three triggers share one name, so this one must go before the next can be created.
    db().exec("DROP TRIGGER fail");
  }

  // And the same scan without a failure goes through.
  EXPECT_EQ(scan(entries), (ScanStats{.added = 2, .changed = 1, .unchanged = 1, .folderSkipped = 1, .absent = 1,
                                      .moved = 1}));
  // a.pdf moved from Tax to Taxes and nothing stayed behind, so the rule follows the folder. This
  // is the step that the second trigger had stopped.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM category_rule WHERE value = 'Taxes/**'"), 1);
  expectFullTextMatchesPassages();
}

TEST_F(FileRepositoryTest, ResolveDuplicatesKeepsTheBestFormatAndFreesFormerDuplicates) {
  // Names are compared without case and within one folder. The pdf, docx and txt named report form
  // one group with the pdf first, and the epub leads the mobi. The pptx is not grouped with them,
  // and other/report.docx lies in a different folder.
  const QList<ScanEntry> files = {entry("Report.pdf"), entry("report.DOCX"), entry("REPORT.txt"),
                                  entry("Report.pptx"), entry("other/report.docx"), entry("a.epub"),
                                  entry("a.mobi")};
  scan(files);
  const qint64 pdf = idOf("/d/Report.pdf");
  const qint64 docx = idOf("/d/report.DOCX");
  const qint64 txt = idOf("/d/REPORT.txt");
  const qint64 epub = idOf("/d/a.epub");
  // A file whose reading has already begun is still set to skipped once a better format is found
  // beside it.
  db().execute("UPDATE file SET index_status = 'passA' WHERE id = ?", txt);
  // The result is the number of duplicates there are now, here the docx, the txt and the mobi, not
  // the number of rows changed by the call. Calling it again gives 3 as well.
  EXPECT_EQ(repo().resolveDuplicates(), 3);
  // primary_file_id is an integer, and text() accepts only text. Appending an empty string turns
  // it into text, and ifnull shows a missing link as "-".
  const auto state = [&](qint64 id) { return text(id, "index_status") + " " + text(id, "ifnull(primary_file_id, '-') || ''"); };
  EXPECT_EQ(state(pdf), "pending -");
  EXPECT_EQ(state(docx), "skipped " + QString::number(pdf));
  EXPECT_EQ(state(txt), "skipped " + QString::number(pdf));
  EXPECT_EQ(state(idOf("/d/Report.pptx")), "pending -");
  EXPECT_EQ(state(idOf("/d/other/report.docx")), "pending -");
  EXPECT_EQ(state(idOf("/d/a.mobi")), "skipped " + QString::number(epub));

  // Nothing changed on disk: nothing is written again.
  const qint64 writes = db().totalChanges();
  EXPECT_EQ(repo().resolveDuplicates(), 3);
  EXPECT_EQ(db().totalChanges(), writes);

  // The pdf is gone from disk: its twins are read on their own again, the txt
  // now a duplicate of the docx.
  QList<ScanEntry> withoutPdf = files;
  // Report.pdf is the first entry of the list, so this leaves the other six.
  withoutPdf.removeFirst();
  scan(withoutPdf);
  // The two are the txt, now behind the docx, and the mobi, still behind the epub.
  EXPECT_EQ(repo().resolveDuplicates(), 2);
  EXPECT_EQ(state(docx), "pending -");
  EXPECT_EQ(state(txt), "skipped " + QString::number(docx));
  // The pdf's row still exists but is marked absent. It no longer stands in front of the others
  // and is not made a duplicate itself.
  EXPECT_EQ(state(pdf), "pending -");
}

TEST_F(FileRepositoryTest, DuplicatesAreSameNamedFilesOfOneFolderOfOneGrant) {
  // The same relative places in two grants are different folders.
  const auto inE = [](const QString& relPath) {
    // This mirrors entry(), but under /e, the folder of grant 2.
    return ScanEntry{"/e/" + relPath, relPath, relPath.section(QLatin1Char('/'), -1), 100, 5000};
  };
  scan({entry("report.docx"), entry("Tax/a.txt")});
  scan({inE("Report.pdf"), inE("Report.txt"), inE("Tax/a.pdf")}, 2);
  const qint64 docx = idOf("/d/report.docx");
  const qint64 pdf = idOf("/e/Report.pdf");
  // As an earlier build that grouped across grants left them.
  db().execute("UPDATE file SET index_status = 'skipped', primary_file_id = ? WHERE id = ?", pdf, docx);
  // Together with the update above, each grant 1 file now points at a better format in grant 2
  // with the same relative folder and base name.
  db().execute("UPDATE file SET index_status = 'skipped', primary_file_id = ? WHERE uri = '/d/Tax/a.txt'",
               idOf("/e/Tax/a.pdf"));

  // Only Report.txt is a duplicate, since it shares the top folder of grant 2 with Report.pdf. The
  // two files of grant 1 are freed and go back to pending.
  EXPECT_EQ(repo().resolveDuplicates(), 1);
  const auto state = [&](const char* uri) {
    return text(idOf(uri), "index_status || ' ' || ifnull(primary_file_id, '-')");
  };
  EXPECT_EQ(state("/d/report.docx"), "pending -");
  EXPECT_EQ(state("/d/Tax/a.txt"), "pending -");
  EXPECT_EQ(state("/e/Report.pdf"), "pending -");
  EXPECT_EQ(state("/e/Tax/a.pdf"), "pending -");
  EXPECT_EQ(state("/e/Report.txt"), "skipped " + QString::number(pdf));
}

TEST_F(FileRepositoryTest, RequestReindexQueuesTheFileAfresh) {
  scan({entry("a.pdf"), entry("b.pdf")});
  const qint64 a = idOf("/d/a.pdf");
  const qint64 b = idOf("/d/b.pdf");
  addReadResults(a);
  // Each field that a new request has to reset is first moved away from the value expected later,
  // so one left untouched would show.
  db().execute(
      "UPDATE index_job SET state = 'failed', attempts = 3, priority = 100, not_before = 99, last_error = 'x'"
      " WHERE file_id = ?",
      a);
  db().execute("UPDATE file SET text_layer_rejected = 1 WHERE id = ?", a);
  // Pass B has failed and pass C is done. The request treats them differently: B is queued again,
  // C loses its row.
  db().execute("INSERT INTO index_job (file_id, pass, state, attempts, updated_at) VALUES (?1, 'B', 'failed', 3, 1),"
               " (?1, 'C', 'done', 1, 1)",
               a);

  // With the clock set to 50000, the request's one reading gives 50001, which the job rows carry
  // as their time.
  m_time = 50'000;
  repo().requestReindex(a);
  EXPECT_EQ(text(a, "index_status || ' ' || pages_done || ' ' || deep_pages || ' ' || text_layer_rejected"),
            "pending 0 0 0");
  // The string lists state, priority, attempts, not_before and updated_at in that order, so
  // "queued 10 0 0 50001" is a fresh job with priority 10 and no waiting time.
  const auto job = [&](qint64 file, const char* pass) {
    sqlite::Statement s = db().prepare(
        "SELECT state || ' ' || priority || ' ' || attempts || ' ' || not_before || ' ' || updated_at FROM index_job"
        " WHERE file_id = ? AND pass = ?");
    s.bindAll(file, pass);
    return s.step() ? s.row().text(0) : QStringLiteral("none");
  };
  EXPECT_EQ(job(a, "A"), "queued 10 0 0 50001");
  EXPECT_EQ(job(a, "B"), "queued 10 0 0 50001");
  EXPECT_EQ(job(a, "C"), "none");
  EXPECT_EQ(count("SELECT count(*) FROM chunk WHERE file_id = ?", a), 2);  // until the next read replaces them

  repo().requestReindex(b);
  // The second request reads the clock once more and gets 50002. This file had no pass B job, and
  // asking for a new read does not create one.
  EXPECT_EQ(job(b, "A"), "queued 10 0 0 50002");
  EXPECT_EQ(job(b, "B"), "none");

  const QString before = test::contentDump(db());
  // An id without a file throws. The checks that follow show that no transaction stays open and
  // that no stray job row is written.
  EXPECT_THROW(repo().requestReindex(9999), sqlite::Error);
  EXPECT_FALSE(db().inTransaction());
  EXPECT_EQ(test::contentDump(db()), before);
}

TEST_F(FileRepositoryTest, ForgettingDeletesFilesInBatchesAndNeverLeavesNotesOnAStranger) {
  // 801 folders: three batches of 400.
  QList<ScanEntry> files = {entry("f000/Sub/deeper.pdf"), entry("top.pdf")};
  QStringList dirs;
  for (int i = 0; i < 801; ++i) {
    // The number is padded to three digits, so 7 gives "f007". The 801 folders fill two batches of
    // 400 and leave one folder for a third.
    dirs << QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0'));
    files << entry(dirs.last() + "/doc.pdf");
  }
  scan(files);
  // The first forgotten row: the id SQLite hands out next once it is gone.
  const qint64 first = idOf("/d/f000/doc.pdf");
  // The scan added the rows in list order, so this one follows top.pdf directly. Once all
  // forgotten rows are gone, top.pdf has the highest id left and the next insert gets exactly this
  // one. The check on the reused id further down depends on it.
  ASSERT_EQ(first, idOf("/d/top.pdf") + 1);
  const qint64 keyed = addNote(first, QStringLiteral("hash-of-first"));
  const qint64 loose = addNote(first, std::nullopt);
  addReadResults(first);
  // f800 falls in the last batch, so a batch that failed to clean up its passages would be
  // noticed. The file in f000/Sub lies below a forgotten folder and must keep its own.
  addReadResults(idOf("/d/f800/doc.pdf"));
  addReadResults(idOf("/d/f000/Sub/deeper.pdf"));
  addTagAndCategory(first);
  const qint64 top = idOf("/d/top.pdf");
  // A file that stays gets links too, to show that only the changes of forgotten files leave the
  // outbox.
  addTagAndCategory(top);
  ASSERT_EQ(waitingLinksOf(first), 2);

  FileRepository files1 = repo();
  EXPECT_EQ(files1.fileCountIn(1, dirs), 801);
  // The doubled list holds 1602 names and reaches over several batches, yet each file is counted
  // once.
  EXPECT_EQ(files1.fileCountIn(1, dirs + dirs), 801);
  EXPECT_EQ(files1.fileCountIn(1, {}), 0);
  EXPECT_EQ(files1.fileCountIn(2, dirs), 0);
  // An empty list and a folder without files both delete nothing and report 0.
  EXPECT_EQ(files1.forgetDirs(1, {}), 0);
  EXPECT_EQ(files1.forgetDirs(1, {"nowhere"}), 0);

  EXPECT_EQ(files1.forgetDirs(1, dirs), 801);
  EXPECT_EQ(waitingLinksOf(top), 2);  // only the forgotten files' changes go
  EXPECT_EQ(files1.dirPathsOf(1), (QStringList{"", "f000/Sub"}));
  EXPECT_EQ(grantFileCount(), 2);
  expectFullTextMatchesPassages();
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk"), 2);  // deeper.pdf's: subfolders are not included

  // The notes stay, without the deleted file's id: the keyed one by its
  // content key, the other as a free note.
  const auto note = [&](qint64 id) {
    // A missing id or key shows as "-", so the result tells at once what the note still points to.
    sqlite::Statement s = db().prepare(
        "SELECT target_kind || ' ' || ifnull(target_id, '-') || ' ' || ifnull(target_key, '-') FROM note WHERE id = ?");
    s.bindAll(id);
    return s.step() ? s.row().text(0) : QStringLiteral("gone");
  };
  EXPECT_EQ(note(keyed), "file - hash-of-first");
  EXPECT_EQ(note(loose), "none - -");

  // A new file that SQLite gives the freed id carries no stranger's notes,
  // and no tag or category waiting to be sent for the forgotten file.
  scan({entry("f000/Sub/deeper.pdf"), entry("top.pdf"), entry("brand-new.pdf")});
  // The new file does get the freed id. Anything still stored under that number would now appear
  // to belong to it.
  const qint64 fresh = idOf("/d/brand-new.pdf");
  EXPECT_EQ(fresh, first);
  EXPECT_EQ(linksOf(fresh), 0);
  EXPECT_EQ(waitingLinksOf(fresh), 0);

  // Forgetting the grant takes its rules along and reports its rows.
  db().exec("INSERT INTO folder_rule (folder_grant_id, dir_path, decided_at) VALUES (1, 'x', 1)");
  // The new file gets a note and links of its own, so that forgetting the whole grant has to clean
  // up after it as well.
  addNote(fresh, std::nullopt);
  addTagAndCategory(fresh);
  ASSERT_EQ(waitingLinksOf(fresh), 2);
  // The three rows are deeper.pdf, top.pdf and brand-new.pdf. The outbox must be empty afterwards,
  // the two changes waiting for top.pdf included.
  EXPECT_EQ(repo().forgetGrant(1), 3);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM sync_outbox WHERE entity IN ('file_tag', 'file_category')"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM folder_grant WHERE id = 1"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM folder_rule"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM note WHERE target_id IS NOT NULL"), 0);
  expectFullTextMatchesPassages();
  EXPECT_EQ(repo().forgetGrant(1), 0);
}

// Many passages at once, with their full-text rows.
void addManyPassages(Connection& db, qint64 fileId, int count) {
  // The recursive query counts from 0 up to count - 1, so a count of 3 gives the ord values 0, 1
  // and 2. The first row does not depend on the count, so at least one passage is always written.
  db.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?2)"
      " INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) SELECT ?1, i, 'text', x'1f8b', 10 FROM n",
      fileId, count);
  // This covers all passages of the file, not only those just added, so the file must have had
  // none before the call.
  db.execute("INSERT INTO chunk_fts (rowid, text) SELECT id, 'harbour tide' FROM chunk WHERE file_id = ?", fileId);
}

TEST_F(FileRepositoryTest, RemovingAFolderTakesItOutOfViewAtOnceAndItsRowsInShortSlices) {
  scan({entry("a/big.pdf"), entry("b/one.pdf"), entry("b/two.pdf")});
  scan({{"/e/kept.pdf", "kept.pdf", "kept.pdf", 100, 5000}}, 2);
  const qint64 big = idOf("/d/a/big.pdf");
  const qint64 one = idOf("/d/b/one.pdf");
  const qint64 two = idOf("/d/b/two.pdf");
  const qint64 kept = idOf("/e/kept.pdf");
  // Ten passages more than two full slices can hold, so this file alone needs at least three. That
  // is where the lower limit on slices further down comes from.
  addManyPassages(db(), big, 2 * FileRepository::kRemovalPassages + 10);
  addReadResults(one);
  addReadResults(two);
  addReadResults(kept);
  const qint64 keyed = addNote(one, QStringLiteral("hash-of-one"));
  const qint64 keptNote = addNote(kept, std::nullopt);
  addTagAndCategory(two);
  db().exec("INSERT INTO folder_rule (folder_grant_id, dir_path, decided_at) VALUES (1, 'a', 1)");

  // Marked, the folder is out of view at once, its rows all still there.
  repo().markForRemoval(1);
  // The mark is read from the database through a static function, so the rest of the removal needs
  // no repository object.
  EXPECT_TRUE(FileRepository::removalsLeft(db()));
  // Marking puts enabled below zero, and queries for folders in view ask for values from zero up.
  // Only grant 2 still passes.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM folder_grant WHERE enabled >= 0"), 1);
  EXPECT_EQ(db().queryInteger("SELECT id FROM folder_grant WHERE enabled >= 0"), 2);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = 1"), 3);

  // Each slice removes a bounded share and leaves the full-text rows in step
  // with the passages, so that a stop between two leaves nothing found that
  // is not there.
  int slices = 0;
  qint64 passages = db().queryInteger("SELECT count(*) FROM chunk");
  // Each call removes one slice and returns true while it still found work, so the loop ends on
  // the first call that finds none.
  while (FileRepository::removeSlice(db(), 77)) {
    ++slices;
    const qint64 left = db().queryInteger("SELECT count(*) FROM chunk");
    // The limit holds for each slice on its own, measured against the count left by the one
    // before.
    EXPECT_LE(passages - left, FileRepository::kRemovalPassages);
    passages = left;
    expectFullTextMatchesPassages();
    // This stops the test if a slice reports work without ever finishing the folder, which would
    // otherwise loop for good.
    ASSERT_LT(slices, 50);
  }
  EXPECT_GE(slices, 3);
  EXPECT_FALSE(FileRepository::removalsLeft(db()));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM folder_grant WHERE id = 1"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM folder_rule"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = 1"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM page WHERE file_id IN (?, ?, ?)", big, one, two), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM sync_outbox WHERE entity IN ('file_tag', 'file_category')"), 0);
  // The other folder is whole; the notes stay, the keyed one by its key.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk WHERE file_id = ?", kept), 2);
  // The note on the kept file still carries its row id, while the one on a removed file has lost
  // the id and kept only its content key.
  EXPECT_EQ(db().queryInteger("SELECT target_id FROM note WHERE id = ?", keptNote), kept);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM note WHERE id = ? AND target_id IS NULL"
                              " AND target_key = 'hash-of-one'", keyed), 1);
  expectFullTextMatchesPassages();
}

TEST_F(FileRepositoryTest, ARemovalCutShortByACloseStaysOutOfViewAndTheNextStartFinishesIt) {
  QList<ScanEntry> entries;
  for (int i = 0; i < 40; ++i) entries << entry(QStringLiteral("f/book%1.epub").arg(i));
  scan(entries);
  scan({{"/e/kept.pdf", "kept.pdf", "kept.pdf", 100, 5000}}, 2);
  // Forty books of 500 passages make 20000, so the removal has plenty left to do when the close
  // comes.
  for (const qint64 file : ids("SELECT id FROM file WHERE folder_grant_id = 1")) addManyPassages(db(), file, 500);
  addReadResults(idOf("/e/kept.pdf"));
  // The path is noted now because it is needed both to cut the writes and to open the library
  // again after the connection is gone.
  const QString path = db().fileName();
  const qint64 all = db().queryInteger("SELECT count(*) FROM chunk");

  // One slice made, the next is due when the close comes.
  repo().markForRemoval(1);
  ASSERT_TRUE(FileRepository::removeSlice(db(), 77));
  // The optional lets the task start inside the locked block below and be awaited after the lock
  // is released.
  std::optional<QCoro::Task<bool>> removing;
  QElapsedTimer sinceClose;
  {
    // The removal is started and cut while this thread holds the mutex, so a worker that needs the
    // turn cannot take it until the cut has been made.
    const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
    removing.emplace(finishRemovalsBeside(db()));
    CartolanDatabase::cutWritesBeside(path);
    sinceClose.start();
  }
  // False means the removal stopped before the folder was finished.
  EXPECT_FALSE(test::runTask(std::move(*removing)));
  // Far above the moment it takes: the close does not wait for the folder.
  EXPECT_LT(sinceClose.elapsed(), 30'000);
  // At most the slice under way when the close came was stored: the folder
  // is still out of view, and what is left of it is consistent.
  const qint64 left = db().queryInteger("SELECT count(*) FROM chunk");
  // One slice was made by the direct call and at most one more by the task, so at most two slices'
  // worth of passages can be missing.
  EXPECT_GE(left, all - 2 * FileRepository::kRemovalPassages);
  EXPECT_TRUE(FileRepository::removalsLeft(db()));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM folder_grant WHERE enabled >= 0"), 1);
  expectFullTextMatchesPassages();

  // The next start finishes it beside the window.
  m_database.reset();
  m_database.emplace(CartolanDatabase::open(path));
  // The mark is stored in the library file and survives closing it, which is how the next start
  // knows that work is left.
  EXPECT_TRUE(FileRepository::removalsLeft(db()));
  // With nothing cutting it short this time, the task runs to the end and returns true.
  EXPECT_TRUE(test::runTask(finishRemovalsBeside(db())));
  EXPECT_FALSE(FileRepository::removalsLeft(db()));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = 1"), 0);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM folder_grant"), 1);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM chunk"), 2);
  expectFullTextMatchesPassages();
}

TEST_F(FileRepositoryTest, NoteInAnOpenConflictIsNotLeftPointingAtADeletedFile) {
  scan({entry("gone/a.pdf")});
  const qint64 a = idOf("/d/gone/a.pdf");
  db().exec("INSERT INTO note (id, target_kind, text, created_at, updated_at) VALUES (1, 'none', 't', 1, 1), "
            "(2, 'none', 't', 1, 1)");
  // The CASE gives note 1 the key 'k' and leaves note 2 with NULL, as it has no ELSE. Both
  // conflict sides point at the file that is about to be forgotten.
  db().execute("UPDATE note SET conflict_text = 'theirs', conflict_target_kind = 'file', conflict_target_id = ?,"
               " conflict_target_key = CASE id WHEN 1 THEN 'k' END",
               a);
  repo().forgetDirs(1, {"gone"});
  sqlite::Statement s = db().prepare(
      "SELECT conflict_target_kind || ' ' || ifnull(conflict_target_id, '-') FROM note ORDER BY id");
  QStringList conflicts;
  while (s.step()) conflicts << s.row().text(0);
  // The conflicting side follows the same rule as a note's own target: with a key it stays a file
  // note without an id, without one it becomes a free note.
  EXPECT_EQ(conflicts, (QStringList{"file -", "none -"}));
}

TEST_F(FileRepositoryTest, SettingAsideAndRestoringFoldersInBatches) {
  QList<ScanEntry> files;
  QStringList dirs;
  // With 401 folders, one more than the 400 that make up a batch, a second batch is needed.
  for (int i = 0; i < 401; ++i) {
    dirs << QStringLiteral("d%1").arg(i);
    files << entry(dirs.last() + "/a.pdf");
  }
  files << entry("d400/b.pdf") << entry("d400/c.pdf") << entry("d7/b.pdf") << entry("open/x.pdf");
  scan(files);
  db().exec("UPDATE file SET present = 0 WHERE rel_path = 'd400/c.pdf'");

  FileRepository files1 = repo();
  EXPECT_EQ(files1.setAsideDirs(1, {}), 0);
  // That is 401 files named a.pdf, two more in d400 and one more in d7. The absent c.pdf is
  // included, and open/x.pdf is not, because its folder is not in the list.
  EXPECT_EQ(files1.setAsideDirs(1, dirs), 404);  // absent rows too
  // Files already set aside are not counted again.
  EXPECT_EQ(files1.setAsideDirs(1, dirs), 0);
  EXPECT_EQ(files1.setAsideDirs(2, dirs), 0);
  const auto counts = files1.setAsideDirCounts(1);
  ASSERT_EQ(counts.size(), 401);
  // The folders with the most files come first, and equal counts are sorted by path as text, which
  // puts d10 right after d1.
  EXPECT_EQ(counts.at(0), (std::pair<QString, qint64>{"d400", 2}));  // present rows only
  EXPECT_EQ(counts.at(1), (std::pair<QString, qint64>{"d7", 2}));
  EXPECT_EQ(counts.at(2), (std::pair<QString, qint64>{"d0", 1}));
  EXPECT_EQ(counts.at(3), (std::pair<QString, qint64>{"d1", 1}));
  EXPECT_EQ(counts.at(4), (std::pair<QString, qint64>{"d10", 1}));

  // d7 gives back two files and d400 three, its absent one included. The folder "open" was never
  // set aside and adds nothing.
  EXPECT_EQ(files1.restoreDirs(1, {"d7", "d400", "open"}), 5);
  EXPECT_EQ(files1.restoreDirs(1, {"d7"}), 0);
  // Two of the 401 folders no longer have anything set aside.
  EXPECT_EQ(files1.setAsideDirCounts(1).size(), 399);
  EXPECT_TRUE(files1.setAsideDirCounts(2).isEmpty());
}

TEST_F(FileRepositoryTest, FolderCountsAndRules) {
  scan({entry("a.pdf"), entry("A/b.pdf"), entry("A/c.pdf"), entry("A/B/d.pdf"), entry("gone/e.pdf")});
  // The second scan leaves out gone/e.pdf, so its row stays but is marked absent.
  scan({entry("a.pdf"), entry("A/b.pdf"), entry("A/c.pdf"), entry("A/B/d.pdf")});
  scan({{"/e/A/x.pdf", "A/x.pdf", "x.pdf", 1, 1}, {"/e/A/x.docx", "A/x.docx", "x.docx", 1, 1},
        {"/e/y.pdf", "y.pdf", "y.pdf", 1, 1}},
       2);
  FileRepository files = repo();
  // This makes A/x.docx a duplicate of A/x.pdf in grant 2. Over both grants, folder A then has
  // three files that count: b.pdf, c.pdf and x.pdf.
  files.resolveDuplicates();
  db().exec("INSERT INTO folder_rule (folder_grant_id, dir_path, decided_at, mode) VALUES"
            " (1, 'A', 1, 'skip'), (1, 'A/B', 1, 'read'), (1, 'C', 1, 'whatever')");

  // The absent file is included in this count, as its folder is in the two results that follow.
  EXPECT_EQ(files.fileCountOf(1), 5);
  EXPECT_EQ(files.fileCountOf(3), 0);
  EXPECT_EQ(files.dirPathsOf(1), (QStringList{"", "A", "A/B", "gone"}));
  // Each folder counts only the files directly in it, so A has 2 and the file in A/B is counted
  // there alone.
  EXPECT_EQ(files.dirCountsOf(1), (QMap<QString, qint64>{{"", 1}, {"A", 2}, {"A/B", 1}, {"gone", 1}}));
  // Absent rows, duplicates and the grants' top folders are left out; equal
  // paths of two grants are one entry.
  EXPECT_EQ(files.dirCountsEverywhere(), (QMap<QString, qint64>{{"A", 3}, {"A/B", 1}}));
  // A stored mode that is neither known word is taken as read, so an odd value does not hide a
  // folder.
  EXPECT_EQ(files.folderRulesOf(1), FolderRuleSet({{"A", FolderMode::skip},
                                                    {"A/B", FolderMode::read},
                                                    {"C", FolderMode::read}}));
  EXPECT_TRUE(files.folderRulesOf(2).isEmpty());
  EXPECT_TRUE(files.dirCountsOf(3).isEmpty());
}

TEST_F(FileRepositoryTest, AFileFoundThroughAnotherGrantKeepsItsFirstGrant) {
  scan({entry("shared/a.pdf")});
  const qint64 a = idOf("/d/shared/a.pdf");
  // Grant 2 is the folder "shared" inside grant 1's folder.
  EXPECT_EQ(scan({{"/d/shared/a.pdf", "a.pdf", "a.pdf", 100, 5000}}, 2), (ScanStats{.unchanged = 1}));
  // The file is recognised by its uri, so no second row is made and the grant stays the first one.
  // The relative path and folder do change, to those seen from the grant scanned last.
  EXPECT_EQ(integer(a, "folder_grant_id"), 1);
  EXPECT_EQ(text(a, "rel_path"), "a.pdf");
  EXPECT_EQ(text(a, "dir_path"), "");
}

}  // namespace
}  // namespace cartolan
