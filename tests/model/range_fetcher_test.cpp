// The range fetcher against the stand-in service on 127.0.0.1: what it asks
// for, the body in bounded chunks, a broken connection, a body that falls
// silent, and a cancel that cuts a wait for a chunk short.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

#include "model/range_fetcher.h"
#include "search/http_transport.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::runTask;
using test::StandInDownloadFaults;
using test::StandInService;
using test::fileDownloads;

// Downloads a generated pattern of bytes through IoRangeFetcher and compares what arrives with the
// same bytes held in memory. The fixture writes the pattern to a temporary directory, a route
// serves it with the faults a test picks, and a coroutine opens a stream and pulls chunks until
// none is left. A route has to be in place before the fetcher asks for its address. The
// parameterised suite at the end makes its replies in memory instead and repeats the download for
// each combination of scheme, write size and framing it lists. The size is three chunk limits and
// 17 bytes, so no reply for the whole file fits in one chunk.
constexpr qint64 kSize = 3 * 1024 * 1024 + 17;
constexpr qint64 kChunkLimit = 1024 * 1024;

// What one download came to; the largest chunk is kept because joining the chunks into the body
// loses their sizes.
struct Fetched {
  int status = 0;
  bool partial = false;
  QByteArray body;
  qint64 largestChunk = 0;
};

// Opens the address at a byte and drains the stream: an empty optional from next() is the end,
// while an exception from open() or next() leaves through the returned task. The fetcher is held
// by reference and must outlive that task; the address is copied into the coroutine.
QCoro::Task<Fetched> fetch(RangeFetcher& fetcher, QUrl address, qint64 from) {
  QCoro::Task<std::unique_ptr<FetchedStream>> opening = fetcher.open(address, from);
  std::unique_ptr<FetchedStream> stream = co_await std::move(opening);
  Fetched fetched{stream->status(), stream->partial(), {}, 0};
  for (;;) {
    QCoro::Task<std::optional<QByteArray>> next = stream->next();
    const std::optional<QByteArray> chunk = co_await std::move(next);
    if (!chunk) break;
    fetched.body += *chunk;
    fetched.largestChunk = qMax<qint64>(fetched.largestChunk, chunk->size());
  }
  co_return fetched;
}

