// Key ceremonies run end to end: a joiner and a granter on one account, in
// one process, through the relay of the stand-in service, with the keys kept
// in a private keyring; then every way a run stops (the relay's refusals,
// time-outs, the user's cancel and refusal, a disposed run) and someone in
// the middle swapping a public key. Runs poll every 10 ms.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "model/ceremony.h"
#include "model/ceremony_relay.h"
#include "model/ceremony_run.h"
#include "model/filing_key.h"
#include "model/sealing.h"
#include "support/counted_ceremony_relay.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/settable_clock.h"
#include "support/stand_in_account.h"
#include "support/stand_in_key_relays.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"

namespace cartolan {

// gtest finds this through argument-dependent lookup, so it has to stand in the enum's own
// namespace. The stage's integer value indexes the table, so the names must keep the enum's order:
// value 2 prints "compare". A new stage needs its name at the same position.
void PrintTo(CeremonyStage stage, std::ostream* out) {
  static const char* const names[] = {"idle", "waiting", "compare", "finishing", "done",
                                      "refused", "interfered", "gone", "timedOut", "failed"};
  *out << names[int(stage)];
}

namespace {

using namespace std::chrono_literals;
using test::counted;
using test::CountedRelay;
using test::Pending;
using test::runTask;
using test::StandInAccount;
using test::StandInKeyRelays;
using test::StandInReply;
using test::StandInRequest;
using test::StandInService;
using test::TestKeyring;

// Only a failing step costs this much, since qWaitFor returns as soon as its condition holds.
constexpr int kWaitMs = 30000;  // far above what any step here takes
// At one probe every 10 ms this is at least 30 s of polling, as long as kWaitMs, so a run does not
// time out while a test is still waiting for it.
constexpr int kManyProbes = 3000;

// A named coroutine with a by-value parameter: its frame holds the token itself and does not
// depend on the lambda that called it.
QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token) { co_return token; }

// Drops a started task: it runs on by itself, as it does behind a button.
void kick(QCoro::Task<> task) { Q_UNUSED(task); }

QCoro::Task<> pause(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }

// Store and secret come by value so that the coroutine frame owns both across the suspension, even
// when the run that handed over the secret is destroyed meanwhile.
QCoro::Task<bool> keep(std::shared_ptr<FilingKeyStore> store, QByteArray secret) {
  FilingKey key{secret};  // named: GCC mishandles a braced temporary across co_await
  co_return co_await store->write(key);
}

// A receiver that reports failure without touching a store.
QCoro::Task<bool> refuseToKeep(QByteArray) { co_return false; }

// Yields nullopt for a store that holds no key, which is how a granter without a key is played.
QCoro::Task<std::optional<FilingKey>> readKey(std::shared_ptr<FilingKeyStore> store) { co_return co_await store->read(); }

// Gives each test one account with two paired devices, a key store for each side, and factories
// for runs. The fixture owns the runs, while the tasks they start are counted in m_pending,
// because a task can outlive its run. Tests start actions with kick(), then spin the event loop
// through the waiting helpers until a stage or a request shows up.
class CeremonyRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestKeyring::start());
    // Only the granter starts with a key. The joiner's store stays empty, so whatever joinerKey()
    // returns later must have come through a ceremony.
    runTask(m_granterStore->write(m_key));
  }

  void TearDown() override {
    // Every chain must end before the test does: cancel what still runs,
    // dispose the rest, and wait until nothing is suspended any more.
    for (auto& run : m_runs)
      if (run) kick(run->cancel());
    m_runs.clear();
    // The wait keeps the event loop turning while the service is still there to answer, so aborts
    // sent by the lines above can complete. A count above zero after the wait is printed as the
    // number of chains left hanging.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_pending->count == 0; }, kWaitMs)) << m_pending->count;
  }

  // Each call builds a separate relay to the same service, as two devices would have. A token
  // without a value, or a null one, plays a signed-out device.
  std::shared_ptr<CeremonyRelay> relay(std::optional<QString> token) {
    auto service = std::make_shared<VantorelCeremonyRelay>([token] { return giveToken(token); }, m_service.origin());
    return std::make_shared<CountedRelay>(service, m_pending);
  }

  // The number of probes decides when a run gives up: with 3 probes it times out after three looks
  // at the relay.
  CeremonyRunOptions options(int probes = kManyProbes) {
    CeremonyRunOptions options;
    options.pollInterval = 10ms;
    options.probes = probes;
    // The pauses between polls are counted too. Otherwise a run asleep between two requests would
    // look finished, and settled() could return too early. The lambda captures the shared counter
    // and not the fixture.
    options.delay = [pending = m_pending](std::chrono::milliseconds ms) { return counted(pending, pause(ms)); };
    return options;
  }

  // Leaving out the token means the joiner's own. An optional that holds a null QString still has
  // a value, so joiner(kManyProbes, QString()) replaces the token and gives a signed-out joiner.
  CeremonyRun& joiner(int probes = kManyProbes, std::optional<QString> token = {}) {
    CeremonyReceiver receiver = [store = m_joinerStore, pending = m_pending](QByteArray secret) {
      return counted(pending, keep(store, std::move(secret)));
    };
    m_runs.push_back(CeremonyRun::join(receiver, relay(token ? token : m_joinerToken), options(probes)));
    // The reference stays valid when later runs make the vector grow, since only the unique_ptr
    // moves. It ends with m_runs.clear().
    return *m_runs.back();
  }

  CeremonyRun& granter(CeremonyPurpose purpose = CeremonyPurpose::keyring, int probes = kManyProbes) {
    // The reader captures the store as it is at this call, so a test that wants another granter
    // store must replace m_granterStore before calling granter().
    CeremonyKeyReader reader = [store = m_granterStore, pending = m_pending] {
      return counted(pending, readKey(store));
    };
    m_runs.push_back(CeremonyRun::grant(purpose, relay(m_granterToken), reader, options(probes)));
    return *m_runs.back();
  }

  // Looks at the stage between turns of the event loop, so it suits stages where a run rests: the
  // final ones, or those that wait for the user or the other side. One that is merely passed
  // through could be missed.
  static bool reaches(const CeremonyRun& run, CeremonyStage stage) {
    return QTest::qWaitFor([&] { return run.stage() == stage; }, kWaitMs);
  }

  // Both runs started and at compare.
  void toCompare(CeremonyRun& joining, CeremonyRun& granting) {
    // Both runs must be going before either is waited for: the joiner needs the granter's key to
    // reach compare, and the granter needs the joiner's key revealed after that.
    kick(joining.start());
    kick(granting.start());
    ASSERT_TRUE(reaches(joining, CeremonyStage::compare)) << ::testing::PrintToString(joining.stage());
    ASSERT_TRUE(reaches(granting, CeremonyStage::compare)) << ::testing::PrintToString(granting.stage());
  }

  // True once no counted task is outstanding. Tests call it before checking that something did not
  // happen, because a chain still suspended could yet do it.
  bool settled() { return QTest::qWaitFor([&] { return m_pending->count == 0; }, kWaitMs); }

  // Matches the last path segment, so "state" finds "/device/ceremony/cer-1/state/" whatever the
  // session id. It covers the requests of both sides and all sessions since the test began, which
  // is why tests compare counts taken before and after a step.
  QList<StandInRequest> requestsEndingIn(const QString& step) const {
    QList<StandInRequest> found;
    for (const StandInRequest& request : m_service.requests())
      if (request.rawPath.endsWith(QLatin1Char('/') + step + QLatin1Char('/'))) found.append(request);
    return found;
  }

  // The run holds its session and polls its state.
  bool lookingAtState() const {
    // A request for the state needs an id, so by then the offer has been answered. Any earlier
    // run's request satisfies this as well, so it tells something only about the first run of a
    // test.
    return QTest::qWaitFor([&] { return !requestsEndingIn(QStringLiteral("state")).isEmpty(); }, kWaitMs);
  }

  // Sessions are indexed in the order they were opened. The abort travels as a request of its own
  // after the run has changed its stage, hence the wait. A session that does not exist gives
  // false.
  bool sessionAborted(int index = 0) const {
    return QTest::qWaitFor(
        [&] {
          const auto sessions = m_relays.sessions();
          return sessions.size() > index && sessions.at(index).aborted;
        },
        kWaitMs);
  }

  // Reads the store itself, so it shows what was really kept and not what the run reports.
  std::optional<FilingKey> joinerKey() { return runTask(m_joinerStore->read()); }

  // Order matters from here on: the account is built on the service, and the relays on service,
  // account and clock, so each must be declared after what it uses. Destruction runs the other way
  // round.
  test::SettableClock m_clock;
  StandInService m_service;
  StandInAccount m_account{m_service};
  StandInKeyRelays m_relays{m_service, m_account, m_clock.fn()};
  QString m_joinerToken = m_account.pairDevice();
  QString m_granterToken = m_account.pairDevice();
  std::shared_ptr<FilingKeyStore> m_joinerStore =
      std::make_shared<SecureFilingKeyStore>(SecureStorage(TestKeyring::freshService()));
  // A keyring service name apart from the joiner's, so neither side can find the other's key by
  // sharing storage.
  std::shared_ptr<FilingKeyStore> m_granterStore =
      std::make_shared<SecureFilingKeyStore>(SecureStorage(TestKeyring::freshService()));
  FilingKey m_key = FilingKey::generate();
  // Shared with the tasks, which may still count themselves down after their run is gone.
  std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
  std::vector<std::unique_ptr<CeremonyRun>> m_runs;
};

