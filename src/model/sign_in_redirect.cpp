#include "model/sign_in_redirect.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>

namespace cartolan {

namespace {

// Emits settled() when an arrival has come or the redirect closed.
class Gate final : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void settled();
};

QByteArray reasonOf(int status) { return status == 200 ? "OK" : "Not Found"; }

// Writes a whole answer and closes the connection once it has gone out.
void answer(QTcpSocket* socket, int status, const QByteArray& body, const QByteArray& contentType) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
  socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\ncontent-type: " +
                contentType + "\r\ncontent-length: " + QByteArray::number(body.size()) +
                "\r\nconnection: close\r\n\r\n" + body);
  // Handed to the system at once: the caller may close the listener (and with
  // it this socket) right after answering.
  socket->flush();
  socket->disconnectFromHost();
}

void answerNotFound(QTcpSocket* socket) { answer(socket, 404, {}, "text/plain; charset=utf-8"); }

}  // namespace

QByteArray signInResultPage(bool ok) {
  const QByteArray head =
      "<!doctype html><meta charset=\"utf-8\"><title>Cartolan</title><body style=\"font:18px "
      "system-ui,sans-serif;margin:15vh auto;max-width:34em;padding:0 1em\">";
  if (ok) return head + "<h1>Cartolan is signed in</h1><p>You can close this tab and go back to Cartolan.</p>";
  return head +
         "<h1>Cartolan could not finish signing in</h1><p>Go back to Cartolan to see why, and try again from "
         "there.</p>";
}

// Any program on this computer can reach the listener while a sign-in waits,
// so what one connection may cost is bounded: a request's head is read up to
// a few kilobytes and nothing of a body is kept, past them the connection is
// dropped, and past a handful of open connections the oldest one that holds
// no return is dropped for the newcomer. Returns are handed to the caller one
// at a time, in the order they came; one answered as a failure (a return that
// is not this sign-in's: the caller judges it) lets the next one through, and
// one answered as a success ends the taking of returns.
class LoopbackSignInRedirect::Listener final : public QTcpServer {
 public:
  static constexpr qsizetype kHeadBytes = 8 * 1024;
  static constexpr qsizetype kBodyBytes = 8 * 1024;
  static constexpr int kConnections = 16;

  explicit Listener(std::function<void(SignInArrival)> deliver) : m_deliver(std::move(deliver)) {
    setMaxPendingConnections(kConnections);
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = nextPendingConnection()) take(socket);
    });
  }

  ~Listener() override {
    // The sockets go with the server; none of them is to call back into it.
    for (const std::shared_ptr<Connection>& connection : m_connections)
      if (connection->socket) connection->socket->disconnect(this);
  }

  quint16 port = 0;

 private:
  struct Connection {
    QPointer<QTcpSocket> socket;
    QByteArray head;
    qsizetype afterHead = 0;  // bytes that came after the head
    bool headDone = false;
    bool holdsReturn = false;  // queued or handed out
  };

  void take(QTcpSocket* socket) {
    while (qsizetype(m_connections.size()) >= kConnections && dropOldestIdle()) {
    }
    if (qsizetype(m_connections.size()) >= kConnections) {
      socket->abort();
      socket->deleteLater();
      return;
    }
    // Qt reads no more from the system than this ahead of us.
    socket->setReadBufferSize(kHeadBytes);
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    m_connections.push_back(connection);
    connect(socket, &QTcpSocket::readyRead, this, [this, connection] { read(connection); });
    connect(socket, &QTcpSocket::disconnected, this, [this, connection] { forget(connection); });
    if (socket->bytesAvailable() > 0) read(connection);
  }

  // The oldest connection holding no return goes; false when every one holds one.
  bool dropOldestIdle() {
    const auto idle = std::find_if(m_connections.begin(), m_connections.end(),
                                   [](const std::shared_ptr<Connection>& c) { return !c->holdsReturn; });
    if (idle == m_connections.end()) {
      // Every one holds a return: the oldest waiting in the queue goes.
      if (m_queue.empty()) return false;
      drop(m_queue.front());
      return true;
    }
    drop(*idle);
    return true;
  }

  void drop(std::shared_ptr<Connection> connection) {
    forget(connection);
    if (QTcpSocket* socket = connection->socket) {
      socket->disconnect(this);
      socket->abort();
      socket->deleteLater();
    }
  }

  void forget(const std::shared_ptr<Connection>& connection) {
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), connection), m_connections.end());
    m_queue.erase(std::remove(m_queue.begin(), m_queue.end(), connection), m_queue.end());
    if (QTcpSocket* socket = connection->socket) {
      if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    }
  }

  void read(const std::shared_ptr<Connection>& connection) {
    QTcpSocket* socket = connection->socket;
    if (!socket) return;
    if (connection->headDone) {
      // Nothing after the head is used: it is counted and dropped.
      connection->afterHead += socket->skip(socket->bytesAvailable());
      if (connection->afterHead > kBodyBytes) drop(connection);
      return;
    }
    connection->head += socket->read(kHeadBytes + 4 - connection->head.size());
    qsizetype end = connection->head.indexOf("\r\n\r\n");
    if (end < 0) end = connection->head.indexOf("\n\n");
    if (end < 0) {
      if (connection->head.size() > kHeadBytes) drop(connection);
      return;
    }
    connection->headDone = true;
    connection->afterHead = connection->head.size() - end;
    connection->head.truncate(end);
    judge(connection);
    if (connection->socket && socket->bytesAvailable() > 0) read(connection);
  }

  // The head is here: a return of the sign-in waits its turn; anything else
  // is answered 404 at once.
  void judge(const std::shared_ptr<Connection>& connection) {
    const qsizetype lineEnd = connection->head.indexOf('\n');
    const QList<QByteArray> line =
        (lineEnd < 0 ? connection->head : connection->head.left(lineEnd)).trimmed().split(' ');
    const QUrl target = line.size() == 3 ? QUrl::fromEncoded(line.at(1), QUrl::StrictMode) : QUrl();
    if (!m_taking || line.at(0) != "GET" || !target.isValid() || target.path() != QLatin1String("/signed-in") ||
        announcesBody(connection->head)) {
      answerNotFound(connection->socket);
      return;
    }
    QString address = QStringLiteral("http://127.0.0.1:%1").arg(port) + target.path(QUrl::FullyEncoded);
    if (target.hasQuery()) address += QLatin1Char('?') + target.query(QUrl::FullyEncoded);
    connection->holdsReturn = true;
    connection->head = address.toUtf8();  // kept as the return's address from here on
    m_queue.push_back(connection);
    handOut();
  }

  static bool announcesBody(const QByteArray& head) {
    for (const QByteArray& header : head.split('\n')) {
      const QByteArray lower = header.trimmed().toLower();
      if (lower.startsWith("transfer-encoding:")) return true;
      if (lower.startsWith("content-length:") && lower.mid(15).trimmed() != "0") return true;
    }
    return false;
  }

  // The next waiting return goes to the caller when none is out.
  void handOut() {
    while (!m_out && m_taking && !m_queue.empty()) {
      std::shared_ptr<Connection> next = m_queue.front();
      m_queue.pop_front();
      if (!next->socket || next->socket->state() != QAbstractSocket::ConnectedState) continue;
      m_out = next;
      const QPointer<Listener> self(this);
      SignInArrival arrival{QUrl(QString::fromUtf8(next->head), QUrl::StrictMode),
                            [self, next](bool ok) -> QCoro::Task<> {
                              if (self) self->answerReturn(next, ok);
                              co_return;
                            }};
      // Handed over from the event loop, not from inside a signal of the
      // socket, so the caller may close the listener as soon as it has it.
      QTimer::singleShot(0, this, [this, arrival = std::move(arrival)]() mutable { m_deliver(std::move(arrival)); });
    }
  }

  void answerReturn(const std::shared_ptr<Connection>& connection, bool ok) {
    if (m_out != connection) return;  // answered already
    m_out.reset();
    connection->holdsReturn = false;
    answer(connection->socket, 200, signInResultPage(ok), "text/html; charset=utf-8");
    if (ok) {
      // Signed in: every return still waiting is refused.
      m_taking = false;
      for (const std::shared_ptr<Connection>& waiting : std::exchange(m_queue, {})) {
        waiting->holdsReturn = false;
        answerNotFound(waiting->socket);
      }
      return;
    }
    handOut();
  }

  std::function<void(SignInArrival)> m_deliver;
  std::deque<std::shared_ptr<Connection>> m_connections;  // in the order they came
  std::deque<std::shared_ptr<Connection>> m_queue;        // returns waiting their turn
  std::shared_ptr<Connection> m_out;                      // the return handed to the caller
  bool m_taking = true;
};