class RangeFetch : public ::testing::Test {
 protected:
  // Writes the pattern to disk before any request can read it; the file object closes at the end
  // of this method, which flushes its buffer.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    content.resize(kSize);
    // The i / 251 term shifts the pattern as it goes on, so a body read from the wrong offset
    // shows. Without it the bytes would repeat every 256: here byte 0 is 0 and byte 256 is (1792 +
    // 1) & 0xff = 1.
    for (qint64 i = 0; i < kSize; ++i) content[i] = char((i * 7 + i / 251) & 0xff);
    QFile file(m_dir.filePath(QStringLiteral("model.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(content), kSize);
  }

  QUrl address() const { return service.url(QStringLiteral("/cartolan/models/model.bin")); }
  // Each test calls this before its first fetch, since the faults are fixed when the route is
  // made.
  void serve(StandInDownloadFaults faults = {}) {
    service.route("GET", QStringLiteral("/cartolan/models/*"), fileDownloads(m_dir.path(), faults));
  }

  // Declared before the service so that it is destroyed after it: the served directory outlasts
  // whatever serves from it.
  QTemporaryDir m_dir;
  StandInService service;
  QByteArray content;
  IoRangeFetcher fetcher;
};

TEST_F(RangeFetch, AsksForTheRestFromAByteAndReadsItInBoundedChunks) {
  serve();
  // From 1,000,001 there are 3,145,745 - 1,000,001 = 2,145,744 bytes left, still more than two
  // chunk limits, so the partial reply has to be split as well.
  const struct {
    qint64 from;
    int status;
    QByteArray range;
  } cases[] = {{0, 200, ""}, {1'000'001, 206, "bytes=1000001-"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    const Fetched fetched = runTask(fetch(fetcher, address(), c.from));
    EXPECT_EQ(fetched.status, c.status);
    EXPECT_EQ(fetched.partial, c.status == 206);
    EXPECT_TRUE(fetched.body == content.mid(c.from)) << fetched.body.size();
    EXPECT_LE(fetched.largestChunk, kChunkLimit);
    const test::StandInRequest request = service.requests().last();
    EXPECT_EQ(request.header("range"), c.range);
    // A start at 0 must send no range header at all, which comparing the value with an empty one
    // would not prove.
    EXPECT_EQ(request.hasHeader("range"), c.from > 0);
    // Stored bytes, never a compressed form of them.
    EXPECT_EQ(request.header("accept-encoding"), QByteArray("identity"));
  }
}

// Only the opening of each stream is needed here, as the start is known before any of the body is
// read. A whole reply has no start to tell, which is kept apart from a start of 0.
TEST_F(RangeFetch, APartialReplyTellsWhereItStarts) {
  serve();
  std::unique_ptr<FetchedStream> part = runTask(fetcher.open(address(), 1000));
  EXPECT_EQ(part->rangeStart(), 1000);
  std::unique_ptr<FetchedStream> whole = runTask(fetcher.open(address(), 0));
  EXPECT_EQ(whole->rangeStart(), std::nullopt);

  // The start counts only when the whole header value is well formed: another unit, a missing
  // total, an end before the start or a negative start gives nothing. Outer spaces and an unknown
  // total (*) are accepted, and 5,000,000,000 checks that the number is not cut to 32 bits.
  const struct {
    QByteArray value;
    std::optional<qint64> start;
  } cases[] = {
      {"bytes 100-199/200", 100}, {"bytes 0-0/*", 0},         {" bytes 5000000000-5000000001/6000000000 ", 5000000000},
      {"bytes */200", {}},        {"bytes 100-99/200", {}},   {"bytes 100-199", {}},
      {"items 1-2/3", {}},        {"bytes -1-199/200", {}},   {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.toStdString());
    EXPECT_EQ(contentRangeStart(c.value), c.start);
  }
}

// The caller decides what a 404 means, so opening and draining the stream must both succeed
// without throwing.
TEST_F(RangeFetch, AnErrorStatusIsAReplyNotAFailure) {
  serve(StandInDownloadFaults{.status = 404});
  const Fetched fetched = runTask(fetch(fetcher, address(), 0));
  EXPECT_EQ(fetched.status, 404);
  EXPECT_FALSE(fetched.partial);
}

// The connection ends after 100,000 of 3,145,745 bytes. That must come out as an error and not as
// an ordinary end, or a caller would take the short body for the whole file.
TEST_F(RangeFetch, ABrokenConnectionFailsTheBody) {
  serve(StandInDownloadFaults{.closeAfter = 100'000});
  const test::Outcome<Fetched> outcome = test::await(fetch(fetcher, address(), 0));
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.error->isEmpty());
}

TEST_F(RangeFetch, CancelCutsAWaitForTheNextChunkShort) {
  serve(StandInDownloadFaults{.silentAfter = 10'000});
  std::unique_ptr<FetchedStream> stream = runTask(fetcher.open(address(), 0));
  QByteArray received;
  // The coroutine reaches its captures through this lambda object, so the object has to stay alive
  // until the task ends.
  auto readAll = [&]() -> QCoro::Task<void> {
    for (;;) {
      QCoro::Task<std::optional<QByteArray>> next = stream->next();
      const std::optional<QByteArray> chunk = co_await std::move(next);
      if (!chunk) co_return;
      received += *chunk;
      // The cancel has to come from the event loop, because by then the coroutine is suspended in
      // the next call to next(). The count reaches 10,000 just once, with the last byte sent
      // before the silence, so one timer is set.
      if (received.size() == 10'000) QTimer::singleShot(50, [&] { stream->cancel(); });
    }
  };
  // A cancelled wait ends like the end of the body, with no chunk and no exception; a throw would
  // come out of runTask and fail the test.
  runTask(readAll());
  EXPECT_EQ(received, content.left(10'000));
  EXPECT_TRUE(service.waitForClose(service.requests().last().connection));
  stream->cancel();  // a second cancel does nothing
}

// A body that falls silent ends the wait for its next chunk once the silence
// limit has passed without a byte, with a failure that says so; what came
// before it was handed out.
TEST_F(RangeFetch, ABodyThatFallsSilentFailsAfterTheSilenceLimit) {
  constexpr qint64 kArrived = 64 * 1024;
  constexpr auto kSilence = 2s;
  serve(StandInDownloadFaults{.silentAfter = kArrived});
  // Keeps the usual timeout and shortens only the silence limit, so the test waits about two
  // seconds.
  IoRangeFetcher patient(IoRangeFetcher::kTimeout, kSilence);
  std::unique_ptr<FetchedStream> stream = runTask(patient.open(address(), 0));
  QByteArray received;
  std::optional<QString> failure;
  QElapsedTimer sinceLastChunk;
  auto readAll = [&]() -> QCoro::Task<void> {
    for (;;) {
      // Restarted before each wait, so after the failure it measures only the wait that failed and
      // not the chunks before it.
      sinceLastChunk.start();
      std::optional<QByteArray> chunk;
      try {
        QCoro::Task<std::optional<QByteArray>> next = stream->next();
        chunk = co_await std::move(next);
      } catch (const HttpTransportError& e) {
        failure = e.message();
        co_return;
      }
      if (!chunk) co_return;
      received += *chunk;
    }
  };
  runTask(readAll());
  // An ordinary end of the body would leave the failure unset, so this also proves that silence is
  // not taken for the end.
  EXPECT_EQ(failure, std::optional<QString>("the server sent nothing for 2 s"));
  EXPECT_GE(sinceLastChunk.elapsed(), 2000);
  // Every byte sent before the silence is handed out before the failure.
  EXPECT_EQ(received, content.left(kArrived));
  // The failure itself gives up the connection: the stream object is still held here.
  EXPECT_TRUE(service.waitForClose(service.requests().last().connection));
}

// The whole file, from its start and from a byte part-way, over plain HTTP
// and over TLS, written in large blocks (TLS records of 16 KiB) and piece by
// piece, plain and chunked.
struct DownloadWay {
  // Becomes the last part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  test::Scheme scheme;
  test::Writes writes;
  bool chunked;
};

const DownloadWay kDownloadWays[] = {
    {"HttpInBlocks", test::Scheme::http, test::Writes::together, false},
    {"HttpPieceByPiece", test::Scheme::http, test::Writes::oneByOne, false},
    {"TlsInBlocks", test::Scheme::https, test::Writes::together, false},
    {"TlsPieceByPiece", test::Scheme::https, test::Writes::oneByOne, false},
    {"TlsChunkedInBlocks", test::Scheme::https, test::Writes::together, true},
    {"TlsChunkedPieceByPiece", test::Scheme::https, test::Writes::oneByOne, true},
};

class DownloadWays : public ::testing::TestWithParam<DownloadWay> {
 protected:
  // Runs once before the suite's tests, so the TLS rows can accept the service's certificate.
  static void SetUpTestSuite() { test::trustStandInCertificate(); }
};

TEST_P(DownloadWays, TheWholeFileArrives) {
  const DownloadWay& way = GetParam();
  QByteArray content(kSize, Qt::Uninitialized);
  for (qint64 i = 0; i < kSize; ++i) content[i] = char((i * 13 + i / 509) & 0xff);
  // Declared after the content, which the route reads by reference, so the service is gone before
  // those bytes are.
  StandInService service(StandInService::Thread::own, way.scheme, way.writes);
  service.route("GET", "/model.bin", [&content, chunked = way.chunked](const test::StandInRequest& request) {
    // "bytes=1000001-" loses its first six characters and the closing dash, leaving 1000001; a
    // request without a range starts at 0.
    const qint64 from = request.header("range").startsWith("bytes=") ? request.header("range").mid(6).chopped(1).toLongLong() : 0;
    test::StandInFileBody body;
    body.lead = content.mid(from);  // made piece by piece as it goes out
    body.chunked = chunked;
    test::StandInReply reply = test::StandInReply::fromFile(from > 0 ? 206 : 200, std::move(body));
    // The last position is inclusive, hence kSize - 1: from 1,000,001 the header reads "bytes
    // 1000001-3145744/3145745".
    if (from > 0)
      reply = std::move(reply).withHeader("content-range", "bytes " + QByteArray::number(from) + '-' +
                                                               QByteArray::number(kSize - 1) + '/' + QByteArray::number(kSize));
    return reply;
  });
  IoRangeFetcher fetcher;
  for (const qint64 from : {qint64(0), qint64(1'000'001)}) {
    SCOPED_TRACE(from);
    const Fetched fetched = runTask(fetch(fetcher, service.url(QStringLiteral("/model.bin")), from));
    EXPECT_EQ(fetched.status, from > 0 ? 206 : 200);
    EXPECT_TRUE(fetched.body == content.mid(from)) << fetched.body.size();
    EXPECT_LE(fetched.largestChunk, kChunkLimit);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, DownloadWays, ::testing::ValuesIn(kDownloadWays),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cartolan