TEST_F(CeremonyRunTest, BothSidesShowOneNumberAndTheJoinerKeepsTheGrantersKey) {
  CeremonyRun& joining = joiner();
  CeremonyRun& granting = granter();
  EXPECT_TRUE(joining.isJoiner());
  EXPECT_FALSE(granting.isJoiner());
  EXPECT_EQ(joining.stage(), CeremonyStage::idle);
  toCompare(joining, granting);

  ASSERT_TRUE(joining.number().has_value());
  EXPECT_EQ(joining.number(), granting.number());
  EXPECT_EQ(Ceremony::grouped(*joining.number()), Ceremony::grouped(*granting.number()));
  // A matching number alone must not hand over anything; the key moves only after confirmation.
  EXPECT_EQ(joinerKey(), std::nullopt);

  kick(joining.confirm());
  // Checked without a wait: confirm() changes the stage before it first suspends. The number stays
  // visible so that the user can still read it out to the other side.
  EXPECT_EQ(joining.stage(), CeremonyStage::finishing);
  EXPECT_EQ(joining.number(), granting.number());
  kick(granting.confirm());
  ASSERT_TRUE(reaches(granting, CeremonyStage::done)) << ::testing::PrintToString(granting.stage());
  ASSERT_TRUE(reaches(joining, CeremonyStage::done)) << ::testing::PrintToString(joining.stage());
  EXPECT_EQ(joinerKey(), m_key);
  EXPECT_EQ(joining.number(), std::nullopt);  // the agreement is gone with the run's end
  EXPECT_EQ(joining.errorCode(), std::nullopt);

  // What crossed the relay: public values and one sealed blob, with the
  // device's token and without an origin; never the key itself.
  for (const StandInRequest& request : m_service.requests()) {
    EXPECT_TRUE(request.header("authorization").startsWith("Bearer tok-")) << request.rawPath.toStdString();
    EXPECT_FALSE(request.hasHeader("origin")) << request.rawPath.toStdString();
    // Looks for the base64 form, the one in which a key would travel inside a JSON body.
    EXPECT_FALSE(request.body.contains(m_key.asBase64().toLatin1()));
  }
  const auto sessions = m_relays.sessions();
  ASSERT_EQ(sessions.size(), 1);
  EXPECT_EQ(sessions.at(0).purpose, QStringLiteral("cartolan/ceremony/v1/keyring"));
  EXPECT_EQ(sessions.at(0).blob.size(), 96);
  // A completed ceremony ends by the blob being taken, and the joiner sends no abort after it.
  EXPECT_TRUE(sessions.at(0).taken);
  EXPECT_FALSE(sessions.at(0).aborted);
}

