// The one way the app talks HTTP to the Vantorel service: one request with a
// text body and the caller's headers, answered with the whole reply or with
// the reply's body line by line as it streams in. The transport knows nothing
// of the service: callers build the addresses, headers (content type, origin,
// bearer token, cookies) and bodies, and read the status, body and cookies.
// It never retries and never judges a status: a 4xx or 5xx reply is a reply.
#pragma once

#include <QCoroAsyncGenerator>
#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

#include <functional>
#include <stdexcept>
#include <variant>

namespace cartolan {

// Request headers by name, set as given (names are case-insensitive on the wire).
using HttpHeaders = QMap<QString, QString>;

// A whole reply.
struct HttpReply {
  int status = 0;
  QString body;  // decoded as UTF-8
  // Name to value of every cookie the reply's Set-Cookie headers set; a name
  // set twice keeps the later value. After a redirect that was followed, the
  // redirect's own cookies may be among them.
  QMap<QString, QString> cookies;
};

// A whole reply whose body is kept as the bytes that came, known to be UTF-8:
// a large reply read as JSON needs no copy of itself as text.
struct HttpBytesReply {
  int status = 0;
  QByteArray body;
};

// A failure of the exchange itself: no connection, a broken or malformed
// reply, a time-out (its text then says "timed out"). The text is the network
// layer's own, or ours for time-outs and malformed UTF-8.
class HttpTransportError : public std::runtime_error {
 public:
  // `status`: the status of the reply's head when the failure came after it
  // (a body cut short, too large or unusable), else 0.
  explicit HttpTransportError(const QString& message, int status = 0)
      : std::runtime_error(message.toStdString()), m_message(message), m_status(status) {}
  const QString& message() const noexcept { return m_message; }
  // The status the server answered with before the failure; 0 when no head
  // arrived. A 5xx here is the server's own trouble, whatever became of the body.
  int status() const noexcept { return m_status; }

 private:
  QString m_message;
  int m_status = 0;
};

// A whole reply longer than the call takes in. The exchange ends as soon as
// the reply passes the limit; nothing of it is kept.
class HttpReplyTooLarge : public HttpTransportError {
 public:
  using HttpTransportError::HttpTransportError;
};

// A reply that arrived but cannot be used as text: packed in a coding that was
// not asked for, or not UTF-8. The server answered; it is no failure to reach it.
class HttpReplyUnusable : public HttpTransportError {
 public:
  using HttpTransportError::HttpTransportError;
};

// A secure connection whose peer could not be trusted (a certificate that is
// not trusted, expired, or for another name): nothing was sent.
class HttpUntrusted : public HttpTransportError {
 public:
  using HttpTransportError::HttpTransportError;
};

// The proxy this computer names did not open the way to the service: it
// refused (its status in the text), asked for a login it was not given,
// answered what cannot be read or closed the connection, or the proxy named is
// of a kind the program cannot use. The text says which, naming the proxy;
// nothing reached the service.
class HttpProxyRefused : public HttpTransportError {
 public:
  using HttpTransportError::HttpTransportError;
};

// A failure inside a line sequence, delivered as an item: the sequence goes on
// after a time-out between lines or a malformed line, and ends after a failure
// of the connection or a line too long to take in.
struct HttpLineError {
  QString message;
  // The server answered, but with what cannot be used (a packed body, a line
  // that is not UTF-8, a head or framing that cannot be read): no failure to
  // reach it.
  bool unusable = false;
  // The secure connection could not be trusted: nothing was sent.
  bool untrusted = false;
  // The reply went past the most a stream takes in: what came before stands.
  bool tooLarge = false;
  // The proxy did not open the way to the service (see HttpProxyRefused).
  bool proxy = false;
};

// One item of a streamed reply: a line (without its line end) or a failure.
using HttpLineItem = std::variant<QString, HttpLineError>;

// Receives the reply's status code once its head has arrived, before any line.
using HttpStatusCallback = std::function<void(int status)>;

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // GET `address` with `headers`. Throws HttpTransportError (HttpReplyTooLarge
  // for a reply past the transport's limit).
  virtual QCoro::Task<HttpReply> get(QUrl address, HttpHeaders headers = {}) = 0;

  // GET as get() does, the body kept as its UTF-8 bytes. Throws as get() does.
  virtual QCoro::Task<HttpBytesReply> getBytes(QUrl address, HttpHeaders headers = {}) = 0;

  // POST `body` as UTF-8 (with its byte count as "content-length") to
  // `address`. Throws HttpTransportError.
  virtual QCoro::Task<HttpReply> post(QUrl address, QString body, HttpHeaders headers) = 0;

  // POST as `post` does and give the reply's body line by line, split at
  // "\n", "\r\n" or "\r"; a last line without a line end comes too. Nothing is
  // sent before the first item is asked for; destroying the sequence ends the
  // request at once. Failures are items (see HttpLineError), never thrown.
  virtual QCoro::AsyncGenerator<HttpLineItem> postLines(QUrl address, QString body,
                                                        HttpHeaders headers,
                                                        HttpStatusCallback onStatus) = 0;
};

}  // namespace cartolan
