// The "Sync now" and "Sync key" cards over a real library file, following a
// real sync run driven by scripted steps, a fingerprint runner of their own
// and the filing key in a private keyring: the title, stage rows, notes and
// next steps of each situation, the pages they open, and when the devices
// card counts again.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "data/category_repository.h"
#include "data/settings_repository.h"
#include "data/user_error.h"
#include "index/wakeup.h"
#include "model/filing_key.h"
#include "model/hash_pass_runner.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "model/token_store.h"
#include "support/beside_reads.h"
#include "support/gated_reader.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/statement_log.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"
#include "support/test_keyring.h"
#include "ui/kit/next_box.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/setup/sync_devices_card.h"
#include "ui/setup/sync_key_card.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::runTask;
using test::waitUntil;

// A report whose halves reached the service (or not) with these counts.
SyncReport reached(int sent, int received, qint64 held = 0) {
  SyncReport report;
  // The sent count goes into one half and the received count into the other, so a card that read a
  // single half would show a zero. reached(3, 4) has to come out as "sent 3 · received 4".
  report.saved = {sent, 0, true};
  report.filing = {0, received, true};
  report.heldAfterPull = held;
  return report;
}
// A report left at its defaults says that neither half reached the service, and the pipeline ends
// such a run as offline.
SyncReport unreached() { return SyncReport{}; }