// Walks through the joiner's half step by step: offer a commitment, wait for the granter's key,
// agree on it, reveal the own public key, take the blob and open it.
TEST_F(CeremonyRunTest, ANoteCeremonyHandsOverTheNoteSubKeyNeverTheKey) {
  // The joiner here is a reader of notes on the web, done by hand over the relay.
  const auto reader = relay(m_joinerToken);
  const CeremonyJoiner joining(CeremonyParty::generate(), CeremonyPurpose::note);
  // Only the commitment goes out at first. It binds the joiner to its public key before either
  // side has seen the other's, so no key can be chosen afterwards to steer the number.
  const CeremonyStart offered =
      runTask(reader->offer(CeremonyPurpose::note, sealing::toBase64(joining.commitment())));
  ASSERT_TRUE(offered.id.has_value());
  const QString id = *offered.id;

  CeremonyRun& granting = granter(CeremonyPurpose::note);
  kick(granting.start());
  std::optional<CeremonySnapshot> snapshot;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Each check sends one request of its own. An unreadable reply gives no snapshot and
        // simply leads to another look.
        snapshot = runTask(reader->state(id));
        return snapshot && snapshot->granterKey;
      },
      kWaitMs));
  // Text that does not decode becomes an empty key here, leaving agree() to judge it.
  const std::optional<CeremonyAgreement> agreement =
      joining.agree(id, sealing::fromBase64(*snapshot->granterKey).value_or(QByteArray()));
  ASSERT_TRUE(agreement.has_value());
  // The public key may go out only now, when the granter's key is already fixed. The granter can
  // then check it against the commitment and reach compare.
  ASSERT_TRUE(runTask(reader->reveal(id, sealing::toBase64(joining.party().publicKey))));
  ASSERT_TRUE(reaches(granting, CeremonyStage::compare));
  EXPECT_EQ(granting.number(), agreement->number());

  kick(granting.confirm());
  ASSERT_TRUE(reaches(granting, CeremonyStage::done));
  const CeremonyTake taken = runTask(reader->take(id));
  ASSERT_TRUE(taken.blob.has_value());
  const std::optional<QByteArray> secret = agreement->open(*taken.blob);
  ASSERT_TRUE(secret.has_value());
  // A note ceremony hands over a value derived from the filing key under the note label, so its
  // receiver can work with notes without holding the key itself.
  EXPECT_EQ(*secret, deriveKey32(m_key.bytes, QStringLiteral("cartolan/key/v2/note")));
  EXPECT_NE(*secret, m_key.bytes);
}

