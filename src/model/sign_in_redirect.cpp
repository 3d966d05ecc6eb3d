#include "model/sign_in_redirect.h"

#include <QAbstractHttpServer>
#include <QCoroSignal>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <stdexcept>
#include <utility>

namespace cartolan {

namespace {

// Emits settled() when an arrival has come or the redirect closed.
class Gate final : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void settled();
};

// A request held open until the caller answers it. The socket belongs to the
// listener; once the listener is gone the pointer is null and nothing is sent.
struct HeldRequest {
  std::optional<QHttpServerResponder> responder;
  QPointer<QTcpSocket> socket;
};

void answer(QHttpServerResponder& responder, QTcpSocket* socket, QHttpServerResponder::StatusCode status,
            const QByteArray& body, const QByteArray& contentType) {
  if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
  responder.write(body, {{"content-type", contentType}, {"connection", "close"}}, status);
  // Handed to the system at once: the caller may close the listener (and with
  // it this socket) right after answering.
  socket->flush();
  socket->disconnectFromHost();
}

void answerNotFound(QHttpServerResponder responder, QTcpSocket* socket) {
  answer(responder, socket, QHttpServerResponder::StatusCode::NotFound, {}, "text/plain; charset=utf-8");
}

}  // namespace

QByteArray signInResultPage(bool ok) {
  const QByteArray head =
      "<!doctype html><meta charset=\"utf-8\"><title>Cartolan</title><body style=\"font:18px "
      "system-ui,sans-serif;margin:15vh auto;max-width:34em;padding:0 1em\">";
  if (ok) return head + "<h1>Cartolan is signed in</h1><p>You can close this tab and go back to Cartolan.</p>";
  return head +
         "<h1>Cartolan could not finish signing in</h1><p>Go back to Cartolan to see why, and try again from "
         "there.</p>";
}

class LoopbackSignInRedirect::Listener final : public QAbstractHttpServer {
 public:
  explicit Listener(std::function<void(SignInArrival)> deliver) : m_deliver(std::move(deliver)) {}

  quint16 port = 0;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    if (m_delivered || request.method() != QHttpServerRequest::Method::Get ||
        request.url().path() != QLatin1String("/signed-in")) {
      answerNotFound(makeResponder(request, socket), socket);
      return true;
    }
    m_delivered = true;  // checked and set in one step: only the first return wins
    auto held = std::make_shared<HeldRequest>();
    held->responder.emplace(makeResponder(request, socket));
    held->socket = socket;
    QString address = QStringLiteral("http://127.0.0.1:%1").arg(port) + request.url().path(QUrl::FullyEncoded);
    if (request.url().hasQuery()) address += QLatin1Char('?') + request.url().query(QUrl::FullyEncoded);
    SignInArrival arrival{QUrl(address, QUrl::StrictMode), [held](bool ok) -> QCoro::Task<> {
                            if (held->responder) {
                              answer(*held->responder, held->socket, QHttpServerResponder::StatusCode::Ok,
                                     signInResultPage(ok), "text/html; charset=utf-8");
                              held->responder.reset();
                            }
                            co_return;
                          }};
    // Handed over from the event loop, not from inside the server's own call,
    // so the caller may close the listener as soon as it has the arrival.
    QTimer::singleShot(0, this, [this, arrival = std::move(arrival)]() mutable { m_deliver(std::move(arrival)); });
    return true;
  }

  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
    answerNotFound(makeResponder(request, socket), socket);
  }

 private:
  std::function<void(SignInArrival)> m_deliver;
  bool m_delivered = false;
};

std::shared_ptr<SignInRedirect> SignInRedirect::forThisPlatform() {
  return std::make_shared<LoopbackSignInRedirect>();
}

LoopbackSignInRedirect::LoopbackSignInRedirect() : m_gate(std::make_unique<Gate>()) {}

LoopbackSignInRedirect::~LoopbackSignInRedirect() { delete m_listener; }

QCoro::Task<QUrl> LoopbackSignInRedirect::open() {
  if (m_closed) throw std::runtime_error("the sign-in listener is closed");
  if (!m_listener) {
    auto* listener = new Listener([this](SignInArrival arrival) {
      m_pending = std::move(arrival);
      Q_EMIT static_cast<Gate*>(m_gate.get())->settled();
    });
    listener->port = listener->listen(QHostAddress::LocalHost, 0);
    if (listener->port == 0) {
      delete listener;
      throw std::runtime_error("the sign-in listener could not listen on 127.0.0.1");
    }
    m_listener = listener;
  }
  co_return QUrl(QStringLiteral("http://127.0.0.1:%1/signed-in").arg(m_listener->port));
}

QCoro::Task<std::optional<SignInArrival>> LoopbackSignInRedirect::next(std::chrono::milliseconds timeout) {
  if (!m_pending && m_listener && !m_closed) co_await qCoro(static_cast<Gate*>(m_gate.get()), &Gate::settled, timeout);
  co_return std::exchange(m_pending, std::nullopt);
}

QCoro::Task<> LoopbackSignInRedirect::close() {
  closeNow();
  co_return;
}

void LoopbackSignInRedirect::closeNow() {
  if (m_closed) return;
  m_closed = true;
  m_pending.reset();
  delete std::exchange(m_listener, nullptr);  // its sockets go with it
  // Last: a waiting next() resumes here and its caller may drop this object.
  Q_EMIT static_cast<Gate*>(m_gate.get())->settled();
}

namespace {
SignInLinks::Handler& linkHandler() {
  static SignInLinks::Handler handler;
  return handler;
}
}  // namespace

QCoro::Task<> SignInLinks::install(Handler handler) {
  linkHandler() = std::move(handler);
  co_return;
}

const SignInLinks::Handler& SignInLinks::installed() { return linkHandler(); }

}  // namespace cartolan

#include "sign_in_redirect.moc"
