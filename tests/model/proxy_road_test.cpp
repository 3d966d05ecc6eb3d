// Every call to the service through the proxy the environment names, with the
// direct road closed: the service's address is a port on 127.0.0.1 that
// closes every connection, and only the proxy (a real one on loopback,
// opening tunnels with CONNECT, or by SOCKS5 with the server's address or
// its name) sends the way to it on to the stand-in.
// A streamed answer, a whole reply, a download of many megabytes, a sign-in
// and a sync run arrive whole, plain and over TLS (inside the tunnel, to the
// service's own name), and Qt logs no write to a closed socket on the way; a
// host "no_proxy" names goes straight, and finds the road closed.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <tuple>

#include "answer/answer_controller.h"
#include "answer/vantorel_answer.h"
#include "data/cartolan_database.h"
#include "data/category_repository.h"
#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "index/byte_reader.h"
#include "model/hash_pass_runner.h"
#include "model/range_fetcher.h"
#include "model/secure_storage.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "model/token_store.h"
#include "model/vantorel_account.h"
#include "search/io_http_transport.h"
#include "search/vantorel_source.h"
#include "support/connect_proxy.h"
#include "support/fake_browser.h"
#include "support/library_fixture.h"
#include "support/qt_message_capture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/stand_in_sync.h"
#include "support/test_keyring.h"

namespace cartolan {
namespace {

using test::runTask;
using test::StandInReply;
using test::StandInService;

constexpr qint64 kDownloadBytes = 24 * 1024 * 1024 + 123;

QCoro::Task<QStringList> drain(QCoro::AsyncGenerator<HttpLineItem> lines) {
  QStringList log;
  for (auto it = co_await lines.begin(); it != lines.end(); co_await ++it) {
    if (const QString* line = std::get_if<QString>(&*it))
      log.append(*line);
    else
      log.append(QStringLiteral("error: ") + std::get<HttpLineError>(*it).message);
  }
  co_return log;
}

// The whole body of a download, or the failure that ended it.
QCoro::Task<std::pair<QByteArray, std::optional<QString>>> download(QUrl address) {
  IoRangeFetcher fetcher;
  QByteArray body;
  try {
    auto opening = fetcher.open(address, 0);
    std::unique_ptr<FetchedStream> stream = co_await std::move(opening);
    for (;;) {
      auto next = stream->next();
      const std::optional<QByteArray> chunk = co_await std::move(next);
      if (!chunk) break;
      body += *chunk;
    }
  } catch (const std::exception& failure) {
    co_return std::pair{body, std::optional<QString>(QString::fromUtf8(failure.what()))};
  }
  co_return std::pair{body, std::optional<QString>()};
}

// Qt's words for a write to a socket that is not open.
const QString kWriteToAClosedSocket = QStringLiteral("device not open");

using Road = test::ConnectProxy::Road;

class ThroughAProxy : public ::testing::TestWithParam<std::tuple<test::Scheme, Road>> {
 protected:
  static void SetUpTestSuite() { test::trustStandInCertificate(); }
  void SetUp() override { ASSERT_TRUE(test::TestKeyring::start()); }
  // Over the whole run, the test's own ends included: Qt's warning of a
  // write to a socket that is no longer open.
  void TearDown() override { EXPECT_EQ(m_messages.containing(kWriteToAClosedSocket), QStringList()); }

  test::Scheme scheme() const { return std::get<0>(GetParam()); }
  bool secure() const { return scheme() == test::Scheme::https; }
  Road road() const { return std::get<1>(GetParam()); }
  QString proxyAddress() const { return m_proxy.address(road()); }

  // The road for `service`: its origin names the closed door, and only the
  // proxy, which the environment names, sends the door's tunnels on to it.
  // Set before the routes that read the service's origin.
  void reachOnlyThroughTheProxy(StandInService& service) {
    service.knownAt(m_door.port());
    m_proxy.sendOn(m_door.port(), service.listeningPort());
    m_named.emplace(secure() ? "https_proxy" : "http_proxy", proxyAddress());
  }

