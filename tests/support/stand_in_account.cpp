/*
 * Answers the device-account requests from one State, which the route handlers share with the
 * StandInAccount. A sign-in passes through two routes: the authorisation page stores a grant with
 * its challenge, and the token route checks the verifier against it, uses the grant up and issues
 * a token. The other two routes then look that token up. The State's mutex lets requests and the
 * test's own calls come from different threads.
 */
#include "support/stand_in_account.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <deque>

namespace cartolan::test {

struct StandInAccount::State {
  struct Grant {
    QString challenge;
    // A used grant stays in the map, so redeeming it again finds it and is refused.
    bool used = false;
  };

  mutable QMutex mutex;
  QString origin;
  QString email;
  QMap<QString, Grant> grants;
  QStringList issued;
  QStringList unpaired;
  QList<Redeemed> redeemed;
  QString lastLabel;
  std::deque<StandInReply> tokenScript;
  std::deque<StandInReply> meScript;

  // Unpairing adds to a second list and takes nothing out of issued, which therefore keeps the
  // whole history.
  bool paired(const QString& token) const { return issued.contains(token) && !unpaired.contains(token); }
};

namespace {

QString randomHex(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  for (char& byte : raw) byte = char(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(raw.toHex());
}

// The S256 transform of PKCE: the SHA-256 digest in the URL-safe base64 alphabet, without the
// closing "=".
QString s256(const QString& verifier) {
  return QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

StandInReply refusal(int status, const QString& message) {
  return StandInReply::json(status, QJsonObject{{QStringLiteral("message"), message}});
}

// What the service asks of every account request but the browser's.
std::optional<StandInReply> refuseClient(const StandInRequest& request, const QString& origin) {
  if (request.header("content-type") != "application/json")
    return refusal(403, QStringLiteral("content-type must be application/json"));
  if (QString::fromUtf8(request.header("origin")) != origin) return refusal(403, QStringLiteral("wrong origin"));
  return std::nullopt;
}


}  // namespace

StandInAccount::StandInAccount(StandInService& service, QString email) : m_state(std::make_shared<State>()) {
  m_state->origin = service.origin();
  m_state->email = std::move(email);
  // The handlers capture this pointer and not the object, so the State lives as long as a handler
  // holds it.
  auto state = m_state;

  service.route("GET", QStringLiteral("/device/authorize/"), [state](const StandInRequest& request) {
    const auto value = [&](const char* name) {
      return request.query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
    };
    static const QRegularExpression loopback(QStringLiteral("^http://127\\.0\\.0\\.1:[0-9]{1,5}/signed-in$"));
    const QString redirect = value("redirect_uri");
    if (!loopback.match(redirect).hasMatch()) return refusal(400, QStringLiteral("redirect_uri not allowed"));
    // A SHA-256 digest has 256 bits; at six bits a character that is 43 characters without
    // padding.
    if (value("challenge").size() != 43 || value("state").isEmpty())
      return refusal(400, QStringLiteral("challenge and state are required"));
    const QString grant = randomHex(16);
    {
      QMutexLocker lock(&state->mutex);
      state->grants.insert(grant, {value("challenge"), false});
      state->lastLabel = value("label");
    }
    // value() has decoded the state, so it is encoded again here; the grant is plain hex and needs
    // no encoding.
    const QString location = redirect + QStringLiteral("?state=") +
                             QString::fromLatin1(QUrl::toPercentEncoding(value("state"))) +
                             QStringLiteral("&grant=") + grant;
    return StandInReply::text(302, {}).withHeader("location", location.toUtf8());
  });

  service.route("POST", QStringLiteral("/device/token/"), [state](const StandInRequest& request) {
    // Held for the whole request, so that checking a grant and marking it used are one step and
    // two requests at once cannot both redeem it.
    QMutexLocker lock(&state->mutex);
    if (auto refused = refuseClient(request, state->origin)) return *refused;
    // A scripted reply leaves the grant untouched, so after a scripted 409 the next request can
    // still redeem the same grant. A request refused above uses up no scripted reply.
    if (!state->tokenScript.empty()) {
      StandInReply reply = state->tokenScript.front();
      state->tokenScript.pop_front();
      return reply;
    }
    const QJsonObject body = request.json();
    const QString grant = body.value(QLatin1String("grant")).toString();
    const QString verifier = body.value(QLatin1String("verifier")).toString();
    auto found = state->grants.find(grant);
    // The end() test must come first, as the later ones read through the iterator. All four cases
    // get the same answer, and none marks the grant used: a wrong verifier can be followed by the
    // right one.
    if (found == state->grants.end() || found->used || !body.value(QLatin1String("label")).isString() ||
        s256(verifier) != found->challenge)
      return refusal(400, QStringLiteral("This sign-in cannot be used."));
    found->used = true;
    state->redeemed.append({found->challenge, verifier});
    const QString token = QStringLiteral("tok-") + randomHex(20);
    state->issued.append(token);
    return StandInReply::json(200, QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("email"), state->email}});
  });

  service.route("GET", QStringLiteral("/device/me/"), [state](const StandInRequest& request) {
    QMutexLocker lock(&state->mutex);
    if (auto refused = refuseClient(request, state->origin)) return *refused;
    if (!state->meScript.empty()) {
      StandInReply reply = state->meScript.front();
      state->meScript.pop_front();
      return reply;
    }
    // An unpaired token gets the same 401 as one that was never issued.
    if (!state->paired(request.bearer())) return refusal(401, QStringLiteral("Unknown device."));
    return StandInReply::json(200, QJsonObject{{QStringLiteral("email"), state->email}});
  });

  service.route("POST", QStringLiteral("/device/unpair/"), [state](const StandInRequest& request) {
    QMutexLocker lock(&state->mutex);
    if (auto refused = refuseClient(request, state->origin)) return *refused;
    const QString token = request.bearer();
    // Unpairing the same token twice gives 401 the second time, so the unpaired list holds no
    // token twice.
    if (!state->paired(token)) return refusal(401, QStringLiteral("Unknown device."));
    state->unpaired.append(token);
    return StandInReply::json(200, QJsonObject{});
  });
}

void StandInAccount::scriptToken(StandInReply reply) {
  QMutexLocker lock(&m_state->mutex);
  m_state->tokenScript.push_back(std::move(reply));
}

void StandInAccount::scriptMe(StandInReply reply) {
  QMutexLocker lock(&m_state->mutex);
  m_state->meScript.push_back(std::move(reply));
}

// No grant is involved, so the token shows in issuedTokens() but adds nothing to redeemed().
QString StandInAccount::pairDevice() {
  QMutexLocker lock(&m_state->mutex);
  const QString token = QStringLiteral("tok-") + randomHex(20);
  m_state->issued.append(token);
  return token;
}

bool StandInAccount::isPaired(const QString& token) const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->paired(token);
}

// Gives a copy taken under the lock, which later requests do not change.
QStringList StandInAccount::issuedTokens() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->issued;
}

QStringList StandInAccount::unpairedTokens() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->unpaired;
}

// In the order of redemption; refused and scripted token requests add no entry.
QList<StandInAccount::Redeemed> StandInAccount::redeemed() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->redeemed;
}

// Empty until an authorisation request passes its checks; a refused one leaves the earlier label.
QString StandInAccount::lastLabel() const {
  QMutexLocker lock(&m_state->mutex);
  return m_state->lastLabel;
}

}  // namespace cartolan::test
