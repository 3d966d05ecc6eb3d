// The filing exchange against the stand-in's filing route: real library files,
// the real outbox and inbox, real HTTP on loopback. Two libraries paired with
// one stand-in account show a change travelling from one to the other sealed.
#include <gtest/gtest.h>

#include <QTimer>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <optional>

#include "data/category_repository.h"
#include "data/sqlite/statement.h"
#include "data/tag_repository.h"
#include "data/settings_repository.h"
#include "model/filing_names_pass.h"
#include "model/filing_outbox.h"
#include "model/filing_sync.h"
#include "model/sync_page.h"
#include "model/vantorel_account.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"

namespace cartolan {

void PrintTo(const SyncOutcome& outcome, std::ostream* out) {
  *out << "(sent " << outcome.sent << ", received " << outcome.received << ", reached " << outcome.reached
       << ", signInAgain " << outcome.signInAgain << ", failure "
       << (outcome.failure ? outcome.failure->toStdString() : std::string("none")) << ")";
}

namespace {

using namespace std::chrono_literals;
using test::LibraryFixture;
using test::runTask;
using test::StandInAccount;
using test::StandInFiling;
using test::StandInReply;
using test::StandInService;
using test::statusReply;

std::optional<QString> textOf(sqlite::Connection& db, std::string_view sql, qint64 id) {
  sqlite::Statement query = db.prepare(sql);
  query.bind(1, id);
  return query.step() ? query.row().optionalText(0) : std::nullopt;
}

QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token) { co_return token; }

FilingKey testKey() { return FilingKey{QByteArray(32, '\x42')}; }

// One device: a library, its outbox and inbox, and the exchange over them.
struct Device {
  Device(const QString& origin, std::optional<QString> token)
      : inbox(library.db(), names),
        outbox(library.db(), names),
        sync([token] { return giveToken(token); }, inbox, outbox, library.db(), origin) {}

  sqlite::Connection& db() { return library.db(); }
  SettingsRepository settings() { return SettingsRepository(db()); }
  std::optional<QString> cursor() { return settings().text(VantorelAccount::kFilingCursorKey); }
  SyncOutcome run() { return runTask(sync.run()); }
  // Categories made in one statement, each queued by the schema's triggers.
  void addCategories(int count) {
    db().execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
        " INSERT INTO category (name) SELECT 'Category ' || i FROM n",
        count);
  }
  qint64 categories() { return db().queryInteger("SELECT count(*) FROM category"); }

  LibraryFixture library;
  FilingNamesRef names{nullptr};
  FilingInbox inbox;
  FilingOutbox outbox;
  FilingSync sync;
};

class FilingSyncTest : public ::testing::Test {
 protected:
  std::unique_ptr<Device> device() { return std::make_unique<Device>(m_service.origin(), m_account.pairDevice()); }
  // A device of the account that holds the filing key.
  std::unique_ptr<Device> keyedDevice(const FilingKey& key = testKey()) {
    auto made = device();
    made->names.names = FilingNames(key);
    return made;
  }
  // One sync exchange as the app runs it: the run, then the pass that opens
  // what arrived sealed.
  static void exchange(Device& d) {
    d.run();
    runTask(openEverythingOpenable(d.db(), d.names));
  }
  QList<test::StandInRequest> requests(const QByteArray& method) {
    QList<test::StandInRequest> out;
    for (const test::StandInRequest& request : m_service.requestsTo(QStringLiteral("/device/filing/")))
      if (request.method == method) out << request;
    return out;
  }
  QStringList pushedUids(int request) {
    QStringList uids;
    for (const QJsonValue& item : requests("POST").at(request).json().value("categories").toArray())
      uids << item.toObject().value("uid").toString();
    return uids;
  }

  StandInService m_service;
  StandInAccount m_account{m_service};
  StandInFiling m_filing{m_service, m_account};
};

TEST_F(FilingSyncTest, WithoutATokenNothingIsSent) {
  Device signedOut(m_service.origin(), std::nullopt);
  signedOut.addCategories(1);
  EXPECT_EQ(signedOut.run(), SyncOutcome{});
  EXPECT_TRUE(m_service.requests().isEmpty());
  EXPECT_EQ(signedOut.outbox.pendingCount(), 1);
}

