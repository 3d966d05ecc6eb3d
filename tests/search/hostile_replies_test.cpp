// The HTTP transport and the online search and share clients against a
// hostile server on 127.0.0.1 of their own: replies of gigabytes that keep
// coming while the client's thread is busy, streams past their limits in
// bytes and in time, keep-alive lines that trickle forever. The process stays
// small, each call ends with the failure it is meant to, and the same client
// works against a sound server right after.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <memory>

#include "search/io_http_transport.h"
#include "search/share_link.h"
#include "search/vantorel_source.h"
#include "support/bounded_run.h"
#include "support/busy_run.h"
#include "support/hostile_http_server.h"
#include "support/processes.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::Framing;
using test::HostileHttpServer;
using test::HostileReply;
using test::kGiB;
using test::kGrowthLimit;
using test::kHangMs;
using test::kMiB;
using test::runTask;
using test::runWhileBusy;

const HttpHeaders kJson{{QStringLiteral("content-type"), QStringLiteral("application/json")}};
const QByteArray kSound = R"({"results":[{"title":"Meditations","text":"Begin the morning."}]})";

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

QByteArray sourcesLine() {
  return line(QJsonObject{{"type", "sources"},
                          {"answer", true},
                          {"mode", "meaning"},
                          {"results", QJsonArray{QJsonObject{{"title", "Meditations"}, {"text", "Begin the morning."}}}}});
}

QByteArray tokenLine(const QString& text) { return line(QJsonObject{{"type", "token"}, {"t", text}}); }

// The body of a whole reply, or the failure's text.
QCoro::Task<QString> outcomeOf(QCoro::Task<HttpReply> call) {
  try {
    const HttpReply reply = co_await std::move(call);
    co_return reply.body;
  } catch (const HttpTransportError& e) {
    co_return QStringLiteral("error: ") + e.message();
  }
}

QString describe(const HttpLineItem& item) {
  if (const QString* text = std::get_if<QString>(&item)) return *text;
  return QStringLiteral("error: ") + std::get<HttpLineError>(item).message;
}

// Every item of a line stream; blank lines counted, not kept.
struct Drained {
  QStringList items;
  qint64 blankLines = 0;
};

QCoro::Task<Drained> drain(QCoro::AsyncGenerator<HttpLineItem> lines, int upToErrors = 1000) {
  Drained drained;
  int errors = 0;
  for (auto it = co_await lines.begin(); it != lines.end(); co_await ++it) {
    const QString text = describe(*it);
    if (text.trimmed().isEmpty()) {
      ++drained.blankLines;
      continue;
    }
    drained.items << text;
    if (text.startsWith(QStringLiteral("error: ")) && ++errors >= upToErrors) break;
  }
  co_return drained;
}

// What a reader of a streamed search saw, without holding on to any result:
// a reader that kept each one would copy the whole answer at every token.
struct Seen {
  int results = 0;
  RetrievedResults last;  // its answer left out
  QString answerStart;    // the first characters of the last answer
  qsizetype answerLength = 0;
  bool answerEndsInABlank = false;
};

QCoro::Task<Seen> readResults(QCoro::AsyncGenerator<RetrievedResults> results) {
  Seen seen;
  for (auto it = co_await results.begin(); it != results.end(); co_await ++it) {
    ++seen.results;
    const std::optional<QString>& answer = (*it).answer;
    seen.answerStart = answer ? answer->first(qMin<qsizetype>(answer->size(), 40)) : QString();
    seen.answerLength = answer ? answer->size() : 0;
    seen.answerEndsInABlank = answer && !answer->isEmpty() && answer->back().isSpace();
    seen.last = *it;
    seen.last.answer.reset();
  }
  co_return seen;
}

// A reply of gigabytes in each framing, to a whole-reply call: past its 4 MiB
// limit the call fails as the bytes arrive, not when the busy thread reads them.
struct WholeCase {
  const char* name;
  bool post;
  Framing framing;
};

class HostileWholeReply : public ::testing::TestWithParam<WholeCase> {};

