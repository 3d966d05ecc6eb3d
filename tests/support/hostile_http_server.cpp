/*
 * Answers each connection with one scripted HTTP reply, from a thread of its own. A reply's body
 * is a function from the number of bytes already sent to the next piece, so the code that sends it
 * keeps only a count. The test's thread puts replies in a shared State; on the server's thread a
 * Connection reads one request, takes a copy of the matching reply and pumps its pieces out as the
 * socket drains. A mutex guards the routes and request counts, and atomics carry the byte and
 * connection counts, so the test can read them while replies run.
 */
#include "support/hostile_http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>

namespace cartolan::test {

namespace {

// A piece of a made body, and how much the server lets wait in a socket's
// buffer before it waits for the client to read.
constexpr qint64 kPiece = 64 * 1024;
constexpr qint64 kBacklog = 256 * 1024;

QByteArray reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

HostileReply HostileReply::whole(int status, QByteArray body, QByteArray contentType) {
  HostileReply reply;
  reply.status = status;
  reply.contentType = std::move(contentType);
  // The second call, with sent at the body's size, gets an empty piece and so ends the body; an
  // empty body ends on the first call.
  reply.body = [body = std::move(body)](qint64 sent) { return sent == 0 ? body : QByteArray(); };
  return reply;
}

HostileReply HostileReply::filled(int status, QByteArray lead, qint64 fillLength, char fillByte, Framing framing) {
  HostileReply reply;
  reply.status = status;
  reply.framing = framing;
  // Taken before lead is moved into the lambda, which leaves nothing to measure.
  const qint64 total = lead.size() + fillLength;
  if (framing == Framing::length) reply.announcedLength = total;
  reply.body = [lead = std::move(lead), total, fillByte](qint64 sent) {
    if (sent < lead.size()) return lead.mid(sent);
    // At the end total - sent is 0, and the empty array ends the body. With a lead of 10 and a
    // fill of 100000 the pieces are 10, 65536 and 34464 bytes, then none.
    return QByteArray(qMin(kPiece, total - sent), fillByte);
  };
  return reply;
}

HostileReply HostileReply::repeated(QByteArray lead, QByteArray line, qint64 totalLength, Framing framing,
                                   QByteArray tail) {
  HostileReply reply;
  reply.framing = framing;
  reply.contentType = "application/x-ndjson";
  // A piece of whole lines, made once.
  QByteArray block;
  while (block.size() + line.size() <= kPiece) block += line;
  // line must have between 1 and kPiece bytes: the loop above grows block by it, a longer one
  // would leave block empty and end the body after the lead, and the lambda divides by its size.
  reply.unitBytes = line.size();
  if (framing == Framing::length) reply.announcedLength = totalLength + tail.size();
  reply.body = [lead = std::move(lead), line = std::move(line), block = std::move(block), totalLength,
                tail = std::move(tail)](qint64 sent) {
    if (sent < lead.size()) return lead.mid(sent);
    if (sent >= totalLength) return tail.mid(sent - totalLength);
    // Worked out from sent alone, so the body can be played again from 0. With a lead of 5 and
    // lines of 10, sent 25 gives 0 and a whole block, while sent 28 gives 3 and the last 7 bytes
    // of the line.
    const qint64 into = (sent - lead.size()) % line.size();  // where in a line the body stands
    const QByteArray piece = into == 0 ? block : line.mid(into);
    // Cuts the last piece at totalLength, in mid-line if need be. With no lead, lines of 10 and a
    // total of 65535, block holds 65530 bytes and the next piece is cut to 5; then comes the tail.
    return piece.first(qBound<qint64>(0, totalLength - sent, piece.size()));
  };
  return reply;
}

HostileReply HostileReply::raw(QByteArray lead, QByteArray piece, qint64 times, QByteArray tail) {
  HostileReply reply;
  reply.rawBytes = true;
  reply.unitBytes = piece.size();
  // Pieces of whole copies of `piece`, made once.
  QByteArray block = piece;
  while (!piece.isEmpty() && block.size() + piece.size() <= kPiece) block += piece;
  // Where the tail starts, or -1 for a body without end, whose tail is never reached. With times
  // at 0 it equals the lead's size, so the tail follows the lead directly.
  const qint64 bodyEnd = times < 0 ? -1 : lead.size() + times * piece.size();
  reply.body = [lead = std::move(lead), piece = std::move(piece), block = std::move(block), bodyEnd,
                tail = std::move(tail)](qint64 sent) {
    if (sent < lead.size()) return lead.mid(sent);
    if (bodyEnd >= 0 && sent >= bodyEnd) return tail.mid(sent - bodyEnd);
    // Ends an endless reply that has nothing to repeat, and keeps the division below from a zero
    // size.
    if (piece.isEmpty()) return QByteArray();
    const qint64 into = (sent - lead.size()) % piece.size();
    QByteArray next = into == 0 ? block : piece.mid(into);
    if (bodyEnd >= 0) next.truncate(qMin<qint64>(next.size(), bodyEnd - sent));
    return next;
  };
  return reply;
}

HostileReply HostileReply::trickle(QByteArray lead, QByteArray piece, int everyMs) {
  HostileReply reply;
  reply.framing = Framing::chunked;
  reply.contentType = "application/x-ndjson";
  reply.pauseMs = everyMs;
  reply.body = [lead = std::move(lead), piece = std::move(piece)](qint64 sent) {
    // An empty lead is passed over, since an empty piece would end the body before the first
    // repeat.
    return sent == 0 && !lead.isEmpty() ? lead : piece;
  };
  return reply;
}

HostileReply HostileReply::silentAfter(QByteArray lead) {
  HostileReply reply;
  reply.framing = Framing::chunked;
  reply.contentType = "application/x-ndjson";
  reply.hangAtEnd = true;
  reply.body = [lead = std::move(lead)](qint64 sent) { return sent == 0 ? lead : QByteArray(); };
  return reply;
}

HostileReply HostileReply::silence() {
  HostileReply reply;
  reply.silent = true;
  return reply;
}

HostileReply HostileReply::withHeader(QByteArray name, QByteArray value) && {
  headers.append({std::move(name), std::move(value)});
  return std::move(*this);
}

// Held by the server, its worker and each connection. writes is set before the thread starts and
// only read after that, so it needs no lock.
struct HostileHttpServer::State {
  Writes writes = Writes::asGiven;
  mutable QMutex mutex;
  QMap<QString, HostileReply> routes;
  QMap<QString, int> requests;  // by path
  int allRequests = 0;
  std::atomic<qint64> written{0};
  std::atomic<int> open{0};

