// The device account against the stand-in service: the whole browser sign-in
// with a fake browser that follows the service's redirect to the loopback
// listener, the judging of returns, the token request's refusals, refresh and
// sign-out, with the token kept in a real (private) keyring and the settings
// in a real library file.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <chrono>
#include <memory>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "model/vantorel_account.h"
#include "search/io_http_transport.h"
#include "support/fake_browser.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/settable_clock.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::FakeBrowser;
using test::runTask;
using test::StandInAccount;
using test::StandInReply;
using test::StandInService;
using test::TestKeyring;

// The space, ampersand, apostrophe and plus are there to catch missing encoding: sent raw in a
// query, this label would be cut at the ampersand to "Anna ", and its plus could be read as a
// space.
const QString kLabel = QStringLiteral("Anna & Bo's PC+1");
const QString kEmail = QStringLiteral("anna@example.org");
const QString kStorageMessage =
    QStringLiteral("Cartolan could not keep the sign-in in this computer's secure storage.");

// The challenge that belongs to a verifier: its SHA-256 digest in URL-safe base64 without padding,
// so the 32 digest bytes become 43 characters that need no escaping in a query.
QString s256(const QString& verifier) {
  return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Gives an empty string both for a missing parameter and for an empty one. Percent escapes are
// decoded, but QUrlQuery leaves a plus as a plus.
QString queryValue(const QUrl& url, const QString& name) {
  return QUrlQuery(url).queryItemValue(name, QUrl::FullyDecoded);
}

class AccountTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, so no test runs without a
  // keyring or a directory.
  void SetUp() override {
    ASSERT_TRUE(TestKeyring::start());
    ASSERT_TRUE(m_dir.isValid());
  }

  // Each call makes a new transport and a new token store, but the store is opened on the same
  // m_keychain. Two accounts built from these options therefore share one stored token unless the
  // caller replaces tokens. The origin is read here, so the service must still exist at the call.
  VantorelAccount::Options options(std::function<QCoro::Task<bool>(QString)> opener = {}) {
    VantorelAccount::Options options;
    options.origin = m_service->origin();
    options.transport = std::make_shared<IoHttpTransport>();
    options.tokens = std::make_shared<SecureTokenStore>(SecureStorage(m_keychain));
    // A test that passes its own opener bypasses m_browser, which then sees no address and has no
    // page to show.
    options.openBrowser = opener ? std::move(opener) : m_browser.opener();
    options.clock = m_clock.fn();
    // This wait is separate from the settable clock: tests that shorten it see the sign-in end
    // without moving m_clock. A minute is ample for a fake browser that answers straight away.
    options.browserWait = 60s;
    return options;
  }

  // Runs a whole sign-in to its end with a redirect of its own. A test that has to act while the
  // sign-in is still waiting calls account.signIn itself and keeps the task.
  PairResult signIn(VantorelAccount& account, const QString& label = kLabel) {
    return runTask(account.signIn(label, SignInRedirect::forThisPlatform()));
  }

  // Reads through a new store on the same keychain, so the answer comes from the keyring and not
  // from anything the account object holds.
  std::optional<QString> storedToken() { return runTask(SecureTokenStore(SecureStorage(m_keychain)).read()); }
  QString setting(const QString& key) { return m_settings.text(key).value_or(QStringLiteral("<none>")); }
  qsizetype tokenRequests() const { return m_service->requestsTo(QStringLiteral("/device/token/")).size(); }

  QTemporaryDir m_dir;
  CartolanDatabase m_database = CartolanDatabase::open(m_dir.filePath(QStringLiteral("library.db")));
  SettingsRepository m_settings{m_database.connection()};
  // Held by pointer so that a test can stop the server half way by resetting it.
  std::unique_ptr<StandInService> m_service = std::make_unique<StandInService>();
  StandInAccount m_stand{*m_service};
  FakeBrowser m_browser;
  test::SettableClock m_clock;
  QString m_keychain = TestKeyring::freshService();
};