// By default the pipeline runs scripted steps that look at `signedIn`, `report` and `failure` when
// they run, so a test can change the outcome between two runs. syncWith() puts a real exchange in
// their place; since the cards hold references to the pipeline and to `syncAll`, it has to come
// before devices().
class SyncCardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::TestKeyring::start());
    SyncSteps steps;
    steps.signedIn = [this]() -> QCoro::Task<bool> {
      // With the flag set, the question stays unanswered until the wakeup, which is how a test
      // sees the card before its first answer.
      if (holdSignedIn) co_await signedInAnswer;
      co_return signedIn;
    };
    // This step fingerprints nothing, so with the scripted steps the files keep the state a test
    // gave them, even after a finished run.
    steps.fingerprints = []() -> QCoro::Task<> { co_return; };
    steps.stopFingerprints = [] {};
    steps.exchange = [this]() -> QCoro::Task<SyncReport> {
      // The hold comes before the outcome, so a held run is under way first and fails or reports
      // after the wakeup.
      if (holdExchange) co_await exchangeHeld;
      if (!failure.isEmpty()) throw UserError(failure);
      co_return report;
    };
    pipeline = std::make_unique<SyncPipeline>(std::move(steps), library.db());
    syncAll = std::make_unique<SyncAll>(library.db());
  }

  void TearDown() override {
    // A step still held would keep its run from ending, so both are woken before anything is
    // waited for.
    exchangeHeld.wake();
    signedInAnswer.wake();
    QCoreApplication::processEvents();  // the woken steps end while the fixture lives
    if (syncing) { EXPECT_TRUE(waitUntil([&] { return syncing->isReady(); })); }
    // The gate opens before the runner is stopped, so a batch waiting at the reader can go on and
    // end.
    reader->open();
    runner.stop();
  }

  // The devices card, shown, once its first asking has answered.
  std::unique_ptr<SyncDevicesCard> devices(bool settle = true) {
    auto card = std::make_unique<SyncDevicesCard>(
        library.database(), *pipeline, *syncAll, keys,
        [this]() -> QCoro::Task<> {
          // Stands in for the key page. With `keyWrittenOnPage` the key is stored before the task
          // ends, so a card that reads again when the page closes finds it.
          ++keyPagesOpened;
          if (keyWrittenOnPage) co_await keys.write(FilingKey::generate());
        },
        [this]() -> QCoro::Task<> {
          ++signInPagesOpened;
          co_return;
        },
        library.clock.fn(), &runner);
    // The card starts asking once it is made and shown. With `settle` false it is returned without
    // waiting, for tests that hold an answer back and would otherwise wait in vain.
    test::showScreen(card.get(), QSize(520, 900));
    // (Its counts come from beside the window's thread.)
    if (settle) { EXPECT_TRUE(waitUntil([&] { return card->signedIn().has_value() && card->settled(); })); }
    return card;
  }

  // One whole run at the user's request.
  void sync() { runTask(pipeline->start()); }
  // Changes waiting in the filing outbox.
  void queueChanges(int n) {
    // The ids start at 1 on every call, so a test that queues a second time empties the outbox
    // first. A count of 0 adds no row.
    for (int i = 1; i <= n; ++i)
      library.db().execute(
          "INSERT INTO sync_outbox (entity, gone, local_id, queued_at) VALUES ('category', 0, ?, datetime('now'))",
          qint64(i));
  }
  // The real exchange against the stand-in `service`, this device paired
  // with `account`.
  void syncWith(test::StandInService& service, test::StandInAccount& account,
                std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout) {
    // This keyring holds the token for the exchange and is apart from `keys`, which the cards
    // read. holdKey() therefore changes what the cards show and puts no key in here.
    const QString keychain = test::TestKeyring::freshService();
    ASSERT_TRUE(runTask(SecureTokenStore(SecureStorage(keychain)).write(account.pairDevice())));
    // The order counts: the new steps are made over the new `syncAll`, so it has to be in place
    // before the pipeline is.
    syncAll = std::make_unique<SyncAll>(library.db(), SyncAllOptions{service.origin(), SecureStorage(keychain),
                                                                     timeout, library.clock.fn()});
    pipeline = std::make_unique<SyncPipeline>(SyncSteps::over(*syncAll, library.db(), runner), library.db());
  }
  // Any key will do, because the cards ask whether there is one and not which.
  void holdKey() { ASSERT_TRUE(runTask(keys.write(FilingKey::generate()))); }
  // The time of the last exchange that reached the service, as SyncAll keeps it.
  void stampLastRun() {
    // 310 seconds are 5 min 10 s, which reads as "5 min ago" with room on both sides. The scripted
    // steps do not go through SyncAll, so a test that wants the line has to write the time itself.
    SettingsRepository(library.db())
        .setText(SyncAll::kLastRunKey, QDateTime::currentDateTimeUtc().addSecs(-310).toString(Qt::ISODate));
  }

  test::LibraryFixture library;
  bool signedIn = true;
  // Set before the step runs; the wakeup below it then lets the answer through. `holdExchange` and
  // `exchangeHeld` work as the same kind of pair.
  bool holdSignedIn = false;
  Wakeup signedInAnswer;
  bool holdExchange = false;
  Wakeup exchangeHeld;
  // By default a run reaches the service with nothing to send or receive, which is a finished run
  // and not an offline one.
  SyncReport report = reached(0, 0);
  // When not empty, the exchange throws it as a UserError in place of returning the report.
  QString failure;
  // Holds a run that was started without being waited for, so that TearDown() can see it to its
  // end.
  std::optional<QCoro::Task<>> syncing;
  std::unique_ptr<SyncPipeline> pipeline;
  std::unique_ptr<SyncAll> syncAll;
  SecureFilingKeyStore keys{SecureStorage(test::TestKeyring::freshService())};
  // Shared with the runner, so a test can hold a fingerprint batch at its read and let it go with
  // open().
  std::shared_ptr<test::GatedReader> reader = std::make_shared<test::GatedReader>();
  HashPassRunner runner{reader};
  int keyPagesOpened = 0;
  int signInPagesOpened = 0;
  bool keyWrittenOnPage = false;
};

// --- Reading the cards

// "state: status" of a stage row; "<hidden>" when it is not shown.
QString row(QWidget* card, const char* label) {
  QWidget* found = findByName(card, QStringLiteral("stage:") + QString::fromUtf8(label));
  if (!found) return QStringLiteral("<none>");
  // isVisibleTo() asks whether the row would show if the card did, so the answer does not depend
  // on the window around it.
  if (!found->isVisibleTo(card)) return QStringLiteral("<hidden>");
  auto* status = findByName<QLabel>(found, QStringLiteral("stage-status"));
  // A status without text still leaves the colon and the space: a row that has nothing to say yet
  // reads "waiting: ".
  return found->property("state").toString() + QStringLiteral(": ") +
         (status && status->isVisibleTo(card) ? status->text() : QString());
}

// The text of a named label, or "<hidden>".
QString shownText(QWidget* card, const char* name) {
  auto* label = findByName<QLabel>(card, QString::fromLatin1(name));
  if (!label) return QStringLiteral("<none>");
  return label->isVisibleTo(card) ? label->text() : QStringLiteral("<hidden>");
}