  // Counts the request before looking for a route, so requests that end in a 404 or in silence
  // count too. The reply is returned as a copy: a later route() changes what the next request
  // gets, not one being answered.
  std::optional<HostileReply> routeFor(const QString& path) {
    const QMutexLocker lock(&mutex);
    ++requests[path];
    ++allRequests;
    if (routes.contains(path)) return routes.value(path);
    if (routes.contains(QStringLiteral("*"))) return routes.value(QStringLiteral("*"));
    return std::nullopt;
  }
};

namespace {

// One connection: reads one request, answers it as its route says.
class Connection final : public QObject {
 public:
  // Takes over the socket as its child. From here signals drive everything: readyRead gathers the
  // request, while bytesWritten and the pause timer call pump() for more of the reply.
  Connection(QTcpSocket* socket, std::shared_ptr<HostileHttpServer::State> state, QObject* parent)
      : QObject(parent), m_socket(socket), m_state(std::move(state)) {
    ++m_state->open;
    m_socket->setParent(this);
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, [this] { pump(); });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { readRequest(); });
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
      m_state->written += bytes;
      // While a paced reply waits, a drained socket must not start the next piece early; the timer
      // does that.
      if (!m_pause.isActive()) pump();
    });
    if (auto* secure = qobject_cast<QSslSocket*>(m_socket)) {
      // Encrypted bytes wait in a buffer of their own until the peer takes them.
      // Queued: the socket tells it from inside a write, which must not start another.
      connect(
          secure, &QSslSocket::encryptedBytesWritten, this,
          [this] {
            if (!m_pause.isActive()) pump();
          },
          Qt::QueuedConnection);
    }
    connect(m_socket, &QTcpSocket::disconnected, this, [this] {
      m_ended = true;
      m_pause.stop();
      --m_state->open;
      // Keeps the destructor from counting this connection off a second time. The object is
      // deleted later because this runs inside a signal of its own child socket.
      m_counted = false;
      deleteLater();
    });
  }

  ~Connection() override {
    // Reached with the count still standing when the worker is deleted while the connection is
    // open.
    if (m_counted) --m_state->open;
  }

 private:
  void readRequest() {
    m_request += m_socket->readAll();
    if (m_reply || m_silent) {
      m_request.clear();  // whatever else comes is not read
      return;
    }
    // A request may arrive in several parts: until the blank line and then the whole body are in,
    // the method returns and the next readyRead adds to m_request.
    const qsizetype headEnd = m_request.indexOf("\r\n\r\n");
    if (headEnd < 0) return;
    const QList<QByteArray> lines = m_request.first(headEnd).split('\n');
    qint64 bodyLength = 0;
    for (const QByteArray& line : lines.mid(1)) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0 && line.first(colon).trimmed().toLower() == "content-length")
        bodyLength = line.mid(colon + 1).trimmed().toLongLong();
    }
    // With a head of 100 bytes and a content-length of 50 it waits for 154 bytes, the 4 being the
    // blank line's.
    if (m_request.size() < headEnd + 4 + bodyLength) return;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    const QString target = requestLine.size() > 1 ? QString::fromUtf8(requestLine.at(1)) : QStringLiteral("/");
    const QString path = target.section(QLatin1Char('?'), 0, 0);
    m_request.clear();
    std::optional<HostileReply> reply = m_state->routeFor(path);
    if (!reply) reply = HostileReply::whole(404, "<html><body><h1>Not Found</h1></body></html>", "text/html");
    if (reply->silent) {
      m_silent = true;
      return;
    }
    m_reply = std::move(*reply);
    if (m_reply->rawBytes) {
      pump();
      return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply->status) + ' ' + reasonOf(m_reply->status) + "\r\n";
    head += "content-type: " + m_reply->contentType + "\r\n";
    for (const auto& [name, value] : m_reply->headers) head += name + ": " + value + "\r\n";
    switch (m_reply->framing) {
      case Framing::length: {
        qint64 length = m_reply->announcedLength;
        // Plays the body through once from 0 to measure it, so it must end and must give the same
        // pieces when pump() asks again. A body of 5 bytes gives 5, then an empty piece, and the
        // length is 5.
        if (length < 0) {
          length = 0;
          for (QByteArray piece; !(piece = m_reply->body(length)).isEmpty();) length += piece.size();
        }
        head += "content-length: " + QByteArray::number(length) + "\r\n";
        break;
      }
      case Framing::chunked:
        head += "transfer-encoding: chunked\r\n";
        break;
      case Framing::untilClose:
        break;
    }
    head += "connection: close\r\n\r\n";
    m_socket->write(head);
    pump();
  }

  // Writes pieces while the socket takes them; a paced reply writes one and
  // waits, and one written piece by piece sends each before the next.
  void pump() {
    const bool oneByOne = m_state->writes == Writes::oneByOne;
    // How many unsent bytes stop the writing: with oneByOne a single one, so a piece waits until
    // the last has left; with together 1 MiB; otherwise 256 KiB. The check comes before a write,
    // so one piece may go past it.
    const qint64 backlog = oneByOne ? 1 : m_state->writes == Writes::together ? 4 * kBacklog : kBacklog;
    while (m_reply && !m_ended && unsent() < backlog) {
      QByteArray piece = m_reply->body(m_sent);
      // Must be caught before the chunked write below, where a chunk of size 0 would itself mark
      // the end of the body.
      if (piece.isEmpty()) {
        end();
        return;
      }
      // Applies to the lead as well: with a unit of 1 byte the lead also goes byte by byte. The
      // body picks up at the right place because m_sent grows by the cut size.
      if (oneByOne && m_reply->unitBytes > 0) piece.truncate(m_reply->unitBytes);
      if (m_reply->framing == Framing::chunked && !m_reply->rawBytes)
        m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
      else
        m_socket->write(piece);
      // Counts body bytes without the chunk framing, as the body function expects. It is advanced
      // before the flush, which can signal bytesWritten and so enter pump() again.
      m_sent += piece.size();
      if (oneByOne) m_socket->flush();
      if (m_reply->pauseMs > 0) {
        m_pause.start(m_reply->pauseMs);
        return;
      }
    }
  }

  // Bytes written that the peer has not taken yet, encrypted or not: a peer
  // that stops reading stops the writing.
  qint64 unsent() const {
    const auto* secure = qobject_cast<const QSslSocket*>(m_socket);
    return m_socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
  }

  void end() {
    // Set first, because bytes still draining after this call pump() again, and the closing chunk
    // must not be written twice.
    m_ended = true;
    if (m_reply->hangAtEnd) return;
    if (m_reply->framing == Framing::chunked && !m_reply->rawBytes) m_socket->write("0\r\n\r\n");
    // Closes once the waiting bytes have gone. For untilClose this is the end of the body; for a
    // length announced too large, the client sees the connection end early.
    m_socket->disconnectFromHost();
  }

  QTcpSocket* m_socket;
  std::shared_ptr<HostileHttpServer::State> m_state;
  QByteArray m_request;
  std::optional<HostileReply> m_reply;
  bool m_silent = false;
  bool m_ended = false;
  bool m_counted = true;
  qint64 m_sent = 0;
  QTimer m_pause;
};

}  // namespace

