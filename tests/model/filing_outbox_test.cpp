// The filing outbox over a real library file: every change is made through the
// repositories (or a plain write of the changed table) so that the schema's own
// triggers queue it; nothing here writes sync_outbox.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/note_repository.h"
#include "data/settings_repository.h"
#include "data/sqlite/statement.h"
#include "model/filing_outbox.h"
#include "model/filing_texts.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"

namespace cartolan {
namespace {

using test::LibraryFixture;

// Yields the 32 bytes 0xa0 to 0xbf, the same on each call, so a test can build its own opener from
// testKey() and read what the outbox sealed under the key useKey() installed.
FilingKey testKey() {
  QByteArray bytes;
  for (int b = 0; b < 32; ++b) bytes.append(char(0xa0 + b));
  return FilingKey{bytes};
}

// Shares one library, one set of names and one outbox within a test. The outbox is constructed
// from library.db() and names, so both must stay declared above it. It is built while no key is
// set; useKey() and dropKey() replace names.names afterwards and the outbox picks that up on its
// next call, which lets a test switch the key halfway.
class FilingOutboxTest : public ::testing::Test {
 protected:
  FilingOutboxTest() : outbox(library.db(), names) {}

  void useKey() { names.names = FilingNames(testKey()); }
  void dropKey() { names.names = FilingNames(); }
  CategoryRepository categories() { return CategoryRepository(library.db(), library.clock.fn()); }
  NoteRepository notes() { return library.notes(); }
  // Stands in for fingerprinting: notes and tags on a file are sent under its content hash, so
  // until this runs for the file they wait in the log.
  void fingerprint(qint64 fileId, const QString& hash) {
    library.db().execute("UPDATE file SET content_hash = ?, content_hash_recipe = 1 WHERE id = ?", hash, fileId);
  }
  // Sends everything sendable, as an exchange would: page, acknowledge, clear.
  void drain(const QSet<QString>& known = {QStringLiteral("enc_desc")}) {
    // The loop ends because clear() removes the rows just paged. It also needs "enc_desc" among
    // the known fields once descriptions are being sent: acknowledged without it, a description is
    // pending again after the clear and the loop would go round for good.
    for (FilingBatch batch = outbox.pending(); !batch.isEmpty(); batch = outbox.pending()) {
      // Acknowledge comes before clear, as in an exchange: it records the agreed version on the
      // notes and categories themselves, while clear() merely takes the rows out of the log.
      outbox.acknowledge(batch.changes, {}, known);
      outbox.clear(batch.rowids());
    }
  }
  // The changes of one page of the given kind.
  static QList<QJsonObject> of(const FilingBatch& batch, const QString& kind) {
    QList<QJsonObject> out;
    for (const FilingChange& change : batch.changes)
      if (change.kind == kind) out << change.payload;
    return out;
  }
  qint64 noteColumn(qint64 noteId, const char* column) {
    // The column name is spliced into the SQL because a name can't be bound as a parameter, so
    // pass literals here.
    return library.db().queryInteger(std::string("SELECT ") + column + " FROM note WHERE id = ?", noteId);
  }
  QString textOf(const char* sql, qint64 id) {
    sqlite::Statement query = library.db().prepare(sql);
    query.bind(1, id);
    // No matching row gives a null QString, which compares equal to an empty one; an expected
    // value read through here can therefore be empty without the query failing.
    return query.step() ? query.row().text(0) : QString();
  }
  // Nothing this outbox does may be left marked as applying.
  void TearDown() override {
    EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM meta WHERE key = 'sync_applying'"), 0);
  }

