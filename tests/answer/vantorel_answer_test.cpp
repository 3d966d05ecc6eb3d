// Online answers against the stand-in service on 127.0.0.1, run through the
// answer controller as the answer panel runs them: the request, the events of
// the reply, refusals, and a failure worded after the reply's status.
#include "answer/vantorel_answer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>

#include "answer/answer_controller.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::StandInReply;
using test::StandInRequest;
using test::StandInService;

const QString kCutShort = QStringLiteral(
    "The answer was cut short — the connection ended before Vantorel finished writing it. What arrived is shown "
    "above; ask again for the whole answer.");
// For a 200 whose body holds no event at all; asking again may help, so the failure's flag is
// true.
const QString kReachedNoAnswer =
    QStringLiteral("Vantorel was reached, but no answer came back. Your search results are still here.");
// For a 503 or a 429 without JSON. Both may pass, so the failure is flagged as worth another try.
const QString kNotAnswering = QStringLiteral(
    "Vantorel is not answering just now — the trouble is at its end, not yours. Your search results are still here.");
// For a 400 without JSON: the same request would be refused again, so the flag is false.
const QString kRefused = QStringLiteral(
    "Vantorel refused this request, and asking again will not change that. Your search results are still here.");

// One event is one line. Compact output holds no line breaks of its own, since those inside
// strings are escaped, so the added one is what ends the event.
QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

// The token is captured by value because the returned function outlives the argument, which may be
// a temporary as in composer's default.
BearerFunction signedIn(const QString& token) {
  return [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
}

QList<AnswerPassage> passages() {
  // One passage flagged as local, with a chapter, and one from the online library without. The
  // local one makes a request need the user's agreement before it may be sent.
  return {AnswerPassage{"Harbour log.txt", "Ships were seen at dawn.", "txt", true},
          AnswerPassage{"Meditations", "Begin the morning.", std::nullopt, false}};
}

// The events of one answer, pulled to the end.
QCoro::Task<QList<AnswerEvent>> eventsOf(QCoro::AsyncGenerator<AnswerEvent> events) {
  // The generator was taken by value, so this coroutine owns it for as long as it pulls.
  QList<AnswerEvent> all;
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) all << *it;
  co_return all;
}

// GoogleTest builds a new fixture for each test, so each starts with an empty request list and the
// 60 s limit; the cases looped over inside one test share both.
class VantorelAnswerTest : public ::testing::Test {
 protected:
  std::shared_ptr<VantorelAnswer> composer(BearerFunction bearer = signedIn("device-token")) {
    // Origin and limit are read now: changing `limit` afterwards does not reach a composer already
    // built.
    return std::make_shared<VantorelAnswer>("device-7", std::move(bearer), service.origin(), limit);
  }
  // Composes through a controller, as the answer panel does.
  std::unique_ptr<AnswerController> compose(const QString& question = "  When were ships seen? ") {
    auto controller = std::make_unique<AnswerController>(question);
    controller->setPassages(passages());
    // The composer is a temporary, kept alive to the end of this statement and so for the whole
    // run.
    runTask(controller->compose(composer()));
    return controller;
  }
  void answerWith(StandInReply reply) {
    // The reply is captured by value, since the handler is called after this method has returned.
    service.serveDeviceAnswer([reply](const StandInRequest&) { return reply; });
  }

  StandInService service;
  std::chrono::milliseconds limit = 60s;
};

// The third write holds a blank line, a line that is no JSON, a token with empty text and an event
// of unknown type. All four must be passed over without ending the stream, leaving "At dawn " and
// "[1]." as the answer. The token after "done" must not be added.
TEST_F(VantorelAnswerTest, TheServiceWritesTheAnswerPieceByPiece) {
  answerWith(StandInReply::stream({{0, line({{"type", "sources"}, {"answer", true}, {"answer_note", "From 2 works."}})},
                                   {10, line({{"type", "token"}, {"t", "At dawn "}})},
                                   {10, "\nnot json\n" + line({{"type", "token"}, {"t", ""}}) + line({{"type", "other"}})},
                                   {10, line({{"type", "token"}, {"t", "[1]."}})},
                                   {10, line({{"type", "done"}})},
                                   {10, line({{"type", "token"}, {"t", " after the end"}})}}));
  const auto controller = compose();
  EXPECT_EQ(controller->phase(), AnswerPhase::finished);
  EXPECT_EQ(controller->answer(), "At dawn [1].");
  // The note arrives with the sources line and is kept even though an answer follows.
  EXPECT_EQ(controller->note(), "From 2 works.");
  EXPECT_EQ(controller->failure(), std::nullopt);
  EXPECT_TRUE(controller->online());

  // An ASSERT, because first() on an empty list below would be undefined.
  ASSERT_EQ(service.requestsTo("/device/answer/").size(), 1);
  const StandInRequest sent = service.requestsTo("/device/answer/").first();
  EXPECT_EQ(sent.header("authorization"), "Bearer device-token");
  EXPECT_EQ(sent.header("origin"), service.origin().toUtf8());
  EXPECT_EQ(sent.header("content-type"), "application/json");
  // The question goes out trimmed, though compose gives it with blanks on both sides. A passage
  // without a chapter still sends the field, as an empty string.
  const QJsonObject expected{
      {"query", "When were ships seen?"},
      {"device_id", "device-7"},
      {"passages", QJsonArray{QJsonObject{{"title", "Harbour log.txt"}, {"author", ""}, {"chapter", "txt"},
                                          {"text", "Ships were seen at dawn."}},
                              QJsonObject{{"title", "Meditations"}, {"author", ""}, {"chapter", ""},
                                          {"text", "Begin the morning."}}}},
  };
  EXPECT_EQ(sent.json(), expected);
}

