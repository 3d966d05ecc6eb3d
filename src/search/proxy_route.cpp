/*
 * Finds the proxy the environment names for an address and speaks the opening of a connection
 * through it, as an HTTP CONNECT tunnel or as SOCKS5, without touching a socket itself. proxyFor
 * yields a route, or one whose `problem` says why it cannot be used. ProxyOpening then works as a
 * state machine: the caller sends greeting(), feeds the bytes received to take(), and acts on each
 * Step by sending, dropping used bytes, giving up or going on. Messages name the proxy by
 * `route.named`, which is built without the password.
 */
#include "search/proxy_route.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <utility>

namespace cartolan {

namespace {

// A variable that is unset, empty or only whitespace is passed over, so an empty lower-case name
// does not hide a filled upper-case one.
QByteArray firstSet(const EnvironmentReader& environment, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const QByteArray value = environment(name).trimmed();
    if (!value.isEmpty()) return value;
  }
  return {};
}

// Whether `entry` of "no_proxy" covers `host`.
bool covers(QString entry, const QString& host) {
  if (entry == QLatin1String("*")) return true;
  // A ":port" after the entry is passed over; an address in brackets loses them.
  if (entry.startsWith(QLatin1Char('['))) {
    // For "[::1]:8080" the bracket closes at index 4, so mid(1, 3) leaves "::1". An entry whose
    // bracket never closes covers nothing.
    const qsizetype close = entry.indexOf(QLatin1Char(']'));
    if (close < 0) return false;
    entry = entry.mid(1, close - 1);
  } else if (entry.count(QLatin1Char(':')) == 1) {
    // Exactly one colon means a name or IPv4 address with a port. A bare IPv6 address has at least
    // two and is kept whole.
    entry = entry.section(QLatin1Char(':'), 0, 0);
  }
  if (entry.isEmpty()) return false;
  const QHostAddress address(host);
  if (!address.isNull()) {
    if (entry.contains(QLatin1Char('/'))) {
      const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(entry);
      return !subnet.first.isNull() && address.isInSubnet(subnet);
    }
    const QHostAddress named(entry);
    return !named.isNull() ? named.isEqual(address) : false;
  }
  // "example.org", ".example.org" and "*.example.org" end up alike, covering the domain itself and
  // what lies below it. The dot put before the entry in the last comparison keeps "notexample.org"
  // out.
  if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
  if (entry.startsWith(QLatin1String("*."))) entry.remove(0, 2);
  const QString name = host.toLower();
  entry = entry.toLower();
  return name == entry || name.endsWith(QLatin1Char('.') + entry);
}

QString loginMissing(const ProxyRoute& route) {
  return QStringLiteral("The proxy %1 asks for a user name and password that it was not given.").arg(route.named);
}

QString loginRefused(const ProxyRoute& route) {
  return QStringLiteral("The proxy %1 refused the user name and password it was given.").arg(route.named);
}

// A SOCKS5 proxy's reason for not opening the way (the reply field of its
// answer to the request).
QString socksRefusal(const ProxyRoute& route, int reply) {
  QString why;
  switch (reply) {
    case 1: why = QStringLiteral("it failed on its side"); break;
    case 2: why = QStringLiteral("its rules do not allow the connection"); break;
    case 3: why = QStringLiteral("it has no route to the service's network"); break;
    case 4: why = QStringLiteral("it could not reach the service's host"); break;
    case 5: why = QStringLiteral("the service refused the connection"); break;
    case 6: why = QStringLiteral("the way to the service took too many steps"); break;
    case 7: why = QStringLiteral("it does not open connections of this kind"); break;
    case 8: why = QStringLiteral("it does not take the service's address in this form"); break;
    default: why = QStringLiteral("reply %1").arg(reply); break;
  }
  return QStringLiteral("The proxy %1 did not open the way to the service: %2.").arg(route.named, why);
}

bool bypassed(const QByteArray& noProxy, const QString& host) {
  // Entries may be parted by commas, whitespace or both, so "a, b" gives two entries and no empty
  // one between them.
  const QStringList entries =
      QString::fromUtf8(noProxy).split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
  for (const QString& entry : entries)
    if (covers(entry.trimmed(), host)) return true;
  return false;
}

}  // namespace

