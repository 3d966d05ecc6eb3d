// Every call to the service through the proxy the environment names, with the
// direct road closed: the service's address is a port on 127.0.0.1 that
// closes every connection, and only the proxy (a real one on loopback,
// opening tunnels with CONNECT) sends the tunnel for it on to the stand-in.
// A streamed answer, a whole reply and a download of many megabytes arrive
// whole, plain and over TLS (inside the tunnel, to the service's own name);
// a host "no_proxy" names goes straight, and finds the road closed.
#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <optional>

#include "model/range_fetcher.h"
#include "search/io_http_transport.h"
#include "support/connect_proxy.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/stand_in_service.h"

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

class ThroughAProxy : public ::testing::TestWithParam<test::Scheme> {
 protected:
  static void SetUpTestSuite() { test::trustStandInCertificate(); }
};

TEST_P(ThroughAProxy, EveryCallTakesTheProxyTheEnvironmentNamesAndArrivesWhole) {
  const bool secure = GetParam() == test::Scheme::https;
  StandInService service(StandInService::Thread::own, GetParam(), test::Writes::together);
  QByteArray file(kDownloadBytes, Qt::Uninitialized);
  for (qint64 i = 0; i < file.size(); ++i) file[i] = char((i * 31 + i / 1021) & 0xff);
  service.route("GET", "/model.bin", [&file](const test::StandInRequest&) {
    test::StandInFileBody body;
    body.lead = file;
    return StandInReply::fromFile(200, std::move(body));
  });
  QList<test::StandInWrite> lines;
  for (int i = 0; i < 200; ++i) lines.append({0, QByteArray("{\"token\": \"word ") + QByteArray::number(i) + "\"}\n"});
  service.reply("POST", "/stream", StandInReply::stream(lines));
  service.reply("GET", "/whole", StandInReply::json(200, QJsonObject{{"email", "anna@example.org"}}));

  test::ClosedDoor door;
  test::ConnectProxy proxy;
  proxy.sendOn(door.port(), quint16(QUrl(service.origin()).port()));
  const QString origin = QStringLiteral("%1://localhost:%2").arg(secure ? "https" : "http").arg(door.port());
  test::ScopedEnvironment named(secure ? "https_proxy" : "http_proxy", proxy.address());
  test::ScopedEnvironment nothingBesides("no_proxy", {});

  IoHttpTransport transport;
  const QStringList streamed =
      runTask(drain(transport.postLines(QUrl(origin + "/stream"), QStringLiteral("{}"), {}, {})));
  ASSERT_EQ(streamed.size(), 200) << streamed.last().toStdString();
  EXPECT_EQ(streamed.last(), QStringLiteral("{\"token\": \"word 199\"}"));

  const HttpReply whole = runTask(transport.get(QUrl(origin + "/whole")));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, QStringLiteral("{\"email\":\"anna@example.org\"}"));

  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const auto [body, failure] = runTask(download(QUrl(origin + "/model.bin")));
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(body.size(), file.size());
    EXPECT_TRUE(body == file);
  }
  EXPECT_GE(proxy.tunnels(), 5);

  // Named in "no_proxy", the service is reached straight: the road is closed.
  const int tunnels = proxy.tunnels();
  test::ScopedEnvironment bypass("no_proxy", QStringLiteral("example.org, .localhost,localhost"));
  const QStringList direct = runTask(drain(transport.postLines(QUrl(origin + "/stream"), QStringLiteral("{}"), {}, {})));
  ASSERT_EQ(direct.size(), 1);
  EXPECT_TRUE(direct.at(0).startsWith(QStringLiteral("error: "))) << direct.at(0).toStdString();
  EXPECT_THROW(runTask(transport.get(QUrl(origin + "/whole"))), HttpTransportError);
  EXPECT_EQ(proxy.tunnels(), tunnels);
}

INSTANTIATE_TEST_SUITE_P(Schemes, ThroughAProxy, ::testing::Values(test::Scheme::http, test::Scheme::https),
                         [](const ::testing::TestParamInfo<test::Scheme>& info) {
                           return info.param == test::Scheme::http ? std::string("Http") : std::string("Tls");
                         });

}  // namespace
}  // namespace cartolan