NextBox* nextBox(QWidget* card) { return card->findChild<NextBox*>(); }
QString nextText(QWidget* card) { return nextBox(card)->text()->text(); }
QString nextButton(QWidget* card) {
  // The text box and the button are judged apart, because the card keeps the box and hides the
  // button when there is nothing to press.
  QPushButton* button = nextBox(card)->button();
  return button->isVisibleTo(card) ? button->text() : QStringLiteral("<no button>");
}

TEST_F(SyncCardsTest, ASignedOutDeviceIsAskedToSignInAndTheKeyCardIsLocked) {
  signedIn = false;
  auto card = devices();
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Sync my devices"));
  EXPECT_EQ(shownText(card.get(), "note-sign-in"),
            QStringLiteral("Sign in to put this device in step with your others. Nothing leaves this device until "
                           "you do."));
  EXPECT_EQ(row(card.get(), "Fingerprints"), QStringLiteral("<hidden>"));
  EXPECT_EQ(row(card.get(), "Send and receive"), QStringLiteral("<hidden>"));
  EXPECT_EQ(shownText(card.get(), "note-intro"), QStringLiteral("<hidden>"));
  EXPECT_EQ(nextText(card.get()), QStringLiteral("Sign in, so this device can sync with your others."));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Sign in"));

  // "Sign in" opens the account page; after it the card asks again.
  signedIn = true;
  // The scripted answer has already changed to true, but the card learns of it when it asks again
  // after the page's task has ended.
  click(nextBox(card.get())->button());
  ASSERT_TRUE(waitUntil([&] { return card->signedIn() == true; }));
  EXPECT_EQ(signInPagesOpened, 1);
  EXPECT_EQ(shownText(card.get(), "note-sign-in"), QStringLiteral("<hidden>"));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Start"));

  signedIn = false;
  // The inner lambda is a coroutine whose closure is gone as soon as it has been called. That does
  // no harm because it captures nothing.
  SyncKeyCard key(*pipeline, keys, [] { return []() -> QCoro::Task<> { co_return; }(); });
  test::showScreen(&key, QSize(520, 200));
  // The key card asks for itself, beside the devices card, so its first answer is waited for
  // separately.
  ASSERT_TRUE(waitUntil([&] { return key.state() != SyncKeyCard::KeyState::unknown; }));
  EXPECT_EQ(key.state(), SyncKeyCard::KeyState::awaitingSignIn);
  EXPECT_EQ(findByName(&key, QStringLiteral("key-icon"))->property("icon").toString(), QStringLiteral("lock"));
  EXPECT_FALSE(findByName(&key, QStringLiteral("key-button"))->isVisibleTo(&key));
  EXPECT_EQ(shownText(&key, "key-line"), QStringLiteral("Sign in first; the key is set up after that."));
}

TEST_F(SyncCardsTest, BeforeTheFirstAnswerTheCardDrawsAsSignedIn) {
  // With the question held, waiting for the card to settle could not end, so the card is taken
  // unsettled and TearDown() wakes the step.
  holdSignedIn = true;
  library.addFile({.name = QStringLiteral("Atlas.pdf")});
  auto card = devices(/*settle=*/false);
  EXPECT_EQ(card->signedIn(), std::nullopt);
  EXPECT_EQ(shownText(card.get(), "note-sign-in"), QStringLiteral("<hidden>"));
  EXPECT_EQ(shownText(card.get(), "note-intro"),
            QStringLiteral("Puts this device in step with your others: fingerprints your files, then sends and "
                           "receives your categories, notes and saved things. Your files stay here."));
  EXPECT_EQ(nextText(card.get()), QStringLiteral("Start. The first time takes a few minutes."));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Start"));
  // The library's one file is counted although nobody has said yet whether this device is signed
  // in.
  EXPECT_EQ(card->toFingerprint(), 1);
}