TEST_F(FilingSyncTest, AnEmptyOutboxSendsNoPushAndStillPulls) {
  const auto other = device();
  other->addCategories(3);
  m_filing.setKnows(QJsonArray{"enc_desc", "enc_text"});
  ASSERT_EQ(other->run(), (SyncOutcome{3, 3, true, false}));  // its own changes come back too
  const qsizetype before = m_service.requests().size();

  const auto here = device();
  EXPECT_EQ(here->run(), (SyncOutcome{0, 3, true, false}));
  EXPECT_EQ(here->categories(), 3);
  const QList<test::StandInRequest> sent = m_service.requests().mid(before);
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent.front().method, "GET");
  EXPECT_FALSE(sent.front().query.hasQueryItem("since"));
  // The cursor exactly as received ("+", "/", "=" and "&" and all), the known
  // fields as the reply listed them.
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+3/p=q&r"));
  EXPECT_EQ(here->settings().text(FilingSync::kKnowsKey), std::optional<QString>("enc_desc,enc_text"));
  EXPECT_EQ(here->sync.heldAfterPull(), 0);

  // The next pull starts from the stored cursor, which the stand-in reads
  // back only when it was encoded as one value.
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false}));
  EXPECT_EQ(requests("GET").last().query.query(QUrl::FullyEncoded), "since=c%2B3%2Fp%3Dq%26r");
}

TEST_F(FilingSyncTest, WithAnEmptyOutboxAPullLeftUnansweredDoesNotReachTheService) {
  const auto here = device();
  // Every pull is cut off without a reply (the client's retries too).
  const auto cutOff = [](const test::StandInRequest&) { return StandInReply::raw({}); };
  m_service.route("GET", QStringLiteral("/device/filing/"), cutOff);
  EXPECT_EQ(here->run(), SyncOutcome{});
  // A push the service answered before an unanswered pull reached it.
  here->addCategories(1);
  EXPECT_EQ(here->run(), (SyncOutcome{1, 0, true, false}));
  // A pull the service answered with an error page is no unreachable
  // service: the run fails and says so.
  m_service.reply("GET", QStringLiteral("/device/filing/"), statusReply(500));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false, serviceTroubleText()}));
  m_service.reply("GET", QStringLiteral("/device/filing/"), statusReply(404));
  EXPECT_THROW(here->run(), FilingPageError);
}

TEST_F(FilingSyncTest, APushAnswered500ClearsNothingAndGoesAgainNextTime) {
  const auto here = device();
  here->addCategories(2);
  m_filing.script("POST", statusReply(500));
  // The half did not complete, and says so.
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false, serviceTroubleText()}));
  EXPECT_EQ(here->outbox.pendingCount(), 2);
  EXPECT_EQ(m_filing.logged(), 0);
  EXPECT_EQ(requests("GET").size(), 1);  // the pull still ran

  EXPECT_EQ(here->run(), (SyncOutcome{2, 2, true, false}));
  EXPECT_EQ(here->outbox.pendingCount(), 0);
  ASSERT_EQ(requests("POST").size(), 2);
  EXPECT_EQ(pushedUids(1), pushedUids(0));
  EXPECT_EQ(pushedUids(0).size(), 2);
}

TEST_F(FilingSyncTest, ANetworkFailureDuringThePushIsTheZeroOutcome) {
  const auto here = device();
  here->addCategories(1);
  m_filing.script("POST", StandInReply::neverAnswer());
  FilingSync impatient([token = m_account.pairDevice()] { return giveToken(token); }, here->inbox, here->outbox,
                       here->db(), m_service.origin(), 300ms);
  EXPECT_EQ(runTask(impatient.run()), SyncOutcome{});
  EXPECT_EQ(here->outbox.pendingCount(), 1);
  EXPECT_TRUE(requests("GET").isEmpty());
}

TEST_F(FilingSyncTest, ARefusalOnTheThirdPageSendsNothingMoreAndSaysSignInAgain) {
  const auto here = device();
  here->addCategories(1200);
  m_filing.script("POST", std::nullopt);
  m_filing.script("POST", std::nullopt);
  m_filing.script("POST", statusReply(401));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, true}));
  EXPECT_EQ(requests("POST").size(), 3);
  EXPECT_TRUE(requests("GET").isEmpty());
  // The two accepted pages were cleared; the refused one waits.
  EXPECT_EQ(m_filing.logged(), 1000);
  EXPECT_EQ(here->outbox.pendingCount(), 200);
}

TEST_F(FilingSyncTest, ElevenFullPagesPushTenAndTheLastWaits) {
  const auto here = device();
  here->addCategories(5500);
  m_filing.setPageSize(10000);
  EXPECT_EQ(here->run(), (SyncOutcome{5000, 5000, true, false}));
  EXPECT_EQ(requests("POST").size(), 10);
  EXPECT_EQ(here->outbox.pendingCount(), 500);
  EXPECT_EQ(here->run().sent, 500);
  EXPECT_EQ(here->outbox.pendingCount(), 0);
}

