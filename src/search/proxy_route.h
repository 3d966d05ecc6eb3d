// The one road every call to the service takes: straight to the server, or
// through the proxy this computer names in its environment, as desktop
// programs on it are expected to read it.
//
// For an https address, "https_proxy" (or "HTTPS_PROXY"); for an http one,
// "http_proxy" (lower case only: a program run as a web server's helper is
// handed a request's "Proxy:" header as "HTTP_PROXY"); for either, failing
// those, "all_proxy" (or "ALL_PROXY"). A proxy is "host:port",
// "http://[user:password@]host[:port]" (a tunnel asked for with CONNECT) or
// "socks5://…", "socks5h://…" (SOCKS5). "no_proxy" (or "NO_PROXY") lists,
// by commas or blanks, the hosts reached directly: "*" for every one, a
// name that also covers the names under it (a leading "." is the same), an
// address, or addresses as "address/bits"; a ":port" after an entry is
// passed over.
//
// Every connection goes through the tunnel, plain http too, so a call reads
// the same bytes whichever way it went; over TLS the secure connection runs
// inside the tunnel, to the service's own name.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace cartolan {

struct ProxyRoute {
  enum class Kind { tunnel, socks5 };
  Kind kind = Kind::tunnel;
  QString host;
  quint16 port = 0;
  QString user;      // percent-decoded; empty without one
  QString password;
  // The value the system named, for messages (without its password).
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

// The most a proxy's reply to a tunnel request may take before its end.
inline constexpr qsizetype kTunnelHeadBytes = 16 * 1024;

}  // namespace cartolan
