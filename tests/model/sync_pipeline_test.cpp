// The sync run over a real library file, with the real exchange (SyncAll)
// against the stand-in's sync routes on loopback, the real fingerprint runner
// over real files, and the device token and filing key in a keyring of the
// test's own. Also the home screen's reminder, by a clock the tests set.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>

#include "data/category_repository.h"
#include "data/gzip.h"
#include "data/iso_time.h"
#include "data/settings_repository.h"
#include "data/user_error.h"
#include "model/filing_key.h"
#include "model/filing_texts.h"
#include "model/hash_pass_runner.h"
#include "model/saved_sync.h"
#include "model/sync_all.h"
#include "model/sync_page.h"
#include "model/sync_pipeline.h"
#include "model/sync_reminder.h"
#include "model/token_store.h"
#include "model/vantorel_account.h"
#include "support/gated_reader.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/sql_text.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"
#include "support/test_keyring.h"

namespace cartolan {

void PrintTo(const SyncOutcome& outcome, std::ostream* out);

namespace {

using test::GatedReader;
using test::LibraryFixture;
using test::runTask;
using test::SettableClock;
using test::StandInAccount;
using test::StandInFiling;
using test::StandInReply;
using test::StandInSaved;
using test::StandInService;
using test::TestKeyring;
using test::textOf;

constexpr int kWaitMs = 120000;  // far above the normal time: CI is busy and sanitized

class SyncPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestKeyring::start()); }

  sqlite::Connection& db() { return m_library.db(); }
  SettingsRepository settings() { return SettingsRepository(db()); }

  // Pairs this library with the stand-in's account; gives the token.
  QString signIn(const QString& keychain) {
    const QString token = m_account.pairDevice();
    EXPECT_TRUE(runTask(SecureTokenStore(SecureStorage(keychain)).write(token)));
    return token;
  }
  SyncAllOptions options(const QString& keychain, LibraryFixture& library) {
    return SyncAllOptions{m_service->origin(), SecureStorage(keychain), IoHttpTransport::kServiceTimeout,
                          library.clock.fn()};
  }
  // The exchange and the run over this library, the run's fingerprints read
  // through `reader`.
  void make(std::shared_ptr<const ByteReader> reader = FileByteReader::shared()) {
    m_runner = std::make_unique<HashPassRunner>(std::move(reader));
    m_sync = std::make_unique<SyncAll>(db(), options(m_keychain, m_library));
    m_pipeline = std::make_unique<SyncPipeline>(SyncSteps::over(*m_sync, db(), *m_runner), db());
  }
  void run() { runTask(m_pipeline->start()); }
  qsizetype requestsOf(const QString& token) {
    qsizetype n = 0;
    for (const test::StandInRequest& request : m_service->requests()) n += request.bearer() == token ? 1 : 0;
    return n;
  }

  LibraryFixture m_library;
  std::unique_ptr<StandInService> m_service = std::make_unique<StandInService>();
  StandInAccount m_account{*m_service};
  StandInFiling m_filing{*m_service, m_account, m_library.clock.fn()};
  StandInSaved m_saved{*m_service, m_account, m_library.clock.fn()};
  QString m_keychain = TestKeyring::freshService();
  std::unique_ptr<HashPassRunner> m_runner;
  std::unique_ptr<SyncAll> m_sync;
  std::unique_ptr<SyncPipeline> m_pipeline;
};

TEST_F(SyncPipelineTest, SignedOutEndsAtOnceAndSendsNothing) {
  make();
  settings().setFlag(SyncPipeline::kWantedKey, true);
  QSignalSpy changes(m_pipeline.get(), &SyncPipeline::changed);
  EXPECT_FALSE(runTask(m_pipeline->isSignedIn()));

  run();
  EXPECT_EQ(m_pipeline->end(), SyncEnd::signedOut);
  EXPECT_FALSE(m_pipeline->wanted());
  EXPECT_EQ(m_pipeline->stage(), std::nullopt);
  EXPECT_EQ(m_pipeline->lastReport(), std::nullopt);
  EXPECT_EQ(changes.count(), 2);  // started, ended
  EXPECT_TRUE(m_service->requests().isEmpty());

  // Nothing is wanted now, so the app does not carry on by itself.
  runTask(m_pipeline->carryOnIfWanted());
  EXPECT_EQ(changes.count(), 2);
}

