// The gate's listener against other programs on this computer: it holds a
// handful of connections that have not shown the gate's secret, each for a
// short while, tells a refused one why before it closes, and relays the
// manager's own connections all the while.
#include "search/relay_gate.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "support/stand_in_service.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::StandInReply;
using test::StandInService;

using Sockets = std::vector<std::unique_ptr<QTcpSocket>>;

Sockets connectIdle(const RelayGate& gate, int count) {
  Sockets sockets;
  for (int i = 0; i < count; ++i) {
    sockets.push_back(std::make_unique<QTcpSocket>());
    sockets.back()->connectToHost(QHostAddress::LocalHost, gate.proxy().port());
  }
  return sockets;
}

qsizetype countIn(const Sockets& sockets, QAbstractSocket::SocketState state) {
  return std::count_if(sockets.cbegin(), sockets.cend(), [state](const auto& socket) { return socket->state() == state; });
}

// The body of a GET through the gate, or the error's text.
QByteArray getThrough(RelayGate& gate, const QUrl& address) {
  QNetworkAccessManager manager;
  manager.setProxy(gate.proxy());
  std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(address)));
  if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 60000)) return "no reply";
  if (reply->error() != QNetworkReply::NoError) return reply->errorString().toUtf8();
  return reply->readAll();
}

TEST(RelayGateListener, HoldsAHandfulOfIdleConnectionsAndStillRelays) {
  RelayGate gate(64 * 1024, 600s);  // idle ones would be held for the whole test
  const Sockets idle = connectIdle(gate, 50);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return countIn(idle, QAbstractSocket::ConnectingState) == 0 &&
               countIn(idle, QAbstractSocket::ConnectedState) == RelayGate::kWaitingHandshakes;
      },
      30000))
      << countIn(idle, QAbstractSocket::ConnectedState) << " idle connections held";

  StandInService service;
  service.reply("GET", "/", StandInReply::text(200, "through the gate"));
  EXPECT_EQ(getThrough(gate, service.url("/")), "through the gate");
  EXPECT_LE(countIn(idle, QAbstractSocket::ConnectedState), RelayGate::kWaitingHandshakes);
}

TEST(RelayGateListener, AConnectionThatDoesNotGetThroughInTimeIsClosed) {
  RelayGate gate(64 * 1024, 200ms);
  const Sockets idle = connectIdle(gate, 3);
  // Half a greeting, then nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return countIn(idle, QAbstractSocket::ConnectingState) == 0; }, 30000));
  idle.front()->write("\x05", 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return countIn(idle, QAbstractSocket::UnconnectedState) == 3; }, 30000));

  StandInService service;
  service.reply("GET", "/", StandInReply::text(200, "through the gate"));
  EXPECT_EQ(getThrough(gate, service.url("/")), "through the gate");
}

TEST(RelayGateListener, ARefusalIsSentBeforeTheConnectionCloses) {
  const struct {
    const char* name;
    QByteArray sent;
    QByteArray answer;
  } cases[] = {
      {"no password offered", QByteArray("\x05\x01\x00", 3), QByteArray("\x05\xff", 2)},
      {"a wrong password", QByteArray("\x05\x01\x02\x01\x04user\x05wrong", 15), QByteArray("\x05\x02\x01\x01", 4)},
  };
  RelayGate gate(64 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, gate.proxy().port());
    ASSERT_TRUE(socket.waitForConnected(30000));
    socket.write(c.sent);
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 30000));
    received += socket.readAll();
    EXPECT_EQ(received.toHex(), c.answer.toHex());
  }
}

}  // namespace
}  // namespace cartolan