// None means a direct connection: no variable is set, or the host is exempt. A route with
// `problem` set is a different answer, since a proxy was named but cannot be used.
std::optional<ProxyRoute> proxyFor(const QUrl& address, const EnvironmentReader& given) {
  const EnvironmentReader environment = given ? given : [](const char* name) { return qgetenv(name); };
  const bool secure = address.scheme() == QLatin1String("https");
  // For plain http only the lower-case name is read; under CGI, HTTP_PROXY carries the Proxy
  // header of a client's request.
  QByteArray value = secure ? firstSet(environment, {"https_proxy", "HTTPS_PROXY"}) : firstSet(environment, {"http_proxy"});
  if (value.isEmpty()) value = firstSet(environment, {"all_proxy", "ALL_PROXY"});
  if (value.isEmpty()) return std::nullopt;
  if (bypassed(firstSet(environment, {"no_proxy", "NO_PROXY"}), address.host())) return std::nullopt;

  // Taken apart here, not by QUrl: a password holding "/", "?", "#" or "@"
  // would move QUrl's idea of where the host begins into the password, and
  // show it. Whatever comes before the last "@" is the login, and never
  // shown beyond its user name.
  const QString text = QString::fromUtf8(value);
  qsizetype schemeEnd = text.indexOf(QLatin1String("://"));
  // A scheme with its slashes gone astray ("http:/…"): no address, but
  // shown as written, its login cut as any other.
  bool astray = false;
  if (schemeEnd < 0) {
    static const QRegularExpression sloppy(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:/"));
    const QRegularExpressionMatch match = sloppy.match(text);
    astray = match.hasMatch();
    // The match ends in ":/", which is not part of the scheme: "http:/" is 6 long, leaving 4 for
    // "http".
    if (astray) schemeEnd = match.capturedLength() - 2;
  }
  // A value without a scheme, such as "proxy:3128", is taken as an http proxy.
  const QString scheme = schemeEnd >= 0 ? text.left(schemeEnd).toLower() : QStringLiteral("http");
  const QString separator = astray ? QStringLiteral(":/") : QStringLiteral("://");
  QString rest = schemeEnd >= 0 ? text.mid(schemeEnd + separator.size()) : text;
  while (astray && rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
  // With "user:p@ss@proxy:3128" the last "@" gives the login "user:p@ss" and the authority
  // "proxy:3128"; the first would put part of the password into the authority, and so into
  // messages.
  const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
  const QString login = at >= 0 ? rest.left(at) : QString();
  QString authority = at >= 0 ? rest.mid(at + 1) : rest;
  // Done only after the login is off, since these characters may stand in a password.
  // "proxy:3128/" becomes "proxy:3128".
  for (const QChar end : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
    const qsizetype cut = authority.indexOf(end);
    if (cut >= 0) authority.truncate(cut);
  }
  // The first colon ends the user name, so a password may hold colons of its own.
  const qsizetype colon = login.indexOf(QLatin1Char(':'));
  const QString user = colon >= 0 ? login.left(colon) : login;

  ProxyRoute route;
  route.named = scheme + separator + (user.isEmpty() ? QString() : user + QLatin1Char('@')) + authority;
  if (scheme == QLatin1String("http")) {
    route.kind = ProxyRoute::Kind::tunnel;
  } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
    route.kind = ProxyRoute::Kind::socks5;
    // With socks5h the proxy resolves the service's name; with socks5 that is left to this side,
    // as needsLookup tells.
    route.remoteNames = scheme == QLatin1String("socks5h");
  } else {
    // Host and port stay unset on this return and the next, so `problem` has to be looked at
    // before the route is used.
    route.problem = QStringLiteral("The proxy this computer names (%1) is of a kind the program cannot use.")
                        .arg(route.named);
    return route;
  }
  // The http scheme serves only to have QUrl split host from port, for SOCKS5 proxies too. Strict
  // mode makes a malformed authority invalid instead of repairing it.
  const QUrl proxy(QStringLiteral("http://") + authority, QUrl::StrictMode);
  if (astray || authority.isEmpty() || !proxy.isValid() || proxy.host().isEmpty() || !proxy.userInfo().isEmpty()) {
    route.problem = QStringLiteral("The proxy this computer names (%1) is not a proxy's address.").arg(route.named);
    return route;
  }
  route.host = proxy.host();
  // Without a port in the address, SOCKS5 uses 1080 and a tunnel 80.
  route.port = quint16(proxy.port(route.kind == ProxyRoute::Kind::socks5 ? 1080 : 80));
  // Decoded only now, after the splitting: "p%40ss" becomes "p@ss" without its "@" counting as the
  // end of the login. `named` keeps the user name as written.
  route.user = QUrl::fromPercentEncoding(user.toUtf8());
  route.password = colon >= 0 ? QUrl::fromPercentEncoding(login.mid(colon + 1).toUtf8()) : QString();
  return route;
}

QByteArray tunnelRequest(const ProxyRoute& route, const QString& host, quint16 port) {
  QByteArray authority = QUrl::toAce(host);
  // toAce returns nothing for a name it cannot convert, and the host then goes out as it was
  // given.
  if (authority.isEmpty()) authority = host.toUtf8();
  // The brackets keep the colons of an IPv6 address apart from the port's: "::1" with port 443
  // becomes "[::1]:443".
  if (authority.contains(':')) authority = '[' + authority + ']';
  authority += ':' + QByteArray::number(port);
  QByteArray request = "CONNECT " + authority + " HTTP/1.1\r\nhost: " + authority + "\r\n";
  if (!route.user.isEmpty())
    request += "proxy-authorization: Basic " + (route.user + QLatin1Char(':') + route.password).toUtf8().toBase64() + "\r\n";
  return request + "\r\n";
}

qsizetype tunnelHeadLength(const QByteArray& bytes) {
  const qsizetype end = bytes.indexOf("\r\n\r\n");
  if (end >= 0) return end + 4;
  const qsizetype bare = bytes.indexOf("\n\n");
  return bare >= 0 ? bare + 2 : 0;
}

// None means the tunnel is open, which takes a status from 200 to 299. `number` stays false both
// for a line that does not begin with "HTTP/" and for a status that is no integer, so both count
// as unreadable.
std::optional<QString> tunnelRefusal(const QByteArray& head, const ProxyRoute& route) {
  const QByteArray line = head.left(head.indexOf('\n')).trimmed();
  const QList<QByteArray> parts = line.split(' ');
  bool number = false;
  const int status = parts.size() >= 2 && parts.at(0).startsWith("HTTP/") ? parts.at(1).toInt(&number) : 0;
  if (!number) return tunnelUnreadable(route);
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 407) return route.user.isEmpty() ? loginMissing(route) : loginRefused(route);
  return QStringLiteral("The proxy %1 did not open the way to the service (status %2).").arg(route.named).arg(status);
}

