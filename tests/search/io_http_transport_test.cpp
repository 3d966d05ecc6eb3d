// The HTTP transport against the stand-in service on 127.0.0.1: whole replies
// with their status, body and cookies, what goes out on the wire, redirects,
// the time limits, and line streams cut at any byte.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>

#include "data/gzip.h"
#include "search/io_http_transport.h"
#include "support/bounded_run.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"
#include "support/stand_in_tls.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::await;
using test::filledReply;
using test::HeapGrowth;
using test::runTask;
using test::StandInReply;
using test::StandInRequest;
using test::StandInService;
using test::StandInWrite;

// The limit the time-out tests run with; the upper bound only catches a call
// that waits for several limits or hangs, loosely enough for a busy machine.
constexpr auto kLimit = 200ms;
constexpr qint64 kLimitMs = 200;
constexpr qint64 kHangMs = 10000;
constexpr qint64 kMiB = 1024 * 1024;

const HttpHeaders kJson{{QStringLiteral("content-type"), QStringLiteral("application/json")}};

QString describe(const HttpLineItem& item) {
  if (const QString* line = std::get_if<QString>(&item)) return *line;
  return QStringLiteral("error: ") + std::get<HttpLineError>(item).message;
}

// Every item of a sequence, with "status N" where the status callback fired.
QCoro::Task<QStringList> drain(QCoro::AsyncGenerator<HttpLineItem> lines,
                               std::shared_ptr<QStringList> log) {
  for (auto it = co_await lines.begin(); it != lines.end(); co_await ++it) log->append(describe(*it));
  co_return *log;
}

QStringList streamLog(HttpTransport& transport, const QUrl& address, const QString& body = {}) {
  auto log = std::make_shared<QStringList>();
  QCoro::AsyncGenerator<HttpLineItem> lines = transport.postLines(
      address, body, kJson, [log](int status) { log->append(QStringLiteral("status %1").arg(status)); });
  return runTask(drain(std::move(lines), log));
}

QCoro::Task<QString> firstItem(QCoro::AsyncGenerator<HttpLineItem>& lines) {
  auto it = co_await lines.begin();
  co_return it == lines.end() ? QStringLiteral("end") : describe(*it);
}

bool isTimeOut(const QString& text) { return text.contains(QStringLiteral("timed out")); }

// A port on 127.0.0.1 that refuses connections: bound, so no other server
// (of a test running beside this one) can take it, but not listening.
class RefusingPort {
 public:
  RefusingPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    m_port = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(m_fd); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_port)); }

 private:
  int m_fd;
  quint16 m_port = 0;
};

TEST(IoHttpTransport, ErrorStatusIsAReplyWithBodyAndCookies) {
  StandInService service;
  service.reply("POST", "/api/ask",
                StandInReply::json(500, QJsonObject{{"detail", "the index is resting"}})
                    .withHeader("set-cookie", "a=1; Path=/; HttpOnly")
                    .withHeader("set-cookie", "b=2")
                    .withHeader("set-cookie", "a=3; Secure"));
  IoHttpTransport transport;
  const QString body = QStringLiteral(R"({"q":"Grüße ✓"})");
  HttpHeaders headers = kJson;
  headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer t0ken"));
  headers.insert(QStringLiteral("origin"), service.origin());
  headers.insert(QStringLiteral("cookie"), QStringLiteral("csrftoken=abc"));

  const HttpReply reply = runTask(transport.post(service.url("/api/ask"), body, headers));

  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, QStringLiteral(R"({"detail":"the index is resting"})"));
  EXPECT_EQ(reply.cookies, (QMap<QString, QString>{{"a", "3"}, {"b", "2"}}));
  ASSERT_EQ(service.requests().size(), 1);
  const StandInRequest sent = service.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, body.toUtf8());
  EXPECT_EQ(sent.header("content-length"), QByteArray::number(body.toUtf8().size()));
  EXPECT_NE(body.toUtf8().size(), body.size());  // the count is of bytes, not characters
  EXPECT_EQ(sent.header("content-type"), "application/json");
  EXPECT_EQ(sent.header("authorization"), "Bearer t0ken");
  EXPECT_EQ(sent.header("origin"), service.origin().toUtf8());
  EXPECT_EQ(sent.header("cookie"), "csrftoken=abc");
}

