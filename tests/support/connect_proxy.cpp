/*
 * Runs a small proxy in a thread of its own and relays bytes between its clients and servers on
 * this computer. The worker accepts a connection and hands it to a tunnel object, which tells
 * SOCKS5 from CONNECT by the first byte, collects the request across reads, then refuses it or
 * connects to a local port. From then on one relay function serves both directions, driven by the
 * sockets' signals. The test's thread and the proxy's thread meet in one shared state: settings
 * and names under its mutex, counters as atomics. Helpers for closed and unused ports and for
 * environment variables stand apart from it.
 */
#include "support/connect_proxy.h"

#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <utility>

namespace cartolan::test {

namespace {

// What may wait in one side's write buffer before the proxy stops reading the other.
constexpr qint64 kBacklog = 1024 * 1024;

}  // namespace

// The setters write here from the test's thread while tunnels read in the proxy's thread, so the
// plain members need the mutex; the two atomics do not.
struct ConnectProxy::State {
  QMutex mutex;
  QMap<quint16, quint16> sendOn;
  QByteArray refusal;  // the status every tunnel request is answered with; empty: none
  std::optional<std::pair<QByteArray, QByteArray>> socksLogin;  // the user name and password SOCKS5 asks for
  int socksRefusal = 0;  // the reply every SOCKS5 request is answered with; 0: none
  QStringList asked;     // the servers SOCKS5 requests named
  std::atomic<int> tunnels{0};
  std::atomic<qint64> toClients{0};
};

namespace {

// One client's connection: its CONNECT request, then the tunnel.
class Tunnel final : public QObject {
 public:
  Tunnel(QTcpSocket* client, std::shared_ptr<ConnectProxy::State> state, QObject* parent)
      : QObject(parent), m_client(client), m_state(std::move(state)) {
    m_client->setParent(this);
    // With a bounded read buffer the socket stops taking bytes once it is full, so a slow receiver
    // holds the sender back through TCP instead of filling this process.
    m_client->setReadBufferSize(kBacklog);
    connect(m_client, &QTcpSocket::readyRead, this, [this] { fromClient(); });
    // Room in the client's write buffer is what restarts a relay that stopped at the backlog
    // limit; no new readyRead need come for bytes already waiting.
    connect(m_client, &QTcpSocket::bytesWritten, this, [this] { relay(m_server, m_client, true); });
    connect(m_client, &QTcpSocket::disconnected, this, [this] { end(); });
  }