QString tunnelUnreadable(const ProxyRoute& route) {
  return QStringLiteral("The proxy %1 sent a reply the program cannot read.").arg(route.named);
}

QString tunnelClosed(const ProxyRoute& route) {
  return QStringLiteral("The proxy %1 closed the connection before it opened the way to the service.").arg(route.named);
}

QString proxyUnreachable(const ProxyRoute& route, QAbstractSocket::SocketError error, const QString& errorText) {
  QString why;
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError: why = QStringLiteral("nothing answers at its port"); break;
    case QAbstractSocket::HostNotFoundError: why = QStringLiteral("its name was not found"); break;
    case QAbstractSocket::NetworkError: why = QStringLiteral("there is no route to it"); break;
    case QAbstractSocket::SocketTimeoutError: why = QStringLiteral("it did not answer in time"); break;
    default: why = errorText; break;
  }
  return QStringLiteral("The proxy %1 could not be reached: %2.").arg(route.named, why);
}

// True when the caller has to resolve the host first. socksRequest does not check this: a name
// handed to it goes out as a name.
bool needsLookup(const ProxyRoute& route, const QString& host) {
  return route.kind == ProxyRoute::Kind::socks5 && !route.remoteNames && QHostAddress(host).isNull();
}

// m_stage is chosen from m_route because `route` has been moved from by then; m_route must
// therefore stay declared before m_stage.
ProxyOpening::ProxyOpening(ProxyRoute route, const QString& host, quint16 port)
    : m_route(std::move(route)),
      m_host(host),
      m_port(port),
      m_stage(m_route.kind == ProxyRoute::Kind::tunnel ? Stage::tunnelHead : Stage::method) {}

// The first bytes to send. The SOCKS5 offers contain a zero byte, so their lengths are given
// explicitly; as plain C strings they would end there.
QByteArray ProxyOpening::greeting() const {
  if (m_route.kind == ProxyRoute::Kind::tunnel) return tunnelRequest(m_route, m_host, m_port);
  // VER NMETHODS METHODS: no login, and a user name with its password when there is one.
  return m_route.user.isEmpty() ? QByteArray("\x05\x01\x00", 3) : QByteArray("\x05\x02\x00\x02", 4);
}

// Empty when the host name does not fit the request, which request() turns into a refusal.
QByteArray ProxyOpening::socksRequest() const {
  // VER CMD(connect) RSV ATYP DST.ADDR DST.PORT
  QByteArray request("\x05\x01\x00", 3);
  const QHostAddress address(m_host);
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    request += '\x01';
    const quint32 ip = address.toIPv4Address();
    for (int shift = 24; shift >= 0; shift -= 8) request += char((ip >> shift) & 0xff);
  } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    request += '\x04';
    const Q_IPV6ADDR ip = address.toIPv6Address();
    request.append(reinterpret_cast<const char*>(ip.c), 16);
  } else {
    QByteArray name = QUrl::toAce(m_host);
    if (name.isEmpty()) name = m_host.toUtf8();
    // The length travels in a single byte, so 255 is the most it can tell.
    if (name.size() > 255) return {};
    request += '\x03';
    request += char(name.size());
    request += name;
  }
  // High byte first again: port 443 is 0x01bb and goes out as 01 bb.
  request += char(m_port >> 8);
  request += char(m_port & 0xff);
  return request;
}

