// A streamed online search whose answer comes as many short tokens, from a
// server on its own thread over loopback, read to the end as the search
// screen reads it, one fuller result after another:
//   growth: the time per token with four times the tokens against the time
//           per token with one part (target <= 1.5: appending a token costs
//           the token, not the answer so far);
//   floor:  the same tokens through the online answer client and its
//           controller, which only appends (target <= 2 x its time).
// Then the search screen itself, offscreen, asking the same server and
// showing the answer as it is written, to the whole answer shown:
//   screen growth: its time per token with four times the tokens against
//           the time per token with one part (target <= 1.5), with the peak
//           growth of resident memory during the larger run;
//   screen against the client: the larger run against the same tokens
//           through the online answer client (target <= 2 x its time).
// The screen's time runs to the end of the stream with what the pane shows
// of the answer drawn (the part out of view is drawn after it, a step at a
// time; the time to all of it drawn is printed beside). Each screen run also
// times how late the window's thread answers a timer due every 20 ms, to all
// of the answer drawn (target <= 100 ms).
// CARTOLAN_BENCH_SCREEN_TOKENS sets the screen's smaller count (60,500; the
// larger is four times it, 242,000 events in some 6 MB, within the streamed
// reply's 8 MiB).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "answer/answer_controller.h"
#include "answer/vantorel_answer.h"
#include "data/cartolan_database.h"
#include "peak_resident.h"
#include "search/vantorel_source.h"
#include "support/given_token.h"
#include "support/hostile_http_server.h"
#include "support/run_task.h"
#include "ui/ask/answer_pane.h"
#include "ui/ask/cited_text.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/theme.h"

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
const QByteArray kDone = R"({"type":"done"})" "\n";

// What each part found, printed after the runs; the last line is "ok" only
// when every part that ran met its target and read the whole answer.
QStringList g_summary;
bool g_over = false;

// A wrong length is a failed run whatever its speed: a reader that dropped
// the answer would be fast.
void checkLength(const char* what, qsizetype length, qsizetype expected) {
  if (length == expected) return;
  std::printf("%s %lld characters of the answer, not %lld\n", what, qint64(length), qint64(expected));
  g_over = true;
}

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
                                      Framing::chunked, kDone));
  VantorelSource source([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                        [] { return QStringLiteral("bench"); }, server.origin(), IoHttpTransport::kServiceTimeout,
                        kRoomy);
  QElapsedTimer clock;
  clock.start();
  const qsizetype length = test::runTask(readSearch(source.searchStream(QStringLiteral("ships")).results));
  const double seconds = clock.nsecsElapsed() / 1e9;
  checkLength("the search read", length, 2 * tokens - 1);
  return seconds;
}

// What the service writes: `unit`, lines of `unitTokens` tokens, over and
// over, the answer `unitText` long for each; one token "x " unless set.
struct Writing {
  QByteArray unit = kToken;
  int unitTokens = 1;
  qsizetype unitText = 2;
  // The answer's length once `tokens` tokens are written, trimmed at its end
  // by `trimmed` characters (the search trims, the answer client does not).
  qsizetype length(int tokens, qsizetype trimmed) const { return tokens / unitTokens * unitText - trimmed; }
  qint64 bytes(int tokens) const { return qint64(tokens / unitTokens) * unit.size(); }
};