 private:
  void fromClient() {
    if (m_server && m_open) return relay(m_client, m_server, false);
    // While the server's connection is still being made, the client's bytes stay unread in its
    // socket; the connected handler relays them.
    if (m_server) return;
    if (m_refused) {
      m_client->readAll();
      return;
    }
    m_request += m_client->readAll();
    // The choice must be remembered: the greeting is removed from the buffer, and a login message
    // after it starts with 1, not 5.
    if (m_socks || m_request.startsWith('\x05')) {
      m_socks = true;
      return fromSocksClient();
    }
    const qsizetype end = m_request.indexOf("\r\n\r\n");
    if (end < 0) {
      // A head that has not ended within 16 KiB ends the connection without an answer.
      if (m_request.size() > 16384) this->end();
      return;
    }
    const QList<QByteArray> words = m_request.left(m_request.indexOf("\r\n")).split(' ');
    const QByteArray rest = m_request.mid(end + 4);
    if (words.size() != 3 || words.at(0) != "CONNECT") {
      m_client->write("HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
      m_client->disconnectFromHost();
      return;
    }
    const QByteArray target = words.at(1);
    // Only the port counts, the host is ignored: "example.test:443" gives 443. Text that is no
    // number gives 0.
    const quint16 asked = quint16(target.mid(target.lastIndexOf(':') + 1).toUInt());
    QByteArray refusal;
    {
      const QMutexLocker lock(&m_state->mutex);
      refusal = m_state->refusal;
    }
    if (!refusal.isEmpty()) {
      QByteArray head = "HTTP/1.1 " + refusal + "\r\ncontent-type: text/html\r\n";
      if (refusal.startsWith("407")) head += "proxy-authenticate: Basic realm=\"office\"\r\n";
      const QByteArray page = "<html><body>" + refusal + "</body></html>";
      refuse(head + "content-length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page);
      return;
    }
    // As the proxies in use answer: a head with a few lines of its own.
    openTo(asked,
           "HTTP/1.1 200 Connection established\r\nproxy-agent: cartolan-test-proxy/1.0\r\n"
           "date: Thu, 17 Dec 2026 12:00:00 GMT\r\nvia: 1.1 test-proxy\r\n\r\n",
           "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n\r\n", rest);
  }

  // A SOCKS5 client: its greeting, its login when one is asked for, its
  // request, then the connection.
  void fromSocksClient() {
    // Reads may split or join messages, so each stage returns until its message is whole, removes
    // it and falls through to the next. The settings are copied so that the lock is not held while
    // answering.
    std::optional<std::pair<QByteArray, QByteArray>> login;
    int refusal = 0;
    {
      const QMutexLocker lock(&m_state->mutex);
      login = m_state->socksLogin;
      refusal = m_state->socksRefusal;
    }
    if (m_socksStage == 0) {
      // VER NMETHODS METHODS
      if (m_request.size() < 2 || m_request.size() < 2 + quint8(m_request.at(1))) return;
      const QByteArray methods = m_request.mid(2, quint8(m_request.at(1)));
      m_request.remove(0, 2 + methods.size());
      const char wanted = login ? '\x02' : '\x00';
      if (!methods.contains(wanted)) return refuse(QByteArray("\x05\xff", 2));
      m_client->write(QByteArray("\x05", 1) + wanted);
      m_socksStage = login ? 1 : 2;
    }
    if (m_socksStage == 1) {
      // VER ULEN UNAME PLEN PASSWD
      if (m_request.size() < 2) return;
      // For user "ann" and password "pw" the message is 1, 3, "ann", 2, "pw": the password's
      // length is at index 5 and the whole takes 3 + 3 + 2 = 8 bytes.
      const int userLength = quint8(m_request.at(1));
      if (m_request.size() < 3 + userLength) return;
      const int passwordLength = quint8(m_request.at(2 + userLength));
      if (m_request.size() < 3 + userLength + passwordLength) return;
      const QByteArray user = m_request.mid(2, userLength);
      const QByteArray password = m_request.mid(3 + userLength, passwordLength);
      m_request.remove(0, 3 + userLength + passwordLength);
      if (std::pair{user, password} != *login) return refuse(QByteArray("\x01\x01", 2));
      m_client->write(QByteArray("\x01\x00", 2));
      m_socksStage = 2;
    }
    // VER CMD RSV ATYP DST.ADDR DST.PORT
    if (m_request.size() < 5) return;
    // Length of the whole request, by address type. A name of 6 letters gives 4 + 1 + 6 + 2 = 13
    // bytes, with the port in the last two, high byte first.
    qsizetype length = 0;
    QString host;
    switch (m_request.at(3)) {
      case 1:
        length = 4 + 4 + 2;
        if (m_request.size() >= length) host = QHostAddress(qFromBigEndian<quint32>(m_request.constData() + 4)).toString();
        break;
      case 4:
        length = 4 + 16 + 2;
        if (m_request.size() >= length)
          host = QHostAddress(reinterpret_cast<const quint8*>(m_request.constData() + 4)).toString();
        break;
      case 3:
        length = 4 + 1 + quint8(m_request.at(4)) + 2;
        if (m_request.size() >= length) host = QString::fromLatin1(m_request.mid(5, quint8(m_request.at(4))));
        break;
      default:
        return refuse(QByteArray("\x05\x08\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    }
    if (m_request.size() < length) return;
    const quint16 asked = qFromBigEndian<quint16>(m_request.constData() + length - 2);
    const QByteArray rest = m_request.mid(length);
    {
      const QMutexLocker lock(&m_state->mutex);
      // Noted before the refusal is looked at, so refused requests are listed too.
      m_state->asked.append(QStringLiteral("%1:%2").arg(host).arg(asked));
    }
    if (refusal != 0)
      return refuse(QByteArray("\x05", 1) + char(refusal) + QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
    openTo(asked, QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01", 8) + char(asked >> 8) + char(asked & 0xff),
           QByteArray("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10), rest);
  }

  // Answers `answer` and closes.
  void refuse(const QByteArray& answer) {
    m_client->write(answer);
    // Qt sends what is still in the write buffer before it closes, so the answer gets out.
    // Whatever the client sends after this is read and dropped.
    m_client->disconnectFromHost();
    m_refused = true;
  }

  // Connects to the server for port `asked`, then answers `opened`, or
  // `failed` when the server cannot be reached; `rest` goes on to it.
  void openTo(quint16 asked, const QByteArray& opened, const QByteArray& failed, const QByteArray& rest) {
    quint16 port = asked;
    {
      const QMutexLocker lock(&m_state->mutex);
      port = m_state->sendOn.value(asked, asked);
    }
    m_server = new QTcpSocket(this);
    // Without this the socket would follow an application-wide proxy, if one is set.
    m_server->setProxy(QNetworkProxy::NoProxy);
    m_server->setReadBufferSize(kBacklog);
    // The order matters: the client must see the answer before any byte from the server, and the
    // bytes that came along with its request must reach the server before later ones.
    connect(m_server, &QTcpSocket::connected, this, [this, rest, opened] {
      m_open = true;
      ++m_state->tunnels;
      m_client->write(opened);
      if (!rest.isEmpty()) m_server->write(rest);
      relay(m_client, m_server, false);
    });
    connect(m_server, &QTcpSocket::readyRead, this, [this] { relay(m_server, m_client, true); });
    connect(m_server, &QTcpSocket::bytesWritten, this, [this] { relay(m_client, m_server, false); });
    // The server may close while its last bytes wait here, so the client is closed by the relay
    // once they have been passed on.
    connect(m_server, &QTcpSocket::disconnected, this, [this] {
      m_serverEnded = true;
      relay(m_server, m_client, true);
    });
    connect(m_server, &QAbstractSocket::errorOccurred, this, [this, failed](QAbstractSocket::SocketError error) {
      // An ordinary close by the server is left to the disconnected handler; hanging up here could
      // cut off its last bytes.
      if (error == QAbstractSocket::RemoteHostClosedError) return;
      // Once the tunnel is open, a failure answer would land among the server's own bytes.
      if (!m_open) m_client->write(failed);
      m_client->disconnectFromHost();
    });
    m_server->connectToHost(QHostAddress::LocalHost, port);
  }

  // Moves what `from` holds to `to`, as far as `to` takes it.
  void relay(QTcpSocket* from, QTcpSocket* to, bool toClient) {
    if (!from || !to || !m_open || m_client->state() != QAbstractSocket::ConnectedState) return;
    // The limit is checked before each piece, so a write buffer can pass 1 MiB by less than one
    // piece of 64 KiB.
    while (from->bytesAvailable() > 0 && to->bytesToWrite() < kBacklog) {
      const QByteArray bytes = from->read(64 * 1024);
      if (bytes.isEmpty()) break;
      to->write(bytes);
      // Counted when handed to the client's socket, not when the client has received them.
      if (toClient) m_state->toClients += bytes.size();
    }
    if (toClient && m_serverEnded && m_server->bytesAvailable() == 0) m_client->disconnectFromHost();
  }

  void end() {
    // Aborting can signal the server's disconnection at once; the relay then returns early, as the
    // client is no longer connected. Deletion is deferred because this runs inside a signal of a
    // child socket.
    if (m_server) m_server->abort();
    deleteLater();
  }

  QTcpSocket* m_client;
  // Null until a request has been accepted, which is how later reads know that the request is
  // over.
  QPointer<QTcpSocket> m_server;
  std::shared_ptr<ConnectProxy::State> m_state;
  QByteArray m_request;
  bool m_open = false;
  bool m_refused = false;
  bool m_serverEnded = false;
  bool m_socks = false;  // the client speaks SOCKS5
  int m_socksStage = 0;  // SOCKS5: 0 greeting, 1 login, 2 request
};

}  // namespace

// Parent of the listening server and of the tunnels, so deleting it closes them all.
class ConnectProxy::Worker final : public QObject {
 public:
  explicit Worker(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  // Must run in the proxy's thread, since the server belongs to the thread that creates it. The
  // system picks the port; 0 means that listening failed.
  quint16 listen() {
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::LocalHost, 0)) return 0;
    connect(m_server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = m_server->nextPendingConnection()) new Tunnel(socket, m_state, this);
    });
    return m_server->serverPort();
  }

 private:
  std::shared_ptr<State> m_state;
  QTcpServer* m_server = nullptr;
};

ConnectProxy::ConnectProxy() : m_state(std::make_shared<State>()) {
  m_thread = new QThread;
  m_worker = new Worker(m_state);
  m_worker->moveToThread(m_thread);
  m_thread->start();
  // Blocks until the worker has listened, so the port is set before the constructor returns.
  QMetaObject::invokeMethod(m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

ConnectProxy::~ConnectProxy() {
  // The sockets must be destroyed in their own thread, and the blocking call needs that thread's
  // event loop, so this comes before quit.
  QMetaObject::invokeMethod(m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
  m_thread->quit();
  m_thread->wait();
  delete m_thread;
}

QString ConnectProxy::address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

QString ConnectProxy::address(Road road) const {
  switch (road) {
    case Road::tunnel: return address();
    case Road::socks5: return QStringLiteral("socks5://127.0.0.1:%1").arg(m_port);
    case Road::socks5h: return QStringLiteral("socks5h://127.0.0.1:%1").arg(m_port);
  }
  return address();
}

void ConnectProxy::socksLoginWith(const QByteArray& user, const QByteArray& password) {
  const QMutexLocker lock(&m_state->mutex);
  if (user.isEmpty())
    m_state->socksLogin.reset();
  else
    m_state->socksLogin = std::pair{user, password};
}

void ConnectProxy::refuseSocksWith(int reply) {
  const QMutexLocker lock(&m_state->mutex);
  m_state->socksRefusal = reply;
}

QStringList ConnectProxy::socksAsked() const {
  const QMutexLocker lock(&m_state->mutex);
  return m_state->asked;
}

void ConnectProxy::sendOn(quint16 asked, quint16 actual) {
  const QMutexLocker lock(&m_state->mutex);
  m_state->sendOn.insert(asked, actual);
}

void ConnectProxy::refuseWith(const QByteArray& status) {
  const QMutexLocker lock(&m_state->mutex);
  m_state->refusal = status;
}

int ConnectProxy::tunnels() const { return m_state->tunnels.load(); }

qint64 ConnectProxy::bytesToClients() const { return m_state->toClients.load(); }

ClosedDoor::ClosedDoor() : m_server(std::make_unique<QTcpServer>()) {
  if (m_server->listen(QHostAddress::LocalHost, 0)) m_port = m_server->serverPort();
  // Runs in the event loop of the thread that made the door; connections are closed only while
  // that loop turns.
  QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), [server = m_server.get()] {
    while (QTcpSocket* socket = server->nextPendingConnection()) {
      socket->abort();
      socket->deleteLater();
    }
  });
}

ClosedDoor::~ClosedDoor() = default;

quint16 unusedPort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

ScopedEnvironment::ScopedEnvironment(const char* name, const QString& value) : m_name(name) {
  // A variable that was set but empty is kept apart from one that was not set, so each comes back
  // as it was.
  if (qEnvironmentVariableIsSet(name)) m_before = qgetenv(name);
  if (value.isEmpty())
    qunsetenv(name);
  else
    qputenv(name, value.toUtf8());
}

ScopedEnvironment::~ScopedEnvironment() {
  if (m_before)
    qputenv(m_name.constData(), *m_before);
  else
    qunsetenv(m_name.constData());
}

}  // namespace cartolan::test
