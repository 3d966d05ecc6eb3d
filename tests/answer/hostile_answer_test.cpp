// Online answers against a hostile server on 127.0.0.1, run through the
// answer controller as the answer panel runs them: a stream of nothing
// readable, an answer that never ends while the thread is busy, keep-alive
// lines that trickle on, and a controller disposed while the service is
// silent. Each ends with the failure the user is meant to read, in bounded
// memory and time, and the same composer answers a sound service after.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <chrono>
#include <memory>

#include "answer/answer_controller.h"
#include "answer/vantorel_answer.h"
#include "support/busy_run.h"
#include "support/hostile_http_server.h"
#include "support/qt_printers.h"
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

const QString kReachedNoAnswer =
    QStringLiteral("Vantorel was reached, but no answer came back. Your search results are still here.");
const QString kNotAnswering = QStringLiteral(
    "Vantorel is not answering just now — the trouble is at its end, not yours. Your search results are still here.");

const QString kCutShort = QStringLiteral(
    "The answer was cut short — the connection ended before Vantorel finished writing it. What arrived is shown "
    "above; ask again for the whole answer.");

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }
QByteArray tokenLine(const QString& text) { return line(QJsonObject{{"type", "token"}, {"t", text}}); }

// What the answer panel would show once the compose has ended.
struct Shown {
  AnswerPhase phase = AnswerPhase::idle;
  QString answer;
  std::optional<AnswerFailed> failure;
};

QCoro::Task<Shown> composeWith(std::shared_ptr<VantorelAnswer> composer) {
  auto controller = std::make_unique<AnswerController>(QStringLiteral("When were ships seen?"));
  controller->setPassages({AnswerPassage{"Harbour log.txt", "Ships were seen at dawn.", std::nullopt, true}});
  co_await controller->compose(composer);
  co_return Shown{controller->phase(), controller->answer(), controller->failure()};
}

class HostileAnswer : public ::testing::Test {
 protected:
  std::shared_ptr<VantorelAnswer> composer(std::chrono::milliseconds quiet = IoHttpTransport::kServiceTimeout,
                                           StreamLimits limits = {}) {
    return std::make_shared<VantorelAnswer>(
        "device-7", []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t0ken"); },
        server.origin(), quiet, limits);
  }
  void expectSoundAnswerFrom(const std::shared_ptr<VantorelAnswer>& online) {
    server.route("/device/answer/", HostileReply::whole(200, tokenLine("At dawn.") + line({{"type", "done"}}),
                                                        "application/x-ndjson"));
    const Shown sound = runTask(composeWith(online));
    EXPECT_EQ(sound.answer, QStringLiteral("At dawn."));
    EXPECT_EQ(sound.failure, std::nullopt);
  }

  HostileHttpServer server;
};

// Objects that make no event (another type, a token without text, an object
// that is neither an event nor a refusal) and lines that are no JSON at all:
// a stream of nothing else did not answer, whatever its length.
TEST_F(HostileAnswer, AStreamOfNothingReadableFailsAfterItsStatus) {
  const QByteArray unreadable = "not json\n[1,2]\n" + line({{"type", "mystery"}}) + line({{"t", "x"}}) +
                                line({{"type", "token"}, {"t", 7}}) + line({{"type", "token"}, {"t", ""}}) + "\n";
  const struct {
    const char* name;
    HostileReply reply;
    AnswerFailed failure;
  } cases[] = {
      {"ending", HostileReply::whole(200, unreadable, "application/x-ndjson"), {kReachedNoAnswer, true}},
      {"a page of them", HostileReply::repeated("", unreadable, 4 * unreadable.size() * 1000, Framing::chunked),
       {kReachedNoAnswer, true}},
      {"from a failing service", HostileReply::whole(503, unreadable, "application/x-ndjson"), {kNotAnswering, true}},
      {"an error page", HostileReply::whole(500, "<html><body>Internal Server Error</body></html>", "text/html"),
       {kNotAnswering, true}},
  };
  const auto online = composer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/device/answer/", c.reply);
    const Shown shown = runTask(composeWith(online));
    EXPECT_EQ(shown.phase, AnswerPhase::finished);
    EXPECT_EQ(shown.answer, QString());
    EXPECT_EQ(shown.failure, c.failure);
  }
  expectSoundAnswerFrom(online);
}

// Events whose fields are of the wrong kind are unreadable like garbage, so
// a stream of them, or one that says it is done without having written a
// word, ends with the failure of an answer that did not come: never as an
// empty answer that looks given.
TEST_F(HostileAnswer, EventsOfTheWrongKindOrNoTextEndWithTheFailure) {
  const QByteArray sources = line({{"type", "sources"}, {"answer", true}});
  const QByteArray done = line({{"type", "done"}});
  const struct {
    const char* name;
    QByteArray body;
  } cases[] = {
      {"sources whose results are no list", R"({"type":"sources","results":"not a list"})" "\n" + done},
      {"a token of a number", sources + R"({"type":"token","t":5})" "\n" + done},
      {"a token of an object", sources + R"({"type":"token","t":{"a":1}})" "\n" + done},
      {"a type in a list", sources + R"({"type":["done"]})" "\n"},
      {"an answer flag of text", R"({"type":"sources","answer":"false"})" "\n" + done},
      {"a note of a number", R"({"type":"sources","answer_note":5})" "\n" + done},
      {"done before any text", sources + done},
      {"only blank text", sources + tokenLine(QStringLiteral("  ")) + done},
      {"all of them, no done", R"({"type":"sources","results":"not a list"})" "\n" R"({"type":"token","t":5})" "\n"
                               R"({"type":["done"]})" "\n"},
  };
  const auto online = composer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/device/answer/", HostileReply::whole(200, c.body, "application/x-ndjson"));
    const Shown shown = runTask(composeWith(online));
    EXPECT_EQ(shown.phase, AnswerPhase::finished);
    EXPECT_EQ(shown.answer.trimmed(), QString());
    EXPECT_EQ(shown.failure, (AnswerFailed{kReachedNoAnswer, true}));
  }
  expectSoundAnswerFrom(online);
}

