// The update check and the device account against a hostile server on
// 127.0.0.1 of their own: a reply of gigabytes that keeps coming while the
// thread is busy ends the call in bounded memory, and the same client works
// against a sound server right after.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTest>

#include <memory>

#include "data/settings_repository.h"
#include "model/range_fetcher.h"
#include "model/update_check.h"
#include "model/vantorel_account.h"
#include "search/io_http_transport.h"
#include "support/busy_run.h"
#include "support/given_token.h"
#include "support/hostile_http_server.h"
#include "support/library_fixture.h"
#include "support/processes.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

using test::Framing;
using test::HostileHttpServer;
using test::HostileReply;
using test::kGiB;
using test::kGrowthLimit;
using test::runTask;

TEST(HostileUpdateSite, AHugeManifestIsUnreadableAndTheNextCheckWorks) {
  HostileHttpServer server;
  UpdateCheckOptions options;
  options.manifestAddress = server.origin() + QStringLiteral("/cartolan/latest.json");
  for (const Framing framing : {Framing::length, Framing::untilClose}) {
    SCOPED_TRACE(framing == Framing::length ? "with a length" : "until the connection closes");
    server.route("/cartolan/latest.json", HostileReply::filled(200, "{\"version\":\"", 2 * kGiB, '9', framing));

    const test::BusyRun<UpdateCheck> run = test::runWhileBusy(server, checkForUpdate(options));

    EXPECT_EQ(run.value, UpdateCheck(UpdateUnknown{QStringLiteral("The update file could not be read.")}));
    EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);
    EXPECT_TRUE(server.waitUntilAllClosed());
  }

  server.route("/cartolan/latest.json",
               HostileReply::whole(200, R"({"version":"9.0","url":"https://downloads.example.org/setup.exe"})"));
  EXPECT_EQ(runTask(checkForUpdate(options)),
            UpdateCheck(UpdateAvailable{QStringLiteral("9.0"), QStringLiteral("https://downloads.example.org/setup.exe")}));
}

// Framings that lie, which Qt takes in on a thread of its own: the check ends
// in bounded memory, its connection closes, nothing of it goes on reading,
// and the next check against a sound site works.
TEST(HostileUpdateSite, LyingFramingsEndTheCheckAndNothingRunsOn) {
  HostileHttpServer server;
  UpdateCheckOptions options;
  options.manifestAddress = server.origin() + QStringLiteral("/cartolan/latest.json");
  options.wholeLimit = std::chrono::seconds(10);
  const QByteArray chunked = "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    QByteArray lead;
    QByteArray piece;
  } tricks[] = {
      {"a chunk of 2 GiB", chunked + "80000000\r\n", "9"},
      {"a chunk-size line without end", chunked, "7"},
      {"header lines without end", "HTTP/1.1 200 OK\r\n", "x-filler: 0123456789\r\n"},
  };
  for (const auto& trick : tricks) {
    SCOPED_TRACE(trick.name);
    server.route("/cartolan/latest.json", HostileReply::raw(trick.lead, trick.piece));
    const test::BusyRun<UpdateCheck> run = test::runWhileBusy(server, checkForUpdate(options));
    ASSERT_TRUE(run.value.has_value());
    EXPECT_FALSE(std::holds_alternative<UpdateAvailable>(*run.value));
    EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);
    EXPECT_TRUE(server.waitUntilAllClosed());
    // A network thread that went on reading would use nearly all of 2 s.
    const double before = test::cpuSecondsOfThisProcess();
    QTest::qWait(2000);
    EXPECT_LT(test::cpuSecondsOfThisProcess() - before, 1.0);
  }

  server.route("/cartolan/latest.json",
               HostileReply::whole(200, R"({"version":"9.0","url":"https://downloads.example.org/setup.exe"})"));
  EXPECT_EQ(runTask(checkForUpdate(options)),
            UpdateCheck(UpdateAvailable{QStringLiteral("9.0"), QStringLiteral("https://downloads.example.org/setup.exe")}));
}

TEST(HostileAccountService, AHugeReplyToWhoAmIChangesNothingAndTheNextRefreshWorks) {
  test::LibraryFixture library;
  SettingsRepository settings(library.db());
  HostileHttpServer server;
  server.route("/device/me/", HostileReply::filled(200, "{\"email\":\"", 2 * kGiB, 'a', Framing::chunked));
  VantorelAccount::Options options;
  options.origin = server.origin();
  options.transport = std::make_shared<IoHttpTransport>();
  options.tokens = std::make_shared<test::GivenToken>(QStringLiteral("t0ken"));
  VantorelAccount account(settings, options);

  const test::BusyRun<std::optional<AccountState>> run = test::runWhileBusy(server, account.refresh());

  ASSERT_TRUE(run.value.has_value());
  EXPECT_EQ(*run.value, std::nullopt);
  EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);
  EXPECT_TRUE(server.waitUntilAllClosed());

  server.route("/device/me/", HostileReply::whole(200, R"({"email":"anna@example.org"})"));
  const std::optional<AccountState> state = runTask(account.refresh());
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->email, QStringLiteral("anna@example.org"));
}

