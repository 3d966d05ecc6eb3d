// What the user reads when an online search, an online answer or a share
// fails, for each kind of failure: a secure connection that cannot be
// trusted, a reply whose head, framing or lines cannot be read, an answer
// longer than a stream takes in, and a proxy that does not open the way to
// the service. The same hostile server answers them all, plain or over TLS.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>

#include <memory>

#include "answer/answer_controller.h"
#include "answer/vantorel_answer.h"
#include "search/share_link.h"
#include "search/vantorel_source.h"
#include "support/connect_proxy.h"
#include "support/hostile_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::HostileHttpServer;
using test::HostileReply;
using test::runTask;

const QString kSearchUnreadable = QStringLiteral("Vantorel sent something unreadable.");
const QString kAnswerUnreadable =
    QStringLiteral("Vantorel sent something unreadable. Your search results are still here.");
const QString kSearchUntrusted =
    QStringLiteral("The secure connection to Vantorel could not be trusted. Your own files are unaffected.");
const QString kAnswerUntrusted =
    QStringLiteral("The secure connection to Vantorel could not be trusted. Your search results are still here.");
const QString kShareUntrusted =
    QStringLiteral("The secure connection to Vantorel could not be trusted. Nothing was published.");
const QString kTooLong = QStringLiteral(
    "The answer is longer than this program takes in, so it stops here. What arrived is shown above.");

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }
const QByteArray kSources = line({{"type", "sources"}, {"answer", true}, {"results", QJsonArray{QJsonObject{{"title", "Log"}}}}});
const QByteArray kToken = line({{"type", "token"}, {"t", "word "}});

// The last result of a streamed search.
QCoro::Task<RetrievedResults> lastResult(QCoro::AsyncGenerator<RetrievedResults> results) {
  RetrievedResults last;
  for (auto it = co_await results.begin(); it != results.end(); co_await ++it) last = *it;
  co_return last;
}

QCoro::Task<std::optional<AnswerFailed>> answerFailure(std::shared_ptr<VantorelAnswer> composer) {
  AnswerController controller(QStringLiteral("When were ships seen?"));
  controller.setPassages({AnswerPassage{"Harbour log", "Ships were seen at dawn.", std::nullopt, false}});
  co_await controller.compose(composer);
  co_return controller.failure();
}

// Publishes an answer page on the service at `origin`, signed in.
QCoro::Task<ShareLinkResult> publishSomething(QString origin) {
  ShareLink link([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("token-1"); }, origin);
  co_return co_await link.publish(QStringLiteral("Ships were seen at dawn."), ShareMode::vantorel, false,
                                  QStringLiteral("When were ships seen?"), {});
}

// What the search screen is given to say: its message, or how the answer ended.
QString searchWords(const RetrievedResults& result) {
  if (result.message) return *result.message;
  if (result.tooLong) return QStringLiteral("(too long)");
  if (result.cutShort) return QStringLiteral("(cut short)");
  return QStringLiteral("(answer: %1)").arg(result.answer.value_or(QString()).left(20));
}

struct Kind {
  const char* name;
  QByteArray raw;  // the whole reply, head included, then the connection closes
  QString search;
  QString answer;
};

