// The filing inbox over a real library file. Every page is applied inside the
// sync-apply marker, as the exchange does; after each one the marker must be
// gone and nothing received may have been queued for sending back, except the
// deletions of uids lost in a merge.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include <functional>
#include <string>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/note_repository.h"
#include "data/sqlite/statement.h"
#include "data/tag_repository.h"
#include "model/filing_inbox.h"
#include "model/filing_names_pass.h"
#include "model/filing_outbox.h"
#include "model/filing_texts.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/qt_printers.h"

namespace cartolan {
namespace {

using test::LibraryFixture;

FilingKey testKey() { return FilingKey{QByteArray(32, '\x33')}; }

// Builds a page with a single list; the inbox has to accept that the other lists are absent.
QJsonObject pageOf(const char* list, QJsonArray items) { return QJsonObject{{QLatin1String(list), items}}; }

// Inbox and outbox work on one connection and share `names`, which starts without a key. A test
// that needs a key assigns names.names, and both see it from then on, although they were built
// earlier.
class FilingInboxTest : public ::testing::Test {
 protected:
  FilingInboxTest() : inbox(library.db(), names), outbox(library.db(), names) {}

  sqlite::Connection& db() { return library.db(); }
  CategoryRepository categories() { return CategoryRepository(db(), library.clock.fn()); }
  NoteRepository notes() { return library.notes(); }

  // Applies a page as the exchange does, and checks that nothing received was
  // queued but merge deletions and that the marker went.
  FilingApplied apply(const QJsonObject& page) {
    // The marker is set around the call and not by inbox.apply() itself, so a test that leaves out
    // this helper has to wrap the call in whileApplying() too.
    return checked([&] { return CartolanDatabase::whileApplying(db(), [&] { return inbox.apply(page); }); });
  }
  // No whileApplying() here: releaseWaiting() is called bare, and checked() still demands that
  // nothing is queued and no marker is left.
  FilingApplied release() {
    return checked([&] { return inbox.releaseWaiting(); });
  }
  template <class F>
  FilingApplied checked(F&& run) {
    // Remembers the newest outbox row, so that local changes already waiting do not count against
    // the run. If the highest rowid is 7, only rows from 8 on are looked at; ifnull turns an empty
    // table into 0.
    const qint64 lastRow = db().queryInteger("SELECT ifnull(max(rowid), 0) FROM sync_outbox");
    const FilingApplied applied = run();
    // The one kind of row allowed is a category deletion with a negative local_id, which is how
    // the deletion of a uid lost in a merge is queued. A test in which received data rightly
    // queues something else cannot use this helper.
    EXPECT_EQ(db().queryInteger("SELECT count(*) FROM sync_outbox WHERE rowid > ?"
                                " AND NOT (entity = 'category' AND gone = 1 AND local_id < 0)",
                                lastRow),
              0);
    EXPECT_FALSE(applying());
    return applied;
  }
  bool applying() { return db().queryInteger("SELECT count(*) FROM meta WHERE key = 'sync_applying'") > 0; }
  // Sends everything local, as a push would, so that notes have an agreed base.
  void push() {
    // Batches are taken until none is left. Each is acknowledged before its rows are cleared, and
    // the clearing is what moves the loop on: pending() would otherwise find the same rows again.
    for (FilingBatch batch = outbox.pending(); !batch.isEmpty(); batch = outbox.pending()) {
      outbox.acknowledge(batch.changes, {}, {});
      outbox.clear(batch.rowids());
    }
  }
  // Writes the hash straight into the row, so no file content is needed. Links find files by this
  // value, and giving two files the same hash makes them copies of each other.
  void fingerprint(qint64 fileId, const QString& hash) {
    db().execute("UPDATE file SET content_hash = ?, content_hash_recipe = 1 WHERE id = ?", hash, fileId);
  }
  // The statement needs one placeholder, for the id, and only its first row is read. The special
  // text for a missing row keeps a deleted record apart from one whose text is empty.
  QString text(const char* sql, qint64 id) {
    sqlite::Statement query = db().prepare(sql);
    query.bind(1, id);
    return query.step() ? query.row().text(0) : QStringLiteral("<no row>");
  }
  // None stands for a missing row as well as for a NULL column, so a check for none alone does not
  // show which of the two it was.
  std::optional<qint64> integer(const char* sql, const QString& key) {
    sqlite::Statement query = db().prepare(sql);
    query.bind(1, key);
    return query.step() ? query.row().optionalInteger(0) : std::nullopt;
  }
  std::optional<qint64> categoryOf(const QString& uid) { return integer("SELECT id FROM category WHERE uid = ?", uid); }
  // Sorted by file id, so that the result can be compared with a plain list.
  QList<qint64> linkedFiles(qint64 categoryId) {
    QList<qint64> files;
    sqlite::Statement query = db().prepare("SELECT file_id FROM file_category WHERE category_id = ? ORDER BY file_id");
    query.bind(1, categoryId);
    while (query.step()) files << query.row().integer(0);
    return files;
  }
  // The sweep runs at once so that the category has a uid to be read back and put into a received
  // page.
  qint64 uidCategory(const QString& name) {
    const qint64 id = categories().create(name);
    outbox.sweepUids();
    return id;
  }