TEST_F(SyncPipelineTest, AnUnreachableServiceEndsOfflineAndTheAppCarriesOnLater) {
  signIn(m_keychain);
  make();
  m_service.reset();  // nothing listens at the origin any more

  run();
  EXPECT_EQ(m_pipeline->end(), SyncEnd::offline);
  EXPECT_FALSE(m_pipeline->automatic());
  EXPECT_TRUE(m_pipeline->wanted());
  ASSERT_TRUE(m_pipeline->lastReport());
  // Nothing was waiting to be sent: an empty push does not count as reaching
  // a service that never answered.
  EXPECT_EQ(m_pipeline->lastReport()->saved, SyncOutcome{});
  EXPECT_EQ(m_pipeline->lastReport()->filing, SyncOutcome{});
  EXPECT_EQ(settings().text(SyncAll::kLastRunKey), std::nullopt);
  EXPECT_EQ(m_sync->lastRun(), std::nullopt);

  // At the next start-up or resume the run goes again, as the app's own.
  QSignalSpy changes(m_pipeline.get(), &SyncPipeline::changed);
  runTask(m_pipeline->carryOnIfWanted());
  EXPECT_EQ(changes.count(), 3);  // started, exchange, ended
  EXPECT_TRUE(m_pipeline->automatic());
  EXPECT_EQ(m_pipeline->end(), SyncEnd::offline);
  EXPECT_TRUE(m_pipeline->wanted());
}

TEST_F(SyncPipelineTest, APauseDuringTheFingerprintsEndsThePausedRunWithoutARequest) {
  const QString token = signIn(m_keychain);
  auto reader = std::make_shared<GatedReader>();
  make(reader);
  for (int i = 0; i < 3; ++i) m_library.addFile({.name = QStringLiteral("Letter %1.txt").arg(i), .passages = {"Dear"}});

  const auto started = [](SyncPipeline& pipeline) -> QCoro::Task<bool> {
    co_await pipeline.start();
    co_return true;
  };

  // Paused while it asks for the token: no pass is started at all.
  test::Started<bool> early(started(*m_pipeline));
  ASSERT_FALSE(early.done());
  m_pipeline->pause();
  ASSERT_TRUE(QTest::qWaitFor([&] { return early.done(); }, kWaitMs));
  EXPECT_EQ(m_pipeline->end(), SyncEnd::pausedByYou);
  EXPECT_EQ(m_runner->progress(), std::nullopt);

  test::Started<bool> running(started(*m_pipeline));
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_runner->running(); }, kWaitMs));
  EXPECT_EQ(m_pipeline->stage(), SyncStage::fingerprints);
  EXPECT_TRUE(m_pipeline->wanted());

  m_pipeline->pause();
  EXPECT_TRUE(m_pipeline->pauseRequested());
  EXPECT_FALSE(m_runner->running());
  EXPECT_FALSE(m_pipeline->wanted());
  ASSERT_TRUE(QTest::qWaitFor([&] { return running.done(); }, kWaitMs));
  EXPECT_EQ(m_pipeline->end(), SyncEnd::pausedByYou);
  EXPECT_EQ(m_pipeline->stage(), std::nullopt);
  EXPECT_FALSE(m_pipeline->pauseRequested());
  EXPECT_FALSE(m_pipeline->wanted());
  EXPECT_EQ(requestsOf(token), 0);

  // The batch that was being read is still written.
  reader->open();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return db().queryInteger("SELECT count(*) FROM file WHERE content_hash_recipe = 1") == 3; }, kWaitMs));
}

TEST_F(SyncPipelineTest, OnlyTheSavedHalfReachingTheServiceStillFinishes) {
  signIn(m_keychain);
  make();
  CategoryRepository(db(), m_library.clock.fn()).create(QStringLiteral("Letters"));
  settings().setFlag(SyncPipeline::kWantedKey, true);
  // Every push is cut off without a reply (the client's retries too).
  m_service->route("POST", QStringLiteral("/device/filing/"),
                   [](const test::StandInRequest&) { return StandInReply::raw({}); });

  run();
  EXPECT_EQ(m_pipeline->end(), SyncEnd::finished);
  EXPECT_FALSE(m_pipeline->wanted());
  ASSERT_TRUE(m_pipeline->lastReport());
  EXPECT_EQ(m_pipeline->lastReport()->saved, (SyncOutcome{0, 0, true, false}));
  EXPECT_EQ(m_pipeline->lastReport()->filing, SyncOutcome{});
  EXPECT_EQ(settings().text(SyncAll::kLastRunKey), std::optional<QString>("2026-05-28T20:26:40.000Z"));
  EXPECT_EQ(m_sync->lastRun(), QDateTime::fromMSecsSinceEpoch(SettableClock::kStart));
  EXPECT_EQ(m_sync->waitingToSend(), 1);  // the category goes at the next exchange
}