// Seconds to read them through the answer client.
double answerSeconds(HostileHttpServer& server, int tokens, const Writing& writing = {}) {
  server.route("/device/answer/",
               HostileReply::repeated("", writing.unit, writing.bytes(tokens), Framing::chunked, kDone));
  auto composer = std::make_shared<VantorelAnswer>(
      "bench", []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, server.origin(),
      IoHttpTransport::kServiceTimeout, kRoomy);
  AnswerController controller(QStringLiteral("ships"));
  controller.setPassages({AnswerPassage{"Meditations", "Begin the morning.", std::nullopt, false}});
  QElapsedTimer clock;
  clock.start();
  test::runTask(controller.compose(composer));
  const double seconds = clock.nsecsElapsed() / 1e9;
  checkLength("the answer client composed", controller.answer().size(), writing.length(tokens, 0));
  if (controller.failure()) {
    std::printf("the answer failed: %s\n", qPrintable(controller.failure()->message));
    g_over = true;
  }
  return seconds;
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
  g_summary << QString::asprintf(
      "source: %d tokens: %.2f s, %d tokens: %.2f s; time per token grows %.2f x (target <= 1.5)\n"
      "through the answer client: %.2f s; the search takes %.2f x that (target <= 2)",
      kTokens, small, 4 * kTokens, large, growth, floor, vsFloor);
  g_over = g_over || growth > 1.5 || vsFloor > 2.0;
}
BENCHMARK(BM_StreamedAnswer)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

int screenTokens() {
  bool ok = false;
  const int tokens = qEnvironmentVariableIntValue("CARTOLAN_BENCH_SCREEN_TOKENS", &ok);
  return ok && tokens > 0 ? tokens : 60500;
}

struct ScreenRun {
  double seconds = 0;
  qint64 peakBytes = 0;
  qint64 lateMs = 0;  // the longest the window's thread kept a 20 ms timer waiting
  double wholeSeconds = 0;  // to the whole answer drawn, the part not in view included
};

// How late the window's thread answers: a timer due every 20 ms, and the
// longest it fired after it was due.
class Lateness {
 public:
  Lateness() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(20);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const qint64 now = m_clock.elapsed();
      m_longest = std::max(m_longest, now - m_due);
      m_due = now + 20;
    });
    m_clock.start();
    m_timer.start();
  }
  qint64 longestMs() const { return m_longest; }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_due = 20;
  qint64 m_longest = 0;
};

