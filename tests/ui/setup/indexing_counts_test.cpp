// The counts of the "Auto-index and sync" card and of the deep indexing and
// meaning index panels over a real library file: the flags the file rows keep
// (passages, vector model, meaning pass done) answer exactly as the rows they
// stand for, through every way those rows change; and every counting query
// reads the file table from an index alone.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QByteArray>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <functional>

#include "data/file_repository.h"
#include "data/vector_repository.h"
#include "support/library_fixture.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/meaning_index_panel.h"

namespace cartolan {
namespace {

using test::FileSpec;
using test::IndexState;
using test::LibraryFixture;

// The counts as the chunk, vector and job rows give them, without the flags.
constexpr const char* kEligibleByRows =
    "SELECT count(*) FROM file f WHERE f.index_status IN ('passA', 'indexed') AND f.present = 1"
    " AND f.primary_file_id IS NULL AND f.searchable = 1 AND EXISTS (SELECT 1 FROM chunk c WHERE c.file_id = f.id)";
// A file is set aside when its pass C job is done but it has no vector of the bound model. A
// vector of another model does not help: such a file still counts here. The join cannot count a
// file twice, since index_job is unique on file_id and pass.
constexpr const char* kSetAsideByRows =
    "SELECT count(*) FROM file f JOIN index_job j ON j.file_id = f.id AND j.pass = 'C' AND j.state = 'done'"
    " WHERE f.index_status IN ('passA', 'indexed') AND f.present = 1 AND f.primary_file_id IS NULL"
    " AND f.searchable = 1 AND EXISTS (SELECT 1 FROM chunk c WHERE c.file_id = f.id)"
    " AND NOT EXISTS (SELECT 1 FROM file_vec v WHERE v.file_id = f.id AND v.model = ?)";
// The files whose flags differ from their rows.
constexpr const char* kFlagsAgainstRows =
    "SELECT count(*) FROM file f WHERE f.passages IS NOT (SELECT count(*) FROM chunk c WHERE c.file_id = f.id)"
    " OR f.vector_model IS NOT (SELECT v.model FROM file_vec v WHERE v.file_id = f.id)"
    " OR f.meaning_done IS NOT EXISTS (SELECT 1 FROM index_job j WHERE j.file_id = f.id AND j.pass = 'C'"
    " AND j.state = 'done')"
    " OR f.quick_failed IS NOT EXISTS (SELECT 1 FROM index_job j WHERE j.file_id = f.id AND j.pass = 'A'"
    " AND j.state = 'failed')"
    " OR f.deep_attempts IS NOT ifnull((SELECT j.attempts FROM index_job j WHERE j.file_id = f.id AND j.pass = 'B'), 0)";
// The deep read's and the quick read's counts as the job rows give them.
constexpr const char* kDeepByRows =
    "SELECT COUNT(*), COALESCE(SUM(CASE WHEN NOT EXISTS (SELECT 1 FROM index_job j WHERE j.file_id = file.id"
    " AND j.pass = 'B' AND j.attempts >= 3) THEN 1 ELSE 0 END), 0) FROM file"
    " WHERE index_status = 'passA' AND present = 1 AND primary_file_id IS NULL AND page_count > 0";
// A pending file whose pass A job has failed is left out, so the waiting number covers only files
// the quick read has not given up on.
constexpr const char* kWaitingByRows =
    "SELECT COUNT(*) FROM file WHERE index_status = 'pending' AND present = 1 AND primary_file_id IS NULL"
    " AND file.id NOT IN (SELECT file_id FROM index_job WHERE pass = 'A' AND state = 'failed')";

// Sets two answers side by side: the helpers change vector and job rows by plain SQL, and
// expectSameAsRows compares what the panels count with what the queries above find in those same
// rows.
class IndexingCounts : public ::testing::Test {
 protected:
  // Two passages, so that one step can delete the first and leave the file eligible before the
  // next step deletes the last.
  qint64 readFile(const QString& name, IndexState state = IndexState::indexed) {
    return library.addFile({.name = name,
                            .state = state,
                            .passages = {QStringLiteral("The harbour accounts of ") + name,
                                         QStringLiteral("Tolls and dues")},
                            .pages = 4});
  }
  // file_vec holds one row per file, so a second call for the same file takes the update branch.
  // The steps use this to test both an inserted vector and one whose model changes in place.
  void storeVector(qint64 fileId, const QString& model) {
    // As the meaning pass writes it.
    library.db().execute(
        "INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, 4, 1.0, ?)"
        " ON CONFLICT (file_id) DO UPDATE SET model = excluded.model, dim = excluded.dim,"
        " scale = excluded.scale, vec = excluded.vec",
        fileId, model, QByteArray(4, '\x01'));
  }
  // The first call for a file inserts its pass C job and later calls change only the state, so
  // going from done to queued and back tests the flag in both directions.
  void meaningJob(qint64 fileId, const QString& state) {
    library.db().execute(
        "INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (?, 'C', ?, 0)"
        " ON CONFLICT (file_id, pass) DO UPDATE SET state = excluded.state",
        fileId, state);
  }
  void expectSameAsRows(const std::string& step) {
    SCOPED_TRACE(step);
    sqlite::Connection& db = library.db();
    // The query compares with IS NOT, which treats null as a value: a file without a vector row
    // gives null, and its vector_model must then be null too. With <> such a mismatch would yield
    // null and go uncounted.
    EXPECT_EQ(db.queryInteger(kFlagsAgainstRows), 0) << "files whose flags differ from their rows";
    const MeaningCounts meaning = MeaningIndexPanel::readCounts(db);
    EXPECT_EQ(meaning.eligible, db.queryInteger(kEligibleByRows));
    EXPECT_EQ(meaning.setAside, db.queryInteger(kSetAsideByRows, VectorRepository::kModelId));
    VectorRepository vectors(db);
    // The count must agree with the length of the list itself. The argument, 2^30, is far above
    // the number of files in this library, so the list is not cut short.
    EXPECT_EQ(vectors.pendingCount(), vectors.pendingFiles(qint64(1) << 30).size());
    const DeepReadCounts deep = DeepReadPanel::readCounts(db, nullptr);
    sqlite::Statement rows = db.prepare(kDeepByRows);
    // An aggregate without GROUP BY gives one row even over an empty table, so the step must
    // succeed. A failed ASSERT leaves only this helper; the calling test goes on with its next
    // step.
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(deep.files, rows.row().integer(0));
    EXPECT_EQ(deep.runnable, rows.row().integer(1));
    EXPECT_EQ(deep.waiting, db.queryInteger(kWaitingByRows));
  }

