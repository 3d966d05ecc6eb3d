// A gate between Qt's network access manager and the server it talks to: a
// SOCKS5 endpoint on 127.0.0.1 that one manager uses as its proxy, relaying
// every byte of its connections through the calling thread.
//
// Qt parses replies on a network thread of its own, and while a fast server
// keeps sending it does not come back to that thread's event loop: a chunk
// that claims gigabytes, endless header lines, endless "100 Continue" heads
// or a chunk-size line without end are taken in there without a signal, an
// abort is never seen, and deleting the manager waits seconds for a thread
// that does not stop. The gate bounds all of that from outside, whatever the
// framing or encryption: it takes from the server at most `window` bytes
// beyond what the reader has consumed, so Qt never holds more than that, and
// cut() closes every connection at once, so Qt's thread runs dry, sees its
// connection end and stops.
//
// The gate's own connections to the servers take the road every call takes:
// the proxy the system names, or straight (see proxyFor).
//
// Only the manager given proxy() gets through (it knows the gate's secret);
// other programs on this computer may hold at most kWaitingHandshakes
// connections that have not shown it, each for at most twice `handshakeLimit`
// (to greet, then to show it).
//
// One gate per manager, on the thread that made it (the user-interface
// thread); it must outlive the manager's replies or be cut first.
#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QTcpServer;

namespace cartolan {

class RelayGate final : public QObject {
 public:
  // Connections that have not shown the secret, held at once: a new one
  // closes the one that has waited longest.
  static constexpr int kWaitingHandshakes = 4;
  // How long a connection may take to greet, and then again to show the
  // secret once the greeting is answered; the manager's own take well under
  // a millisecond.
  static constexpr std::chrono::milliseconds kHandshakeLimit{2000};

  // `window`: the most bytes from the server let through beyond those consumed.
  explicit RelayGate(qint64 window, std::chrono::milliseconds handshakeLimit = kHandshakeLimit);
  ~RelayGate() override;

  // The proxy to give the manager; a proxy that lets nothing through when the
  // gate could not listen.
  QNetworkProxy proxy() const;

  // The reader has consumed `bytes` of the body in all (a running total). Lets
  // more through. `nothingLeftUnread`: the reply holds no unread byte now.
  //
  // What passed the gate without being body (heads, chunk framing,
  // encryption, redirects) is never consumed, so counted against the window
  // it would fill it for good: a long reply of small chunks would stall.
  // Once the reader has taken body and holds nothing unread, Qt has handed
  // over all it could make of what had passed by then: the window counts
  // from there. Whatever Qt still held then (a record or a chunk-size line
  // the window's end cut in two, and what it had not yet read of what had
  // passed) comes on top of the window, so the window is kept far under Qt's
  // read buffer (see windowFor). Framing thus never costs a wait, and bytes
  // that never become body (heads without end, a chunk-size line without
  // end) stop at the window.
  void consumed(qint64 bytes, bool nothingLeftUnread);

  // The window for a reply of which Qt holds at most `readBuffer` bytes
  // unread: a thirty-second of it. Once Qt's read buffer is full it leaves
  // what comes next in its socket and reads it again only when more bytes
  // arrive; with the window closed none do, and the reply stalls (at the end
  // of a file none ever do). Qt may still be reading what passed before the
  // reader last held nothing, by a few windows when the reader is quick, so
  // its buffer is kept that far above the window: the window alone bounds
  // what Qt takes in.
  static constexpr qint64 windowFor(qint64 readBuffer) { return readBuffer / 32; }

  // The scheme of the calls through the gate ("https" unless set): it picks
  // the proxy the system names for their connections (see proxyFor).
  void setScheme(const QString& scheme) { m_scheme = scheme; }

  // Closes every connection, both sides, now; later ones are refused.
  void cut();

  // Why the way to a server through the proxy the system names last did not
  // open (the proxy's refusal with its status, a login it asks for, a reply
  // of its that cannot be read, or a proxy the program cannot use); none
  // while every such way opened. The manager only learns that the gate
  // turned its connection down.
  const std::optional<QString>& refusal() const { return m_refusal; }

  // Why the last connection to a server that failed on the way there did not
  // open, in the socket's words ("Connection refused", "Host … not found"),
  // when no proxy was on that way; none while every one opened. The manager
  // only learns a SOCKS5 failure code, in words about the gate.
  const std::optional<QString>& failure() const { return m_failure; }

  class Link;

 private:
  void pumpAll();
  // What may still pass before the reader consumes more.
  qint64 room() const { return m_cut ? 0 : m_window - (m_received - m_handedOver); }

  void admit();

  QTcpServer* m_server = nullptr;  // a child
  QList<Link*> m_links;            // children, the oldest first
  std::chrono::milliseconds m_handshakeLimit;
  qint64 m_window;
  QByteArray m_secret;  // the proxy's password: only the manager given proxy() gets through
  qint64 m_received = 0;
  qint64 m_consumed = 0;
  qint64 m_handedOver = 0;  // what had passed when the reader last took body and held nothing unread
  bool m_cut = false;
  QString m_scheme = QStringLiteral("https");
  std::optional<QString> m_refusal;
  std::optional<QString> m_failure;
};

}  // namespace cartolan