// How a whole-reply call failed: "unusable", "too large" or "failed", with the
// status the server answered before it.
QString failureKindOf(const std::function<QCoro::Task<void>()>& call) {
  try {
    runTask(call());
  } catch (const HttpReplyUnusable& e) {
    return QStringLiteral("unusable %1").arg(e.status());
  } catch (const HttpReplyTooLarge& e) {
    return QStringLiteral("too large %1").arg(e.status());
  } catch (const HttpTransportError& e) {
    return QStringLiteral("failed %1").arg(e.status());
  }
  return QStringLiteral("none");
}

// A reply that arrived but cannot be used (packed without being asked, not
// UTF-8) fails apart from a failure to reach the server, and every failure
// after the head carries the status the server answered with, so a caller
// can tell the server's own trouble whatever became of the body. getBytes
// gives the body as its bytes, checked as get checks it.
TEST(IoHttpTransport, FailuresAfterTheHeadKeepItsStatusAndUnusableRepliesAreNamed) {
  StandInService service;
  const QByteArray packed = gzipCompress(QByteArray(R"({"results": []})"));
  service.reply("", "/packed", StandInReply::text(200, packed, "application/json").withHeader("content-encoding", "gzip"));
  service.reply("", "/packed-503", StandInReply::text(503, packed, "text/html").withHeader("content-encoding", "br"));
  service.reply("", "/latin1-500", StandInReply::text(500, "Dienst nicht verf\xfcgbar", "text/plain"));
  service.reply("", "/cut-502", StandInReply::text(502, QByteArray(4000, 'x'), "text/html").closingAfter(600));
  service.reply("", "/huge-503", filledReply(503, "<html>", 5 * kMiB, 'x', true, "text/html"));
  service.reply("", "/sound", StandInReply::text(200, "{\"name\": \"Grüße\"}", "application/json"));
  IoHttpTransport transport(IoHttpTransport::kServiceTimeout, 4 * kMiB);
  const struct {
    const char* path;
    QString kind;
  } cases[] = {
      {"/packed", QStringLiteral("unusable 200")},
      {"/packed-503", QStringLiteral("unusable 503")},
      {"/latin1-500", QStringLiteral("unusable 500")},
      {"/cut-502", QStringLiteral("failed 502")},
      {"/huge-503", QStringLiteral("too large 503")},
      {"/sound", QStringLiteral("none")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const QUrl address = service.url(QLatin1String(c.path));
    EXPECT_EQ(failureKindOf([&]() -> QCoro::Task<void> { co_await transport.get(address); }), c.kind);
    EXPECT_EQ(failureKindOf([&]() -> QCoro::Task<void> { co_await transport.getBytes(address); }), c.kind);
    EXPECT_EQ(failureKindOf([&]() -> QCoro::Task<void> { co_await transport.post(address, QStringLiteral("{}"), kJson); }),
              c.kind);
  }
  const HttpBytesReply bytes = runTask(transport.getBytes(service.url("/sound")));
  EXPECT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body, QByteArray("{\"name\": \"Grüße\"}"));

  // A packed stream fails as an unusable one, after its status.
  service.reply("", "/packed-lines",
                StandInReply::text(200, packed, "application/x-ndjson").withHeader("content-encoding", "gzip"));
  std::optional<HttpLineError> error;
  auto lines = transport.postLines(service.url("/packed-lines"), QStringLiteral("{}"), kJson, {});
  runTask([&]() -> QCoro::Task<void> {
    for (auto it = co_await lines.begin(); it != lines.end(); co_await ++it)
      if (const HttpLineError* e = std::get_if<HttpLineError>(&*it)) error = *e;
  }());
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->unusable);
  EXPECT_TRUE(error->message.contains(QStringLiteral("gzip"))) << error->message.toStdString();
}