TEST_F(AccountTest, SignInPairsThroughTheBrowserAndKeepsTheTokenInTheKeyring) {
  VantorelAccount account(m_settings, options());
  const PairResult result = signIn(account);

  ASSERT_TRUE(result.account.has_value()) << (result.message ? result.message->toStdString() : "no message");
  EXPECT_EQ(result.account->email, kEmail);
  EXPECT_FALSE(result.failure.has_value());

  // The service saw the label whole, and the verifier of the challenge it was shown.
  EXPECT_EQ(m_stand.lastLabel(), kLabel);
  // Stops the test before at(0) would read past the end of an empty list.
  ASSERT_EQ(m_stand.redeemed().size(), 1);
  const QUrl authorize(m_browser.opened().value(0));
  EXPECT_EQ(m_stand.redeemed().at(0).challenge, queryValue(authorize, QStringLiteral("challenge")));
  // The challenge went out through the browser and the verifier with the token request; hashing
  // the one must give the other, or the service could not tie the two requests together.
  EXPECT_EQ(s256(m_stand.redeemed().at(0).verifier), m_stand.redeemed().at(0).challenge);
  const QJsonObject redeem = m_service->requestsTo(QStringLiteral("/device/token/")).value(0).json();
  EXPECT_EQ(redeem.value("label").toString(), kLabel);
  // The device has no token yet at this point, so the grant and the verifier are what it has to
  // show.
  EXPECT_FALSE(m_service->requestsTo(QStringLiteral("/device/token/")).value(0).hasHeader("authorization"));

  // The task may finish before the browser has received its page, so the status and the page are
  // read after this wait.
  ASSERT_TRUE(m_browser.waitForPage());
  EXPECT_EQ(m_browser.status(), 200);
  EXPECT_EQ(m_browser.page(), QString::fromUtf8(signInResultPage(true)));

  ASSERT_EQ(m_stand.issuedTokens().size(), 1);
  EXPECT_EQ(storedToken(), m_stand.issuedTokens().at(0));
  EXPECT_EQ(runTask(account.bearer()), m_stand.issuedTokens().at(0));
  EXPECT_EQ(runTask(account.bearerFunction()()), m_stand.issuedTokens().at(0));
  EXPECT_EQ(setting(VantorelAccount::kEmailKey), kEmail);
  EXPECT_EQ(setting(VantorelAccount::kPendingKey), QString());
  EXPECT_FALSE(account.hasPendingSignIn());
}

// Builds the address from a flow made by hand, so no listener or browser takes part and the
// redirect address is just a value to encode.
TEST_F(AccountTest, AuthorizeUrlEncodesEveryValueInFull) {
  VantorelAccount account(m_settings, options());
  SignInFlow flow = SignInFlow::start(QStringLiteral("A+B & C=D/é?"), QUrl(QStringLiteral("http://127.0.0.1:9/signed-in")),
                                      m_clock.now());
  const QUrl url = account.authorizeUrl(flow);
  EXPECT_TRUE(url.toString(QUrl::FullyEncoded).startsWith(m_service->origin() + QStringLiteral("/device/authorize/?challenge=")));
  // Checks the raw text, because decoding could hide a character left bare. The plus must become
  // %2B, the space %20, the ampersand %26, the equals sign %3D, the slash %2F, the question mark
  // %3F, and é its two UTF-8 bytes %C3%A9.
  EXPECT_TRUE(url.toString(QUrl::FullyEncoded).contains(QStringLiteral("label=A%2BB%20%26%20C%3DD%2F%C3%A9%3F")));
  EXPECT_EQ(queryValue(url, QStringLiteral("challenge")), flow.challenge());
  EXPECT_EQ(queryValue(url, QStringLiteral("state")), flow.state);
  EXPECT_EQ(queryValue(url, QStringLiteral("redirect_uri")), QStringLiteral("http://127.0.0.1:9/signed-in"));
}

// Returns the browser may come back with, made from the authorisation address.
QUrl returnWith(const QUrl& authorize, const std::optional<QString>& state, const std::optional<QString>& grant) {
  // Starting from redirect_uri keeps the port and path of the listener that is really open.
  QUrl back(queryValue(authorize, QStringLiteral("redirect_uri")));
  QUrlQuery query;
  // An absent optional leaves the parameter out altogether, while an empty string adds it without
  // a value; the tests need both forms.
  if (state) query.addQueryItem(QStringLiteral("state"), *state);
  if (grant) query.addQueryItem(QStringLiteral("grant"), *grant);
  back.setQuery(query);
  return back;
}