// The granter already has the commitment from the offer. A swapped joiner key does not match it,
// so the granter stops before there is any number to show and no user has to notice anything.
TEST_F(CeremonyRunTest, AJoinerKeySwappedInTransitEndsTheGranterInterfered) {
  m_relays.swapKeyInTransit(StandInKeyRelays::Side::joiner,
                            sealing::toBase64(CeremonyParty::generate().publicKey));
  CeremonyRun& joining = joiner();
  CeremonyRun& granting = granter();
  kick(joining.start());
  kick(granting.start());
  ASSERT_TRUE(reaches(granting, CeremonyStage::interfered)) << ::testing::PrintToString(granting.stage());
  EXPECT_EQ(granting.number(), std::nullopt);
  EXPECT_TRUE(sessionAborted());
}

// No commitment covers the granter's key, so neither run can detect this swap alone and both reach
// compare. The differing numbers are the warning, and the users are the ones who see it.
TEST_F(CeremonyRunTest, AGranterKeySwappedInTransitGivesTwoNumbersAndADeliveryThatDoesNotOpen) {
  m_relays.swapKeyInTransit(StandInKeyRelays::Side::granter,
                            sealing::toBase64(CeremonyParty::generate().publicKey));
  CeremonyRun& joining = joiner();
  CeremonyRun& granting = granter();
  toCompare(joining, granting);
  EXPECT_NE(joining.number(), granting.number());

  // Both users confirm all the same.
  kick(joining.confirm());
  kick(granting.confirm());
  // Each side agreed on a different secret, so the blob sealed by the granter cannot be opened by
  // the joiner. Even a careless confirmation therefore stores nothing.
  ASSERT_TRUE(reaches(joining, CeremonyStage::interfered)) << ::testing::PrintToString(joining.stage());
  EXPECT_TRUE(sessionAborted());
  EXPECT_EQ(joinerKey(), std::nullopt);
}

