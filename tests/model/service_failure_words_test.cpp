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
#include "support/qt_message_capture.h"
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

// The failure a streamed reply from `origin` ends with.
QCoro::Task<QString> streamWords(IoHttpTransport& transport, QString origin) {
  QCoro::AsyncGenerator<HttpLineItem> lines = transport.postLines(QUrl(origin + "/stream"), QStringLiteral("{}"), {}, {});
  QString said;
  for (auto it = co_await lines.begin(); it != lines.end(); co_await ++it)
    if (const HttpLineError* error = std::get_if<HttpLineError>(&*it)) said = error->message;
  co_return said;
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

// A proxy that refuses the way by its rules, asks for a login it was not
// given, refuses the one it was given, or cannot be reached at all, over
// either road to it (a tunnel or SOCKS5): every caller names it and says
// why, plain and over TLS, and never shows the password.
TEST_F(FailureWords, AProxyThatDoesNotOpenTheWayIsNamedByEveryCaller) {
  test::ConnectProxy proxy;
  const QString port = QString::number(proxy.port());
  const QString nowhere = QString::number(test::unusedPort());
  const QString rules = QStringLiteral("The proxy %1 did not open the way to the service: its rules do not allow the connection.");
  const QString missing = QStringLiteral("The proxy %1 asks for a user name and password that it was not given.");
  const QString refused = QStringLiteral("The proxy %1 refused the user name and password it was given.");
  const QString unreachable = QStringLiteral("The proxy %1 could not be reached: nothing answers at its port.");
  const struct {
    QString setting;  // as the environment names the proxy
    QByteArray status;  // its answer to a tunnel request
    int socksReply = 0;
    QByteArray socksUser;  // the login SOCKS5 asks for: "anna" with "right"
    QString words;
  } refusals[] = {
      {"http://127.0.0.1:" + port, "403 Forbidden", 0, {},
       "The proxy http://127.0.0.1:" + port + " did not open the way to the service (status 403)."},
      {"http://127.0.0.1:" + port, "407 Proxy Authentication Required", 0, {}, missing.arg("http://127.0.0.1:" + port)},
      {"http://anna:wrong@127.0.0.1:" + port, "407 Proxy Authentication Required", 0, {},
       refused.arg("http://anna@127.0.0.1:" + port)},
      {"socks5h://127.0.0.1:" + port, {}, 2, {}, rules.arg("socks5h://127.0.0.1:" + port)},
      {"socks5://127.0.0.1:" + port, {}, 0, "anna", missing.arg("socks5://127.0.0.1:" + port)},
      {"socks5h://anna:wrong@127.0.0.1:" + port, {}, 0, "anna", refused.arg("socks5h://anna@127.0.0.1:" + port)},
      {"http://anna:wrong@127.0.0.1:" + nowhere, {}, 0, {}, unreachable.arg("http://anna@127.0.0.1:" + nowhere)},
      {"socks5://anna:wrong@127.0.0.1:" + nowhere, {}, 0, {}, unreachable.arg("socks5://anna@127.0.0.1:" + nowhere)},
  };
  for (const bool secure : {false, true}) {
    test::StandInService service(test::StandInService::Thread::own, secure ? test::Scheme::https : test::Scheme::http);
    for (const auto& refusal : refusals) {
      SCOPED_TRACE(refusal.setting.toStdString() + " " + refusal.status.toStdString() + (secure ? " TLS" : " plain"));
      test::ScopedEnvironment through(secure ? "https_proxy" : "http_proxy", refusal.setting);
      proxy.refuseWith(refusal.status);
      proxy.refuseSocksWith(refusal.socksReply);
      proxy.socksLoginWith(refusal.socksUser, "right");
      const Said said = wordsOf(service.origin(), true);
      expectSaid(said, refusal.words, true);
      for (const std::optional<QString>& words : {said.signIn, said.sync, said.update, said.download})
        EXPECT_FALSE(words.value_or(QString()).contains(QLatin1String("wrong")));
    }
    EXPECT_TRUE(service.requests().isEmpty());
  }
  EXPECT_EQ(proxy.tunnels(), 0);
}

// Proxy settings holding a password, well formed or not (no host, a broken
// host or port, a password holding what ends an address's parts), over
// every road: a whole reply, a streamed one, a download, and the callers
// that name the failure. No word the user reads and no line Qt logs shows
// the password.
TEST_F(FailureWords, NoProxySettingShowsItsPasswordOnAnyRoadOrInItsLog) {
  test::QtMessageCapture messages;
  const QString nowhere = QString::number(test::unusedPort());
  // "Zq9" is in every password, and nowhere else.
  const QStringList hosts{QString(), QStringLiteral(":3128"), "127.0.0.1:" + nowhere, QStringLiteral("[::1"),
                          QStringLiteral("127.0.0.1:99999")};
  QStringList settings;
  for (const char* scheme : {"", "http://", "socks5://", "socks5h://", "https://"})
    for (const char* login : {"user:Zq9x", ":Zq9x", "user:Zq9/x", "user:Zq9@x", "user:Zq9#x", "user:Zq9%40x"})
      for (const QString& host : hosts) settings.append(QString::fromLatin1(scheme) + QString::fromLatin1(login) + "@" + host);
  test::StandInService service(test::StandInService::Thread::own, test::Scheme::https);
  IoHttpTransport transport;
  QStringList said;
  for (const QString& setting : settings) {
    SCOPED_TRACE(setting.toStdString());
    test::ScopedEnvironment through("https_proxy", setting);
    try {
      runTask(transport.get(QUrl(service.origin() + "/whole")));
      ADD_FAILURE() << "reached the service";
    } catch (const HttpTransportError& failure) {
      said.append(failure.message());
    }
    said.append(runTask(streamWords(transport, service.origin())));
    said.append(runTask(downloadWords(service.origin())).value_or(QString()));
  }
  for (const QString& setting : {QStringLiteral("http://user:Zq9x@:3128"), "socks5h://user:Zq9/x@127.0.0.1:" + nowhere}) {
    test::ScopedEnvironment through("https_proxy", setting);
    const Said words = wordsOf(service.origin(), false);
    for (const std::optional<QString>& text : {words.signIn, words.sync, words.update}) said.append(text.value_or(QString()));
  }
  EXPECT_EQ(said.filter(QLatin1String("Zq9")), QStringList());
  EXPECT_EQ(said.filter(QLatin1String("The proxy ")).size(), said.size());
  EXPECT_EQ(messages.containing(QStringLiteral("Zq9")), QStringList());
  EXPECT_TRUE(service.requests().isEmpty());
}

}  // namespace
}  // namespace cartolan
