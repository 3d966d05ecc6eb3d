// Opening the library database, its migrations and its schema, on real files.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <thread>

#include "data/cartolan_database.h"
#include "data/migrations.h"
#include "data/sqlite/sqlite_error.h"
#include "data/user_error.h"
#include "schema_dump.h"
#include "support/fixtures.h"

namespace cartolan {
namespace {

using sqlite::Connection;

// Reads the golden file afresh on each call. Callers turn it and the dump into std::string before
// comparing, so that a failing test prints both schemas as plain text.
QString goldenSchema() { return QString::fromUtf8(test::readFile(test::goldenSchemaPath())); }

// A file made by this build's first `version` migrations, as an older build left it.
Connection fileAtVersion(const QString& path, int version) {
  // Opened as a bare connection, since CartolanDatabase::open would carry the file straight on to
  // the current version.
  Connection db = Connection::open(path);
  db.exec("PRAGMA foreign_keys = ON");
  // Migration n sits at index n - 1, so the first 12 entries give a file at version 12. The
  // version must lie between 0 and the size of the list: 0 gives an empty span and a file without
  // tables, and more than the list holds would be undefined behaviour.
  applyMigrations(db, 0, std::span(migrations()).first(static_cast<size_t>(version)));
  return db;
}

// Works on an open connection of any version. The foreign key check returns one row for each
// broken reference, so no value at all means none were found, while the integrity check answers a
// sound file with the single row "ok".
void expectSoundFile(Connection& db) {
  EXPECT_FALSE(db.queryValue("PRAGMA foreign_key_check").has_value());
  EXPECT_EQ(std::get<QString>(*db.queryValue("PRAGMA integrity_check")), QStringLiteral("ok"));
}

// The first value of a query as text. No row and a NULL both come back as an empty string, so a
// test that must tell them from '' has to do so in its SQL. The value must be text: std::get
// throws on a number, which is why the callers join numbers to strings with || or use
// queryInteger.
QString text(Connection& db, std::string_view sql) {
  auto v = db.queryValue(sql);
  return v && !sqlite::isNull(*v) ? std::get<QString>(*v) : QString();
}

// Gives each test a temporary folder of its own, removed with the fixture. Connections are locals
// of the test bodies, so they have closed their files before the folder goes.
class LibraryDatabase : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on paths in a folder that could not be
  // made.
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  // Builds the name without creating anything, so a test can ask for folders that do not exist
  // yet.
  QString path(const QString& name) const { return m_dir.filePath(name); }
  QTemporaryDir m_dir;
};

TEST_F(LibraryDatabase, OpensANewFileInAMissingFolderConfiguredAndAtTheCurrentSchema) {
  // Neither "support" nor "support/Cartolan" exists in the fresh folder, so the open has to make
  // both before SQLite can create the file.
  const QString file = path(QStringLiteral("support/Cartolan/cartolan-index.db"));
  CartolanDatabase database = CartolanDatabase::open(file);
  Connection& db = database.connection();
  EXPECT_TRUE(QFile::exists(file));
  // Written as a number on purpose of the check: adding a migration makes this fail until the
  // expected version, the golden schema and the list's shape are looked at together.
  EXPECT_EQ(db.queryInteger("PRAGMA user_version"), 37);
  EXPECT_EQ(text(db, "PRAGMA journal_mode"), QStringLiteral("wal"));
  EXPECT_EQ(db.queryInteger("PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(db.queryInteger("PRAGMA foreign_keys"), 1);
  EXPECT_TRUE(database.hasFts5());
  EXPECT_EQ(test::schemaDump(db).toStdString(), goldenSchema().toStdString());
  expectSoundFile(db);
  database.close();
  // The database object still hands out its connection after close, and that connection then
  // reports itself as closed.
  EXPECT_FALSE(database.connection().isOpen());
}

// Two connections of one file, each on its own thread: the worker takes the write lock first, and
// the window's insert has to sit out that lock rather than fail with a busy error.
TEST_F(LibraryDatabase, TheWindowsConnectionWaitsForALockHeldBesideIt) {
  const QString file = path(QStringLiteral("cartolan-index.db"));
  CartolanDatabase database = CartolanDatabase::open(file);
  std::promise<void> held;
  std::thread beside([&] {
    Connection worker = CartolanDatabase::openWorkerConnection(file);
    // IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first write.
    // The lock is therefore in place before the promise is fulfilled.
    worker.exec("BEGIN IMMEDIATE");
    worker.exec("INSERT INTO meta (key, value) VALUES ('beside', '1')");
    held.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    worker.exec("COMMIT");
  });
  // Without this wait the window's insert could run before the worker has its lock, and the test
  // would pass without any waiting having happened.
  held.get_future().wait();
  // Far below the 5000 ms it waits at most.
  EXPECT_NO_THROW(database.connection().exec("INSERT INTO meta (key, value) VALUES ('window', '1')"));
  // Joined before counting, so the worker has committed and its connection has closed; the count
  // of 2 then shows that neither insert was lost.
  beside.join();
  EXPECT_EQ(database.connection().queryInteger("SELECT count(*) FROM meta WHERE key IN ('beside', 'window')"), 2);
}

TEST_F(LibraryDatabase, OpensInMemory) {
  CartolanDatabase database = CartolanDatabase::open(QStringLiteral(":memory:"));
  Connection& db = database.connection();
  EXPECT_EQ(db.queryInteger("PRAGMA user_version"), 37);
  EXPECT_EQ(db.queryInteger("PRAGMA foreign_keys"), 1);
  // A database in memory has no file behind it, hence the empty name. The journal mode is not
  // compared here because SQLite cannot use WAL without a file.
  EXPECT_TRUE(db.fileName().isEmpty());
  EXPECT_EQ(test::schemaDump(db).toStdString(), goldenSchema().toStdString());
}

TEST_F(LibraryDatabase, ReopeningAtTheCurrentVersionChangesNothingAndDropsAStaleMarker) {
  const QString file = path(QStringLiteral("cartolan-index.db"));
  // The first start creates the file at the current version, so the second open below has no
  // migration to run.
  CartolanDatabase::open(file).close();
  {
    // The rows go in over a bare connection, after the first start and before the second, so that
    // the marker is found by an open as if left from an earlier run.
    Connection raw = Connection::open(file);
    raw.execute("INSERT INTO meta (key, value) VALUES ('sync_applying', '1'), ('kept', 'x')");
  }
  CartolanDatabase database = CartolanDatabase::open(file);
  Connection& db = database.connection();
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM meta WHERE key = 'sync_applying'"), 0);
  // The neighbouring row shows that the open removes the marker alone and does not empty the
  // table.
  EXPECT_EQ(text(db, "SELECT value FROM meta WHERE key = 'kept'"), QStringLiteral("x"));
  EXPECT_EQ(test::schemaDump(db).toStdString(), goldenSchema().toStdString());
}

TEST_F(LibraryDatabase, RefusesANewerFileAndLeavesItByteForByteUnchanged) {
  // Both journal modes are tried because merely opening a WAL file can create side files or write
  // to it, which a rollback-journal file would not show.
  for (const char* journal : {"DELETE", "WAL"}) {
    SCOPED_TRACE(journal);
    QDir folder(path(QString::fromLatin1(journal)));
    ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
    const QString file = folder.filePath(QStringLiteral("cartolan-index.db"));
    {
      Connection raw = Connection::open(file);
      raw.exec(std::string("PRAGMA journal_mode = ") + journal);
      // Version 38 is one past the newest this build knows, the smallest step that must be
      // refused.
      raw.exec("CREATE TABLE future (x INTEGER); INSERT INTO future VALUES (1); PRAGMA user_version = 38");
    }
    // Taken after the raw connection has closed. Closing the last connection of a WAL file folds
    // the log into the main file, so the bytes read here hold everything that was written.
    const QByteArray before = test::readFile(file);
    const QStringList filesBefore = folder.entryList(QDir::Files);
    try {
      CartolanDatabase::open(file);
      FAIL() << "a newer file was opened";
    } catch (const UserError& e) {
      // The message names the file's version first and the build's second.
      EXPECT_EQ(e.message(), QStringLiteral("Database is version 38, newer than this build (37)"));
    }
    EXPECT_EQ(test::readFile(file), before);
    // Catches a -wal, -shm or journal file left beside the database, which comparing the bytes of
    // the main file would miss.
    EXPECT_EQ(folder.entryList(QDir::Files), filesBefore);
  }
}

// Another process holding the file at the moment of a start (a reader, or a
// program recovering the log after a kill) delays the open; it does not fail it.
TEST_F(LibraryDatabase, OpensOnceAnotherConnectionLetsGoOfItsLock) {
  struct Case {
    const char* name;
    // Decides which lock the open meets. For a new file the holder itself creates the still empty
    // database, so the open must wait and then run all the migrations; for an existing one it
    // meets a locked WAL file.
    bool existingLibrary;  // a WAL library made by an earlier start, else a new rollback-journal file
  };
  for (const Case& c : {Case{"new file", false}, Case{"WAL library", true}}) {
    SCOPED_TRACE(c.name);
    const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".db"));
    if (c.existingLibrary) CartolanDatabase::open(file).close();

    std::promise<void> holding;
    std::promise<void> letGo;
    // The holder keeps its connection local to the thread: the lock goes when the lambda returns
    // and the connection closes, not at the COMMIT, because of the exclusive locking mode.
    std::thread holder([&, file] {
      Connection other = Connection::open(file);
      // Exclusive locking mode keeps the lock until the connection closes,
      // in either journal mode.
      other.exec("PRAGMA locking_mode = EXCLUSIVE");
      other.exec("BEGIN EXCLUSIVE");
      holding.set_value();
      letGo.get_future().wait();
      other.exec("COMMIT");
    });
    // Nothing may touch the file before the lock is held, or the checks below would race with the
    // holder.
    holding.get_future().wait();
    {
      // The lock is really held: a connection that does not wait is refused.
      Connection impatient = Connection::open(file);
      // With a timeout of 0 SQLite reports a busy file at once instead of trying again.
      impatient.setBusyTimeout(0);
      EXPECT_THROW(impatient.queryInteger("PRAGMA user_version"), sqlite::Error);
    }
    // Let go well inside the open's wait, which starts right after this.
    std::thread release([&letGo] {
      // Runs on a thread of its own because the main thread is blocked inside the open at that
      // moment and could not let go of the lock itself.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      letGo.set_value();
    });
    // An optional lets the open sit inside EXPECT_NO_THROW and still leave the database in scope
    // afterwards.
    std::optional<CartolanDatabase> database;
    EXPECT_NO_THROW(database.emplace(CartolanDatabase::open(file)));
    // Both threads are joined before the fatal assertion below. If that returned from the test
    // with a thread still joinable, the thread's destructor would end the whole program.
    release.join();
    holder.join();
    ASSERT_TRUE(database.has_value());
    Connection& db = database->connection();
    EXPECT_EQ(db.queryInteger("PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(text(db, "PRAGMA journal_mode"), QStringLiteral("wal"));
  }
}

TEST_F(LibraryDatabase, AFailingMigrationLeavesTheFileAtItsVersionAndSchema) {
  const QString file = path(QStringLiteral("v12.db"));
  QString before;
  {
    // Scoped so that this connection is closed before the failing open starts.
    Connection db = fileAtVersion(file, 12);
    db.exec(
        "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'g', 'G', 1);"
        "INSERT INTO category (id, name) VALUES (1, 'c');");
    // The dump is taken at version 12 with the rows in place, as the state the failed open must
    // return to.
    before = test::schemaDump(db);
  }
  std::vector<Migration> failing = migrations();
  // Index 19 is the step from version 19 to 20. Migrations 13 to 19 come before it and succeed, so
  // finding version 12 afterwards shows that the whole run is undone and not just the step that
  // failed.
  failing[19].statements.push_back("INSERT INTO no_such_table VALUES (1)");
  EXPECT_THROW(CartolanDatabase::open(file, failing), sqlite::Error);

  // A bare connection again: the ordinary open would migrate the file with the real list and hide
  // what the failure left.
  Connection db = Connection::open(file);
  EXPECT_EQ(db.queryInteger("PRAGMA user_version"), 12);
  EXPECT_EQ(test::schemaDump(db).toStdString(), before.toStdString());
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM category"), 1);
  expectSoundFile(db);
}

// Guards migrations that already exist against being edited by accident. Index n holds migration n
// + 1, and an entry without statements still takes up its version number, as indexes 9 and 32 do.
TEST_F(LibraryDatabase, TheMigrationListHasItsShape) {
  ASSERT_EQ(migrations().size(), 37u);
  EXPECT_EQ(migrations()[0].statements.size(), 34u);
  EXPECT_EQ(migrations()[13].statements.size(), 18u);
  EXPECT_EQ(migrations()[17].statements.size(), 27u);
  EXPECT_EQ(migrations()[23].statements.size(), 10u);
  EXPECT_EQ(migrations()[25].statements.size(), 11u);
  EXPECT_TRUE(migrations()[9].statements.empty());
  EXPECT_TRUE(migrations()[32].statements.empty());
  EXPECT_FALSE(migrations()[33].statements.empty());
  EXPECT_EQ(migrations()[34].statements.size(), 1u);
  EXPECT_EQ(migrations()[36].statements.size(), 2u);
}

// --- Files of earlier versions ---

struct OldFile {
  // How many migrations the file gets before it is seeded; it also names the file, so each entry
  // needs a different version.
  int version;
  // Run after the shared grant and files, except at version 0, and must use only tables and
  // columns that exist at that version.
  const char* seed;                        // rows an older build wrote
  // A plain function pointer, so the lambdas in the table cannot capture anything. It may write to
  // the database, as it runs after the schema has been compared.
  void (*check)(Connection& db);           // what the migrations must have made of them
};

// Run at each seeded version from 5 to 33, so it names only columns that are there in all of them
// and leaves the rest to their defaults.
const char* const kGrantAndFiles =
    "INSERT INTO folder_grant (id, uri, display_name, granted_at) VALUES (1, 'file:///docs', 'Docs', 1);"
    "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
    " modified_at, first_seen_at, last_seen_at) VALUES"
    " (1, 1, 'file:///docs/a.pdf', 'a.pdf', '', 'a', 'a.pdf', 'pdf', 10, 1, 1, 1),"
    " (2, 1, 'file:///docs/b.pdf', 'b.pdf', '', 'b', 'b.pdf', 'pdf', 20, 1, 1, 1);";

const OldFile kOldFiles[] = {
    {0, "", [](Connection&) {}},
    {5,
     "INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) VALUES (1, 0, 'text', x'00', 120), (1, 1, 'text', x'00', 30);",
     [](Connection& db) {
       // Rows carried over get 1, while the row inserted further down without naming the column
       // gets 0, so the migrated value is not simply the column's default.
       EXPECT_EQ(db.queryInteger("SELECT count(*) FROM file WHERE read_recipe = 1"), 2);
       // The two chunks of file 1 add up to 120 + 30 = 150. File 2 has no chunk and must get 0.
       EXPECT_EQ(db.queryInteger("SELECT total_chars FROM file WHERE id = 1"), 150);
       EXPECT_EQ(db.queryInteger("SELECT total_chars FROM file WHERE id = 2"), 0);
       db.exec(
           "INSERT INTO file (id, folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
           " modified_at, first_seen_at, last_seen_at) VALUES (3, 1, 'file:///docs/c.pdf', 'c.pdf', '', 'c', 'c.pdf',"
           " 'pdf', 30, 1, 1, 1)");
       EXPECT_EQ(db.queryInteger("SELECT read_recipe FROM file WHERE id = 3"), 0);
     }},
    {12,
     "INSERT INTO saved_history (query, answer, created_at, results) VALUES ('q', 'a', '2024-01-02T03:04:05.678Z', '[1]');",
     [](Connection& db) {
       // A NULL in any part would make the whole concatenation NULL and the text empty, so the
       // doubled slash proves that pending is an empty string.
       EXPECT_EQ(text(db, "SELECT origin || '/' || pending || '/' || results FROM saved_history"),
                 QStringLiteral("vantorel//[1]"));
       EXPECT_EQ(db.queryInteger("SELECT count(*) FROM file WHERE content_hash_recipe IS NULL AND searchable = 1"), 2);
     }},
    {13,
     "INSERT INTO category (id, name) VALUES (1, 'one'), (2, 'two');"
     "INSERT INTO note (id, target_kind, target_id, text, created_at, updated_at) VALUES"
     " (1, 'file', 1, 'n1', 1, 1), (2, 'none', NULL, 'n2', 1, 1), (3, 'category', 2, 'n3', 1, 1);"
     "INSERT INTO file_category VALUES (1, 1);"
     "INSERT INTO tag (id, tag_group, name) VALUES (1, 'free', 'later');"
     "INSERT INTO file_tag VALUES (2, 1);",
     [](Connection& db) {
       QSet<QString> uids;
       // UNION ALL keeps duplicates, but the set drops them, so two categories and three notes
       // give 5 only if all their uids differ.
       sqlite::Statement s = db.prepare("SELECT uid FROM category UNION ALL SELECT uid FROM note");
       while (s.step()) uids.insert(s.row().text("uid"));
       EXPECT_EQ(uids.size(), 5);
       for (const QString& uid : uids)
         EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(uid).hasMatch()) << uid.toStdString();
       // Exactly what migration 20 queued: no note rows, nothing from giving the uids.
       QStringList rows;
       // The ifnull calls stand in for columns a row does not use; without them one NULL would
       // blank the whole line. The link of file 1 to category 1 thus reads "file_category 0 - 1
       // 1".
       sqlite::Statement o = db.prepare(
           "SELECT entity || ' ' || gone || ' ' || ifnull(local_id, '-') || ' ' || ifnull(file_id, '-') || ' ' ||"
           " ifnull(other_id, '-') AS r, queued_at FROM sync_outbox ORDER BY r");
       while (o.step()) {
         rows << o.row().text("r");
         EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                         .match(o.row().text("queued_at"))
                         .hasMatch());
       }
       EXPECT_EQ(rows, QStringList({QStringLiteral("category 0 1 - -"), QStringLiteral("category 0 2 - -"),
                                    QStringLiteral("file_category 0 - 1 1"), QStringLiteral("file_tag 0 - 2 1")}));
     }},
    {17,
     "INSERT INTO folder_rule (folder_grant_id, dir_path, decided_at) VALUES (1, 'old/skipped', 5);"
     "UPDATE file SET searchable = 0 WHERE id = 2;",
     [](Connection& db) {
       EXPECT_EQ(text(db, "SELECT dir_path || ' ' || decided_at || ' ' || mode FROM folder_rule"),
                 QStringLiteral("old/skipped 5 skip"));
       // INDEXED BY makes SQLite refuse the statement if it cannot use that index, so this checks
       // the index as well as the row.
       EXPECT_EQ(db.queryInteger("SELECT id FROM file INDEXED BY file_set_aside WHERE folder_grant_id = 1 AND dir_path = ''"
                                 " AND searchable = 0"),
                 2);
     }},
    {23,
     "INSERT INTO note (id, uid, target_kind, target_id, text, created_at, updated_at) VALUES"
     " (1, 'kept-uid', 'file', 7, 'on file seven', 11, 12);",
     [](Connection& db) {
       // Reads the whole row to show that nothing shifted between columns. Its target 7 is no file
       // of the seed, and the number must be carried over all the same.
       sqlite::Statement s = db.prepare("SELECT * FROM note");
       ASSERT_TRUE(s.step());
       const sqlite::Row n = s.row();
       EXPECT_EQ(n.text("uid"), QStringLiteral("kept-uid"));
       EXPECT_EQ(n.text("scope"), QStringLiteral("private"));
       EXPECT_EQ(n.text("target_kind"), QStringLiteral("file"));
       EXPECT_EQ(n.integer("target_id"), 7);
       EXPECT_TRUE(n.isNull("target_key"));
       EXPECT_TRUE(n.isNull("context_label"));
       EXPECT_EQ(n.text("text"), QStringLiteral("on file seven"));
       EXPECT_EQ(n.integer("created_at"), 11);
       EXPECT_EQ(n.integer("updated_at"), 12);
     }},
    {26,
     "INSERT INTO note (id, uid, target_kind, target_key, text, conflict_enc_text, conflict_text, created_at, updated_at)"
     " VALUES (1, 'ab12~3', 'file', 'k1', 't', 'sealed', 'plain', 1, 1),"
     " (2, '~ab', 'file', 'k2', 't', '', 'plain', 1, 1),"
     " (3, 'plain', 'file', 'k3', 't', NULL, 'plain', 1, 1);"
     "DELETE FROM sync_outbox;",
     [](Connection& db) {
       // Note 1 has text before its "~", which becomes superseded_by, and a sealed conflict text,
       // which makes the plain one go. Note 2 has nothing before the "~" and an empty sealed text,
       // note 3 has neither, so both keep "plain" and supersede nothing.
       EXPECT_EQ(text(db, "SELECT group_concat(ifnull(superseded_by, '-') || ':' || ifnull(conflict_text, '-'), ' ')"
                          " FROM (SELECT * FROM note ORDER BY id)"),
                 QStringLiteral("ab12:- -:plain -:plain"));
       // The seed ends by emptying the outbox, so a row here would mean that the migrations' own
       // changes to the notes had been queued.
       EXPECT_EQ(db.queryInteger("SELECT count(*) FROM sync_outbox"), 0);
       // The note triggers stand aside under the marker again.
       CartolanDatabase::whileApplying(db, [&] {
         db.execute("INSERT INTO note (target_kind, text, created_at, updated_at) VALUES ('none', 'r', 1, 1)");
       });
       EXPECT_EQ(db.queryInteger("SELECT count(*) FROM sync_outbox"), 0);
       // The same kind of change outside whileApplying is queued, which shows that the marker has
       // been lifted again.
       db.execute("UPDATE note SET text = 'local' WHERE id = 3");
       EXPECT_EQ(db.queryInteger("SELECT count(*) FROM sync_outbox WHERE entity = 'note' AND local_id = 3"), 1);
     }},
    {29,
     "INSERT INTO saved_history (query, created_at) VALUES ('q', '2025-01-01T00:00:00.000Z');"
     "INSERT INTO index_job (file_id, pass, updated_at) VALUES (1, 'B', 9);",
     [](Connection& db) {
       EXPECT_EQ(text(db, "SELECT origin FROM saved_history"), QStringLiteral("vantorel"));
       EXPECT_EQ(db.queryInteger("SELECT count(*) FROM index_job WHERE progress_mark IS NULL AND state = 'queued'"), 1);
       EXPECT_EQ(db.queryInteger("SELECT count(*) FROM category WHERE enc_desc IS NULL"), 0);
     }},
    {32,
     "INSERT INTO index_job (file_id, pass, updated_at, progress_mark) VALUES (1, 'B', 9, 64);"
     "INSERT INTO category (id, name, enc_desc) VALUES (5, 'c', 'e');",
     [](Connection& db) {
       EXPECT_EQ(db.queryInteger("SELECT progress_mark FROM index_job"), 64);
       EXPECT_EQ(text(db, "SELECT enc_desc FROM category WHERE id = 5"), QStringLiteral("e"));
     }},
    {33,
     "INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) VALUES (1, 0, 'text', x'00', 120), (1, 1, 'text', x'00', 30);"
     "INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (2, 'older-model', 1, 1.0, x'01');"
     "INSERT INTO index_job (file_id, pass, state, updated_at) VALUES (1, 'C', 'done', 1), (2, 'C', 'queued', 1);",
     [](Connection& db) {
       // File 1 has two chunks, no vector and a finished C job, giving 2/-/1. File 2 has no chunk,
       // a vector and a C job still queued, giving 0/older-model/0.
       EXPECT_EQ(text(db, "SELECT group_concat(passages || '/' || ifnull(vector_model, '-') || '/' || meaning_done, ' ')"
                          " FROM (SELECT * FROM file ORDER BY id)"),
                 QStringLiteral("2/-/1 0/older-model/0"));
       // From here on the triggers keep them.
       db.exec("DELETE FROM chunk WHERE file_id = 1 AND ord = 0;"
               "UPDATE file_vec SET model = 'newer-model' WHERE file_id = 2;"
               "UPDATE index_job SET state = 'done' WHERE file_id = 2;"
               "DELETE FROM index_job WHERE file_id = 1;");
       // Dropping the chunk of 120 characters leaves file 1 with one passage and 30 characters,
       // and deleting its job takes meaning_done back to 0. File 2 follows its vector's new model
       // and its finished job.
       EXPECT_EQ(text(db, "SELECT group_concat(passages || '/' || total_chars || '/' || ifnull(vector_model, '-') || '/'"
                          " || meaning_done, ' ') FROM (SELECT * FROM file ORDER BY id)"),
                 QStringLiteral("1/30/-/0 0/0/newer-model/1"));
     }},
};

TEST_F(LibraryDatabase, FilesOfEarlierVersionsEndWithTheCurrentSchemaAndTheirRowsCarriedOver) {
  for (const OldFile& old : kOldFiles) {
    SCOPED_TRACE("version " + std::to_string(old.version));
    const QString file = path(QStringLiteral("v%1.db").arg(old.version));
    {
      // Closed at the end of the block, so the open below finds the file as a finished earlier run
      // would leave it.
      Connection db = fileAtVersion(file, old.version);
      ASSERT_EQ(db.queryInteger("PRAGMA user_version"), old.version);
      // At version 0 there are no tables yet to take these rows.
      if (old.version > 0) db.exec(kGrantAndFiles);
      db.exec(old.seed);
    }
    CartolanDatabase database = CartolanDatabase::open(file);
    Connection& db = database.connection();
    EXPECT_EQ(db.queryInteger("PRAGMA user_version"), 37);
    EXPECT_EQ(test::schemaDump(db).toStdString(), goldenSchema().toStdString());
    expectSoundFile(db);
    old.check(db);
    // Checked a second time because some of the checks write rows and set off triggers.
    expectSoundFile(db);
  }
}

}  // namespace
}  // namespace cartolan