// Three granter keys that fail in different ways: text that does not decode, a value one byte
// short of 32, and one of the right length that still cannot serve as a key.
TEST_F(CeremonyRunTest, KeysFromTheOtherSideThatCannotBeKeysAreInterference) {
  const struct {
    const char* name;
    QString granterKey;
  } cases[] = {
      {"not base64", QStringLiteral("not base64!")},
      {"31 bytes", sealing::toBase64(QByteArray(31, '\x07'))},
      {"all zero", sealing::toBase64(QByteArray(32, '\0'))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_relays.swapKeyInTransit(StandInKeyRelays::Side::granter, c.granterKey);
    CeremonyRun& joining = joiner();
    CeremonyRun& granting = granter();
    kick(joining.start());
    kick(granting.start());
    EXPECT_TRUE(reaches(joining, CeremonyStage::interfered)) << ::testing::PrintToString(joining.stage());
    EXPECT_EQ(joining.number(), std::nullopt);
    // The joiner has stopped, so this granter would go on polling. It is ended and drained before
    // the next case, to keep its requests out of that case's ceremony.
    runTask(granting.cancel());
    ASSERT_TRUE(settled());
  }

  // A pending offer whose commitment is not 32 bytes of base64.
  const qsizetype answers = requestsEndingIn(QStringLiteral("answer")).size();
  // "AAAA" is valid base64 but decodes to just three bytes, so it is the length check that has to
  // catch it.
  m_service.reply("GET", QStringLiteral("/device/ceremony/pending/"),
                  StandInReply::json(200, QJsonObject{{"ceremony", QJsonObject{{"id", "cer-x"}, {"commitment", "AAAA"}}}}));
  CeremonyRun& granting = granter();
  kick(granting.start());
  EXPECT_TRUE(reaches(granting, CeremonyStage::interfered)) << ::testing::PrintToString(granting.stage());
  EXPECT_EQ(requestsEndingIn(QStringLiteral("answer")).size(), answers);
}

// A limit of 0 refuses the very first offer, and the code in the relay's reply must come through
// to errorCode() unchanged.
TEST_F(CeremonyRunTest, TheRelaysRefusalsEndTheJoinerFailed) {
  m_relays.setDailyOfferLimit(0);
  CeremonyRun& limited = joiner();
  kick(limited.start());
  ASSERT_TRUE(reaches(limited, CeremonyStage::failed));
  EXPECT_EQ(limited.errorCode(), QStringLiteral("limit"));

  // Signed out: nothing is sent, and the failure has no code.
  const qsizetype before = m_service.requests().size();
  CeremonyRun& signedOut = joiner(kManyProbes, QString());
  kick(signedOut.start());
  ASSERT_TRUE(reaches(signedOut, CeremonyStage::failed));
  EXPECT_EQ(signedOut.errorCode(), std::nullopt);
  EXPECT_EQ(m_service.requests().size(), before);
}

TEST_F(CeremonyRunTest, AJoinerWhoseReceiverKeepsNothingFailsNotStored) {
  // Built by hand because joiner() always passes a receiver that stores the secret.
  m_runs.push_back(CeremonyRun::join(refuseToKeep, relay(m_joinerToken), options()));
  CeremonyRun& joining = *m_runs.back();
  CeremonyRun& granting = granter();
  toCompare(joining, granting);
  kick(joining.confirm());
  kick(granting.confirm());
  ASSERT_TRUE(reaches(joining, CeremonyStage::failed)) << ::testing::PrintToString(joining.stage());
  EXPECT_EQ(joining.errorCode(), QStringLiteral("not_stored"));
  // The granter's work ends with the delivery, so it is done even though the joiner could not keep
  // what it received.
  EXPECT_EQ(granting.stage(), CeremonyStage::done);
}

TEST_F(CeremonyRunTest, WaitingTooLongTimesOutAndOnlyTheJoinerAbortsItsSession) {
  CeremonyRun& joining = joiner(3);
  kick(joining.start());
  ASSERT_TRUE(reaches(joining, CeremonyStage::timedOut));
  EXPECT_TRUE(sessionAborted());
  // One probe is one request, so a limit of 3 must show as exactly three looks at the state, and
  // below as three looks at the pending offers.
  EXPECT_EQ(m_service.requestsTo(QStringLiteral("/device/ceremony/%1/state/").arg(m_relays.sessions().at(0).id)).size(),
            3);

  // The granter finds no offer it could answer (the only one is aborted) and
  // has no session of its own to abort.
  const qsizetype aborts = requestsEndingIn(QStringLiteral("abort")).size();
  CeremonyRun& granting = granter(CeremonyPurpose::keyring, 3);
  kick(granting.start());
  ASSERT_TRUE(reaches(granting, CeremonyStage::timedOut));
  EXPECT_EQ(requestsEndingIn(QStringLiteral("abort")).size(), aborts);
  EXPECT_EQ(m_service.requestsTo(QStringLiteral("/device/ceremony/pending/")).size(), 3);
}

TEST_F(CeremonyRunTest, ASessionTheServiceNoLongerKeepsIsGone) {
  CeremonyRun& joining = joiner();
  kick(joining.start());
  ASSERT_TRUE(m_service.waitForRequests(2, kWaitMs));  // the offer and a first look at the state
  // The relays take their time from m_clock, so stepping 1 ms past the session's life expires it
  // at once. The joiner learns of it at its next poll.
  m_clock.advance(StandInKeyRelays::kSessionLifeMs + 1);
  ASSERT_TRUE(reaches(joining, CeremonyStage::gone)) << ::testing::PrintToString(joining.stage());
}

TEST_F(CeremonyRunTest, CancelWhileWaitingReturnsToIdleAbortsAndChangesNothingLater) {
  CeremonyRun& joining = joiner();
  kick(joining.start());
  ASSERT_TRUE(lookingAtState());
  ASSERT_EQ(joining.stage(), CeremonyStage::waiting);

  int changes = 0;
  // Connected once the run is waiting, so the count leaves out the notifications of its start.
  QObject::connect(&joining, &CeremonyRun::changed, [&] { ++changes; });
  kick(joining.cancel());
  EXPECT_EQ(joining.stage(), CeremonyStage::idle);
  EXPECT_TRUE(sessionAborted());
  ASSERT_TRUE(settled());  // the old polling chain has ended
  // The one change is the return to idle. The polling chain was still suspended when cancel() ran
  // and has woken since; it must end without another notification.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(joining.stage(), CeremonyStage::idle);

  // A cancel outside the active stages changes nothing visible.
  kick(joining.cancel());
  EXPECT_EQ(changes, 1);

  // Started again, the run has a new session.
  CeremonyRun& granting = granter();
  toCompare(joining, granting);
  // The cancelled session is not taken up again: the first is the aborted one, the second belongs
  // to the restart.
  EXPECT_EQ(m_relays.sessions().size(), 2);
}

TEST_F(CeremonyRunTest, StoppingWhileTheOfferIsOnItsWayAbortsTheSessionItOpens) {
  // Holds the offer's reply back, giving the moment when the service has already opened a session
  // but the run does not know its id yet.
  m_pending->holdOffers = true;
  CeremonyRun& joining = joiner();
  kick(joining.start());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_relays.sessions().size() == 1; }, kWaitMs));
  kick(joining.cancel());
  // The run is idle at once although there is nothing it could abort yet. The abort has to follow
  // when the held reply brings the id.
  EXPECT_EQ(joining.stage(), CeremonyStage::idle);
  m_pending->holdOffers = false;
  EXPECT_TRUE(sessionAborted());
  ASSERT_TRUE(settled());
  EXPECT_EQ(joining.stage(), CeremonyStage::idle);
  // The late reply must lead to the abort alone and not set the cancelled run polling.
  EXPECT_TRUE(requestsEndingIn(QStringLiteral("state")).isEmpty());

  // The same for a run destroyed while its offer is on its way.
  m_pending->holdOffers = true;
  kick(joiner().start());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_relays.sessions().size() == 2; }, kWaitMs));
  // Destroys the run while its coroutine is suspended. The chain must carry what it needs for the
  // abort itself, since the run's members are gone when the reply arrives.
  m_runs.clear();
  m_pending->holdOffers = false;
  EXPECT_TRUE(sessionAborted(1));
  EXPECT_TRUE(settled());
}

