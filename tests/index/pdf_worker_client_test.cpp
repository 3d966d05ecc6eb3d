// The PDF worker host against fake workers that hang, greet wrongly, exit
// early, print text before greeting, crash or never answer.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QCoroTimer>
#include <memory>
#include <vector>

#include "index/pdf_worker_client.h"
#include "index/pdf_worker_crash.h"
#include "support/pdf_worker_starts.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::failureOf;
using test::processGone;
using test::runTask;

class PdfWorkerClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_log = m_dir.filePath("requests.log");
    qputenv("FAKE_PDF_WORKER_LOG", m_log.toUtf8());
  }
  void TearDown() override {
    qunsetenv("FAKE_PDF_WORKER_LOG");
    qunsetenv("FAKE_PDF_WORKER_SLOW_MS");
  }

  // The greeting limit is far above the time a sanitizer-built worker takes
  // to start on a busy machine; tests of time-outs pass their own limits.
  std::shared_ptr<PdfWorkerClient> fakeClient(const QString& mode, PdfWorkerLimits limits = {60s, 120s, 60s},
                                              const QString& program = QStringLiteral(CARTOLAN_FAKE_PDF_WORKER)) {
    test::WorkerStarts* starts = &m_starts;
    return PdfWorkerClient::create(
        [program, mode, starts] { return test::startCounted(program, {mode}, starts); }, limits);
  }

  // How many requests of `op` the fake workers received.
  int requestsOf(const QString& op) const {
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    int count = 0;
    for (const QByteArray& line : file.readAll().split('\n'))
      if (line.endsWith(' ' + op.toUtf8())) ++count;
    return count;
  }

  QTemporaryDir m_dir;
  QString m_log;
  test::WorkerStarts m_starts;
};