  LibraryFixture library;
};

TEST_F(IndexingCounts, TheKeptFlagsCountAsTheRowsTheyStandForThroughEveryChange) {
  const qint64 a = readFile(QStringLiteral("a.pdf"));
  const qint64 b = readFile(QStringLiteral("b.pdf"));
  const qint64 c = readFile(QStringLiteral("c.pdf"), IndexState::quickRead);
  const qint64 d = readFile(QStringLiteral("d.pdf"));
  const qint64 waiting = library.addFile({.name = QStringLiteral("waiting.pdf"), .state = IndexState::pending});
  const qint64 broken = library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed});
  library.addFile({.name = QStringLiteral("empty.pdf")});
  expectSameAsRows("read files with passages");
  // Only a, b, c and d have passages. The fixed number keeps the comparisons from agreeing merely
  // because both sides are zero.
  ASSERT_EQ(MeaningIndexPanel::readCounts(library.db()).eligible, 4);

  sqlite::Connection& db = library.db();
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps build on each other and their order matters. For example, the vector of a is deleted
  // before the vector of b is moved onto a, because file_vec takes only one row per file.
  const Step steps[] = {
      {"a vector of the current model", [&] { storeVector(a, VectorRepository::kModelId); }},
      {"a vector of another model", [&] { storeVector(b, QStringLiteral("older-model/128")); }},
      {"that vector replaced by one of the current model", [&] { storeVector(b, VectorRepository::kModelId); }},
      {"the meaning pass done without a vector", [&] { meaningJob(c, QStringLiteral("done")); }},
      {"the meaning pass queued again", [&] { meaningJob(c, QStringLiteral("queued")); }},
      {"the meaning pass done again", [&] { meaningJob(c, QStringLiteral("done")); }},
      {"a job moved to another pass",
       [&] { db.execute("UPDATE index_job SET pass = 'A' WHERE file_id = ? AND pass = 'C'", c); }},
      {"a done job moved to another file",
       [&] {
         // The job is made for a and then handed to d, so one UPDATE must clear the flag of a and
         // set that of d. Since d has no vector, it becomes set aside by this step.
         meaningJob(a, QStringLiteral("done"));
         db.execute("UPDATE index_job SET file_id = ? WHERE file_id = ? AND pass = 'C'", d, a);
       }},
      {"one passage deleted", [&] { db.execute("DELETE FROM chunk WHERE file_id = ? AND ord = 0", d); }},
      {"the last passage deleted", [&] { db.execute("DELETE FROM chunk WHERE file_id = ?", d); }},
      {"a passage moved to another file", [&] { db.execute("UPDATE chunk SET file_id = ? WHERE file_id = ?", d, c); }},
      {"a vector deleted", [&] { db.execute("DELETE FROM file_vec WHERE file_id = ?", a); }},
      {"a vector moved to another file", [&] { db.execute("UPDATE file_vec SET file_id = ? WHERE file_id = ?", a, b); }},
      {"the deep read tried three times",
       [&] { db.execute("UPDATE index_job SET attempts = 3, state = 'failed' WHERE file_id = ? AND pass = 'B'", c); }},
      {"the deep read queued again",
       [&] { db.execute("UPDATE index_job SET attempts = 0, state = 'queued' WHERE file_id = ? AND pass = 'B'", c); }},
      {"a quick read failed",
       [&] { db.execute("UPDATE index_job SET state = 'failed', attempts = 3 WHERE file_id = ? AND pass = 'A'", waiting); }},
      {"a failed quick read tried again", [&] { FileRepository(db).requestReindex(broken); }},
      {"a failed job deleted", [&] { db.execute("DELETE FROM index_job WHERE file_id = ? AND pass = 'A'", waiting); }},
      {"a file read again", [&] { FileRepository(db).requestReindex(a); }},
      {"a file deleted with its rows", [&] { db.execute("DELETE FROM file WHERE id = ?", d); }},
      {"a file gone from its folder", [&] { db.execute("UPDATE file SET present = 0 WHERE id = ?", b); }},
  };
  // Comparing after each step, not once at the end, matters because a later change could put a
  // flag right again and hide the step that broke it.
  for (const Step& step : steps) {
    step.change();
    expectSameAsRows(step.name);
  }
}

