/*
 * Pairs this computer with the service and keeps the token and e-mail that result. A sign-in runs
 * from signIn() out to the browser and back into completeSignIn(), which hands the grant to
 * redeem(). The two halves are linked by the pending flow in the settings, so it has to be stored
 * before the browser opens and is read again on the return. In redeem() the token is written
 * before the e-mail is recorded. refresh() and signOut() start from the stored token and turn
 * transport exceptions into plain results.
 */
#include "model/vantorel_account.h"

#include <QDeadlineTimer>

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>

#include <exception>
#include <utility>

#include "data/json_text.h"
#include "data/settings_repository.h"
#include "index/platform_host.h"
#include "search/io_http_transport.h"
#include "search/service_origin.h"

namespace cartolan {

namespace {

// After the words of a token request that did not go through.
const QString kNotSignedIn = QStringLiteral(" You are not signed in.");

// Replies are read leniently: anything but a JSON object is an empty object.
QJsonObject objectOf(const QString& body) { return jsonObjectOf(body).value_or(QJsonObject()); }

// The reply's "message" when it is a string that is not blank, untrimmed.
std::optional<QString> messageOf(const QJsonObject& reply) {
  const QJsonValue message = reply.value(QLatin1String("message"));
  if (!message.isString() || message.toString().trimmed().isEmpty()) return std::nullopt;
  return message.toString();
}

// A free function that takes the store by value: the coroutine's own share keeps the store alive
// while the read is suspended, even if the account object is destroyed meanwhile.
QCoro::Task<std::optional<QString>> readBearer(std::shared_ptr<TokenStore> tokens) {
  std::optional<QString> token = co_await tokens->read();
  if (!token || token->isEmpty()) co_return std::nullopt;
  co_return token;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

VantorelAccount::VantorelAccount(SettingsRepository& settings, Options options)
    : m_settings(settings), m_options(std::move(options)) {
  // Each default is filled in only where the caller left a gap, so the methods below use these
  // members without checking them again.
  if (m_options.origin.isEmpty()) m_options.origin = serviceOrigin();
  if (!m_options.transport) m_options.transport = std::make_shared<IoHttpTransport>();
  if (!m_options.tokens) m_options.tokens = std::make_shared<SecureTokenStore>();
  if (!m_options.openBrowser) m_options.openBrowser = [](QString address) { return PlatformHost::openBrowser(address); };
  if (!m_options.clock) m_options.clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QCoro::Task<std::optional<QString>> VantorelAccount::bearer() const {
  co_return co_await readBearer(m_options.tokens);
}

BearerFunction VantorelAccount::bearerFunction() const {
  // Captures the store and not this, which is what lets the function outlive the account.
  return [tokens = m_options.tokens] { return readBearer(tokens); };
}

bool VantorelAccount::hasPendingSignIn() const {
  // Tests only that the stored text decodes; an expired flow still counts here and is turned down
  // in completeSignIn().
  return SignInFlow::decode(m_settings.text(kPendingKey).value_or(QString())).has_value();
}

QUrl VantorelAccount::authorizeUrl(const SignInFlow& flow) const {
  const auto pair = [](const char* name, const QString& value) {
    // Encoding each value on its own keeps separators inside it from splitting the query: a label
    // "A&B+C" goes out as "A%26B%2BC".
    return QString::fromLatin1(name) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
  };
  const QString query = QStringList{pair("challenge", flow.challenge()), pair("state", flow.state),
                                    pair("redirect_uri", flow.redirectUri.toString(QUrl::FullyEncoded)),
                                    pair("label", flow.label)}
                            .join(QLatin1Char('&'));
  QUrl url = address(QStringLiteral("/device/authorize/"));
  // The pairs are already encoded, and strict mode takes them as they stand instead of correcting
  // them.
  url.setQuery(query, QUrl::StrictMode);
  return url;
}

// A path that begins with "/" replaces whatever path the origin has, so only the origin's scheme,
// host and port carry over.
QUrl VantorelAccount::address(const QString& path) const { return QUrl(m_options.origin).resolved(QUrl(path)); }

HttpHeaders VantorelAccount::headers(const std::optional<QString>& token) const {
  HttpHeaders headers{{QStringLiteral("content-type"), QStringLiteral("application/json")},
                      {QStringLiteral("origin"), m_options.origin}};
  if (token) headers.insert(QStringLiteral("authorization"), QStringLiteral("Bearer ") + *token);
  return headers;
}

void VantorelAccount::forgetFlow(const SignInFlow& flow) {
  // Only this flow: a newer sign-in started meanwhile keeps its own.
  const std::optional<SignInFlow> stored = SignInFlow::decode(m_settings.text(kPendingKey).value_or(QString()));
  if (stored && stored->state == flow.state) m_settings.setText(kPendingKey, QString());
}

namespace {
bool carriesState(const QUrl& uri, const QString& state) {
  // A missing item reads as an empty string, so its presence is tested separately; otherwise an
  // address without a state would match an empty one.
  const QUrlQuery query(uri);
  return query.hasQueryItem(QStringLiteral("state")) &&
         query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) == state;
}
}  // namespace

QCoro::Task<PairResult> VantorelAccount::signIn(QString label, std::shared_ptr<SignInRedirect> redirect,
                                                Waiting waiting) {
  QUrl redirectUri;
  try {
    // The listener opens first because its address becomes part of the flow and of the
    // authorisation address.
    redirectUri = co_await redirect->open();
  } catch (const std::exception& e) {
    qWarning("The sign-in listener did not start: %s", e.what());
    co_return PairResult::failed(PairFailure::noBrowser);
  }
  const SignInFlow flow = SignInFlow::start(label, redirectUri, m_options.clock());
  m_settings.setText(kPendingKey, flow.encode());

  bool opened = false;
  const QUrl address = authorizeUrl(flow);
  try {
    opened = co_await m_options.openBrowser(address.toString(QUrl::FullyEncoded));
  } catch (const std::exception&) {
    // A launcher that throws is treated like one that reports false, so the caller can still be
    // given the address to copy.
    opened = false;
  }
  if (waiting) waiting(address, opened);
  if (!opened && !waiting) {
    forgetFlow(flow);
    co_await redirect->close();
    co_return PairResult::failed(PairFailure::noBrowser);
  }

  // Any program on this computer can call the listener: a return that does
  // not carry this sign-in's state is shown the failure page, and the wait
  // goes on for the browser's own until the time runs out.
  const QDeadlineTimer deadline(m_options.browserWait);
  std::optional<SignInArrival> arrival;
  while (true) {
    // The cast drops fractions: with 0.4 ms left the count is 0 and the wait is over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    if (left.count() <= 0) {
      // After a refused return, arrival still holds that return. Without the reset, running out of
      // time would pass it on to completeSignIn() instead of ending as cancelled.
      arrival.reset();
      break;
    }
    auto waiting = redirect->next(left);
    arrival = co_await std::move(waiting);
    if (!arrival || carriesState(arrival->uri, flow.state)) break;
    co_await arrival->respond(false);
  }
  if (!arrival) {
    forgetFlow(flow);
    co_await redirect->close();
    co_return PairResult::failed(PairFailure::cancelled);
  }
  // Redeemed before the browser is answered, so that the page can show the real outcome. The flow
  // is read from the settings again: if another sign-in has replaced it meanwhile, the states
  // differ and this one fails.
  PairResult result = co_await completeSignIn(arrival->uri);
  co_await arrival->respond(result.account.has_value());
  co_await redirect->close();
  co_return result;
}

QCoro::Task<PairResult> VantorelAccount::completeSignIn(QUrl uri) {
  const std::optional<SignInFlow> flow = SignInFlow::decode(m_settings.text(kPendingKey).value_or(QString()));
  if (!flow) co_return PairResult::failed(PairFailure::signInFailed);
  const QUrlQuery query(uri);
  if (!query.hasQueryItem(QStringLiteral("state")) ||
      query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != flow->state)
    co_return PairResult::failed(PairFailure::signInFailed);
  m_settings.setText(kPendingKey, QString());  // a flow is redeemed at most once
  const QString grant = query.queryItemValue(QStringLiteral("grant"), QUrl::FullyDecoded);
  // Checked after the flow was cleared, so a return with the right state but no grant, or one that
  // comes too late, also uses the flow up.
  if (grant.isEmpty() || flow->expiredAt(m_options.clock())) co_return PairResult::failed(PairFailure::signInFailed);
  co_return co_await redeem(*flow, grant);
}

QCoro::Task<PairResult> VantorelAccount::redeem(SignInFlow flow, QString grant) {
  // The placeholders have no quotes around them because jsonString() supplies the quoted text. All
  // three values go into one arg() call, which does not scan inserted text again: a label
  // containing "%1" stays as typed.
  const QString body = QStringLiteral("{\"grant\":%1,\"verifier\":%2,\"label\":%3}")
                           .arg(jsonString(grant), jsonString(flow.verifier), jsonString(flow.label));
  HttpReply reply;
  try {
    reply = co_await m_options.transport->post(address(QStringLiteral("/device/token/")), body, headers(std::nullopt));
  } catch (const HttpProxyRefused& refused) {
    co_return PairResult::failed(PairFailure::unreachable, refused.message() + kNotSignedIn);
  } catch (const HttpUntrusted&) {
    co_return PairResult::failed(
        PairFailure::unreachable, QStringLiteral("The secure connection to Vantorel could not be trusted.") + kNotSignedIn);
  } catch (const std::exception&) {
    co_return PairResult::failed(PairFailure::unreachable);
  }
  // An error reply that is not JSON becomes an empty object, so the status still decides the
  // failure and only the message is missing.
  const QJsonObject object = objectOf(reply.body);
  if (isSuccess(reply.status)) {
    const QJsonValue token = object.value(QLatin1String("token"));
    if (!token.isString() || token.toString().isEmpty()) co_return PairResult::failed(PairFailure::unreachable);
    if (!co_await m_options.tokens->write(token.toString())) {
      // Nothing was kept, so this device is not signed in: the service is told
      // to forget the token it just issued.
      co_await unpair(token.toString());
      co_return PairResult::failed(
          PairFailure::signInFailed,
          QStringLiteral("Cartolan could not keep the sign-in in this computer's secure storage."));
    }
    co_return PairResult::paired(recordAccount(object));
  }
  if (reply.status == 409) co_return PairResult::failed(PairFailure::deviceLimit, messageOf(object));
  if (reply.status == 429) co_return PairResult::failed(PairFailure::tooMany);
  // Every remaining status ends here, a 401 as well as a 500, with the service's words if it sent
  // some.
  co_return PairResult::failed(PairFailure::signInFailed, messageOf(object));
}

AccountState VantorelAccount::recordAccount(const QJsonObject& reply) {
  const QJsonValue email = reply.value(QLatin1String("email"));
  AccountState state{email.isString() ? email.toString() : QString()};
  // Written even when the reply has no e-mail, so the address of an earlier account does not stay
  // on display.
  m_settings.setText(kEmailKey, state.email);
  return state;
}

QCoro::Task<std::optional<AccountState>> VantorelAccount::refresh() {
  const std::optional<QString> token = co_await bearer();
  if (!token) co_return std::nullopt;
  HttpReply reply;
  try {
    reply = co_await m_options.transport->get(address(QStringLiteral("/device/me/")), headers(token));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (isSuccess(reply.status)) {
    // Parsed strictly, unlike in redeem(): through objectOf() a success reply that is not an
    // object would pass as an account without an e-mail and blank the stored one.
    const QJsonDocument document = QJsonDocument::fromJson(reply.body.toUtf8());
    if (!document.isObject()) co_return std::nullopt;
    co_return recordAccount(document.object());
  }
  // Only a 401 drops the token. A 500 or a lost connection leaves token and e-mail in place, so a
  // later refresh can succeed.
  if (reply.status == 401) {
    co_await m_options.tokens->clear();
    m_settings.setText(kEmailKey, QString());
  }
  co_return std::nullopt;
}

QCoro::Task<> VantorelAccount::unpair(QString token) {
  try {
    // The reply's status is not looked at. The token comes as a parameter because redeem() also
    // calls this for one that was never stored.
    co_await m_options.transport->post(address(QStringLiteral("/device/unpair/")), QString(), headers(token));
  } catch (const std::exception&) {
    // Signing out never waits on the service.
  }
}

QCoro::Task<> VantorelAccount::signOut() {
  // The token is read and used before the store is cleared, as the unpair request has to carry it.
  // With no token the request is skipped and the clearing below still runs.
  if (const std::optional<QString> token = co_await bearer()) co_await unpair(*token);
  co_await m_options.tokens->clear();
  for (const QString& key : {kEmailKey, kSavedCursorKey, kFilingCursorKey}) m_settings.setText(key, QString());
}

}  // namespace cartolan