TEST_F(PdfWorkerClientTest, GivesUpForGoodOnAWorkerItCannotUse) {
  struct Case {
    const char* mode;
    QString program;
    QString message;  // empty: the platform's own text follows "No PDF helper: "
    std::chrono::milliseconds greeting;
  };
  const QString fake = QStringLiteral(CARTOLAN_FAKE_PDF_WORKER);
  // Only the silent worker runs out of time; the others must reach their own
  // failure, however long a busy machine takes to start them.
  const Case cases[] = {
      {"silent", fake, "No PDF helper: no greeting in 300 ms", 300ms},
      {"wrong-version", fake, "No PDF helper: helper speaks protocol 2", 120s},
      {"exit", fake, "No PDF helper: helper stopped before it answered", 120s},
      {"serve", m_dir.filePath("no-such-worker"), {}, 120s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    m_starts = {};
    auto client = fakeClient(c.mode, {c.greeting, 120s, 60s}, c.program);
    const QString message = failureOf<PdfWorkerUnavailable>(client->open(m_dir.filePath("a.pdf"), 100));
    if (c.message.isEmpty()) {
      EXPECT_TRUE(message.startsWith("No PDF helper: ")) << message.toStdString();
      EXPECT_GT(message.size(), QString("No PDF helper: ").size());
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_TRUE(client->hasGivenUp());
    EXPECT_FALSE(client->isRunning());
    for (qint64 pid : m_starts.pids) EXPECT_TRUE(processGone(pid));
    // Only after a few starts in a row failed; giving up is final: the next
    // open fails at once, without a new start.
    EXPECT_EQ(m_starts.count, PdfWorkerClient::kStartTries);
    EXPECT_EQ(failureOf<PdfWorkerUnavailable>(client->open(m_dir.filePath("b.pdf"), 100)), message);
    EXPECT_EQ(m_starts.count, PdfWorkerClient::kStartTries);
  }
}

// Workers lost before their greeting are started again; the client gives up
// only after kStartTries such starts in a row, and a worker that runs starts
// the count again.
TEST_F(PdfWorkerClientTest, AWorkerLostBeforeItsGreetingIsStartedAgain) {
  auto modes = std::make_shared<QStringList>(QStringList{"exit", "exit", "serve", "exit", "exit", "serve"});
  test::WorkerStarts* starts = &m_starts;
  auto client = PdfWorkerClient::create(
      [modes, starts] {
        return test::startCounted(QStringLiteral(CARTOLAN_FAKE_PDF_WORKER), {modes->takeFirst()}, starts);
      },
      {60s, 5s, 60s});
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto document = runTask(client->open(m_dir.filePath("a.pdf"), 100));
    ASSERT_TRUE(document);
    EXPECT_EQ(runTask(document->textOfPage(1)), QStringLiteral("page 1"));
    EXPECT_FALSE(client->hasGivenUp());
    EXPECT_EQ(m_starts.count, 3 * round);
    runTask(document->close());
    runTask(client->shutdown());
  }
}

TEST_F(PdfWorkerClientTest, ServesAWorkerThatPrintsTextBeforeItsGreeting) {
  auto client = fakeClient("noisy");
  std::unique_ptr<PdfWorkerDocument> document = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  ASSERT_TRUE(document);
  EXPECT_EQ(document->number(), 1);
  EXPECT_EQ(document->pageCount(), 3);
  EXPECT_EQ(client->generation(), 1);
  EXPECT_EQ(client->openDocuments(), 1);

  EXPECT_EQ(runTask(document->textOfPage(2)), std::optional<QString>("page 2"));
  EXPECT_EQ(runTask(document->textOfPage(4)), std::nullopt);

  const std::optional<RenderedPage> page = runTask(document->renderPage(1, 40));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 40);
  EXPECT_EQ(page->height, 20);
  EXPECT_EQ(page->bgra, QByteArray(40 * 20 * 4, 1));
  // "ok" with "w": 0 means no image, not a failure.
  EXPECT_EQ(runTask(document->renderPage(0, 40)), std::nullopt);

  EXPECT_EQ(runTask(client->open(m_dir.filePath("empty.pdf"), 0)), nullptr);
  // A failure reply is the worker's own text, and the worker serves on.
  EXPECT_EQ(failureOf<UserError>(client->open(m_dir.filePath("damaged.pdf"), std::nullopt)),
            "format error: not a PDF or corrupted.");
  EXPECT_TRUE(client->isRunning());
  EXPECT_EQ(runTask(document->textOfPage(1)), std::optional<QString>("page 1"));
  EXPECT_EQ(client->openDocuments(), 1);
  EXPECT_EQ(m_starts.count, 1);
}

TEST_F(PdfWorkerClientTest, TwoOpensAtOnceStartOneWorker) {
  auto client = fakeClient("serve");
  auto both = [&]() -> QCoro::Task<std::vector<std::unique_ptr<PdfWorkerDocument>>> {
    auto first = client->open(m_dir.filePath("a.pdf"), 100);
    auto second = client->open(m_dir.filePath("b.pdf"), 100);
    std::vector<std::unique_ptr<PdfWorkerDocument>> documents;
    documents.push_back(co_await first);
    documents.push_back(co_await second);
    co_return documents;
  };
  const auto documents = runTask(both());
  EXPECT_EQ(m_starts.count, 1);
  ASSERT_TRUE(documents[0] && documents[1]);
  EXPECT_NE(documents[0]->number(), documents[1]->number());
  EXPECT_EQ(client->openDocuments(), 2);
}

TEST_F(PdfWorkerClientTest, StopsWhenIdleAndTheNextOpenStartsAfresh) {
  auto client = fakeClient("serve", {60s, 120s, 200ms});
  auto first = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  ASSERT_TRUE(first);
  // An open document keeps the worker.
  QTest::qWait(500);
  EXPECT_TRUE(client->isRunning());
  runTask(first->close());
  EXPECT_EQ(client->openDocuments(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !client->isRunning(); }, 60000));
  EXPECT_TRUE(processGone(m_starts.pids.at(0)));

  auto second = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  ASSERT_TRUE(second);
  EXPECT_EQ(m_starts.count, 2);
  EXPECT_EQ(second->number(), 1);
  EXPECT_EQ(client->generation(), 2);
  EXPECT_EQ(runTask(second->textOfPage(3)), std::optional<QString>("page 3"));
}