TEST_F(SyncPipelineTest, AnErrorOfAStepEndsTheRunFailedAndKeepsTheWish) {
  SyncSteps steps;
  steps.signedIn = []() -> QCoro::Task<bool> { co_return true; };
  steps.fingerprints = []() -> QCoro::Task<> { throw UserError(QStringLiteral("Ignored.")); co_return; };
  steps.stopFingerprints = [] {};
  steps.exchange = []() -> QCoro::Task<SyncReport> {
    throw UserError(QStringLiteral("The library is locked."));
    co_return SyncReport{};
  };
  SyncPipeline pipeline(std::move(steps), db());
  runTask(pipeline.start());
  EXPECT_EQ(pipeline.end(), SyncEnd::failed);
  EXPECT_EQ(pipeline.failureText(), std::optional<QString>("The library is locked."));
  EXPECT_TRUE(pipeline.wanted());
  EXPECT_EQ(pipeline.stage(), std::nullopt);
}

// A half whose pull brings nothing this version can apply ends the run failed
// with that half's message, never finished as if in step: a field of the
// wrong type, a body that is no JSON, JSON nested past what the parser takes,
// a million documents one a line, a server's error page, a page past the size
// limit. The other half's work stays, and the unreadable half's cursor does
// not move, so nothing is skipped unseen.
TEST_F(SyncPipelineTest, AHalfStoppingOnUnreadableDataEndsTheRunFailedAndKeepsTheOtherHalf) {
  const QString filingMessage = QStringLiteral("The service sent filing changes in a form this version cannot read.");
  const QString savedMessage = SavedRecordError().message();
  constexpr int kDeep = 100'000;
  const QByteArray deep = "{\"categories\": " + QByteArray(kDeep, '[') + QByteArray(kDeep, ']') + "}";
  const QByteArray millionLines = QByteArray("{\"cursor\": \"later\"}\n").repeated(1'000'000);
  const QByteArray errorPage = "<!DOCTYPE html><html><head><title>500 Internal Server Error</title></head>"
                               "<body><h1>Internal Server Error</h1></body></html>";
  struct Case {
    const char* unreadable;  // the half whose pull cannot be read
    const char* name;
    StandInReply reply;
  };
  QList<Case> cases;
  cases.append({"filing", "a field of the wrong type",
                StandInReply::json(200, QJsonObject{{"categories", QJsonArray{QJsonObject{{"uid", 7}}}},
                                                    {"cursor", "later"}})});
  cases.append({"saved", "a field of the wrong type",
                StandInReply::json(200, QJsonObject{{"favorites", QJsonArray{QJsonObject{{"dedup", "d1"}, {"title", 3}}}},
                                                    {"cursor", "later"}})});
  for (const char* half : {"filing", "saved"}) {
    cases.append({half, "no JSON", StandInReply::text(200, "cursor=later&more=1", "application/json")});
    cases.append({half, "JSON nested 100,000 deep", StandInReply::text(200, deep, "application/json")});
    cases.append({half, "a million lines", StandInReply::text(200, millionLines, "application/json")});
    cases.append({half, "an HTML error page", StandInReply::text(404, errorPage, "text/html")});
    cases.append({half, "a byte that is not UTF-8",
                  StandInReply::text(200, "{\"cursor\": \"later\", \"knows\": [\"a\xff\"]}", "application/json")});
    cases.append({half, "a page past the size limit",
                  test::filledReply(200, "{\"cursor\": \"", IoHttpTransport::kSyncPageLimit + 1, 'a', true)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.unreadable) + ": " + c.name);
    const bool filing = QLatin1String(c.unreadable) == QLatin1String("filing");
    const QString message = filing ? filingMessage : savedMessage;
    LibraryFixture library;
    const QString keychain = TestKeyring::freshService();
    signIn(keychain);
    SyncAll sync(library.db(), options(keychain, library));
    HashPassRunner runner(FileByteReader::shared());
    SyncPipeline pipeline(SyncSteps::over(sync, library.db(), runner), library.db());
    SettingsRepository settings(library.db());
    // Named after the case: one case's category is no twin of another's.
    CategoryRepository(library.db(), library.clock.fn())
        .create(QStringLiteral("Letters, %1, %2").arg(QLatin1String(c.unreadable), QLatin1String(c.name)));
    if (filing)
      m_filing.script("GET", c.reply);
    else
      m_saved.script("GET", c.reply);

    runTask(pipeline.start());
    EXPECT_EQ(pipeline.end(), SyncEnd::failed);
    EXPECT_EQ(pipeline.failureText(), std::optional<QString>(message));
    EXPECT_TRUE(pipeline.wanted());
    ASSERT_TRUE(pipeline.lastReport());
    EXPECT_EQ(pipeline.lastReport()->failure, std::optional<QString>(message));
    // The unreadable half's cursor stays; the other half went through.
    EXPECT_EQ(settings.text(filing ? VantorelAccount::kFilingCursorKey : VantorelAccount::kSavedCursorKey)
                  .value_or(QString()),
              QString());
    EXPECT_NE(settings.text(filing ? VantorelAccount::kSavedCursorKey : VantorelAccount::kFilingCursorKey)
                  .value_or(QString()),
              QString());
    EXPECT_TRUE(filing ? pipeline.lastReport()->saved.reached : pipeline.lastReport()->filing.reached);
    // The category went out before the unreadable pull: it is not sent twice.
    EXPECT_EQ(sync.waitingToSend(), 0);
  }
}

