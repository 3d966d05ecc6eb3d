// Which proxy the environment names for a call, never showing a password it
// holds however the value is written, and the ways opened through a proxy: a
// tunnel request or a SOCKS5 handshake, and the proxy's answers to them.
#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>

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
            std::optional<QString>("The proxy http://proxy.lan:3128 refused the user name and password it was given."));
  route.user.clear();
  EXPECT_EQ(tunnelRefusal("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", route),
            std::optional<QString>("The proxy http://proxy.lan:3128 asks for a user name and password that it was not given."));
  EXPECT_EQ(tunnelRefusal("SSH-2.0-OpenSSH\r\n\r\n", route),
            std::optional<QString>("The proxy http://proxy.lan:3128 sent a reply the program cannot read."));
}

// The settings a user might type with a password in them, well formed and
// not: every place a password can stand, every character that could end the
// part before the host, and every way the host can be missing or broken.
QStringList settingsWithPassword(const QString& password) {
  QStringList settings;
  const QStringList schemes{"", "http://", "HTTP://", "socks5://", "socks5h://", "https://", "socks4://", "ftp://",
                            "http:/", "://"};
  const QStringList hosts{"proxy.lan:3128", "127.0.0.1:9", "[::1]:1080", "proxy.lan", "", ":3128",
                          "proxy.lan:99999", "proxy.lan:port", "[::1", "proxy lan:1", "proxy.lan:3128/path?q#f",
                          "@", "%zz:1"};
  const QStringList logins{"user:" + password, ":" + password, "user:" + password + ":more",
                           "us%40er:" + password, "user:" + password + "@other"};
  for (const QString& scheme : schemes)
    for (const QString& login : logins)
      for (const QString& host : hosts) settings.append(scheme + login + "@" + host);
  return settings;
}

TEST(ProxyRoute, NoSettingShowsItsPasswordWellFormedOrNot) {
  // Passwords holding what a parser of addresses would stop at.
  const QStringList passwords{"s3cretWord", "pa/ssWord", "pa?ssWord", "pa#ssWord", "pa@ssWord", "pa ssWord",
                              "p%40ssWord", "pa:ssWord", "pa%ssWord", "pa]ssWord"};
  int routes = 0;
  int problems = 0;
  for (const QString& password : passwords) {
    // The password as typed and as it reads decoded; "Word" is in every one,
    // and in no host or scheme.
    const QString decoded = QUrl::fromPercentEncoding(password.toUtf8());
    for (const QString& setting : settingsWithPassword(password)) {
      SCOPED_TRACE(setting.toStdString());
      for (const char* name : {"https_proxy", "all_proxy"}) {
        const std::optional<ProxyRoute> route =
            proxyFor(QUrl("https://vantorel.app/x"), [&](const char* asked) {
              return QByteArray(asked) == name ? setting.toUtf8() : QByteArray();
            });
        ASSERT_TRUE(route);
        for (const QString& shown : {route->named, route->problem.value_or(QString())}) {
          EXPECT_FALSE(shown.contains(QLatin1String("Word"))) << shown.toStdString();
          EXPECT_FALSE(shown.contains(decoded)) << shown.toStdString();
        }
        if (route->problem) {
          ++problems;
          continue;
        }
        ++routes;
        EXPECT_FALSE(route->host.contains(QLatin1String("Word"))) << route->host.toStdString();
        EXPECT_TRUE(route->password.startsWith(decoded)) << route->password.toStdString();
        // Also what goes to the proxy shows it only in the login it asks for.
        EXPECT_FALSE(ProxyOpening(*route, QStringLiteral("vantorel.app"), 443).closed().contains("Word"));
      }
    }
  }
  EXPECT_GT(routes, 100);
  EXPECT_GT(problems, 100);
}