class HostileHttpServer::Worker final : public QObject {
 public:
  explicit Worker(std::shared_ptr<State> state) : m_state(std::move(state)) {}

  // On the server's thread.
  quint16 listen(Scheme scheme) {
    if (scheme == Scheme::https) {
      auto* secure = new QSslServer(this);
      secure->setSslConfiguration(standInServerTls());
      m_server = secure;
    } else {
      m_server = new QTcpServer(this);
    }
    // Port 0 lets the system choose a free port; the 0 returned here means that listening failed.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) return 0;
    // Over TLS a connection is pending once its handshake is done.
    const auto take = [this] {
      while (QTcpSocket* socket = m_server->nextPendingConnection()) new Connection(socket, m_state, this);
    };
    // Both signals may tell of the same connection. take empties the queue each time, so the later
    // call finds nothing left to take.
    connect(m_server, &QTcpServer::newConnection, this, take);
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, take);
    return m_server->serverPort();
  }

 private:
  std::shared_ptr<State> m_state;
  QTcpServer* m_server = nullptr;
};

HostileHttpServer::HostileHttpServer(Scheme scheme, Writes writes)
    : m_state(std::make_shared<State>()), m_scheme(scheme) {
  m_state->writes = writes;
  m_thread = new QThread;
  m_worker = new Worker(m_state);
  m_worker->moveToThread(m_thread);
  m_thread->start();
  // Blocks until the worker has listened on its own thread, so m_port is set before the
  // constructor returns and origin() can use it.
  QMetaObject::invokeMethod(m_worker, [this, scheme] { m_port = m_worker->listen(scheme); }, Qt::BlockingQueuedConnection);
}

