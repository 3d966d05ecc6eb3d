// Which proxy the environment names for a call, and the tunnel request and
// the proxy's answers to it.
#include <gtest/gtest.h>

#include <QMap>

#include "search/proxy_route.h"
#include "support/qt_printers.h"

namespace cartolan {
namespace {

// "direct", "tunnel host:port", "socks5 host:port", or "problem: …".
QString routeText(const QString& address, const QMap<QByteArray, QByteArray>& environment) {
  const std::optional<ProxyRoute> route =
      proxyFor(QUrl(address), [&](const char* name) { return environment.value(QByteArray(name)); });
  if (!route) return QStringLiteral("direct");
  if (route->problem) return QStringLiteral("problem: ") + *route->problem;
  return QStringLiteral("%1 %2:%3")
      .arg(route->kind == ProxyRoute::Kind::tunnel ? "tunnel" : "socks5", route->host)
      .arg(route->port);
}

TEST(ProxyRoute, TheEnvironmentNamesTheProxyBySchemeAndNoProxyGoesStraight) {
  using Env = QMap<QByteArray, QByteArray>;
  const struct {
    const char* name;
    const char* address;
    Env environment;
    const char* route;
  } cases[] = {
      {"nothing named", "https://vantorel.app/x", {}, "direct"},
      {"https_proxy for https", "https://vantorel.app/x", {{"https_proxy", "http://proxy.lan:3128"}}, "tunnel proxy.lan:3128"},
      {"HTTPS_PROXY too", "https://vantorel.app/x", {{"HTTPS_PROXY", "proxy.lan:8080"}}, "tunnel proxy.lan:8080"},
      {"http_proxy is not for https", "https://vantorel.app/x", {{"http_proxy", "http://proxy.lan:3128"}}, "direct"},
      {"http_proxy for http", "http://127.0.0.1:5000/x", {{"http_proxy", "http://proxy.lan:3128"}}, "tunnel proxy.lan:3128"},
      {"HTTP_PROXY is never read", "http://127.0.0.1:5000/x", {{"HTTP_PROXY", "http://evil:1"}}, "direct"},
      {"all_proxy when nothing closer", "https://vantorel.app/x", {{"all_proxy", "socks5h://10.0.0.1"}}, "socks5 10.0.0.1:1080"},
      {"the closer name wins", "https://vantorel.app/x",
       {{"all_proxy", "socks5://10.0.0.1:9"}, {"https_proxy", "http://proxy.lan:3128"}}, "tunnel proxy.lan:3128"},
      {"an http proxy without a port", "https://vantorel.app/x", {{"https_proxy", "http://proxy.lan"}}, "tunnel proxy.lan:80"},
      {"no_proxy: the name", "https://vantorel.app/x",
       {{"https_proxy", "proxy.lan:1"}, {"no_proxy", "localhost,vantorel.app"}}, "direct"},
      {"no_proxy: a domain covers its names", "https://api.vantorel.app/x",
       {{"https_proxy", "proxy.lan:1"}, {"NO_PROXY", ".vantorel.app"}}, "direct"},
      {"no_proxy: not a name that only ends alike", "https://notvantorel.app/x",
       {{"https_proxy", "proxy.lan:1"}, {"no_proxy", "vantorel.app"}}, "tunnel proxy.lan:1"},
      {"no_proxy: everything", "https://vantorel.app/x", {{"https_proxy", "proxy.lan:1"}, {"no_proxy", "*"}}, "direct"},
      {"no_proxy: a subnet", "http://10.1.2.3:80/x",
       {{"http_proxy", "proxy.lan:1"}, {"no_proxy", "192.168.0.0/16 10.0.0.0/8"}}, "direct"},
      {"no_proxy: a port is passed over", "https://vantorel.app:8443/x",
       {{"https_proxy", "proxy.lan:1"}, {"no_proxy", "vantorel.app:443"}}, "direct"},
      {"a proxy of another kind is not gone around", "https://vantorel.app/x",
       {{"https_proxy", "https://user:secret@proxy.lan:443"}},
       "problem: The proxy this computer names (https://user@proxy.lan:443) is of a kind the program cannot use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(routeText(QString::fromLatin1(c.address), c.environment), QString::fromUtf8(c.route));
  }
}

TEST(ProxyRoute, TheTunnelRequestNamesTheServerAndTheProxysAnswerIsRead) {
  ProxyRoute route;
  route.named = QStringLiteral("http://proxy.lan:3128");
  EXPECT_EQ(tunnelRequest(route, QStringLiteral("vantorel.app"), 443),
            QByteArray("CONNECT vantorel.app:443 HTTP/1.1\r\nhost: vantorel.app:443\r\n\r\n"));
  route.user = QStringLiteral("anna");
  route.password = QStringLiteral("p:w");
  EXPECT_EQ(tunnelRequest(route, QStringLiteral("::1"), 8443),
            QByteArray("CONNECT [::1]:8443 HTTP/1.1\r\nhost: [::1]:8443\r\nproxy-authorization: Basic YW5uYTpwOnc=\r\n\r\n"));

  EXPECT_EQ(tunnelHeadLength("HTTP/1.1 200 OK\r\n"), 0);
  EXPECT_EQ(tunnelHeadLength("HTTP/1.1 200 OK\r\n\r\nrest"), 19);
  EXPECT_EQ(tunnelRefusal("HTTP/1.1 200 Connection established\r\n\r\n", route), std::nullopt);
  EXPECT_EQ(tunnelRefusal("HTTP/1.0 403 Forbidden\r\n\r\n", route),
            std::optional<QString>("The proxy http://proxy.lan:3128 did not open the way to the service (status 403)."));
  EXPECT_EQ(tunnelRefusal("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", route),
            std::optional<QString>("The proxy http://proxy.lan:3128 asks for a user name and password that it was not given."));
  EXPECT_EQ(tunnelRefusal("SSH-2.0-OpenSSH\r\n\r\n", route),
            std::optional<QString>("The proxy http://proxy.lan:3128 sent a reply the program cannot read."));
}

}  // namespace
}  // namespace cartolan