TEST(ProxyRoute, TheProxysNameIsCutToItsSchemeUserHostAndPort) {
  const struct {
    const char* setting;
    const char* named;  // or the route, "host:port user password"
    const char* route;
  } cases[] = {
      {"http://user:secret@:3128", "http://user@:3128", "problem"},
      {"user:secret@proxy.lan:3128", "http://user@proxy.lan:3128", "proxy.lan:3128 user secret"},
      {"http://user:pa/ss@proxy.lan:3128", "http://user@proxy.lan:3128", "proxy.lan:3128 user pa/ss"},
      {"http://user:p%40ss@proxy.lan:3128/", "http://user@proxy.lan:3128", "proxy.lan:3128 user p@ss"},
      {"socks5h://us%20er:pw@[::1]:1080", "socks5h://us%20er@[::1]:1080", "::1:1080 us er pw"},
      {"socks5://:pw@10.0.0.1", "socks5://10.0.0.1", "10.0.0.1:1080  pw"},
      {"http://proxy.lan:99999", "http://proxy.lan:99999", "problem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const std::optional<ProxyRoute> route = proxyFor(QUrl("https://vantorel.app/x"), [&](const char* name) {
      return QByteArray(name) == "https_proxy" ? QByteArray(c.setting) : QByteArray();
    });
    ASSERT_TRUE(route);
    EXPECT_EQ(route->named, QString::fromUtf8(c.named));
    const QString got = route->problem ? QStringLiteral("problem")
                                       : QStringLiteral("%1:%2 %3 %4").arg(route->host).arg(route->port).arg(route->user, route->password);
    EXPECT_EQ(got, QString::fromUtf8(c.route));
  }
}

// One SOCKS5 opening, the proxy's answers given one byte at a time: what is
// sent, and how it ends ("open", or the refusal).
struct SocksRun {
  QByteArray sent;
  QString end;
};

SocksRun runSocks(const ProxyRoute& route, const QString& host, const QList<QByteArray>& answers) {
  ProxyOpening opening(route, host, 443);
  SocksRun run{opening.greeting(), {}};
  QByteArray seen;
  bool open = false;
  for (const QByteArray& answer : answers) {
    for (const char byte : answer) {
      seen += byte;
      while (!open) {
        const ProxyOpening::Step step = opening.take(seen);
        if (step.refusal) return SocksRun{run.sent, *step.refusal};
        if (step.waiting()) break;
        seen.remove(0, step.used);
        run.sent += step.send;
        open = step.open;
      }
    }
  }
  run.end = open ? QStringLiteral("open, then: ") + QString::fromLatin1(seen) : QStringLiteral("waiting");
  return run;
}

TEST(ProxyOpening, ASocks5HandshakeSendsTheServerAndReadsEachAnswer) {
  ProxyRoute route;
  route.kind = ProxyRoute::Kind::socks5;
  route.named = QStringLiteral("socks5h://proxy.lan:1080");
  const QByteArray opened("\x05\x00\x00\x01\x7f\x00\x00\x01\x01\xbb", 10);
  const QByteArray noLogin("\x05\x00", 2);
  const QByteArray request("\x05\x01\x00", 3);
  const QByteArray port("\x01\xbb", 2);

  // A name, sent as it is; the server's first bytes stay for the reader.
  SocksRun run = runSocks(route, QStringLiteral("vantorel.app"), {noLogin, opened + "HTTP/1.1"});
  EXPECT_EQ(run.sent, QByteArray("\x05\x01\x00", 3) + request + '\x03' + char(12) + "vantorel.app" + port);
  EXPECT_EQ(run.end, QStringLiteral("open, then: HTTP/1.1"));
  // Addresses, as addresses; a bound address given as a name or in IPv6.
  run = runSocks(route, QStringLiteral("10.1.2.3"), {noLogin, QByteArray("\x05\x00\x00\x03\x03" "abc\x00\x01", 10)});
  EXPECT_EQ(run.sent.mid(3), request + QByteArray("\x01\x0a\x01\x02\x03", 5) + port);
  EXPECT_EQ(run.end, QStringLiteral("open, then: "));
  run = runSocks(route, QStringLiteral("::1"), {noLogin, QByteArray("\x05\x00\x00\x04", 4) + QByteArray(18, '\0')});
  EXPECT_EQ(run.sent.mid(3), request + '\x04' + QByteArray(15, '\0') + '\x01' + port);
  EXPECT_EQ(run.end, QStringLiteral("open, then: "));
  EXPECT_TRUE(needsLookup(route, QStringLiteral("vantorel.app")));
  EXPECT_FALSE(needsLookup(route, QStringLiteral("10.1.2.3")));
  route.remoteNames = true;
  EXPECT_FALSE(needsLookup(route, QStringLiteral("vantorel.app")));

  // With a login: offered beside none, sent when the proxy picks it.
  route.user = QStringLiteral("anna");
  route.password = QStringLiteral("pässword");
  run = runSocks(route, QStringLiteral("10.1.2.3"), {QByteArray("\x05\x02", 2), QByteArray("\x01\x00", 2), opened});
  EXPECT_EQ(run.sent, QByteArray("\x05\x02\x00\x02", 4) + QByteArray("\x01\x04", 2) + "anna" + char(9) +
                          QString("pässword").toUtf8() + request + QByteArray("\x01\x0a\x01\x02\x03", 5) + port);
  EXPECT_EQ(run.end, QStringLiteral("open, then: "));
}