TEST_F(AccountTest, ReturnsOfThisSignInWithoutAGrantFailAndEndIt) {
  const struct {
    const char* name;
    bool rightState;
    std::optional<QString> grant;
    bool keepsPending;
  } cases[] = {
      {"no grant", true, std::nullopt, false},
      {"empty grant", true, QString(), false},
  };
  // The browser and account are new in each round, but the settings, keyring and service are
  // shared. The checks for no token, no e-mail and no token request thus cover the earlier rounds
  // too.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrowser browser;
    VantorelAccount account(m_settings, options(browser.opener([&](const QUrl& authorize) {
      const QString state = queryValue(authorize, QStringLiteral("state"));
      return returnWith(authorize, c.rightState ? state : state + QStringLiteral("x"), c.grant);
    })));
    const PairResult result = signIn(account);
    EXPECT_EQ(result.failure, PairFailure::signInFailed);
    EXPECT_FALSE(result.account.has_value());
    EXPECT_EQ(tokenRequests(), 0);
    ASSERT_TRUE(browser.waitForPage());
    EXPECT_EQ(browser.page(), QString::fromUtf8(signInResultPage(false)));
    EXPECT_EQ(account.hasPendingSignIn(), c.keepsPending);
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_EQ(setting(VantorelAccount::kEmailKey), QStringLiteral("<none>"));
  }
}

// Where the service's authorisation page sends the browser, without going there.
QUrl redirectTarget(const QUrl& authorize) {
  QNetworkAccessManager network;
  QNetworkRequest request(authorize);
  // Without the manual policy the network manager could follow the redirect and call the listener
  // itself, completing the sign-in before the test has looked at the address.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Declared after the manager, so the reply is destroyed first.
  std::unique_ptr<QNetworkReply> reply(network.get(request));
  // Waiting this way keeps the event loop running, which the reply needs in order to finish. On a
  // timeout the empty address has no grant, and the caller's check for one fails.
  if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 60000)) return {};
  return reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
}

// Any program on the computer can call the listener while the sign-in waits:
// a return with another state, with none, or with no query at all is shown
// the failure page and the sign-in goes on waiting, so the browser's own
// return, coming after them, still signs in.
TEST_F(AccountTest, ForgedReturnsGetTheFailurePageAndTheRightOneStillSignsIn) {
  FakeBrowser browser;
  // Filled in by the opener below, so that the test can later find the listener's port and ask the
  // service for the true return.
  QUrl authorizeSeen;
  VantorelAccount account(m_settings, options(browser.opener([&](const QUrl& authorize) {
    authorizeSeen = authorize;
    return returnWith(authorize, QStringLiteral("not-the-state"), QStringLiteral("g"));
  })));
  // The task starts running at this call and is kept, not awaited; it moves on whenever a later
  // wait runs the event loop.
  QCoro::Task<PairResult> signingIn = account.signIn(kLabel, SignInRedirect::forThisPlatform());
  ASSERT_TRUE(browser.waitForPage());
  EXPECT_EQ(browser.page(), QString::fromUtf8(signInResultPage(false)));
  const QUrl listener(queryValue(authorizeSeen, QStringLiteral("redirect_uri")));
  // No query, no state and an empty state; a wrong state was already sent by the fake browser. Two
  // of these three carry a grant, which must not be enough on its own.
  for (const char* forged : {"/signed-in", "/signed-in?grant=g", "/signed-in?state=&grant=g"}) {
    SCOPED_TRACE(forged);
    const HttpReply page = runTask(IoHttpTransport(60s).get(
        QUrl(QStringLiteral("http://127.0.0.1:%1").arg(listener.port()) + QLatin1String(forged))));
    // The failure page is also served with status 200, so the body is what tells the two pages
    // apart.
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, QString::fromUtf8(signInResultPage(false)));
  }
  // Still waiting after four forged returns, with the pending flow kept and no grant passed on to
  // the service.
  EXPECT_FALSE(signingIn.isReady());
  EXPECT_TRUE(account.hasPendingSignIn());
  EXPECT_EQ(tokenRequests(), 0);

  // The browser's own return, as the service makes it.
  const QUrl back = redirectTarget(authorizeSeen);
  ASSERT_FALSE(queryValue(back, QStringLiteral("grant")).isEmpty()) << back.toString().toStdString();
  const HttpReply page = runTask(IoHttpTransport(60s).get(back));
  EXPECT_EQ(page.body, QString::fromUtf8(signInResultPage(true)));
  // The task can be moved but not copied, and it is handed over here to be run to its end.
  const PairResult result = runTask(std::move(signingIn));
  ASSERT_TRUE(result.account.has_value());
  EXPECT_EQ(result.account->email, kEmail);
  EXPECT_FALSE(account.hasPendingSignIn());
  EXPECT_EQ(storedToken(), m_stand.issuedTokens().value(0));
  // Three of the forged returns had a grant, yet the service was asked once, for the true one.
  EXPECT_EQ(tokenRequests(), 1);
}