// An informational status (102 Processing, 103 Early Hints) before the reply
// is not the reply. Qt's HTTP client passes over only 100 Continue and takes
// any other 1xx head for the whole reply (its status, no body), losing the
// reply behind it; a whole-reply call then fails, saying so, rather than give
// a reply with that status and an empty body. A line stream reads its reply
// itself: it passes over the interim head and reads the reply behind it.
TEST(IoHttpTransport, AnInformationalStatusBeforeTheReplyIsNotTheReply) {
  StandInService service;
  const QByteArray reply = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 11\r\n\r\n{\"ok\":true}";
  service.reply("", "/early-hints",
                StandInReply::raw({StandInWrite{0, "HTTP/1.1 103 Early Hints\r\nlink: </a.css>; rel=preload\r\n\r\n"},
                                   StandInWrite{50, reply}}));
  service.reply("", "/processing",
                StandInReply::raw({StandInWrite{0, "HTTP/1.1 102 Processing\r\n\r\n"}, StandInWrite{50, reply}}));
  IoHttpTransport transport;
  for (const char* path : {"/early-hints", "/processing"}) {
    SCOPED_TRACE(path);
    const QUrl address = service.url(QLatin1String(path));
    const QString status = QLatin1String(path) == QLatin1String("/early-hints") ? "103" : "102";
    EXPECT_EQ(failureKindOf([&]() -> QCoro::Task<void> { co_await transport.get(address); }), "unusable " + status);
    const auto outcome = await(transport.get(address));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error,
              QStringLiteral("The server sent only an interim status (%1) where its reply should be.").arg(status));
    EXPECT_EQ(streamLog(transport, address), (QStringList{"status 200", "{\"ok\":true}"}));
  }
}

TEST(IoHttpTransport, GetSendsNoBodyAndAReplyWithoutCookiesHasNone) {
  StandInService service;
  service.reply("GET", "/", StandInReply::text(200, QStringLiteral("Grüße, “Welt”").toUtf8()));
  IoHttpTransport transport;

  const HttpReply reply = runTask(transport.get(service.url("/?lang=de")));

  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, QStringLiteral("Grüße, “Welt”"));
  EXPECT_TRUE(reply.cookies.isEmpty());
  ASSERT_EQ(service.requests().size(), 1);
  EXPECT_EQ(service.requests().at(0).method, "GET");
  EXPECT_EQ(service.requests().at(0).query.queryItemValue(QStringLiteral("lang")), "de");
  EXPECT_TRUE(service.requests().at(0).body.isEmpty());
}

TEST(IoHttpTransport, RedirectsStayOnTheOriginAndCarryOnlyTheCallersCookie) {
  StandInService service;
  StandInService elsewhere;  // another port: another origin
  service.reply("", "/start",
                StandInReply::text(302, "").withHeader("location", "/end").withHeader("set-cookie",
                                                                                     "session=s1"));
  service.reply("", "/end", StandInReply::text(200, "arrived"));
  service.reply("GET", "/away",
                StandInReply::text(302, "").withHeader("location",
                                                       elsewhere.url("/steal").toEncoded()));
  IoHttpTransport transport;
  const HttpHeaders headers{{QStringLiteral("authorization"), QStringLiteral("Bearer t0ken")}};

  // The cookie that the redirect set is not sent on: cookies are the caller's.
  const HttpReply followed = runTask(transport.get(service.url("/start"), headers));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, QStringLiteral("arrived"));
  ASSERT_EQ(service.requestsTo("/end").size(), 1);
  EXPECT_FALSE(service.requestsTo("/end").at(0).hasHeader("cookie"));
  EXPECT_EQ(service.requestsTo("/end").at(0).header("authorization"), "Bearer t0ken");

  // A line stream sees only the status and body of where it arrived.
  EXPECT_EQ(streamLog(transport, service.url("/start")), (QStringList{"status 200", "arrived"}));

  const auto away = await(transport.get(service.url("/away"), headers));
  EXPECT_FALSE(away.value.has_value());
  EXPECT_TRUE(away.error.has_value());

  // A line stream follows as far, and no further: not to another origin, not
  // round and round.
  service.reply("", "/away-stream",
                StandInReply::text(307, "").withHeader("location", elsewhere.url("/steal").toEncoded()));
  service.reply("", "/loop", StandInReply::text(302, "").withHeader("location", "/loop"));
  EXPECT_EQ(streamLog(transport, service.url("/away-stream")),
            QStringList{"error: The server sent the request on to another site, which is not followed."});
  EXPECT_EQ(streamLog(transport, service.url("/loop")),
            QStringList{"error: The server sent the request on more than 10 times."});
  EXPECT_EQ(service.requestsTo("/loop").size(), 11);
  QTest::qWait(50);
  EXPECT_TRUE(elsewhere.requests().isEmpty());
}

