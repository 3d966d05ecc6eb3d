/*
 * Carries one HTTP/1.1 request over a connection of its own and takes the reply apart as it
 * arrives. connectTo opens the way, straight or through a proxy, and sendRequest writes the
 * request. Incoming bytes go to readHead until the final head is read; after that the body is
 * drawn through readBody. m_phase decides which step handles the bytes. m_in buffers them, m_at
 * marks the first one not consumed, and m_headStart the start of the current head. A redirect
 * within the same origin goes through connectTo again with a fresh socket.
 */
#include "search/stream_exchange.h"

#include <QHostInfo>
#include <QNetworkProxy>
#include <QSslError>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <utility>

#include "search/proxy_route.h"
#include "search/reply_watch.h"

namespace cartolan {

namespace {

// Whole multiples of 1024 are given in KiB: 65536 reads "64 KiB", 1500 reads "1500 bytes".
QString sizeText(qint64 bytes) {
  constexpr qint64 kKiB = 1024;
  if (bytes % kKiB == 0) return QStringLiteral("%1 KiB").arg(bytes / kKiB);
  return QStringLiteral("%1 bytes").arg(bytes);
}

const QString kClosedBeforeHead = QStringLiteral("The connection closed before the reply arrived.");
const QString kClosedInBody = QStringLiteral("The connection closed before the whole reply arrived.");
const QString kNotHttp = QStringLiteral("The server's reply is not HTTP.");
const QString kMalformedHead = QStringLiteral("The reply's head is malformed.");
const QString kMalformedLength = QStringLiteral("The reply's length is malformed.");
const QString kMalformedChunk = QStringLiteral("The reply's chunked framing is malformed.");

QString headTooLong() {
  return QStringLiteral("The reply's head is longer than %1.").arg(sizeText(StreamExchange::kHeadBytes));
}

// Header names the exchange writes itself: they frame the request on the
// connection, which is the exchange's alone.
bool isFramingHeader(const QString& name) {
  for (const char* own : {"host", "content-length", "connection", "transfer-encoding"})
    if (name.compare(QLatin1String(own), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// A CR or LF in a name or value would end the header's line early and turn the rest into a line of
// its own. NUL is refused along with them.
bool holdsLineBreak(const QString& text) {
  return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) || text.contains(QChar(0));
}

int defaultPort(const QUrl& address) { return address.scheme() == QLatin1String("https") ? 443 : 80; }

bool sameOrigin(const QUrl& a, const QUrl& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port(defaultPort(a)) == b.port(defaultPort(b));
}

// "HTTP/1.x NNN reason": the status, or none.
std::optional<int> statusOf(const QByteArray& line) {
  // The status stands at positions 9 to 11, after "HTTP/1.1 ", so 12 bytes are the least a status
  // line can have. The reason may be missing.
  if (line.size() < 12 || !line.startsWith("HTTP/1.") || line.at(8) != ' ') return std::nullopt;
  if (line.size() > 12 && line.at(12) != ' ') return std::nullopt;
  int status = 0;
  for (int i = 9; i < 12; ++i) {
    const char c = line.at(i);
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  // Also keeps 0 from being returned, which m_status uses for "no status line read yet".
  if (status < 100) return std::nullopt;
  return status;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

StreamExchange::StreamExchange(QUrl address, QByteArray method, QByteArray body, HttpHeaders headers)
    : m_address(address.adjusted(QUrl::RemoveFragment)),
      m_method(std::move(method)),
      m_body(std::move(body)),
      m_headers(std::move(headers)) {
  for (auto header = m_headers.cbegin(); header != m_headers.cend(); ++header) {
    // Checked before connecting, so a request with such a header opens no connection.
    if (holdsLineBreak(header.key()) || holdsLineBreak(header.value())) {
      fail(QStringLiteral("The request's header \"%1\" holds a line break.").arg(header.key()));
      return;
    }
  }
  connectTo(m_address);
}

StreamExchange::~StreamExchange() {
  if (m_lookup >= 0) QHostInfo::abortHostLookup(m_lookup);
  if (m_socket) {
    // Disconnected before the abort, whose signals would otherwise run handlers on an object being
    // destroyed.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    delete m_socket;
  }
}

void StreamExchange::connectTo(const QUrl& address) {
  const QString scheme = address.scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    return fail(QStringLiteral("Protocol \"%1\" is unknown").arg(scheme));
  if (!address.isValid() || address.host().isEmpty())
    return fail(QStringLiteral("The address %1 is not valid.").arg(address.toDisplayString()));

  const bool secure = scheme == QLatin1String("https");
  QTcpSocket* socket = secure ? new QSslSocket(this) : new QTcpSocket(this);
  m_socket = socket;
  // The road every call takes: through the proxy the system names for the
  // address, or straight to the server. The way through a proxy is opened
  // here, on a plain connection to it, and TLS runs inside it to the
  // server's own name.
  const std::optional<ProxyRoute> route = proxyFor(address);
  if (route && route->problem) return failOnTheWay(*route->problem);
  // The route is worked out above, so Qt must not apply a proxy setting of its own on top of it.
  socket->setProxy(QNetworkProxy::NoProxy);
  m_opening.reset();
  m_proxyConnected = false;
  // Bounds what the socket holds for a slow reader. Once the buffer is full the socket stops
  // reading, and TCP flow control slows the sender down.
  socket->setReadBufferSize(kReadBufferBytes);
  connect(socket, &QTcpSocket::readyRead, this, [this] {
    if (m_phase == Phase::tunnel)
      readOpening();
    else if (m_phase == Phase::head)
      readHead();
    else
      poke();
  });
  connect(socket, &QTcpSocket::disconnected, this, [this] { closed(); });
  connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
    // A close by the other side is no failure in itself: a body without a length ends that way.
    // closed() decides by phase.
    if (error == QAbstractSocket::RemoteHostClosedError) return closed();
    if (m_phase == Phase::ended || m_phase == Phase::failed) return;
    if (m_phase == Phase::tunnel && m_opening) {
      // An error before the connection to the proxy stood means the proxy could not be reached; a
      // later one means that it broke off while the way was being opened.
      if (!m_proxyConnected) return failOnTheWay(proxyUnreachable(m_opening->route(), error, m_socket->errorString()));
      return failOnTheWay(m_opening->closed());
    }
    if (!m_tlsErrors.isEmpty() || error == QAbstractSocket::SslHandshakeFailedError) {
      // The reasons gathered from sslErrors are preferred, as they name what is wrong with the
      // certificate; the socket's own text serves when there are none.
      const QString why = m_tlsErrors.isEmpty() ? m_socket->errorString() : QString::fromUtf8(m_tlsErrors.join("; "));
      fail(QStringLiteral("The secure connection could not be trusted: %1").arg(why));
      m_failure->untrusted = true;
      return;
    }
    fail(m_socket->errorString());
  });
  if (secure) {
    auto* tls = static_cast<QSslSocket*>(socket);
    // Never ignored: an error the handshake reports ends it, and the exchange fails.
    connect(tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
      for (const QSslError& error : errors) m_tlsErrors.append(error.errorString().toUtf8());
    });
    connect(tls, &QSslSocket::encrypted, this, [this] { sendRequest(); });
    // Through a proxy the handshake waits until readOpening has the way open, because the first
    // bytes on the connection belong to the proxy.
    if (!route) tls->connectToHostEncrypted(address.host(), quint16(address.port(443)));
  }
  if (route) {
    m_phase = Phase::tunnel;
    connect(socket, &QTcpSocket::connected, this, [this] {
      m_proxyConnected = true;
      m_socket->write(m_opening->greeting());
    });
    const QString host = address.host();
    const quint16 port = quint16(address.port(defaultPort(address)));
    if (!needsLookup(*route, host)) {
      m_opening.emplace(*route, host, port);
      socket->connectToHost(route->host, route->port);
      return;
    }
    // The proxy is given the server's address, looked up here.
    m_lookup = QHostInfo::lookupHost(host, this, [this, route = *route, port](const QHostInfo& found) {
      // The lookup is over, so its id is cleared and neither dropSocket nor the destructor aborts
      // it again.
      m_lookup = -1;
      // The exchange may have failed while the lookup ran; then there is nothing left to connect.
      if (m_phase != Phase::tunnel || !m_socket) return;
      if (found.error() != QHostInfo::NoError || found.addresses().isEmpty())
        return fail(QStringLiteral("Host %1 not found").arg(found.hostName()));
      m_opening.emplace(route, found.addresses().constFirst().toString(), port);
      m_socket->connectToHost(route.host, route.port);
    });
  } else if (!secure) {
    connect(socket, &QTcpSocket::connected, this, [this] { sendRequest(); });
    socket->connectToHost(address.host(), quint16(address.port(80)));
  }
}

void StreamExchange::readOpening() {
  while (m_phase == Phase::tunnel && m_socket) {
    // Peeked and not read: only the bytes that belong to the proxy's answer are skipped below.
    // What follows them stays in the socket for TLS or the reply.
    const ProxyOpening::Step step = m_opening->take(m_socket->peek(kTunnelHeadBytes));
    if (step.refusal) return failOnTheWay(*step.refusal);
    if (step.waiting()) return;
    m_socket->skip(step.used);
    if (!step.send.isEmpty()) m_socket->write(step.send);
    // One arrival can hold several steps of the opening, so the loop goes on until the proxy has
    // to say more or the way is open.
    if (!step.open) continue;
    m_phase = Phase::connecting;
    if (auto* tls = qobject_cast<QSslSocket*>(m_socket.data())) {
      // The socket was connected to the proxy's host, so the name the certificate is checked
      // against has to be set to the server's.
      tls->setPeerVerifyName(m_address.host());
      tls->startClientEncryption();
    } else {
      sendRequest();
    }
  }
}

void StreamExchange::dropSocket() {
  // Called on failure, at a redirect and at the end of the body, so it copes with a lookup still
  // running and with no socket at all.
  if (m_lookup >= 0) QHostInfo::abortHostLookup(std::exchange(m_lookup, -1));
  if (!m_socket) return;
  QTcpSocket* socket = m_socket;
  m_socket = nullptr;
  disconnect(socket, nullptr, this, nullptr);
  socket->abort();
  socket->deleteLater();  // it may be emitting the signal that brought us here
}

void StreamExchange::sendRequest() {
  QByteArray target = m_address.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
  if (!target.startsWith('/')) target.prepend('/');
  QByteArray host = m_address.host(QUrl::FullyEncoded).toUtf8();
  // QUrl gives an IPv6 host without brackets, and the host header needs them to tell the address
  // from the port: "::1" with port 8080 is sent as "[::1]:8080".
  if (host.contains(':')) host = '[' + host + ']';
  const int port = m_address.port(defaultPort(m_address));
  if (port != defaultPort(m_address)) host += ':' + QByteArray::number(port);

  QByteArray request = m_method + ' ' + target + " HTTP/1.1\r\nhost: " + host + "\r\n";
  // A POST states its length even when the body is empty, so the server does not wait for one or
  // refuse the request for lacking it.
  if (!m_body.isEmpty() || m_method == "POST") request += "content-length: " + QByteArray::number(m_body.size()) + "\r\n";
  // The bytes as they are, unless the caller asks otherwise: the limits count
  // what arrives.
  const bool codingAsked = std::any_of(m_headers.keyBegin(), m_headers.keyEnd(), [](const QString& name) {
    return name.compare(QLatin1String("accept-encoding"), Qt::CaseInsensitive) == 0;
  });
  if (!codingAsked) request += "accept-encoding: identity\r\n";
  request += "connection: close\r\n";
  for (auto header = m_headers.cbegin(); header != m_headers.cend(); ++header) {
    // A framing header from the caller is left out without an error; the lines written above
    // stand.
    if (isFramingHeader(header.key())) continue;
    request += header.key().toUtf8() + ": " + header.value().toUtf8() + "\r\n";
  }
  request += "\r\n";
  request += m_body;
  // Set before the write, so the reply's bytes are handed to readHead.
  m_phase = Phase::head;
  m_socket->write(request);
}

bool StreamExchange::pull() {
  if (!m_socket) return false;
  const qint64 available = m_socket->bytesAvailable();
  // Returning false means that nothing came in, which is what ends the loop in readBody.
  if (available <= 0) return false;
  // What was consumed goes; a head being read stays whole.
  const qsizetype drop = m_phase == Phase::head ? m_headStart : m_at;
  m_in.remove(0, drop);
  m_at -= drop;
  // Both marks move back with the removed bytes: with m_at at 300 in a body, 300 bytes go and m_at
  // becomes 0.
  m_headStart = std::max<qsizetype>(m_headStart - drop, 0);
  m_in += m_socket->read(std::min(available, kReadBufferBytes));
  return true;
}

// Gives the next line without its LF or CRLF. With no line feed buffered yet, m_at stays where it
// is, so the same line is tried again after the next pull.
std::optional<QByteArray> StreamExchange::takeLine() {
  const qsizetype end = m_in.indexOf('\n', m_at);
  if (end < 0) return std::nullopt;
  QByteArray line = m_in.mid(m_at, end - m_at);
  m_at = end + 1;
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

void StreamExchange::readHead() {
  pull();
  while (m_phase == Phase::head && takeHead()) useHead();
}

// Reads as many head lines as are buffered and returns true at the blank line that ends the head.
// On false it either waits for more bytes or has given up; m_status, m_head and m_at keep the
// progress, so the next call goes on from there.
bool StreamExchange::takeHead() {
  for (;;) {
    std::optional<QByteArray> line = takeLine();
    // The limit covers the whole head, blank lines before it included. It is also checked on an
    // unfinished line, so a line that never ends cannot grow the buffer without bound.
    if (!line || m_at - m_headStart > kHeadBytes) {
      if (m_in.size() - m_headStart > kHeadBytes) unreadable(headTooLong());
      return false;
    }
    if (m_status == 0) {
      if (line->isEmpty()) continue;  // blank lines before a head are passed over
      const std::optional<int> status = statusOf(*line);
      if (!status) {
        unreadable(kNotHttp);
        return false;
      }
      m_status = *status;
      continue;
    }
    if (line->isEmpty()) return true;
    if (line->startsWith(' ') || line->startsWith('\t')) {
      // A header's value folded onto another line.
      if (m_head.isEmpty()) {
        unreadable(kMalformedHead);
        return false;
      }
      // The continuation joins the value before it with one blank: "b" followed by a line " c"
      // gives "b c".
      m_head.last().second += ' ' + line->trimmed();
      continue;
    }
    const qsizetype colon = line->indexOf(':');
    // Names are kept in lower case, which is why header() can compare them exactly.
    const QByteArray name = line->left(colon).toLower();
    // Refuses a line without a colon, one with an empty name, and one with a blank in the name,
    // such as "Host : x".
    if (colon <= 0 || name.contains(' ') || name.contains('\t')) {
      unreadable(kMalformedHead);
      return false;
    }
    m_head.append({name, line->mid(colon + 1).trimmed()});
  }
}

void StreamExchange::useHead() {
  const int status = m_status;
  // 101 is below 200 too, so it has to be caught before the interim statuses; no further HTTP
  // reply would follow it.
  if (status == 101) {
    return fail(QStringLiteral("The server switched to another protocol (101) where its reply should be."), true);
  }
  if (status < 200) {
    // An interim status is never the answer: the reply comes behind it.
    if (++m_interims > kInterimHeads)
      return unreadable(QStringLiteral("The server sent more than %1 interim statuses and no reply.").arg(kInterimHeads));
    // The next head begins here and gets the full length limit of its own. readHead goes round
    // again, since the final head may already be buffered.
    m_headStart = m_at;
    m_status = 0;
    m_head.clear();
    return;
  }
  const QByteArray location = header("location");
  if (isRedirect(status) && !location.isEmpty()) {
    // Counted over the whole exchange and not reset below, so redirects in a circle come to an
    // end.
    if (++m_redirects > kRedirects)
      return unreadable(QStringLiteral("The server sent the request on more than %1 times.").arg(kRedirects));
    const QUrl target = m_address.resolved(QUrl::fromEncoded(location)).adjusted(QUrl::RemoveFragment);
    // The caller's headers, a bearer token among them if given, are sent again with the next
    // request, so they must not leave the origin.
    if (!target.isValid() || !sameOrigin(target, m_address))
      return unreadable(QStringLiteral("The server sent the request on to another site, which is not followed."));
    // 307 and 308 repeat the request as it was. After the other redirects a POST goes on as a GET
    // without its body, and the content type that described the body goes too.
    if (status != 307 && status != 308 && m_method != "GET") {
      m_method = "GET";
      m_body.clear();
      for (auto header = m_headers.begin(); header != m_headers.end();) {
        if (header.key().compare(QLatin1String("content-type"), Qt::CaseInsensitive) == 0)
          header = m_headers.erase(header);
        else
          ++header;
      }
    }
    m_address = target;
    dropSocket();
    // What belonged to the old connection is cleared before the new one starts: leftover bytes
    // would be read as the start of the next head, and m_closed would make the next close go
    // unnoticed.
    m_tlsErrors.clear();
    m_closed = false;
    m_in.clear();
    m_at = 0;
    m_headStart = 0;
    m_status = 0;
    m_head.clear();
    m_phase = Phase::connecting;
    connectTo(m_address);
    return;
  }

  m_headArrived = true;
  m_phase = Phase::body;
  poke();
  QList<QByteArray> codings;
  for (const QByteArray& coding : header("transfer-encoding").toLower().split(',')) {
    const QByteArray trimmed = coding.trimmed();
    if (!trimmed.isEmpty() && trimmed != "identity") codings.append(trimmed);
  }
  // Chunked framing is settled before content-length is looked at, so a length sent along with it
  // is ignored.
  if (codings == QList<QByteArray>{"chunked"}) {
    m_framing = Framing::chunked;
    m_chunkStep = ChunkStep::sizeLine;
    return;
  }
  if (!codings.isEmpty() && codings.count("chunked") == codings.size()) {
    // Chunked once only: twice is no framing a reply can have.
    return unreadable(QStringLiteral("The reply's transfer coding (%1) cannot be read.")
                          .arg(QString::fromLatin1(codings.join(", "))));
  }
  if (!codings.isEmpty()) {
    codings.removeAll("chunked");
    return fail(QStringLiteral("The reply came compressed (%1), which was not asked for.")
                    .arg(QString::fromLatin1(codings.join(", "))),
                true);
  }
  // These two statuses have no body, whatever length their head gives.
  if (status == 204 || status == 304) {
    m_phase = Phase::ended;
    return;
  }
  const QByteArray length = header("content-length");
  // With neither chunks nor a length, the end of the connection is the end of the body.
  if (length.isEmpty()) {
    m_framing = Framing::untilClose;
    return;
  }
  // Repeated, every value must be the same.
  std::optional<qint64> announced;
  for (const QByteArray& value : length.split(',')) {
    const QByteArray digits = value.trimmed();
    // Digits only, so a sign is refused. Any number of 18 digits fits a qint64, so the conversion
    // cannot overflow.
    const bool sound = !digits.isEmpty() && digits.size() <= 18 &&
                       std::all_of(digits.cbegin(), digits.cend(), [](char c) { return c >= '0' && c <= '9'; });
    // header() joins repeated fields with commas: "5, 5" is read as 5, while "5, 6" is refused.
    if (!sound || (announced && *announced != digits.toLongLong())) return unreadable(kMalformedLength);
    announced = digits.toLongLong();
  }
  m_framing = Framing::length;
  m_left = *announced;
  // No byte will come that could end the body later, so it ends here.
  if (m_left == 0) m_phase = Phase::ended;
}

// Gives the values of a header in the order they came, joined with ", ", or an empty text when
// there is none. The name has to be given in lower case.
QByteArray StreamExchange::header(const QByteArray& name) const {
  QByteArray joined;
  for (const auto& [key, value] : m_head) {
    if (key != name) continue;
    if (!joined.isEmpty()) joined += ", ";
    joined += value;
  }
  return joined;
}

void StreamExchange::closed() {
  // One close can be reported twice, by errorOccurred and by disconnected; the second report does
  // nothing.
  if (m_closed) return;
  m_closed = true;
  if (m_phase == Phase::head) readHead();
  if (m_phase == Phase::tunnel && m_opening) {
    // What the proxy said before it closed says why, when it said it.
    readOpening();
    if (m_phase == Phase::tunnel) failOnTheWay(m_opening->closed());
  }
  if (m_phase == Phase::connecting || m_phase == Phase::head) fail(kClosedBeforeHead);
  poke();
}

void StreamExchange::failOnTheWay(QString message) {
  // The first failure stands. Without this check a later call would mark a failure of another kind
  // as the proxy's.
  if (m_failure) return;
  fail(std::move(message));
  m_failure->proxy = true;
}

void StreamExchange::fail(QString message, bool unusable) {
  if (m_failure) return;
  // Recorded before the socket is dropped, and a later call leaves it as it is, so the first cause
  // is the one reported.
  m_failure = Failure{std::move(message), unusable};
  m_phase = Phase::failed;
  dropSocket();
  poke();
}

// Gives up to `most` decoded bytes, and returns as soon as there are some instead of waiting to
// fill that amount. An empty result can mean that nothing has arrived yet, that the body has ended
// or that the exchange failed; the phase tells which.
QByteArray StreamExchange::readBody(qint64 most) {
  QByteArray out;
  if (m_phase != Phase::body) return out;
  for (;;) {
    // Buffered bytes are decoded before more are pulled. A pull may bring framing alone, such as a
    // chunk's size line, so the loop goes on until there is content or the socket is empty.
    decode(out, most);
    if (!out.isEmpty() || m_phase != Phase::body) break;
    if (!pull()) break;
  }
  // A closed connection can still hold bytes that were received before, so the end is judged only
  // once the socket is drained.
  if (out.isEmpty() && m_phase == Phase::body && m_closed && (!m_socket || m_socket->bytesAvailable() == 0)) {
    if (m_framing == Framing::untilClose)
      m_phase = Phase::ended;
    else
      fail(kClosedInBody);  // the framing says more was to come
  }
  if (m_phase == Phase::ended) dropSocket();
  return out;
}

void StreamExchange::decode(QByteArray& out, qint64 most) {
  if (m_framing == Framing::chunked) return decodeChunked(out, most);
  qint64 take = std::min<qint64>(unread(), most - out.size());
  // Bytes past the announced length are not handed out: with 10 left and 30 buffered, 10 are
  // taken.
  if (m_framing == Framing::length) take = std::min(take, m_left);
  if (take > 0) {
    out.append(m_in.constData() + m_at, take);
    m_at += take;
  }
  if (m_framing == Framing::length) {
    m_left -= take;
    if (m_left == 0) m_phase = Phase::ended;
  }
}

// Steps through size line, data, the line end after the data, and the trailers. Each step that
// lacks bytes returns with m_chunkStep unchanged, so the next call resumes in the same place even
// when a chunk is split across arrivals.
void StreamExchange::decodeChunked(QByteArray& out, qint64 most) {
  // When `out` fills up exactly at the end of the last chunk, the phase is still body; the closing
  // lines are read by the next call.
  while (out.size() < most && m_phase == Phase::body) {
    switch (m_chunkStep) {
      case ChunkStep::sizeLine: {
        const qsizetype end = m_in.indexOf('\n', m_at);
        // Measured on an unfinished line as well, so a size line without an end is refused before
        // it fills the buffer.
        if ((end < 0 ? unread() : end - m_at) > kChunkLineBytes) return unreadable(kMalformedChunk);
        if (end < 0) return;
        QByteArray line = m_in.mid(m_at, end - m_at);
        m_at = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        // The size in hex, then extensions after ";", which say nothing to us.
        qsizetype digits = 0;
        while (digits < line.size() && isHexDigit(line.at(digits))) ++digits;
        const QByteArray after = line.mid(digits).trimmed();
        if (digits == 0 || !(after.isEmpty() || after.startsWith(';'))) return unreadable(kMalformedChunk);
        // Leading zeros do not count towards the 15 digits, and one digit is kept so that "000"
        // reads as 0. Fifteen hex digits are 60 bits, which fit m_left: "001a;x=1" gives 26.
        qsizetype first = 0;
        while (first < digits - 1 && line.at(first) == '0') ++first;
        if (digits - first > 15) return unreadable(kMalformedChunk);  // past what any body could be
        m_left = line.mid(first, digits - first).toLongLong(nullptr, 16);
        m_chunkStep = m_left == 0 ? ChunkStep::trailers : ChunkStep::data;
        m_trailerBytes = 0;
        break;
      }
      case ChunkStep::data: {
        const qint64 take = std::min({m_left, qint64(unread()), most - qint64(out.size())});
        // The loop's condition leaves room in `out` and this step begins with m_left above 0, so a
        // take of 0 means that the buffer is empty.
        if (take == 0) return;
        out.append(m_in.constData() + m_at, take);
        m_at += take;
        m_left -= take;
        if (m_left == 0) m_chunkStep = ChunkStep::dataEnd;
        break;
      }
      case ChunkStep::dataEnd: {
        if (unread() == 0) return;
        // A bare LF is accepted as well as CRLF.
        if (m_in.at(m_at) == '\n') {
          m_at += 1;
        } else {
          if (m_in.at(m_at) != '\r') return unreadable(kMalformedChunk);
          // The CR may be the last byte that has arrived. It is left unconsumed until the byte
          // after it can be checked.
          if (unread() < 2) return;
          if (m_in.at(m_at + 1) != '\n') return unreadable(kMalformedChunk);
          m_at += 2;
        }
        m_chunkStep = ChunkStep::sizeLine;
        break;
      }
      case ChunkStep::trailers: {
        const qsizetype before = m_at;
        const std::optional<QByteArray> line = takeLine();
        if (!line) {
          // Consumed trailer lines leave the buffer at the next pull, so their bytes are summed in
          // m_trailerBytes; the unfinished line is added for the check.
          if (m_trailerBytes + unread() > kHeadBytes) return unreadable(headTooLong());
          return;
        }
        m_trailerBytes += m_at - before;
        if (m_trailerBytes > kHeadBytes) return unreadable(headTooLong());
        // The blank line ends the reply. The trailer lines before it are dropped unread, counting
        // only towards the limit.
        if (line->isEmpty()) m_phase = Phase::ended;
        break;
      }
    }
  }
}

}  // namespace cartolan