TEST_F(SyncCardsTest, AFinishedSyncWithChangesStillWaitingIsNotInStep) {
  holdKey();
  report = reached(3, 4);
  // The run ends before the changes are queued, so the pipeline says "finished" while the outbox
  // holds two rows. The card has to weigh both.
  sync();
  stampLastRun();
  queueChanges(2);
  auto card = devices();
  EXPECT_EQ(pipeline->end(), SyncEnd::finished);
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Sync my devices"));
  EXPECT_EQ(row(card.get(), "Send and receive"), QStringLiteral("waiting: 2 waiting"));
  // The library has no files, so there is nothing left to fingerprint.
  EXPECT_EQ(row(card.get(), "Fingerprints"), QStringLiteral("done: done"));
  EXPECT_EQ(row(card.get(), "Category names"), QStringLiteral("done: readable"));
  EXPECT_EQ(nextText(card.get()),
            QStringLiteral("Sync now to send what you filed here and receive what your other devices filed."));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Sync now"));
  EXPECT_EQ(shownText(card.get(), "last-synced"), QStringLiteral("last synced 5 min ago"));

  // Once they are sent: in step, with what the report counted.
  library.db().execute("DELETE FROM sync_outbox");
  // `report` is still reached(3, 4), so the counts expected below are the ones of this second run.
  sync();
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Your devices are in step"));
  EXPECT_EQ(row(card.get(), "Send and receive"), QStringLiteral("done: sent 3 · received 4"));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Sync again"));
  EXPECT_TRUE(nextBox(card.get())->step().done);
}