  LibraryFixture library;
  FilingNamesRef names{nullptr};
  FilingOutbox outbox;
};

TEST_F(FilingOutboxTest, AnEmptyOutboxGivesAnEmptyBatch) {
  const FilingBatch batch = outbox.pending();
  EXPECT_TRUE(batch.isEmpty());
  // Kinds with nothing to send are left out of the JSON altogether, so an empty batch is an empty
  // object and not one with empty arrays.
  EXPECT_EQ(batch.toJson(), QJsonObject());
  EXPECT_EQ(outbox.pendingCount(), 0);
}

TEST_F(FilingOutboxTest, CategoriesGoOutOncePerChangeWithTheirPlaceInTheTree) {
  const qint64 parent = categories().create(QStringLiteral("Work"));
  const qint64 child = library.addCategory(QStringLiteral("Tax"), {}, parent);
  drain();
  // Two renames of one category make one change, since the payload is read from the category as it
  // stands when pending() runs: "Taxes" is skipped and "Taxes 2024" goes out.
  categories().rename(child, QStringLiteral("Taxes"));
  categories().rename(child, QStringLiteral("Taxes 2024"));

  const FilingBatch batch = outbox.pending();
  ASSERT_EQ(batch.changes.size(), 1);
  const QJsonObject sent = batch.changes[0].payload;
  const QString parentUid = textOf("SELECT uid FROM category WHERE id = ?", parent);
  EXPECT_EQ(sent.value("parent_uid").toString(), parentUid);
  // The expected hash is taken from the lower-case spelling while the stored name is "Taxes 2024":
  // letter case makes no difference to a name's hash.
  EXPECT_EQ(sent.value("name_hash").toString(), unkeyedNameHash(QStringLiteral("taxes 2024")));
  EXPECT_FALSE(sent.contains("enc_name"));
  EXPECT_TRUE(sent.value("sort").isDouble());
  EXPECT_FALSE(sent.contains("enc_desc"));
  outbox.clear(batch.rowids());

  // A deletion carries the uid it had, for the category and its subcategory.
  const QString childUid = sent.value("uid").toString();
  // Deleting the parent takes the subcategory with it, so two deletions are expected. The category
  // rows no longer exist when pending() runs; the uids have to come from the log.
  categories().deleteCategory(parent);
  const FilingBatch deleted = outbox.pending();
  QSet<QString> uids;
  for (const QJsonObject& change : of(deleted, "categories")) {
    EXPECT_EQ(change.value("deleted"), QJsonValue(true));
    // The two fields are uid and deleted; no name hash, parent or sort goes along with a deletion.
    EXPECT_EQ(change.size(), 2);
    uids << change.value("uid").toString();
  }
  EXPECT_EQ(uids, (QSet<QString>{parentUid, childUid}));
}

TEST_F(FilingOutboxTest, WithoutAKeyCategoriesGoAsHashesAndNotesWait) {
  const qint64 category = categories().create(QStringLiteral(" Tax "));
  const qint64 note = notes().onCategory(category, QStringLiteral("Receipts by March"));
  const FilingBatch batch = outbox.pending();
  ASSERT_EQ(batch.changes.size(), 1);
  // The digest is written out instead of being computed with unkeyedNameHash(), so that a change
  // to the hashing itself fails here; the name's outer spaces put trimming under test as well.
  EXPECT_EQ(batch.changes[0].payload.value("name_hash").toString(),
            QStringLiteral("1ffc0406b9891fcd265a225e83a668fa045f1282588f80c8d11c029bad156d85"));
  EXPECT_FALSE(batch.changes[0].payload.contains("enc_name"));
  EXPECT_EQ(batch.toJson().keys(), QStringList{"categories"});
  outbox.clear(batch.rowids());
  EXPECT_EQ(outbox.pendingCount(), 1);  // the note's row
  // pendingCount() counts waiting rows too, whereas pending() returns just what can be sent now.
  // Here that is 1 against an empty batch, so a sending loop has to stop on isEmpty(); waiting for
  // a count of zero would hang without a key.
  EXPECT_TRUE(outbox.pending().isEmpty());

  useKey();
  const FilingBatch later = outbox.pending();
  ASSERT_EQ(later.changes.size(), 1);
  EXPECT_EQ(later.changes[0].kind, "notes");
  EXPECT_EQ(later.changes[0].payload.value("uid").toString(), textOf("SELECT uid FROM note WHERE id = ?", note));
  // The category had no uid when the note was written: the note took it later.
  EXPECT_EQ(later.changes[0].payload.value("target_key").toString(),
            textOf("SELECT uid FROM category WHERE id = ?", category));
}

TEST_F(FilingOutboxTest, WithAKeyNoTextLeavesInTheClearAndEverySealedValueOpens) {
  useKey();
  const qint64 file = library.addFile({.name = QStringLiteral("Atlas.pdf")});
  fingerprint(file, QStringLiteral("hash-atlas"));
  const qint64 category = categories().create(QStringLiteral("Secret Plans"));
  library.db().execute("UPDATE category SET description = 'Hidden purpose' WHERE id = ?", category);
  // Descriptions are sent only when this setting lists enc_desc; without it the sealed description
  // checked below would be missing from the batch.
  SettingsRepository(library.db()).setText(QStringLiteral("filing_server_knows"), QStringLiteral("enc_name,enc_desc"));
  library.addTag(QStringLiteral("Confidential"), {file});
  const qint64 fileNote = notes().onFile(file, QStringLiteral("Private remark"), 4);
  // The label is given with outer spaces and is expected back as "Which map?", so it is trimmed
  // before it is sealed.
  notes().onVantorel(QStringLiteral("answer:key"), QStringLiteral("Vantorel remark"), QStringLiteral("  Which map?  "));
  notes().standalone();

  const FilingBatch batch = outbox.pending();
  // The search runs over the serialised batch as a whole, so a text leaking through an unexpected
  // field is caught too. The lower-case spellings are in the list because names are folded before
  // hashing, and the folded form must not slip out either.
  const QString json = QString::fromUtf8(QJsonDocument(batch.toJson()).toJson(QJsonDocument::Compact));
  for (const char* secret : {"Secret Plans", "secret plans", "Hidden purpose", "Confidential", "confidential",
                             "Private remark", "Vantorel remark", "Which map?"})
    EXPECT_FALSE(json.contains(QLatin1String(secret))) << secret;

  const FilingNames& keyed = names.names;
  const QList<QJsonObject> sentCategories = of(batch, "categories");
  ASSERT_EQ(sentCategories.size(), 1);
  EXPECT_EQ(keyed.open(sentCategories[0].value("enc_name").toString()), QStringLiteral("Secret Plans"));
  EXPECT_EQ(sentCategories[0].value("name_hash").toString(), keyed.hashOf(QStringLiteral("secret plans")));
  // With a key the hash must depend on it: an unkeyed hash could be matched by anyone who hashes
  // likely names, which would undo the sealing.
  EXPECT_NE(sentCategories[0].value("name_hash").toString(), unkeyedNameHash(QStringLiteral("Secret Plans")));
  EXPECT_EQ(FilingDescriptions(testKey()).open(sentCategories[0].value("enc_desc").toString()),
            QStringLiteral("Hidden purpose"));

  const QList<QJsonObject> sentTags = of(batch, "file_tags");
  ASSERT_EQ(sentTags.size(), 1);
  // Comparing the complete object, not single fields, also proves that no readable tag name
  // travels beside the hash.
  EXPECT_EQ(sentTags[0],
            (QJsonObject{{"content_hash", "hash-atlas"},
                         {"tag_group", "free"},
                         {"name_hash", keyed.hashOf(QStringLiteral("Confidential"))}}));

  // Keyed by target kind, which works because the three notes sit on a file, on an answer and on
  // nothing. A note that was not sent, or did not open, leaves an empty optional and fails the
  // comparisons after the loop.
  QMap<QString, std::optional<OpenedNote>> opened;
  for (const QJsonObject& sent : of(batch, "notes")) {
    EXPECT_TRUE(sent.value("updated_at").isDouble());
    // A base is the version both sides last agreed on; these notes have not been acknowledged yet,
    // so they go without one.
    EXPECT_FALSE(sent.contains("base"));
    opened.insert(sent.value("target_kind").toString(), FilingNotes(testKey()).open(sent.value("enc_text").toString()));
    if (sent.value("target_kind") == "file") {
      EXPECT_EQ(sent.value("target_key").toString(), "hash-atlas");
      EXPECT_EQ(sent.value("page_no").toInteger(), 4);
      EXPECT_EQ(sent.value("scope").toString(), "private");
      EXPECT_FALSE(sent.contains("x"));
    } else if (sent.value("target_kind") == "answer") {
      EXPECT_EQ(sent.value("scope").toString(), "vantorel");
      EXPECT_EQ(sent.value("target_key").toString(), "answer:key");
    } else {
      EXPECT_FALSE(sent.contains("target_key"));
      EXPECT_FALSE(sent.contains("page_no"));
    }
  }
  EXPECT_EQ(opened.value("file"), (OpenedNote{QStringLiteral("Private remark"), std::nullopt}));
  EXPECT_EQ(opened.value("answer"), (OpenedNote{QStringLiteral("Vantorel remark"), QStringLiteral("Which map?")}));
  // The standalone note has no text, yet it is sent: its empty text is sealed and opens to an
  // empty text, which differs from not opening.
  EXPECT_EQ(opened.value("none"), (OpenedNote{QString(), std::nullopt}));

  // The service agreed: each sent note keeps the version it agreed on.
  outbox.acknowledge(batch.changes, {}, {QStringLiteral("enc_desc")});
  EXPECT_EQ(noteColumn(fileNote, "base_updated_at"), noteColumn(fileNote, "updated_at"));
  // The agreed anchor is stored as the file's content hash, the same key that was sent, and not as
  // the local file id.
  EXPECT_EQ(library.db().queryValue("SELECT base_target_key FROM note WHERE id = ?", fileNote),
            std::optional<sqlite::Value>(QStringLiteral("hash-atlas")));
  outbox.clear(batch.rowids());
  // acknowledge() has just written to the note rows; a count of zero shows that those writes did
  // not queue the notes again.
  EXPECT_EQ(outbox.pendingCount(), 0);
}

TEST_F(FilingOutboxTest, ABlankLocalNameSendsTheHashItReceived) {
  useKey();
  const qint64 category = categories().create(QStringLiteral("Whatever"));
  drain();
  // As a category from another device whose sealed name is not opened here.
  library.db().execute("UPDATE category SET name = '', enc_name = 'sealed', name_hash = 'received-hash' WHERE id = ?",
                       category);
  const FilingBatch batch = outbox.pending();
  ASSERT_EQ(batch.changes.size(), 1);
  // The received hash passes through untouched. Hashing the blank local name instead would give
  // unopened categories one and the same hash and lose the link to their real names.
  EXPECT_EQ(batch.changes[0].payload.value("name_hash").toString(), "received-hash");
  EXPECT_FALSE(batch.changes[0].payload.contains("enc_name"));
}

TEST_F(FilingOutboxTest, ADescriptionIsSentUntilTheServiceKeepsItAndAClearingOnce) {
  const qint64 category = categories().create(QStringLiteral("Plans"));
  drain();
  const auto describe = [&](const char* text) {
    library.db().execute("UPDATE category SET description = ? WHERE id = ?", text, category);
  };
  // Looks at the next page without acknowledging or clearing it, so asking does not alter what is
  // still to be sent.
  const auto descriptionsSent = [&] {
    QList<QJsonValue> sent;
    for (const QJsonObject& change : of(outbox.pending(), "categories"))
      if (change.contains("enc_desc")) sent << change.value("enc_desc");
    return sent;
  };

  // Without a key a description waits: the category goes without it.
  describe("Long-range plans");
  FilingBatch batch = outbox.pending();
  ASSERT_EQ(batch.changes.size(), 1);
  EXPECT_FALSE(batch.changes[0].payload.contains("enc_desc"));
  // The change records that no description went with it. That is why the acknowledgement below,
  // although it knows enc_desc, does not mark the text as delivered, and the description can still
  // go out once there is a key.
  EXPECT_EQ(batch.changes[0].description, std::nullopt);
  outbox.acknowledge(batch.changes, {}, {QStringLiteral("enc_desc")});
  outbox.clear(batch.rowids());

  // With the key, and a service that keeps descriptions, it is announced.
  useKey();
  EXPECT_TRUE(outbox.pending().isEmpty());  // the service has not said it keeps descriptions
  SettingsRepository(library.db()).setText(QStringLiteral("filing_server_knows"), QStringLiteral("enc_desc"));
  EXPECT_TRUE(outbox.serverKnowsDescriptions());
  // The category was not edited since its row was cleared. It comes back because its description
  // differs from the one recorded as synced, not because of a new change.
  batch = outbox.pending();
  ASSERT_EQ(batch.changes.size(), 1);
  EXPECT_EQ(FilingDescriptions(testKey()).open(batch.changes[0].payload.value("enc_desc").toString()),
            QStringLiteral("Long-range plans"));
  // Acknowledged without "enc_desc" known, it stays pending.
  outbox.acknowledge(batch.changes, {}, {});
  outbox.clear(batch.rowids());
  EXPECT_EQ(descriptionsSent().size(), 1);
  drain();
  EXPECT_TRUE(descriptionsSent().isEmpty());

  // Cleared: the empty text once, then nothing more.
  describe("");
  // A clearing is sent as a plain empty string, unsealed, which sets it apart from a missing
  // enc_desc field.
  EXPECT_EQ(descriptionsSent(), QList<QJsonValue>{QJsonValue(QString())});
  drain();
  // Recording the empty text as synced is what stops the repeat: description and desc_synced are
  // now equal, so there is nothing left to announce.
  EXPECT_EQ(library.db().queryValue("SELECT desc_synced FROM category WHERE id = ?", category),
            std::optional<sqlite::Value>(QString()));
  EXPECT_TRUE(outbox.pending().isEmpty());

  // Edited again while its page was out: the old text is not recorded.
  describe("First");
  batch = outbox.pending();
  describe("Second");
  // The batch still carries "First" while the category holds "Second". Recording "First" as
  // delivered is harmless only if the texts match, so the acknowledgement must leave this one
  // open.
  outbox.acknowledge(batch.changes, {}, {QStringLiteral("enc_desc")});
  outbox.clear(batch.rowids());
  const QList<QJsonValue> again = descriptionsSent();
  ASSERT_EQ(again.size(), 1);
  EXPECT_EQ(FilingDescriptions(testKey()).open(again[0].toString()), QStringLiteral("Second"));
}

TEST_F(FilingOutboxTest, ANoteEditedDuringAPushKeepsItsBaseAndIsSentAgain) {
  useKey();
  const qint64 note = notes().onCategory(categories().create(QStringLiteral("Tax")), QStringLiteral("First"));
  const qint64 agreed = notes().onCategory(categories().create(QStringLiteral("Home")), QStringLiteral("Mine"));
  drain();
  const qint64 agreedBase = noteColumn(agreed, "base_updated_at");
  ASSERT_EQ(agreedBase, noteColumn(agreed, "updated_at"));
  // Both notes were written at the same clock reading, so this one base serves for both changes in
  // the loop further down.
  const qint64 base = noteColumn(note, "base_updated_at");

  library.clock.advance(5000);
  notes().edit(note, QStringLiteral("Second"));
  notes().edit(agreed, QStringLiteral("Mine again"));
  const FilingBatch batch = outbox.pending();
  ASSERT_EQ(batch.changes.size(), 2);
  for (const FilingChange& change : batch.changes) EXPECT_EQ(change.payload.value("base").toInteger(), base);
  library.clock.advance(5000);
  // With the base at t, the batch carries the version of t+5000 and the note is now at t+10000.
  // The acknowledgement covers a version that is no longer current, so the base has to stay at t.
  notes().edit(note, QStringLiteral("Third"));
  // The service kept both versions of the other note: its base stays too.
  const QString agreedUid = batch.changes[1].payload.value("uid").toString();
  outbox.acknowledge(batch.changes, {agreedUid}, {});
  outbox.clear(batch.rowids());

  EXPECT_EQ(noteColumn(note, "base_updated_at"), base);
  EXPECT_EQ(noteColumn(agreed, "base_updated_at"), agreedBase);
  const FilingBatch again = outbox.pending();
  // One change, not two: the "Third" edit was logged after the batch was read, so clearing the
  // batch's rows leaves it, while the note kept in both versions is not sent again by itself.
  ASSERT_EQ(again.changes.size(), 1);
  EXPECT_EQ(FilingNotes(testKey()).open(again.changes[0].payload.value("enc_text").toString())->t, "Third");
}

TEST_F(FilingOutboxTest, NotesThatCannotBeSentWaitAndUnreadableOnesAreDropped) {
  useKey();
  const qint64 file = library.addFile({.name = QStringLiteral("Unhashed.pdf")});
  notes().onFile(file, QStringLiteral("On a file without a fingerprint"));
  library.db().execute(
      "INSERT INTO note (uid, target_kind, target_id, text, created_at, updated_at)"
      " VALUES ('img0', 'image', 7, 'On a picture', 1, 1)");
  // A note that came sealed and was never opened here, touched by a local change.
  library.db().execute(
      "INSERT INTO note (uid, target_kind, text, enc_text, created_at, updated_at)"
      " VALUES ('sealed0', 'none', '', 'AgAsealedtext', 1, 1)");
  library.addTag(QStringLiteral("later"), {file});

  EXPECT_EQ(outbox.pendingCount(), 4);
  // Reading a page has a side effect: a note with sealed text that was not opened here has nothing
  // to send, so pending() deletes its row. The two other notes and the tag link keep theirs, hence
  // 4 and then 3.
  EXPECT_TRUE(outbox.pending().isEmpty());
  EXPECT_EQ(outbox.pendingCount(), 3);  // the unreadable note's row went
  EXPECT_TRUE(outbox.pending().isEmpty());

  // Once the file has its fingerprint, its note (after attach) and link go.
  fingerprint(file, QStringLiteral("hash-late"));
  // The tag link finds the new fingerprint by itself, but the note's target key is filled in by
  // attach(); without this call the note would go on waiting.
  notes().attach();
  const FilingBatch batch = outbox.pending();
  ASSERT_EQ(batch.changes.size(), 2);
  EXPECT_EQ(of(batch, "file_tags").value(0).value("content_hash").toString(), "hash-late");
  EXPECT_EQ(of(batch, "notes").value(0).value("target_key").toString(), "hash-late");
  outbox.clear(batch.rowids());
  EXPECT_EQ(outbox.pendingCount(), 1);  // the picture note stays
}

TEST_F(FilingOutboxTest, PagesHoldAtMost500ChangesInOrder) {
  // One more than a page holds: C0 to C499 fill the first page and C500 is left for the second.
  for (int i = 0; i < 501; ++i) categories().create(QStringLiteral("C%1").arg(i));
  const FilingBatch first = outbox.pending();
  ASSERT_EQ(first.changes.size(), 500);
  const QList<qint64> rowids = first.rowids();
  EXPECT_TRUE(std::is_sorted(rowids.begin(), rowids.end()));
  EXPECT_EQ(first.toJson().value("categories").toArray().size(), 500);
  outbox.clear(first.rowids());
  const FilingBatch second = outbox.pending();
  ASSERT_EQ(second.changes.size(), 1);
  EXPECT_EQ(second.changes[0].payload.value("name_hash").toString(), unkeyedNameHash(QStringLiteral("c500")));
  outbox.clear(second.rowids());
  EXPECT_TRUE(outbox.pending().isEmpty());
}

TEST_F(FilingOutboxTest, RuleMembershipsAreAnnouncedOnceAndTheirEndOnce) {
  const qint64 inside = library.addFile({.name = QStringLiteral("Return.pdf"), .dir = QStringLiteral("Tax/2024")});
  const qint64 absentLater = library.addFile({.name = QStringLiteral("Form.pdf"), .dir = QStringLiteral("Tax")});
  // "Taxes" begins with "Tax" but is a different folder; a rule that compared bare prefixes would
  // wrongly take this file in.
  const qint64 outside = library.addFile({.name = QStringLiteral("Other.pdf"), .dir = QStringLiteral("Taxes")});
  const qint64 byKeyword = library.addFile({.name = QStringLiteral("Invoice March.pdf")});
  for (const qint64 file : {inside, absentLater, outside, byKeyword})
    fingerprint(file, QStringLiteral("hash-%1").arg(file));
  const qint64 tax = *categories().fromFolder(QStringLiteral("Tax"));
  const qint64 bills = categories().create(QStringLiteral("Bills"));
  library.db().execute(
      "INSERT INTO category_rule (category_id, kind, value) VALUES (?, 'keyword', 'invoice')", bills);

  // Takes one page and clears it without acknowledging. What was announced is remembered in
  // announced_membership, so that is enough to keep a link from being repeated. The map holds one
  // entry per file, which suits files that belong to one category each.
  const auto links = [&] {
    QMap<QString, bool> sent;  // content hash -> deleted
    const FilingBatch batch = outbox.pending();
    for (const QJsonObject& link : of(batch, "file_categories"))
      sent.insert(link.value("content_hash").toString(), link.value("deleted").toBool(false));
    outbox.clear(batch.rowids());
    return sent;
  };
  const QString h1 = QStringLiteral("hash-%1").arg(inside), h2 = QStringLiteral("hash-%1").arg(absentLater),
                h4 = QStringLiteral("hash-%1").arg(byKeyword);
  EXPECT_EQ(links(), (QMap<QString, bool>{{h1, false}, {h2, false}, {h4, false}}));
  // pending() has already announced the matches while building its page, so an explicit call finds
  // nothing new.
  EXPECT_EQ(outbox.announceRuleMatches(), 0);
  EXPECT_TRUE(links().isEmpty());

  // A file that is no longer present stops matching its rule, which is announced as a deleted
  // link; when it returns, the link is announced afresh.
  library.db().execute("UPDATE file SET present = 0 WHERE id = ?", absentLater);
  EXPECT_EQ(links(), (QMap<QString, bool>{{h2, true}}));
  library.db().execute("UPDATE file SET present = 1 WHERE id = ?", absentLater);
  EXPECT_EQ(links(), (QMap<QString, bool>{{h2, false}}));

  // Removing the folder rule ends both memberships it gave. The invoice belongs to Bills through
  // the keyword rule and is left alone.
  categories().removeRule(categories().summarise(tax).folderRules.value(0).id);
  EXPECT_EQ(links(), (QMap<QString, bool>{{h1, true}, {h2, true}}));
  EXPECT_TRUE(links().isEmpty());
  // The remaining row is the invoice's: memberships that ended are taken out of the table,
  // otherwise their end would be announced again.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM announced_membership"), 1);
}

}  // namespace
}  // namespace cartolan