TEST(IoHttpTransport, FailuresOfWholeReplies) {
  StandInService service;
  service.reply("", "/silent", StandInReply::neverAnswer());
  service.reply("", "/head-only", StandInReply::silentAfterHead());
  service.reply("", "/cut", StandInReply::text(200, QByteArray(4000, 'x')).closingAfter(600));
  service.reply("", "/malformed", StandInReply::text(200, "ok " + test::kMalformedUtf8));
  const RefusingPort refusing;
  const QUrl refused = refusing.url();
  const struct {
    const char* name;
    QUrl address;
    bool timesOut;
    QString says;  // a part of the error's text
  } cases[] = {
      {"a server that says nothing", service.url("/silent"), true, QStringLiteral("timed out")},
      {"a body that never comes", service.url("/head-only"), true, QStringLiteral("timed out")},
      {"a connection closed mid-body", service.url("/cut"), false, QString()},
      {"malformed UTF-8", service.url("/malformed"), false, QStringLiteral("not valid UTF-8")},
      {"a refused connection", refused, false, QStringLiteral("refused")},
  };
  // Only the cases that must time out get the short limit: on a loaded machine
  // a cut or refused connection can take longer than it to show.
  IoHttpTransport quick(kLimit);
  IoHttpTransport patient;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IoHttpTransport& transport = c.timesOut ? quick : patient;
    for (const bool posting : {false, true}) {
      SCOPED_TRACE(posting ? "post" : "get");
      QElapsedTimer clock;
      clock.start();
      const auto outcome = posting ? await(transport.post(c.address, QStringLiteral("{}"), kJson))
                                   : await(transport.get(c.address));
      const qint64 took = clock.elapsed();
      ASSERT_TRUE(outcome.error.has_value());
      EXPECT_TRUE(outcome.error->contains(c.says, Qt::CaseInsensitive)) << outcome.error->toStdString();
      EXPECT_EQ(isTimeOut(*outcome.error), c.timesOut) << outcome.error->toStdString();
      if (c.timesOut) {
        EXPECT_GE(took, kLimitMs);
      }
      EXPECT_LT(took, kHangMs);
    }
  }
}

TEST(IoHttpTransport, LinesSplitAtAnyByteAndLineEnd) {
  StandInService service;
  const struct {
    const char* name;
    QList<StandInWrite> writes;
    QStringList items;
  } cases[] = {
      {"a line end split between writes", {{0, "a\r"}, {50, "\nb\nc"}}, {"a", "b", "c"}},
      {"a character split between writes", {{0, "caf\xc3"}, {50, "\xa9\n"}}, {"café"}},
      {"every kind of line end, empty lines kept", {{0, "x\r\r\ny\n\nz\r\n"}}, {"x", "", "y", "", "z"}},
      {"a line cut into single bytes", {{0, "h"}, {20, "i"}, {20, "\r"}, {20, "\n"}}, {"hi"}},
      {"a malformed line is an error in its place",
       {{0, "good\n" + test::kMalformedUtf8 + "\nafter\n"}},
       {"good", "error: The reply is not valid UTF-8.", "after"}},
      {"an empty body", {}, {}},
  };
  IoHttpTransport transport;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.reply("POST", "/lines", StandInReply::stream(c.writes));
    EXPECT_EQ(streamLog(transport, service.url("/lines")), QStringList{"status 200"} + c.items);
  }
}