// Every reply of the service's own trouble (a 5xx or 429), on either half,
// push or pull, whatever its body (plain, HTML, JSON, empty, packed, not
// UTF-8) and whatever ran before, ends the run failed with the service's
// text, never finished as if in step: what was not taken stays to be sent,
// the pull's cursor does not move, and the other half's work stays. The whole
// table runs in one process against one stand-in, in three orders: forward
// with a fresh device a case, backward on one device that keeps everything
// from case to case, and shuffled with a sound run between cases that must
// end in step.
TEST_F(SyncPipelineTest, EveryTroubleReplyOnEitherHalfEndsTheRunFailedWhateverRanBefore) {
  struct Body {
    const char* name;
    QByteArray bytes;
    QByteArray type;
    QByteArray coding;  // "content-encoding", when packed
  };
  const QList<Body> bodies{
      {"plain", "Service Unavailable", "text/plain", {}},
      {"HTML", "<!DOCTYPE html><html><body><h1>502 Bad Gateway</h1><hr>nginx</body></html>", "text/html", {}},
      {"JSON", R"({"error": "overloaded", "retry_after": 30})", "application/json", {}},
      {"empty", {}, "text/plain", {}},
      {"not UTF-8", "<html><body>Dienst nicht verf\xfcgbar</body></html>", "text/html; charset=iso-8859-1", {}},
      {"packed", gzipCompress(QByteArray("<html><body>Service Unavailable</body></html>")), "text/html", "gzip"},
  };
  struct Case {
    bool filing;
    bool push;
    int status;
    Body body;
    std::string name;
  };
  QList<Case> table;
  for (const bool filing : {true, false})
    for (const bool push : {true, false})
      for (const int status : {500, 502, 503, 504, 429})
        for (const Body& body : bodies)
          table.append({filing, push, status, body,
                        std::string(filing ? "filing " : "saved ") + (push ? "push " : "pull ") +
                            std::to_string(status) + " " + body.name});

  int made = 0;
  // Something of each half waiting to be sent, named after the run: one
  // device's category is no twin of another's.
  const auto fileSomething = [&made](LibraryFixture& library) {
    const QString name = QStringLiteral("Letters %1").arg(++made);
    CategoryRepository(library.db(), library.clock.fn()).create(name);
    SavedItem item;
    item.kind = QStringLiteral("source");
    item.title = name;
    item.dedup = SavedRepository::dedupKeyFor(item.kind, {}, item.title, {});
    library.saved().save(item, QStringLiteral("2026-01-01T00:00:00.000Z"));
  };
  struct Device {
    LibraryFixture library;
    QString keychain = TestKeyring::freshService();
    std::unique_ptr<SyncAll> sync;
    std::unique_ptr<HashPassRunner> runner;
    std::unique_ptr<SyncPipeline> pipeline;
  };
  const auto newDevice = [&] {
    auto device = std::make_unique<Device>();
    signIn(device->keychain);
    device->sync = std::make_unique<SyncAll>(device->library.db(), options(device->keychain, device->library));
    device->runner = std::make_unique<HashPassRunner>(FileByteReader::shared());
    device->pipeline =
        std::make_unique<SyncPipeline>(SyncSteps::over(*device->sync, device->library.db(), *device->runner),
                                       device->library.db());
    return device;
  };
  const auto filingPosts = [&] { return m_service->requestsTo(QStringLiteral("/device/filing/")).size(); };
  const auto savedPosts = [&] { return m_service->requestsTo(QStringLiteral("/device/saved/")).size(); };

  const auto runCase = [&](Device& device, const Case& c) {
    SCOPED_TRACE(c.name);
    SettingsRepository settings(device.library.db());
    // A push case has something of that half waiting; a pull case may too
    // (a device carried on from case to case), and its push then goes through.
    if (c.push) fileSomething(device.library);
    const std::optional<QString> cursorBefore =
        settings.text(c.filing ? VantorelAccount::kFilingCursorKey : VantorelAccount::kSavedCursorKey);
    const qint64 waitingBefore =
        c.filing ? device.sync->waitingToSend() : qint64(device.library.saved().pending().size());
    StandInReply reply = StandInReply::text(c.status, c.body.bytes, c.body.type);
    if (!c.body.coding.isEmpty()) reply = std::move(reply).withHeader("content-encoding", c.body.coding);
    (c.filing ? m_filing.script(c.push ? "POST" : "GET", reply) : m_saved.script(c.push ? "POST" : "GET", reply));
    const qsizetype requestsBefore = c.filing ? filingPosts() : savedPosts();

    runTask(device.pipeline->start());
    // The scripted reply was the one this run's request got.
    EXPECT_GT((c.filing ? filingPosts() : savedPosts()), requestsBefore);
    EXPECT_EQ(device.pipeline->end(), SyncEnd::failed);
    EXPECT_EQ(device.pipeline->failureText(), std::optional<QString>(serviceTroubleText()));
    EXPECT_TRUE(device.pipeline->wanted());
    ASSERT_TRUE(device.pipeline->lastReport());
    const SyncReport& report = *device.pipeline->lastReport();
    EXPECT_EQ((c.filing ? report.filing : report.saved).failure, std::optional<QString>(serviceTroubleText()));
    EXPECT_EQ((c.filing ? report.saved : report.filing).failure, std::nullopt);
    if (c.push) {
      // One batch holds every filing change; saved changes go one a request,
      // and those after the refused one may go through.
      if (c.filing)
        EXPECT_EQ(device.sync->waitingToSend(), waitingBefore);
      else
        EXPECT_GE(device.library.saved().pending().size(), 1);
    } else {
      EXPECT_EQ(settings.text(c.filing ? VantorelAccount::kFilingCursorKey : VantorelAccount::kSavedCursorKey),
                cursorBefore);
    }
  };
  const auto runSound = [&](Device& device) {
    fileSomething(device.library);
    runTask(device.pipeline->start());
    EXPECT_EQ(device.pipeline->end(), SyncEnd::finished);
    EXPECT_EQ(device.pipeline->failureText(), std::nullopt);
    EXPECT_FALSE(device.pipeline->wanted());
    EXPECT_EQ(device.sync->waitingToSend(), 0);
    EXPECT_TRUE(device.library.saved().pending().isEmpty());
  };

  {
    SCOPED_TRACE("forward, a fresh device a case");
    for (const Case& c : table) runCase(*newDevice(), c);
  }
  {
    SCOPED_TRACE("backward, one device throughout");
    const auto device = newDevice();
    for (auto c = table.crbegin(); c != table.crend(); ++c) runCase(*device, *c);
    runSound(*device);
  }
  {
    SCOPED_TRACE("shuffled, a sound run between cases");
    QList<Case> shuffled = table;
    std::mt19937 random(118);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    const auto device = newDevice();
    for (const Case& c : shuffled) {
      runCase(*device, c);
      runSound(*device);
    }
  }
  {
    // Not the service's trouble: a 200 it sent that cannot be read.
    SCOPED_TRACE("a 200 that cannot be read");
    for (const bool filing : {true, false})
      for (const bool push : {true, false})
        for (const Body& body : {bodies.at(4), bodies.at(5)}) {
          SCOPED_TRACE(std::string(filing ? "filing " : "saved ") + (push ? "push " : "pull ") + body.name);
          const auto device = newDevice();
          fileSomething(device->library);
          StandInReply reply = StandInReply::text(200, body.bytes, body.type);
          if (!body.coding.isEmpty()) reply = std::move(reply).withHeader("content-encoding", body.coding);
          (filing ? m_filing.script(push ? "POST" : "GET", reply) : m_saved.script(push ? "POST" : "GET", reply));
          runTask(device->pipeline->start());
          EXPECT_EQ(device->pipeline->end(), SyncEnd::failed);
          EXPECT_EQ(device->pipeline->failureText(),
                    std::optional<QString>(filing ? FilingPageError().message() : SavedRecordError().message()));
          EXPECT_TRUE(device->pipeline->wanted());
          if (push) {
            EXPECT_EQ(filing ? device->sync->waitingToSend() : qint64(device->library.saved().pending().size()), 1);
          }
        }
  }
}