// A sources line with "answer" false ends the answer with a note and no failure, and the token
// after it is ignored. A stream that stops before "done" is a failure, even when the connection
// closed in good order.
TEST_F(VantorelAnswerTest, EventsOfTheReply) {
  const struct {
    const char* name;
    StandInReply reply;
    // Pieces that came before a failure stay: "Dawn" is still shown after an error line, a drop, a
    // silence or an overlong line.
    QString answer;
    std::optional<QString> note;
    // For a refusal in JSON the service's own message is used, or a fixed sentence where it sends
    // none; without JSON the wording follows the status. The flag follows the status in both: true
    // for 429 and 503, false for 400 and 403.
    std::optional<AnswerFailed> failure;
  } cases[] = {
      {"no answer will be written", StandInReply::stream({{0, line({{"type", "sources"}, {"answer", false}})},
                                                          {0, line({{"type", "token"}, {"t", "x"}})}}),
       "", "No answer was composed for this question.", std::nullopt},
      {"no answer, with a note",
       StandInReply::stream({{0, line({{"type", "sources"}, {"answer", false}, {"answer_note", "Nothing fits."}})}}), "",
       "Nothing fits.", std::nullopt},
      {"the end without done", StandInReply::stream({{0, line({{"type", "sources"}})}, {0, line({{"type", "token"}, {"t", "Dawn."}})}}),
       "Dawn.", std::nullopt, AnswerFailed{kCutShort, true}},
      {"an error line", StandInReply::stream({{0, line({{"type", "token"}, {"t", "Dawn"}})}, {0, line({{"type", "error"}, {"message", "Overloaded."}})}}),
       "Dawn", std::nullopt, AnswerFailed{"Overloaded.", true}},
      {"an error line without a message", StandInReply::stream({{0, line({{"type", "error"}})}}), "", std::nullopt,
       AnswerFailed{"The answer failed.", true}},
      {"rate limited", StandInReply::json(429, QJsonObject{{"error", "rate_limited"}, {"message", "Slow down."}}), "",
       std::nullopt, AnswerFailed{"Slow down.", true}},
      {"another refusal", StandInReply::json(403, QJsonObject{{"error", "not_paired"}, {"message", "Pair first."}}), "",
       std::nullopt, AnswerFailed{"Pair first.", false}},
      {"a refusal without a message", StandInReply::json(403, QJsonObject{{"error", "forbidden"}}), "", std::nullopt,
       AnswerFailed{"That could not be answered.", false}},
      {"503 without JSON", StandInReply::text(503, "Service Unavailable"), "", std::nullopt,
       AnswerFailed{kNotAnswering, true}},
      {"429 without JSON", StandInReply::text(429, ""), "", std::nullopt, AnswerFailed{kNotAnswering, true}},
      {"400 without JSON", StandInReply::text(400, "Bad Request"), "", std::nullopt, AnswerFailed{kRefused, false}},
      {"200 without anything", StandInReply::text(200, ""), "", std::nullopt, AnswerFailed{kReachedNoAnswer, true}},
      {"a drop after pieces",
       // The body says it is longer than what comes before the close.
       StandInReply::raw({{0, "HTTP/1.1 200 OK\r\ncontent-length: 4000\r\n\r\n" +
                                  line({{"type", "token"}, {"t", "Dawn"}})}}),
       "Dawn", std::nullopt, AnswerFailed{kCutShort, true}},
      {"silence after a piece", StandInReply::stream({{0, line({{"type", "token"}, {"t", "Dawn"}})}, {60000, line({{"type", "done"}})}}),
       "Dawn", std::nullopt, AnswerFailed{kCutShort, true}},
      {"a line of 16 MiB after a piece",
       test::filledReply(200, line({{"type", "token"}, {"t", "Dawn"}}), 16 * 1024 * 1024, 'x', true,
                         "application/x-ndjson"),
       "Dawn", std::nullopt, AnswerFailed{kCutShort, true}},
      {"no reply at all", StandInReply::json(200, QJsonObject{}).closingAfter(0), "", std::nullopt,
       AnswerFailed{"Could not reach Vantorel. Your search results are still here.", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the reply of the case before, as the service is shared by the whole loop.
    answerWith(c.reply);
    // The silent reply sends its "done" after 60,000 ms, so a 5 s limit is sure to run out first,
    // while 60 s would race with it. The other cases keep the long limit so that a slow machine
    // does not cut them short. Set before compose, which builds the composer.
    limit = QLatin1String(c.name) == QLatin1String("silence after a piece") ? 5s : 60s;
    const auto controller = compose();
    EXPECT_EQ(controller->phase(), AnswerPhase::finished);
    EXPECT_EQ(controller->answer(), c.answer);
    EXPECT_EQ(controller->note(), c.note);
    EXPECT_EQ(controller->failure(), c.failure);
  }
}

TEST_F(VantorelAnswerTest, RequestsThatCannotBeSentReachNothing) {
  answerWith(StandInReply::stream({{0, line({{"type", "token"}, {"t", "At dawn."}})}, {0, line({{"type", "done"}})}}));
  // Counts how often the token is asked for, to show that a request turned down at once does not
  // touch the sign-in either.
  int bearerAsked = 0;
  auto online = std::make_shared<VantorelAnswer>(
      "device-7",
      [&bearerAsked]() -> QCoro::Task<std::optional<QString>> {
        ++bearerAsked;
        co_return QStringLiteral("device-token");
      },
      service.origin(), 60s);
  const QList<AnswerPassage> onlineOnly = {AnswerPassage{"Meditations", "Begin the morning.", std::nullopt, false}};
  const struct {
    const char* name;
    // Question, passages, agreement. Each case breaks one rule only: the blank question has
    // passages that need no agreement, and the empty passage list comes with agreement given.
    AnswerRequest request;
    QString message;
  } cases[] = {
      {"local passages without agreement", AnswerRequest{"When?", passages(), false},
       "This answer would send parts of your documents to be composed online, and that has not been agreed for this "
       "question."},
      {"a blank question", AnswerRequest{" \n ", onlineOnly, false}, "Ask a question first."},
      {"no passages", AnswerRequest{"When?", {}, true}, QString::fromUtf8("There is nothing to answer from — search first.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<AnswerEvent> events = runTask(eventsOf(online->generate(c.request)));
    // The failure is the single event, with no AnswerDone after it, and its flag is false because
    // the same request would be turned down again.
    EXPECT_EQ(events, (QList<AnswerEvent>{AnswerFailed{c.message, false}}));
  }
  EXPECT_EQ(bearerAsked, 0);
  EXPECT_TRUE(service.requests().isEmpty());

  // Passages of the online library alone need no agreement.
  const QList<AnswerEvent> events = runTask(eventsOf(online->generate(AnswerRequest{"When?", onlineOnly, false})));
  EXPECT_EQ(events, (QList<AnswerEvent>{AnswerToken{QStringLiteral("At dawn.")}, AnswerDone{}}));
  // Still one in total: the three refused requests added nothing, and the one that was sent asked
  // once.
  EXPECT_EQ(bearerAsked, 1);
}

// A bearer that yields nothing and one that throws are treated alike: the request still goes out,
// without the header, and is answered.
TEST_F(VantorelAnswerTest, WithoutATokenNoAuthorizationGoesOut) {
  answerWith(StandInReply::stream({{0, line({{"type", "token"}, {"t", "At dawn."}})}, {0, line({{"type", "done"}})}}));
  for (const BearerFunction& bearer :
       {BearerFunction([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }),
        BearerFunction([]() -> QCoro::Task<std::optional<QString>> {
          // The co_return after this is not reached, but it makes the lambda a coroutine. The
          // exception is then held in the task and raised where the task is awaited, instead of
          // leaving the call itself.
          throw std::runtime_error("locked");
          co_return std::nullopt;
        })}) {
    auto online = composer(bearer);
    // Agreement is given here because passages() includes a local one; without it nothing would be
    // sent.
    const QList<AnswerEvent> events = runTask(eventsOf(online->generate(AnswerRequest{"When?", passages(), true})));
    EXPECT_EQ(events, (QList<AnswerEvent>{AnswerToken{QStringLiteral("At dawn.")}, AnswerDone{}}));
    // Both rounds post to the same service, so the newest request is the one to look at.
    EXPECT_FALSE(service.requestsTo("/device/answer/").last().hasHeader("authorization"));
  }
}

TEST_F(VantorelAnswerTest, TheStandInRefusesARequestWithoutItsFields) {
  // With a good answer in place, a 400 can only come from the check of the body and not from a
  // missing handler.
  answerWith(StandInReply::stream({{0, line({{"type", "token"}, {"t", "At dawn."}})}, {0, line({{"type", "done"}})}}));
  IoHttpTransport transport;
  const HttpHeaders json{{"content-type", "application/json"}};
  // In turn: nothing at all, no passages, a passage whose text is empty, and no device_id together
  // with an empty passage list.
  for (const QByteArray& body :
       {QByteArray("{}"), QByteArray(R"({"query":"q","device_id":"d"})"),
        QByteArray(R"({"query":"q","device_id":"d","passages":[{"title":"t","author":"x","chapter":"","text":""}]})"),
        QByteArray(R"({"query":"q","passages":[]})")}) {
    EXPECT_EQ(runTask(transport.post(service.url("/device/answer/"), QString::fromUtf8(body), json)).status, 400)
        << body.toStdString();
  }
}

}  // namespace
}  // namespace cartolan
