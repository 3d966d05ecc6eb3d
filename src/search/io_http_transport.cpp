#include "search/io_http_transport.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "search/relay_gate.h"
#include "search/reply_watch.h"
#include "search/stream_exchange.h"

namespace cartolan {

namespace {

constexpr qint64 kReadBufferBytes = IoHttpTransport::kReadBufferBytes;

// How far the bytes taken from the server may run ahead of what the call has
// read: the reply's head, and what Qt holds of the body unread. Well under
// Qt's read buffer: bytes that Qt leaves in its socket once that is full are
// read again only when more arrive, and at the end of a reply none do. A
// head longer than this never arrives, and the call ends at its time limit.
constexpr qint64 kGateWindow = RelayGate::windowFor(kReadBufferBytes);

// Lines handed on in a row before the stream gives the event loop a turn.
constexpr int kLinesPerTurn = 128;

const QString kNotUtf8 = QStringLiteral("The reply is not valid UTF-8.");

// The reply's content coding when it is one other than the bytes as they are.
std::optional<QString> unaskedCoding(const QByteArray& contentEncoding) {
  const QByteArray coding = contentEncoding.trimmed().toLower();
  if (coding.isEmpty() || coding == "identity") return std::nullopt;
  return QStringLiteral("The reply came compressed (%1), which was not asked for.").arg(QString::fromLatin1(coding));
}

// Qt passes over a 100 Continue, but takes any other 1xx head (102
// Processing, 103 Early Hints) for the whole reply: its status with no body,
// the real reply behind it lost. Such a status is never the answer.
std::optional<QString> interimOnly(int status) {
  if (status < 100 || status > 199) return std::nullopt;
  return QStringLiteral("The server sent only an interim status (%1) where its reply should be.").arg(status);
}

// A jar that keeps nothing and gives nothing, so only the caller's "cookie"
// header goes out, also after a redirect that set a cookie.
class SilentCookieJar final : public QNetworkCookieJar {
 public:
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

QString headTimedOut(std::chrono::milliseconds limit) {
  return QStringLiteral("The request timed out: no reply within %1.").arg(limitText(limit));
}

QString bodyTimedOut(std::chrono::milliseconds limit) {
  return QStringLiteral("The reply timed out: its body did not arrive within %1.").arg(limitText(limit));
}

QString lineTimedOut(std::chrono::milliseconds limit) {
  return QStringLiteral("The reply timed out: no line arrived within %1.").arg(limitText(limit));
}

QString streamTimedOut(std::chrono::milliseconds limit) {
  return QStringLiteral("The reply timed out: it went on for longer than %1.").arg(limitText(limit));
}

// "4 MiB" for whole mebibytes, else the bytes.
QString sizeText(qint64 bytes) {
  constexpr qint64 kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return QStringLiteral("%1 MiB").arg(bytes / kMiB);
  return QStringLiteral("%1 bytes").arg(bytes);
}

QString replyTooLarge(qint64 limit) {
  return QStringLiteral("The reply is larger than %1.").arg(sizeText(limit));
}

QString lineTooLong() {
  return QStringLiteral("A line of the reply is longer than %1.").arg(sizeText(IoHttpTransport::kLineLimit));
}

// The text of `bytes`, or none when they are not valid UTF-8 (a sequence cut
// short at the end counts as invalid).
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

QMap<QString, QString> replyCookies(const QNetworkReply& reply) {
  QMap<QString, QString> cookies;
  // Qt joins repeated Set-Cookie headers with line feeds, which parseCookies splits.
  for (const QNetworkReply::RawHeaderPair& header : reply.rawHeaderPairs()) {
    if (header.first.compare("set-cookie", Qt::CaseInsensitive) != 0) continue;
    for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(header.second))
      cookies.insert(QString::fromUtf8(cookie.name()), QString::fromUtf8(cookie.value()));
  }
  return cookies;
}

// The failure of a reply that ended in error, as what it was: a peer that
// could not be trusted, a reply that cannot be read (a head or framing Qt
// could not parse, redirects without end or to a less safe address), or a
// failure to reach the server or to read all of its reply.
[[noreturn]] void throwFailure(const QNetworkReply& reply, int status) {
  switch (reply.error()) {
    case QNetworkReply::SslHandshakeFailedError:
      throw HttpUntrusted(QStringLiteral("The secure connection could not be trusted: %1").arg(reply.errorString()));
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
      throw HttpReplyUnusable(reply.errorString(), status);
    default:
      throw HttpTransportError(reply.errorString(), status);
  }
}

// One exchange: its own manager, the gate its connections pass, the reply and
// the watch. Destroying it ends the exchange at once: the gate closes the
// connections, the reply is aborted, and the manager goes with its thread,
// which has nothing left to read.
class HttpCall {
 public:
  // POST `body` when there is one, else GET.
  // `collectUpTo`: as for ReplyWatch.
  HttpCall(const QUrl& address, const HttpHeaders& headers, const std::optional<QString>& body,
           std::chrono::milliseconds limit, qint64 collectUpTo)
      : m_gate(std::make_unique<RelayGate>(kGateWindow)), m_manager(std::make_unique<QNetworkAccessManager>()) {
    m_gate->setScheme(address.scheme());
    m_manager->setProxy(m_gate->proxy());
    m_manager->setCookieJar(new SilentCookieJar);  // the manager owns it
    m_manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // The bytes as they are, unless the caller asks otherwise: the size limits
    // count what arrives, and Qt's unpacking of a reply would hide its size
    // and turn a broken packing into an empty reply.
    request.setRawHeader("accept-encoding", "identity");
    for (auto header = headers.cbegin(); header != headers.cend(); ++header)
      request.setRawHeader(header.key().toUtf8(), header.value().toUtf8());

    if (body) {
      const QByteArray bytes = body->toUtf8();
      request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
      m_reply = m_manager->post(request, bytes);
    } else {
      m_reply = m_manager->get(request);
    }
    limitReadBuffer(m_reply, kReadBufferBytes);
    m_watch = std::make_unique<ReplyWatch>(m_reply, limit, collectUpTo);
    m_watch->setGate(m_gate.get());
  }