  // The order of these members matters: they are built from top to bottom, and inbox and outbox
  // both take the library's connection and `names` in their constructors.
  LibraryFixture library;
  FilingNamesRef names{nullptr};
  FilingInbox inbox;
  FilingOutbox outbox;
};

TEST_F(FilingInboxTest, LinksWaitForTheirFileAndReachEveryCopyOfIt) {
  apply(pageOf("categories", {QJsonObject{{"uid", "cat-1"}, {"name_hash", "h"}}}));
  const qint64 category = *categoryOf("cat-1");
  const qint64 first = library.addFile({.name = QStringLiteral("Copy one.pdf")});
  const qint64 second = library.addFile({.name = QStringLiteral("Copy two.pdf"), .dir = QStringLiteral("Backup")});

  // Of the three items only the first is held. Its hash is stored without the spaces, since it
  // matches "doc" below; the one with an empty hash and the one that is not an object are passed
  // over without ending the page.
  const FilingApplied held = apply(pageOf("file_categories", {QJsonObject{{"content_hash", " doc "}, {"category_uid", "cat-1"}},
                                                              QJsonObject{{"content_hash", ""}, {"category_uid", "cat-1"}},
                                                              QJsonValue("not an object")}));
  // The four counts are, in order, categories, file links, tag links and links held for later.
  EXPECT_EQ(held, (FilingApplied{0, 0, 0, 1}));
  EXPECT_EQ(inbox.unmatched(), 1);
  EXPECT_EQ(inbox.unmatchedByCategory(), QList<UnmatchedLinks>{(UnmatchedLinks{1, std::nullopt})});

  fingerprint(first, QStringLiteral("doc"));
  fingerprint(second, QStringLiteral("doc"));
  // unmatched() looks at the files as they are now, so it falls to 0 as soon as a file has the
  // hash, although the link is still held until the release.
  EXPECT_EQ(inbox.unmatched(), 0);
  // One link is counted, not one for each file: the single held row links both copies.
  EXPECT_EQ(release(), (FilingApplied{0, 1, 0, 0}));
  EXPECT_FALSE(applying());
  EXPECT_EQ(linkedFiles(category), (QList<qint64>{first, second}));

  // A link whose category has not arrived waits for it, and goes with the
  // page that brings it.
  EXPECT_EQ(apply(pageOf("file_categories", {QJsonObject{{"content_hash", "doc"}, {"category_uid", "cat-2"}}})),
            (FilingApplied{0, 0, 0, 1}));
  // The page holds only the category, but its count of file links is 1: applying it also releases
  // what waited for that category.
  EXPECT_EQ(apply(pageOf("categories", {QJsonObject{{"uid", "cat-2"}}})), (FilingApplied{1, 1, 0, 0}));
  EXPECT_EQ(linkedFiles(*categoryOf("cat-2")), (QList<qint64>{first, second}));
  EXPECT_EQ(outbox.pendingCount(), 0);
}

TEST_F(FilingInboxTest, AHeldRemovalRemovesNoMoreThanIsThere) {
  const qint64 kept = library.addFile({.name = QStringLiteral("Kept.pdf")});
  const qint64 late = library.addFile({.name = QStringLiteral("Late.pdf")});
  fingerprint(kept, QStringLiteral("kept"));
  // One page brings the category and two links to it. The first finds its file and is made at
  // once, the second is held because no file has the hash "late" yet.
  apply(QJsonObject{{"categories", QJsonArray{QJsonObject{{"uid", "cat-1"}}}},
                    {"file_categories", QJsonArray{QJsonObject{{"content_hash", "kept"}, {"category_uid", "cat-1"}},
                                                   QJsonObject{{"content_hash", "late"}, {"category_uid", "cat-1"}}}}});
  // The same link removed while it is held: one row, now a removal.
  apply(pageOf("file_categories",
               {QJsonObject{{"content_hash", "late"}, {"category_uid", "cat-1"}, {"deleted", true}}}));
  EXPECT_EQ(inbox.waitingCount(), 1);
  EXPECT_EQ(db().queryInteger("SELECT gone FROM filing_inbox"), 1);

  fingerprint(late, QStringLiteral("late"));
  // The removal is carried out and counted although there was no link to remove, and the link of
  // the other file in the same category stays.
  EXPECT_EQ(release(), (FilingApplied{0, 1, 0, 0}));
  EXPECT_EQ(linkedFiles(*categoryOf("cat-1")), QList<qint64>{kept});
}

TEST_F(FilingInboxTest, TagLinksWaitForATagOfThatNameAndMatchWithTheCurrentKey) {
  const qint64 file = library.addFile({.name = QStringLiteral("Bill.pdf")});
  fingerprint(file, QStringLiteral("bill"));
  // The key is set after the inbox was built, so the hash the page carries matches only if the
  // inbox looks at the current key when it compares.
  names.names = FilingNames(testKey());
  const QJsonObject link{{"content_hash", "bill"}, {"tag_group", "free"},
                         {"name_hash", names.names.hashOf(QStringLiteral("Urgent"))}};
  // A tag of another name does not match, and the sync never makes the tag.
  TagRepository(db()).create(QStringLiteral("Other"));
  // File and key are both here, so the link can only be waiting for its tag. The count of 1 below
  // is the tag "Other": no tag was made for the unknown hash.
  EXPECT_EQ(apply(pageOf("file_tags", {link})), (FilingApplied{0, 0, 0, 1}));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM tag"), 1);

  // The hash was made from "Urgent". A tag created as " urgent" still matches, so neither case nor
  // a space at the edge counts.
  const qint64 urgent = TagRepository(db()).create(QStringLiteral(" urgent"));
  EXPECT_EQ(release(), (FilingApplied{0, 0, 1, 0}));
  EXPECT_EQ(db().queryInteger("SELECT tag_id FROM file_tag WHERE file_id = ?", file), urgent);

  // The removal names the link by the same three values that made it: content hash, tag group and
  // name hash.
  apply(pageOf("file_tags", {QJsonObject{{"content_hash", "bill"}, {"tag_group", "free"},
                                         {"name_hash", link.value("name_hash")}, {"deleted", true}}}));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file_tag"), 0);
}

TEST_F(FilingInboxTest, ANewUidWithALocalNameMergesAndTheLoserBecomesAnAlias) {
  const qint64 tax = uidCategory(QStringLiteral("Tax"));
  const qint64 home = uidCategory(QStringLiteral("Home"));
  const QString homeUid = text("SELECT uid FROM category WHERE id = ?", home);
  // A sync time of 1 January puts Home behind the record that arrives dated 1 February. Tax is
  // left without one, and so keeps its uid although its twin is dated 1 March.
  db().execute("UPDATE category SET synced_at = '2026-01-01T00:00:00.000Z' WHERE id = ?", home);
  push();
  const qint64 file = library.addFile({.name = QStringLiteral("Return.pdf")});
  fingerprint(file, QStringLiteral("return"));

  // Tax never synced: it keeps its uid. Home is older than what arrives: it
  // takes the received uid, sort and parent, and its old uid loses.
  const FilingApplied applied = apply(pageOf(
      "categories", {QJsonObject{{"uid", "remote-tax"}, {"name_hash", unkeyedNameHash(" TAX")}, {"sort", 9},
                                 {"updated_at", "2026-03-01T00:00:00.000Z"}},
                     QJsonObject{{"uid", "remote-home"}, {"name_hash", unkeyedNameHash("home")}, {"sort", 4},
                                 {"updated_at", "2026-02-01T00:00:00.000Z"}, {"parent_uid", "remote-tax"}}}));
  // Both received records count as applied, yet the next check still finds two categories: each
  // was merged into a local one and none was added.
  EXPECT_EQ(applied.categories, 2);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM category"), 2);
  // An alias leads from the uid that lost to the category that stays. The loser is the received
  // uid for Tax, but the former local one for Home.
  EXPECT_EQ(integer("SELECT category_id FROM category_alias WHERE uid = ?", "remote-tax"), tax);
  EXPECT_EQ(integer("SELECT category_id FROM category_alias WHERE uid = ?", homeUid), home);
  EXPECT_EQ(categoryOf("remote-home"), home);
  EXPECT_EQ(db().queryInteger("SELECT sort FROM category WHERE id = ?", home), 4);
  // The received parent is "remote-tax", a uid that lost its merge earlier on the same page. It
  // has to be looked up through the aliases, or Home would wait for a parent that never comes.
  EXPECT_EQ(db().queryInteger("SELECT parent_id FROM category WHERE id = ?", home), tax);
  // Tax keeps its own sort as well as its uid: the 9 that arrived is not taken over.
  EXPECT_EQ(db().queryInteger("SELECT sort FROM category WHERE id = ?", tax), 0);

  // Two merges, two deletions for the service.
  const FilingBatch batch = outbox.pending();
  // A set, because the order of the two deletions does not matter. The batch may carry other
  // changes too, so only category deletions are picked out.
  QSet<QString> deleted;
  for (const FilingChange& change : batch.changes)
    if (change.kind == "categories" && change.isDeletion()) deleted << change.payload.value("uid").toString();
  EXPECT_EQ(deleted, (QSet<QString>{"remote-tax", homeUid}));

  // What arrives later under a lost uid finds the category.
  apply(QJsonObject{
      {"file_categories", QJsonArray{QJsonObject{{"content_hash", "return"}, {"category_uid", "remote-tax"}}}},
      {"notes", QJsonArray{QJsonObject{{"uid", "n-1"}, {"target_kind", "category"}, {"target_key", homeUid},
                                       {"enc_text", "sealed"}, {"updated_at", 5}}}}});
  EXPECT_EQ(linkedFiles(tax), QList<qint64>{file});
  EXPECT_EQ(integer("SELECT target_id FROM note WHERE uid = ?", "n-1"), home);
}

TEST_F(FilingInboxTest, TwinsAreFoundByTheKeyedHashWhenAKeyIsHeld) {
  names.names = FilingNames(testKey());
  const qint64 tax = uidCategory(QStringLiteral("Tax"));
  // Both records are called "tax", but with a key held only the keyed hash counts. The unkeyed one
  // matches nothing and becomes a second category without a name, so the total is two and not one.
  apply(pageOf("categories", {QJsonObject{{"uid", "unkeyed"}, {"name_hash", unkeyedNameHash("tax")}},
                              QJsonObject{{"uid", "keyed"}, {"name_hash", names.names.hashOf("Tax")}}}));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM category"), 2);
  EXPECT_EQ(integer("SELECT category_id FROM category_alias WHERE uid = ?", "keyed"), tax);
  EXPECT_EQ(db().queryValue("SELECT name FROM category WHERE uid = 'unkeyed'"), std::optional<sqlite::Value>(QString()));
}

TEST_F(FilingInboxTest, ParentsAreLinkedWhenTheyArriveAndCyclesMakeATopCategory) {
  // The child comes before its parent on the same page and must still be linked when the page is
  // done. The parent names a uid that is nowhere yet, which is kept in pending_parent_uid.
  apply(pageOf("categories", {QJsonObject{{"uid", "child"}, {"parent_uid", "parent"}},
                              QJsonObject{{"uid", "parent"}, {"parent_uid", "grandparent"}}}));
  EXPECT_EQ(db().queryInteger("SELECT parent_id FROM category WHERE uid = 'child'"), *categoryOf("parent"));
  EXPECT_EQ(db().queryValue("SELECT pending_parent_uid FROM category WHERE uid = 'parent'"),
            std::optional<sqlite::Value>(QStringLiteral("grandparent")));

  // This page says nothing about the waiting category; the arrival of the uid alone must link it
  // and clear its pending_parent_uid.
  apply(pageOf("categories", {QJsonObject{{"uid", "grandparent"}}}));
  EXPECT_EQ(db().queryInteger("SELECT parent_id FROM category WHERE uid = 'parent'"), *categoryOf("grandparent"));
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM category WHERE pending_parent_uid IS NOT NULL"), 0);

  // Moved under its own child, or under itself: a top category.
  apply(pageOf("categories", {QJsonObject{{"uid", "parent"}, {"parent_uid", "child"}}}));
  EXPECT_EQ(db().queryValue("SELECT parent_id FROM category WHERE uid = 'parent'"),
            std::optional<sqlite::Value>(nullptr));
  EXPECT_EQ(db().queryInteger("SELECT parent_id FROM category WHERE uid = 'child'"), *categoryOf("parent"));
  apply(pageOf("categories", {QJsonObject{{"uid", "child"}, {"parent_uid", "child"}}}));
  EXPECT_EQ(db().queryValue("SELECT parent_id FROM category WHERE uid = 'child'"),
            std::optional<sqlite::Value>(nullptr));
}

TEST_F(FilingInboxTest, ADeletionElsewhereMakesTheNotesOnItsSubtreeStandalone) {
  const qint64 top = uidCategory(QStringLiteral("Work"));
  // The subcategory is never named in the deletion below, which carries only the uid of its
  // parent, so it must go because of its place in the tree.
  const qint64 sub = library.addCategory(QStringLiteral("Tax"), {}, top);
  const qint64 other = uidCategory(QStringLiteral("Home"));
  const qint64 onTop = notes().onCategory(top, QStringLiteral("On work"));
  const qint64 onSub = notes().onCategory(sub, QStringLiteral("On tax"));
  const qint64 onOther = notes().onCategory(other, QStringLiteral("On home"));
  push();
  const QString topUid = text("SELECT uid FROM category WHERE id = ?", top);
  // No file has this hash, so the link is held. It must disappear together with the category,
  // since nothing could ever release it afterwards.
  apply(pageOf("file_categories", {QJsonObject{{"content_hash", "nowhere"}, {"category_uid", topUid}}}));
  ASSERT_EQ(inbox.waitingCount(), 1);

  // Counts 1, for the record received, although the subcategory goes as well and only Home is
  // left.
  EXPECT_EQ(apply(pageOf("categories", {QJsonObject{{"uid", topUid}, {"deleted", true}}})).categories, 1);
  for (const qint64 note : {onTop, onSub}) {
    EXPECT_EQ(text("SELECT target_kind FROM note WHERE id = ?", note), "none");
    // Both the key and the id of the former target must be NULL. Each is wrapped in ifnull because
    // joining NULL with || would make the whole result NULL.
    EXPECT_EQ(text("SELECT ifnull(target_key, 'null') || ifnull(target_id, 'null') FROM note WHERE id = ?", note),
              "nullnull");
  }
  EXPECT_EQ(text("SELECT target_kind FROM note WHERE id = ?", onOther), "category");
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM category"), 1);
  EXPECT_EQ(inbox.waitingCount(), 0);
}

TEST_F(FilingInboxTest, NotesAreCreatedReplacedOrPutInConflict) {
  names.names = FilingNames(testKey());
  const qint64 both = notes().standalone();
  const qint64 untouched = notes().standalone();
  const qint64 waiting = notes().standalone();
  notes().edit(both, QStringLiteral("Mine"));
  notes().edit(untouched, QStringLiteral("Old"));
  notes().edit(waiting, QStringLiteral("Agreed"));
  push();
  const QString bothUid = text("SELECT uid FROM note WHERE id = ?", both);
  const QString untouchedUid = text("SELECT uid FROM note WHERE id = ?", untouched);
  const QString waitingUid = text("SELECT uid FROM note WHERE id = ?", waiting);
  // The push gave the note its agreed base. The times received below are set against this value to
  // make them newer than the base or equal to it.
  const qint64 base = db().queryInteger("SELECT base_updated_at FROM note WHERE id = ?", both);
  // Moves the clock on by a minute, so that the edits that follow are later than what was agreed.
  library.clock.advance(60'000);
  notes().edit(both, QStringLiteral("Mine, edited"));
  notes().edit(waiting, QStringLiteral("Agreed, edited"));
  const QString newSealed = *FilingNotes(testKey()).seal(QStringLiteral("New"));

  // The first three items differ in two things, a local edit and a time newer than the base.
  // Edited and newer (base + 5) is a conflict, newer without an edit (base + 7) is replaced, and
  // edited with the base time itself brings nothing new, so the local edit stands.
  apply(pageOf("notes", {
      QJsonObject{{"uid", bothUid}, {"enc_text", "theirs-sealed"}, {"updated_at", double(base + 5)}},
      QJsonObject{{"uid", untouchedUid}, {"target_kind", "file"}, {"target_key", "absent"}, {"page_no", 3},
                  {"enc_text", newSealed}, {"updated_at", double(base + 7)}},
      QJsonObject{{"uid", waitingUid}, {"enc_text", "same-as-base"}, {"updated_at", double(base)}},
      QJsonObject{{"uid", "fresh"}, {"scope", "vantorel"}, {"target_kind", "answer"}, {"target_key", "answer:q"},
                  {"text", "Plain"}, {"context", "Question?"}, {"updated_at", 42}, {"superseded_by", ""}},
      QJsonObject{{"uid", "bad-kind"}, {"target_kind", "image"}, {"target_key", "x"}, {"enc_text", "e"}},
      QJsonObject{{"uid", "no-key"}, {"target_kind", "file"}, {"enc_text", "e"}},
      QJsonObject{{"uid", "no-body"}, {"enc_text", ""}, {"text", ""}},
  }));

  sqlite::Statement row = db().prepare(
      "SELECT text, enc_text, conflict_enc_text, conflict_updated_at, updated_at, base_updated_at, target_kind,"
      " target_id, target_key, page_no FROM note WHERE id = ?");
  row.bind(1, both);
  ASSERT_TRUE(row.step());
  // In a conflict the local text stays in place and the received version is set beside it, still
  // sealed and with its own time. The base does not move, because neither side has been agreed to.
  EXPECT_EQ(row.row().text("text"), "Mine, edited");
  EXPECT_EQ(row.row().text("conflict_enc_text"), "theirs-sealed");
  EXPECT_EQ(row.row().integer("conflict_updated_at"), base + 5);
  EXPECT_EQ(row.row().integer("base_updated_at"), base);
  row.bind(1, untouched);
  ASSERT_TRUE(row.step());
  // The inbox stores the sealed text and empties the readable one, even though the key is here;
  // opening is left to a later pass. Time and base both move to the received value, so the note
  // counts as agreed.
  EXPECT_EQ(row.row().text("text"), "");
  EXPECT_EQ(row.row().text("enc_text"), newSealed);
  EXPECT_EQ(row.row().integer("updated_at"), base + 7);
  EXPECT_EQ(row.row().integer("base_updated_at"), base + 7);
  EXPECT_EQ(row.row().text("target_kind"), "file");
  EXPECT_TRUE(row.row().isNull("target_id"));  // the file is not here: detached, with its key
  EXPECT_EQ(row.row().text("target_key"), "absent");
  EXPECT_EQ(row.row().integer("page_no"), 3);
  row.bind(1, waiting);
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.row().text("text"), "Agreed, edited");  // the local edit goes out with the next push
  EXPECT_TRUE(row.row().isNull("conflict_enc_text"));

  const std::optional<qint64> fresh = integer("SELECT id FROM note WHERE uid = ?", "fresh");
  ASSERT_TRUE(fresh);
  // The received time also becomes the creation time and the base of a new note, hence 42 three
  // times. The empty superseded_by is stored as NULL; it is the only field wrapped in ifnull, so
  // an unexpected NULL in any other makes the comparison fail.
  EXPECT_EQ(text("SELECT text || '|' || context_label || '|' || scope || '|' || updated_at || '|' || created_at"
                 " || '|' || base_updated_at || '|' || ifnull(superseded_by, 'null') FROM note WHERE id = ?",
                 *fresh),
            "Plain|Question?|vantorel|42|42|42|null");
  // Left out are a target kind that is not known, a file target without a key, and a note with
  // neither sealed nor plain text. Unlike a field of the wrong type, they do not stop the rest of
  // the page.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM note WHERE uid IN ('bad-kind', 'no-key', 'no-body')"), 0);

  apply(pageOf("notes", {QJsonObject{{"uid", "fresh"}, {"deleted", true}}}));
  EXPECT_FALSE(integer("SELECT id FROM note WHERE uid = ?", "fresh"));
}

// A deletion made elsewhere never removes a note edited here that the service
// has not agreed to (an edit made since the last agreement, or a note never
// sent): its text stays, it keeps no base (the service holds no version of it
// now) and it is queued to go out again. A note not edited here goes.
TEST_F(FilingInboxTest, ADeletionElsewhereKeepsANoteEditedHere) {
  names.names = FilingNames(testKey());
  // Three cases: `agreed` is unchanged since the push, `edited` is changed after it, and
  // `neverSent` is written after it and so has no base at all.
  const qint64 agreed = notes().standalone();
  notes().edit(agreed, QStringLiteral("Agreed"));
  const qint64 edited = notes().standalone();
  notes().edit(edited, QStringLiteral("Before"));
  push();
  library.clock.advance(60'000);
  notes().edit(edited, QStringLiteral("After"));
  const qint64 neverSent = notes().standalone();
  notes().edit(neverSent, QStringLiteral("New here"));
  QJsonArray deletions;
  for (const qint64 id : {agreed, edited, neverSent})
    deletions.append(QJsonObject{{"uid", text("SELECT uid FROM note WHERE id = ?", id)}, {"deleted", true}});
  // As the exchange applies it, in steps.
  test::runTask(inbox.applyInSlices(pageOf("notes", deletions), 1));
  EXPECT_FALSE(applying());

  EXPECT_EQ(text("SELECT text FROM note WHERE id = ?", agreed), "<no row>");
  EXPECT_EQ(text("SELECT text FROM note WHERE id = ?", edited), "After");
  // Without a base the next push offers the note as new, not as a change to a version that the
  // service has deleted.
  EXPECT_EQ(text("SELECT ifnull(base_updated_at, 'none') FROM note WHERE id = ?", edited), "none");
  EXPECT_EQ(text("SELECT text FROM note WHERE id = ?", neverSent), "New here");
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM sync_outbox WHERE entity = 'note' AND gone = 0"
                              " AND local_id IN (?, ?)",
                              edited, neverSent),
            2);
  // Nothing of the deleted one is sent back.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM sync_outbox WHERE entity = 'note' AND gone = 1"), 0);
}

// Whatever arrives sealed in a form this device cannot open (under another
// key, or damaged on the way), no readable local text is ever written over:
// not by the inbox and not by the opening passes after it. What was kept is
// queued to go out again, sealed under the key held here.
TEST_F(FilingInboxTest, AValueThatDoesNotOpenNeverReplacesAReadableText) {
  names.names = FilingNames(testKey());
  const FilingKey otherKey{QByteArray(32, '\x44')};
  // Changes exactly one character in the middle, to B if it is A and to A otherwise, so the value
  // always differs from what was sealed while its length stays the same.
  const auto damaged = [](QString envelope) {
    const qsizetype middle = envelope.size() / 2;
    envelope[middle] = envelope[middle] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    return envelope;
  };
  // Describes one kind of record, so that the loop below can put each through the same steps.
  // `make` and `page` work on the fixture and on `file`, while `seal` depends only on the key and
  // text it is given.
  struct Kind {
    const char* name;
    // Makes the local record with its readable text, gives its id.
    std::function<qint64(const QString&)> make;
    // The received page carrying `sealed` for the record.
    std::function<QJsonObject(qint64, const QString&)> page;
    // Seals a text of this kind under a key.
    std::function<QString(const FilingKey&, const QString&)> seal;
    const char* readSql;  // the readable text by id
    const char* entity;   // the outbox entity it is queued as again; none for tags
  };
  const qint64 file = library.addFile({.name = QStringLiteral("Bill.pdf")});
  fingerprint(file, QStringLiteral("bill"));
  const QList<Kind> kinds{
      {"category name", [&](const QString& mine) { return uidCategory(mine); },
       [&](qint64 id, const QString& sealed) {
         // The record is found by its uid. The name hash is made with the other key, so it cannot
         // match any local name and cause a merge.
         return pageOf("categories", {QJsonObject{{"uid", text("SELECT uid FROM category WHERE id = ?", id)},
                                                  {"enc_name", sealed},
                                                  {"name_hash", FilingNames(otherKey).hashOf("Theirs")}}});
       },
       [](const FilingKey& key, const QString& t) { return *FilingNames(key).seal(t); },
       "SELECT name FROM category WHERE id = ?", "category"},
      {"description",
       [&](const QString& mine) {
         // All kinds share one library, and the kind before this one has already made categories
         // named after the same texts. The prefix keeps the names apart.
         const qint64 id = uidCategory(QStringLiteral("Described ") + mine);
         // As agreed with the service: nothing of it waits to be sent.
         db().execute("UPDATE category SET description = ?, desc_synced = ? WHERE id = ?", mine, mine, id);
         return id;
       },
       [&](qint64 id, const QString& sealed) {
         return pageOf("categories", {QJsonObject{{"uid", text("SELECT uid FROM category WHERE id = ?", id)},
                                                  {"enc_desc", sealed}}});
       },
       [](const FilingKey& key, const QString& t) { return *FilingDescriptions(key).seal(t); },
       "SELECT description FROM category WHERE id = ?", "category"},
      {"note",
       [&](const QString& mine) {
         const qint64 id = notes().standalone();
         notes().edit(id, mine);
         return id;
       },
       [&](qint64 id, const QString& sealed) {
         // A time one minute ahead makes the received note newer than the agreed one, so a note
         // not edited since the push would normally be replaced by it.
         return pageOf("notes", {QJsonObject{{"uid", text("SELECT uid FROM note WHERE id = ?", id)},
                                             {"enc_text", sealed},
                                             {"updated_at", double(library.clock.now() + 60'000)}}});
       },
       [](const FilingKey& key, const QString& t) { return *FilingNotes(key).seal(t); },
       "SELECT text FROM note WHERE id = ?", "note"},
      {"tag",
       [&](const QString& mine) {
         const qint64 id = TagRepository(db()).create(mine);
         TagRepository(db()).apply(id, file);
         return id;
       },
       [&](qint64, const QString& sealed) {
         // A tag has no sealed text; what arrives is a name hash. The page asks for the link to be
         // removed, and a hash that matches no tag held here must leave the existing link alone.
         return pageOf("file_tags", {QJsonObject{{"content_hash", "bill"}, {"tag_group", "free"},
                                                 {"name_hash", sealed}, {"deleted", true}}});
       },
       [](const FilingKey& key, const QString& t) { return FilingNames(key).hashOf(t); },
       "SELECT name FROM tag WHERE id = ?", nullptr},
  };
  for (const Kind& kind : kinds) {
    for (const char* form : {"another key", "damaged"}) {
      SCOPED_TRACE(std::string(kind.name) + ", " + form);
      // The text includes the form, so the second round does not make a category or tag with the
      // name used in the first.
      const QString mine = QStringLiteral("Mine, ") + QLatin1String(form);
      const qint64 id = kind.make(mine);
      // After the push the record is agreed and has no waiting edit, so its text is not kept
      // merely because it was edited here.
      push();
      // The damaged value is first sealed with the right key, so that the changed character is the
      // only thing that keeps it from opening.
      const QString theirs = kind.seal(QLatin1String(form) == QLatin1String("damaged") ? testKey() : otherKey,
                                       QStringLiteral("Theirs"));
      const QString sealed = QLatin1String(form) == QLatin1String("damaged") ? damaged(theirs) : theirs;
      // Calls the inbox without the fixture's apply(), because the kept text is queued again and
      // the check there would count that row as a failure.
      CartolanDatabase::whileApplying(db(), [&] { return inbox.apply(kind.page(id, sealed)); });
      FilingNamesPass(db(), names).openAll();
      FilingDescriptionsPass(db(), names).openAll();
      FilingNotesPass(db(), names).openAll();
      EXPECT_EQ(text(kind.readSql, id), mine);
      // For a tag there is nothing to send again; what matters is that the file still carries it.
      // The rest of the loop reads an outbox change and is skipped.
      if (!kind.entity) {
        EXPECT_EQ(db().queryInteger("SELECT count(*) FROM file_tag WHERE tag_id = ?", id), 1);
        continue;
      }
      const FilingBatch batch = outbox.pending();
      // The push above emptied the outbox, so the single change is the record queued again. The
      // test has to stop here on any other count, since the next line takes the first change.
      ASSERT_EQ(batch.changes.size(), 1);
      const QJsonObject payload = batch.changes.front().payload;
      // Picks the field that holds the sealed text: enc_desc for a description, enc_text for a
      // note and enc_name for a category name. The description is told apart by its name, because
      // it shares the entity "category" with the category name.
      const QString sent = payload.value(QLatin1String(kind.name) == QLatin1String("description")
                                             ? "enc_desc"
                                             : (QLatin1String(kind.entity) == QLatin1String("note") ? "enc_text"
                                                                                                     : "enc_name"))
                               .toString();
      // Opened with the key held here, the sent value must give back the local text. A note opens
      // to a structure whose `t` is the text; if it does not open, the empty default makes the
      // comparison fail instead of ending the test run.
      const std::optional<QString> opened =
          QLatin1String(kind.name) == QLatin1String("description") ? FilingDescriptions(testKey()).open(sent)
          : QLatin1String(kind.entity) == QLatin1String("note")
              ? std::optional<QString>(FilingNotes(testKey()).open(sent).value_or(OpenedNote{}).t)
              : FilingNames(testKey()).open(sent);
      EXPECT_EQ(opened, std::optional<QString>(mine));
      push();
    }
  }
}

TEST_F(FilingInboxTest, AFieldOfTheWrongTypeEndsThePageAfterWhatCameBefore) {
  // The third note has its time as the text "3" and not as a number. The two before it are well
  // formed and so is the fourth, which must not be reached.
  const QJsonObject page = pageOf("notes", {
      QJsonObject{{"uid", "one"}, {"enc_text", "e1"}, {"updated_at", 1}},
      QJsonObject{{"uid", "two"}, {"enc_text", "e2"}, {"updated_at", 2}},
      QJsonObject{{"uid", "three"}, {"enc_text", "e3"}, {"updated_at", "3"}},
      QJsonObject{{"uid", "four"}, {"enc_text", "e4"}, {"updated_at", 4}},
  });
  // A page is not undone as a whole: the error leaves two notes in place, "one" and "two". The
  // marker must be cleared on this path as well, or later local edits would be taken for received
  // ones.
  EXPECT_THROW(CartolanDatabase::whileApplying(db(), [&] { return inbox.apply(page); }), FilingPageError);
  EXPECT_FALSE(applying());
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM note"), 2);
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM sync_outbox"), 0);

  // A number where a text belongs, in a category or a link, is an error too.
  for (const QJsonObject& bad :
       {pageOf("categories", {QJsonObject{{"uid", 5}}}),
        pageOf("categories", {QJsonObject{{"uid", "c"}, {"enc_desc", false}}}),
        pageOf("file_categories", {QJsonObject{{"content_hash", "h"}, {"category_uid", 7}}}),
        pageOf("file_tags", {QJsonObject{{"content_hash", "h"}, {"tag_group", "free"}, {"name_hash", "x"},
                                         {"deleted", "yes"}}})})
    EXPECT_THROW(CartolanDatabase::whileApplying(db(), [&] { return inbox.apply(bad); }), FilingPageError);
  EXPECT_FALSE(applying());
  // The category "c" has a usable uid and fails only at its description, yet no row of it may
  // remain.
  EXPECT_EQ(db().queryInteger("SELECT count(*) FROM category"), 0);
}

}  // namespace
}  // namespace cartolan