// The query plans of the statements run inside `body`, one text per statement.
QStringList plansOf(sqlite::Connection& db, const std::function<void()>& body) {
  QStringList statements;
  // SQLite calls this as a statement starts to run and passes the statement itself as the third
  // argument. The text from sqlite3_sql keeps its parameter marks, so it can be prepared again
  // below without the bound values.
  sqlite3_trace_v2(
      db.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void* statement, void*) {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        if (sql) static_cast<QStringList*>(context)->append(QString::fromUtf8(sql));
        return 0;
      },
      &statements);
  body();
  // Tracing must stop before the plans are asked for: otherwise the EXPLAIN statements would be
  // appended to the list while it is being walked, and the callback would keep a pointer to a
  // local variable.
  sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
  QStringList plans;
  for (const QString& sql : statements) {
    // Only texts that begin with SELECT are explained; a query opening with WITH would be passed
    // over and go unchecked.
    if (!sql.trimmed().startsWith(QLatin1String("SELECT"), Qt::CaseInsensitive)) continue;
    QStringList lines{sql};
    // Column 3 of the EXPLAIN QUERY PLAN rows is the readable detail, such as "SEARCH f USING
    // COVERING INDEX ...", which the test matches against.
    sqlite::Statement plan = db.prepare(("EXPLAIN QUERY PLAN " + sql).toStdString());
    while (plan.step()) lines << plan.row().text(3);
    plans << lines.join(QStringLiteral("\n  "));
  }
  return plans;
}

TEST_F(IndexingCounts, EveryCountReadsTheFileTableFromAnIndexAloneAndMakesNoListOfIds) {
  library.fill();
  sqlite::Connection& db = library.db();
  // The planner picks indexes by these statistics, so they are gathered after the library is
  // filled and before any count runs.
  db.exec("ANALYZE");
  const QStringList plans = plansOf(db, [&] {
    IndexLibraryCard::readStatus(db, QDateTime::currentMSecsSinceEpoch());
    MeaningIndexPanel::readCounts(db);
    DeepReadPanel::readCounts(db, nullptr);
  });
  // Without a lower bound the loop below would pass on an empty list, for instance if the trace
  // had caught nothing.
  ASSERT_GE(plans.size(), 12);
  for (const QString& plan : plans) {
    SCOPED_TRACE(plan.toStdString());
    // The first entry is the SQL text itself, which names tables and may hold words the checks
    // look for, so only the plan lines are kept.
    const QStringList lines = plan.split(QStringLiteral("\n  ")).mid(1);
    for (const QString& line : lines) {
      // The wide file rows are never read: the file table only through an index
      // that holds every column the count tests.
      if (line.contains(QRegularExpression(QStringLiteral("^(SCAN|SEARCH) (file|f|fi)\\b")))) {
        // The word boundary in the pattern keeps file_vec out of this check: the underscore is a
        // word character, so "file" does not end there.
        EXPECT_TRUE(line.contains(QLatin1String("COVERING INDEX"))) << line.toStdString();
      }
      // Passages and vectors are never looked up file by file.
      EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("^SEARCH \\w+ USING .*chunk"))) ||
                   line.contains(QRegularExpression(QStringLiteral("^SEARCH (v|file_vec) USING INTEGER PRIMARY KEY"))))
          << line.toStdString();
      // A job looked up per file comes from an index that holds what is tested.
      if (line.contains(QRegularExpression(QStringLiteral("^SEARCH (j|index_job) USING INDEX")))) {
        // SQLite writes "USING COVERING INDEX" for a covering lookup, which the condition above
        // does not match. A line that gets here therefore names a plain index and fails.
        EXPECT_TRUE(line.contains(QLatin1String("COVERING"))) << line.toStdString();
      }
      // Nothing is sorted: no list is made to be counted.
      EXPECT_FALSE(line.contains(QLatin1String("ORDER BY"))) << line.toStdString();
    }
  }
}

}  // namespace
}  // namespace cartolan