// Signed out of one account and into another: the new account's service has
// none of the filing the first one acknowledged, so all of it goes out.
TEST_F(SyncPipelineTest, SigningInToAnotherAccountSendsTheWholeFilingAsNew) {
  const qint64 letters = CategoryRepository(db(), m_library.clock.fn()).create(QStringLiteral("Letters"));
  ASSERT_TRUE(runTask(SecureFilingKeyStore(SecureStorage(m_keychain)).write(FilingKey::generate())));
  m_library.notes().onCategory(letters, QStringLiteral("Reply by Friday"));
  signIn(m_keychain);
  settings().setText(VantorelAccount::kEmailKey, QStringLiteral("anna@example.org"));
  make();
  ASSERT_EQ(runTask(m_sync->everything()).filing.sent, 2);
  ASSERT_EQ(m_sync->waitingToSend(), 0);
  SettingsRepository accountSettings(db());
  VantorelAccount::Options accountOptions;
  accountOptions.origin = m_service->origin();
  accountOptions.tokens = std::make_shared<SecureTokenStore>(SecureStorage(m_keychain));
  runTask(VantorelAccount(accountSettings, accountOptions).signOut());

  // Another account, on a service that holds nothing of this library.
  StandInService otherService;
  StandInAccount bob(otherService, QStringLiteral("bob@example.org"));
  StandInFiling bobsFiling(otherService, bob, m_library.clock.fn());
  StandInSaved bobsSaved(otherService, bob, m_library.clock.fn());
  ASSERT_TRUE(runTask(SecureTokenStore(SecureStorage(m_keychain)).write(bob.pairDevice())));
  settings().setText(VantorelAccount::kEmailKey, QStringLiteral("bob@example.org"));
  SyncAllOptions other = options(m_keychain, m_library);
  other.origin = otherService.origin();
  SyncAll bobsSync(db(), other);
  const SyncReport report = runTask(bobsSync.everything());
  EXPECT_EQ(report.filing.sent, 2);
  const QJsonObject stored = bobsFiling.stored();
  EXPECT_EQ(stored.value("categories").toObject().keys(),
            QStringList{*textOf(db(), "SELECT uid FROM category WHERE id = ?", letters)});
  EXPECT_EQ(stored.value("notes").toObject().size(), 1);

  // Back with the same account later: nothing is queued again.
  EXPECT_EQ(runTask(bobsSync.everything()).filing.sent, 0);
}