TEST_F(SyncCardsTest, OfflineWarnsWithTheWaitingChangesInTheRightNumber) {
  report = unreached();
  // One run serves every case: the pipeline keeps how it ended, and each round makes a new card
  // that reads it.
  sync();
  ASSERT_EQ(pipeline->end(), SyncEnd::offline);
  // None, one and several: the warning leaves the changes out at 0, says "1 change is" at 1 and "2
  // changes are" at 2.
  const struct {
    int changes;
    const char* warning;
  } cases[] = {
      {0, "Couldn't reach the server."},
      {1, "Couldn't reach the server, so 1 change is waiting."},
      {2, "Couldn't reach the server, so 2 changes are waiting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.changes);
    library.db().execute("DELETE FROM sync_outbox");
    queueChanges(c.changes);
    auto card = devices();
    EXPECT_EQ(shownText(card.get(), "note-offline"), QString::fromUtf8(c.warning));
    // The section before the first colon is the row's state, so this check does not depend on the
    // status text.
    EXPECT_EQ(row(card.get(), "Send and receive").section(QLatin1Char(':'), 0, 0), QStringLiteral("problem"));
    EXPECT_EQ(nextText(card.get()),
              QStringLiteral("Nothing — it is sent by itself the next time Cartolan is online. Or try now."));
    EXPECT_EQ(nextButton(card.get()), QStringLiteral("Try now"));
  }
}

TEST_F(SyncCardsTest, AFailureShowsOnlyItsFirstLineAndOffersToTryAgain) {
  // The spaces around the first line and the two lines after it must all be gone from the note,
  // which keeps just "The library is locked." after its own opening words.
  failure = QStringLiteral("  The library is locked.  \nat step two\nat step three");
  sync();
  ASSERT_EQ(pipeline->end(), SyncEnd::failed);
  auto card = devices();
  EXPECT_EQ(shownText(card.get(), "note-failure"), QStringLiteral("Syncing stopped: The library is locked."));
  EXPECT_EQ(nextText(card.get()),
            QStringLiteral("Try again. If it stops the same way, it tries by itself the next time you open Cartolan."));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Try now"));

  // "Try now" starts a run, which this time goes through.
  failure.clear();
  click(nextBox(card.get())->button());
  // The pipeline still says "failed" from the first run, so reaching "finished" proves that the
  // click started another.
  ASSERT_TRUE(waitUntil([&] { return pipeline->end() == SyncEnd::finished; }));
  EXPECT_EQ(shownText(card.get(), "note-failure"), QStringLiteral("<hidden>"));
}

// The real exchange against the stand-in, whose filing route answers the pull
// with a server's error page while nothing waits to be sent: the card shows
// the failure and offers to try again, never that the devices are in step.
// The next run, answered properly, is in step.
TEST_F(SyncCardsTest, AnUnreadablePullShowsAsAFailureAndNeverAsInStep) {
  test::StandInService service;
  test::StandInAccount account(service);
  test::StandInFiling filing(service, account, library.clock.fn());
  test::StandInSaved saved(service, account, library.clock.fn());
  syncWith(service, account);
  holdKey();
  // The script is not taken back before the second run, which finishes all the same: it covers the
  // one pull it was set for.
  filing.script("GET", test::StandInReply::text(500, "<html><body><h1>Internal Server Error</h1></body></html>",
                                                "text/html"));
  // Made before the run, so the card has to follow the pipeline's changes and cannot simply read
  // the end when it is built.
  auto card = devices();

  sync();
  ASSERT_EQ(pipeline->end(), SyncEnd::failed);
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Sync my devices"));
  // A 5xx is the service's own trouble, whatever its page says.
  EXPECT_EQ(shownText(card.get(), "note-failure"),
            QStringLiteral("Syncing stopped: Vantorel is not answering just now — the trouble is at its end, not yours. "
                           "What did not go through waits for the next sync."));
  EXPECT_EQ(nextText(card.get()),
            QStringLiteral("Try again. If it stops the same way, it tries by itself the next time you open Cartolan."));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Try now"));

  click(nextBox(card.get())->button());
  ASSERT_TRUE(waitUntil([&] { return pipeline->end() == SyncEnd::finished; }));
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Your devices are in step"));
  EXPECT_EQ(shownText(card.get(), "note-failure"), QStringLiteral("<hidden>"));
}

// A push or pull the service answers with its own trouble, or with bytes that
// are not UTF-8, is shown as the failure it is: never "in step".
TEST_F(SyncCardsTest, AHalfTheServiceDidNotCompleteShowsItsTextAndNeverInStep) {
  test::StandInService service;
  test::StandInAccount account(service);
  test::StandInFiling filing(service, account, library.clock.fn());
  test::StandInSaved saved(service, account, library.clock.fn());
  syncWith(service, account);
  holdKey();
  const QString trouble = QStringLiteral(
      "Syncing stopped: Vantorel is not answering just now — the trouble is at its end, not yours. What did not go "
      "through waits for the next sync.");
  const struct {
    const char* name;
    bool filingHalf;
    QByteArray method;
    test::StandInReply reply;
    QString note;
  } cases[] = {
      {"every filing push answered 500", true, "POST",
       test::StandInReply::text(500, "<html><body>Internal Server Error</body></html>", "text/html"), trouble},
      {"the saved pull answered 429", false, "GET", test::StandInReply::text(429, {}, "text/plain"), trouble},
      {"the saved pull with a byte that is not UTF-8", false, "GET",
       test::StandInReply::text(200, "{\"cursor\": \"c\xff\"}", "application/json"),
       QStringLiteral("Syncing stopped: The service sent saved items in a form this version cannot read.")},
  };
  // One card lives through all the cases, so each note has to replace the one before it.
  auto card = devices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new category gives the filing half something to push, without which the scripted POST
    // would not be reached. Naming it after the case keeps the names different.
    CategoryRepository(library.db(), library.clock.fn()).create(QString::fromLatin1(c.name));
    if (c.filingHalf)
      filing.script(c.method, c.reply);
    else
      saved.script(c.method, c.reply);
    sync();
    ASSERT_EQ(pipeline->end(), SyncEnd::failed);
    EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Sync my devices"));
    EXPECT_EQ(shownText(card.get(), "note-failure"), c.note);
    EXPECT_EQ(nextButton(card.get()), QStringLiteral("Try now"));
  }
  // With a sound service, the next run is in step.
  click(nextBox(card.get())->button());
  // In step also means that nothing waits, so the categories left over from the failed rounds have
  // to be sent by this run.
  ASSERT_TRUE(waitUntil([&] { return pipeline->end() == SyncEnd::finished; }));
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Your devices are in step"));
  EXPECT_EQ(shownText(card.get(), "note-failure"), QStringLiteral("<hidden>"));
}

