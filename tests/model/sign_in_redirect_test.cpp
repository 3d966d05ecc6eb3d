// The local half of the browser sign-in: PKCE values, the stored pending flow
// and its expiry, and the loopback listener the browser comes back to, talked
// to over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <chrono>

#include "model/sign_in_flow.h"
#include "model/sign_in_redirect.h"
#include "search/io_http_transport.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::runTask;

constexpr qint64 kStart = 1'780'000'000'000;  // 2026-05-28 20:26:40 UTC

TEST(Pkce, ChallengeOfTheRfc7636Verifier) {
  EXPECT_EQ(pkceChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

TEST(Pkce, TokensAreUrlSafeAndSizedByTheirBytes) {
  static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]*$"));
  for (const auto& [bytes, length] : {std::pair{32, 43}, std::pair{16, 22}}) {
    for (int round = 0; round < 50; ++round) {  // so "+", "/" and "=" would have had their chance
      const QString token = randomUrlToken(bytes);
      EXPECT_EQ(token.size(), length) << token.toStdString();
      EXPECT_TRUE(urlSafe.match(token).hasMatch()) << token.toStdString();
    }
  }
  EXPECT_NE(randomUrlToken(32), randomUrlToken(32));
}

TEST(SignInFlow, StartsWithFreshValuesAndSurvivesItsStoredForm) {
  const QUrl redirect(QStringLiteral("http://127.0.0.1:45678/signed-in"));
  const SignInFlow flow = SignInFlow::start(QStringLiteral("Anna \"&\" Bo\u2019s PC+1"), redirect, kStart + 123);
  EXPECT_EQ(flow.verifier.size(), 43);
  EXPECT_EQ(flow.state.size(), 22);
  EXPECT_EQ(flow.challenge(), pkceChallenge(flow.verifier));

  const QString stored = flow.encode();
  const QJsonObject object = QJsonDocument::fromJson(stored.toUtf8()).object();
  EXPECT_EQ(object.keys(), (QStringList{"label", "redirect_uri", "started_at", "state", "verifier"}));
  EXPECT_EQ(object.value("started_at").toString(), QStringLiteral("2026-05-28T20:26:40.123Z"));
  EXPECT_EQ(object.value("redirect_uri").toString(), redirect.toString());
  const std::optional<SignInFlow> back = SignInFlow::decode(stored);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, flow);
}

TEST(SignInFlow, ReadsStartTimesWithAnyOffsetAsUtc) {
  SignInFlow flow = SignInFlow::start(QStringLiteral("PC"), QUrl(QStringLiteral("http://127.0.0.1:1/signed-in")), 0);
  QJsonObject object = QJsonDocument::fromJson(flow.encode().toUtf8()).object();
  object.insert("started_at", "2026-05-28T22:26:40.5+02:00");
  const auto decoded = SignInFlow::decode(QString::fromUtf8(QJsonDocument(object).toJson()));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->startedAt, kStart + 500);
}

TEST(SignInFlow, UnreadableStoredFormsAreNone) {
  const QString good = SignInFlow::start(QStringLiteral("PC"), QUrl(QStringLiteral("http://127.0.0.1:1/signed-in")), kStart)
                           .encode();
  QJsonObject object = QJsonDocument::fromJson(good.toUtf8()).object();
  const auto without = [&](const char* key) {
    QJsonObject copy = object;
    copy.remove(QLatin1String(key));
    return QString::fromUtf8(QJsonDocument(copy).toJson());
  };
  const auto with = [&](const char* key, const QJsonValue& value) {
    QJsonObject copy = object;
    copy.insert(QLatin1String(key), value);
    return QString::fromUtf8(QJsonDocument(copy).toJson());
  };
  for (const QString& text : {QString(), QStringLiteral("not json"), QStringLiteral("[1, 2]"), QStringLiteral("\"text\""),
                              without("label"), without("verifier"), with("state", 7), with("label", QJsonValue()),
                              with("started_at", "yesterday"), with("started_at", 1780000000000.0)})
    EXPECT_FALSE(SignInFlow::decode(text).has_value()) << text.toStdString();
}