TEST_F(SyncPipelineTest, ACategoryNameOpenedDuringTheExchangeIsPushedAgainWithinIt) {
  const FilingKey key = FilingKey::generate();
  // Another device of the account files a category under the key.
  LibraryFixture other;
  const QString otherKeychain = TestKeyring::freshService();
  signIn(otherKeychain);
  ASSERT_TRUE(runTask(SecureFilingKeyStore(SecureStorage(otherKeychain)).write(key)));
  SyncAll otherSync(other.db(), options(otherKeychain, other));
  const qint64 made = CategoryRepository(other.db(), other.clock.fn()).create(QStringLiteral("Tax papers"));
  ASSERT_EQ(runTask(otherSync.everything()).filing.sent, 1);
  const QString uid = *textOf(other.db(), "SELECT uid FROM category WHERE id = ?", made);

  // This device holds the key too: the name arrives sealed, is opened, and
  // goes out again in the same exchange, sealed afresh.
  const QString token = signIn(m_keychain);
  ASSERT_TRUE(runTask(SecureFilingKeyStore(SecureStorage(m_keychain)).write(key)));
  make();
  const SyncReport report = runTask(m_sync->everything());
  EXPECT_EQ(report.filing, (SyncOutcome{0, 1, true, false}));  // the first push and pull
  EXPECT_EQ(textOf(db(), "SELECT name FROM category WHERE uid = ?", uid), "Tax papers");
  EXPECT_EQ(m_sync->waitingToSend(), 0);

  QList<QJsonObject> pushed;
  for (const test::StandInRequest& request : m_service->requestsTo(QStringLiteral("/device/filing/")))
    if (request.method == "POST" && request.bearer() == token) pushed << request.json();
  ASSERT_EQ(pushed.size(), 1);
  const QJsonObject sent = pushed.front().value("categories").toArray().at(0).toObject();
  EXPECT_EQ(sent.value("uid").toString(), uid);
  EXPECT_EQ(FilingNames(key).open(sent.value("enc_name").toString()), std::optional<QString>("Tax papers"));
  EXPECT_EQ(sent.value("name_hash").toString(), FilingNames(key).hashOf(QStringLiteral("Tax papers")));
}

