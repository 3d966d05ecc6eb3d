// Notes on a real library file: their anchors, the lists the screens show,
// connecting and attaching, and the three ways of settling a conflict.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <optional>
#include <sqlite3.h>

#include "data/cartolan_database.h"
#include "data/note_repository.h"
#include "data/sqlite/sqlite_error.h"
#include "data/user_error.h"
#include "library_rows.h"

namespace cartolan {
namespace {

// Each test starts with four files, two categories and a clock that moves only when the test sets
// m_now. Tests act through the repository, then read rows back with note() or plain SQL, so that
// most checks on a note do not depend on the repository's own queries. States that come from
// syncing are written straight into the table.
class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_database.emplace(CartolanDatabase::open(m_dir.filePath(QStringLiteral("cartolan-index.db"))));
    // The lambda captures the fixture and not a value, so assigning m_now changes the stamp of
    // every later call.
    m_repo.emplace(db(), [this] { return m_now; });
    // Files 1 (fingerprinted) and 2 (not yet); 3 and 4 share a hash, 3 is absent.
    for (int present : {1, 1, 0, 1}) test::addFile(db(), {.present = present});
    // The ids can be named here because addFile numbers the files 1 to 4 in an empty table; 3 and
    // 4 both fall to the ELSE branch.
    db().exec(
        "UPDATE file SET content_hash = CASE id WHEN 1 THEN 'h1' WHEN 2 THEN NULL ELSE 'hx' END;"
        "INSERT INTO category (id, name, uid) VALUES (1, 'Synced', 'cat-uid'), (2, 'Local', NULL);");
  }

  sqlite::Connection& db() { return m_database->connection(); }
  NoteRepository& repo() { return *m_repo; }

  // Goes through Note::fromRow, so the checks also cover how a stored row is turned into a Note.
  Note note(qint64 id) {
    sqlite::Statement s = db().prepare("SELECT * FROM note WHERE id = ?");
    s.bind(1, id);
    EXPECT_TRUE(s.step()) << "no note " << id;
    return Note::fromRow(s.row());
  }
  qint64 count() { return db().queryInteger("SELECT count(*) FROM note"); }
  // Reduced to ids, two lists compare by membership and by order at once.
  static QList<qint64> ids(const QList<Note>& notes) {
    QList<qint64> out;
    for (const Note& n : notes) out << n.id;
    return out;
  }

  // What the sync client does when another device's version arrives.
  void openConflict(qint64 id, const QString& theirText, std::optional<qint64> theirTime,
                    const char* theirKind = nullptr, const char* theirKey = nullptr,
                    std::optional<qint64> theirId = std::nullopt, std::optional<qint64> theirPage = std::nullopt) {
    // Target arguments left out are stored as NULL, meaning that their version names no target.
    // The sealed text and base_text_hash hold fillers only so that conflictCleared can show that
    // settling empties them.
    db().execute(
        "UPDATE note SET conflict_text = ?, conflict_enc_text = 'sealed', conflict_updated_at = ?,"
        " conflict_target_kind = ?, conflict_target_key = ?, conflict_target_id = ?, conflict_page_no = ?,"
        " base_text_hash = 'hash' WHERE id = ?",
        theirText, theirTime, theirKind ? std::optional<QString>(QString::fromLatin1(theirKind)) : std::nullopt,
        theirKey ? std::optional<QString>(QString::fromLatin1(theirKey)) : std::nullopt, theirId, theirPage, id);
  }
  bool conflictCleared(qint64 id) {
    // IS NULL yields 0 or 1 and never NULL, so the chain is 1 only when all eight columns are
    // empty; one leftover value makes it 0.
    return db().queryInteger(
               "SELECT conflict_text IS NULL AND conflict_enc_text IS NULL AND conflict_updated_at IS NULL AND"
               " conflict_target_kind IS NULL AND conflict_target_key IS NULL AND conflict_target_id IS NULL AND"
               " conflict_page_no IS NULL AND base_text_hash IS NULL FROM note WHERE id = ?",
               id) == 1;
  }
  std::optional<qint64> baseTime(qint64 id) {
    sqlite::Statement s = db().prepare("SELECT base_updated_at FROM note WHERE id = ?");
    s.bind(1, id);
    EXPECT_TRUE(s.step());
    return s.row().optionalInteger(0);
  }