TEST_F(CeremonyRunTest, RefusingTheNumberAbortsAndTheJoinersTakeThenFindsItGone) {
  CeremonyRun& joining = joiner();
  CeremonyRun& granting = granter();
  toCompare(joining, granting);

  kick(granting.refuse());
  EXPECT_EQ(granting.stage(), CeremonyStage::refused);
  EXPECT_EQ(granting.number(), std::nullopt);
  EXPECT_TRUE(sessionAborted());
  kick(granting.confirm());  // too late: nothing happens
  EXPECT_EQ(granting.stage(), CeremonyStage::refused);

  // The service answers a take after an abort with 409.
  kick(joining.confirm());
  ASSERT_TRUE(reaches(joining, CeremonyStage::gone)) << ::testing::PrintToString(joining.stage());
  // Proves that the late confirm() on the refused run sent nothing, beyond leaving its stage
  // alone.
  EXPECT_EQ(requestsEndingIn(QStringLiteral("deliver")).size(), 0);
  EXPECT_EQ(joinerKey(), std::nullopt);
}

// Whatever the reason for a failed delivery, the granter treats the session as lost and drops its
// number.
TEST_F(CeremonyRunTest, ADeliveryTheServiceRefusesEndsTheGranterGone) {
  m_relays.scriptStep(QStringLiteral("deliver"), StandInReply::json(500, QJsonObject{}));
  CeremonyRun& joining = joiner();
  CeremonyRun& granting = granter();
  toCompare(joining, granting);
  kick(granting.confirm());
  ASSERT_TRUE(reaches(granting, CeremonyStage::gone)) << ::testing::PrintToString(granting.stage());
  EXPECT_EQ(granting.number(), std::nullopt);
}

