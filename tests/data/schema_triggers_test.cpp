// The schema's own behaviour on a new library file: passage character totals,
// the sync change log and its marker, and the CHECK and STRICT refusals.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "data/cartolan_database.h"
#include "data/sqlite/sqlite_error.h"
#include "data/sqlite/transaction.h"

namespace cartolan {
namespace {

// Opens a new library file for each test and fills it with two files, one category with a uid, one
// without, and a tag. The change log is empty when a test begins, so rows found there come from
// the test itself.
class LibrarySchema : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
    // The parents come first, because the file rows refer to the folder. The outbox is emptied
    // last: inserting the categories is itself logged, and those rows would show up in every
    // expected result.
    db().exec(
        "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///d', 'D', 1);"
        "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at) VALUES"
        " (1, 1, 'file:///d/a.txt', 'a.txt', '', 'a', 'a.txt', 'txt', 1, 1, 1, 1),"
        " (2, 1, 'file:///d/b.txt', 'b.txt', '', 'b', 'b.txt', 'txt', 1, 1, 1, 1);"
        "INSERT INTO category (id, name, uid) VALUES (1, 'with uid', 'c1');"
        "INSERT INTO category (id, name) VALUES (2, 'without uid');"
        "INSERT INTO tag (id, tag_group, name) VALUES (1, 'free', 'later');"
        "DELETE FROM sync_outbox;");
  }

  sqlite::Connection& db() { return m_database->connection(); }

  // The outbox as "entity gone local_id file_id other_id uid", NULL as "-".
  QStringList outbox() {
    // Each row becomes one text, sorted by that text, so the checks do not depend on the order of
    // insertion. NULLs are replaced because one of them would make the whole joined text NULL.
    QStringList rows;
    sqlite::Statement s = db().prepare(
        "SELECT entity || ' ' || gone || ' ' || ifnull(local_id, '-') || ' ' || ifnull(file_id, '-') || ' ' ||"
        " ifnull(other_id, '-') || ' ' || ifnull(uid, '-') AS r FROM sync_outbox ORDER BY r");
    while (s.step()) rows << s.row().text("r");
    return rows;
  }

  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
};

// One scenario for the change log. The setup prepares rows whose own log entries are thrown away;
// what the action logs is compared with the expected rows.
struct OutboxCase {
  const char* name;
  const char* setup;   // run before the outbox is emptied
  const char* action;  // its outbox rows are the ones expected
  QStringList rows;
};

TEST_F(LibrarySchema, ChangeLogWritesTheLatestStateOfEachThing) {
  // The log holds one row per thing with its latest state, so two updates leave one row and a
  // deletion takes the place of an earlier change. A deletion is logged with the uid, as the
  // deleted row can no longer supply it, and without a uid no deletion is written. Links that
  // vanish with their file, category or tag are not logged.
  const OutboxCase cases[] = {
      {"category inserted", "", "INSERT INTO category (id, name) VALUES (10, 'x')", {"category 0 10 - - -"}},
      {"category updated twice gives one row", "",
       "UPDATE category SET name = 'a' WHERE id = 1; UPDATE category SET name = 'b' WHERE id = 1",
       {"category 0 1 - - -"}},
      {"deletion of a category with uid replaces its update", "",
       "UPDATE category SET name = 'a' WHERE id = 1; DELETE FROM category WHERE id = 1", {"category 1 1 - - c1"}},
      {"category without uid leaves no deletion row", "", "DELETE FROM category WHERE id = 2", {}},
      {"deletion of a note with uid replaces its insertion", "",
       "INSERT INTO note (id, uid, target_kind, text, created_at, updated_at) VALUES (5, 'n5', 'none', 't', 1, 1);"
       "DELETE FROM note WHERE id = 5",
       {"note 1 5 - - n5"}},
      {"note without uid leaves only its insertion", "",
       "INSERT INTO note (id, target_kind, target_key, text, created_at, updated_at) VALUES (6, 'file', 'k', 't', 1, 1);"
       "DELETE FROM note WHERE id = 6",
       {"note 0 6 - - -"}},
      {"file link removed", "INSERT INTO file_category VALUES (1, 1)", "DELETE FROM file_category",
       {"file_category 1 - 1 1 -"}},
      {"tag link added", "", "INSERT INTO file_tag VALUES (1, 1)", {"file_tag 0 - 1 1 -"}},
      {"deleting a file drops its links unlogged",
       "INSERT INTO file_category VALUES (1, 1); INSERT INTO file_tag VALUES (1, 1)", "DELETE FROM file WHERE id = 1",
       {}},
      {"deleting a category logs it, not its links", "INSERT INTO file_category VALUES (2, 1)",
       "DELETE FROM category WHERE id = 1", {"category 1 1 - - c1"}},
      {"deleting a tag drops its links unlogged", "INSERT INTO file_tag VALUES (2, 1)", "DELETE FROM tag", {}},
      {"relinking with an upsert replaces the deletion row", "INSERT INTO file_tag VALUES (1, 1)",
       "DELETE FROM file_tag; INSERT INTO file_tag VALUES (1, 1) ON CONFLICT DO NOTHING", {"file_tag 0 - 1 1 -"}},
      // Why logged tables are never written with INSERT OR IGNORE: the outer
      // policy reaches into the trigger and keeps the stale deletion.
      {"relinking with INSERT OR IGNORE keeps a stale deletion", "INSERT INTO file_tag VALUES (1, 1)",
       "DELETE FROM file_tag; INSERT OR IGNORE INTO file_tag VALUES (1, 1)", {"file_tag 1 - 1 1 -"}},
      {"nothing is logged under the marker", "INSERT INTO file_tag VALUES (2, 1)",
       "INSERT OR REPLACE INTO meta (key, value) VALUES ('sync_applying', '1');"
       "INSERT INTO category (id, name, uid) VALUES (11, 'r', 'c11'); UPDATE category SET name = 'z' WHERE id = 1;"
       "DELETE FROM category WHERE id = 1;"
       "INSERT INTO note (id, uid, target_kind, text, created_at, updated_at) VALUES (7, 'n7', 'none', 't', 1, 1);"
       "DELETE FROM note WHERE id = 7; INSERT INTO file_tag VALUES (1, 1); DELETE FROM file_tag WHERE file_id = 2;"
       "DELETE FROM meta WHERE key = 'sync_applying'",
       {}},
  };
  for (const OutboxCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The transaction must open before the setup, so that the rollback takes back the setup, the
    // emptied outbox and the action together. Cases can then reuse the same ids.
    sqlite::Transaction undo(db());  // each case starts from the fixture's rows
    db().exec(c.setup);
    // Has to stand between setup and action: a link inserted by the setup is logged too and would
    // otherwise be mixed with the rows under test.
    db().exec("DELETE FROM sync_outbox");
    db().exec(c.action);
    EXPECT_EQ(outbox(), c.rows);
    undo.rollback();
  }
}

