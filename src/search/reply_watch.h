// Watching one QNetworkReply from a coroutine: its head, its end and a running
// time limit, with one waiting coroutine woken on each change. Shared by the
// service transport and the model downloads, which both read replies on the
// user-interface thread without blocking it.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

#include "search/change_wait.h"

namespace cartolan {

class RelayGate;

// True for the statuses Qt follows as redirects.
bool isRedirect(int status);

// True when the exchange itself failed. Qt also reports a 4xx or 5xx status as
// an error; such a reply arrived whole and is the caller's to read.
bool exchangeFailed(const QNetworkReply& reply);

// "30 s" for whole seconds, else "250 ms".
QString limitText(std::chrono::milliseconds limit);

// Lets Qt hold at most `bytes` of `reply` unread: past them its network thread
// stops reading the socket until the reply is read, so a reply that arrives
// while the user-interface thread is busy waits in the socket, not in memory.
// Call it right after the request was made. A request with a body starts from
// the event loop, and Qt 6.4 forgets a size set before the start, so the size
// is set again once the request has started.
void limitReadBuffer(QNetworkReply* reply, qint64 bytes);

// Watches one reply for its head, its end and the running time limit, and
// wakes the one coroutine waiting on changed(). The waiter is resumed from the
// event loop, never inside a signal of the reply, and never once this watch is
// gone (a destroyed coroutine owns its watch). The reply must outlive the watch.
class ReplyWatch final : public QObject {
 public:
  // `collectUpTo`: read every arriving byte into body() (whole replies), at
  // most that many: past it the body is dropped, overByteLimit() turns true,
  // the reply is aborted and the waiter is woken; the same end comes to a
  // reply that receives more bytes than that, told by its download progress
  // as the bytes arrive, whether or not anyone reads them. Without it the
  // bytes stay in the reply until the caller reads them.
  ReplyWatch(QNetworkReply* reply, std::chrono::milliseconds limit, std::optional<qint64> collectUpTo);

  // The head of the reply that counts. A redirect has a head too, but while
  // Qt follows it its status and body are not the caller's; one it does not
  // follow counts once the reply has finished.
  bool headArrived() const;
  bool finished() const { return m_reply->isFinished(); }
  bool timedOut() const { return m_wait.timedOut(); }
  bool overByteLimit() const { return m_overByteLimit; }
  QByteArray& body() { return m_body; }

  // The gate the reply's connections pass (see RelayGate): told of every
  // byte read into body(), and cut when the reply goes over its limit. Call
  // it before the first event; the gate must outlive the watch.
  void setGate(RelayGate* gate) { m_gate = gate; }

  // Starts the limit afresh.
  void arm() { m_wait.arm(m_interval); }
  // Starts a limit of `wait` instead, this once.
  void arm(std::chrono::milliseconds wait) { m_wait.arm(wait); }
  void disarm() { m_wait.disarm(); }
  bool armed() const { return m_wait.armed(); }
  // Wakes the waiter as if the reply had changed.
  void poke() { m_wait.poke(); }

  // co_await changed(): resumes after the next event of the reply or the limit.
  ChangeWait::Change changed() { return m_wait.changed(); }
  // co_await breather(): resumes from the event loop at once (ChangeWait::breather).
  ChangeWait::Change breather() { return m_wait.breather(); }

 private:
  QNetworkReply* m_reply;
  ChangeWait m_wait;
  std::chrono::milliseconds m_interval;
  void collect();
  void overLimit();

  RelayGate* m_gate = nullptr;
  std::optional<qint64> m_collectUpTo;
  std::optional<qint64> m_receiveLimit;
  bool m_overByteLimit = false;
  QByteArray m_body;
};

}  // namespace cartolan
