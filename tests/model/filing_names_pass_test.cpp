// The opening passes over a real library file. What they open is put there
// by the real filing inbox, from pages sealed under a test key, and local
// changes are made with the real repositories, so the passes read exactly what
// the inbox writes. After each pass the change log (sync_outbox) shows what
// the next push would send: opened names and merged notes, nothing else.
#include <gtest/gtest.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/note_repository.h"
#include "data/sqlite/statement.h"
#include "model/filing_inbox.h"
#include "model/filing_names_pass.h"
#include "model/filing_outbox.h"
#include "model/filing_texts.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::LibraryFixture;
using test::runTask;
using test::SettableClock;

FilingKey testKey() { return FilingKey{QByteArray(32, '\x42')}; }
FilingKey otherKey() { return FilingKey{QByteArray(32, '\x17')}; }

QString sealedName(const QString& name, const FilingKey& key = testKey()) { return *FilingNames(key).seal(name); }
QString sealedDescription(const QString& text) { return *FilingDescriptions(testKey()).seal(text); }
QString sealedNote(const QString& text, const std::optional<QString>& context = std::nullopt) {
  return *FilingNotes(testKey()).seal(text, context);
}

QJsonObject pageOf(const char* list, QJsonArray items) { return QJsonObject{{QLatin1String(list), items}}; }

// One device's library with the parts of a sync exchange over it.
class Device {
 public:
  Device() : inbox(library.db(), names), outbox(library.db(), names) {}

  sqlite::Connection& db() { return library.db(); }
  NoteRepository notes() { return library.notes(); }

  void apply(const QJsonObject& page) {
    CartolanDatabase::whileApplying(db(), [&] { return inbox.apply(page); });
  }
  // Sends everything queued, as a push that the service accepts whole.
  void push() {
    for (FilingBatch batch = outbox.pending(); !batch.isEmpty(); batch = outbox.pending()) {
      outbox.acknowledge(batch.changes, {}, {});
      outbox.clear(batch.rowids());
    }
  }
  int openAll() { return runTask(openEverythingOpenable(db(), names)); }

  // The change log's last row: what a pass queues (or queues again) comes after it.
  qint64 mark() { return db().queryInteger("SELECT ifnull(max(rowid), 0) FROM sync_outbox"); }
  // The rows logged after `mark`, as "entity id" for a change and "entity -uid"
  // for a deletion, in log order.
  QStringList queuedSince(qint64 mark) {
    QStringList out;
    sqlite::Statement query = db().prepare(
        "SELECT entity, gone, local_id, uid FROM sync_outbox WHERE rowid > ? ORDER BY rowid");
    query.bind(1, mark);
    while (query.step()) {
      const sqlite::Row row = query.row();
      out << row.text(0) + (row.integer(1) != 0 ? QStringLiteral(" -") + row.text(3)
                                                 : QStringLiteral(" ") + QString::number(row.integer(2)));
    }
    return out;
  }

  // Every row of every table, table by table, each value with its type.
  QStringList snapshot() {
    QStringList tables;
    {
      sqlite::Statement query = db().prepare(
          "SELECT name FROM sqlite_schema WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name");
      while (query.step()) tables << query.row().text(0);
    }
    QStringList out;
    for (const QString& table : tables) {
      out << QStringLiteral("table ") + table;
      sqlite::Statement rows = db().prepare(("SELECT * FROM \"" + table + "\"").toStdString());
      while (rows.step()) {
        QStringList values;
        const sqlite::Row row = rows.row();
        for (int i = 0; i < row.columnCount(); ++i)
          values << (row.isNull(i) ? QStringLiteral("null")
                                   : QString::number(int(row.type(i))) + QLatin1Char(':') + row.text(i));
        out << values.join(QLatin1Char('|'));
      }
    }
    return out;
  }

  QString uidOf(const char* table, qint64 id) {
    return text((std::string("SELECT uid FROM ") + table + " WHERE id = ?").c_str(), id).value_or(QString());
  }
  std::optional<qint64> noteByUid(const QString& uid) {
    const std::optional<sqlite::Value> id = db().queryValue("SELECT id FROM note WHERE uid = ?", uid);
    if (!id || sqlite::isNull(*id)) return std::nullopt;
    return std::get<qint64>(*id);
  }
  std::optional<QString> text(const char* sql, qint64 id) {
    sqlite::Statement query = db().prepare(sql);
    query.bind(1, id);
    return query.step() ? query.row().optionalText(0) : std::nullopt;
  }