// Only forged returns: the sign-in ends when its time runs out, as one the
// browser never came back from.
TEST_F(AccountTest, OnlyForgedReturnsEndTheSignInWhenItsTimeRunsOut) {
  FakeBrowser browser;
  VantorelAccount::Options shortWait = options(browser.opener([&](const QUrl& authorize) {
    return returnWith(authorize, QStringLiteral("forged"), QStringLiteral("g"));
  }));
  // Long enough for the forged return to be answered before the wait ends, since the failure page
  // is checked below.
  shortWait.browserWait = 2s;
  VantorelAccount account(m_settings, std::move(shortWait));
  // The result is cancelled and not signInFailed: a forged return does not decide how the sign-in
  // ends.
  EXPECT_EQ(signIn(account).failure, PairFailure::cancelled);
  ASSERT_TRUE(browser.waitForPage());
  EXPECT_EQ(browser.page(), QString::fromUtf8(signInResultPage(false)));
  EXPECT_EQ(tokenRequests(), 0);
  EXPECT_FALSE(account.hasPendingSignIn());
}

TEST_F(AccountTest, AReturnAfterTenMinutesFailsWithoutAskingTheService) {
  FakeBrowser browser;
  const auto opener = browser.opener();
  VantorelAccount account(m_settings, options([&, opener](QString address) {
    // Moving the clock inside the opener puts the jump after the flow was started and before its
    // return arrives. The flow is then 601 seconds old, one second past the limit of 600, although
    // its state and grant are right.
    m_clock.advance(601 * test::SettableClock::kSecond);
    return opener(std::move(address));
  }));
  const PairResult result = signIn(account);
  EXPECT_EQ(result.failure, PairFailure::signInFailed);
  EXPECT_EQ(tokenRequests(), 0);
  EXPECT_FALSE(account.hasPendingSignIn());
  ASSERT_TRUE(browser.waitForPage());
  EXPECT_EQ(browser.page(), QString::fromUtf8(signInResultPage(false)));
}

