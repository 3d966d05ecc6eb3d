// What the user reads when a sign-in, a sync run, the update check or a
// model download cannot reach the service for a reason of its own: a
// certificate the program does not trust, or a proxy the environment names
// that refuses the way by its rules or asks for a login. Each caller says
// what happened, in the same words, with the ending that fits it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSslConfiguration>
#include <QUrl>

#include <memory>
#include <optional>
#include <variant>

#include "data/settings_repository.h"
#include "index/byte_reader.h"
#include "model/hash_pass_runner.h"
#include "model/range_fetcher.h"
#include "model/secure_storage.h"
#include "model/sign_in_flow.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "model/token_store.h"
#include "model/update_check.h"
#include "model/vantorel_account.h"
#include "search/io_http_transport.h"
#include "support/connect_proxy.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"

namespace cartolan {
namespace {

using test::runTask;

const QString kUntrusted = QStringLiteral("The secure connection to Vantorel could not be trusted.");

// The words each caller gives after those of the failure itself.
struct Said {
  std::optional<QString> signIn;
  std::optional<QString> sync;
  std::optional<QString> update;
  std::optional<QString> download;  // the fetcher's own, which the download's message quotes
};

// A sign-in whose browser came back with a grant, the token request then
// made to `origin`; what the sign-in says.
QCoro::Task<std::optional<QString>> signInWords(SettingsRepository& settings, QString origin, QString keychain) {
  VantorelAccount::Options options;
  options.origin = origin;
  options.transport = std::make_shared<IoHttpTransport>();
  options.tokens = std::make_shared<SecureTokenStore>(SecureStorage(keychain));
  options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
  VantorelAccount account(settings, options);
  const QUrl listener(QStringLiteral("http://127.0.0.1:9/"));
  const SignInFlow flow = SignInFlow::start(QStringLiteral("Laptop"), listener, options.clock());
  settings.setText(VantorelAccount::kPendingKey, flow.encode());
  const PairResult result =
      co_await account.completeSignIn(QUrl(listener.toString() + QStringLiteral("?state=") + flow.state +
                                           QStringLiteral("&grant=grant-1")));
  co_return result.account ? std::nullopt : result.message;
}

QCoro::Task<std::optional<QString>> updateWords(QString origin) {
  UpdateCheckOptions options;
  options.manifestAddress = origin + QStringLiteral("/cartolan/latest.json");
  QCoro::Task<UpdateCheck> checking = checkForUpdate(options);
  const UpdateCheck check = co_await std::move(checking);
  if (const UpdateUnknown* unknown = std::get_if<UpdateUnknown>(&check)) co_return unknown->message;
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> downloadWords(QString origin) {
  IoRangeFetcher fetcher;
  try {
    auto opening = fetcher.open(QUrl(origin + QStringLiteral("/cartolan/models/model.bin")), 0);
    std::unique_ptr<FetchedStream> stream = co_await std::move(opening);
  } catch (const HttpProxyRefused& refused) {
    co_return refused.message();
  } catch (const HttpTransportError& failed) {
    co_return QStringLiteral("not the proxy's: ") + failed.message();
  }
  co_return std::nullopt;
}

// Every caller's words, each against `origin`.
Said wordsOf(const QString& origin, bool download) {
  Said said;
  test::LibraryFixture library;
  SettingsRepository settings(library.db());
  const QString keychain = test::TestKeyring::freshService();
  said.signIn = runTask(signInWords(settings, origin, keychain));

  EXPECT_TRUE(runTask(SecureTokenStore(SecureStorage(keychain)).write(QStringLiteral("token-1"))));
  SyncAll sync(library.db(), SyncAllOptions{origin, SecureStorage(keychain), IoHttpTransport::kServiceTimeout,
                                            library.clock.fn()});
  HashPassRunner runner(FileByteReader::shared());
  SyncPipeline pipeline(SyncSteps::over(sync, library.db(), runner), library.db());
  runTask(pipeline.start());
  EXPECT_EQ(pipeline.end(), SyncEnd::failed);
  said.sync = pipeline.failureText();

  said.update = runTask(updateWords(origin));
  if (download) said.download = runTask(downloadWords(origin));
  return said;
}

void expectSaid(const Said& said, const QString& what, bool download) {
  EXPECT_EQ(said.signIn, std::optional<QString>(what + QStringLiteral(" You are not signed in.")));
  EXPECT_EQ(said.sync, std::optional<QString>(what + QStringLiteral(" Nothing was exchanged.")));
  EXPECT_EQ(said.update, std::optional<QString>(what + QStringLiteral(" The check for updates did not finish.")));
  if (download) {
    EXPECT_EQ(said.download, std::optional<QString>(what));
  }
}

class FailureWords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::TestKeyring::start()); }

  test::ScopedEnvironment m_noneBesides{"no_proxy", {}};
  test::ScopedEnvironment m_noneBesidesUpper{"NO_PROXY", {}};
};

// A certificate that no authority this computer trusts has signed: nothing is
// sent.
TEST_F(FailureWords, ACertificateTheProgramRejectsSaysTheSecureConnectionCouldNotBeTrusted) {
  test::ScopedEnvironment direct("https_proxy", {});
  test::ScopedEnvironment directUpper("HTTPS_PROXY", {});
  test::StandInService service(test::StandInService::Thread::own, test::Scheme::https);
  const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
  QSslConfiguration untrusting = before;
  untrusting.setCaCertificates(QSslConfiguration::systemCaCertificates());
  QSslConfiguration::setDefaultConfiguration(untrusting);
  const Said said = wordsOf(service.origin(), false);
  QSslConfiguration::setDefaultConfiguration(before);
  expectSaid(said, kUntrusted, false);
  EXPECT_TRUE(service.requests().isEmpty());
}

// A proxy that refuses the tunnel by its rules, or asks for a login it was
// not given: every caller names it and says why, plain and over TLS.
TEST_F(FailureWords, AProxyThatDoesNotOpenTheWayIsNamedByEveryCaller) {
  test::ConnectProxy proxy;
  const QString named = proxy.address();
  const QList<QPair<QByteArray, QString>> refusals{
      {"403 Forbidden",
       QStringLiteral("The proxy %1 did not open the way to the service (status 403).").arg(named)},
      {"407 Proxy Authentication Required",
       QStringLiteral("The proxy %1 asks for a user name and password that it was not given.").arg(named)},
  };
  for (const bool secure : {false, true}) {
    test::StandInService service(test::StandInService::Thread::own, secure ? test::Scheme::https : test::Scheme::http);
    test::ScopedEnvironment through(secure ? "https_proxy" : "http_proxy", named);
    for (const auto& [status, words] : refusals) {
      SCOPED_TRACE(QString::fromLatin1(status).toStdString() + (secure ? " TLS" : " plain"));
      proxy.refuseWith(status);
      expectSaid(wordsOf(service.origin(), true), words, true);
    }
    EXPECT_TRUE(service.requests().isEmpty());
  }
  EXPECT_EQ(proxy.tunnels(), 0);
}

}  // namespace
}  // namespace cartolan