TEST(IoHttpTransport, LineStreamSendsItsRequestAndAnErrorStatusAsLines) {
  StandInService service;
  service.reply("POST", "/answer",
                StandInReply::stream({{0, R"({"error":"overloaded"})"}}, 503, "application/json"));
  IoHttpTransport transport;
  const QString body = QStringLiteral(R"({"question":"Wer schrieb „Faust“?"})");

  EXPECT_EQ(streamLog(transport, service.url("/answer"), body),
            (QStringList{"status 503", R"({"error":"overloaded"})"}));
  ASSERT_EQ(service.requests().size(), 1);
  EXPECT_EQ(service.requests().at(0).method, "POST");
  EXPECT_EQ(service.requests().at(0).body, body.toUtf8());
  EXPECT_EQ(service.requests().at(0).header("content-length"), QByteArray::number(body.toUtf8().size()));
  EXPECT_EQ(service.requests().at(0).header("content-type"), "application/json");
  EXPECT_EQ(service.requests().at(0).header("accept-encoding"), "identity");
  EXPECT_EQ(service.requests().at(0).header("host"), service.url("/").authority().toUtf8());
}

// A line stream reads heads and framing itself: interim heads are passed
// over, and so are chunk extensions and trailers; a head or framing it cannot
// read, or one without end, ends the stream with a failure that says so, the
// lines before it kept. Over TLS as over plain HTTP.
TEST(IoHttpTransport, ALineStreamReadsHeadsAndFramingWithinBounds) {
  test::trustStandInCertificate();
  const QByteArray ok = "HTTP/1.1 200 OK\r\ncontent-type: application/x-ndjson\r\n";
  const QByteArray chunked = ok + "transfer-encoding: chunked\r\n\r\n";
  const QString headTooLong = QStringLiteral("error: The reply's head is longer than 64 KiB.");
  const QString badChunk = QStringLiteral("error: The reply's chunked framing is malformed.");
  const QString cut = QStringLiteral("error: The connection closed before the whole reply arrived.");
  const struct {
    const char* name;
    QByteArray reply;
    QStringList items;
  } cases[] = {
      {"interim heads before a chunked reply with extensions and trailers",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
       "HTTP/1.1 103 Early Hints\r\nlink: </a.css>; rel=preload\r\n\r\n" +
           chunked + "4;name=value\r\none\n\r\n4\r\ntwo\n\r\n0\r\nx-checksum: 1\r\n\r\n",
       {"status 200", "one", "two"}},
      {"a body by its length, what follows it not read", ok + "content-length: 8\r\n\r\none\ntwo\nextra",
       {"status 200", "one", "two"}},
      {"a body until the connection closes", ok + "\r\none\ntwo", {"status 200", "one", "two"}},
      {"a switch of protocol", "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\n\r\n",
       {"error: The server switched to another protocol (101) where its reply should be."}},
      {"interim heads without end", QByteArray("HTTP/1.1 103 Early Hints\r\n\r\n").repeated(17) + chunked + "0\r\n\r\n",
       {"error: The server sent more than 16 interim statuses and no reply."}},
      {"a head line without end", "HTTP/1.1 200 OK\r\nx-filler: " + QByteArray(70000, 'x'), {headTooLong}},
      {"header lines without end", "HTTP/1.1 200 OK\r\n" + QByteArray("x-filler: 0123456789\r\n").repeated(4000),
       {headTooLong}},
      {"no HTTP at all", "SSH-2.0-OpenSSH_9.6\r\n\r\n", {"error: The server's reply is not HTTP."}},
      {"a chunk size that is no number", chunked + "4\r\none\n\r\nzz\r\ntwo\n\r\n0\r\n\r\n", {"status 200", "one", badChunk}},
      {"a chunk-size line without end", chunked + "4\r\none\n\r\n" + QByteArray(5000, '1'), {"status 200", "one", badChunk}},
      {"a chunk larger than any body", chunked + "4\r\none\n\r\n8000000000000000\r\nxx\n", {"status 200", "one", badChunk}},
      {"a chunk without its line end", chunked + "4\r\none\nXX4\r\ntwo\n\r\n0\r\n\r\n", {"status 200", "one", badChunk}},
      {"a transfer coding not asked for", ok + "transfer-encoding: gzip, chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
       {"status 200", "error: The reply came compressed (gzip), which was not asked for."}},
      {"lengths that disagree", ok + "content-length: 4\r\ncontent-length: 5\r\n\r\none\n",
       {"status 200", "error: The reply's length is malformed."}},
      {"a body cut short of its length", ok + "content-length: 100\r\n\r\none\ntw", {"status 200", "one", cut}},
      {"a chunked body cut short", chunked + "4\r\none\n\r\n4\r\ntw", {"status 200", "one", cut}},
  };
  IoHttpTransport transport;
  for (const test::Scheme scheme : {test::Scheme::http, test::Scheme::https}) {
    SCOPED_TRACE(scheme == test::Scheme::http ? "http" : "https");
    StandInService service(StandInService::Thread::caller, scheme);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      service.reply("POST", "/lines", StandInReply::raw({StandInWrite{0, c.reply}}));
      EXPECT_EQ(streamLog(transport, service.url("/lines")), c.items);
    }
    // The same transport, a sound stream.
    service.reply("POST", "/lines", StandInReply::stream({{0, "sound\n"}}));
    EXPECT_EQ(streamLog(transport, service.url("/lines")), (QStringList{"status 200", "sound"}));
  }
}