  test::QtMessageCapture m_messages;
  test::ClosedDoor m_door;
  test::ConnectProxy m_proxy;
  test::ScopedEnvironment m_noneBesides{"no_proxy", {}};
  test::ScopedEnvironment m_noneBesidesUpper{"NO_PROXY", {}};
  std::optional<test::ScopedEnvironment> m_named;
};

TEST_P(ThroughAProxy, EveryCallTakesTheProxyTheEnvironmentNamesAndArrivesWhole) {
  const bool secure = this->secure();
  StandInService service(StandInService::Thread::own, scheme(), test::Writes::together);
  QByteArray file(kDownloadBytes, Qt::Uninitialized);
  for (qint64 i = 0; i < file.size(); ++i) file[i] = char((i * 31 + i / 1021) & 0xff);
  service.route("GET", "/model.bin", [&file](const test::StandInRequest&) {
    test::StandInFileBody body;
    body.lead = file;
    return StandInReply::fromFile(200, std::move(body));
  });
  // A stream and a whole reply of some 3 MB each: a proxied socket of Qt's
  // lost the end of replies past about 2 MB behind a bounded read buffer.
  QList<test::StandInWrite> lines;
  const QByteArray filler(16 * 1024, 'x');
  for (int i = 0; i < 200; ++i)
    lines.append({0, QByteArray("{\"token\": \"word ") + QByteArray::number(i) + filler + "\"}\n"});
  service.reply("POST", "/stream", StandInReply::stream(lines));
  const QJsonObject account{{"email", "anna@example.org"}, {"notes", QString(3 * 1024 * 1024, QLatin1Char('n'))}};
  service.reply("GET", "/whole", StandInReply::json(200, account));

  test::ConnectProxy& proxy = m_proxy;
  proxy.sendOn(m_door.port(), service.listeningPort());
  const QString origin = QStringLiteral("%1://localhost:%2").arg(secure ? "https" : "http").arg(m_door.port());
  test::ScopedEnvironment named(secure ? "https_proxy" : "http_proxy", proxyAddress());

  IoHttpTransport transport;
  const QStringList streamed =
      runTask(drain(transport.postLines(QUrl(origin + "/stream"), QStringLiteral("{}"), {}, {})));
  ASSERT_EQ(streamed.size(), 200) << streamed.last().left(200).toStdString();
  EXPECT_EQ(streamed.last(), QString::fromLatin1("{\"token\": \"word 199" + filler + "\"}"));

  const HttpReply whole = runTask(transport.get(QUrl(origin + "/whole")));
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == QString::fromUtf8(QJsonDocument(account).toJson(QJsonDocument::Compact)))
      << whole.body.size();

  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const auto [body, failure] = runTask(download(QUrl(origin + "/model.bin")));
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(body.size(), file.size());
    EXPECT_TRUE(body == file);
  }
  EXPECT_GE(proxy.tunnels(), 5);
  // SOCKS5 is given the service's address, looked up here, or its name for
  // the proxy to look up.
  const QString door = QStringLiteral(":%1").arg(m_door.port());
  for (const QString& asked : proxy.socksAsked()) {
    if (road() == Road::socks5)
      EXPECT_TRUE(asked == "127.0.0.1" + door || asked == "::1" + door) << asked.toStdString();
    else
      EXPECT_EQ(asked, "localhost" + door);
  }
  EXPECT_EQ(proxy.socksAsked().isEmpty(), road() == Road::tunnel);

  // Named in "no_proxy", the service is reached straight: the road is closed.
  const int tunnels = proxy.tunnels();
  test::ScopedEnvironment bypass("no_proxy", QStringLiteral("example.org, .localhost,localhost"));
  const QStringList direct = runTask(drain(transport.postLines(QUrl(origin + "/stream"), QStringLiteral("{}"), {}, {})));
  ASSERT_EQ(direct.size(), 1);
  EXPECT_TRUE(direct.at(0).startsWith(QStringLiteral("error: "))) << direct.at(0).toStdString();
  EXPECT_THROW(runTask(transport.get(QUrl(origin + "/whole"))), HttpTransportError);
  EXPECT_EQ(proxy.tunnels(), tunnels);
}

QCoro::Task<RetrievedResults> lastResult(QCoro::AsyncGenerator<RetrievedResults> results) {
  RetrievedResults last;
  for (auto it = co_await results.begin(); it != results.end(); co_await ++it) last = *it;
  co_return last;
}