// The real exchange, whose saved or filing pull sends its head and half its
// page and then falls silent: the card shows that the reply stopped, never
// that the devices are in step.
TEST_F(SyncCardsTest, APullThatStopsAfterItsHeadShowsAsAFailureAndNeverAsInStep) {
  test::StandInService service;
  test::StandInAccount account(service);
  test::StandInFiling filing(service, account, library.clock.fn());
  test::StandInSaved saved(service, account, library.clock.fn());
  // The time the stalled page is waited for: far above a loopback exchange.
  syncWith(service, account, std::chrono::milliseconds(8000));
  holdKey();
  // The padding makes the page more than 4000 bytes long, so a stall after 2000 falls inside it.
  // QJsonObject keeps its keys sorted, which puts "cursor" before "padding": the part that arrives
  // already holds the cursor, and must still not count as a page.
  const QJsonObject page{{"padding", QString(4000, QLatin1Char('p'))}, {"cursor", "later"}};
  auto card = devices();
  for (const bool filingHalf : {true, false}) {
    SCOPED_TRACE(filingHalf ? "the filing pull" : "the saved pull");
    (filingHalf ? filing.script("GET", test::StandInReply::json(200, page).stallingAfter(2000))
                : saved.script("GET", test::StandInReply::json(200, page).stallingAfter(2000)));
    // Each round lasts until the exchange gives up on the silent reply, so the timeout set above
    // is spent once for each half.
    sync();
    ASSERT_EQ(pipeline->end(), SyncEnd::failed);
    EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Sync my devices"));
    EXPECT_EQ(shownText(card.get(), "note-failure"),
              QStringLiteral("Syncing stopped: The service's reply stopped before the whole of it arrived. Nothing of "
                             "it was applied; it comes again with the next sync."));
    EXPECT_EQ(nextButton(card.get()), QStringLiteral("Try now"));
  }
  click(nextBox(card.get())->button());
  ASSERT_TRUE(waitUntil([&] { return pipeline->end() == SyncEnd::finished; }));
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Your devices are in step"));
}

TEST_F(SyncCardsTest, InStepWithoutAKeyLeavesOneStepThatOpensTheKeyPage) {
  // The default report reached the service with zero counts, so the missing key is the one thing
  // that keeps this device from being in step.
  sync();
  auto card = devices();
  EXPECT_EQ(card->holdsKey(), false);
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Synced — one step left"));
  EXPECT_EQ(row(card.get(), "Category names"), QStringLiteral("key: no key on this device"));
  EXPECT_EQ(row(card.get(), "Send and receive"), QStringLiteral("done: sent 0 · received 0"));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Get the key"));
  // Just the beginning is compared, so what the card adds after this sentence is left open.
  EXPECT_TRUE(nextText(card.get()).startsWith(QStringLiteral("Get the sync key from your other device, so category "
                                                             "names arrive readable instead of as \"Unnamed "
                                                             "category\".")));

  keyWrittenOnPage = true;
  click(nextBox(card.get())->button());
  ASSERT_TRUE(waitUntil([&] { return card->holdsKey() == true; }));
  EXPECT_EQ(keyPagesOpened, 1);
  // The title changes because the key was read again; the test starts no second run in between.
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Your devices are in step"));
  EXPECT_EQ(row(card.get(), "Category names"), QStringLiteral("done: readable"));
}

TEST_F(SyncCardsTest, WhileARunIsUnderWayTheCardSaysSoAndOffersPause) {
  holdKey();
  sync();  // ever synced
  stampLastRun();
  // Set after the first sync(), which waits for its run to end and would not return with the
  // exchange held.
  holdExchange = true;
  // Marks a sync as still wanted, which is what carryOnIfWanted() goes by. A run begun that way is
  // also what brings the "carried on by itself" note.
  SettingsRepository(library.db()).setFlag(SyncPipeline::kWantedKey, true);
  auto card = devices();
  EXPECT_EQ(shownText(card.get(), "last-synced"), QStringLiteral("last synced 5 min ago"));
  // The task is kept and not waited for, because the run has to stay in its exchange while the
  // card is read.
  syncing.emplace(pipeline->carryOnIfWanted());
  ASSERT_TRUE(waitUntil([&] { return pipeline->stage() == SyncStage::exchange; }));
  EXPECT_EQ(shownText(card.get(), "card-title"), QStringLiteral("Syncing"));
  EXPECT_TRUE(card->findChild<RunningMark*>()->isVisibleTo(card.get()));
  auto* pause = card->findChild<RunButton*>();
  ASSERT_TRUE(pause->isVisibleTo(card.get()));
  EXPECT_EQ(pause->text(), QStringLiteral("Pause"));
  EXPECT_EQ(row(card.get(), "Send and receive"), QStringLiteral("running: working"));
  EXPECT_EQ(shownText(card.get(), "note-carry-on"),
            QStringLiteral("The last sync could not reach the server. It carried on by itself when you opened "
                           "Cartolan."));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("<no button>"));
  EXPECT_EQ(shownText(card.get(), "last-synced"), QStringLiteral("<hidden>"));

  // Pausing does not cut the exchange short: the button says "Pausing…" until the held step
  // returns, and then the run ends as paused although its report was a good one.
  click(pause);
  EXPECT_EQ(pause->text(), QStringLiteral("Pausing…"));
  exchangeHeld.wake();
  ASSERT_TRUE(waitUntil([&] { return syncing->isReady(); }));
  EXPECT_EQ(pipeline->end(), SyncEnd::pausedByYou);
  EXPECT_EQ(nextText(card.get()), QStringLiteral("Paused by you. Sync again when you are ready."));
  EXPECT_EQ(nextButton(card.get()), QStringLiteral("Sync now"));
}

