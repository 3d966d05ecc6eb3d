// The local half of the browser sign-in: PKCE values, the stored pending flow
// and its expiry, and the loopback listener the browser comes back to, talked
// to over real HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <memory>
#include <vector>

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

    // A second return waits its turn while the first is judged: the first may
    // be forged by any program on the computer.
    PendingGet second(at(address, "/signed-in?state=second"));
    QTest::qWait(100);
    EXPECT_FALSE(browser.task.isReady()) << "the browser was answered before the sign-in finished";
    EXPECT_FALSE(second.task.isReady());

    runTask(arrival->respond(ok));
    const HttpReply page = runTask(std::move(browser.task));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, QString::fromUtf8(signInResultPage(ok)));
    if (ok) {
      // Signed in: the waiting return and any later one are refused.
      EXPECT_EQ(runTask(std::move(second.task)).status, 404);
      EXPECT_EQ(get(at(address, "/signed-in?state=abc_-1&grant=g%2B7")).status, 404);
    } else {
      // Not this sign-in's: the next return is handed over.
      const std::optional<SignInArrival> next = runTask(redirect.next(60s));
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->uri.toString(QUrl::FullyEncoded),
                QStringLiteral("http://127.0.0.1:%1/signed-in?state=second").arg(address.port()));
      runTask(next->respond(false));
      EXPECT_EQ(runTask(std::move(second.task)).body, QString::fromUtf8(signInResultPage(false)));
    }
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

// A raw connection to the listener, as any program on the computer may open.
struct RawClient {
  explicit RawClient(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
  bool connected() { return socket.waitForConnected(60000); }
  bool closedByListener() const { return socket.state() == QAbstractSocket::UnconnectedState; }
  // Writes `bytes` in pieces until all went or the listener closed the
  // connection; gives the bytes that went.
  qint64 pour(const QByteArray& piece, qint64 bytes) {
    qint64 sent = 0;
    while (sent < bytes && !closedByListener()) {
      socket.write(piece);
      (void)QTest::qWaitFor([&] { return socket.bytesToWrite() == 0 || closedByListener(); }, 60000);
      sent += piece.size();
    }
    return sent;
  }
  QTcpSocket socket;
};

// A head that never ends, or a request line that never does, is cut off at a
// few kilobytes: the connection is dropped long before the sender is through
// (the loopback's own buffers hold a few megabytes at most), and a return
// coming after it is still handed over.
TEST(LoopbackSignInRedirect, AHeadThatNeverEndsIsCutOffAndTheListenerGoesOn) {
  constexpr qint64 kPoured = 64LL * 1024 * 1024;
  LoopbackSignInRedirect redirect;
  const QUrl address = runTask(redirect.open());
  const struct {
    const char* name;
    QByteArray lead;
    QByteArray piece;
  } cases[] = {
      {"a request line", "GET /signed-in?state=", QByteArray(64 * 1024, 'a')},
      {"a header", "GET /signed-in HTTP/1.1\r\nx-long: ", QByteArray(64 * 1024, 'b')},
      {"endless headers", "GET /signed-in HTTP/1.1\r\n", QByteArray("x-h: 1\r\n").repeated(8 * 1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(quint16(address.port()));
    ASSERT_TRUE(client.connected());
    client.socket.write(c.lead);
    const qint64 sent = client.pour(c.piece, kPoured);
    EXPECT_LT(sent, kPoured) << "the listener took everything it was sent";
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.closedByListener(); }, 60000));
  }
  PendingGet browser(at(address, "/signed-in?state=s&grant=g"));
  const std::optional<SignInArrival> arrival = runTask(redirect.next(60s));
  ASSERT_TRUE(arrival.has_value());
  EXPECT_EQ(arrival->uri.query(), QStringLiteral("state=s&grant=g"));
  runTask(arrival->respond(true));
  EXPECT_EQ(runTask(std::move(browser.task)).status, 200);
  runTask(redirect.close());
}

// A request with a body is no return; a body that goes on is not read.
TEST(LoopbackSignInRedirect, ABodyIsNeverKept) {
  LoopbackSignInRedirect redirect;
  const QUrl address = runTask(redirect.open());
  RawClient client(quint16(address.port()));
  ASSERT_TRUE(client.connected());
  client.socket.write("GET /signed-in?state=s HTTP/1.1\r\ncontent-length: 100000000\r\n\r\n");
  EXPECT_LT(client.pour(QByteArray(64 * 1024, 'c'), 64LL * 1024 * 1024), 64LL * 1024 * 1024);
  EXPECT_TRUE(QTest::qWaitFor([&] { return client.closedByListener(); }, 60000));
  EXPECT_FALSE(runTask(redirect.next(10ms)).has_value());
  runTask(redirect.close());
}

// A flood of connections that send nothing cannot keep the browser out: past
// a handful, the oldest idle one is dropped for the newcomer.
TEST(LoopbackSignInRedirect, AFloodOfIdleConnectionsCannotKeepTheReturnOut) {
  LoopbackSignInRedirect redirect;
  const QUrl address = runTask(redirect.open());
  std::vector<std::unique_ptr<RawClient>> flood;
  // More than the listener holds, but within the system's queue of
  // connections not yet taken (past it, a connection that looks made on the
  // client's side never reaches the listener at all).
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawClient>(quint16(address.port())));
  // Every one connected (and maybe dropped since); none still on its way.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& client : flood)
          if (client->socket.state() == QAbstractSocket::ConnectingState ||
              client->socket.state() == QAbstractSocket::HostLookupState)
            return false;
        return true;
      },
      60000));
  // The listener takes the whole flood in and holds at most a handful of it
  // open, whatever the machine's load: the rest it closed.
  const auto open = [&] {
    qsizetype n = 0;
    for (const auto& client : flood) n += client->closedByListener() ? 0 : 1;
    return n;
  };
  EXPECT_TRUE(QTest::qWaitFor([&] { return open() <= 16; }, 60000)) << open() << " still open";
  // With that handful held, the browser's return still gets through.
  PendingGet browser(at(address, "/signed-in?state=s&grant=g"));
  const std::optional<SignInArrival> arrival = runTask(redirect.next(60s));
  ASSERT_TRUE(arrival.has_value());
  runTask(arrival->respond(true));
  EXPECT_EQ(runTask(std::move(browser.task)).body, QString::fromUtf8(signInResultPage(true)));
  runTask(redirect.close());
}

}  // namespace
}  // namespace cartolan