  ~HttpCall() {
    m_watch.reset();  // no wake-ups from the abort below
    m_gate->cut();
    if (m_reply && !m_reply->isFinished()) m_reply->abort();
    m_manager.reset();
  }

  HttpCall(const HttpCall&) = delete;
  HttpCall& operator=(const HttpCall&) = delete;

  QNetworkReply& reply() { return *m_reply; }
  ReplyWatch& watch() { return *m_watch; }
  RelayGate& gate() { return *m_gate; }
  int status() const {
    return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  }

 private:
  std::unique_ptr<RelayGate> m_gate;  // outlives the manager
  std::unique_ptr<QNetworkAccessManager> m_manager;
  QPointer<QNetworkReply> m_reply;  // a child of the manager
  std::unique_ptr<ReplyWatch> m_watch;
};

// Cuts a byte stream into lines at "\n", "\r\n" and "\r", before decoding:
// line ends are single bytes that never occur inside a UTF-8 sequence, so a
// character split between two reads is whole again in its line.
class LineSplitter {
 public:
  void feed(const QByteArray& bytes) {
    compact();
    m_bytes += bytes;
  }

  // The next complete line, or none until more bytes come.
  std::optional<QByteArray> next() {
    if (m_afterCarriageReturn && m_start < m_bytes.size()) {
      // "\r" ended the bytes read so far; a "\n" right after it belongs to it.
      if (m_bytes.at(m_start) == '\n') ++m_start;
      m_afterCarriageReturn = false;
    }
    for (qsizetype at = m_start; at < m_bytes.size(); ++at) {
      const char c = m_bytes.at(at);
      if (c != '\n' && c != '\r') continue;
      QByteArray line = m_bytes.mid(m_start, at - m_start);
      m_start = at + 1;
      if (c == '\r') {
        if (m_start < m_bytes.size()) {
          if (m_bytes.at(m_start) == '\n') ++m_start;
        } else {
          m_afterCarriageReturn = true;
        }
      }
      return line;
    }
    return std::nullopt;
  }

  // Bytes held for a line not yet complete.
  qsizetype pending() const { return m_bytes.size() - m_start; }

  // What is left once the body has ended: a last line without a line end.
  std::optional<QByteArray> rest() {
    if (m_start >= m_bytes.size()) return std::nullopt;
    QByteArray line = m_bytes.mid(m_start);
    m_start = m_bytes.size();
    return line;
  }

 private:
  void compact() {
    m_bytes.remove(0, m_start);
    m_start = 0;
  }