QCoro::Task<std::pair<QString, std::optional<AnswerFailed>>> composed(std::shared_ptr<VantorelAnswer> composer) {
  AnswerController controller(QStringLiteral("When were ships seen?"));
  controller.setPassages({AnswerPassage{"Harbour log", "Ships were seen at dawn.", std::nullopt, false}});
  co_await controller.compose(composer);
  co_return std::pair{controller.answer(), controller.failure()};
}

QByteArray jsonLine(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }

// An online search with its streamed answer and an online answer, as the
// screens ask for them: the request token and the stream through the proxy,
// every word of a long answer there.
TEST_P(ThroughAProxy, AnOnlineSearchWithItsAnswerAndAnOnlineAnswerArriveWhole) {
  constexpr int kWords = 3000;
  StandInService service(StandInService::Thread::own, scheme(), test::Writes::together);
  reachOnlyThroughTheProxy(service);
  QList<test::StandInWrite> writes{
      {0, jsonLine({{"type", "sources"}, {"answer", true}, {"results", QJsonArray{QJsonObject{{"title", "Log"}}}}})}};
  QList<test::StandInWrite> answerWrites;
  QString expected;
  for (int i = 0; i < kWords; ++i) {
    const QString word = QStringLiteral("w%1 ").arg(i);
    expected += word;
    writes.append({0, jsonLine({{"type", "token"}, {"t", word}})});
    answerWrites.append({0, jsonLine({{"type", "token"}, {"t", word}})});
  }
  writes.append({0, jsonLine({{"type", "done"}})});
  answerWrites.append({0, jsonLine({{"type", "done"}})});
  service.serveOnlineLibrary([writes](const test::StandInRequest&) { return StandInReply::stream(writes); });
  service.serveDeviceAnswer([answerWrites](const test::StandInRequest&) { return StandInReply::stream(answerWrites); });

  VantorelSource source([]() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                        [] { return QStringLiteral("device-7"); }, service.origin());
  const RetrievedResults searched = runTask(lastResult(source.searchStream(QStringLiteral("ships")).results));
  EXPECT_EQ(searched.message, std::nullopt);
  EXPECT_EQ(searched.items.size(), 1);
  EXPECT_FALSE(searched.cutShort);
  EXPECT_EQ(searched.answer.value_or(QString()).trimmed(), expected.trimmed());

  auto composer = std::make_shared<VantorelAnswer>(
      "device-7", []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, service.origin());
  const auto [answer, failure] = runTask(composed(composer));
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(answer.trimmed(), expected.trimmed());
  EXPECT_GE(m_proxy.tunnels(), 3);  // the request token, the search, the answer
}

// The whole browser sign-in: the browser (a program of its own, which finds
// the service by itself) comes back to the program's listener, and the
// program redeems the grant, reads the account and signs out again through
// the proxy.
TEST_P(ThroughAProxy, SignInPairsReadsTheAccountAndSignsOutThroughTheProxy) {
  using namespace std::chrono_literals;
  StandInService service(StandInService::Thread::caller, scheme());
  reachOnlyThroughTheProxy(service);
  test::StandInAccount stand(service);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  CartolanDatabase database = CartolanDatabase::open(dir.filePath(QStringLiteral("library.db")));
  SettingsRepository settings(database.connection());
  const QString keychain = test::TestKeyring::freshService();
  test::FakeBrowser browser;
  const quint16 door = m_door.port();
  const quint16 actual = service.listeningPort();

  VantorelAccount::Options options;
  options.origin = service.origin();
  options.transport = std::make_shared<IoHttpTransport>();
  options.tokens = std::make_shared<SecureTokenStore>(SecureStorage(keychain));
  options.openBrowser = browser.opener([door, actual](const QUrl& address) {
    QUrl visited = address;
    if (visited.port() == door) visited.setPort(actual);
    return visited;
  });
  options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
  options.browserWait = 120s;
  VantorelAccount account(settings, options);

  const PairResult result = runTask(account.signIn(QStringLiteral("Laptop"), SignInRedirect::forThisPlatform()));
  ASSERT_TRUE(result.account.has_value()) << (result.message ? result.message->toStdString() : "no message");
  EXPECT_EQ(result.account->email, QStringLiteral("anna@example.org"));
  ASSERT_EQ(stand.issuedTokens().size(), 1);
  EXPECT_EQ(runTask(account.bearer()), stand.issuedTokens().at(0));
  ASSERT_TRUE(browser.waitForPage());
  EXPECT_EQ(browser.page(), QString::fromUtf8(signInResultPage(true)));

  const std::optional<AccountState> refreshed = runTask(account.refresh());
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->email, QStringLiteral("anna@example.org"));
  runTask(account.signOut());
  EXPECT_EQ(stand.unpairedTokens(), stand.issuedTokens());
  EXPECT_GE(m_proxy.tunnels(), 3);  // the grant redeemed, the account read, the device unpaired
}

