// A streamed online search whose answer comes as many short tokens, from a
// server on its own thread over loopback, read to the end as the search
// screen reads it, one fuller result after another:
//   growth: the time per token with four times the tokens against the time
//           per token with one part (target <= 1.5: appending a token costs
//           the token, not the answer so far);
//   floor:  the same tokens through the online answer client and its
//           controller, which only appends (target <= 3 x its time).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <memory>

#include "answer/answer_controller.h"
#include "answer/vantorel_answer.h"
#include "search/vantorel_source.h"
#include "support/hostile_http_server.h"
#include "support/run_task.h"

namespace {

using namespace cartolan;
using namespace std::chrono_literals;
using test::Framing;
using test::HostileHttpServer;
using test::HostileReply;

constexpr int kTokens = 50000;
const QByteArray kToken = R"({"type":"token","t":"x "})" "\n";
// Far above what the tokens take: the bench measures the reading, not the limit.
const StreamLimits kRoomy{600s, 256LL * 1024 * 1024};

QByteArray sourcesLine() {
  return QJsonDocument(QJsonObject{{"type", "sources"},
                                   {"answer", true},
                                   {"results", QJsonArray{QJsonObject{{"title", "Meditations"}}}}})
             .toJson(QJsonDocument::Compact) +
         '\n';
}

QCoro::Task<qsizetype> readSearch(QCoro::AsyncGenerator<RetrievedResults> results) {
  qsizetype length = 0;
  for (auto it = co_await results.begin(); it != results.end(); co_await ++it)
    length = (*it).answer ? (*it).answer->size() : 0;
  co_return length;
}

// Seconds to read `tokens` tokens through the streamed search.
double searchSeconds(HostileHttpServer& server, int tokens) {
  server.route("/demo/query/",
               HostileReply::repeated(sourcesLine(), kToken, sourcesLine().size() + tokens * kToken.size(),
                                      Framing::chunked));
  VantorelSource source([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                        [] { return QStringLiteral("bench"); }, server.origin(), IoHttpTransport::kServiceTimeout,
                        kRoomy);
  QElapsedTimer clock;
  clock.start();
  const qsizetype length = test::runTask(readSearch(source.searchStream(QStringLiteral("ships")).results));
  const double seconds = clock.nsecsElapsed() / 1e9;
  if (length != 2 * tokens - 1) std::printf("the search read %lld characters, not %d\n", qint64(length), 2 * tokens - 1);
  return seconds;
}

// Seconds to read them through the answer client.
double answerSeconds(HostileHttpServer& server, int tokens) {
  server.route("/device/answer/",
               HostileReply::repeated("", kToken, tokens * kToken.size(), Framing::chunked));
  auto composer = std::make_shared<VantorelAnswer>(
      "bench", []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, server.origin(),
      IoHttpTransport::kServiceTimeout, kRoomy);
  AnswerController controller(QStringLiteral("ships"));
  controller.setPassages({AnswerPassage{"Meditations", "Begin the morning.", std::nullopt, false}});
  QElapsedTimer clock;
  clock.start();
  test::runTask(controller.compose(composer));
  return clock.nsecsElapsed() / 1e9;
}

void BM_StreamedAnswer(benchmark::State& state) {
  HostileHttpServer server;
  server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
  double small = 0, large = 0, floor = 0;
  for (auto _ : state) {
    small = searchSeconds(server, kTokens);
    large = searchSeconds(server, 4 * kTokens);
    floor = answerSeconds(server, 4 * kTokens);
  }
  const double growth = (large / (4.0 * kTokens)) / (small / kTokens);
  const double vsFloor = large / floor;
  state.counters["search_small_s"] = small;
  state.counters["search_large_s"] = large;
  state.counters["answer_client_s"] = floor;
  state.counters["growth"] = growth;
  state.counters["vs_answer_client"] = vsFloor;
  std::printf("%d tokens: %.2f s, %d tokens: %.2f s; time per token grows %.2f x (target <= 1.5)\n"
              "through the answer client: %.2f s; the search takes %.2f x that (target <= 3)\n%s\n",
              kTokens, small, 4 * kTokens, large, growth, floor, vsFloor,
              growth <= 1.5 && vsFloor <= 3.0 ? "ok" : "over");
}
BENCHMARK(BM_StreamedAnswer)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