TEST(SignInFlow, ExpiresAfterTenMinutesOrWhenItStartsInTheFuture) {
  SignInFlow flow;
  flow.startedAt = kStart;
  const struct {
    qint64 offsetMs;
    bool expired;
  } cases[] = {{0, false},       {600'000, false}, {600'001, true},  {-60'000, false},
               {-60'001, true},  {-61'000, true},  {3'600'000, true}};
  for (const auto& c : cases) EXPECT_EQ(flow.expiredAt(kStart + c.offsetMs), c.expired) << c.offsetMs;
}

TEST(SignInResultPage, HoldsTheHeadAndTheBodyForTheOutcome) {
  const QByteArray head =
      "<!doctype html><meta charset=\"utf-8\"><title>Cartolan</title><body style=\"font:18px "
      "system-ui,sans-serif;margin:15vh auto;max-width:34em;padding:0 1em\">";
  EXPECT_EQ(signInResultPage(true),
            head + "<h1>Cartolan is signed in</h1><p>You can close this tab and go back to Cartolan.</p>");
  EXPECT_EQ(signInResultPage(false), head +
                                         "<h1>Cartolan could not finish signing in</h1><p>Go back to Cartolan to "
                                         "see why, and try again from there.</p>");
}

// A browser's request to the listener, running while the test goes on.
struct PendingGet {
  explicit PendingGet(QUrl address) : task(transport.get(std::move(address))) {}
  IoHttpTransport transport{60s};
  QCoro::Task<HttpReply> task;
};

HttpReply get(const QUrl& address) { return runTask(IoHttpTransport(60s).get(address)); }

QUrl at(const QUrl& redirect, const QString& pathAndQuery) {
  return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(redirect.port()) + pathAndQuery);
}

TEST(LoopbackSignInRedirect, HoldsTheFirstReturnUntilAnsweredAndRefusesTheRest) {
  for (const bool ok : {true, false}) {
    LoopbackSignInRedirect redirect;
    const QUrl address = runTask(redirect.open());
    EXPECT_EQ(address.toString(), QStringLiteral("http://127.0.0.1:%1/signed-in").arg(address.port()));
    EXPECT_GT(address.port(), 0);

    // Requests that are not the return get 404 and deliver nothing.
    EXPECT_EQ(get(at(address, "/favicon.ico")).status, 404);
    EXPECT_EQ(runTask(IoHttpTransport(60s).post(at(address, "/signed-in?state=s&grant=g"), {}, {})).status, 404);

    PendingGet browser(at(address, "/signed-in?state=abc_-1&grant=g%2B7"));
    const std::optional<SignInArrival> arrival = runTask(redirect.next(60s));
    ASSERT_TRUE(arrival.has_value());
    EXPECT_EQ(arrival->uri.toString(QUrl::FullyEncoded),
              QStringLiteral("http://127.0.0.1:%1/signed-in?state=abc_-1&grant=g%2B7").arg(address.port()));

    // A second return of the same address is refused while the first waits.
    EXPECT_EQ(get(at(address, "/signed-in?state=abc_-1&grant=g%2B7")).status, 404);
    QTest::qWait(100);
    EXPECT_FALSE(browser.task.isReady()) << "the browser was answered before the sign-in finished";

    runTask(arrival->respond(ok));
    const HttpReply page = runTask(std::move(browser.task));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, QString::fromUtf8(signInResultPage(ok)));
    runTask(redirect.close());
    runTask(redirect.close());  // twice is harmless
  }
}

TEST(LoopbackSignInRedirect, WaitEndsWithNoneOnTimeOutAndOnClose) {
  LoopbackSignInRedirect unopened;
  EXPECT_FALSE(runTask(unopened.next(600s)).has_value());
  runTask(unopened.close());  // before open()

  LoopbackSignInRedirect quiet;
  runTask(quiet.open());
  EXPECT_FALSE(runTask(quiet.next(200ms)).has_value());

  LoopbackSignInRedirect closing;
  const QUrl address = runTask(closing.open());
  QCoro::Task<std::optional<SignInArrival>> waiting = closing.next(600s);
  EXPECT_FALSE(waiting.isReady());
  runTask(closing.close());
  // Ended by close(), not by its 600 s: a few turns of the event loop at most.
  ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.isReady(); }, 60000)) << "close() left the wait running";
  EXPECT_FALSE(runTask(std::move(waiting)).has_value());
  // Closed means the port no longer answers.
  EXPECT_THROW(runTask(IoHttpTransport(60s).get(address)), HttpTransportError);
}

TEST(LoopbackSignInRedirect, ClosingWhileTheBrowserWaitsDropsItsConnection) {
  LoopbackSignInRedirect redirect;
  const QUrl address = runTask(redirect.open());
  PendingGet browser(at(address, "/signed-in?state=s&grant=g"));
  std::optional<SignInArrival> arrival = runTask(redirect.next(60s));
  ASSERT_TRUE(arrival.has_value());
  runTask(redirect.close());
  EXPECT_THROW(runTask(std::move(browser.task)), HttpTransportError);
  runTask(arrival->respond(true));  // too late: nothing to answer, and no crash
}

}  // namespace
}  // namespace cartolan
