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
// One gate per manager, on the thread that made it (the user-interface
// thread); it must outlive the manager's replies or be cut first.
#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QTimer>

#include <memory>

class QTcpServer;

namespace cartolan {

class RelayGate final : public QObject {
 public:
  // `window`: the most bytes from the server let through beyond those consumed.
  explicit RelayGate(qint64 window);
  ~RelayGate() override;

  // The proxy to give the manager; a proxy that lets nothing through when the
  // gate could not listen.
  QNetworkProxy proxy() const;

  // The reader has consumed `bytes` of the body in all (a running total). Lets
  // more through. `nothingLeftUnread`: the reply holds no unread byte now.
  //
  // What passed the gate without being body (heads, chunk framing,
  // encryption, redirects) is never consumed, so it would fill the window for
  // good: a long reply of small chunks would stall. When the window is full,
  // the reply holds nothing unread and nothing more reaches the reader for a
  // moment (kSettleMs), all that passed has been taken in and is no longer
  // held: it stops counting against the window.
  static constexpr int kSettleMs = 250;
  void consumed(qint64 bytes, bool nothingLeftUnread);

  // Closes every connection, both sides, now; later ones are refused.
  void cut();

  class Link;

 private:
  void pumpAll();
  // What may still pass before the reader consumes more.
  qint64 room() const { return m_cut ? 0 : m_window - (m_received - m_consumed - m_passedBy); }

  QTcpServer* m_server = nullptr;  // a child
  QList<Link*> m_links;            // children
  qint64 m_window;
  QByteArray m_secret;  // the proxy's password: only the manager given proxy() gets through
  qint64 m_received = 0;
  qint64 m_consumed = 0;
  qint64 m_passedBy = 0;  // bytes that passed and are no longer held, though never consumed
  QTimer m_settle;        // a full window with nothing unread, once it has lasted
  bool m_cut = false;
};

}  // namespace cartolan