TEST(ProxyOpening, EachRefusalOfASocks5ProxyIsSaidInItsOwnWords) {
  ProxyRoute route;
  route.kind = ProxyRoute::Kind::socks5;
  route.remoteNames = true;
  route.named = QStringLiteral("socks5h://proxy.lan:1080");
  ProxyRoute withLogin = route;
  withLogin.user = QStringLiteral("anna");
  withLogin.password = QStringLiteral("wrong");
  withLogin.named = QStringLiteral("socks5h://anna@proxy.lan:1080");
  const QByteArray noLogin("\x05\x00", 2);
  const auto failed = [](int reply) { return QByteArray("\x05", 1) + char(reply) + QByteArray("\x00\x01", 2); };
  const QString refused = QStringLiteral("The proxy socks5h://proxy.lan:1080 did not open the way to the service: ");
  const struct {
    const char* name;
    const ProxyRoute& route;
    QList<QByteArray> answers;
    QString end;
  } cases[] = {
      {"a failure of its own", route, {noLogin, failed(1)}, refused + "it failed on its side."},
      {"its rules", route, {noLogin, failed(2)}, refused + "its rules do not allow the connection."},
      {"no route to the network", route, {noLogin, failed(3)}, refused + "it has no route to the service's network."},
      {"the host unreachable", route, {noLogin, failed(4)}, refused + "it could not reach the service's host."},
      {"the service refused", route, {noLogin, failed(5)}, refused + "the service refused the connection."},
      {"too many steps", route, {noLogin, failed(6)}, refused + "the way to the service took too many steps."},
      {"not a connect", route, {noLogin, failed(7)}, refused + "it does not open connections of this kind."},
      {"not this address", route, {noLogin, failed(8)}, refused + "it does not take the service's address in this form."},
      {"an unknown reply", route, {noLogin, failed(42)}, refused + "reply 42."},
      {"a login not given", route, {QByteArray("\x05\xff", 2)},
       "The proxy socks5h://proxy.lan:1080 asks for a user name and password that it was not given."},
      {"a login picked though not offered", route, {QByteArray("\x05\x02", 2)},
       "The proxy socks5h://proxy.lan:1080 asks for a user name and password that it was not given."},
      {"a login refused", withLogin, {QByteArray("\x05\x02", 2), QByteArray("\x01\x01", 2)},
       "The proxy socks5h://anna@proxy.lan:1080 refused the user name and password it was given."},
      {"no way offered will do", withLogin, {QByteArray("\x05\xff", 2)},
       "The proxy socks5h://anna@proxy.lan:1080 asks for a kind of login the program cannot give."},
      {"not SOCKS5", route, {QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n")},
       "The proxy socks5h://proxy.lan:1080 sent a reply the program cannot read."},
      {"an answer of an unknown form", route, {noLogin, QByteArray("\x05\x00\x00\x09\x00", 5)},
       "The proxy socks5h://proxy.lan:1080 sent a reply the program cannot read."},
      {"an answer cut short", route, {noLogin, QByteArray("\x05\x00\x00\x01\x7f", 5)}, "waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runSocks(c.route, QStringLiteral("vantorel.app"), c.answers).end, c.end);
  }
  EXPECT_EQ(proxyUnreachable(route, QAbstractSocket::ConnectionRefusedError, "Connection refused"),
            "The proxy socks5h://proxy.lan:1080 could not be reached: nothing answers at its port.");
  EXPECT_EQ(proxyUnreachable(route, QAbstractSocket::HostNotFoundError, "Host not found"),
            "The proxy socks5h://proxy.lan:1080 could not be reached: its name was not found.");
}

}  // namespace
}  // namespace cartolan
