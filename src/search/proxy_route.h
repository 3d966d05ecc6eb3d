// The one road every call to the service takes: straight to the server, or
// through the proxy this computer names in its environment, as desktop
// programs on it are expected to read it.
//
// For an https address, "https_proxy" (or "HTTPS_PROXY"); for an http one,
// "http_proxy" (lower case only: a program run as a web server's helper is
// handed a request's "Proxy:" header as "HTTP_PROXY"); for either, failing
// those, "all_proxy" (or "ALL_PROXY"). A proxy is "host:port",
// "http://[user:password@]host[:port]" (a tunnel asked for with CONNECT) or
// "socks5://…" (SOCKS5, the server's name looked up here and its address
// sent) and "socks5h://…" (SOCKS5, the name sent for the proxy to look up). "no_proxy" (or "NO_PROXY") lists,
// by commas or blanks, the hosts reached directly: "*" for every one, a
// name that also covers the names under it (a leading "." is the same), an
// address, or addresses as "address/bits"; a ":port" after an entry is
// passed over.
//
// Every connection goes through the tunnel, plain http too, so a call reads
// the same bytes whichever way it went; over TLS the secure connection runs
// inside the tunnel, to the service's own name. The way through the proxy,
// a CONNECT or a SOCKS5 handshake, is opened by the program itself on a
// plain connection to the proxy (see ProxyOpening), which from then on reads
// like a connection straight to the server.
//
// A password in the value is never shown: the messages name the proxy by its
// scheme, user name, host and port alone, however the value is written.
#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace cartolan {

struct ProxyRoute {
  enum class Kind { tunnel, socks5 };
  Kind kind = Kind::tunnel;
  // SOCKS5: the server's name goes to the proxy as it is ("socks5h"), not its
  // address looked up here ("socks5").
  bool remoteNames = false;
  QString host;
  quint16 port = 0;
  QString user;      // percent-decoded; empty without one
  QString password;
  // The value the system named, for messages: without its password, its
  // path or anything after them.
  QString named;
  // Set when the value names no proxy the program can use ("https://…",
  // "socks4://…", no host): the call fails with this text, never goes
  // around the proxy.
  std::optional<QString> problem;
};

// Reads an environment variable; empty when unset.
using EnvironmentReader = std::function<QByteArray(const char* name)>;

// The proxy for a connection to `address` (its scheme, host and port), or
// none for a direct connection. `environment`: the process's own when empty.
std::optional<ProxyRoute> proxyFor(const QUrl& address, const EnvironmentReader& environment = {});

// The request that opens a tunnel to `host`:`port` through `route`.
QByteArray tunnelRequest(const ProxyRoute& route, const QString& host, quint16 port);

// The length of a whole reply head (through its blank line) at the start of
// `bytes`; 0 while more must come.
qsizetype tunnelHeadLength(const QByteArray& bytes);

// What a whole reply head to a tunnel request says: none when the tunnel is
// open (a 2xx status), else why not.
std::optional<QString> tunnelRefusal(const QByteArray& head, const ProxyRoute& route);

// Why a tunnel through `route` did not open when the proxy's reply to the
// tunnel request cannot be read (no HTTP status line, or no end to its head
// within kTunnelHeadBytes).
QString tunnelUnreadable(const ProxyRoute& route);

// Why a tunnel through `route` did not open when the proxy closed the
// connection before it answered the tunnel request.
QString tunnelClosed(const ProxyRoute& route);

// Why the connection to the proxy of `route` itself failed, `error` being
// the socket's and `errorText` its words.
QString proxyUnreachable(const ProxyRoute& route, QAbstractSocket::SocketError error, const QString& errorText);

// Whether a connection to `host` through `route` needs the host's address
// looked up here first: SOCKS5 without remote names, for a name.
bool needsLookup(const ProxyRoute& route, const QString& host);

// Opening the way to a server through a proxy on a connection to the proxy:
// a CONNECT request and its answer, or a SOCKS5 handshake (RFC 1928, with a
// user name and password by RFC 1929 when the route has a user). Once open,
// every byte that follows is the server's.
//
//   ProxyOpening opening(route, host, port);
//   (connected)  socket->write(opening.greeting());
//   (readyRead)  for (;;) {
//                  const ProxyOpening::Step step = opening.take(socket->peek(kTunnelHeadBytes));
//                  if (step.refusal) … fail with it;
//                  if (step.waiting()) break;
//                  socket->skip(step.used); socket->write(step.send);
//                  if (step.open) … the way is open;
//                }
class ProxyOpening {
 public:
  // `host`: the server's name, or its address (for a route that needs the
  // lookup, see needsLookup, always its address).
  ProxyOpening(ProxyRoute route, const QString& host, quint16 port);

  // What to send once connected to the proxy.
  QByteArray greeting() const;

  struct Step {
    qsizetype used = 0;  // bytes at the start of what was seen that the step took
    QByteArray send;     // to send to the proxy now
    bool open = false;   // the way is open: what follows is the server's
    std::optional<QString> refusal;
    // Nothing to do until the proxy sends more.
    bool waiting() const { return used == 0 && send.isEmpty() && !open && !refusal; }
  };

  // Takes the proxy's answer from `seen`: what it has sent so far that no
  // step has used yet.
  Step take(const QByteArray& seen);

  // Why the way did not open when the proxy closed the connection before it
  // was open.
  QString closed() const { return tunnelClosed(m_route); }

  const ProxyRoute& route() const { return m_route; }

 private:
  enum class Stage { tunnelHead, method, login, reply, open };

  // The SOCKS5 request to connect to the server; empty when its name is
  // longer than one can be.
  QByteArray socksRequest() const;
  // Puts the request into `step`, or why it cannot go.
  void request(Step& step);

  ProxyRoute m_route;
  QString m_host;
  quint16 m_port = 0;
  Stage m_stage = Stage::tunnelHead;
};

// The most a proxy's reply to a tunnel request may take before its end.
inline constexpr qsizetype kTunnelHeadBytes = 16 * 1024;

}  // namespace cartolan