// A line stream writes its request itself: a header that would break it
// into lines of its own is never sent.
TEST(IoHttpTransport, ALineStreamSendsNoHeaderWithALineBreak) {
  StandInService service;
  service.reply("POST", "/lines", StandInReply::stream({{0, "one\n"}}));
  IoHttpTransport transport;
  const HttpHeaders headers{{QStringLiteral("authorization"), QStringLiteral("Bearer t0ken\r\nx-smuggled: 1")}};
  auto log = std::make_shared<QStringList>();
  EXPECT_EQ(runTask(drain(transport.postLines(service.url("/lines"), QStringLiteral("{}"), headers, {}), log)),
            QStringList{"error: The request's header \"authorization\" holds a line break."});
  QTest::qWait(50);
  EXPECT_TRUE(service.requests().isEmpty());
}

// Over TLS a line stream trusts what the default configuration trusts: a
// server whose certificate it does not know is never read, and the failure
// says why; trusted, the same server streams.
TEST(IoHttpTransport, ALineStreamOverTlsReadsOnlyATrustedServer) {
  StandInService service(StandInService::Thread::caller, test::Scheme::https);
  service.reply("POST", "/lines", StandInReply::stream({{0, "one\n"}, {10, "two\n"}}));
  IoHttpTransport transport;

  const QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
  QSslConfiguration untrusting = trusting;
  untrusting.setCaCertificates(QSslConfiguration::systemCaCertificates());
  QSslConfiguration::setDefaultConfiguration(untrusting);
  const QStringList refused = streamLog(transport, service.url("/lines"));
  QSslConfiguration::setDefaultConfiguration(trusting);
  ASSERT_EQ(refused.size(), 1) << refused.join('|').toStdString();
  EXPECT_TRUE(refused.at(0).startsWith(QStringLiteral("error: The secure connection could not be trusted: "))) << refused.at(0).toStdString();
  EXPECT_TRUE(service.requests().isEmpty());

  test::trustStandInCertificate();
  EXPECT_EQ(streamLog(transport, service.url("/lines")), (QStringList{"status 200", "one", "two"}));
}