TEST_F(SyncCardsTest, FilesThatCouldNotBeFingerprintedAreTriedAgain) {
  holdKey();
  const qint64 a = library.addFile({.name = QStringLiteral("a.pdf")});
  const qint64 b = library.addFile({.name = QStringLiteral("b.pdf")});
  // A recipe without a hash marks a file that was tried and could not be fingerprinted. With both
  // NULL the file has not been tried and counts as still to do.
  library.db().execute("UPDATE file SET content_hash_recipe = 1, content_hash = NULL WHERE id IN (?, ?)", a, b);
  sync();
  auto card = devices();
  EXPECT_EQ(row(card.get(), "Fingerprints"), QStringLiteral("done: done, except 2"));
  EXPECT_EQ(shownText(card.get(), "note-unfingerprintable"),
            QStringLiteral("2 files could not be fingerprinted — each could not be opened when it was tried (moved, "
                           "deleted, or its folder no longer shared)."));

  const int runsBefore = card->counts();
  click(findByText<QPushButton>(card.get(), QStringLiteral("Try them again")));
  ASSERT_TRUE(waitUntil([&] { return !pipeline->running() && pipeline->end() == SyncEnd::finished; }));
  // The first sync already ended as "finished", so the pipeline's end alone does not show that the
  // retry was taken in. A higher count on a settled card does.
  ASSERT_TRUE(waitUntil([&] { return card->counts() > runsBefore && card->settled(); }));
  EXPECT_EQ(card->unfingerprintable(), 0);
  // Trying again turns the two files back into untried ones. They stay at "2 to do" and do not
  // become "done" because the scripted fingerprint step does no work.
  EXPECT_EQ(row(card.get(), "Fingerprints"), QStringLiteral("waiting: 2 to do"));
  EXPECT_EQ(shownText(card.get(), "note-unfingerprintable"), QStringLiteral("<hidden>"));
}

// The files left to fingerprint and those that could not be go over every
// file of the library: the card counts them beside the window's thread, and
// says nothing of them before the counts come.
TEST_F(SyncCardsTest, TheFingerprintCountsAreReadBesideTheWindow) {
  holdKey();
  library.addFile({.name = QStringLiteral("a.pdf")});
  library.addFile({.name = QStringLiteral("b.pdf")});
  sync();
  // Clears hash and recipe together, so both files count as not yet tried.
  library.db().execute("UPDATE file SET content_hash = NULL, content_hash_recipe = NULL");
  // Begun after the UPDATE above, which names the same column and would otherwise be found in the
  // log.
  const test::StatementLog log(library.db());
  test::BesideReads reads(test::BesideReads::holding);
  auto card = devices(false);
  // Waits until the reads have started and stand at the gate, so the empty status below is that of
  // a count under way and not of one that was never asked for.
  ASSERT_TRUE(waitUntil([&] { return card->signedIn().has_value() && reads.allAtGate(); }));
  EXPECT_FALSE(card->settled());
  EXPECT_EQ(row(card.get(), "Fingerprints"), QStringLiteral("waiting: ")) << "nothing said yet";
  reads.open();
  ASSERT_TRUE(waitUntil([&] { return card->signedIn().has_value() && card->settled(); }));
  EXPECT_EQ(card->toFingerprint(), 2);
  EXPECT_EQ(row(card.get(), "Fingerprints"), QStringLiteral("waiting: 2 to do"));
  // The log covers the window's own connection. With the counts known and no statement here naming
  // the column, they must have been read elsewhere.
  for (const QString& statement : log.statements())
    EXPECT_FALSE(statement.contains(QStringLiteral("content_hash"))) << statement.toStdString();
}