TEST_F(PdfWorkerClientTest, ACrashFailsWithTheLastWordsAndLeavesDocumentsStale) {
  auto client = fakeClient("serve");
  auto crashing = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  auto bystander = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  ASSERT_TRUE(crashing && bystander);

  EXPECT_EQ(failureOf<PdfWorkerCrash>(crashing->textOfPage(7)),
            "The PDF helper stopped while reading this file (engine: bad xref on page 7). Nothing else was affected.");
  EXPECT_FALSE(client->isRunning());
  EXPECT_EQ(client->openDocuments(), 0);
  EXPECT_EQ(failureOf<PdfWorkerCrash>(bystander->textOfPage(1)),
            "The PDF helper stopped while reading page 1. Nothing else was affected.");
  EXPECT_EQ(failureOf<PdfWorkerCrash>(bystander->renderPage(2, 100)),
            "The PDF helper stopped while rendering page 2. Nothing else was affected.");
  // Closing a document of the dead worker tells nobody and starts nothing.
  runTask(bystander->close());
  runTask(crashing->close());
  EXPECT_EQ(requestsOf("close"), 0);
  EXPECT_EQ(m_starts.count, 1);

  auto next = runTask(client->open(m_dir.filePath("c.pdf"), 100));
  ASSERT_TRUE(next);
  EXPECT_EQ(m_starts.count, 2);
  EXPECT_EQ(next->number(), 1);
  EXPECT_EQ(client->openDocuments(), 1);
  EXPECT_EQ(runTask(next->textOfPage(1)), std::optional<QString>("page 1"));
}

TEST_F(PdfWorkerClientTest, ARequestWithoutAnAnswerKillsTheWorker) {
  auto client = fakeClient("serve", {60s, 10s, 60s});
  auto document = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  ASSERT_TRUE(document);
  QString first;
  QString second;
  auto both = [&]() -> QCoro::Task<> {
    auto hanging = document->renderPage(8, 100);
    // Sent halfway through the first one's time, so it is still waiting when
    // that runs out, with time to spare for the kill to end the worker (slow
    // on a busy machine) before its own time runs out too.
    auto pause = QCoro::sleepFor(5s);
    co_await pause;
    auto cutOff = document->renderPage(8, 50);
    try {
      co_await hanging;
    } catch (const PdfWorkerCrash& e) {
      first = e.message();
    }
    try {
      co_await cutOff;
    } catch (const PdfWorkerCrash& e) {
      second = e.message();
    }
  };
  runTask(both());
  EXPECT_EQ(first, "The PDF helper stopped while rendering page 8 (no answer in 10 seconds). Nothing else was affected.");
  EXPECT_EQ(second, "The PDF helper stopped while reading this file. Nothing else was affected.");
  EXPECT_TRUE(processGone(m_starts.pids.at(0)));
  EXPECT_FALSE(client->isRunning());

  auto next = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  ASSERT_TRUE(next);
  EXPECT_EQ(m_starts.count, 2);
}

// "served", "crash" or "lost": how a request to the worker ended.
template <typename T>
QCoro::Task<QString> endOf(QCoro::Task<T> task) {
  try {
    co_await std::move(task);
    co_return QStringLiteral("served");
  } catch (const PdfWorkerLost&) {
    co_return QStringLiteral("lost");
  } catch (const PdfWorkerCrash&) {
    co_return QStringLiteral("crash");
  }
}