TEST_F(LibrarySchema, PassageCharacterTotalsFollowTheChunks) {
  struct Step {
    const char* sql;
    qint64 first;
    qint64 second;
  };
  // The steps build on each other and are not rolled back. File 1 goes from 120 to 150 with the
  // second chunk, then to 170 when that chunk grows from 30 to 50; moving the chunk takes 50 from
  // file 1 and gives it to file 2. A change of ord leaves both totals alone. The one-byte texts
  // show that the totals come from n_chars.
  const Step steps[] = {
      {"INSERT INTO chunk (id, file_id, ord, source, text_gz, n_chars) VALUES (1, 1, 0, 'text', x'00', 120)", 120, 0},
      {"INSERT INTO chunk (id, file_id, ord, source, text_gz, n_chars) VALUES (2, 1, 1, 'ocr', x'00', 30)", 150, 0},
      {"UPDATE chunk SET n_chars = 50 WHERE id = 2", 170, 0},
      {"UPDATE chunk SET file_id = 2 WHERE id = 2", 120, 50},
      {"UPDATE chunk SET ord = 9 WHERE id = 1", 120, 50},
      {"DELETE FROM chunk WHERE id = 1", 0, 50},
      {"DELETE FROM file WHERE id = 2", 0, -1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    db().exec(step.sql);
    EXPECT_EQ(db().queryInteger("SELECT total_chars FROM file WHERE id = 1"), step.first);
    // After the last step file 2 no longer exists, so the inner query yields NULL; -1 stands for
    // that and cannot be confused with a total of 0.
    EXPECT_EQ(db().queryInteger("SELECT ifnull((SELECT total_chars FROM file WHERE id = 2), -1)"), step.second);
  }
}

TEST_F(LibrarySchema, RefusesRowsTheChecksAndStrictTablesForbid) {
  struct Refusal {
    const char* sql;
    // The extended code tells which kind of constraint refused the row. The primary code would be
    // the same for a CHECK, a wrong type, a duplicate and a missing parent.
    int extendedCode;
  };
  // STRICT columns refuse values that cannot be converted without loss: 'big' and 1.5 for an
  // integer, text for a blob. The two duplicate cases insert both rows in one statement and differ
  // only in the time, so the time is no part of what must be unique. The last case also shows that
  // foreign keys are enforced on this connection, since tag 99 does not exist.
  const Refusal refusals[] = {
      {"INSERT INTO note (target_kind, target_id, text, created_at, updated_at) VALUES ('answer', 3, 't', 1, 1)",
       SQLITE_CONSTRAINT_CHECK},
      {"INSERT INTO note (target_kind, text, created_at, updated_at) VALUES ('file', 't', 1, 1)", SQLITE_CONSTRAINT_CHECK},
      {"INSERT INTO note (target_kind, target_key, text, created_at, updated_at) VALUES ('none', 'k', 't', 1, 1)",
       SQLITE_CONSTRAINT_CHECK},
      {"INSERT INTO note (scope, target_kind, text, created_at, updated_at) VALUES ('public', 'none', 't', 1, 1)",
       SQLITE_CONSTRAINT_CHECK},
      {"UPDATE file SET index_status = 'passB' WHERE id = 1", SQLITE_CONSTRAINT_CHECK},
      {"INSERT INTO index_job (file_id, pass, updated_at) VALUES (1, 'D', 1)", SQLITE_CONSTRAINT_CHECK},
      {"INSERT INTO tag (tag_group, name) VALUES ('other', 'x')", SQLITE_CONSTRAINT_CHECK},
      {"INSERT INTO saved_item (dedup, kind, pending) VALUES ('d', 'source', 'sent')", SQLITE_CONSTRAINT_CHECK},
      {"UPDATE file SET size_bytes = 'big' WHERE id = 1", SQLITE_CONSTRAINT_DATATYPE},
      {"UPDATE file SET modified_at = 1.5 WHERE id = 1", SQLITE_CONSTRAINT_DATATYPE},
      {"INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (1, 'm', 2, 1.0, 'not bytes')",
       SQLITE_CONSTRAINT_DATATYPE},
      {"INSERT INTO sync_outbox (entity, file_id, other_id, queued_at) VALUES ('file_tag', 1, 1, 'x'), "
       "('file_tag', 1, 1, 'y')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"INSERT INTO sync_outbox (entity, local_id, queued_at) VALUES ('tag', 1, 'x')", SQLITE_CONSTRAINT_CHECK},
      {"INSERT INTO filing_inbox (entity, content_hash, arrived_at) VALUES ('file_tag', 'h', 'x'), "
       "('file_tag', 'h', 'y')",
       SQLITE_CONSTRAINT_UNIQUE},
      {"INSERT INTO file_tag VALUES (1, 99)", SQLITE_CONSTRAINT_FOREIGNKEY},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.sql);
    try {
      db().exec(r.sql);
      // Reached only if the statement went through. The failure does not end the test, so the
      // remaining statements are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const sqlite::Error& e) {
      EXPECT_EQ(e.extendedCode(), r.extendedCode) << e.what();
    }
  }
  // The anchors the checks allow.
  EXPECT_NO_THROW(db().exec(
      "INSERT INTO note (target_kind, target_key, text, created_at, updated_at) VALUES ('file', 'detached', 't', 1, 1);"
      "INSERT INTO note (target_kind, target_id, text, created_at, updated_at) VALUES ('file', 1, 't', 1, 1);"
      "INSERT INTO note (scope, target_kind, target_key, text, created_at, updated_at)"
      " VALUES ('vantorel', 'citation', 'svc:1', 't', 1, 1);"
      "INSERT INTO note (target_kind, text, created_at, updated_at) VALUES ('none', 't', 1, 1);"));
}

TEST_F(LibrarySchema, WhileApplyingSuspendsTheChangeLogAndAlwaysRemovesItsMarker) {
  CartolanDatabase::whileApplying(db(), [&] {
    // The marker is an ordinary row in meta, visible to the body on the same connection; the
    // triggers stay silent while it is there.
    EXPECT_EQ(db().queryInteger("SELECT count(*) FROM meta WHERE key = 'sync_applying' AND value = '1'"), 1);
    db().execute("INSERT INTO category (name) VALUES (?)", QStringLiteral("from another device"));
  });
  EXPECT_EQ(outbox(), QStringList());
  // The same kind of insert outside the call is logged again, which shows that the suspension
  // ended with the body.
  db().execute("INSERT INTO category (id, name) VALUES (20, ?)", QStringLiteral("made here"));
  EXPECT_EQ(outbox(), QStringList({"category 0 20 - - -"}));

  // Has no base class in common with std::exception, so the marker's removal is also checked for
  // exceptions that a handler for std::exception would miss.
  struct BodyFailed {
    int code;
  };
  try {
    CartolanDatabase::whileApplying(db(), [&] {
      db().execute("UPDATE category SET name = 'x' WHERE id = 1");
      throw BodyFailed{7};
    });
    FAIL() << "the body's exception was lost";
  } catch (const BodyFailed& e) {
    EXPECT_EQ(e.code, 7);
  }
  // A marker left behind after a failure would keep later local changes out of the log, so it must
  // be gone although the body threw.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM meta WHERE key = 'sync_applying'"), 0);
  // Only the row from before the failed call is there: the update inside the body was not logged.
  // Whether the update itself was kept is not examined here.
  EXPECT_EQ(outbox(), QStringList({"category 0 20 - - -"}));
  // The body's return value is passed through to the caller, while the bodies above return
  // nothing.
  EXPECT_EQ(CartolanDatabase::whileApplying(db(), [] { return 3; }), 3);
}

}  // namespace
}  // namespace cartolan
