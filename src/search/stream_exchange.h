// One HTTP/1.1 request whose reply's body is read as it streams in, over a
// QTcpSocket (http) or QSslSocket (https) that belongs to the calling thread:
// what the service transport's line streams (online search, online answers)
// read their replies with.
//
// Qt's network access manager parses a reply on a thread of its own and hands
// every chunk of a chunked body to the reading thread as an event of its own;
// a stream of many small chunks (an answer sent a word at a time) then wakes
// the reading thread once per chunk, and its event loop spends several times
// the link's time on the hand-over. Here the reader is woken once per read of
// the socket and takes all that has arrived at once.
//
// The connection takes the road every call takes (see proxyFor): through the
// proxy the system names, on a way this exchange opens itself (a tunnel or a
// SOCKS5 handshake), or straight to the server. It is closed when the reply ends ("connection: close"). Over TLS
// (inside the tunnel, when there is one) the default configuration decides
// whom to trust; the peer's certificate and the service's name are verified,
// and a TLS error is never passed over: the exchange fails, saying what was
// wrong.
//
// The reply's head is bounded (kHeadBytes); interim heads (1xx) are passed
// over, at most kInterimHeads of them, and the real reply behind them read; a
// switch of protocol (101) is a failure. A redirect is followed only within
// the same origin (scheme, host and port), so the caller's authorization
// header never reaches another host, at most kRedirects times; 301, 302 and
// 303 turn the request into a GET without a body, as browsers do. The body is
// taken chunked (extensions and trailers passed over), by its
// "content-length", or until the server closes; any other transfer coding
// makes the reply unusable.
//
// Nothing is read from the socket for the body until the reader asks for it,
// and the socket holds at most kReadBufferBytes unread: a reader that stops
// asking stops the server through TCP. Destroying the exchange aborts its
// connection at once. Thread of the caller, with an event loop.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

#include "search/change_wait.h"
#include "search/http_transport.h"
#include "search/proxy_route.h"

class QTcpSocket;

namespace cartolan {

class StreamExchange final : public QObject {
 public:
  // The most the socket holds unread, and the most taken from it at once.
  static constexpr qint64 kReadBufferBytes = 256 * 1024;
  // A head (status line and header lines) or the trailers of a chunked body.
  static constexpr qsizetype kHeadBytes = 64 * 1024;
  // Interim heads (102 Processing, 103 Early Hints…) passed over before the reply.
  static constexpr int kInterimHeads = 16;
  static constexpr int kRedirects = 10;
  // A chunk-size line with its extensions.
  static constexpr qsizetype kChunkLineBytes = 4096;

  // Why the exchange ended before the whole reply.
  struct Failure {
    QString message;
    // The server answered, but with what cannot be used (a coding not asked
    // for, another protocol, a head or framing that cannot be read, a
    // redirect that is not followed): no failure to reach it.
    bool unusable = false;
    // The secure connection could not be trusted.
    bool untrusted = false;
    // The proxy this computer names did not open the way to the server
    // (see HttpProxyRefused); the message says why.
    bool proxy = false;
  };

  // Connects at once and sends `method` to `address` with `headers` and `body`
  // (its byte count as "content-length").
  StreamExchange(QUrl address, QByteArray method, QByteArray body, HttpHeaders headers);
  ~StreamExchange() override;

  StreamExchange(const StreamExchange&) = delete;
  StreamExchange& operator=(const StreamExchange&) = delete;

  // The reply's real head has arrived: not an interim one, not a redirect
  // that is followed.
  bool headArrived() const { return m_headArrived; }
  int status() const { return m_status; }
  // The values of the reply head's header `name` (lower case), joined by ", ";
  // empty when it has none.
  QByteArray header(const QByteArray& name) const;
  // Set once the exchange has failed; no more body comes after it.
  const std::optional<Failure>& failure() const { return m_failure; }
  // The whole body has been read.
  bool bodyEnded() const { return m_phase == Phase::ended; }

  // At most `most` bytes of the body that have arrived, read from the socket
  // now; empty when none are there yet, the body has ended or the exchange
  // has failed.
  QByteArray readBody(qint64 most);

  // A running time limit: timedOut() turns true once `wait` has passed since
  // arm(), and the waiter is woken.
  void arm(std::chrono::milliseconds wait) { m_wait.arm(wait); }
  void disarm() { m_wait.disarm(); }
  bool timedOut() const { return m_wait.timedOut(); }

  // co_await changed(): resumes from the event loop after the next change
  // (bytes, the head, the end, a failure, the time limit).
  ChangeWait::Change changed() { return m_wait.changed(); }
  // co_await breather(): resumes from the event loop at once, giving it a turn.
  ChangeWait::Change breather() { return m_wait.breather(); }

 private:
  enum class Phase { tunnel, connecting, head, body, ended, failed };
  enum class Framing { length, chunked, untilClose };
  enum class ChunkStep { sizeLine, data, dataEnd, trailers };

  void connectTo(const QUrl& address);
  // What the proxy answered so far on the way to the server.
  void readOpening();
  void dropSocket();
  void sendRequest();
  void readHead();
  // Takes a whole head from the bytes read when there is one; false when more must come.
  bool takeHead();
  void useHead();
  void closed();
  void fail(QString message, bool unusable = false);
  // The way to the server through the proxy did not open, for `message`.
  void failOnTheWay(QString message);
  // The server's reply cannot be read: a head or framing fault.
  void unreadable(QString message) { fail(std::move(message), true); }
  void poke() { m_wait.poke(); }

  // Moves what the socket holds into m_in; false when it held nothing.
  bool pull();
  // The next line of m_in from m_at, without its line end, when it is whole.
  std::optional<QByteArray> takeLine();
  void decode(QByteArray& out, qint64 most);
  void decodeChunked(QByteArray& out, qint64 most);
  qsizetype unread() const { return m_in.size() - m_at; }

  QUrl m_address;
  QByteArray m_method;
  QByteArray m_body;
  HttpHeaders m_headers;
  QPointer<QTcpSocket> m_socket;  // a child; a QSslSocket for https
  std::optional<ProxyOpening> m_opening;  // the way through the proxy, when there is one
  bool m_proxyConnected = false;          // connected to the proxy, the way asked for
  int m_lookup = -1;                      // the lookup of the server's address under way
  QList<QByteArray> m_tlsErrors;
  bool m_closed = false;  // the server closed the connection
  int m_redirects = 0;
  int m_interims = 0;

  Phase m_phase = Phase::connecting;
  std::optional<Failure> m_failure;
  QByteArray m_in;  // bytes read from the socket, consumed up to m_at
  qsizetype m_at = 0;
  qsizetype m_headStart = 0;  // where the head being read began in m_in
  int m_status = 0;
  bool m_headArrived = false;
  QList<QPair<QByteArray, QByteArray>> m_head;  // name (lower case) and value

  Framing m_framing = Framing::untilClose;
  qint64 m_left = 0;  // of the body (length) or of the chunk (chunked)
  ChunkStep m_chunkStep = ChunkStep::sizeLine;
  qsizetype m_trailerBytes = 0;

  ChangeWait m_wait;
};

}  // namespace cartolan