TEST_F(CeremonyRunTest, AGranterWithoutAKeyFailsOnlyAtConfirmation) {
  // Replaced before granter() is called, so the reader gets this empty store; the key written in
  // SetUp() stays behind in the old one.
  m_granterStore = std::make_shared<SecureFilingKeyStore>(SecureStorage(TestKeyring::freshService()));
  CeremonyRun& joining = joiner();
  CeremonyRun& granting = granter();
  toCompare(joining, granting);
  // The key is read only when the user confirms, so its absence cannot show earlier, and both
  // sides reach compare as usual.
  kick(granting.confirm());
  ASSERT_TRUE(reaches(granting, CeremonyStage::failed));
  EXPECT_EQ(granting.errorCode(), std::nullopt);
  EXPECT_TRUE(sessionAborted());
}

TEST_F(CeremonyRunTest, DisposingWhileFinishingAbortsAndNotifiesNothingMore) {
  CeremonyRun& joining = joiner();
  CeremonyRun& granting = granter();
  toCompare(joining, granting);
  kick(joining.confirm());
  ASSERT_EQ(joining.stage(), CeremonyStage::finishing);

  int changes = 0;
  QObject::connect(&joining, &CeremonyRun::changed, [&] { ++changes; });
  joining.dispose();
  // The abort must have arrived before the granter confirms, or the delivery could still succeed
  // and the next stage would not be gone.
  EXPECT_TRUE(sessionAborted());
  // The granter's confirmation now meets an ended session; the joiner hears nothing of it.
  kick(granting.confirm());
  ASSERT_TRUE(reaches(granting, CeremonyStage::gone));
  ASSERT_TRUE(settled());
  EXPECT_EQ(changes, 0);
  // The stage stays where dispose() found it: a disposed run neither moves on nor notifies.
  EXPECT_EQ(joining.stage(), CeremonyStage::finishing);
  EXPECT_EQ(joinerKey(), std::nullopt);
  kick(joining.start());  // a disposed run stays ended
  EXPECT_EQ(changes, 0);
}

TEST_F(CeremonyRunTest, ARunDestroyedWhileItWaitsEndsItsChainAndAbortsItsSession) {
  kick(joiner().start());
  // Makes sure the run already knows its session's id, unlike the run destroyed while its offer
  // was still held back.
  ASSERT_TRUE(lookingAtState());
  m_runs.clear();
  EXPECT_TRUE(sessionAborted());
  EXPECT_TRUE(settled());
}

TEST_F(CeremonyRunTest, ASessionIdReachesTheServiceAsOneEncodedSegment) {
  // An id that would climb out of the ceremony paths if it were put into the URL as it is.
  m_relays.setNextSessionId(QStringLiteral("../../share"));
  CeremonyRun& joining = joiner();
  CeremonyRun& granting = granter();
  toCompare(joining, granting);

  const QList<StandInRequest> requests = m_service.requests();
  ASSERT_FALSE(requests.isEmpty());
  for (const StandInRequest& request : requests) {
    EXPECT_TRUE(request.rawPath.startsWith(QStringLiteral("/device/ceremony/"))) << request.rawPath.toStdString();
    // "/device/ceremony/pending/" has 4 slashes and a path with an id, such as
    // "/device/ceremony/cer-1/state/", has 5. Unencoded, the two slashes of this id would make it
    // 7.
    EXPECT_EQ(request.rawPath.count(QLatin1Char('/')), request.rawPath.endsWith(QStringLiteral("/pending/")) ||
                                                               request.rawPath.endsWith(QStringLiteral("/offer/"))
                                                           ? 4
                                                           : 5)
        << request.rawPath.toStdString();
  }
  EXPECT_FALSE(requestsEndingIn(QStringLiteral("state")).isEmpty());
  EXPECT_TRUE(requestsEndingIn(QStringLiteral("state")).at(0).rawPath.startsWith(
      QStringLiteral("/device/ceremony/..%2F..%2Fshare/")));

  // The purpose is one encoded query value.
  const QList<StandInRequest> pending = m_service.requestsTo(QStringLiteral("/device/ceremony/pending/"));
  ASSERT_FALSE(pending.isEmpty());
  // Compared in its fully encoded form, since a decoded query would hide whether the slashes were
  // escaped.
  EXPECT_EQ(pending.at(0).query.query(QUrl::FullyEncoded), QStringLiteral("purpose=cartolan%2Fceremony%2Fv1%2Fkeyring"));
}