// The worker serves one request after another: when it dies, the document of
// the request it was serving is to blame, and when it hangs, the one whose
// request ran out of time. Every other document open in it, with a request
// waiting or not, is lost with it through no fault of its own.
TEST_F(PdfWorkerClientTest, OnlyTheDocumentWhoseRequestEndedTheWorkerIsToBlame) {
  auto client = fakeClient("serve", {60s, 10s, 60s});
  auto culprit = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  auto waiting = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  auto idle = runTask(client->open(m_dir.filePath("c.pdf"), 100));
  ASSERT_TRUE(culprit && waiting && idle);
  // Sent one after the other: the worker dies on the first.
  QCoro::Task<std::optional<QString>> crashing = culprit->textOfPage(7);
  QCoro::Task<std::optional<QString>> behind = waiting->textOfPage(1);
  EXPECT_EQ(runTask(endOf(std::move(crashing))), "crash");
  EXPECT_EQ(runTask(endOf(std::move(behind))), "lost");
  EXPECT_EQ(runTask(endOf(idle->textOfPage(1))), "lost");
  EXPECT_EQ(runTask(endOf(culprit->renderPage(1, 100))), "crash");
  EXPECT_EQ(failureOf<PdfWorkerCrash>(waiting->renderPage(2, 100)),
            "The PDF helper stopped while rendering page 2. Nothing else was affected.");
  for (auto* document : {&culprit, &waiting, &idle}) runTask((*document)->close());

  auto hung = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  auto queued = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  ASSERT_TRUE(hung && queued);
  EXPECT_EQ(m_starts.count, 2);
  QString first;
  QString second;
  auto both = [&]() -> QCoro::Task<> {
    auto hanging = endOf(hung->renderPage(8, 100));
    // Sent halfway through the first one's time (see above), and never
    // answered either: still waiting when the worker is killed.
    auto pause = QCoro::sleepFor(5s);
    co_await pause;
    auto cutOff = endOf(queued->renderPage(8, 50));
    first = co_await hanging;
    second = co_await cutOff;
  };
  runTask(both());
  EXPECT_EQ(first, "crash");
  EXPECT_EQ(second, "lost");
  EXPECT_EQ(runTask(endOf(hung->textOfPage(1))), "crash");
  EXPECT_EQ(runTask(endOf(queued->textOfPage(1))), "lost");
  runTask(hung->close());
  runTask(queued->close());

  // Neither counts against the next worker.
  auto next = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  ASSERT_TRUE(next);
  EXPECT_EQ(runTask(next->textOfPage(1)), std::optional<QString>("page 1"));
  EXPECT_EQ(m_starts.count, 3);
}

// Requests that all wait on one worker that hangs: only the one it was
// serving is charged, however many run out of time with it; the others are
// read again in the next worker.
TEST_F(PdfWorkerClientTest, RequestsThatTimeOutTogetherChargeOnlyTheOneBeingServed) {
  // The fake worker sleeps on page 9 far past the limit, reading nothing.
  qputenv("FAKE_PDF_WORKER_SLOW_MS", "600000");
  auto client = fakeClient("serve", {60s, 3s, 60s});
  auto hung = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  auto second = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  auto third = runTask(client->open(m_dir.filePath("c.pdf"), 100));
  ASSERT_TRUE(hung && second && third);
  QString hungMessage;
  QStringList ends;
  auto all = [&]() -> QCoro::Task<> {
    auto hanging = hung->textOfPage(9);
    auto behind = endOf(second->textOfPage(1));
    auto last = endOf(third->renderPage(1, 40));
    try {
      co_await hanging;
    } catch (const PdfWorkerLost&) {
      hungMessage = "lost";
    } catch (const PdfWorkerCrash& e) {
      hungMessage = e.message();
    }
    ends << co_await behind << co_await last;
  };
  runTask(all());
  EXPECT_EQ(hungMessage,
            "The PDF helper stopped while reading page 9 (no answer in 3 seconds). Nothing else was affected.");
  EXPECT_EQ(ends, QStringList({"lost", "lost"}));
  EXPECT_TRUE(processGone(m_starts.pids.at(0)));
  for (auto* document : {&hung, &second, &third}) runTask((*document)->close());

  // The bystanders read whole in the next worker.
  auto again = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  ASSERT_TRUE(again);
  EXPECT_EQ(runTask(again->textOfPage(1)), std::optional<QString>("page 1"));
  EXPECT_EQ(m_starts.count, 2);
}

