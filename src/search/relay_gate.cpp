#include "search/relay_gate.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <utility>

#include "search/proxy_route.h"

namespace cartolan {

namespace {

// The most taken from either side at once, and the most left waiting in a
// socket's write buffer before the gate waits for it to drain.
constexpr qint64 kPiece = 64 * 1024;
// A SOCKS5 greeting and request are a few dozen bytes; a name is at most 255.
constexpr qsizetype kHandshakeBytes = 600;

}  // namespace

// One connection of the manager: the manager's side, the SOCKS5 handshake on
// it, and the connection to the server it asked for.
class RelayGate::Link final : public QObject {
 public:
  Link(RelayGate* gate, QTcpSocket* near) : QObject(gate), m_gate(gate), m_near(near) {
    m_near->setParent(this);
    connect(m_near, &QTcpSocket::readyRead, this, [this] { fromNear(); });
    connect(m_near, &QTcpSocket::bytesWritten, this, [this] { pump(); });
    connect(m_near, &QTcpSocket::disconnected, this, [this] { close(); });
    connect(m_near, &QTcpSocket::errorOccurred, this, [this] { close(); });
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
      if (!m_admitted || m_farEnded) close();
    });
    m_deadline.start(gate->m_handshakeLimit);
  }

  // Has not shown the gate's secret yet.
  bool waiting() const { return !m_admitted && !m_closed; }

  // Takes from the server as far as the gate's window and the manager's side allow.
  void pump() {
    if (!m_far || m_closed || !m_relaying) return;
    while (m_gate->room() > 0 && m_far->bytesAvailable() > 0 && m_near->bytesToWrite() < kPiece) {
      const QByteArray piece = m_far->read(std::min({m_far->bytesAvailable(), kPiece, m_gate->room()}));
      if (piece.isEmpty()) break;
      m_gate->m_received += piece.size();
      m_near->write(piece);
    }
    if (m_farEnded && m_far->bytesAvailable() == 0) {
      // Everything the server sent is on its way: the manager sees the end,
      // though not before it has sent what it meant to. It learns that the way
      // is open from an event it posts itself, and writes its request from
      // there: an end that came with the opening would close its socket first,
      // and it would write to a socket it had closed. A manager that never
      // writes is closed at the handshake's limit.
      if (!m_managerSpoke) {
        if (!m_deadline.isActive()) m_deadline.start(m_gate->m_handshakeLimit);
        return;
      }
      m_near->disconnectFromHost();
    }
  }

  void close() {
    if (m_closed) return;
    m_closed = true;
    if (m_lookup >= 0) QHostInfo::abortHostLookup(m_lookup);
    m_deadline.stop();
    if (m_far) m_far->abort();
    m_near->abort();
    deleteLater();
  }

 private:
  void fromNear() {
    if (m_closed) return;
    if (m_closing) {
      m_near->readAll();
      return;
    }
    if (m_relaying) {
      // The request the manager sends: ours, small. A server that has ended
      // the connection takes nothing more, and the manager now sees the end.
      m_managerSpoke = true;
      const QByteArray request = m_near->readAll();
      if (m_farEnded) return pump();
      m_far->write(request);
      return;
    }
    m_handshake += m_near->readAll();
    if (m_handshake.size() > kHandshakeBytes) return close();
    if (!m_greeted) {
      if (m_handshake.size() < 2) return;
      const int methods = quint8(m_handshake.at(1));
      if (m_handshake.at(0) != 5) return close();
      if (m_handshake.size() < 2 + methods) return;
      // Only with the gate's secret: no other program on this computer may
      // use it as a way out while it listens.
      const bool byPassword = m_handshake.mid(2, methods).contains('\x02');
      m_handshake.remove(0, 2 + methods);
      if (!byPassword) return answerAndClose(QByteArray("\x05\xff", 2));
      m_near->write(QByteArray("\x05\x02", 2));
      m_greeted = true;
      // Its turn again: the time to show the secret counts from this answer,
      // not from a greeting that waited on a busy thread here.
      m_deadline.start(m_gate->m_handshakeLimit);
    }
    if (!m_admitted) {
      // VER ULEN UNAME PLEN PASSWD
      if (m_handshake.size() < 2) return;
      const int userLength = quint8(m_handshake.at(1));
      if (m_handshake.size() < 2 + userLength + 1) return;
      const int passwordLength = quint8(m_handshake.at(2 + userLength));
      if (m_handshake.size() < 3 + userLength + passwordLength) return;
      const QByteArray password = m_handshake.mid(3 + userLength, passwordLength);
      m_handshake.remove(0, 3 + userLength + passwordLength);
      if (password != m_gate->m_secret) return answerAndClose(QByteArray("\x01\x01", 2));
      m_near->write(QByteArray("\x01\x00", 2));
      m_admitted = true;
      m_deadline.stop();
    }
    // VER CMD RSV ATYP ADDR PORT
    if (m_handshake.size() < 5 || m_far) return;
    if (m_handshake.at(0) != 5 || m_handshake.at(1) != 1) return refuse(7);
    const char type = m_handshake.at(3);
    QString host;
    qsizetype at = 4;
    if (type == 1) {
      if (m_handshake.size() < at + 4 + 2) return;
      host = QHostAddress(qFromBigEndian<quint32>(m_handshake.constData() + at)).toString();
      at += 4;
    } else if (type == 3) {
      const int length = quint8(m_handshake.at(at));
      if (m_handshake.size() < at + 1 + length + 2) return;
      host = QString::fromLatin1(m_handshake.mid(at + 1, length));
      at += 1 + length;
    } else if (type == 4) {
      if (m_handshake.size() < at + 16 + 2) return;
      host = QHostAddress(reinterpret_cast<const quint8*>(m_handshake.constData() + at)).toString();
      at += 16;
    } else {
      return refuse(8);
    }
    const quint16 port = qFromBigEndian<quint16>(m_handshake.constData() + at);
    m_handshake.remove(0, at + 2);

    // The road every call takes: the proxy the system names for the server,
    // or straight to it.
    QUrl server;
    server.setScheme(m_gate->m_scheme);
    server.setHost(host);
    server.setPort(port);
    const std::optional<ProxyRoute> route = proxyFor(server);
    if (route && route->problem) return refuseOnTheWay(*route->problem);

    m_far = new QTcpSocket(this);
    // The server waits in its socket, not here. Qt's own proxied sockets (its
    // tunnel through an HTTP proxy, its SOCKS5 engine) lose the end of a reply
    // behind such a limit, so the way through a proxy is opened here, on a
    // plain connection to it, which then reads as one straight to the server.
    m_far->setReadBufferSize(kPiece);
    m_far->setProxy(QNetworkProxy::NoProxy);
    connect(m_far, &QTcpSocket::connected, this, [this] {
      if (!m_opening) return opened();
      m_proxyConnected = true;
      m_far->write(m_opening->greeting());  // open once the proxy says so
    });
    connect(m_far, &QTcpSocket::readyRead, this, [this] {
      if (m_opening && !m_relaying) return readOpening();
      pump();
    });
    connect(m_far, &QTcpSocket::disconnected, this, [this] {
      m_farEnded = true;
      pump();
    });
    connect(m_far, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
      if (m_relaying) {
        if (error != QAbstractSocket::RemoteHostClosedError) close();
        return;
      }
      if (m_opening && m_proxyConnected) {
        // What the proxy said before it closed says why, when it said it.
        readOpening();
        if (!m_relaying) refuseOnTheWay(m_opening->closed());
        return;
      }
      if (m_opening) return refuseOnTheWay(proxyUnreachable(m_opening->route(), error, m_far->errorString()));
      failed(error, m_far->errorString());
    });
    if (!route) return m_far->connectToHost(host, port);
    if (!needsLookup(*route, host)) {
      m_opening.emplace(*route, host, port);
      return m_far->connectToHost(route->host, route->port);
    }
    // The proxy is given the server's address, looked up here.
    m_lookup = QHostInfo::lookupHost(host, this, [this, route = *route, port](const QHostInfo& found) {
      m_lookup = -1;
      if (m_closed || m_closing) return;
      if (found.error() != QHostInfo::NoError || found.addresses().isEmpty())
        return failed(QAbstractSocket::HostNotFoundError,
                      QStringLiteral("Host %1 not found").arg(found.hostName()));
      m_opening.emplace(route, found.addresses().constFirst().toString(), port);
      m_far->connectToHost(route.host, route.port);
    });
  }

  // The connection to the server failed on the way there, for `why`: the
  // gate keeps it for the call, and the manager is told in SOCKS5's terms.
  void failed(QAbstractSocket::SocketError error, const QString& why) {
    if (m_closed || m_closing) return;
    m_gate->m_failure = why;
    refuse(error == QAbstractSocket::ConnectionRefusedError ? 5 : error == QAbstractSocket::HostNotFoundError ? 4 : 1);
  }

  // What the proxy answered so far on the way to the server.
  void readOpening() {
    while (!m_closed && !m_closing) {
      const ProxyOpening::Step step = m_opening->take(m_far->peek(kTunnelHeadBytes));
      if (step.refusal) return refuseOnTheWay(*step.refusal);
      if (step.waiting()) return;
      m_far->skip(step.used);
      if (!step.send.isEmpty()) m_far->write(step.send);
      if (step.open) return opened();
    }
  }

  // The way to the server is open: the manager is told, and what it sent
  // meanwhile goes on.
  void opened() {
    m_relaying = true;
    m_near->write(QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    if (!m_handshake.isEmpty()) m_far->write(std::exchange(m_handshake, {}));
    pump();
  }

  // The way through the proxy did not open, for `why`: the gate keeps it for
  // the call, and the manager is told the rules allow no connection.
  void refuseOnTheWay(const QString& why) {
    if (m_closed || m_closing) return;
    m_gate->m_refusal = why;
    refuse(2);
  }

  // Answers the request with a SOCKS5 failure `code` and closes.
  void refuse(char code) {
    answerAndClose(QByteArray("\x05", 1) + code + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
  }

  // Sends `answer`, then closes once it has gone, or at the handshake's
  // deadline when the other side does not take it.
  void answerAndClose(const QByteArray& answer) {
    if (m_closed || m_closing) return;
    m_closing = true;
    m_admitted = false;  // held as one that has not shown the secret
    if (m_far) m_far->abort();
    m_near->write(answer);
    m_near->disconnectFromHost();  // once the answer has gone; disconnected() then closes the link
    if (!m_deadline.isActive()) m_deadline.start(m_gate->m_handshakeLimit);
  }

  RelayGate* m_gate;
  QTcpSocket* m_near;
  QTcpSocket* m_far = nullptr;
  std::optional<ProxyOpening> m_opening;  // the way through the proxy, when there is one
  int m_lookup = -1;                      // the lookup of the server's address under way
  QTimer m_deadline;  // until the secret is shown, or a refusal has gone
  QByteArray m_handshake;
  bool m_greeted = false;
  bool m_admitted = false;
  bool m_relaying = false;
  bool m_proxyConnected = false;  // connected to the proxy, the way asked for
  bool m_managerSpoke = false;     // the manager sent bytes once the way was open
  bool m_farEnded = false;
  bool m_closing = false;
  bool m_closed = false;
};

RelayGate::RelayGate(qint64 window, std::chrono::milliseconds handshakeLimit)
    : m_handshakeLimit(handshakeLimit), m_window(window), m_secret(QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
                                 QByteArray::number(QRandomGenerator::system()->generate64(), 16)) {
  m_server = new QTcpServer(this);
  if (!m_server->listen(QHostAddress::LocalHost, 0)) return;
  connect(m_server, &QTcpServer::newConnection, this, [this] { admit(); });
}

void RelayGate::admit() {
  while (QTcpSocket* socket = m_server->nextPendingConnection()) {
    if (m_cut) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // Room for the newcomer: the one that has waited longest goes.
    for (;;) {
      const auto isWaiting = [](Link* link) { return link->waiting(); };
      if (std::count_if(m_links.cbegin(), m_links.cend(), isWaiting) < kWaitingHandshakes) break;
      (*std::find_if(m_links.cbegin(), m_links.cend(), isWaiting))->close();
    }
    m_links.append(new Link(this, socket));
    connect(m_links.last(), &QObject::destroyed, this, [this, link = m_links.last()] { m_links.removeOne(link); });
  }
}

RelayGate::~RelayGate() { cut(); }

QNetworkProxy RelayGate::proxy() const {
  // Port 0 when the gate could not listen: nothing gets through, as nothing should.
  return QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("127.0.0.1"),
                       m_server->isListening() ? m_server->serverPort() : 0, QStringLiteral("cartolan"),
                       QString::fromLatin1(m_secret));
}

void RelayGate::consumed(qint64 bytes, bool nothingLeftUnread) {
  if (bytes > m_consumed && nothingLeftUnread) m_handedOver = m_received;
  m_consumed = std::max(m_consumed, bytes);
  pumpAll();
}

void RelayGate::pumpAll() {
  const QList<Link*> links = m_links;
  for (Link* link : links) link->pump();
}

void RelayGate::cut() {
  if (m_cut) return;
  m_cut = true;
  m_server->close();
  const QList<Link*> links = m_links;
  for (Link* link : links) link->close();
}

}  // namespace cartolan
