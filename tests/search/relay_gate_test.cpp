// The gate's listener against other programs on this computer: it holds a
// handful of connections that have not shown the gate's secret, each for a
// short while, tells a refused one why before it closes, and relays the
// manager's own connections all the while.
#include "search/relay_gate.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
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
  // The manager's own connection below has the same time to get through as
  // in the program, so a busy machine does not fail it.
  RelayGate gate(64 * 1024);
  QElapsedTimer waited;
  waited.start();
  const Sockets idle = connectIdle(gate, 3);
  // Half a greeting, then nothing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return countIn(idle, QAbstractSocket::ConnectingState) == 0; }, 30000));
  idle.front()->write("\x05", 1);
  // Closed once the couple of seconds to get through have passed, not
  // before; at the latest when both steps' times would have run out, with
  // room for a busy machine, and never as late as a limit ten times longer.
  constexpr auto kMost = 10s;
  static_assert(2 * RelayGate::kHandshakeLimit + 4s <= kMost);
  EXPECT_TRUE(QTest::qWaitFor([&] { return countIn(idle, QAbstractSocket::UnconnectedState) == 3; },
                              int(std::chrono::milliseconds(kMost).count())))
      << countIn(idle, QAbstractSocket::UnconnectedState) << " of 3 closed after " << waited.elapsed() << " ms";
  // A coarse timer may fire up to a twentieth early.
  EXPECT_GE(waited.elapsed(), RelayGate::kHandshakeLimit.count() * 9 / 10);

  StandInService service;
  service.reply("GET", "/", StandInReply::text(200, "through the gate"));
  EXPECT_EQ(getThrough(gate, service.url("/")), "through the gate");
}

// The gate's thread stalls past the deadline while the manager's greeting
// waits unread: the manager answers as soon as the greeting is answered, and
// gets through.
TEST(RelayGateListener, AHandshakeSlowedByABusyGateGetsThrough) {
  StandInService service;
  service.reply("GET", "/", StandInReply::text(200, "through the gate"));
  const QUrl server = service.url("/");
  constexpr auto kLimit = 300ms;
  RelayGate gate(64 * 1024, kLimit);
  const QNetworkProxy proxy = gate.proxy();
  const QByteArray user = proxy.user().toLatin1();
  const QByteArray secret = proxy.password().toLatin1();
  QByteArray request = '\x01' + QByteArray(1, char(user.size())) + user + QByteArray(1, char(secret.size())) + secret;
  request += QByteArray("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  request += char(server.port() >> 8);
  request += char(server.port() & 0xff);

  QTcpSocket socket;
  QByteArray received;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] {
    const bool greeted = received.size() >= 2;
    received += socket.readAll();
    if (!greeted && received.size() >= 2) socket.write(request);  // at once, as the manager does
  });
  socket.connectToHost(QHostAddress::LocalHost, proxy.port());
  ASSERT_TRUE(socket.waitForConnected(30000));
  QTest::qWait(50);  // the gate takes the connection, and its deadline starts
  socket.write(QByteArray("\x05\x01\x02", 3));
  ASSERT_TRUE(socket.waitForBytesWritten(30000));
  std::this_thread::sleep_for(kLimit * 3);  // the gate's thread is busy elsewhere

  // Method chosen, password taken, connected.
  EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= 14 || socket.state() != QAbstractSocket::ConnectedState; },
                              30000));
  EXPECT_EQ(received.left(6).toHex(), QByteArray("\x05\x02\x01\x00\x05\x00", 6).toHex());
  socket.write("GET / HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n\r\n");
  EXPECT_TRUE(QTest::qWaitFor([&] { return received.contains("through the gate"); }, 30000)) << received.toStdString();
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