TEST(IoHttpTransport, SilenceBetweenLinesIsAnItemAndTheStreamGoesOn) {
  StandInService service;
  // The pause is many limits long, so at least one time-out comes before the
  // second line however late the first one is read.
  service.reply("POST", "/slow", StandInReply::stream({{0, "first\n"}, {12000, "second\n"}}));
  IoHttpTransport transport(3s);

  const QStringList log = streamLog(transport, service.url("/slow"));

  ASSERT_GE(log.size(), 4) << log.join('|').toStdString();
  EXPECT_EQ(log.first(), QStringLiteral("status 200"));
  EXPECT_EQ(log.at(1), QStringLiteral("first"));
  for (qsizetype i = 2; i < log.size() - 1; ++i) {
    EXPECT_TRUE(log.at(i).startsWith(QStringLiteral("error: "))) << log.at(i).toStdString();
    EXPECT_TRUE(isTimeOut(log.at(i))) << log.at(i).toStdString();
  }
  EXPECT_EQ(log.last(), QStringLiteral("second"));
}

TEST(IoHttpTransport, FailuresOfLineStreamsEndThem) {
  StandInService service;
  service.reply("", "/silent", StandInReply::neverAnswer());
  service.reply("", "/cut",
                // The connection closes inside the second line's chunk.
                StandInReply::stream({{0, "one\n"}, {50, QByteArray(200, 't') + "\n"}}).closingAfter(150));
  const RefusingPort refusing;
  const QUrl refused = refusing.url();
  IoHttpTransport quick(kLimit);
  // The cut comes 50 ms after the first line; on a loaded machine that gap can
  // outlast the short limit, so the streams that must not time out wait longer.
  IoHttpTransport patient;

  QElapsedTimer clock;
  clock.start();
  const QStringList silent = streamLog(quick, service.url("/silent"));
  const qint64 took = clock.elapsed();
  ASSERT_EQ(silent.size(), 1) << silent.join('|').toStdString();  // no status: no head came
  EXPECT_TRUE(isTimeOut(silent.at(0))) << silent.at(0).toStdString();
  EXPECT_GE(took, kLimitMs);
  EXPECT_LT(took, kHangMs);

  const QStringList cut = streamLog(patient, service.url("/cut"));
  ASSERT_EQ(cut.size(), 3) << cut.join('|').toStdString();
  EXPECT_EQ(cut.mid(0, 2), (QStringList{"status 200", "one"}));
  EXPECT_TRUE(cut.at(2).startsWith(QStringLiteral("error: ")));
  EXPECT_FALSE(isTimeOut(cut.at(2))) << cut.at(2).toStdString();

  const QStringList unreachable = streamLog(patient, refused);
  ASSERT_EQ(unreachable.size(), 1);
  EXPECT_TRUE(unreachable.at(0).contains(QStringLiteral("refused"), Qt::CaseInsensitive))
      << unreachable.at(0).toStdString();
}

// A reply may not make the program hold more than the limit says, however
// fast it comes: past it the call fails, and nothing of the reply is kept.
TEST(IoHttpTransport, AWholeReplyPastItsLimitFailsWithoutBeingHeld) {
  StandInService service;
  const QString tooLarge = QStringLiteral("The reply is larger than 4 MiB.");
  const struct {
    const char* name;
    bool chunked;
  } cases[] = {{"announced in content-length", false}, {"chunked, with no length", true}};
  IoHttpTransport transport;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.reply("GET", "/huge", filledReply(200, "[", 64 * kMiB, ' ', c.chunked));
    const HeapGrowth heap;
    std::optional<QString> failure;
    try {
      runTask(transport.get(service.url("/huge")));
    } catch (const HttpReplyTooLarge& e) {
      failure = e.message();
    }
    EXPECT_EQ(failure, tooLarge);
    EXPECT_LT(heap.peakBytes(), 24 * kMiB);
  }

  // The limit is the last byte taken, and a sound reply after a refused one goes through.
  IoHttpTransport small(IoHttpTransport::kServiceTimeout, 1000);
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    service.reply("GET", "/fits", filledReply(200, "", 1000, 'a', chunked, "text/plain"));
    service.reply("GET", "/over", filledReply(200, "", 1001, 'a', chunked, "text/plain"));
    EXPECT_EQ(await(small.get(service.url("/over"))).error, QStringLiteral("The reply is larger than 1000 bytes."));
    EXPECT_EQ(runTask(small.get(service.url("/fits"))).body, QString(1000, QLatin1Char('a')));
  }
}

