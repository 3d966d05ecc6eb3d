// A proxy on 127.0.0.1 that opens tunnels (CONNECT, or SOCKS5 on the same
// port) and relays their bytes both ways, on a thread of its own, as the
// proxy a company's network names for its computers does. It can send a tunnel for one port on to
// another (a service reached only through the proxy), and counts the tunnels
// it opened.
//
//   ConnectProxy proxy;
//   ClosedDoor door;  // the address the client is given: nothing gets through directly
//   proxy.sendOn(door.port(), service.port());
//   ScopedEnvironment env("https_proxy", proxy.address());
//
// A closed door is a port on 127.0.0.1 that takes every connection and
// closes it at once.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class QThread;
class QTcpServer;

namespace cartolan::test {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  // How a client is to reach the server through the proxy.
  enum class Road { tunnel, socks5, socks5h };

  quint16 port() const { return m_port; }
  // "http://127.0.0.1:<port>", as an environment names it.
  QString address() const;
  // The proxy as an environment names it for `road`: "http://…",
  // "socks5://…" (the client sends the server's address), "socks5h://…"
  // (the client sends its name).
  QString address(Road road) const;
  // A tunnel asked for port `asked` (any host) goes to 127.0.0.1:`actual`.
  void sendOn(quint16 asked, quint16 actual);
  // Every tunnel asked for from now on is refused with `status` ("403
  // Forbidden", "407 Proxy Authentication Required"…), as a proxy whose rules
  // or login turn the computer away answers; an empty status opens them again.
  void refuseWith(const QByteArray& status);
  // From now on SOCKS5 clients must log in with `user` and `password`; an
  // empty user lets them in without.
  void socksLoginWith(const QByteArray& user, const QByteArray& password);
  // Every SOCKS5 request from now on is answered with the failure `reply`
  // (RFC 1928: 2 not allowed by the rules, 4 host unreachable…); 0 opens
  // them again.
  void refuseSocksWith(int reply);
  // The servers SOCKS5 requests named so far, as "host:port".
  QStringList socksAsked() const;
  // Tunnels opened so far.
  int tunnels() const;
  // Bytes relayed from the servers to the clients so far.
  qint64 bytesToClients() const;

  struct State;

 private:
  class Worker;
  std::shared_ptr<State> m_state;
  QThread* m_thread = nullptr;
  Worker* m_worker = nullptr;
  quint16 m_port = 0;
};

// Closes every connection as soon as it comes.
class ClosedDoor {
 public:
  ClosedDoor();
  ~ClosedDoor();
  ClosedDoor(const ClosedDoor&) = delete;
  ClosedDoor& operator=(const ClosedDoor&) = delete;
  quint16 port() const { return m_port; }

 private:
  std::unique_ptr<QTcpServer> m_server;
  quint16 m_port = 0;
};

// A port on 127.0.0.1 where nothing listens: one that was listened on a
// moment ago, and closed.
quint16 unusedPort();

// Sets an environment variable for its life (unset with an empty value),
// then puts back what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const QString& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  QByteArray m_name;
  std::optional<QByteArray> m_before;
};

}  // namespace cartolan::test