TEST_P(HostileWholeReply, IsCutOffAtItsLimitWhileTheThreadIsBusy) {
  const WholeCase& c = GetParam();
  HostileHttpServer server;
  server.route("/huge", HostileReply::filled(200, "{\"results\":[", 2 * kGiB, ' ', c.framing));
  server.route("/sound", HostileReply::whole(200, kSound));
  IoHttpTransport transport;
  const auto call = [&](const QString& path) {
    return c.post ? transport.post(server.url(path), QStringLiteral("{}"), kJson) : transport.get(server.url(path));
  };

  const test::BusyRun<QString> run = runWhileBusy(server, outcomeOf(call("/huge")));

  EXPECT_EQ(run.value, QStringLiteral("error: The reply is larger than 4 MiB."));
  EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);
  EXPECT_TRUE(server.waitUntilAllClosed());
  EXPECT_EQ(runTask(outcomeOf(call("/sound"))), QString::fromUtf8(kSound));
}

INSTANTIATE_TEST_SUITE_P(Framings, HostileWholeReply,
                         ::testing::Values(WholeCase{"PostWithLength", true, Framing::length},
                                           WholeCase{"PostChunked", true, Framing::chunked},
                                           WholeCase{"GetUntilClose", false, Framing::untilClose}),
                         [](const auto& info) { return std::string(info.param.name); });

// Streams of gigabytes: lines that are each under the line limit, blank
// keep-alive lines, and one line without end. The stream ends at its byte
// limit (or the line's) with the lines before it delivered.
struct StreamCase {
  const char* name;
  HostileReply reply;
  qint64 streamBytes;  // the stream's byte limit
  QString lastItem;
  int minimumLines;  // lines delivered before the end
};

class HostileStream : public ::testing::TestWithParam<int> {};

TEST_P(HostileStream, EndsAtItsLimitWhileTheThreadIsBusy) {
  const QByteArray token = tokenLine(QStringLiteral("word "));
  const StreamCase cases[] = {
      {"answer lines", HostileReply::repeated(sourcesLine(), token, 2 * kGiB, Framing::length), kMiB,
       QStringLiteral("error: The reply is larger than 1 MiB."), 1000},
      {"blank lines", HostileReply::repeated("", "\r\n", 2 * kGiB, Framing::chunked), kMiB,
       QStringLiteral("error: The reply is larger than 1 MiB."), 0},
      {"a line without end", HostileReply::filled(200, sourcesLine(), 2 * kGiB, 'x', Framing::untilClose), 4 * kMiB,
       QStringLiteral("error: A line of the reply is longer than 1 MiB."), 1},
  };
  const StreamCase& c = cases[GetParam()];
  SCOPED_TRACE(c.name);
  HostileHttpServer server;
  server.route("/lines", c.reply);
  // A small byte limit keeps the test quick: it is what ends the stream either way.
  IoHttpTransport transport(IoHttpTransport::kServiceTimeout, IoHttpTransport::kReplyLimit,
                            StreamLimits{180s, c.streamBytes});

  const test::BusyRun<Drained> run =
      runWhileBusy(server, drain(transport.postLines(server.url("/lines"), QStringLiteral("{}"), kJson, {})));

  ASSERT_TRUE(run.value.has_value());
  const QStringList& items = run.value->items;
  ASSERT_FALSE(items.isEmpty());
  EXPECT_EQ(items.last(), c.lastItem);
  EXPECT_GE(items.size() - 1, c.minimumLines);
  for (const QString& item : items.mid(0, items.size() - 1)) EXPECT_FALSE(item.startsWith(QStringLiteral("error: ")));
  EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);
  EXPECT_TRUE(server.waitUntilAllClosed());

  // The same transport, a sound stream.
  server.route("/lines", HostileReply::whole(200, sourcesLine() + token, "application/x-ndjson"));
  const Drained sound = runTask(drain(transport.postLines(server.url("/lines"), QStringLiteral("{}"), kJson, {})));
  EXPECT_EQ(sound.items, (QStringList{QString::fromUtf8(sourcesLine().trimmed()), QString::fromUtf8(token.trimmed())}));
}