// A pull whose page stops after its head and half its body, the connection
// left open, on either half, plain and over TLS: the run ends failed with a
// text saying the reply stopped, never in step; the half's cursor stays, the
// other half goes through, and the next run, answered whole, is in step.
class StalledPullTest : public ::testing::TestWithParam<test::Scheme> {
 protected:
  static void SetUpTestSuite() { test::trustStandInCertificate(); }
  void SetUp() override { ASSERT_TRUE(TestKeyring::start()); }
};

TEST_P(StalledPullTest, APageThatStopsAfterItsHeadEndsTheRunFailedAndItsCursorStays) {
  // Far above a loopback exchange on a busy machine, and the time each
  // stalled case waits.
  constexpr std::chrono::milliseconds kTimeout{8000};
  const QJsonObject page{{"categories", QJsonArray{}}, {"favorites", QJsonArray{}},
                         {"padding", QString(4000, QLatin1Char('p'))}, {"cursor", "later"}};
  for (const bool filingHalf : {true, false}) {
    SCOPED_TRACE(filingHalf ? "the filing pull" : "the saved pull");
    StandInService service(StandInService::Thread::caller, GetParam());
    StandInAccount account(service);
    LibraryFixture library;
    StandInFiling filing(service, account, library.clock.fn());
    StandInSaved saved(service, account, library.clock.fn());
    const QString keychain = TestKeyring::freshService();
    ASSERT_TRUE(runTask(SecureTokenStore(SecureStorage(keychain)).write(account.pairDevice())));
    SyncAll sync(library.db(), SyncAllOptions{service.origin(), SecureStorage(keychain), kTimeout, library.clock.fn()});
    HashPassRunner runner(FileByteReader::shared());
    SyncPipeline pipeline(SyncSteps::over(sync, library.db(), runner), library.db());
    SettingsRepository settings(library.db());
    // The head and some 2,000 bytes of a 4,000-byte page, then silence.
    const StandInReply stalled = StandInReply::json(200, page).stallingAfter(2000);
    if (filingHalf)
      filing.script("GET", stalled);
    else
      saved.script("GET", stalled);

    runTask(pipeline.start());
    EXPECT_EQ(pipeline.end(), SyncEnd::failed);
    EXPECT_EQ(pipeline.failureText(), std::optional<QString>(replyCutShortText()));
    EXPECT_TRUE(pipeline.wanted());
    ASSERT_TRUE(pipeline.lastReport());
    const QString stalledKey = filingHalf ? VantorelAccount::kFilingCursorKey : VantorelAccount::kSavedCursorKey;
    const QString otherKey = filingHalf ? VantorelAccount::kSavedCursorKey : VantorelAccount::kFilingCursorKey;
    EXPECT_EQ(settings.text(stalledKey).value_or(QString()), QString());
    EXPECT_NE(settings.text(otherKey).value_or(QString()), QString());

    runTask(pipeline.start());
    EXPECT_EQ(pipeline.end(), SyncEnd::finished);
    EXPECT_NE(settings.text(stalledKey).value_or(QString()), QString());
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes, StalledPullTest, ::testing::Values(test::Scheme::http, test::Scheme::https),
                         [](const ::testing::TestParamInfo<test::Scheme>& info) {
                           return info.param == test::Scheme::http ? std::string("Http") : std::string("Tls");
                         });

// The reminder, at the fixture's clock: lastRun is how long ago the last
// exchange was (none: never).
struct ReminderCase {
  const char* name;
  std::optional<qint64> ago;
  qint64 waiting;
  bool wanted = false;
  bool signedIn = true;
  bool due;
};

TEST(SyncReminder, IsDueForChangesAfterADayOrForAnyoneAfterAWeek) {
  constexpr qint64 day = SettableClock::kDay;
  const ReminderCase cases[] = {
      {"changes waiting, never synced", std::nullopt, 3, false, true, true},
      {"nothing waiting, never synced", std::nullopt, 0, false, true, false},
      {"nothing waiting, 6 days", 6 * day, 0, false, true, false},
      {"nothing waiting, 7 days exactly", 7 * day, 0, false, true, false},
      {"nothing waiting, 8 days", 8 * day, 0, false, true, true},
      {"changes waiting, a day exactly", day, 2, false, true, false},
      {"changes waiting, a day and a second", day + 1000, 2, false, true, true},
      {"a run under way or wanted", std::nullopt, 3, true, true, false},
      {"signed out", 8 * day, 3, false, false, false},
  };
  LibraryFixture library;
  const SyncReminder reminder(SettingsRepository(library.db()), library.clock.fn());
  for (const ReminderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QDateTime> lastRun =
        c.ago ? std::optional(QDateTime::fromMSecsSinceEpoch(library.clock.now() - *c.ago)) : std::nullopt;
    EXPECT_EQ(reminder.due(lastRun, c.wanted, c.signedIn, c.waiting), c.due);
  }
}

TEST(SyncReminder, NotNowPutsItOffForThreeDays) {
  LibraryFixture library;
  SettingsRepository settings(library.db());
  SyncReminder reminder(settings, library.clock.fn());
  const qint64 start = library.clock.now();
  ASSERT_TRUE(reminder.due(std::nullopt, false, true, 1));
  reminder.notNow();
  EXPECT_EQ(settings.text(SyncReminder::kNotBeforeKey), std::optional<QString>("2026-05-31T20:26:40.000Z"));
  library.clock.set(start + 3 * SettableClock::kDay - 1);
  EXPECT_FALSE(reminder.due(std::nullopt, false, true, 1));
  library.clock.set(start + 3 * SettableClock::kDay);
  EXPECT_TRUE(reminder.due(std::nullopt, false, true, 1));
  // A stored text that names no time does not hold it back.
  settings.setText(SyncReminder::kNotBeforeKey, QStringLiteral("soon"));
  library.clock.set(start);
  EXPECT_TRUE(reminder.due(std::nullopt, false, true, 1));
}

TEST(SyncAll, LastRunIsNoneForATextThatNamesNoTime) {
  LibraryFixture library;
  SyncAll sync(library.db());
  SettingsRepository settings(library.db());
  EXPECT_EQ(sync.lastRun(), std::nullopt);
  settings.setText(SyncAll::kLastRunKey, QString());
  EXPECT_EQ(sync.lastRun(), std::nullopt);
  settings.setText(SyncAll::kLastRunKey, QStringLiteral("yesterday"));
  EXPECT_EQ(sync.lastRun(), std::nullopt);
  settings.setText(SyncAll::kLastRunKey, QStringLiteral("2026-05-28T20:26:40.000123Z"));
  EXPECT_EQ(sync.lastRun(), QDateTime::fromMSecsSinceEpoch(SettableClock::kStart));
}

}  // namespace
}  // namespace cartolan