TEST(FailureWords, EachKindOfFailureSaysWhatHappened) {
  const QByteArray ok = "HTTP/1.1 200 OK\r\ncontent-type: application/x-ndjson\r\n";
  const QList<Kind> kinds{
      {"17 interim heads", QByteArray("HTTP/1.1 103 Early Hints\r\nlink: </a>\r\n\r\n").repeated(17) + ok + "\r\n" + kSources,
       kSearchUnreadable, kAnswerUnreadable},
      {"a head of 100 KB", ok + QByteArray("x-pad: " + QByteArray(1000, 'p') + "\r\n").repeated(100) + "\r\n" + kSources,
       kSearchUnreadable, kAnswerUnreadable},
      {"two lengths", ok + "content-length: 10\r\ncontent-length: 12\r\n\r\n" + kSources, kSearchUnreadable,
       kAnswerUnreadable},
      {"a bad chunk size", ok + "transfer-encoding: chunked\r\n\r\nzz\r\n" + kSources, kSearchUnreadable,
       kAnswerUnreadable},
      {"chunked twice", ok + "transfer-encoding: chunked, chunked\r\n\r\n" + kSources, kSearchUnreadable,
       kAnswerUnreadable},
      {"a redirect off the service", "HTTP/1.1 307 Temporary Redirect\r\nlocation: http://example.org/\r\ncontent-length: 0\r\n\r\n",
       kSearchUnreadable, kAnswerUnreadable},
      {"a line over 1 MiB before the sources", ok + "\r\n" + QByteArray(1024 * 1024 + 10, 'x') + "\n" + kSources,
       kSearchUnreadable, kAnswerUnreadable},
  };
  HostileHttpServer server;
  server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
  VantorelSource source([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                        [] { return QStringLiteral("device-7"); }, server.origin());
  auto composer = std::make_shared<VantorelAnswer>(
      "device-7", []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, server.origin());
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    server.route("/demo/query/", HostileReply::raw(kind.raw, {}, 0));
    server.route("/device/answer/", HostileReply::raw(kind.raw, {}, 0));
    EXPECT_EQ(searchWords(runTask(lastResult(source.searchStream(QStringLiteral("ships")).results))), kind.search);
    const std::optional<AnswerFailed> failure = runTask(answerFailure(composer));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, kind.answer);
  }
}