std::string streamCaseName(const ::testing::TestParamInfo<int>& info) {
  const char* names[] = {"AnswerLines", "BlankLines", "ALineWithoutEnd"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Bodies, HostileStream, ::testing::Values(0, 1, 2), streamCaseName);

// The stream's byte limit counts every byte, and what lies within it stands.
TEST(LineStreamLimits, TheLinesWithinTheByteLimitAreDeliveredBeforeTheEnd) {
  HostileHttpServer server;
  // Three lines of ten bytes and a fourth cut by the limit of 35 bytes; the
  // blank lines between them count.
  server.route("/lines", HostileReply::whole(200, "line-0001\n\n\nline-0002\nline-0003\nline-0004\n", "application/x-ndjson"));
  IoHttpTransport transport(IoHttpTransport::kServiceTimeout, IoHttpTransport::kReplyLimit, StreamLimits{180s, 35});
  const Drained drained = runTask(drain(transport.postLines(server.url("/lines"), QStringLiteral("{}"), kJson, {})));
  EXPECT_EQ(drained.items, (QStringList{"line-0001", "line-0002", "line-0003", "error: The reply is larger than 35 bytes."}));
  EXPECT_EQ(drained.blankLines, 2);
}

// Blank lines keep a connection alive but bring nothing: the wait for the
// next line goes on through them. A stream that goes on and on ends at its
// whole limit however its lines come.
TEST(LineStreamLimits, KeepAliveLinesDoNotHoldTheStreamOpen) {
  HostileHttpServer server;
  server.route("/blanks", HostileReply::trickle("first\n", "\n", 50));
  server.route("/words", HostileReply::trickle("", "word\n", 50));
  constexpr auto kQuiet = 1s;
  constexpr auto kWhole = 1500ms;
  IoHttpTransport transport(kQuiet, IoHttpTransport::kReplyLimit, StreamLimits{kWhole, StreamLimits::kBytes});

  QElapsedTimer clock;
  clock.start();
  const Drained blanks = runTask(drain(transport.postLines(server.url("/blanks"), QStringLiteral("{}"), kJson, {}), 1));
  qint64 took = clock.elapsed();
  EXPECT_EQ(blanks.items, (QStringList{"first", "error: The reply timed out: no line arrived within 1 s."}));
  EXPECT_GE(took, 1000);
  EXPECT_LT(took, kHangMs);
  EXPECT_GT(blanks.blankLines, 0);

  clock.restart();
  const Drained words = runTask(drain(transport.postLines(server.url("/words"), QStringLiteral("{}"), kJson, {})));
  took = clock.elapsed();
  ASSERT_FALSE(words.items.isEmpty());
  EXPECT_EQ(words.items.last(), QStringLiteral("error: The reply timed out: it went on for longer than 1500 ms."));
  EXPECT_GE(took, 1500);
  EXPECT_LT(took, kHangMs);
  EXPECT_TRUE(server.waitUntilAllClosed());
}

class HostileOnlineSearch : public ::testing::Test {
 protected:
  HostileOnlineSearch() {
    server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
  }
  VantorelSource source(std::chrono::milliseconds quiet = IoHttpTransport::kServiceTimeout,
                        StreamLimits limits = {}) {
    return VantorelSource([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                          [] { return QStringLiteral("device-7"); }, server.origin(), quiet, limits);
  }
  Seen streamed(VantorelSource& online) { return runTask(readResults(online.searchStream(QStringLiteral("ships")).results)); }
  // A sound search first: the request token is fetched then, so the hostile
  // reply is the next thing that comes.
  void searchOnce(VantorelSource& online) {
    server.route("/demo/query/", HostileReply::whole(200, kSound));
    ASSERT_EQ(runTask(online.search(QStringLiteral("ships"))).items.size(), 1);
  }

  HostileHttpServer server;
};

TEST_F(HostileOnlineSearch, AHugeSingleReplyIsUnreadableAndTheNextSearchWorks) {
  VantorelSource online = source();
  searchOnce(online);
  server.route("/demo/query/", HostileReply::filled(200, "{\"results\":[", 2 * kGiB, ' ', Framing::chunked));

  const test::BusyRun<RetrievedResults> run = runWhileBusy(server, online.search(QStringLiteral("ships")));

  ASSERT_TRUE(run.value.has_value());
  EXPECT_EQ(run.value->message, QStringLiteral("Vantorel sent something unreadable."));
  EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);

  server.route("/demo/query/", HostileReply::whole(200, kSound));
  const RetrievedResults next = runTask(online.search(QStringLiteral("ships")));
  EXPECT_EQ(next.message, std::nullopt);
  EXPECT_EQ(next.items.size(), 1);
}

// An answer that never ends: the stream stops at its byte limit, and the
// sources with the answer so far stand, cut short.
TEST_F(HostileOnlineSearch, AnEndlessAnswerStopsAtTheLimitWithWhatCameBefore) {
  VantorelSource online = source(IoHttpTransport::kServiceTimeout, StreamLimits{180s, kMiB});
  searchOnce(online);
  server.route("/demo/query/", HostileReply::repeated(sourcesLine(), tokenLine(QStringLiteral("word ")), 2 * kGiB,
                                                      Framing::chunked));

  const test::BusyRun<Seen> run = runWhileBusy(server, readResults(online.searchStream(QStringLiteral("ships")).results));

  ASSERT_TRUE(run.value.has_value());
  const Seen& seen = *run.value;
  EXPECT_GE(seen.results, 1000);
  EXPECT_EQ(seen.last.message, std::nullopt);
  EXPECT_EQ(seen.last.items.size(), 1);
  EXPECT_TRUE(seen.answerStart.startsWith(QStringLiteral("word word"))) << seen.answerStart.toStdString();
  EXPECT_GT(seen.answerLength, 100000);
  EXPECT_FALSE(seen.answerEndsInABlank);
  EXPECT_TRUE(seen.last.cutShort);
  EXPECT_FALSE(seen.last.answerComing);
  EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);
  EXPECT_TRUE(server.waitUntilAllClosed());

  server.route("/demo/query/", HostileReply::whole(200, sourcesLine() + tokenLine("Begin.") + line({{"type", "done"}}),
                                                   "application/x-ndjson"));
  const Seen sound = streamed(online);
  EXPECT_EQ(sound.results, 3);
  EXPECT_EQ(sound.answerStart, QStringLiteral("Begin."));
  EXPECT_FALSE(sound.last.cutShort);
}