// A line that never ends ends the stream with an error item; the lines before
// it stand, and the line's bytes are not held.
TEST(IoHttpTransport, ALineLongerThanTheLimitEndsTheStream) {
  StandInService service;
  const QString tooLong = QStringLiteral("error: A line of the reply is longer than 1 MiB.");
  IoHttpTransport transport;
  const struct {
    const char* name;
    QByteArray lead;
    qint64 fill;
    QStringList items;
  } cases[] = {
      {"16 MiB without a line end", "one\r\ntwo\n", 16 * kMiB, {"one", "two", tooLong}},
      {"a last line one byte past the limit", "one\n", kMiB + 1, {"one", tooLong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.reply("POST", "/lines", filledReply(200, c.lead, c.fill, 'x', true, "application/x-ndjson"));
    const HeapGrowth heap;
    EXPECT_EQ(streamLog(transport, service.url("/lines")), QStringList{"status 200"} + c.items);
    EXPECT_LT(heap.peakBytes(), 16 * kMiB);
  }

  // A line of exactly the limit is a line.
  QByteArray atLimit = "one\n" + QByteArray(kMiB, 'y') + "\nthree";
  service.reply("POST", "/lines", StandInReply::stream({{0, atLimit}}));
  const QStringList log = streamLog(transport, service.url("/lines"));
  ASSERT_EQ(log.size(), 4);
  EXPECT_EQ(log.at(2).size(), kMiB);
  EXPECT_EQ(log.at(3), QStringLiteral("three"));
}

TEST(IoHttpTransport, LineStreamNeverReadSendsNothing) {
  StandInService service;
  service.reply("POST", "/lines", StandInReply::stream({{0, "one\n"}}));
  IoHttpTransport transport;
  bool statusSeen = false;
  {
    QCoro::AsyncGenerator<HttpLineItem> lines =
        transport.postLines(service.url("/lines"), QStringLiteral("{}"), kJson,
                            [&statusSeen](int) { statusSeen = true; });
    QTest::qWait(300);
  }
  QTest::qWait(100);
  EXPECT_TRUE(service.requests().isEmpty());
  EXPECT_FALSE(statusSeen);
}

TEST(IoHttpTransport, DestroyingALineStreamMidBodyClosesItsConnection) {
  StandInService service;
  service.reply("POST", "/long", StandInReply::stream({{0, "one\n"}, {60000, "two\n"}}));
  IoHttpTransport transport;
  auto lines = std::make_unique<QCoro::AsyncGenerator<HttpLineItem>>(
      transport.postLines(service.url("/long"), QStringLiteral("{}"), kJson, {}));

  EXPECT_EQ(runTask(firstItem(*lines)), QStringLiteral("one"));
  ASSERT_EQ(service.requests().size(), 1);
  const int connection = service.requests().at(0).connection;
  EXPECT_FALSE(service.connectionClosed(connection));

  lines.reset();
  EXPECT_TRUE(service.waitForClose(connection));
}

TEST(IoHttpTransport, EachCallClosesItsConnectionWhenItEnds) {
  StandInService service;
  service.reply("GET", "/", StandInReply::text(200, "one"));
  IoHttpTransport transport;

  runTask(transport.get(service.url("/")));
  runTask(transport.get(service.url("/")));

  ASSERT_EQ(service.requests().size(), 2);
  const int first = service.requests().at(0).connection;
  const int second = service.requests().at(1).connection;
  EXPECT_NE(first, second);
  EXPECT_TRUE(service.waitForClose(first));
  EXPECT_TRUE(service.waitForClose(second));
}

}  // namespace
}  // namespace cartolan