// Percent-encoding leaves dots as they are, so "." and ".." would still act as path steps, and an
// empty id would leave an empty segment. The relay has to turn these away before a request is
// built.
TEST_F(CeremonyRunTest, AnIdThatCannotBeASegmentIsNoIdAndNothingIsSentForIt) {
  for (const QString& id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
    SCOPED_TRACE(id.toStdString());
    const qsizetype before = m_service.requests().size();
    const auto relaying = relay(m_joinerToken);
    EXPECT_EQ(runTask(relaying->state(id)), std::nullopt);
    EXPECT_FALSE(runTask(relaying->answer(id, QStringLiteral("k"))));
    // Not gone, merely nothing to take: an unusable id says nothing about whether a session has
    // ended.
    EXPECT_FALSE(runTask(relaying->take(id)).gone);
    runTask(relaying->abort(id));
    EXPECT_EQ(m_service.requests().size(), before);
  }

  // An offer answered with such an id has given none.
  m_relays.setNextSessionId(QStringLiteral(".."));
  CeremonyRun& joining = joiner();
  kick(joining.start());
  ASSERT_TRUE(reaches(joining, CeremonyStage::failed));
  EXPECT_EQ(joining.errorCode(), std::nullopt);
}

TEST_F(CeremonyRunTest, RelayRepliesAreReadLeniently) {
  const auto relaying = relay(m_joinerToken);
  const QString id = QStringLiteral("cer-1");
  // Sets the reply for the state step, then asks once and returns how the relay read it.
  const auto stateAfter = [&](StandInReply reply) {
    m_relays.scriptStep(QStringLiteral("state"), std::move(reply));
    return runTask(relaying->state(id));
  };
  // A 404 means gone only if the body says so. Without that flag the result is nullopt, which
  // tells the caller nothing about the session and is no reason to end it.
  EXPECT_EQ(stateAfter(StandInReply::json(404, QJsonObject{{"gone", true}})).value_or(CeremonySnapshot{}).gone, true);
  EXPECT_EQ(stateAfter(StandInReply::json(404, QJsonObject{})), std::nullopt);
  EXPECT_EQ(stateAfter(StandInReply::text(200, "not json")), std::nullopt);
  // A number where text belongs and an empty string both count as a key that is not there yet,
  // while the rest of the snapshot stays usable.
  const std::optional<CeremonySnapshot> odd =
      stateAfter(StandInReply::json(200, QJsonObject{{"granter_key", 5}, {"joiner_key", ""}}));
  ASSERT_TRUE(odd.has_value());
  EXPECT_FALSE(odd->gone);
  EXPECT_EQ(odd->granterKey, std::nullopt);
  EXPECT_EQ(odd->joinerKey, std::nullopt);

  const auto takeAfter = [&](StandInReply reply) {
    m_relays.scriptStep(QStringLiteral("take"), std::move(reply));
    return runTask(relaying->take(id));
  };
  // For a take, 409 alone means gone, whereas a 404 needs the flag in its body. A bare 404 means
  // that the blob has not been delivered yet.
  EXPECT_TRUE(takeAfter(StandInReply::json(409, QJsonObject{})).gone);
  EXPECT_TRUE(takeAfter(StandInReply::json(404, QJsonObject{{"gone", true}})).gone);
  const CeremonyTake notYet = takeAfter(StandInReply::json(404, QJsonObject{}));
  EXPECT_FALSE(notYet.gone);
  EXPECT_EQ(notYet.blob, std::nullopt);
  EXPECT_EQ(takeAfter(StandInReply::json(200, QJsonObject{{"blob", ""}})).blob, std::nullopt);

  // An offer refused with a code, whatever the status; and with none.
  m_service.reply("POST", QStringLiteral("/device/ceremony/offer/"),
                  StandInReply::json(200, QJsonObject{{"error", "busy"}}));
  // The error code decides even under status 200, so an offer is judged by its body.
  const CeremonyStart busy = runTask(relaying->offer(CeremonyPurpose::keyring, QStringLiteral("c")));
  EXPECT_EQ(busy.id, std::nullopt);
  EXPECT_EQ(busy.error, QStringLiteral("busy"));
  m_service.reply("POST", QStringLiteral("/device/ceremony/offer/"), StandInReply::text(502, "<html>"));
  // A body that is no JSON gives neither id nor code, the same outcome as an offer that was not
  // sent at all.
  const CeremonyStart down = runTask(relaying->offer(CeremonyPurpose::keyring, QStringLiteral("c")));
  EXPECT_EQ(down.id, std::nullopt);
  EXPECT_EQ(down.error, std::nullopt);
}

}  // namespace
}  // namespace cartolan