HostileHttpServer::~HostileHttpServer() {
  // The worker, its server and every connection go on their own thread.
  QMetaObject::invokeMethod(m_worker, [worker = m_worker] { delete worker; }, Qt::BlockingQueuedConnection);
  // Comes after the worker is gone, since deleting it needs the thread's event loop still running.
  // The thread must then have finished before its object is deleted.
  m_thread->quit();
  m_thread->wait();
  delete m_thread;
}

QString HostileHttpServer::origin() const {
  return QStringLiteral("%1://127.0.0.1:%2")
      .arg(m_scheme == Scheme::https ? QStringLiteral("https") : QStringLiteral("http"))
      .arg(m_port);
}

QUrl HostileHttpServer::url(const QString& pathAndQuery) const { return QUrl(origin() + pathAndQuery); }

void HostileHttpServer::route(const QString& path, HostileReply reply) {
  const QMutexLocker lock(&m_state->mutex);
  m_state->routes.insert(path, std::move(reply));
}

int HostileHttpServer::requestCount(const QString& path) const {
  const QMutexLocker lock(&m_state->mutex);
  // A path that was never asked for gives 0.
  return path == QStringLiteral("*") ? m_state->allRequests : m_state->requests.value(path);
}

qint64 HostileHttpServer::bytesWritten() const { return m_state->written.load(); }

int HostileHttpServer::openConnections() const { return m_state->open.load(); }

bool HostileHttpServer::waitForRequests(int count, const QString& path, int timeoutMs) const {
  return QTest::qWaitFor([&] { return requestCount(path) >= count; }, timeoutMs);
}

// The total covers every connection since the server was made and is not reset, so a later wait
// has to add to what bytesWritten() already gives.
bool HostileHttpServer::waitForBytes(qint64 bytes, int timeoutMs) const {
  return QTest::qWaitFor([&] { return bytesWritten() >= bytes; }, timeoutMs);
}

// Also true before the first client has connected, so a test that means to see a close should wait
// for the request first.
bool HostileHttpServer::waitUntilAllClosed(int timeoutMs) const {
  return QTest::qWaitFor([&] { return openConnections() == 0; }, timeoutMs);
}

}  // namespace cartolan::test