// An answer that goes on past the most a stream takes in: what came stands,
// and the words say it is too long, not to ask again.
TEST(FailureWords, AnAnswerPastTheStreamsLimitSaysItIsTooLong) {
  HostileHttpServer server;
  server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
  const StreamLimits small{StreamLimits::kWhole, 64 * 1024};
  server.route("/demo/query/", HostileReply::repeated(kSources, kToken, 1024 * 1024, test::Framing::chunked));
  server.route("/device/answer/", HostileReply::repeated("", kToken, 1024 * 1024, test::Framing::chunked));
  VantorelSource source([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                        [] { return QStringLiteral("device-7"); }, server.origin(), IoHttpTransport::kServiceTimeout,
                        small);
  const RetrievedResults result = runTask(lastResult(source.searchStream(QStringLiteral("ships")).results));
  EXPECT_TRUE(result.cutShort);
  EXPECT_TRUE(result.tooLong);
  EXPECT_TRUE(result.answer && result.answer->startsWith(QStringLiteral("word word")));
  EXPECT_EQ(searchWords(result), QStringLiteral("(too long)"));

  auto composer = std::make_shared<VantorelAnswer>(
      "device-7", []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, server.origin(),
      IoHttpTransport::kServiceTimeout, small);
  const std::optional<AnswerFailed> failure = runTask(answerFailure(composer));
  EXPECT_EQ(failure, (std::optional<AnswerFailed>(AnswerFailed{kTooLong, false})));
}

// A server whose certificate is not trusted: nothing is read, and the words
// say the secure connection could not be trusted.
TEST(FailureWords, AnUntrustedServerSaysTheSecureConnectionCouldNotBeTrusted) {
  HostileHttpServer server(test::Scheme::https);
  server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
  server.route("/demo/query/", HostileReply::whole(200, kSources, "application/x-ndjson"));
  server.route("/device/answer/", HostileReply::whole(200, kToken, "application/x-ndjson"));
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  QSslConfiguration untrusting = before;
  untrusting.setCaCertificates(QSslConfiguration::systemCaCertificates());
  QSslConfiguration::setDefaultConfiguration(untrusting);

  VantorelSource source([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                        [] { return QStringLiteral("device-7"); }, server.origin());
  // The request token's whole reply first, then the stream itself.
  EXPECT_EQ(searchWords(runTask(lastResult(source.searchStream(QStringLiteral("ships")).results))), kSearchUntrusted);
  EXPECT_EQ(searchWords(runTask(source.search(QStringLiteral("ships")))), kSearchUntrusted);
  auto composer = std::make_shared<VantorelAnswer>(
      "device-7", []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, server.origin());
  const std::optional<AnswerFailed> failure = runTask(answerFailure(composer));
  const ShareLinkResult shared = runTask(publishSomething(server.origin()));
  QSslConfiguration::setDefaultConfiguration(before);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, kAnswerUntrusted);
  EXPECT_EQ(shared.message, std::optional<QString>(kShareUntrusted));
  EXPECT_EQ(server.requestCount(), 0);
}

// A proxy that the environment names and that does not open the way to the
// service, refusing by its rules, asking for a login or refusing the one it
// was given, over either road to it (a tunnel or SOCKS5), a proxy that
// cannot be reached, or a proxy of a kind the program cannot use: every call
// says so in the same words, whether it streams its reply or takes it whole
// (through the gate), plain and over TLS.
TEST(FailureWords, AProxyThatDoesNotOpenTheWayIsNamedOnEveryRoad) {
  test::ConnectProxy proxy;
  const QString named = proxy.address();
  const QString port = QString::number(proxy.port());
  const QString nowhere = QString::number(test::unusedPort());
  const QString socks4 = QStringLiteral("socks4://127.0.0.1:%1").arg(proxy.port());
  struct Refusal {
    QString proxy;     // as the environment names it
    QByteArray status;  // the proxy's answer to a tunnel request
    QString words;
    int socksReply = 0;    // its answer to a SOCKS5 request
    QByteArray socksUser = {};  // the login SOCKS5 asks for: this user with "right"
  };
  const QList<Refusal> refusals{
      {named, "403 Forbidden",
       QStringLiteral("The proxy %1 did not open the way to the service (status 403).").arg(named)},
      {named, "407 Proxy Authentication Required",
       QStringLiteral("The proxy %1 asks for a user name and password that it was not given.").arg(named)},
      {"http://anna:wrong@127.0.0.1:" + port, "407 Proxy Authentication Required",
       "The proxy http://anna@127.0.0.1:" + port + " refused the user name and password it was given."},
      {socks4, {}, QStringLiteral("The proxy this computer names (%1) is of a kind the program cannot use.").arg(socks4)},
      {"socks5h://127.0.0.1:" + port, {},
       "The proxy socks5h://127.0.0.1:" + port + " did not open the way to the service: it could not reach the "
       "service's host.", 4},
      {"socks5://anna:wrong@127.0.0.1:" + port, {},
       "The proxy socks5://anna@127.0.0.1:" + port + " refused the user name and password it was given.", 0, "anna"},
      {"socks5h://anna:wrong@127.0.0.1:" + nowhere, {},
       "The proxy socks5h://anna@127.0.0.1:" + nowhere + " could not be reached: nothing answers at its port."},
      {"anna:wrong@127.0.0.1:" + nowhere, {},
       "The proxy http://anna@127.0.0.1:" + nowhere + " could not be reached: nothing answers at its port."},
  };
  test::ScopedEnvironment noneBesides("no_proxy", {});
  test::ScopedEnvironment noneBesidesUpper("NO_PROXY", {});
  for (const test::Scheme scheme : {test::Scheme::http, test::Scheme::https}) {
    HostileHttpServer server(scheme);
    server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
    VantorelSource source([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                          [] { return QStringLiteral("device-7"); }, server.origin());
    auto composer = std::make_shared<VantorelAnswer>(
        "device-7", []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, server.origin());
    for (const auto& [named, status, words, socksReply, socksUser] : refusals) {
      SCOPED_TRACE(words.toStdString() + (scheme == test::Scheme::https ? " TLS" : " plain"));
      test::ScopedEnvironment through(scheme == test::Scheme::https ? "https_proxy" : "http_proxy", named);
      proxy.refuseWith(status);
      proxy.refuseSocksWith(socksReply);
      proxy.socksLoginWith(socksUser, "right");
      EXPECT_EQ(searchWords(runTask(lastResult(source.searchStream(QStringLiteral("ships")).results))),
                words + QStringLiteral(" Your own files are unaffected."));
      EXPECT_EQ(searchWords(runTask(source.search(QStringLiteral("ships")))),
                words + QStringLiteral(" Your own files are unaffected."));
      // The search asks for its request token whole, through the gate, before
      // it streams; the answer streams from its first byte, by the exchange's
      // own road.
      const std::optional<AnswerFailed> failure = runTask(answerFailure(composer));
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->message, words + QStringLiteral(" Your search results are still here."));
      EXPECT_EQ(runTask(publishSomething(server.origin())).message,
                std::optional<QString>(words + QStringLiteral(" Nothing was published.")));
    }
    EXPECT_EQ(server.requestCount(), 0);
  }
  EXPECT_EQ(proxy.tunnels(), 0);
}

}  // namespace
}  // namespace cartolan