  LibraryFixture library;
  FilingNamesRef names{nullptr};
  FilingInbox inbox;
  FilingOutbox outbox;
};

TEST(NoteWordsHash, IsTheSha256OfTheTextExactlyAsStored) {
  EXPECT_EQ(noteWordsHash(QStringLiteral("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(noteWordsHash(QString()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // UTF-8, not UTF-16 or Latin-1: "é" is c3 a9.
  EXPECT_EQ(noteWordsHash(QStringLiteral("\u00e9")), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
  // Nothing trimmed or folded.
  EXPECT_NE(noteWordsHash(QStringLiteral("Note ")), noteWordsHash(QStringLiteral("Note")));
  EXPECT_NE(noteWordsHash(QStringLiteral("note")), noteWordsHash(QStringLiteral("Note")));
}

TEST(FilingNamesPass, NamesOpenOnceTheKeyIsHereAndAreQueuedOnce) {
  Device device;
  device.apply(pageOf("categories", {
      QJsonObject{{"uid", "taxes"}, {"name_hash", "h1"}, {"enc_name", sealedName(QStringLiteral(" Taxes "))}},
      QJsonObject{{"uid", "foreign"}, {"name_hash", "h2"}, {"enc_name", sealedName("Elsewhere", otherKey())}},
      QJsonObject{{"uid", "blank"}, {"name_hash", "h3"}, {"enc_name", sealedName(QStringLiteral("  "))}},
      QJsonObject{{"uid", "damaged"}, {"name_hash", "h4"}, {"enc_name", "bm90IGFuIGVudmVsb3Bl"}},
  }));
  const auto nameOf = [&](const char* uid) {
    return device.db().queryValue("SELECT name || '|' || ifnull(enc_name, 'null') FROM category WHERE uid = ?",
                                  QString::fromLatin1(uid));
  };
  const std::optional<sqlite::Value> foreignBefore = nameOf("foreign");

  // Without the key nothing opens.
  qint64 mark = device.mark();
  EXPECT_EQ(FilingNamesPass(device.db(), device.names).openAll(), 0);
  EXPECT_EQ(device.db().queryInteger("SELECT count(*) FROM category WHERE trim(name) <> ''"), 0);

  device.names.names = FilingNames(testKey());
  EXPECT_EQ(FilingNamesPass(device.db(), device.names).openAll(), 1);
  const qint64 taxes = device.db().queryInteger("SELECT id FROM category WHERE uid = 'taxes'");
  // The name as it came, and the category queued once, outside the marker.
  EXPECT_EQ(device.db().queryValue("SELECT name FROM category WHERE id = ?", taxes),
            std::optional<sqlite::Value>(QStringLiteral(" Taxes ")));
  EXPECT_EQ(device.queuedSince(mark), QStringList{QStringLiteral("category %1").arg(taxes)});
  // What does not open, or opens to nothing, stays sealed for a later run.
  EXPECT_EQ(nameOf("foreign"), foreignBefore);
  EXPECT_EQ(device.db().queryInteger("SELECT count(*) FROM category WHERE trim(name) = '' AND enc_name <> ''"), 3);

  // The push sends the opened name sealed afresh, with the keyed hash.
  const FilingBatch batch = device.outbox.pending();
  ASSERT_EQ(batch.changes.size(), 1);
  const QJsonObject sent = batch.changes.front().payload;
  EXPECT_EQ(sent.value("name_hash").toString(), device.names.names.hashOf(QStringLiteral("Taxes")));
  EXPECT_EQ(device.names.names.open(sent.value("enc_name").toString()), std::optional<QString>(" Taxes "));

  mark = device.mark();
  EXPECT_EQ(FilingNamesPass(device.db(), device.names).openAll(), 0);
  EXPECT_TRUE(device.queuedSince(mark).isEmpty());
}

TEST(FilingDescriptionsPass, AReceivedDescriptionOpensUnlessALocalEditWaits) {
  Device device;
  device.names.names = FilingNames(testKey());
  CategoryRepository categories(device.db(), device.library.clock.fn());
  const qint64 work = categories.create(QStringLiteral("Work"));
  const qint64 home = categories.create(QStringLiteral("Home"));
  const qint64 away = categories.create(QStringLiteral("Away"));
  device.push();
  device.apply(pageOf("categories", {
      QJsonObject{{"uid", device.uidOf("category", work)}, {"enc_desc", sealedDescription("Received for work")}},
      QJsonObject{{"uid", device.uidOf("category", home)}, {"enc_desc", sealedDescription("Received for home")}},
      QJsonObject{{"uid", device.uidOf("category", away)}, {"enc_desc", *FilingDescriptions(otherKey()).seal("x")}},
  }));
  // The user describes Home before the received description is opened (there
  // is no repository call for descriptions yet: the screen's own write).
  device.db().execute("UPDATE category SET description = 'Mine' WHERE id = ?", home);

  const qint64 mark = device.mark();
  EXPECT_EQ(FilingDescriptionsPass(device.db(), device.names).openAll(), 1);
  EXPECT_TRUE(device.queuedSince(mark).isEmpty());
  const auto state = [&](qint64 id) {
    return device.text("SELECT ifnull(description, 'null') || '|' || ifnull(desc_synced, 'null') || '|'"
                       " || ifnull(enc_desc, 'null') FROM category WHERE id = ?",
                       id);
  };
  EXPECT_EQ(state(work), "Received for work|Received for work|null");
  // The received one is dropped; the local edit stays, to be sent.
  EXPECT_EQ(state(home), "Mine|null|null");
  EXPECT_TRUE(state(away)->startsWith("null|null|"));
  EXPECT_FALSE(state(away)->endsWith("|null"));
  EXPECT_EQ(FilingDescriptionsPass(device.db(), device.names).openAll(), 0);
}

TEST(FilingNotesPass, ReceivedTextsOpenWithTheirContextAndAgreedTextsAreStamped) {
  Device device;
  device.names.names = FilingNames(testKey());
  const qint64 local = device.notes().standalone();
  device.notes().edit(local, QStringLiteral("Agreed"));
  const qint64 changed = device.notes().standalone();
  device.notes().edit(changed, QStringLiteral("Sent"));
  device.push();
  device.library.clock.advance(SettableClock::kMinute);
  device.notes().edit(changed, QStringLiteral("Changed since"));  // no longer the agreed version
  device.apply(pageOf("notes", {
      QJsonObject{{"uid", "plain"}, {"enc_text", sealedNote("From the other device")}, {"updated_at", 10}},
      QJsonObject{{"uid", "asked"}, {"scope", "vantorel"}, {"target_kind", "answer"}, {"target_key", "answer:q"},
                  {"context", "Clear label"}, {"enc_text", sealedNote("About it", QStringLiteral("Sealed label"))},
                  {"updated_at", 11}},
      QJsonObject{{"uid", "foreign"}, {"enc_text", *FilingNotes(otherKey()).seal("x")}, {"updated_at", 12}},
  }));

  const qint64 mark = device.mark();
  EXPECT_EQ(FilingNotesPass(device.db(), device.names).openAll(), 2);
  EXPECT_TRUE(device.queuedSince(mark).isEmpty());
  const auto row = [&](const char* uid) {
    return device.text("SELECT text || '|' || ifnull(enc_text, 'null') || '|' || ifnull(context_label, 'null')"
                       " FROM note WHERE id = ?",
                       *device.noteByUid(QString::fromLatin1(uid)));
  };
  EXPECT_EQ(row("plain"), "From the other device|null|null");
  EXPECT_EQ(row("asked"), "About it|null|Sealed label");
  EXPECT_EQ(device.text("SELECT text FROM note WHERE id = ?", *device.noteByUid("foreign")), "");

  // Agreed texts carry their hash and agreed anchor: the local one the
  // service accepted and the two just opened; not the one changed since.
  const auto stamp = [&](qint64 id) {
    return device.text("SELECT ifnull(base_text_hash, 'null') || '|' || ifnull(base_target_kind, 'null')"
                       " FROM note WHERE id = ?",
                       id);
  };
  EXPECT_EQ(stamp(local), noteWordsHash("Agreed") + "|none");
  EXPECT_EQ(stamp(*device.noteByUid("plain")), noteWordsHash("From the other device") + "|none");
  EXPECT_EQ(stamp(*device.noteByUid("asked")), noteWordsHash("About it") + "|answer");
  EXPECT_EQ(stamp(changed), "null|none");
  EXPECT_EQ(stamp(*device.noteByUid("foreign")), "null|none");
}

// One conflict, judged: the note was agreed (text "Agreed", on nothing), then
// each side changed it or not.
struct ConflictCase {
  const char* name;
  std::optional<QString> myText;    // none: saved again unchanged
  std::optional<QString> myMove;    // the category this device moved the note to
  QString theirText;
  std::optional<QString> theirMove;
  bool stamped = true;              // the agreed text's hash was recorded before the conflict came
  enum Outcome { settled, merged, real } outcome;
  QString text;                     // the note's text afterwards
  std::optional<QString> anchor;    // the category the note is on afterwards; none: on nothing
};

TEST(FilingNotesPass, ConflictsThatOneSideAloneChangedAreSettledOrMerged) {
  const QString agreed = QStringLiteral("Agreed");
  const ConflictCase cases[] = {
      {"equal texts", "Same", std::nullopt, "Same", std::nullopt, true, ConflictCase::settled, "Same", std::nullopt},
      {"equal texts, unstamped", "Same", std::nullopt, "Same", std::nullopt, false, ConflictCase::settled, "Same",
       std::nullopt},
      {"only theirs changed", std::nullopt, std::nullopt, "Theirs", std::nullopt, true, ConflictCase::merged,
       "Theirs", std::nullopt},
      {"only mine changed", "Mine", std::nullopt, agreed, std::nullopt, true, ConflictCase::merged, "Mine",
       std::nullopt},
      {"both changed", "Mine", std::nullopt, "Theirs", std::nullopt, true, ConflictCase::real, "Mine", std::nullopt},
      {"only theirs changed, unstamped", std::nullopt, std::nullopt, "Theirs", std::nullopt, false,
       ConflictCase::real, agreed, std::nullopt},
      {"moved here, edited there", std::nullopt, "Tax", "Theirs", std::nullopt, true, ConflictCase::merged,
       "Theirs", "Tax"},
      {"edited here, moved there", "Mine", std::nullopt, agreed, "Tax", true, ConflictCase::merged, "Mine", "Tax"},
      {"both moved to one place", std::nullopt, "Tax", "Theirs", "Tax", true, ConflictCase::merged, "Theirs",
       "Tax"},
      {"moved to two places", "Mine", "Tax", agreed, "Home", true, ConflictCase::real, "Mine", "Tax"},
      // The same text is no agreement while the anchors differ.
      {"saved again here, moved there", std::nullopt, std::nullopt, agreed, "Tax", true, ConflictCase::merged, agreed,
       "Tax"},
      {"moved here, saved again there", std::nullopt, "Tax", agreed, std::nullopt, true, ConflictCase::merged, agreed,
       "Tax"},
      {"same text moved to two places", std::nullopt, "Tax", agreed, "Home", true, ConflictCase::real, agreed, "Tax"},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    Device device;
    device.names.names = FilingNames(testKey());
    CategoryRepository categories(device.db(), device.library.clock.fn());
    QHash<QString, qint64> category{{"Tax", categories.create("Tax")}, {"Home", categories.create("Home")}};
    const qint64 note = device.notes().standalone();
    device.notes().edit(note, agreed);
    device.push();
    const qint64 agreedAt = device.library.clock.now();
    const QString uid = device.uidOf("note", note);
    if (c.stamped) {
      const qint64 mark = device.mark();
      EXPECT_EQ(FilingNotesPass(device.db(), device.names).openAll(), 0);
      EXPECT_TRUE(device.queuedSince(mark).isEmpty());
    }

    // This device's change, then the other device's version an hour after the
    // agreement, half an hour before this device's.
    device.library.clock.advance(2 * SettableClock::kHour);
    device.notes().edit(note, c.myText.value_or(agreed));
    if (c.myMove) device.notes().connectToCategory(note, category.value(*c.myMove));
    const qint64 mine = device.library.clock.now();
    const qint64 theirs = agreedAt + SettableClock::kHour;
    QJsonObject item{{"uid", uid}, {"enc_text", sealedNote(c.theirText)}, {"updated_at", double(theirs)}};
    if (c.theirMove) {
      item.insert("target_kind", "category");
      item.insert("target_key", device.uidOf("category", category.value(*c.theirMove)));
    }
    device.apply(pageOf("notes", {item}));
    ASSERT_EQ(device.text("SELECT conflict_enc_text IS NOT NULL FROM note WHERE id = ?", note), "1");

    const qint64 mark = device.mark();
    EXPECT_EQ(FilingNotesPass(device.db(), device.names).openAll(), 1);
    EXPECT_EQ(device.text("SELECT text FROM note WHERE id = ?", note), c.text);
    const std::optional<qint64> anchor = c.anchor ? std::optional(category.value(*c.anchor)) : std::nullopt;
    EXPECT_EQ(device.db().queryValue("SELECT target_id FROM note WHERE id = ?", note),
              std::optional<sqlite::Value>(anchor ? sqlite::Value(*anchor) : sqlite::Value(nullptr)));
    EXPECT_EQ(device.text("SELECT target_kind FROM note WHERE id = ?", note), c.anchor ? "category" : "none");
    const std::optional<Note> shown = [&]() -> std::optional<Note> {
      for (const Note& n : device.notes().all())
        if (n.id == note) return n;
      return std::nullopt;
    }();
    ASSERT_TRUE(shown);

    switch (c.outcome) {
      case ConflictCase::settled:
        EXPECT_TRUE(device.queuedSince(mark).isEmpty());
        EXPECT_EQ(device.text("SELECT ifnull(conflict_enc_text, '') || ifnull(conflict_text, '')"
                              " || ifnull(conflict_target_kind, '') FROM note WHERE id = ?",
                              note),
                  "");
        // The other side's version is the agreed one now; this device's
        // change still waits in the log from when it was made.
        EXPECT_EQ(device.db().queryInteger("SELECT base_updated_at FROM note WHERE id = ?", note), theirs);
        EXPECT_EQ(device.text("SELECT base_text_hash FROM note WHERE id = ?", note), noteWordsHash(c.text));
        EXPECT_EQ(device.db().queryInteger("SELECT updated_at FROM note WHERE id = ?", note), mine);
        break;
      case ConflictCase::merged: {
        // Newer than both, based on the other side's version, and queued.
        EXPECT_EQ(device.queuedSince(mark), QStringList{QStringLiteral("note %1").arg(note)});
        EXPECT_EQ(device.db().queryInteger("SELECT updated_at FROM note WHERE id = ?", note), mine + 1);
        EXPECT_EQ(device.db().queryInteger("SELECT base_updated_at FROM note WHERE id = ?", note), theirs);
        EXPECT_EQ(device.text("SELECT base_text_hash FROM note WHERE id = ?", note), noteWordsHash(c.theirText));
        EXPECT_FALSE(shown->conflicted());
        EXPECT_EQ(device.text("SELECT ifnull(conflict_enc_text, '') || ifnull(conflict_updated_at, '')"
                              " || ifnull(conflict_target_kind, '') FROM note WHERE id = ?",
                              note),
                  "");
        const FilingBatch batch = device.outbox.pending();
        ASSERT_EQ(batch.changes.size(), 1);
        const QJsonObject sent = batch.changes.front().payload;
        EXPECT_EQ(sent.value("updated_at").toInteger(), mine + 1);
        EXPECT_EQ(sent.value("base").toInteger(), theirs);
        EXPECT_EQ(FilingNotes(testKey()).open(sent.value("enc_text").toString()).value_or(OpenedNote{}).t, c.text);
        EXPECT_EQ(sent.value("target_kind").toString(), c.anchor ? "category" : "none");
        break;
      }
      case ConflictCase::real:
        // Shown to the user with the other version opened; nothing sent.
        EXPECT_TRUE(device.queuedSince(mark).isEmpty());
        EXPECT_TRUE(shown->conflicted());
        EXPECT_EQ(shown->conflictText, std::optional<QString>(c.theirText));
        EXPECT_EQ(shown->text, c.text);
        break;
    }

    // Run again: nothing left to open, and nothing changes.
    const QStringList before = device.snapshot();
    EXPECT_EQ(device.openAll(), 0);
    EXPECT_EQ(device.snapshot(), before);
  }
}

TEST(FilingNotesPass, AMergeRemovesTheCopiesKeptOfEitherVersion) {
  Device device;
  device.names.names = FilingNames(testKey());
  const qint64 note = device.notes().standalone();
  device.notes().edit(note, QStringLiteral("Agreed"));
  device.push();
  EXPECT_EQ(FilingNotesPass(device.db(), device.names).openAll(), 0);
  const QString uid = device.uidOf("note", note);
  const qint64 agreedAt = device.library.clock.now();

  // This device's edit goes out while the other device's is already there:
  // the service keeps both versions, and this one stays unagreed.
  device.library.clock.advance(SettableClock::kHour);
  device.notes().edit(note, QStringLiteral("Mine"));
  const FilingBatch sent = device.outbox.pending();
  device.outbox.acknowledge(sent.changes, {uid}, {});
  device.outbox.clear(sent.rowids());

  // The pull brings the other version (only re-saved there) and the copies
  // the service made beside this note.
  const auto copy = [&](const char* copyUid, const char* text) {
    return QJsonObject{{"uid", copyUid}, {"superseded_by", uid}, {"enc_text", sealedNote(text)},
                       {"updated_at", double(agreedAt + 10)}};
  };
  device.apply(pageOf("notes", {
      QJsonObject{{"uid", uid}, {"enc_text", sealedNote("Agreed")}, {"updated_at", double(agreedAt + 20)}},
      copy("copy-of-mine", "Mine"), copy("copy-of-theirs", "Agreed"), copy("copy-of-another", "Another"),
  }));

  const qint64 mark = device.mark();
  EXPECT_EQ(FilingNotesPass(device.db(), device.names).openAll(), 3 + 1);  // three copies opened, one merge
  EXPECT_EQ(device.text("SELECT text FROM note WHERE id = ?", note), "Mine");
  EXPECT_FALSE(device.noteByUid("copy-of-mine"));
  EXPECT_FALSE(device.noteByUid("copy-of-theirs"));
  EXPECT_TRUE(device.noteByUid("copy-of-another"));
  QStringList queued = device.queuedSince(mark);
  QStringList expected{QStringLiteral("note %1").arg(note), "note -copy-of-mine", "note -copy-of-theirs"};
  queued.sort();
  expected.sort();
  EXPECT_EQ(queued, expected);
}

TEST(OpenEverythingOpenable, WithoutTheKeyNothingChangesAndASecondRunChangesNothing) {
  Device device;
  // An agreed local note and a local edit the other device also edited, while
  // this device held the key; then a page of sealed things arrives.
  device.names.names = FilingNames(testKey());
  const qint64 agreed = device.notes().standalone();
  device.notes().edit(agreed, QStringLiteral("Agreed"));
  const qint64 edited = device.notes().standalone();
  device.notes().edit(edited, QStringLiteral("Before"));
  device.push();
  device.library.clock.advance(SettableClock::kHour);
  device.notes().edit(edited, QStringLiteral("Mine"));
  device.apply(QJsonObject{
      {"categories", QJsonArray{QJsonObject{{"uid", "c"}, {"name_hash", "h"}, {"enc_name", sealedName("Taxes")},
                                            {"enc_desc", sealedDescription("Receipts")}}}},
      {"notes", QJsonArray{QJsonObject{{"uid", "n"}, {"enc_text", sealedNote("Received")}, {"updated_at", 5}},
                           QJsonObject{{"uid", device.uidOf("note", edited)}, {"enc_text", sealedNote("Theirs")},
                                       {"updated_at", double(device.library.clock.now() - 1)}}}},
  });
  device.names.names = FilingNames();

  const QStringList before = device.snapshot();
  EXPECT_EQ(device.openAll(), 0);
  EXPECT_EQ(device.snapshot(), before);
  EXPECT_EQ(device.db().queryInteger("SELECT count(*) FROM note WHERE base_text_hash IS NOT NULL"), 0);

  device.names.names = FilingNames(testKey());
  // A name, a description, a note text and a conflict (both edited, no hash
  // to judge against: shown to the user).
  const qint64 mark = device.mark();
  EXPECT_EQ(device.openAll(), 4);
  EXPECT_EQ(device.queuedSince(mark),
            QStringList{QStringLiteral("category %1").arg(device.db().queryInteger("SELECT id FROM category"))});
  EXPECT_EQ(device.text("SELECT conflict_text FROM note WHERE id = ?", edited), "Theirs");
  EXPECT_EQ(device.text("SELECT base_text_hash FROM note WHERE id = ?", agreed), noteWordsHash("Agreed"));

  const QStringList opened = device.snapshot();
  EXPECT_NE(opened, before);
  EXPECT_EQ(device.openAll(), 0);
  EXPECT_EQ(device.snapshot(), opened);
}

}  // namespace
}  // namespace cartolan