TEST_F(FilingSyncTest, APullStopsAfterTenPagesAndGoesOnFromThereNextTime) {
  const auto other = device();
  other->addCategories(13);
  ASSERT_EQ(other->run().sent, 13);
  m_filing.setPageSize(1);

  const auto here = device();
  // The service says more is waiting: the run says so, never in step.
  EXPECT_EQ(here->run(), (SyncOutcome{0, 10, true, false, moreWaitingText()}));
  EXPECT_EQ(requests("GET").size(), 11);  // one from the other device
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+10/p=q&r"));
  EXPECT_EQ(here->categories(), 10);

  EXPECT_EQ(here->run(), (SyncOutcome{0, 3, true, false}));
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+13/p=q&r"));
  EXPECT_EQ(here->categories(), 13);

  // Exactly as many pages as one exchange takes, the last saying no more: in step.
  other->addCategories(10);
  ASSERT_EQ(other->run(), (SyncOutcome{10, 10, true, false}));  // its own ten come back too
  EXPECT_EQ(here->run(), (SyncOutcome{0, 10, true, false}));
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+23/p=q&r"));
}

TEST_F(FilingSyncTest, AFailedPullKeepsTheCursorAndWhatWasApplied) {
  const auto other = device();
  other->addCategories(4);
  ASSERT_EQ(other->run().sent, 4);
  m_filing.setPageSize(1);
  const auto here = device();
  here->settings().setText(VantorelAccount::kFilingCursorKey, QStringLiteral("c+1/p=q&r"));

  // The service's trouble instead of the first page: nothing received, the
  // cursor as it was, and the run says so.
  m_filing.script("GET", statusReply(500));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, false, serviceTroubleText()}));
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+1/p=q&r"));
  EXPECT_EQ(here->categories(), 0);
  // An error page of another status is a page this version cannot read.
  m_filing.script("GET", StandInReply::text(404, "<html>Not here</html>", "text/html"));
  EXPECT_THROW(here->run(), FilingPageError);
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+1/p=q&r"));

  // Failing at the second: the first page stays applied and its cursor stored.
  m_filing.script("GET", std::nullopt);
  m_filing.script("GET", StandInReply::text(200, "not json"));
  EXPECT_THROW(here->run(), FilingPageError);
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+2/p=q&r"));
  EXPECT_EQ(here->categories(), 1);

  // A refusal during the pull.
  m_filing.script("GET", statusReply(403));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 0, true, true}));
  EXPECT_EQ(here->cursor(), std::optional<QString>("c+2/p=q&r"));
}

TEST_F(FilingSyncTest, AReplyCursorEqualToTheOneSentEndsThePullAfterApplyingIt) {
  const auto here = device();
  here->settings().setText(VantorelAccount::kFilingCursorKey, QStringLiteral("c+0/p=q&r"));
  const QJsonObject page{
      {"categories", QJsonArray{QJsonObject{{"uid", "c1"}, {"name_hash", "h1"}}}},
      {"cursor", "c+0/p=q&r"},
      {"more", true},
  };
  m_filing.script("GET", StandInReply::json(200, page));
  EXPECT_EQ(here->run(), (SyncOutcome{0, 1, true, false}));
  EXPECT_EQ(requests("GET").size(), 1);
  EXPECT_EQ(here->categories(), 1);
  // No "knows" in the page: the known fields are stored empty.
  EXPECT_EQ(here->settings().text(FilingSync::kKnowsKey), std::optional<QString>(""));
}

TEST_F(FilingSyncTest, AnOddPushBodyStillAcceptsTheBatchAndKeepsTheKnownFields) {
  const auto here = device();
  here->settings().setText(FilingSync::kKnowsKey, QStringLiteral("enc_desc"));
  here->addCategories(2);
  m_filing.script("POST", StandInReply::text(200, "[1, 2]", "application/json"));
  m_filing.script("GET", StandInReply::text(200, "[]", "application/json"));
  // A pull answered with no page fails the run; the push stands.
  EXPECT_THROW(here->run(), FilingPageError);
  EXPECT_EQ(here->outbox.pendingCount(), 0);
  EXPECT_EQ(here->settings().text(FilingSync::kKnowsKey), std::optional<QString>("enc_desc"));
}