  qint64 m_now = 1000;
  // The order of these members matters: destruction runs backwards, so the repository goes before
  // its database and the database before its directory.
  QTemporaryDir m_dir;
  std::optional<CartolanDatabase> m_database;
  std::optional<NoteRepository> m_repo;
};

TEST_F(Notes, CreatingWritesScopeTargetAndAnchors) {
  // File 1 has a hash and category 1 a uid, which become the note's key. File 2 and category 2
  // have neither, so those notes are tied by the local id alone.
  const qint64 onHashed = repo().onFile(1, QStringLiteral("on a"), 5);
  const qint64 onUnhashed = repo().onFile(2, QStringLiteral("on b"));
  const qint64 onSynced = repo().onCategory(1, QStringLiteral("on cat"));
  const qint64 onLocal = repo().onCategory(2, QStringLiteral("on local cat"));
  // Longer than the 120 that aboutAnswer allows: a label given to onVantorel is stored uncut.
  const QString longTitle = QString(200, QLatin1Char('t'));
  const qint64 answer = repo().onVantorel(QStringLiteral("answer:why"), QStringLiteral("b"), longTitle);
  // The last argument makes the target a citation instead of an answer; both carry a key but no
  // local id.
  const qint64 citation =
      repo().onVantorel(QStringLiteral("source:x|"), QStringLiteral("c"), QStringLiteral("X"), true);
  const qint64 free = repo().standalone();

  const struct {
    qint64 id;
    NoteTarget target;
    NoteScope scope;
    std::optional<qint64> targetId;
    std::optional<QString> targetKey;
    std::optional<QString> label;
    std::optional<qint64> page;
    QString text;
  } cases[] = {
      {onHashed, NoteTarget::file, NoteScope::private_, 1, QStringLiteral("h1"), {}, 5, QStringLiteral("on a")},
      {onUnhashed, NoteTarget::file, NoteScope::private_, 2, {}, {}, {}, QStringLiteral("on b")},
      {onSynced, NoteTarget::category, NoteScope::private_, 1, QStringLiteral("cat-uid"), {}, {},
       QStringLiteral("on cat")},
      {onLocal, NoteTarget::category, NoteScope::private_, 2, {}, {}, {}, QStringLiteral("on local cat")},
      {answer, NoteTarget::answer, NoteScope::vantorel, {}, QStringLiteral("answer:why"), longTitle, {},
       QStringLiteral("b")},
      {citation, NoteTarget::citation, NoteScope::vantorel, {}, QStringLiteral("source:x|"), QStringLiteral("X"),
       {}, QStringLiteral("c")},
      {free, NoteTarget::none, NoteScope::private_, {}, {}, {}, {}, QString()},
  };
  for (const auto& c : cases) {
    const Note n = note(c.id);
    EXPECT_EQ(n.target, c.target) << c.id;
    EXPECT_EQ(n.scope, c.scope) << c.id;
    EXPECT_EQ(n.targetId, c.targetId) << c.id;
    EXPECT_EQ(n.targetKey, c.targetKey) << c.id;
    EXPECT_EQ(n.contextLabel, c.label) << c.id;
    EXPECT_EQ(n.pageNo, c.page) << c.id;
    EXPECT_EQ(n.text, c.text) << c.id;
    EXPECT_EQ(n.createdAt, 1000);
    EXPECT_EQ(n.updatedAt, 1000);
    EXPECT_FALSE(n.uid.has_value());
    EXPECT_FALSE(n.sealed);
    EXPECT_FALSE(n.conflicted());
  }
  // The enums above would match under any consistent spelling, so the stored words are checked as
  // well.
  EXPECT_EQ(db().queryValue("SELECT scope || '/' || target_kind FROM note WHERE id = ?", citation),
            sqlite::Value(QStringLiteral("vantorel/citation")));
}