std::shared_ptr<SignInRedirect> SignInRedirect::forThisPlatform() {
  return std::make_shared<LoopbackSignInRedirect>();
}

LoopbackSignInRedirect::LoopbackSignInRedirect() : m_gate(std::make_unique<Gate>()) {}

LoopbackSignInRedirect::~LoopbackSignInRedirect() { delete m_listener; }

QCoro::Task<QUrl> LoopbackSignInRedirect::open() {
  if (m_closed) throw std::runtime_error("the sign-in listener is closed");
  if (!m_listener) {
    auto* listener = new Listener([this](SignInArrival arrival) {
      m_pending = std::move(arrival);
      Q_EMIT static_cast<Gate*>(m_gate.get())->settled();
    });
    if (listener->listen(QHostAddress::LocalHost, 0)) listener->port = listener->serverPort();
    if (listener->port == 0) {
      delete listener;
      throw std::runtime_error("the sign-in listener could not listen on 127.0.0.1");
    }
    m_listener = listener;
  }
  co_return QUrl(QStringLiteral("http://127.0.0.1:%1/signed-in").arg(m_listener->port));
}

QCoro::Task<std::optional<SignInArrival>> LoopbackSignInRedirect::next(std::chrono::milliseconds timeout) {
  if (!m_pending && m_listener && !m_closed) co_await qCoro(static_cast<Gate*>(m_gate.get()), &Gate::settled, timeout);
  co_return std::exchange(m_pending, std::nullopt);
}

QCoro::Task<> LoopbackSignInRedirect::close() {
  closeNow();
  co_return;
}

void LoopbackSignInRedirect::closeNow() {
  if (m_closed) return;
  m_closed = true;
  m_pending.reset();
  delete std::exchange(m_listener, nullptr);  // its sockets go with it
  // Last: a waiting next() resumes here and its caller may drop this object.
  Q_EMIT static_cast<Gate*>(m_gate.get())->settled();
}

namespace {
SignInLinks::Handler& linkHandler() {
  static SignInLinks::Handler handler;
  return handler;
}
}  // namespace

QCoro::Task<> SignInLinks::install(Handler handler) {
  linkHandler() = std::move(handler);
  co_return;
}

const SignInLinks::Handler& SignInLinks::installed() { return linkHandler(); }

}  // namespace cartolan

#include "sign_in_redirect.moc"
