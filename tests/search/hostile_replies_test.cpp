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

#include <chrono>
#include <memory>

#include "search/io_http_transport.h"
#include "search/share_link.h"
#include "search/vantorel_source.h"
#include "support/busy_run.h"
#include "support/hostile_http_server.h"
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

}  // namespace
}  // namespace cartolan
