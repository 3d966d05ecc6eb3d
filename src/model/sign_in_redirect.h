// Where the browser comes back at the end of a sign-in. On the desktop that is
// a small HTTP listener on 127.0.0.1 with a port the system picks: a GET of
// "/signed-in" is held open and handed to the caller, who answers it with the
// result page once the sign-in has finished or failed, so the page the user
// sees tells the truth. Every other request gets 404.
//
// Any program on the computer can reach the listener, so a return may not be
// the browser's: returns are handed over one at a time, in the order they
// came, and one answered as a failure lets the next through, so a forged
// return cannot end the sign-in. Once one is answered as a success, the rest
// get 404. A request's head is read up to a few kilobytes, and the open
// connections are few: past them the oldest one holding no return is dropped.
//
// One redirect serves one sign-in: make a new one for each attempt and close
// it afterwards. User-interface thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace cartolan {

// The browser's return.
struct SignInArrival {
  // "http://127.0.0.1:<port>" followed by the request's path and query.
  QUrl uri;
  // Answers the waiting browser with status 200 and the result page for `ok`,
  // then closes the connection. Does nothing once the listener is closed or
  // after the first call.
  std::function<QCoro::Task<>(bool ok)> respond;
};

// The result page the browser shows at the end of a sign-in.
QByteArray signInResultPage(bool ok);

class SignInRedirect {
 public:
  virtual ~SignInRedirect() = default;

  // The redirect this platform uses: a new LoopbackSignInRedirect.
  static std::shared_ptr<SignInRedirect> forThisPlatform();

  // Starts listening and gives the address the browser is to come back to.
  // Throws std::runtime_error when the listener cannot start.
  virtual QCoro::Task<QUrl> open() = 0;
  // The browser's return; none when `timeout` passes first or close() is
  // called meanwhile.
  virtual QCoro::Task<std::optional<SignInArrival>> next(std::chrono::milliseconds timeout) = 0;
  // Ends a waiting next() with none and drops the listener with its open
  // connections. Safe to call more than once, and before open().
  virtual QCoro::Task<> close() = 0;
};

class LoopbackSignInRedirect final : public SignInRedirect {
 public:
  LoopbackSignInRedirect();
  ~LoopbackSignInRedirect() override;

  QCoro::Task<QUrl> open() override;
  QCoro::Task<std::optional<SignInArrival>> next(std::chrono::milliseconds timeout) override;
  QCoro::Task<> close() override;

  class Listener;

 private:
  void closeNow();

  std::unique_ptr<QObject> m_gate;  // emits when an arrival comes or the redirect closes
  Listener* m_listener = nullptr;   // owned; null before open() and after close()
  std::optional<SignInArrival> m_pending;
  bool m_closed = false;
};

// The finisher of a sign-in that returns through an app link (a phone road).
// On the desktop no link ever arrives; the installed handler is only kept.
class SignInLinks {
 public:
  using Handler = std::function<QCoro::Task<>(QUrl)>;
  static QCoro::Task<> install(Handler handler);
  static const Handler& installed();
};

}  // namespace cartolan