// Shared by the two ways to this point, with and without a login. The stage advances even when the
// name is too long, so the refusal in the step is what ends the opening.
void ProxyOpening::request(Step& step) {
  step.send = socksRequest();
  if (step.send.isEmpty())
    step.refusal = QStringLiteral("The service's name is too long to be sent through the proxy %1.").arg(m_route.named);
  m_stage = Stage::reply;
}

// `seen` holds the received bytes not yet used, from the first one on. A step with nothing set
// means that more bytes are needed. One call completes at most one stage, and the caller drops
// `used` bytes before the next.
ProxyOpening::Step ProxyOpening::take(const QByteArray& seen) {
  Step step;
  switch (m_stage) {
    case Stage::tunnelHead: {
      const qsizetype length = tunnelHeadLength(seen);
      if (length == 0) {
        // Bounds what is gathered from a proxy that never ends its head.
        if (seen.size() >= kTunnelHeadBytes) step.refusal = tunnelUnreadable(m_route);
        return step;
      }
      step.refusal = tunnelRefusal(seen.left(length), m_route);
      if (step.refusal) return step;
      // Bytes after the head already belong to the service's connection, so they are left
      // uncounted for the caller.
      step.used = length;
      step.open = true;
      m_stage = Stage::open;
      return step;
    }
    case Stage::method: {
      // VER METHOD
      if (seen.size() < 2) return step;
      if (seen.at(0) != 5) {
        step.refusal = tunnelUnreadable(m_route);
        return step;
      }
      // Unsigned, because a plain char may be negative and then would not equal 0xff below.
      const quint8 method = quint8(seen.at(1));
      step.used = 2;
      if (method == 0) {
        request(step);
      } else if (method == 2 && !m_route.user.isEmpty()) {
        const QByteArray user = m_route.user.toUtf8();
        const QByteArray password = m_route.password.toUtf8();
        // Both lengths go out as single bytes, and the limit counts UTF-8 bytes, not characters:
        // "é" takes two.
        if (user.size() > 255 || password.size() > 255) {
          step.refusal = QStringLiteral("The user name or password for the proxy %1 is longer than it can be given.")
                             .arg(m_route.named);
          return step;
        }
        // VER ULEN UNAME PLEN PASSWD
        step.send = QByteArray("\x01", 1) + char(user.size()) + user + char(password.size()) + password;
        m_stage = Stage::login;
      } else if (method == 2 || (method == 0xff && m_route.user.isEmpty())) {
        // Either the proxy chose a password login that was not offered, or it answered 0xff, no
        // acceptable method, to an offer of no login alone.
        step.refusal = loginMissing(m_route);
      } else {
        step.refusal = QStringLiteral("The proxy %1 asks for a kind of login the program cannot give.").arg(m_route.named);
      }
      return step;
    }
    case Stage::login: {
      // VER STATUS
      if (seen.size() < 2) return step;
      if (seen.at(1) != 0) {
        step.refusal = loginRefused(m_route);
        return step;
      }
      step.used = 2;
      // One step both uses up the login's answer and carries the connection request to send next.
      request(step);
      return step;
    }
    case Stage::reply: {
      // VER REP RSV ATYP BND.ADDR BND.PORT
      if (seen.size() < 2) return step;
      if (seen.at(0) != 5) {
        step.refusal = tunnelUnreadable(m_route);
        return step;
      }
      // A refusal is known from the first two bytes, so it is reported without waiting for the
      // address behind them.
      if (seen.at(1) != 0) {
        step.refusal = socksRefusal(m_route, quint8(seen.at(1)));
        return step;
      }
      // The fifth byte holds the length when the address is a name. Waiting for it cannot stall,
      // as the shortest full reply, one with an empty name, has 7 bytes.
      if (seen.size() < 5) return step;
      qsizetype length = 0;
      // The address type sets the reply's full length: 10 bytes for IPv4, 22 for IPv6, and 7 plus
      // the name's length for a name, so 18 for one of 11 bytes.
      switch (seen.at(3)) {
        case 1: length = 4 + 4 + 2; break;
        case 4: length = 4 + 16 + 2; break;
        case 3: length = 4 + 1 + quint8(seen.at(4)) + 2; break;
        default: step.refusal = tunnelUnreadable(m_route); return step;
      }
      if (seen.size() < length) return step;
      // The bound address is counted but not read; what follows it comes from the service.
      step.used = length;
      step.open = true;
      m_stage = Stage::open;
      return step;
    }
    // Once open, further calls use nothing and report nothing.
    case Stage::open:
      return step;
  }
  return step;
}

}  // namespace cartolan