TEST_F(FilingSyncTest, ACategoryAndANoteReachASecondLibrarySealed) {
  const QString name = QStringLiteral("Tax papers \u00e9t\u00e9");
  const QString text = QStringLiteral("Shred these after the audit");
  const auto first = keyedDevice();
  const auto second = keyedDevice();

  const qint64 category = CategoryRepository(first->db(), first->library.clock.fn()).create(name);
  const qint64 note = first->library.notes().onCategory(category, text);
  ASSERT_EQ(first->run().sent, 2);

  const SyncOutcome received = second->run();
  EXPECT_EQ(received, (SyncOutcome{0, 1, true, false}));  // notes are not counted
  EXPECT_GT(runTask(openEverythingOpenable(second->db(), second->names)), 0);
  const std::optional<QString> categoryUid = textOf(first->db(), "SELECT uid FROM category WHERE id = ?", category);
  const qint64 there = second->db().queryInteger("SELECT id FROM category WHERE uid = ?", *categoryUid);
  EXPECT_EQ(textOf(second->db(), "SELECT name FROM category WHERE id = ?", there), std::optional<QString>(name));
  const QList<Note> notes = second->library.notes().onCategoryId(there);
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes.front().text, text);

  // The service saw only sealed texts.
  QByteArray seen = QJsonDocument(m_filing.stored()).toJson();
  for (const QByteArray& body : m_filing.bodies()) seen += body;
  for (const QString& secret : {name, text, QStringLiteral("Tax papers"), QStringLiteral("Shred")}) {
    EXPECT_FALSE(seen.contains(secret.toUtf8())) << secret.toStdString();
    EXPECT_FALSE(QString::fromUtf8(seen).contains(secret)) << secret.toStdString();
  }
  (void)note;
}


// A category renamed on one device takes its new name on the other, which
// had the old one readable; the later rename wins in the service's order,
// both ways round.
TEST_F(FilingSyncTest, ARenameMadeElsewhereReachesADeviceThatHasTheOldName) {
  const auto a = keyedDevice();
  const auto b = keyedDevice();
  // As the sync exchange does: what the opening passes queue goes out in the
  // same exchange.
  const auto exchangeAll = [](Device& d) {
    exchange(d);
    if (d.outbox.pendingCount() > 0) exchange(d);
  };
  const qint64 here = CategoryRepository(a->db(), a->library.clock.fn()).create(QStringLiteral("Tax"));
  exchangeAll(*a);
  exchangeAll(*b);
  const QString uid = *textOf(a->db(), "SELECT uid FROM category WHERE id = ?", here);
  const auto nameOn = [&](Device& d) {
    return textOf(d.db(), "SELECT name FROM category WHERE id = ?",
                  d.db().queryInteger("SELECT id FROM category WHERE uid = ?", uid));
  };
  ASSERT_EQ(nameOn(*b), std::optional<QString>("Tax"));

  CategoryRepository(a->db(), a->library.clock.fn()).rename(here, QStringLiteral("Taxes 2026"));
  exchangeAll(*a);
  exchangeAll(*b);
  EXPECT_EQ(nameOn(*b), std::optional<QString>("Taxes 2026"));
  EXPECT_EQ(b->outbox.pendingCount(), 0);  // taking the name sends nothing back

  const qint64 there = b->db().queryInteger("SELECT id FROM category WHERE uid = ?", uid);
  CategoryRepository(b->db(), b->library.clock.fn()).rename(there, QStringLiteral("Taxes, paid"));
  exchangeAll(*b);
  exchangeAll(*a);
  EXPECT_EQ(nameOn(*a), std::optional<QString>("Taxes, paid"));
  EXPECT_EQ(nameOn(*b), std::optional<QString>("Taxes, paid"));
  // A name that can be opened is matched by its keyed hash as a twin.
  EXPECT_EQ(textOf(a->db(), "SELECT name_hash FROM category WHERE id = ?", here),
            FilingNames(testKey()).hashOf(QStringLiteral("Taxes, paid")));
}

// A note tampered with on the way (or sealed under a key this device does
// not hold) never takes the place of the readable text: the text stays, the
// local version goes out again, and the service keeps both.
TEST_F(FilingSyncTest, ANoteThatDoesNotOpenKeepsTheReadableTextAndIsSentAgain) {
  const auto a = keyedDevice();
  const auto b = keyedDevice();
  const qint64 noteA = a->library.notes().standalone();
  a->library.notes().edit(noteA, QStringLiteral("Call the plumber"));
  exchange(*a);
  exchange(*b);
  const QString uid = *textOf(a->db(), "SELECT uid FROM note WHERE id = ?", noteA);
  const qint64 noteB = b->db().queryInteger("SELECT id FROM note WHERE uid = ?", uid);
  ASSERT_EQ(textOf(b->db(), "SELECT text FROM note WHERE id = ?", noteB), std::optional<QString>("Call the plumber"));

  // A version sealed under a key B does not hold reaches the service.
  const qint64 later = a->db().queryInteger("SELECT updated_at FROM note WHERE id = ?", noteA) + 60'000;
  Device stranger(m_service.origin(), m_account.pairDevice());
  stranger.names.names = FilingNames(FilingKey{QByteArray(32, '\x07')});
  const qint64 strange = stranger.library.notes().standalone();
  stranger.library.notes().edit(strange, QStringLiteral("Unreadable"));
  stranger.db().execute("UPDATE note SET uid = ?, updated_at = ?, base_updated_at = ? WHERE id = ?", uid, later,
                        a->db().queryInteger("SELECT updated_at FROM note WHERE id = ?", noteA), strange);
  stranger.run();

  exchange(*b);
  EXPECT_EQ(textOf(b->db(), "SELECT text FROM note WHERE id = ?", noteB), std::optional<QString>("Call the plumber"));
  EXPECT_GE(b->outbox.pendingCount(), 1);
  exchange(*b);
  // The service holds B's readable version beside the unreadable one.
  int readable = 0;
  const QJsonObject stored = m_filing.stored().value("notes").toObject();
  for (auto it = stored.begin(); it != stored.end(); ++it)
    if (const auto opened = FilingNotes(testKey()).open(it.value().toObject().value("enc_text").toString()))
      readable += opened->t == QLatin1String("Call the plumber") ? 1 : 0;
  EXPECT_GE(readable, 1);
}