TEST_F(SyncCardsTest, WhileFingerprintingRunsTheCardCountsAtMostEveryTwoSeconds) {
  // Files with bytes, so the first batch reads through the gate (an empty
  // file is fingerprinted without a read, and the pass could end at once).
  for (int i = 0; i < 3; ++i)
    library.addFile({.name = QStringLiteral("f%1.pdf").arg(i), .passages = {QStringLiteral("page %1").arg(i)}});
  // Settled before the runner starts, so the card's first count is over and does not mix with
  // those measured below.
  auto card = devices();
  // The card's counts are read beside the window: they are counted here as
  // they start, whenever they end.
  test::BesideReads reads;
  runner.start(library.db());  // its first batch waits at the reader's gate
  ASSERT_TRUE(runner.running());
  // The count the start asked for, if any, has come.
  ASSERT_TRUE(waitUntil([&] { return card->settled(); }));
  // Starts and arrivals are followed apart: a notification starts a read at once, while its result
  // reaches the card later through the event loop.
  const int started = reads.started();
  const int counted = card->counts();
  // The signal is sent by hand, so the test decides when the card is told, while the batch stays
  // held at the gate.
  Q_EMIT runner.changed();
  EXPECT_EQ(reads.started(), started) << "counted just now";
  // The card was given the library's clock, so the test moves its time. 1999 ms is one short of
  // the interval and starts nothing; the next 1 ms makes 2000, and the same notification starts a
  // read.
  library.clock.advance(1999);
  Q_EMIT runner.changed();
  EXPECT_EQ(reads.started(), started);
  library.clock.advance(1);
  Q_EMIT runner.changed();
  EXPECT_EQ(reads.started(), started + 1) << "two seconds on, a notification counts at once";
  ASSERT_TRUE(waitUntil([&] { return card->counts() == counted + 1; }));

  // The pass ends: the runner is idle, and its notice is counted at once.
  reader->open();
  ASSERT_TRUE(waitUntil([&] { return !runner.running(); }));
  // The clock has not moved since the last count, so this one shows that the end of the pass does
  // not wait for the interval. At least two more are expected and not exactly two, because the
  // ending pass may notify more than once.
  EXPECT_TRUE(waitUntil([&] { return card->counts() >= counted + 2; }));
}

TEST_F(SyncCardsTest, TheKeyCardOffersSetUpOrManageAndReadsAgainAfterThePage) {
  int opened = 0;
  Wakeup pageClosed;
  // The inner coroutine takes what it needs as parameters, which are copied into its frame,
  // because its closure is gone after the call. The Wakeup is copied too, and waking `pageClosed`
  // still releases the copy.
  SyncKeyCard key(*pipeline, keys, [&]() -> QCoro::Task<> {
    return [](int* opened, Wakeup closed) -> QCoro::Task<> {
      ++*opened;
      co_await closed;
    }(&opened, pageClosed);
  });
  test::showScreen(&key, QSize(520, 200));
  ASSERT_TRUE(waitUntil([&] { return key.state() == SyncKeyCard::KeyState::missing; }));
  auto* button = findByName<QPushButton>(&key, QStringLiteral("key-button"));
  EXPECT_EQ(button->text(), QStringLiteral("Set up"));
  EXPECT_EQ(findByName(&key, QStringLiteral("key-icon"))->property("icon").toString(), QStringLiteral("key"));
  EXPECT_EQ(shownText(&key, "key-line"),
            QStringLiteral("To sync between your devices, they share one key. Set it up once — make it on your first "
                           "device, then pass it to the others."));

  click(button);
  EXPECT_EQ(opened, 1);
  holdKey();  // made on the page
  // The key is in the keyring by now, but the page's task is still waiting, so the card has not
  // read again.
  EXPECT_EQ(key.state(), SyncKeyCard::KeyState::missing) << "read again only once the page has closed";
  pageClosed.wake();
  // Once the task has ended, the card reads the keyring again and swaps the icon, the line and the
  // button's text together.
  ASSERT_TRUE(waitUntil([&] { return key.state() == SyncKeyCard::KeyState::present; }));
  EXPECT_EQ(button->text(), QStringLiteral("Manage"));
  EXPECT_EQ(findByName(&key, QStringLiteral("key-icon"))->property("icon").toString(), QStringLiteral("check"));
  EXPECT_EQ(shownText(&key, "key-line"), QStringLiteral("This device has the key. Nothing more to do here."));
}

}  // namespace
}  // namespace cartolan