// A sync run of both halves, as the program starts it: something filed and
// something saved go up, and both pulls are read whole.
TEST_P(ThroughAProxy, ASyncRunSendsAndReadsBothHalvesThroughTheProxy) {
  StandInService service(StandInService::Thread::caller, scheme());
  reachOnlyThroughTheProxy(service);
  test::StandInAccount stand(service);
  test::LibraryFixture library;
  test::StandInFiling filing(service, stand, library.clock.fn());
  test::StandInSaved saved(service, stand, library.clock.fn());
  const QString keychain = test::TestKeyring::freshService();
  ASSERT_TRUE(runTask(SecureTokenStore(SecureStorage(keychain)).write(stand.pairDevice())));
  SyncAll sync(library.db(), SyncAllOptions{service.origin(), SecureStorage(keychain),
                                            IoHttpTransport::kServiceTimeout, library.clock.fn()});
  HashPassRunner runner(FileByteReader::shared());
  SyncPipeline pipeline(SyncSteps::over(sync, library.db(), runner), library.db());

  CategoryRepository(library.db(), library.clock.fn()).create(QStringLiteral("Letters"));
  SavedItem item;
  item.kind = QStringLiteral("source");
  item.title = QStringLiteral("Harbour log");
  item.dedup = SavedRepository::dedupKeyFor(item.kind, {}, item.title, {});
  library.saved().save(item, QStringLiteral("2026-01-01T00:00:00.000Z"));
  // Another device's search with an answer of 3 MB: a pulled page that size.
  QString longAnswer;
  for (int i = 0; longAnswer.size() < 3 * 1024 * 1024; ++i) longAnswer += QStringLiteral("Ships were seen %1. ").arg(i);
  saved.addHistory(QJsonObject{{"query", "long"},
                               {"created_at", "2026-03-01T00:00:00.000Z"},
                               {"answer", longAnswer},
                               {"results", QJsonArray{QJsonObject{{"title", "Atlas"}}}}});

  runTask(pipeline.start());
  EXPECT_EQ(pipeline.end(), SyncEnd::finished);
  EXPECT_EQ(pipeline.failureText(), std::nullopt);
  EXPECT_EQ(sync.waitingToSend(), 0);
  EXPECT_TRUE(library.saved().pending().isEmpty());
  EXPECT_EQ(filing.stored().value(QStringLiteral("categories")).toObject().size(), 1);
  EXPECT_EQ(saved.stored().value(QStringLiteral("favorites")).toObject().size(), 1);
  const std::optional<SavedSearch> pulled = library.saved().searchFor(QStringLiteral("long"));
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->answer.size(), longAnswer.size());
  EXPECT_TRUE(pulled->answer == longAnswer);
  SettingsRepository settings(library.db());
  EXPECT_NE(settings.text(VantorelAccount::kFilingCursorKey).value_or(QString()), QString());
  EXPECT_NE(settings.text(VantorelAccount::kSavedCursorKey).value_or(QString()), QString());
  EXPECT_GE(m_proxy.tunnels(), 4);  // each half's push and pull
}

INSTANTIATE_TEST_SUITE_P(Roads, ThroughAProxy,
                         ::testing::Combine(::testing::Values(test::Scheme::http, test::Scheme::https),
                                            ::testing::Values(Road::tunnel, Road::socks5, Road::socks5h)),
                         [](const ::testing::TestParamInfo<std::tuple<test::Scheme, Road>>& info) {
                           const Road road = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param) == test::Scheme::http ? "Http" : "Tls") +
                                  (road == Road::tunnel ? "Tunnel" : road == Road::socks5 ? "Socks5" : "Socks5h");
                         });

}  // namespace
}  // namespace cartolan