// Keep-alive lines after a piece of the answer: the stream ends at the wait
// for the next piece, the piece kept; a stream of pieces that never ends
// stops at its whole limit.
TEST_F(HostileOnlineSearch, ATrickledStreamEndsWithinItsLimits) {
  const struct {
    const char* name;
    HostileReply reply;
  } cases[] = {
      {"keep-alive lines", HostileReply::trickle(sourcesLine() + tokenLine("Begin"), "\n", 50)},
      {"a word now and then", HostileReply::trickle(sourcesLine() + tokenLine("Begin"), tokenLine(" again"), 50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/demo/query/", c.reply);
    VantorelSource online = source(1s, StreamLimits{1500ms, StreamLimits::kBytes});
    QElapsedTimer clock;
    clock.start();
    const Seen seen = streamed(online);
    const qint64 took = clock.elapsed();
    EXPECT_GE(seen.results, 2);
    EXPECT_TRUE(seen.answerStart.startsWith(QStringLiteral("Begin")));
    EXPECT_TRUE(seen.last.cutShort);
    EXPECT_EQ(seen.last.message, std::nullopt);
    EXPECT_GE(took, 1000);
    EXPECT_LT(took, kHangMs);
    EXPECT_TRUE(server.waitUntilAllClosed());
  }
}

TEST(HostileShareLink, AHugeReplyIsUnreachableAndTheNextPublishWorks) {
  HostileHttpServer server;
  server.route("/device/share/", HostileReply::filled(200, "{\"url\":\"", 2 * kGiB, 'x', Framing::length));
  ShareLink share([]() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t0ken"); },
                  server.origin());
  const auto publish = [&] {
    return share.publish(QStringLiteral("An answer."), ShareMode::vantorel, false, QStringLiteral("ships"), {});
  };

  const test::BusyRun<ShareLinkResult> run = runWhileBusy(server, publish());

  ASSERT_TRUE(run.value.has_value());
  EXPECT_EQ(run.value->refusal, ShareRefusal::unreachable);
  EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);

  server.route("/device/share/", HostileReply::whole(200, R"({"url":"https://vantorel.example/s/1"})"));
  const ShareLinkResult next = runTask(publish());
  EXPECT_EQ(next.refusal, std::nullopt);
  EXPECT_EQ(next.url, QStringLiteral("https://vantorel.example/s/1"));
}

// Heads and framings that lie, as a hostile server on a fast line sends them:
// a chunk that claims 2^63 bytes or 2 GiB, a chunk-size line without end,
// header lines without end, "100 Continue" heads without end. Qt takes such
// bytes in on a thread of its own, where no limit of the caller sees them.
struct FramingTrick {
  const char* name;
  QByteArray lead;
  QByteArray piece;  // sent over and over after the lead
};

const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n";

const FramingTrick kFramingTricks[] = {
    {"AChunkOf2To63Bytes", kChunkedHead + "8000000000000000\r\n", "x"},
    {"AChunkOf2GiB", kChunkedHead + "80000000\r\n", "x"},
    {"AChunkSizeLineWithoutEnd", kChunkedHead, "7"},
    {"EndlessHeaderLines", "HTTP/1.1 200 OK\r\n", "x-filler: 0123456789\r\n"},
    {"EndlessContinueHeads", "", "HTTP/1.1 100 Continue\r\n\r\n"},
};

// The CPU time this process uses while it waits `ms` once a client has given
// up: a network thread that went on reading would use all of it.
double cpuSecondsWhileIdle(int ms) {
  const double before = test::cpuSecondsOfThisProcess();
  QTest::qWait(ms);
  return test::cpuSecondsOfThisProcess() - before;
}

class HostileFraming : public ::testing::TestWithParam<FramingTrick> {
 protected:
  HostileFraming() {
    server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
  }
  // Short limits: the tricks end at one of them at the latest.
  VantorelSource source() {
    return VantorelSource([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                          [] { return QStringLiteral("device-7"); }, server.origin(), 2s, StreamLimits{10s, kMiB});
  }
  void expectNothingRunsOn() {
    EXPECT_TRUE(server.waitUntilAllClosed());
    // 2 s of waiting; a thread that spins on uses nearly all of it.
    EXPECT_LT(cpuSecondsWhileIdle(2000), 1.0);
  }

  HostileHttpServer server;
};

TEST_P(HostileFraming, TheTransportGivesUpAndNothingRunsOn) {
  const FramingTrick& trick = GetParam();
  server.route("/trick", HostileReply::raw(trick.lead, trick.piece));
  server.route("/sound", HostileReply::whole(200, kSound));
  IoHttpTransport transport(2s, IoHttpTransport::kReplyLimit, StreamLimits{10s, kMiB});

  const test::BusyRun<QString> whole = runWhileBusy(server, outcomeOf(transport.get(server.url("/trick"))));
  ASSERT_TRUE(whole.value.has_value());
  // A chunk of 2^63 bytes reads as a last chunk to Qt: an empty reply, which
  // its caller cannot read; every other trick fails the call.
  if (QByteArray(trick.name) != "AChunkOf2To63Bytes") { EXPECT_TRUE(whole.value->startsWith("error: ")) << whole.value->toStdString(); }
  EXPECT_LT(whole.peakGrowthBytes, kGrowthLimit);
  expectNothingRunsOn();

  const test::BusyRun<Drained> lines =
      runWhileBusy(server, drain(transport.postLines(server.url("/trick"), QStringLiteral("{}"), kJson, {}), 1));
  ASSERT_TRUE(lines.value.has_value());
  EXPECT_LT(lines.peakGrowthBytes, kGrowthLimit);
  expectNothingRunsOn();

  EXPECT_EQ(runTask(outcomeOf(transport.get(server.url("/sound")))), QString::fromUtf8(kSound));
}

TEST_P(HostileFraming, TheOnlineSearchFailsAndTheNextOneWorks) {
  const FramingTrick& trick = GetParam();
  VantorelSource online = source();
  server.route("/demo/query/", HostileReply::raw(trick.lead, trick.piece));

  const test::BusyRun<RetrievedResults> single = runWhileBusy(server, online.search(QStringLiteral("ships")));
  ASSERT_TRUE(single.value.has_value());
  EXPECT_NE(single.value->message, std::nullopt);
  EXPECT_TRUE(single.value->items.isEmpty());
  EXPECT_LT(single.peakGrowthBytes, kGrowthLimit);
  expectNothingRunsOn();

  const test::BusyRun<Seen> streamed =
      runWhileBusy(server, readResults(online.searchStream(QStringLiteral("ships")).results));
  ASSERT_TRUE(streamed.value.has_value());
  EXPECT_NE(streamed.value->last.message, std::nullopt);
  EXPECT_LT(streamed.peakGrowthBytes, kGrowthLimit);
  expectNothingRunsOn();

  server.route("/demo/query/", HostileReply::whole(200, kSound));
  const RetrievedResults next = runTask(online.search(QStringLiteral("ships")));
  EXPECT_EQ(next.message, std::nullopt);
  EXPECT_EQ(next.items.size(), 1);
}

// A body of tiny chunks brings far more framing than body through the gate.
// Framing Qt has taken in and let go is held by nobody, so it must not count
// against what may still pass: the whole body arrives, in blocks of many
// chunks as in chunks written one by one (over TLS, each its own record), and
// so does a long download in 16 KiB records.
struct GatedWay {
  const char* name;
  test::Scheme scheme;
  test::Writes writes;
};

const GatedWay kGatedWays[] = {
    {"HttpInBlocks", test::Scheme::http, test::Writes::together},
    {"HttpChunkByChunk", test::Scheme::http, test::Writes::oneByOne},
    {"TlsInBlocks", test::Scheme::https, test::Writes::together},
    {"TlsChunkByChunk", test::Scheme::https, test::Writes::oneByOne},
};

class GatedFraming : public ::testing::TestWithParam<GatedWay> {
 protected:
  static void SetUpTestSuite() { test::trustStandInCertificate(); }
};

TEST_P(GatedFraming, ABodyOfTinyChunksArrivesWhole) {
  HostileHttpServer server(GetParam().scheme, GetParam().writes);
  server.route("/tiny", HostileReply::raw(kChunkedHead, "1\r\nx\r\n", 200000, "0\r\n\r\n"));
  IoHttpTransport transport(120s, IoHttpTransport::kReplyLimit, StreamLimits{120s, kMiB});
  const QString body = runTask(outcomeOf(transport.get(server.url("/tiny"))));
  EXPECT_EQ(body.size(), 200000) << body.left(200).toStdString();
  EXPECT_EQ(body.count(u'x'), 200000);
}

// A consumer that stops asking for lines stops the server: the stream reads
// its socket only as lines are wanted, so nothing the server could send piles
// up in the program, over TLS as over plain HTTP; dropping the stream then
// closes the connection.
class StalledConsumer : public ::testing::TestWithParam<test::Scheme> {
 protected:
  static void SetUpTestSuite() { test::trustStandInCertificate(); }
};

QCoro::Task<QString> firstItem(QCoro::AsyncGenerator<HttpLineItem>& lines) {
  auto it = co_await lines.begin();
  co_return it == lines.end() ? QStringLiteral("end") : describe(*it);
}

TEST_P(StalledConsumer, HoldsTheServerBackInBoundedMemory) {
  HostileHttpServer server(GetParam());
  server.route("/lines", HostileReply::repeated(sourcesLine(), tokenLine(QStringLiteral("word ")), 2 * kGiB,
                                                Framing::chunked));
  IoHttpTransport transport;
  const test::HeapGrowth heap;
  auto lines = std::make_unique<QCoro::AsyncGenerator<HttpLineItem>>(
      transport.postLines(server.url("/lines"), QStringLiteral("{}"), kJson, {}));

  EXPECT_EQ(runTask(firstItem(*lines)), QString::fromUtf8(sourcesLine().trimmed()));
  // Long enough for a server that is not held back to send gigabytes.
  QTest::qWait(1500);
  EXPECT_LT(server.bytesWritten(), 64 * kMiB);
  EXPECT_LT(heap.peakBytes(), 16 * kMiB);

  lines.reset();
  EXPECT_TRUE(server.waitUntilAllClosed());
}

INSTANTIATE_TEST_SUITE_P(Schemes, StalledConsumer, ::testing::Values(test::Scheme::http, test::Scheme::https),
                         [](const auto& info) { return std::string(info.param == test::Scheme::http ? "Http" : "Tls"); });

INSTANTIATE_TEST_SUITE_P(Ways, GatedFraming, ::testing::ValuesIn(kGatedWays),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Tricks, HostileFraming, ::testing::ValuesIn(kFramingTricks),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply small in bytes but huge once parsed: a page of a million and more
// tiny values within the byte limit is unreadable, read neither into
// passages nor into memory, in the single reply and in the streamed one.
TEST_F(HostileOnlineSearch, AReplyOfMillionsOfTinyValuesIsUnreadable) {
  VantorelSource online = source();
  searchOnce(online);
  const QByteArray lead = R"({"results":[)";
  const qint64 values = (IoHttpTransport::kReplyLimit - 100 - lead.size()) / 3;
  server.route("/demo/query/",
               HostileReply::repeated(lead, "{},", lead.size() + values * 3, Framing::length, "{}]}"));

  const test::BusyRun<RetrievedResults> single = runWhileBusy(server, online.search(QStringLiteral("ships")));
  ASSERT_TRUE(single.value.has_value());
  EXPECT_EQ(single.value->message, QStringLiteral("Vantorel sent something unreadable."));
  EXPECT_TRUE(single.value->items.isEmpty());
  EXPECT_LT(single.peakGrowthBytes, kGrowthLimit);

  // A sources line of 300,000 values, within the line limit.
  const QByteArray sourcesLead = R"({"type":"sources","answer":true,"results":[)";
  server.route("/demo/query/", HostileReply::repeated(sourcesLead, "{},", sourcesLead.size() + 300000 * 3,
                                                      Framing::chunked, "{}]}\n" + tokenLine("Begin.")));
  const Seen streamed = this->streamed(online);
  EXPECT_EQ(streamed.last.message, QStringLiteral("Vantorel sent something unreadable."));
  EXPECT_TRUE(streamed.last.items.isEmpty());

  // Sound pages of many passages stay readable.
  QJsonArray passages;
  for (int i = 0; i < 200; ++i) passages.append(QJsonObject{{"title", QStringLiteral("Work %1").arg(i)}, {"text", "A line."}});
  server.route("/demo/query/", HostileReply::whole(200, QJsonDocument(QJsonObject{{"results", passages}}).toJson()));
  EXPECT_EQ(runTask(online.search(QStringLiteral("ships"))).items.size(), 200);
}

// A reply packed although the bytes as they are were asked for: a failed
// exchange with its own text, never an empty reply that arrived.
TEST(HostileEncoding, APackedReplyIsAFailedExchange) {
  HostileHttpServer server;
  const QByteArray gzipOfBraces = QByteArray::fromHex("1f8b08000000000000ffabae0500438bf8cb02000000");  // "{}"
  server.route("/broken", HostileReply::whole(200, "not gzip at all").withHeader("content-encoding", "gzip"));
  server.route("/packed", HostileReply::whole(200, gzipOfBraces).withHeader("content-encoding", "gzip"));
  server.route("/lines", HostileReply::whole(200, gzipOfBraces, "application/x-ndjson").withHeader("content-encoding", "gzip"));
  IoHttpTransport transport;
  for (const char* path : {"/broken", "/packed"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(runTask(outcomeOf(transport.get(server.url(path)))),
              QStringLiteral("error: The reply came compressed (gzip), which was not asked for."));
  }
  const Drained lines = runTask(drain(transport.postLines(server.url("/lines"), QStringLiteral("{}"), kJson, {})));
  EXPECT_EQ(lines.items, QStringList{"error: The reply came compressed (gzip), which was not asked for."});
}

}  // namespace
}  // namespace cartolan