// The search screen asking for `tokens` tokens, from the question to the
// whole answer shown.
ScreenRun screenRun(HostileHttpServer& server, CartolanDatabase& database, int tokens, const Writing& writing = {},
                    qsizetype trimmed = 1) {
  server.route("/demo/query/",
               HostileReply::repeated(sourcesLine(), writing.unit, sourcesLine().size() + writing.bytes(tokens),
                                      Framing::chunked, kDone));
  SearchScreenArguments arguments;
  arguments.searchScope = SearchScope({SearchScope::kVantorel});
  SearchScreenServices services;
  services.origin = server.origin();
  services.account.tokens = std::make_shared<test::GivenToken>(std::nullopt);
  services.locateModel = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  SearchScreen screen(database, arguments, services);
  screen.resize(640, 900);
  screen.show();
  QCoreApplication::processEvents();
  screen.queryField()->setText(QStringLiteral("ships"));

  const bench::PeakResident peak;
  const Lateness lateness;
  QElapsedTimer clock;
  clock.start();
  test::runTask(screen.run());
  // To the end of the stream with what the pane shows of the answer drawn;
  // then on to the whole answer drawn.
  const auto drawn = [&screen](bool whole) {
    const CitedText* text = screen.answerPane()->remoteText();
    return text && (whole ? text->isWhole() : text->isShown());
  };
  while (screen.isOnlineWaiting() || !screen.onlineResults() || !drawn(false))
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  const double shownSeconds = clock.nsecsElapsed() / 1e9;
  while (!drawn(true)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ScreenRun run{shownSeconds, peak.growthBytes(), lateness.longestMs(), clock.nsecsElapsed() / 1e9};

  const CitedText* text = screen.answerPane()->remoteText();
  const qsizetype shown = text ? text->answerText().size() : 0;
  checkLength("the screen shows", shown, writing.length(tokens, trimmed));
  return run;
}

void BM_SearchScreenStream(benchmark::State& state) {
  HostileHttpServer server;
  server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
  CartolanDatabase database = CartolanDatabase::open(QStringLiteral(":memory:"));
  const int tokens = screenTokens();
  ScreenRun small, large;
  double client = 0;
  for (auto _ : state) {
    small = screenRun(server, database, tokens);
    large = screenRun(server, database, 4 * tokens);
    client = answerSeconds(server, 4 * tokens);
  }
  const double vsClient = large.seconds / client;
  state.counters["answer_client_s"] = client;
  state.counters["screen_vs_client"] = vsClient;
  const double growth = (large.seconds / (4.0 * tokens)) / (small.seconds / tokens);
  state.counters["screen_small_s"] = small.seconds;
  state.counters["screen_large_s"] = large.seconds;
  state.counters["screen_growth"] = growth;
  state.counters["screen_peak_MB"] = large.peakBytes / 1048576.0;
  const qint64 late = std::max(small.lateMs, large.lateMs);
  state.counters["screen_late_ms"] = double(late);
  g_summary << QString::asprintf(
      "screen: %d tokens: %.2f s, %d tokens: %.2f s (peak +%.0f MB); time per token grows %.2f x (target <= 1.5)\n"
      "the same %d tokens through the answer client: %.2f s; the screen takes %.2f x that (target <= 2); "
      "the window answered at most %lld ms late (target <= 100); all of the answer drawn, out of view too, "
      "after %.2f s",
      tokens, small.seconds, 4 * tokens, large.seconds, large.peakBytes / 1048576.0, growth, 4 * tokens, client,
      vsClient, late, large.wholeSeconds);
  g_over = g_over || growth > 1.5 || vsClient > 2.0 || late > 100;
}
BENCHMARK(BM_SearchScreenStream)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A long answer as a service writes one, in paragraphs of some 480
// characters: 242,000 tokens in some 7 MB of reply, to the whole answer shown
// on the search screen, against the same tokens through the answer client.
void BM_LongAnswerOnScreen(benchmark::State& state) {
  HostileHttpServer server;
  server.route("/", HostileReply::whole(200, "", "text/html").withHeader("set-cookie", "csrftoken=t1; Path=/"));
  CartolanDatabase database = CartolanDatabase::open(QStringLiteral(":memory:"));
  Writing writing;
  writing.unit = QByteArray(R"({"type":"token","t":"harbour "})" "\n").repeated(59) +
                 R"({"type":"token","t":"harbour.\n\n"})" "\n";
  writing.unitTokens = 60;
  writing.unitText = 59 * 8 + 10;
  constexpr int kLongTokens = 242'040;  // whole paragraphs
  ScreenRun screen;
  double client = 0;
  for (auto _ : state) {
    screen = screenRun(server, database, kLongTokens, writing, 2);
    client = answerSeconds(server, kLongTokens, writing);
  }
  const double vsClient = screen.seconds / client;
  state.counters["screen_s"] = screen.seconds;
  state.counters["answer_client_s"] = client;
  state.counters["screen_vs_client"] = vsClient;
  state.counters["screen_late_ms"] = double(screen.lateMs);
  g_summary << QString::asprintf(
      "a long answer in paragraphs, %d tokens in %.1f MB: the screen %.2f s (peak +%.0f MB), the answer client "
      "%.2f s; the screen takes %.2f x that (target <= 2); the window answered at most %lld ms late (target <= 100); "
      "all of the answer drawn, out of view too, after %.2f s",
      kLongTokens, writing.bytes(kLongTokens) / 1e6, screen.seconds, screen.peakBytes / 1048576.0, client, vsClient,
      screen.lateMs, screen.wholeSeconds);
  g_over = g_over || vsClient > 2.0 || screen.lateMs > 100;
}
BENCHMARK(BM_LongAnswerOnScreen)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  applyCartolanTheme(1.0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const QString& line : g_summary) std::printf("%s\n", qPrintable(line));
  std::printf("%s\n", g_over ? "over" : "ok");
  return g_over ? 1 : 0;
}