// The limit runs from when the worker begins a request: a request that waits
// behind slow pages of another file longer than the limit is not cut off.
TEST_F(PdfWorkerClientTest, TimeSpentWaitingBehindOtherRequestsIsNotCounted) {
  // Two pages of 11 s each, so that the third request waits 22 s, past the
  // limit of 20 s, while neither slow page comes near it.
  qputenv("FAKE_PDF_WORKER_SLOW_MS", "11000");
  auto client = fakeClient("serve", {60s, 20s, 60s});
  auto slow = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  auto waiting = runTask(client->open(m_dir.filePath("b.pdf"), 100));
  ASSERT_TRUE(slow && waiting);
  QStringList texts;
  auto all = [&]() -> QCoro::Task<> {
    auto first = slow->textOfPage(9);
    auto second = slow->textOfPage(9);
    auto third = waiting->textOfPage(2);
    texts << (co_await first).value_or("none");
    texts << (co_await second).value_or("none");
    texts << (co_await third).value_or("none");
  };
  runTask(all());
  EXPECT_EQ(texts, QStringList({"page 9", "page 9", "page 2"}));
  EXPECT_TRUE(client->isRunning());
  EXPECT_EQ(m_starts.count, 1);
}

// An answer framed past the header's limit cannot be read: the request it
// answers fails at once, and the worker serves on.
TEST_F(PdfWorkerClientTest, AnAnswerTooLargeToReadFailsItsRequestAtOnce) {
  auto client = fakeClient("serve", {60s, 600s, 60s});
  auto document = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  ASSERT_TRUE(document);
  std::optional<QString> failure;
  auto reading = [&]() -> QCoro::Task<> {
    try {
      co_await document->textOfPage(10);
      failure = QString();
    } catch (const UserError& e) {
      failure = e.message();
    }
  };
  QCoro::Task<> read = reading();
  // Far below the request limit: only the failure can end the wait.
  ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, 120000));
  EXPECT_EQ(failure, "The PDF helper sent an answer too large to read.");
  EXPECT_TRUE(client->isRunning());
  EXPECT_EQ(runTask(document->textOfPage(3)), std::optional<QString>("page 3"));
  EXPECT_EQ(m_starts.count, 1);
}

TEST_F(PdfWorkerClientTest, ClosingTwiceSendsOneCloseAndAClosedDocumentRefusesRequests) {
  auto client = fakeClient("serve");
  auto document = runTask(client->open(m_dir.filePath("a.pdf"), 100));
  ASSERT_TRUE(document);
  runTask(document->close());
  runTask(document->close());
  EXPECT_EQ(requestsOf("close"), 1);
  EXPECT_EQ(client->openDocuments(), 0);
  EXPECT_EQ(failureOf<UserError>(document->textOfPage(1)), "document already closed");
  EXPECT_EQ(requestsOf("text"), 0);
}

}  // namespace
}  // namespace cartolan

namespace cartolan {
namespace {

// The standard-error tail of a worker keeps the first kilobyte of each of its
// last lines, however much the worker writes without a newline.
TEST(PdfWorkerChannelTail, KeepsABoundedPartOfTheLastLines) {
  const QString flood = QStringLiteral("head -c 16777216 /dev/zero | tr '\\0' x >&2; ");
  const QString lines = QStringLiteral("i=0; while [ $i -lt 50 ]; do echo line $i >&2; i=$((i+1)); done; ");
  const QList<std::pair<QString, QString>> cases = {
      {flood + lines, QStringLiteral("line 49")},
      {flood + lines + QStringLiteral("head -c 5000 /dev/zero | tr '\\0' y >&2"), QString(1024, u'y')},
      {flood, QString(1024, u'x')},
  };
  for (const auto& [script, lastWords] : cases) {
    std::shared_ptr<PdfWorkerChannel> channel =
        test::runTask(ProcessPdfWorkerChannel::start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}));
    channel->listen();
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->hasEnded(); }, 120000));
    EXPECT_EQ(channel->lastWords(), lastWords) << script.toStdString();
  }
}

}  // namespace
}  // namespace cartolan
