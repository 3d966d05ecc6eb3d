// Long streamed replies arrive whole, over plain HTTP and over TLS, however
// the server writes them: 50,000 answer events, each its own chunk, sent in
// one write (as a buffering server or proxy sends them, in TLS records of
// 16 KiB that cut events in two) or each on its own. Run for the online
// answer and for the online search's streamed answer.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <chrono>

#include "answer/answer_controller.h"
#include "answer/vantorel_answer.h"
#include "search/vantorel_source.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::Scheme;
using test::StandInReply;
using test::StandInRequest;
using test::StandInService;
using test::StandInWrite;
using test::Writes;

constexpr int kEvents = 50000;

QByteArray line(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

// The sources line, the answer's events (the words "0 1 2 …", each its own
// chunk), then "done".
StandInReply longAnswer() {
  QList<StandInWrite> writes;
  writes.reserve(kEvents + 2);
  writes.append({0, line({{"type", "sources"},
                          {"answer", true},
                          {"mode", "meaning"},
                          {"results", QJsonArray{QJsonObject{{"title", "Meditations"}, {"text", "Begin."}}}}})});
  for (int i = 0; i < kEvents; ++i)
    writes.append({0, line({{"type", "token"}, {"t", QString::number(i) + QLatin1Char(' ')}})});
  writes.append({0, line({{"type", "done"}})});
  return StandInReply::stream(std::move(writes));
}

// Every token's text, in order: "0 1 … 49999 ".
QString wholeAnswer() {
  QString answer;
  for (int i = 0; i < kEvents; ++i) answer += QString::number(i) + QLatin1Char(' ');
  return answer;
}

enum class Kind { answer, search };

struct LongStream {
  const char* name;
  Kind kind;
  Scheme scheme;
  Writes writes;
};

const LongStream kLongStreams[] = {
    {"AnswerOverHttpInOneWrite", Kind::answer, Scheme::http, Writes::together},
    {"AnswerOverHttpEventByEvent", Kind::answer, Scheme::http, Writes::oneByOne},
    {"AnswerOverTlsInOneWrite", Kind::answer, Scheme::https, Writes::together},
    {"AnswerOverTlsEventByEvent", Kind::answer, Scheme::https, Writes::oneByOne},
    {"SearchOverHttpInOneWrite", Kind::search, Scheme::http, Writes::together},
    {"SearchOverHttpEventByEvent", Kind::search, Scheme::http, Writes::oneByOne},
    {"SearchOverTlsInOneWrite", Kind::search, Scheme::https, Writes::together},
    {"SearchOverTlsEventByEvent", Kind::search, Scheme::https, Writes::oneByOne},
};

class LongStreams : public ::testing::TestWithParam<LongStream> {
 protected:
  static void SetUpTestSuite() { test::trustStandInCertificate(); }
};

// The last result of a streamed search and how many there were. Only results
// with no more answer coming are kept: holding one whose answer still grows
// would have the stream copy the whole answer for every token.
struct LastResult {
  std::optional<RetrievedResults> last;
  int count = 0;
};

QCoro::Task<LastResult> lastOf(QCoro::AsyncGenerator<RetrievedResults> results) {
  LastResult seen;
  for (auto it = co_await results.begin(); it != results.end(); co_await ++it) {
    if (!(*it).answerComing) seen.last = *it;
    ++seen.count;
  }
  co_return seen;
}

TEST_P(LongStreams, ArriveWhole) {
  const LongStream& stream = GetParam();
  StandInService service(StandInService::Thread::own, stream.scheme, stream.writes);
  const StandInReply reply = longAnswer();

  if (stream.kind == Kind::answer) {
    service.serveDeviceAnswer([&reply](const StandInRequest&) { return reply; });
    auto composer = std::make_shared<VantorelAnswer>(
        "device-7", []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("device-token"); },
        service.origin());
    AnswerController controller(QStringLiteral("When were ships seen?"));
    controller.setPassages({AnswerPassage{"Meditations", "Begin the morning.", std::nullopt, false}});
    runTask(controller.compose(composer));
    EXPECT_EQ(controller.failure(), std::nullopt);
    EXPECT_EQ(controller.phase(), AnswerPhase::finished);
    EXPECT_TRUE(controller.answer() == wholeAnswer()) << "the answer has " << controller.answer().size()
                                                      << " characters: …" << controller.answer().right(40).toStdString();
  } else {
    service.serveOnlineLibrary([&reply](const StandInRequest&) { return reply; });
    VantorelSource online([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                          [] { return QStringLiteral("device-7"); }, service.origin());
    const LastResult seen = runTask(lastOf(online.searchStream(QStringLiteral("ships")).results));
    ASSERT_TRUE(seen.last.has_value());
    EXPECT_EQ(seen.last->message, std::nullopt);
    EXPECT_FALSE(seen.last->cutShort);
    EXPECT_FALSE(seen.last->answerComing);
    EXPECT_EQ(seen.last->items.size(), 1);
    const QString answer = seen.last->answer.value_or(QString());
    EXPECT_TRUE(answer == wholeAnswer().trimmed()) << "the answer has " << answer.size() << " characters: …"
                                         << answer.right(40).toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, LongStreams, ::testing::ValuesIn(kLongStreams),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cartolan