// What a model download reads of a reply whose framing lies: the chunks
// handed out, or the failure that ended them.
struct Read {
  qint64 bytes = 0;
  QString ending;
};

QCoro::Task<Read> readThrough(IoRangeFetcher& fetcher, QUrl address) {
  Read read;
  try {
    QCoro::Task<std::unique_ptr<FetchedStream>> opening = fetcher.open(address, 0);
    std::unique_ptr<FetchedStream> stream = co_await std::move(opening);
    for (;;) {
      QCoro::Task<std::optional<QByteArray>> next = stream->next();
      const std::optional<QByteArray> chunk = co_await std::move(next);
      if (!chunk) break;
      read.bytes += chunk->size();
      // A reader that writes as it goes would stop at the file's size; this
      // one stops at 64 MiB, far past what Qt may hold.
      if (read.bytes > 64 * test::kMiB) {
        stream->cancel();
        read.ending = QStringLiteral("enough");
        co_return read;
      }
    }
    read.ending = QStringLiteral("the end");
  } catch (const std::exception& e) {
    read.ending = QString::fromUtf8(e.what());
  }
  co_return read;
}

// A chunk that claims 2^63 bytes or 2 GiB, a chunk-size line, header lines or
// "100 Continue" heads without end, sent as fast as the line takes them: the
// fetcher holds little whatever Qt makes of them, gives up at its limits, and
// once it has, no thread of it goes on reading.
TEST(HostileModelDownload, FramingTricksEndInBoundedMemoryAndNothingRunsOn) {
  const QByteArray chunked = "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\ntransfer-encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    QByteArray lead;
    QByteArray piece;
  } tricks[] = {
      {"a chunk of 2^63 bytes", chunked + "8000000000000000\r\n", "x"},
      {"a chunk of 2 GiB", chunked + "80000000\r\n", "x"},
      {"a chunk-size line without end", chunked, "7"},
      {"header lines without end", "HTTP/1.1 200 OK\r\n", "x-filler: 0123456789\r\n"},
      {"continue heads without end", "", "HTTP/1.1 100 Continue\r\n\r\n"},
  };
  HostileHttpServer server;
  IoRangeFetcher fetcher(std::chrono::seconds(2), std::chrono::seconds(2));
  for (const auto& trick : tricks) {
    SCOPED_TRACE(trick.name);
    server.route("/model.bin", HostileReply::raw(trick.lead, trick.piece));
    const test::BusyRun<Read> run = test::runWhileBusy(server, readThrough(fetcher, server.url("/model.bin")));
    ASSERT_TRUE(run.value.has_value());
    EXPECT_FALSE(run.value->ending.isEmpty());
    EXPECT_LT(run.peakGrowthBytes, kGrowthLimit);
    EXPECT_TRUE(server.waitUntilAllClosed());
    const double before = test::cpuSecondsOfThisProcess();
    QTest::qWait(2000);
    EXPECT_LT(test::cpuSecondsOfThisProcess() - before, 1.0);
  }
  server.route("/model.bin", HostileReply::whole(200, QByteArray(1000, 'm'), "application/octet-stream"));
  const Read sound = runTask(readThrough(fetcher, server.url("/model.bin")));
  EXPECT_EQ(sound.bytes, 1000);
  EXPECT_EQ(sound.ending, QStringLiteral("the end"));
}

}  // namespace
}  // namespace cartolan
