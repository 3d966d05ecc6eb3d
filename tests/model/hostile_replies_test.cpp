// The update check and the device account against a hostile server on
// 127.0.0.1 of their own: a reply of gigabytes that keeps coming while the
// thread is busy ends the call in bounded memory, and the same client works
// against a sound server right after.
#include <gtest/gtest.h>

#include <QJsonObject>

#include <memory>

#include "data/settings_repository.h"
#include "model/update_check.h"
#include "model/vantorel_account.h"
#include "search/io_http_transport.h"
#include "support/busy_run.h"
#include "support/given_token.h"
#include "support/hostile_http_server.h"
#include "support/library_fixture.h"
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

}  // namespace
}  // namespace cartolan