// A device that holds no key cannot tell a version it cannot open from a
// damaged one: it takes the newer version as it came, sends its older text
// nowhere, and reads the newer text once the key is here. Only the one
// version stays on the service and on the other device.
TEST_F(FilingSyncTest, ADeviceWithoutAKeyTakesANewerNoteItCannotOpenAndSendsNothingBack) {
  const auto a = keyedDevice();
  const auto b = keyedDevice();
  const qint64 noteA = a->library.notes().standalone();
  a->library.notes().edit(noteA, QStringLiteral("Call the plumber"));
  exchange(*a);
  exchange(*b);
  const QString uid = *textOf(a->db(), "SELECT uid FROM note WHERE id = ?", noteA);
  const qint64 noteB = b->db().queryInteger("SELECT id FROM note WHERE uid = ?", uid);
  ASSERT_EQ(textOf(b->db(), "SELECT text FROM note WHERE id = ?", noteB), std::optional<QString>("Call the plumber"));

  // B no longer holds the key (its keychain was cleared); A edits the note.
  b->names.names = FilingNames();
  a->library.clock.advance(60'000);
  a->library.notes().edit(noteA, QStringLiteral("Call the plumber on Monday"));
  exchange(*a);

  exchange(*b);
  EXPECT_EQ(b->outbox.pendingCount(), 0);
  b->names.names = FilingNames(testKey());
  exchange(*b);
  exchange(*a);
  EXPECT_EQ(textOf(b->db(), "SELECT text FROM note WHERE id = ?", noteB),
            std::optional<QString>("Call the plumber on Monday"));
  EXPECT_EQ(b->outbox.pendingCount(), 0);
  EXPECT_EQ(m_filing.stored().value("notes").toObject().keys(), QStringList{uid});
  EXPECT_EQ(a->db().queryInteger("SELECT count(*) FROM note"), 1);
  EXPECT_EQ(textOf(a->db(), "SELECT text FROM note WHERE id = ?", noteA),
            std::optional<QString>("Call the plumber on Monday"));
}

// B made its own key and filed a category with a description, a note on it
// and a tag link; A could open none of it. Once B takes A's key instead,
// everything B sealed under its old key goes out again, and A opens it all.
TEST_F(FilingSyncTest, AfterTakingAnotherKeyEverythingSealedUnderTheOldOneIsSentAgain) {
  const FilingKey keyA = testKey();
  const FilingKey keyB{QByteArray(32, '\x5a')};
  const auto a = keyedDevice(keyA);
  const auto b = keyedDevice(keyB);
  const auto fileOn = [](Device& d) {
    const qint64 file = d.library.addFile({.name = QStringLiteral("Bill.pdf")});
    d.db().execute("UPDATE file SET content_hash = 'bill', content_hash_recipe = 1 WHERE id = ?", file);
    return file;
  };
  const qint64 fileA = fileOn(*a);
  const qint64 urgentA = TagRepository(a->db()).create(QStringLiteral("Urgent"));
  const qint64 fileB = fileOn(*b);
  TagRepository(b->db()).apply(TagRepository(b->db()).create(QStringLiteral("Urgent")), fileB);
  const qint64 bills = CategoryRepository(b->db(), b->library.clock.fn()).create(QStringLiteral("Bills"));
  b->db().execute("UPDATE category SET description = 'Paid by transfer' WHERE id = ?", bills);
  b->library.notes().onCategory(bills, QStringLiteral("Ask for the receipt"));
  m_filing.setKnows(QJsonArray{"enc_desc"});
  exchange(*b);
  exchange(*b);  // the description goes once the service says it keeps them
  exchange(*a);
  const QString uid = *textOf(b->db(), "SELECT uid FROM category WHERE id = ?", bills);
  const auto there = [&] { return a->db().queryInteger("SELECT id FROM category WHERE uid = ?", uid); };
  ASSERT_EQ(textOf(a->db(), "SELECT name FROM category WHERE id = ?", there()), std::optional<QString>(""));

  b->names.names = FilingNames(keyA);
  queueEverythingSealed(b->db());
  exchange(*b);
  exchange(*a);
  EXPECT_EQ(textOf(a->db(), "SELECT name FROM category WHERE id = ?", there()), std::optional<QString>("Bills"));
  EXPECT_EQ(textOf(a->db(), "SELECT description FROM category WHERE id = ?", there()),
            std::optional<QString>("Paid by transfer"));
  EXPECT_EQ(textOf(a->db(), "SELECT text FROM note WHERE target_kind = 'category' AND target_id = ?", there()),
            std::optional<QString>("Ask for the receipt"));
  EXPECT_EQ(a->db().queryInteger("SELECT count(*) FROM file_tag WHERE file_id = ? AND tag_id = ?", fileA, urgentA),
            1);
}

// Device A re-saves a note unchanged while device B moves it to another
// category. A pushes and the service keeps both versions; A's pull then
// brings B's move as a conflict with an equal text on another anchor, which
// must not count as agreement: both end with B's move.
TEST_F(FilingSyncTest, AMoveMadeElsewhereSurvivesAnUnchangedResaveHere) {
  const auto a = keyedDevice();
  const auto b = keyedDevice();
  CategoryRepository categories(a->db(), a->library.clock.fn());
  const qint64 first = categories.create(QStringLiteral("First"));
  const qint64 second = categories.create(QStringLiteral("Second"));
  const qint64 noteA = a->library.notes().onCategory(first, QStringLiteral("Keep the receipts"));
  exchange(*a);
  exchange(*b);
  exchange(*a);  // both in step
  const QString noteUid = *textOf(a->db(), "SELECT uid FROM note WHERE id = ?", noteA);
  const QString secondUid = *textOf(a->db(), "SELECT uid FROM category WHERE id = ?", second);
  const qint64 noteB = b->db().queryInteger("SELECT id FROM note WHERE uid = ?", noteUid);

  b->library.clock.advance(5000);
  b->library.notes().connectToCategory(noteB, b->db().queryInteger("SELECT id FROM category WHERE uid = ?", secondUid));
  exchange(*b);
  a->library.clock.advance(9000);
  a->library.notes().edit(noteA, QStringLiteral("Keep the receipts"));
  for (int round = 0; round < 3; ++round) {
    exchange(*a);
    exchange(*b);
  }
  const auto anchorOf = [&](Device& d) {
    sqlite::Statement query = d.db().prepare("SELECT target_key FROM note WHERE uid = ?");
    query.bind(1, noteUid);
    return query.step() ? query.row().optionalText(0) : std::nullopt;
  };
  EXPECT_EQ(anchorOf(*b), std::optional<QString>(secondUid));
  EXPECT_EQ(anchorOf(*a), std::optional<QString>(secondUid));
}

// A cursor longer than any real one makes its page unreadable before anything
// of it is applied, and is never stored: kept, it would be sent back on every
// later pull and every sync with a sound server would fail.
TEST_F(FilingSyncTest, AnOverLongCursorIsNeverStoredAndTheNextPullWorks) {
  const auto other = device();
  other->addCategories(2);
  ASSERT_EQ(other->run().sent, 2);
  const auto here = device();
  const QString overLong(1024 * 1024, QLatin1Char('c'));
  m_filing.script("GET", StandInReply::json(200, QJsonObject{{"categories", QJsonArray{QJsonObject{
                                                                  {"uid", "0123456789abcdef0123456789abcdef"},
                                                                  {"name_hash", "h"}}}},
                                                              {"cursor", overLong}}));
  EXPECT_THROW(here->run(), FilingPageError);
  EXPECT_EQ(here->cursor(), std::nullopt);
  EXPECT_EQ(here->categories(), 0);

  EXPECT_EQ(here->run(), (SyncOutcome{0, 2, true, false}));
  EXPECT_EQ(here->categories(), 2);
  ASSERT_TRUE(here->cursor().has_value());
  EXPECT_LE(here->cursor()->size(), kSyncCursorLength);
  EXPECT_FALSE(requests("GET").back().query.hasQueryItem("since"));
}

// A page small in bytes but huge once parsed, or carrying more items than any
// real page, is refused before anything of it is applied; a page under the
// bounds is applied whole, in steps between which the window has its turn.
TEST_F(FilingSyncTest, APageOfTooManyItemsIsRefusedWholeAndABigOneIsAppliedInSteps) {
  const auto make = [](qsizetype n, bool named) {
    QJsonArray categories;
    for (qsizetype i = 0; i < n; ++i)
      categories.append(named ? QJsonValue(QJsonObject{{"uid", QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'))},
                                                       {"name_hash", QStringLiteral("h%1").arg(i)}})
                              : QJsonValue(QJsonObject{}));
    return categories;
  };
  QByteArray values = "{\"notes\": [";
  values += QByteArray("1,").repeated(kSyncPageValues);
  values += "1], \"cursor\": \"later\"}";
  const struct {
    const char* name;
    StandInReply page;
  } refused[] = {
      {"more items than a page carries",
       StandInReply::json(200, QJsonObject{{"categories", make(kSyncPageItems - 10, true)},
                                           {"file_tags", make(11, false)},
                                           {"cursor", "later"}})},
      {"more values than a page holds", StandInReply::text(200, values, "application/json")},
  };
  const auto here = device();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    m_filing.script("GET", c.page);
    EXPECT_THROW(here->run(), FilingPageError);
    EXPECT_EQ(here->categories(), 0);
    EXPECT_EQ(here->cursor(), std::nullopt);
  }

  // Under the bounds: applied whole, the window having had its turns.
  constexpr qsizetype kApplied = 3 * FilingInbox::kSliceItems + 7;
  m_filing.script("GET", StandInReply::json(200, QJsonObject{{"categories", make(kApplied, true)},
                                                             {"cursor", "later"}}));
  int turns = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
  ticker.start(0);
  const int before = turns;
  EXPECT_EQ(here->run(), (SyncOutcome{0, int(kApplied), true, false}));
  ticker.stop();
  EXPECT_EQ(here->categories(), kApplied);
  EXPECT_GE(turns - before, 3) << "the page was applied without giving the window its turn";
  EXPECT_EQ(here->cursor(), std::optional<QString>("later"));
  EXPECT_EQ(here->outbox.pendingCount(), 0);  // applied inside the marker: nothing to send back
}

// A note edited here whose edit has not reached the service (its push was
// answered 500) outlives a deletion pulled from another device: its text
// stays and it goes out again. A note not edited here goes with the deletion.
TEST_F(FilingSyncTest, APulledDeletionNeverRemovesANoteEditedHere) {
  const auto a = keyedDevice();
  const auto b = keyedDevice();
  const qint64 edited = a->library.notes().standalone();
  a->library.notes().edit(edited, QStringLiteral("Call the plumber"));
  const qint64 untouched = a->library.notes().standalone();
  a->library.notes().edit(untouched, QStringLiteral("Water the plants"));
  exchange(*a);
  exchange(*b);
  ASSERT_EQ(b->db().queryInteger("SELECT count(*) FROM note"), 2);
  // B deletes both.
  for (const Note& note : b->library.notes().all()) b->library.notes().deleteNote(note.id);
  exchange(*b);

  // A edits one; its push fails, then the pull brings both deletions.
  a->library.clock.advance(60'000);
  a->library.notes().edit(edited, QStringLiteral("Call the plumber before Friday"));
  m_filing.script("POST", statusReply(500));
  EXPECT_EQ(a->run().failure, std::optional<QString>(serviceTroubleText()));
  EXPECT_EQ(textOf(a->db(), "SELECT text FROM note WHERE id = ?", edited),
            std::optional<QString>("Call the plumber before Friday"));
  EXPECT_EQ(a->db().queryInteger("SELECT count(*) FROM note WHERE id = ?", untouched), 0);
  EXPECT_EQ(a->outbox.pendingCount(), 1);

  // The next exchange sends it again, and B has it back.
  const QString uid = *textOf(a->db(), "SELECT uid FROM note WHERE id = ?", edited);
  exchange(*a);
  QStringList pushed;
  for (const QJsonValue& note : requests("POST").back().json().value("notes").toArray())
    pushed << note.toObject().value("uid").toString();
  EXPECT_EQ(pushed, QStringList{uid});
  EXPECT_EQ(textOf(a->db(), "SELECT text FROM note WHERE id = ?", edited),
            std::optional<QString>("Call the plumber before Friday"));
  exchange(*b);
  EXPECT_GE(b->db().queryInteger("SELECT count(*) FROM note WHERE text = 'Call the plumber before Friday'"), 1);
}

// A pulled deletion never takes what was changed here and not yet sent. Here
// the push is answered 500 and the pull brings deletions made elsewhere: of a
// category made here, of a category with a subcategory made here under it, of
// a category a file was filed into here, and the removal of a tag put on a
// file here. All of it stays and goes out with the next push; a category
// nobody touched here goes.
TEST_F(FilingSyncTest, APulledDeletionNeverRemovesAFilingChangeMadeHere) {
  const auto a = keyedDevice();
  const qint64 file = a->library.addFile({.name = QStringLiteral("Bill.pdf")});
  a->db().execute("UPDATE file SET content_hash = 'bill', content_hash_recipe = 1 WHERE id = ?", file);
  TagRepository tags(a->db());
  const qint64 urgent = tags.create(QStringLiteral("Urgent"));
  tags.apply(urgent, file);
  CategoryRepository categories(a->db(), a->library.clock.fn());
  const qint64 letters = categories.create(QStringLiteral("Letters"));
  const qint64 bills = categories.create(QStringLiteral("Bills"));
  const qint64 untouched = categories.create(QStringLiteral("Old drafts"));
  exchange(*a);
  ASSERT_EQ(a->outbox.pendingCount(), 0);

  // Made here since: a category, a subcategory, a file filed, a tag put on again.
  const qint64 tax = categories.create(QStringLiteral("Tax"));
  a->db().execute("INSERT INTO category (name, parent_id) VALUES ('2026', ?)", letters);
  const qint64 year = a->db().lastInsertId();
  a->db().execute("INSERT INTO file_category (file_id, category_id) VALUES (?, ?)", file, bills);
  tags.remove(urgent, file);
  tags.apply(urgent, file);
  m_filing.script("POST", statusReply(500));
  ASSERT_EQ(a->run().failure, std::optional<QString>(serviceTroubleText()));

  const auto uidOf = [&](qint64 id) { return *textOf(a->db(), "SELECT uid FROM category WHERE id = ?", id); };
  const auto deletion = [](const QString& uid) { return QJsonObject{{"uid", uid}, {"deleted", true}}; };
  const QJsonObject page{
      {"categories", QJsonArray{deletion(uidOf(tax)), deletion(uidOf(letters)), deletion(uidOf(bills)),
                                deletion(uidOf(untouched))}},
      {"file_tags", QJsonArray{QJsonObject{{"content_hash", "bill"},
                                           {"tag_group", "free"},
                                           {"name_hash", a->names.names.hashOf(QStringLiteral("Urgent"))},
                                           {"deleted", true}}}},
      {"cursor", QStringLiteral("c+%1/p=q&r").arg(m_filing.logged())},
  };
  const QStringList waiting{uidOf(tax), uidOf(year), uidOf(bills)};
  m_filing.script("POST", statusReply(500));
  m_filing.script("GET", StandInReply::json(200, page));
  EXPECT_EQ(a->run().failure, std::optional<QString>(serviceTroubleText()));

  const auto exists = [&](qint64 id) { return a->db().queryInteger("SELECT count(*) FROM category WHERE id = ?", id); };
  EXPECT_EQ(exists(tax), 1);
  EXPECT_EQ(exists(letters), 0);
  EXPECT_EQ(exists(untouched), 0);
  EXPECT_EQ(exists(year), 1);
  EXPECT_EQ(a->db().queryInteger("SELECT count(*) FROM category WHERE id = ? AND parent_id IS NULL", year), 1);
  EXPECT_EQ(exists(bills), 1);
  EXPECT_EQ(a->db().queryInteger("SELECT count(*) FROM file_category WHERE file_id = ? AND category_id = ?", file,
                                 bills),
            1);
  EXPECT_EQ(a->db().queryInteger("SELECT count(*) FROM file_tag WHERE file_id = ? AND tag_id = ?", file, urgent), 1);

  // The next exchange sends all of it, and the service has it back.
  exchange(*a);
  const QJsonObject pushed = requests("POST").back().json();
  QStringList pushedCategories;
  for (const QJsonValue& item : pushed.value("categories").toArray())
    pushedCategories << item.toObject().value("uid").toString();
  pushedCategories.sort();
  QStringList expected = waiting;
  expected.sort();
  EXPECT_EQ(pushedCategories, expected);
  EXPECT_EQ(pushed.value("file_categories").toArray().size(), 1);
  EXPECT_EQ(pushed.value("file_tags").toArray().size(), 1);
  EXPECT_EQ(a->outbox.pendingCount(), 0);
  const QJsonObject stored = m_filing.stored().value("categories").toObject();
  for (const QString& uid : waiting) EXPECT_TRUE(stored.contains(uid)) << uid.toStdString();
  EXPECT_EQ(exists(tax), 1);
  EXPECT_EQ(exists(bills), 1);
}

}  // namespace
}  // namespace cartolan
