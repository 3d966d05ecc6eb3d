#include "search/proxy_route.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace cartolan {

namespace {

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
    const qsizetype close = entry.indexOf(QLatin1Char(']'));
    if (close < 0) return false;
    entry = entry.mid(1, close - 1);
  } else if (entry.count(QLatin1Char(':')) == 1) {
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
  if (entry.startsWith(QLatin1Char('.'))) entry.remove(0, 1);
  if (entry.startsWith(QLatin1String("*."))) entry.remove(0, 2);
  const QString name = host.toLower();
  entry = entry.toLower();
  return name == entry || name.endsWith(QLatin1Char('.') + entry);
}

bool bypassed(const QByteArray& noProxy, const QString& host) {
  const QStringList entries =
      QString::fromUtf8(noProxy).split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts);
  for (const QString& entry : entries)
    if (covers(entry.trimmed(), host)) return true;
  return false;
}

}  // namespace

std::optional<ProxyRoute> proxyFor(const QUrl& address, const EnvironmentReader& given) {
  const EnvironmentReader environment = given ? given : [](const char* name) { return qgetenv(name); };
  const bool secure = address.scheme() == QLatin1String("https");
  QByteArray value = secure ? firstSet(environment, {"https_proxy", "HTTPS_PROXY"}) : firstSet(environment, {"http_proxy"});
  if (value.isEmpty()) value = firstSet(environment, {"all_proxy", "ALL_PROXY"});
  if (value.isEmpty()) return std::nullopt;
  if (bypassed(firstSet(environment, {"no_proxy", "NO_PROXY"}), address.host())) return std::nullopt;

  const QString text = QString::fromUtf8(value);
  const QUrl proxy = QUrl(text.contains(QLatin1String("://")) ? text : QStringLiteral("http://") + text);
  ProxyRoute route;
  route.named = proxy.adjusted(QUrl::RemovePassword | QUrl::RemovePath | QUrl::RemoveQuery).toString();
  const QString scheme = proxy.scheme().toLower();
  if (scheme == QLatin1String("http")) {
    route.kind = ProxyRoute::Kind::tunnel;
  } else if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
    route.kind = ProxyRoute::Kind::socks5;
  } else {
    route.problem = QStringLiteral("The proxy this computer names (%1) is of a kind the program cannot use.")
                        .arg(route.named);
    return route;
  }
  if (!proxy.isValid() || proxy.host().isEmpty()) {
    route.problem = QStringLiteral("The proxy this computer names (%1) is not a proxy's address.").arg(text);
    route.named = text;
    return route;
  }
  route.host = proxy.host();
  route.port = quint16(proxy.port(route.kind == ProxyRoute::Kind::socks5 ? 1080 : 80));
  route.user = proxy.userName(QUrl::FullyDecoded);
  route.password = proxy.password(QUrl::FullyDecoded);
  return route;
}

QByteArray tunnelRequest(const ProxyRoute& route, const QString& host, quint16 port) {
  QByteArray authority = QUrl::toAce(host);
  if (authority.isEmpty()) authority = host.toUtf8();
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

std::optional<QString> tunnelRefusal(const QByteArray& head, const ProxyRoute& route) {
  const QByteArray line = head.left(head.indexOf('\n')).trimmed();
  const QList<QByteArray> parts = line.split(' ');
  bool number = false;
  const int status = parts.size() >= 2 && parts.at(0).startsWith("HTTP/") ? parts.at(1).toInt(&number) : 0;
  if (!number) return tunnelUnreadable(route);
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 407)
    return QStringLiteral("The proxy %1 asks for a user name and password that it was not given.").arg(route.named);
  return QStringLiteral("The proxy %1 did not open the way to the service (status %2).").arg(route.named).arg(status);
}

QString tunnelUnreadable(const ProxyRoute& route) {
  return QStringLiteral("The proxy %1 sent a reply the program cannot read.").arg(route.named);
}

QString tunnelClosed(const ProxyRoute& route) {
  return QStringLiteral("The proxy %1 closed the connection before it opened the way to the service.").arg(route.named);
}

}  // namespace cartolan