  QByteArray m_bytes;
  qsizetype m_start = 0;
  bool m_afterCarriageReturn = false;
};

// A line past kLineLimit: the server answered, with a reply the stream cannot
// take in.
HttpLineError lineTooLongError() { return HttpLineError{lineTooLong(), true}; }

HttpLineItem lineItem(const QByteArray& bytes) {
  if (std::optional<QString> text = decodeUtf8(bytes)) return HttpLineItem(std::move(*text));
  return HttpLineItem(HttpLineError{kNotUtf8, true});
}

// The status of the reply's head when it has arrived, else 0.
int headStatus(ReplyWatch& watch, HttpCall& call) { return watch.headArrived() ? call.status() : 0; }

// A whole reply with its body as the bytes that came, checked to be UTF-8.
struct WholeReply {
  int status = 0;
  QByteArray body;
  QMap<QString, QString> cookies;
};

// GET, or POST when there is a body.
QCoro::Task<WholeReply> exchange(QUrl address, std::optional<QString> body, HttpHeaders headers,
                                 std::chrono::milliseconds limit, qint64 sizeLimit) {
  HttpCall call(address, headers, body, limit, sizeLimit);
  ReplyWatch& watch = call.watch();

  // Connecting and the head share one limit.
  watch.arm();
  while (!watch.headArrived() && !watch.finished() && !watch.timedOut() && !watch.overByteLimit())
    co_await watch.changed();
  if (watch.overByteLimit()) throw HttpReplyTooLarge(replyTooLarge(sizeLimit), headStatus(watch, call));
  if (!watch.headArrived() && !watch.finished()) throw HttpTransportError(headTimedOut(limit));
  if (!watch.headArrived()) {
    // The gate knows why the way through the proxy did not open; Qt only
    // that its own proxy, the gate, turned the connection down.
    if (const std::optional<QString>& refusal = call.gate().refusal()) throw HttpProxyRefused(*refusal);
    // Nor why its connection to the server failed: its words are of the gate.
    if (const std::optional<QString>& failure = call.gate().failure()) throw HttpTransportError(*failure);
    throwFailure(call.reply(), 0);
  }
  // From here on every failure carries the status the server answered with.
  const int status = call.status();
  if (std::optional<QString> interim = interimOnly(status)) throw HttpReplyUnusable(*interim, status);
  // A reply that announces more than the limit is not waited for.
  const QVariant announced = call.reply().header(QNetworkRequest::ContentLengthHeader);
  if (announced.isValid() && announced.toLongLong() > sizeLimit)
    throw HttpReplyTooLarge(replyTooLarge(sizeLimit), status);

  watch.arm();
  while (!watch.finished() && !watch.timedOut() && !watch.overByteLimit()) co_await watch.changed();
  if (watch.overByteLimit()) throw HttpReplyTooLarge(replyTooLarge(sizeLimit), status);
  if (!watch.finished()) throw HttpTransportError(bodyTimedOut(limit), status);
  if (exchangeFailed(call.reply())) throwFailure(call.reply(), status);
  if (std::optional<QString> coding = unaskedCoding(call.reply().rawHeader("content-encoding")))
    throw HttpReplyUnusable(*coding, status);

  // Checked where it lies: the one copy of the body is handed on as it is.
  if (!watch.body().isValidUtf8()) throw HttpReplyUnusable(kNotUtf8, status);
  WholeReply reply;
  reply.status = status;
  reply.body = std::exchange(watch.body(), QByteArray());
  reply.cookies = replyCookies(call.reply());
  co_return reply;
}

// The exchange with its body as text.
QCoro::Task<HttpReply> textExchange(QUrl address, std::optional<QString> body, HttpHeaders headers,
                                    std::chrono::milliseconds limit, qint64 sizeLimit) {
  WholeReply whole = co_await exchange(std::move(address), std::move(body), std::move(headers), limit, sizeLimit);
  HttpReply reply;
  reply.status = whole.status;
  reply.body = QString::fromUtf8(std::exchange(whole.body, QByteArray()));
  reply.cookies = std::move(whole.cookies);
  co_return reply;
}

// A keep-alive: nothing but blanks and tabs.
bool isBlank(const QByteArray& line) {
  return std::all_of(line.cbegin(), line.cend(), [](char c) { return c == ' ' || c == '\t'; });
}

HttpLineError lineErrorOf(const StreamExchange::Failure& failure) {
  HttpLineError error{failure.message, failure.unusable};
  error.untrusted = failure.untrusted;
  error.proxy = failure.proxy;
  return error;
}

// Items are always yielded as named values: GCC 12 may destroy a temporary
// that spans a suspension twice.
QCoro::AsyncGenerator<HttpLineItem> streamLines(QUrl address, QString body, HttpHeaders headers,
                                                HttpStatusCallback onStatus, std::chrono::milliseconds limit,
                                                StreamLimits streamLimits) {
  QElapsedTimer sinceSent;
  sinceSent.start();
  StreamExchange exchange(std::move(address), QByteArrayLiteral("POST"), body.toUtf8(), std::move(headers));

  // Connecting and the head share one limit.
  exchange.arm(limit);
  while (!exchange.headArrived() && !exchange.failure() && !exchange.timedOut()) co_await exchange.changed();
  if (!exchange.headArrived()) {
    HttpLineItem failure(exchange.failure() ? lineErrorOf(*exchange.failure()) : HttpLineError{headTimedOut(limit)});
    co_yield failure;
    co_return;
  }
  exchange.disarm();
  if (onStatus) onStatus(exchange.status());
  if (std::optional<QString> coding = unaskedCoding(exchange.header("content-encoding"))) {
    HttpLineItem failure(HttpLineError{*coding, true});
    co_yield failure;
    co_return;
  }

  // The wait for the next line that is not blank, counted from when that line
  // is wanted: a consumer that takes its time with a line never sees a
  // time-out for lines already here.
  QElapsedTimer sinceLine;
  sinceLine.start();
  qint64 taken = 0;  // bytes of the body read so far
  bool overBytes = false;
  std::optional<HttpLineError> ending;  // the last item, once the stream must end
  int linesInARow = 0;
  LineSplitter lines;
  for (;;) {
    if (std::optional<QByteArray> line = lines.next()) {
      if (line->size() > IoHttpTransport::kLineLimit) {
        ending = lineTooLongError();
        break;
      }
      if (++linesInARow > kLinesPerTurn) {
        linesInARow = 0;
        co_await exchange.breather();
      }
      const bool keepAlive = isBlank(*line);
      HttpLineItem item = lineItem(*line);
      co_yield item;
      if (!keepAlive) sinceLine.restart();
      continue;
    }
    if (lines.pending() > IoHttpTransport::kLineLimit) {
      ending = lineTooLongError();
      break;
    }
    // The lines whole within the byte limit are delivered before the stream ends.
    if (overBytes) {
      ending = HttpLineError{replyTooLarge(streamLimits.bytes)};
      ending->tooLarge = true;
      break;
    }
    // Read only as the lines are wanted: what the consumer has not asked for
    // waits in the socket, and past its buffer in the server.
    QByteArray bytes = exchange.readBody(streamLimits.bytes - taken + 1);
    if (!bytes.isEmpty()) {
      taken += bytes.size();
      if (taken > streamLimits.bytes) {
        bytes.chop(taken - streamLimits.bytes);
        overBytes = true;
      }
      lines.feed(bytes);
      continue;
    }
    if (const std::optional<StreamExchange::Failure>& failure = exchange.failure()) {
      // The unfinished last line is lost with the connection.
      ending = lineErrorOf(*failure);
      break;
    }
    if (exchange.bodyEnded()) {
      if (std::optional<QByteArray> last = lines.rest()) {
        if (last->size() > IoHttpTransport::kLineLimit) {
          ending = lineTooLongError();
          break;
        }
        HttpLineItem item = lineItem(*last);
        co_yield item;
      }
      co_return;
    }
    const qint64 wholeLeft = streamLimits.whole.count() - sinceSent.elapsed();
    if (wholeLeft <= 0) {
      ending = HttpLineError{streamTimedOut(streamLimits.whole)};
      break;
    }
    const qint64 lineLeft = limit.count() - sinceLine.elapsed();
    if (lineLeft <= 0) {
      HttpLineItem failure(HttpLineError{lineTimedOut(limit)});
      co_yield failure;
      sinceLine.restart();
      continue;
    }
    exchange.arm(std::chrono::milliseconds(qMin(wholeLeft, lineLeft)));
    linesInARow = 0;
    co_await exchange.changed();
  }
  HttpLineItem failure(*ending);
  co_yield failure;
}

}  // namespace

QCoro::Task<HttpReply> IoHttpTransport::get(QUrl address, HttpHeaders headers) {
  return textExchange(std::move(address), std::nullopt, std::move(headers), m_timeout, m_replyLimit);
}

QCoro::Task<HttpBytesReply> IoHttpTransport::getBytes(QUrl address, HttpHeaders headers) {
  WholeReply whole = co_await exchange(std::move(address), std::nullopt, std::move(headers), m_timeout, m_replyLimit);
  co_return HttpBytesReply{whole.status, std::exchange(whole.body, QByteArray())};
}

QCoro::Task<HttpReply> IoHttpTransport::post(QUrl address, QString body, HttpHeaders headers) {
  return textExchange(std::move(address), std::move(body), std::move(headers), m_timeout, m_replyLimit);
}

QCoro::AsyncGenerator<HttpLineItem> IoHttpTransport::postLines(QUrl address, QString body,
                                                               HttpHeaders headers,
                                                               HttpStatusCallback onStatus) {
  return streamLines(std::move(address), std::move(body), std::move(headers), std::move(onStatus),
                     m_timeout, m_streamLimits);
}

}  // namespace cartolan