TEST_F(Notes, AnswerNotesAreLabelledWithTheQuestionCutAt120) {
  // The 300 characters are cut to 119 and an ellipsis, 120 in all. The question serves only as a
  // label: the note's target stays none.
  const qint64 longQuestion = repo().aboutAnswer(QString(300, QLatin1Char('q')), QStringLiteral("n"));
  // White space alone leaves nothing to show, so the label is absent and not an empty string.
  const qint64 blank = repo().aboutAnswer(QStringLiteral(" \n\t "), QStringLiteral("n"));
  const Note labelled = note(longQuestion);
  EXPECT_EQ(labelled.target, NoteTarget::none);
  ASSERT_TRUE(labelled.contextLabel.has_value());
  EXPECT_EQ(labelled.contextLabel->size(), 120);
  EXPECT_TRUE(labelled.contextLabel->endsWith(QStringLiteral("…")));
  EXPECT_FALSE(note(blank).contextLabel.has_value());

  // One emoji takes two UTF-16 units. In the case below, 118 letters and two emoji make 122 units,
  // over the limit, and keeping 119 would split the first pair. The whole pair is dropped, which
  // leaves 118 letters and the ellipsis, 119 units.
  const QString emoji = QStringLiteral("\U0001F600");
  const struct {
    const char* name;
    QString question;
    std::optional<QString> label;
  } cases[] = {
      {"runs of white space become one space", QStringLiteral("  What\n\n is\t\tthis?  "),
       QStringLiteral("What is this?")},
      {"exactly 120 stays whole", QString(120, QLatin1Char('a')), QString(120, QLatin1Char('a'))},
      {"121 becomes 119 and an ellipsis", QString(121, QLatin1Char('a')),
       QString(119, QLatin1Char('a')) + QStringLiteral("…")},
      {"a surrogate pair at the cut is kept whole or not at all", QString(118, QLatin1Char('a')) + emoji + emoji,
       QString(118, QLatin1Char('a')) + QStringLiteral("…")},
      {"empty", QString(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NoteRepository::answerLabel(c.question), c.label) << c.name;
}

TEST_F(Notes, ListsOrderAsTheScreensShowThem) {
  // Created first and edited last, so that an order by creation, by update or by page can be told
  // apart below.
  const qint64 page5 = repo().onFile(1, QStringLiteral("page five"), 5);
  m_now = 2000;
  const qint64 noPage = repo().onFile(1, QStringLiteral("whole file"));
  const qint64 page2 = repo().onFile(1, QStringLiteral("page two"), 2);
  repo().onFile(2, QStringLiteral("other file"));
  const qint64 catOld = repo().onCategory(1, QStringLiteral("old"));
  m_now = 3000;
  const qint64 catNew = repo().onCategory(1, QStringLiteral("new"));
  const qint64 free = repo().standalone();
  m_now = 4000;
  repo().edit(page5, QStringLiteral("page five, edited"));

  // A note on the whole file comes first, then pages in ascending order. Time plays no part
  // between pages: page 5 is both the oldest and the latest edited, yet stands last.
  EXPECT_EQ(ids(repo().onFileId(1)), (QList<qint64>{noPage, page2, page5}));
  // Notes on a category run from older to newer: 2000 before 3000.
  EXPECT_EQ(ids(repo().onCategoryId(1)), (QList<qint64>{catOld, catNew}));
  // Only the note without a target can still be connected; those on files and categories are left
  // out.
  EXPECT_EQ(ids(repo().connectable()), QList<qint64>{free});
  // The list of all notes starts with the latest update, here the edit at 4000.
  EXPECT_EQ(repo().all().first().id, page5);
  EXPECT_EQ(note(page5).text, QStringLiteral("page five, edited"));
  EXPECT_EQ(note(page5).updatedAt, 4000);
  EXPECT_EQ(note(page5).createdAt, 1000);

  repo().deleteNote(catOld);
  EXPECT_EQ(ids(repo().onCategoryId(1)), QList<qint64>{catNew});
  // Seven notes were made and one deleted.
  EXPECT_EQ(repo().all().size(), 6);
}

TEST_F(Notes, ConnectingKeepsPageScopeAndLabelAndAttachCompletesTheKey) {
  const qint64 id = repo().aboutAnswer(QStringLiteral("Why?"), QStringLiteral("body"));
  // Set by SQL because aboutAnswer takes no page; it shows that connecting and disconnecting leave
  // the page alone.
  db().execute("UPDATE note SET page_no = 3 WHERE id = ?", id);
  m_now = 2000;
  // File 2 has no hash yet, so the note gets the id and an empty key until attach can fill it.
  repo().connectToFile(id, 2);
  Note n = note(id);
  EXPECT_EQ(n.target, NoteTarget::file);
  EXPECT_EQ(n.targetId, 2);
  EXPECT_FALSE(n.targetKey.has_value());
  EXPECT_EQ(n.pageNo, 3);
  EXPECT_EQ(n.contextLabel, QStringLiteral("Why?"));
  EXPECT_EQ(n.updatedAt, 2000);

  // attach returns how many notes it completed: 0 while the file has no hash, 1 once it has, and 0
  // again because nothing is left to fill.
  EXPECT_EQ(repo().attach(), 0);
  db().exec("UPDATE file SET content_hash = 'h2' WHERE id = 2");
  EXPECT_EQ(repo().attach(), 1);
  EXPECT_EQ(note(id).targetKey, QStringLiteral("h2"));
  EXPECT_EQ(repo().attach(), 0);

  // Connecting a note that already has a target replaces id and key together, so the hash of file
  // 2 does not linger beside a category.
  repo().connectToCategory(id, 1);
  n = note(id);
  EXPECT_EQ(n.target, NoteTarget::category);
  EXPECT_EQ(n.targetId, 1);
  EXPECT_EQ(n.targetKey, QStringLiteral("cat-uid"));

  m_now = 3000;
  // Clears id and key but not the page, and stamps the note; it can then be connected again.
  repo().disconnect(id);
  n = note(id);
  EXPECT_EQ(n.target, NoteTarget::none);
  EXPECT_FALSE(n.targetId.has_value());
  EXPECT_FALSE(n.targetKey.has_value());
  EXPECT_EQ(n.pageNo, 3);
  EXPECT_EQ(n.updatedAt, 3000);
  EXPECT_EQ(ids(repo().connectable()), QList<qint64>{id});
}

TEST_F(Notes, AttachLinksNotesFromAnotherDeviceToTheLowestFileWithTheirHash) {
  // These rows have a key but no local id, the reverse of the case above: here attach has to find
  // the id from the hash.
  db().exec(
      "INSERT INTO note (id, uid, target_kind, target_key, text, created_at, updated_at) VALUES"
      " (10, 'u10', 'file', 'hx', 'from elsewhere', 1, 1),"
      " (11, 'u11', 'file', 'unknown-hash', 'no such file here', 1, 1)");
  // Files 3 and 4 share 'hx', so note 10 has two candidates. No file has the hash of note 11,
  // which stays unlinked and is not counted.
  EXPECT_EQ(repo().attach(), 1);
  EXPECT_EQ(note(10).targetId, 3);  // absent, but the lowest id with the hash
  EXPECT_FALSE(note(11).targetId.has_value());
}

TEST_F(Notes, TheTableRefusesInconsistentTargets) {
  // In order: none with an id, none with a key, a file with neither, an answer without its key, an
  // unknown kind and an unknown scope.
  const char* refused[] = {
      "INSERT INTO note (target_kind, target_id, text, created_at, updated_at) VALUES ('none', 1, '', 1, 1)",
      "INSERT INTO note (target_kind, target_key, text, created_at, updated_at) VALUES ('none', 'k', '', 1, 1)",
      "INSERT INTO note (target_kind, text, created_at, updated_at) VALUES ('file', '', 1, 1)",
      "INSERT INTO note (target_kind, text, created_at, updated_at) VALUES ('answer', '', 1, 1)",
      "INSERT INTO note (target_kind, target_id, text, created_at, updated_at) VALUES ('page', 1, '', 1, 1)",
      "INSERT INTO note (scope, target_kind, text, created_at, updated_at) VALUES ('public', 'none', '', 1, 1)",
  };
  for (const char* sql : refused) {
    try {
      db().exec(sql);
      ADD_FAILURE() << "accepted: " << sql;
    } catch (const sqlite::Error& e) {
      // The extended code tells a CHECK failure from other constraint errors, such as a missing
      // value, which would refuse the row for the wrong reason.
      EXPECT_EQ(e.extendedCode(), SQLITE_CONSTRAINT_CHECK) << sql;
    }
  }

  // Their version names a file but neither its id nor its hash: taking it is
  // refused, and the note and its conflict stay as they were.
  const qint64 id = repo().onFile(1, QStringLiteral("mine"));
  // Taking this version would make the row a file note without id or key, which the table refuses
  // just as it did the third statement above.
  openConflict(id, QStringLiteral("theirs"), 5000, "file");
  EXPECT_THROW(repo().keepTheirs(id), sqlite::Error);
  EXPECT_EQ(note(id).text, QStringLiteral("mine"));
  EXPECT_TRUE(note(id).conflicted());
  // A transaction left open by the failed call would swallow the writes that follow.
  EXPECT_FALSE(db().inTransaction());
}

TEST_F(Notes, ReadingToleratesUnknownScopesButNotUnknownTargets) {
  const qint64 id = repo().onFile(1, QString());
  db().execute("UPDATE note SET enc_text = 'sealed-body' WHERE id = ?", id);
  // A note counts as sealed while it has a sealed body and no readable text. Filling in the text
  // ends that, although enc_text is still set.
  EXPECT_TRUE(note(id).sealed);
  db().execute("UPDATE note SET text = 'opened' WHERE id = ?", id);
  EXPECT_FALSE(note(id).sealed);

  // The table's checks keep such rows out; a query that makes them up shows
  // how a row is read.
  const auto read = [&](const char* scope, const char* kind) {
    sqlite::Statement s = db().prepare(
        "SELECT id, uid, ? AS scope, ? AS target_kind, target_id, target_key, context_label, text, created_at,"
        " updated_at, page_no, enc_text, conflict_text, conflict_updated_at FROM note WHERE id = ?");
    // Bound in the order of the question marks: the two made-up columns first, then the id. The
    // other columns come from the real row.
    s.bindAll(scope, kind, id);
    EXPECT_TRUE(s.step());
    return Note::fromRow(s.row());
  };
  // A scope that is not known reads as private, whereas an unknown target kind, in the last line
  // of this test, throws.
  EXPECT_EQ(read("elsewhere", "file").scope, NoteScope::private_);
  EXPECT_EQ(read("vantorel", "citation").scope, NoteScope::vantorel);
  EXPECT_EQ(read("vantorel", "citation").target, NoteTarget::citation);
  EXPECT_THROW(read("private", "page"), UserError);
}

TEST_F(Notes, EveryChoiceStampsOneMoreThanTheLaterVersion) {
  const struct {
    qint64 conflictTime;
    qint64 updated;
    // The local version is from 1000. Against 5000 the later one is theirs, giving 5001; against
    // 900 it is the local one, giving 1001. The base is their time itself. As the clock stays at
    // 1000, neither stamp can be its reading.
    qint64 base;
  } times[] = {{5000, 5001, 5000}, {900, 1001, 900}};
  for (const auto& t : times) {
    for (int choice = 0; choice < 3; ++choice) {
      // Settling uses up the conflict, so each choice needs a note of its own.
      const qint64 id = repo().onFile(1, QStringLiteral("mine"));
      openConflict(id, QStringLiteral("theirs"), t.conflictTime);
      qint64 copy = 0;
      if (choice == 0) repo().keepMine(id);
      if (choice == 1) repo().keepTheirs(id);
      if (choice == 2) copy = repo().keepBoth(id);
      EXPECT_EQ(note(id).updatedAt, t.updated) << t.conflictTime << " choice " << choice;
      EXPECT_EQ(baseTime(id), t.base) << t.conflictTime << " choice " << choice;
      EXPECT_TRUE(conflictCleared(id)) << choice;
      if (choice == 2) {
        // The added copy carries the same stamp as the note it was split from.
        EXPECT_EQ(note(copy).updatedAt, t.updated);
      }
    }
  }

  // No conflict time counts as 0; the base time then stays.
  const qint64 id = repo().onFile(1, QStringLiteral("mine"));
  // With no conflict time the later of 1000 and 0 is 1000, so the stamp is 1001, and 777 is not
  // overwritten. keepMine thus stamps a note even without a conflict, unlike keepBoth, which
  // leaves such a note alone.
  db().execute("UPDATE note SET base_updated_at = 777 WHERE id = ?", id);
  repo().keepMine(id);
  EXPECT_EQ(note(id).updatedAt, 1001);
  EXPECT_EQ(baseTime(id), 777);
}

TEST_F(Notes, KeepMineKeepsTheLocalTextAndTargetAndTakesTheirTargetAsBase) {
  const qint64 id = repo().onFile(1, QStringLiteral("mine"), 4);
  // Both targets have the id 1, so only the kind shows which of them the note kept.
  openConflict(id, QStringLiteral("theirs"), 5000, "category", "cat-uid", 1);
  repo().keepMine(id);
  const Note n = note(id);
  EXPECT_EQ(n.text, QStringLiteral("mine"));
  EXPECT_EQ(n.target, NoteTarget::file);
  EXPECT_EQ(n.targetId, 1);
  EXPECT_EQ(n.pageNo, 4);
  // Their target is remembered as the base although the note itself stays on its file.
  EXPECT_EQ(db().queryValue("SELECT base_target_kind || '/' || base_target_key FROM note WHERE id = ?", id),
            sqlite::Value(QStringLiteral("category/cat-uid")));
  EXPECT_TRUE(conflictCleared(id));
}

TEST_F(Notes, KeepTheirsTakesTheirTargetOnlyWhenTheyNamedOne) {
  const qint64 stays = repo().onFile(1, QStringLiteral("mine"), 4);
  // No kind is given, so only the text is taken; file, key and page must survive.
  openConflict(stays, QStringLiteral("theirs"), 5000);
  repo().keepTheirs(stays);
  Note n = note(stays);
  EXPECT_EQ(n.text, QStringLiteral("theirs"));
  EXPECT_EQ(n.target, NoteTarget::file);
  EXPECT_EQ(n.targetId, 1);
  EXPECT_EQ(n.targetKey, QStringLiteral("h1"));
  EXPECT_EQ(n.pageNo, 4);

  const qint64 moves = repo().onFile(1, QStringLiteral("mine"), 4);
  // Kind, key, id and page all come from their version. Their id 4 is taken as given, although
  // attach would pick file 3 for the same hash.
  openConflict(moves, QStringLiteral("theirs"), 5000, "file", "hx", 4, 9);
  repo().keepTheirs(moves);
  n = note(moves);
  EXPECT_EQ(n.text, QStringLiteral("theirs"));
  EXPECT_EQ(n.targetId, 4);
  EXPECT_EQ(n.targetKey, QStringLiteral("hx"));
  EXPECT_EQ(n.pageNo, 9);
  EXPECT_TRUE(conflictCleared(moves));

  // Nothing to take: a sealed conflict, not yet opened, is left for later.
  const qint64 sealed = repo().onFile(1, QStringLiteral("mine"));
  // conflict_text stays NULL here, so there is no readable version to take. Neither the text nor
  // the stamp may change, and the conflict time of 9000 has to remain.
  db().execute("UPDATE note SET conflict_enc_text = 'sealed', conflict_updated_at = 9000 WHERE id = ?", sealed);
  repo().keepTheirs(sealed);
  EXPECT_EQ(note(sealed).updatedAt, 1000);
  EXPECT_EQ(note(sealed).conflictTime, 9000);
  EXPECT_EQ(note(sealed).text, QStringLiteral("mine"));
}

TEST_F(Notes, KeepBothAddsTheirTextAsANewNoteBesideTheLocalOne) {
  const qint64 plain = repo().onFile(1, QStringLiteral("mine"));
  // -1 stands for no copy, both for a note without a conflict and for an id that does not exist.
  // Nothing is written or stamped in either case.
  EXPECT_EQ(repo().keepBoth(plain), -1);
  EXPECT_EQ(repo().keepBoth(999), -1);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(note(plain).updatedAt, 1000);

  const qint64 id = repo().onVantorel(QStringLiteral("answer:q"), QStringLiteral("mine"), QStringLiteral("Q?"));
  // Given a uid so that the copy can be seen not to inherit it.
  db().execute("UPDATE note SET uid = 'u1' WHERE id = ?", id);
  // Moves the clock away from the creation time, so that the copy's createdAt of 1000 can only
  // come from the original.
  m_now = 1500;
  // Their version names a citation, yet the copy takes scope, target, key and label from the local
  // note: only the text is theirs.
  openConflict(id, QStringLiteral("theirs"), 5000, "citation", "source:s|");
  const qint64 copy = repo().keepBoth(id);
  // Stops the test on -1, since the checks below need a real copy.
  ASSERT_GT(copy, id);
  const Note original = note(id);
  const Note added = note(copy);
  EXPECT_EQ(original.text, QStringLiteral("mine"));
  EXPECT_EQ(original.target, NoteTarget::answer);
  EXPECT_TRUE(conflictCleared(id));
  EXPECT_EQ(added.text, QStringLiteral("theirs"));
  EXPECT_EQ(added.scope, NoteScope::vantorel);
  EXPECT_EQ(added.target, NoteTarget::answer);
  EXPECT_EQ(added.targetKey, QStringLiteral("answer:q"));
  EXPECT_EQ(added.contextLabel, QStringLiteral("Q?"));
  EXPECT_EQ(added.createdAt, 1000);
  // One more than their 5000, the later version; the clock's 1500 does not count.
  EXPECT_EQ(added.updatedAt, 5001);
  EXPECT_FALSE(added.uid.has_value());
}

TEST_F(Notes, KeepBothIsAllOrNothing) {
  const qint64 id = repo().onFile(1, QStringLiteral("mine"));
  openConflict(id, QStringLiteral("theirs"), 5000);
  // The settling update fails after the copy was written.
  db().exec(
      "CREATE TEMP TRIGGER refuse_settling BEFORE UPDATE OF conflict_text ON main.note"
      " BEGIN SELECT RAISE(ABORT, 'disk gone'); END");
  // The trigger fires on updates that set conflict_text, not on inserts, so the copy gets in
  // first. A count of 1 afterwards shows that it was rolled back together with the failed update.
  EXPECT_THROW(repo().keepBoth(id), sqlite::Error);
  EXPECT_EQ(count(), 1);
  EXPECT_TRUE(note(id).conflicted());
  EXPECT_FALSE(db().inTransaction());

  db().exec("DROP TRIGGER temp.refuse_settling");
  // The same call now succeeds, so the failure left the conflict complete enough to be settled
  // later.
  EXPECT_GT(repo().keepBoth(id), id);
  EXPECT_EQ(count(), 2);
}

TEST_F(Notes, SettlingDropsCopiesAnotherDeviceMadeOfEitherVersion) {
  const qint64 id = repo().onFile(1, QStringLiteral("mine"));
  // superseded_by in the rows below refers to this uid.
  db().execute("UPDATE note SET uid = 'u1' WHERE id = ?", id);
  // A copy is dropped only if it points to this note and its text equals one of the two versions:
  // 20 matches the local text and 21 theirs. 22 points here with a different text, and 23 has
  // their text but points to another note, so both stay.
  db().exec(
      "INSERT INTO note (id, uid, target_kind, target_id, text, created_at, updated_at, superseded_by) VALUES"
      " (20, 'c20', 'file', 1, 'mine', 1, 1, 'u1'),"
      " (21, 'c21', 'file', 1, 'theirs', 1, 1, 'u1'),"
      " (22, 'c22', 'file', 1, 'something else', 1, 1, 'u1'),"
      " (23, 'c23', 'file', 1, 'theirs', 1, 1, 'u9')");
  openConflict(id, QStringLiteral("theirs"), 5000);
  // Their copy goes as well, although the local version is the one kept.
  repo().keepMine(id);
  EXPECT_EQ(ids(repo().onFileId(1)), (QList<qint64>{22, 23, id}));  // the copies are older
}

}  // namespace
}  // namespace cartolan