// The status picks the failure and the body can add a message. A 409 or 500 passes on its text
// untrimmed, but a blank or non-text message counts as none, and a 429 drops its text. A 200
// without a usable token counts as unreachable, not as a refusal.
TEST_F(AccountTest, RefusalsOfTheTokenRequestBecomeFailuresWithTheServicesMessage) {
  const struct {
    const char* name;
    StandInReply reply;
    PairFailure failure;
    std::optional<QString> message;
  } cases[] = {
      {"409 blank message", StandInReply::json(409, QJsonObject{{"message", "  \t "}}), PairFailure::deviceLimit,
       std::nullopt},
      {"409 with message", StandInReply::json(409, QJsonObject{{"message", " All five devices are in use. "}}),
       PairFailure::deviceLimit, QStringLiteral(" All five devices are in use. ")},
      {"409 message not text", StandInReply::json(409, QJsonObject{{"message", 5}}), PairFailure::deviceLimit,
       std::nullopt},
      {"429", StandInReply::json(429, QJsonObject{{"message", "Slow down."}}), PairFailure::tooMany, std::nullopt},
      {"500 with message", StandInReply::json(500, QJsonObject{{"message", "Broken."}}), PairFailure::signInFailed,
       QStringLiteral("Broken.")},
      {"500 not json", StandInReply::text(500, "<html>oops</html>", "text/html"), PairFailure::signInFailed,
       std::nullopt},
      {"200 empty token", StandInReply::json(200, QJsonObject{{"token", ""}, {"email", "a@b.c"}}),
       PairFailure::unreachable, std::nullopt},
      {"200 token not text", StandInReply::json(200, QJsonObject{{"token", 12}}), PairFailure::unreachable,
       std::nullopt},
      {"200 not an object", StandInReply::json(200, QJsonArray{"token"}), PairFailure::unreachable, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_stand.scriptToken(c.reply);
    FakeBrowser browser;
    VantorelAccount account(m_settings, options(browser.opener()));
    const PairResult result = signIn(account);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_EQ(result.message, c.message);
    EXPECT_FALSE(result.account.has_value());
    // The keyring and settings are shared by all the rounds, so one refusal that stored anything
    // would also fail the rounds after it.
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_EQ(setting(VantorelAccount::kEmailKey), QStringLiteral("<none>"));
    EXPECT_FALSE(account.hasPendingSignIn());
    ASSERT_TRUE(browser.waitForPage());
    EXPECT_EQ(browser.page(), QString::fromUtf8(signInResultPage(false)));
  }
}

TEST_F(AccountTest, ATokenRequestLeftUnansweredIsUnreachable) {
  m_stand.scriptToken(StandInReply::neverAnswer());
  VantorelAccount::Options shortLimit = options();
  // The limit that ends this sign-in is the transport's 300 ms; the browser has already come back,
  // so browserWait plays no part.
  shortLimit.transport = std::make_shared<IoHttpTransport>(300ms);
  VantorelAccount account(m_settings, std::move(shortLimit));
  const PairResult result = signIn(account);
  EXPECT_EQ(result.failure, PairFailure::unreachable);
  EXPECT_FALSE(result.message.has_value());
  EXPECT_EQ(storedToken(), std::nullopt);
  ASSERT_TRUE(m_browser.waitForPage());
  EXPECT_EQ(m_browser.page(), QString::fromUtf8(signInResultPage(false)));
}

TEST_F(AccountTest, OnALockedKeyringSignInFailsAndTheServiceForgetsTheToken) {
  test::LockedKeyring locked;
  // With an open keyring the sign-in would succeed, so the test stops here unless the lock really
  // holds.
  ASSERT_TRUE(locked.locked());
  VantorelAccount account(m_settings, options());
  const PairResult result = signIn(account);
  EXPECT_EQ(result.failure, PairFailure::signInFailed);
  EXPECT_EQ(result.message, kStorageMessage);
  EXPECT_FALSE(result.account.has_value());
  EXPECT_EQ(setting(VantorelAccount::kEmailKey), QStringLiteral("<none>"));
  ASSERT_EQ(m_stand.issuedTokens().size(), 1);
  // The token was issued before storing it failed. It has to be given back, or the service would
  // go on listing a device that has no token to use.
  EXPECT_EQ(m_stand.unpairedTokens(), m_stand.issuedTokens());
  EXPECT_EQ(runTask(account.bearer()), std::nullopt);
  ASSERT_TRUE(m_browser.waitForPage());
  EXPECT_EQ(m_browser.page(), QString::fromUtf8(signInResultPage(false)));
}

TEST_F(AccountTest, WithoutABrowserOrAReturnNothingStaysPending) {
  {
    SCOPED_TRACE("no browser");
    VantorelAccount account(m_settings, options([](QString) -> QCoro::Task<bool> { co_return false; }));
    const PairResult result = signIn(account);
    EXPECT_EQ(result.failure, PairFailure::noBrowser);
    // The empty value shows that the flow was recorded before the browser was tried and blanked
    // when that failed.
    EXPECT_EQ(setting(VantorelAccount::kPendingKey), QString());
  }
  {
    SCOPED_TRACE("the browser never comes back");
    // An opener that reports success but never visits the address, so that the 200 ms wait is what
    // ends the sign-in.
    VantorelAccount::Options waiting = options([](QString) -> QCoro::Task<bool> { co_return true; });
    waiting.browserWait = 200ms;
    VantorelAccount account(m_settings, std::move(waiting));
    const PairResult result = signIn(account);
    EXPECT_EQ(result.failure, PairFailure::cancelled);
    EXPECT_FALSE(result.message.has_value());
    EXPECT_EQ(setting(VantorelAccount::kPendingKey), QString());
  }
  EXPECT_EQ(tokenRequests(), 0);
}

// A redirect whose listener cannot start.
class UnopenableRedirect final : public SignInRedirect {
 public:
  // The co_return after the throw is never reached, but it makes this function a coroutine. The
  // exception is therefore kept in the task and rethrown where open is awaited, not thrown by the
  // call itself.
  QCoro::Task<QUrl> open() override {
    throw std::runtime_error("no port");
    co_return QUrl();
  }
  QCoro::Task<std::optional<SignInArrival>> next(std::chrono::milliseconds) override { co_return std::nullopt; }
  QCoro::Task<> close() override { co_return; }
};

TEST_F(AccountTest, AListenerThatCannotStartIsNoBrowser) {
  VantorelAccount account(m_settings, options());
  const PairResult result = runTask(account.signIn(kLabel, std::make_shared<UnopenableRedirect>()));
  EXPECT_EQ(result.failure, PairFailure::noBrowser);
  // The listener has to be open before the browser, because its address is part of the address the
  // browser is given.
  EXPECT_TRUE(m_browser.opened().isEmpty());
  EXPECT_FALSE(account.hasPendingSignIn());
}

// Both accounts use the same settings and so the same pending key: the second sign-in overwrites
// the flow of the first. When the first gives up after 300 ms it may clear the key only if the
// flow there is its own.
TEST_F(AccountTest, AnEarlierSignInGivingUpLeavesALaterOnesPendingFlow) {
  VantorelAccount::Options first = options([](QString) -> QCoro::Task<bool> { co_return true; });
  first.browserWait = 300ms;
  VantorelAccount firstAccount(m_settings, std::move(first));
  VantorelAccount secondAccount(m_settings, options([](QString) -> QCoro::Task<bool> { co_return true; }));

  QCoro::Task<PairResult> firstTry = firstAccount.signIn(kLabel, SignInRedirect::forThisPlatform());
  // Kept in a variable so that the test can close this listener later.
  auto secondRedirect = SignInRedirect::forThisPlatform();
  QCoro::Task<PairResult> secondTry = secondAccount.signIn(kLabel, secondRedirect);
  // No event loop runs between the call above and this read, so signIn must record its flow before
  // it first waits.
  const std::optional<SignInFlow> second = SignInFlow::decode(setting(VantorelAccount::kPendingKey));
  ASSERT_TRUE(second.has_value());

  EXPECT_EQ(runTask(std::move(firstTry)).failure, PairFailure::cancelled);
  const std::optional<SignInFlow> still = SignInFlow::decode(setting(VantorelAccount::kPendingKey));
  ASSERT_TRUE(still.has_value());
  EXPECT_EQ(still->state, second->state);

  // Closing the listener ends the second wait at once, with the same result as a timeout, instead
  // of leaving the test to sit through the full 60 seconds.
  runTask(secondRedirect->close());
  EXPECT_EQ(runTask(std::move(secondTry)).failure, PairFailure::cancelled);
  EXPECT_FALSE(secondAccount.hasPendingSignIn());
}

TEST_F(AccountTest, RefreshRecordsTheAccountAndForgetsADeviceTheServiceNoLongerKnows) {
  VantorelAccount account(m_settings, options());
  EXPECT_EQ(runTask(account.refresh()), std::nullopt);  // signed out: nothing is sent
  EXPECT_TRUE(m_service->requestsTo(QStringLiteral("/device/me/")).isEmpty());

  ASSERT_TRUE(signIn(account).account.has_value());
  const QString token = m_stand.issuedTokens().value(0);
  // An outdated address is planted so that the next refresh has something visible to replace.
  m_settings.setText(VantorelAccount::kEmailKey, QStringLiteral("old@example.org"));
  EXPECT_EQ(runTask(account.refresh()), AccountState{kEmail});
  EXPECT_EQ(setting(VantorelAccount::kEmailKey), kEmail);
  EXPECT_EQ(m_service->requestsTo(QStringLiteral("/device/me/")).value(0).header("authorization"),
            "Bearer " + token.toUtf8());

  m_stand.scriptMe(StandInReply::json(200, QJsonObject{}));  // no e-mail given
  // An object without an e-mail still counts as an answer: the account state is present but blank,
  // and the stored address is blanked with it.
  EXPECT_EQ(runTask(account.refresh()), AccountState{QString()});
  EXPECT_EQ(setting(VantorelAccount::kEmailKey), QString());
  // Put back so that the loop below can tell an untouched address from a cleared one.
  m_settings.setText(VantorelAccount::kEmailKey, kEmail);

  // A server error, a body that is not JSON and a 403 each give no account but leave the token and
  // address alone. Otherwise a passing fault at the service would sign the device out.
  for (StandInReply unchanged : {StandInReply::json(503, QJsonObject{{"message", "Down."}}),
                                 StandInReply::text(200, "not json"), StandInReply::json(403, QJsonObject{})}) {
    m_stand.scriptMe(unchanged);
    EXPECT_EQ(runTask(account.refresh()), std::nullopt);
    EXPECT_EQ(storedToken(), token);
    EXPECT_EQ(setting(VantorelAccount::kEmailKey), kEmail);
  }

  // Unlike the 403 above, a 401 means the service does not accept the token, so the local sign-in
  // is dropped.
  m_stand.scriptMe(StandInReply::json(401, QJsonObject{}));
  EXPECT_EQ(runTask(account.refresh()), std::nullopt);
  EXPECT_EQ(storedToken(), std::nullopt);
  EXPECT_EQ(setting(VantorelAccount::kEmailKey), QString());
}

TEST_F(AccountTest, SignOutUnpairsAndClearsTheLocalState) {
  VantorelAccount account(m_settings, options());
  ASSERT_TRUE(signIn(account).account.has_value());
  const QString token = m_stand.issuedTokens().value(0);
  // Both cursors get a value first, because clearing keys that were never set would prove nothing.
  m_settings.setText(VantorelAccount::kSavedCursorKey, QStringLiteral("41"));
  m_settings.setText(VantorelAccount::kFilingCursorKey, QStringLiteral("42"));

  runTask(account.signOut());
  EXPECT_EQ(m_stand.unpairedTokens(), QStringList{token});
  EXPECT_EQ(storedToken(), std::nullopt);
  for (const QString& key : {VantorelAccount::kEmailKey, VantorelAccount::kSavedCursorKey,
                             VantorelAccount::kFilingCursorKey})
    EXPECT_EQ(setting(key), QString()) << key.toStdString();

  // Signed out already: nothing to unpair, and still no failure.
  runTask(account.signOut());
  // Still one request after two sign-outs: with no stored token the second has nothing to send.
  EXPECT_EQ(m_service->requestsTo(QStringLiteral("/device/unpair/")).size(), 1);
}

TEST_F(AccountTest, SignOutWithTheServiceGoneStillClearsEverything) {
  VantorelAccount account(m_settings, options());
  ASSERT_TRUE(signIn(account).account.has_value());
  m_settings.setText(VantorelAccount::kSavedCursorKey, QStringLiteral("41"));
  m_settings.setText(VantorelAccount::kFilingCursorKey, QStringLiteral("42"));

  // The account copied the origin into its options earlier, so it goes on calling an address where
  // nobody answers.
  m_service.reset();  // nothing listens at the origin any more
  runTask(account.signOut());
  EXPECT_EQ(storedToken(), std::nullopt);
  for (const QString& key : {VantorelAccount::kEmailKey, VantorelAccount::kSavedCursorKey,
                             VantorelAccount::kFilingCursorKey})
    EXPECT_EQ(setting(key), QString()) << key.toStdString();
}

TEST_F(AccountTest, TwoDevicesPairWithOneAccountAndKeepTheirOwnTokens) {
  VantorelAccount laptop(m_settings, options());
  ASSERT_TRUE(signIn(laptop, QStringLiteral("Laptop")).account.has_value());

  // The second device needs a library and a keyring entry of its own, since the e-mail, the
  // pending flow and the token would otherwise be shared with the first.
  QTemporaryDir otherDir;
  CartolanDatabase otherDatabase = CartolanDatabase::open(otherDir.filePath(QStringLiteral("library.db")));
  SettingsRepository otherSettings(otherDatabase.connection());
  VantorelAccount::Options desktopOptions = options(FakeBrowser().opener());
  const QString desktopKeychain = TestKeyring::freshService();
  // Replaces the store that options() opened on m_keychain; with that one, the desktop's token
  // would overwrite the laptop's.
  desktopOptions.tokens = std::make_shared<SecureTokenStore>(SecureStorage(desktopKeychain));
  VantorelAccount desktop(otherSettings, std::move(desktopOptions));
  ASSERT_TRUE(runTask(desktop.signIn(QStringLiteral("Desktop"), SignInRedirect::forThisPlatform())).account);

  ASSERT_EQ(m_stand.issuedTokens().size(), 2);
  EXPECT_EQ(runTask(laptop.bearer()), m_stand.issuedTokens().at(0));
  EXPECT_EQ(runTask(desktop.bearer()), m_stand.issuedTokens().at(1));

  runTask(laptop.signOut());
  EXPECT_EQ(runTask(laptop.bearer()), std::nullopt);
  // The service still knows the desktop after the laptop has left, so signing out unpairs one
  // token and not the whole account.
  EXPECT_EQ(runTask(desktop.refresh()), AccountState{kEmail});
}

}  // namespace
}  // namespace cartolan