// An answer that stops without its "done", whether the body ends or the
// connection breaks: what came stays, and the failure says it was cut short.
TEST_F(HostileAnswer, AnAnswerWithoutItsDoneSaysItWasCutShort) {
  const QByteArray begun = line({{"type", "sources"}, {"answer", true}}) + tokenLine(QStringLiteral("Ships were"));
  const struct {
    const char* name;
    HostileReply reply;
  } cases[] = {
      {"the body ends", HostileReply::whole(200, begun, "application/x-ndjson")},
      {"the connection breaks", HostileReply::raw("HTTP/1.1 200 OK\r\ncontent-length: 4000\r\n\r\n" + begun, "", 0)},
  };
  const auto online = composer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/device/answer/", c.reply);
    const Shown shown = runTask(composeWith(online));
    EXPECT_EQ(shown.answer, QStringLiteral("Ships were"));
    EXPECT_EQ(shown.failure, (AnswerFailed{kCutShort, true}));
  }
  expectSoundAnswerFrom(online);
}

TEST_F(HostileAnswer, AnEndlessAnswerStopsAtItsLimitWhileTheThreadIsBusy) {
  server.route("/device/answer/", HostileReply::repeated("", tokenLine("word "), 2 * kGiB, Framing::length));
  const auto online = composer(IoHttpTransport::kServiceTimeout, StreamLimits{180s, kMiB});

  const test::BusyRun<Shown> run = test::runWhileBusy(server, composeWith(online));

  ASSERT_TRUE(run.value.has_value());
  EXPECT_EQ(run.value->phase, AnswerPhase::finished);
  EXPECT_TRUE(run.value->answer.startsWith(QStringLiteral("word word word")));
  // Asking again would end at the same place: the words say it is too long.
  EXPECT_EQ(run.value->failure,
            (AnswerFailed{QStringLiteral("The answer is longer than this program takes in, so it stops here. What "
                                         "arrived is shown above."),
                          false}));
  EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);
  EXPECT_TRUE(server.waitUntilAllClosed());
  expectSoundAnswerFrom(online);
}

// Keep-alive lines do not stand for an answer: the wait for the next piece
// ends at its limit. Pieces that never end stop at the whole limit.
TEST_F(HostileAnswer, ATrickledAnswerEndsWithinItsLimits) {
  const struct {
    const char* name;
    HostileReply reply;
    qint64 atLeastMs;
  } cases[] = {
      {"keep-alive lines", HostileReply::trickle(tokenLine("Dawn"), "\n", 50), 1000},
      {"a word now and then", HostileReply::trickle(tokenLine("Dawn"), tokenLine(" again"), 50), 1500},
  };
  const auto online = composer(1s, StreamLimits{1500ms, StreamLimits::kBytes});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/device/answer/", c.reply);
    QElapsedTimer clock;
    clock.start();
    const Shown shown = runTask(composeWith(online));
    const qint64 took = clock.elapsed();
    EXPECT_TRUE(shown.answer.startsWith(QStringLiteral("Dawn")));
    EXPECT_EQ(shown.failure, (AnswerFailed{kCutShort, true}));
    EXPECT_GE(took, c.atLeastMs);
    EXPECT_LT(took, kHangMs);
    EXPECT_TRUE(server.waitUntilAllClosed());
  }
}

// The screen disposes the controller while the service is silent: the
// request ends then, long before any limit of its own.
TEST_F(HostileAnswer, DisposingTheControllerEndsTheRequestAtOnce) {
  server.route("/device/answer/", HostileReply::silentAfter(tokenLine("Dawn")));
  const auto online = composer(600s, StreamLimits{600s, StreamLimits::kBytes});
  auto controller = std::make_unique<AnswerController>(QStringLiteral("When were ships seen?"));
  controller->setPassages({AnswerPassage{"Harbour log.txt", "Ships were seen at dawn.", std::nullopt, true}});
  test::Started<bool> composing([](AnswerController& c, std::shared_ptr<VantorelAnswer> source) -> QCoro::Task<bool> {
    co_await c.compose(source);
    co_return true;
  }(*controller, online));
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->answer() == QStringLiteral("Dawn"); }, 10000));
  ASSERT_EQ(server.openConnections(), 1);

  controller->dispose();

  EXPECT_TRUE(server.waitUntilAllClosed(10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return composing.done(); }, 10000));
  EXPECT_EQ(controller->phase(), AnswerPhase::composing);  // left as it was

  // Deleted without a dispose, the same.
  controller = std::make_unique<AnswerController>(QStringLiteral("When?"));
  controller->setPassages({AnswerPassage{"Harbour log.txt", "Ships were seen at dawn.", std::nullopt, true}});
  test::Started<bool> again([](AnswerController& c, std::shared_ptr<VantorelAnswer> source) -> QCoro::Task<bool> {
    co_await c.compose(source);
    co_return true;
  }(*controller, online));
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->answer() == QStringLiteral("Dawn"); }, 10000));
  controller.reset();
  EXPECT_TRUE(server.waitUntilAllClosed(10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return again.done(); }, 10000));
}

}  // namespace
}  // namespace cartolan
