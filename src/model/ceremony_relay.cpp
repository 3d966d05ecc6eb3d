/*
 * Maps each ceremony step to one request to the service and reduces the reply to a small result.
 * Session steps build their address from the id and the step's name, and all requests pass through
 * call(), which adds the transport and the bearer. A lost reply or a failure status gives an empty
 * or false result, while state() and take() report an ended session separately, so that a caller
 * can stop polling. No session is remembered here, so callers pass the id each time.
 */
#include "model/ceremony_relay.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

#include "model/relay_call.h"

namespace cartolan {

namespace {

QString compact(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A 404 whose body says the session is gone.
bool saysGone(const HttpReply& reply) {
  // The status alone is not enough: a 404 without a true boolean "gone" counts as an ordinary
  // failure, and the caller may ask again.
  return reply.status == 404 && relayObjectOf(reply).value(QLatin1String("gone")).toBool(false);
}

QLatin1String stepName(int step) {
  // Indexed by the value of Step, so the order must match that enum: state is 0 and abort is 5. A
  // new step has to go in the same place in both.
  static const char* const names[] = {"state", "answer", "reveal", "take", "deliver", "abort"};
  return QLatin1String(names[step]);
}

}  // namespace

VantorelCeremonyRelay::VantorelCeremonyRelay(BearerFunction bearer, QString origin, std::chrono::milliseconds timeout)
    : m_bearer(std::move(bearer)),
      m_base(std::move(origin) + QStringLiteral("/device/ceremony/")),
      m_transport(std::make_shared<IoHttpTransport>(timeout)) {}

// Strict parsing yields an invalid URL for malformed text, where the tolerant mode would try to
// repair it.
QUrl VantorelCeremonyRelay::address(const QString& path) const { return QUrl(m_base + path, QUrl::StrictMode); }

QUrl VantorelCeremonyRelay::sessionAddress(const QString& id, Step step) const {
  const std::optional<QString> segment = pathSegment(id);
  if (!segment) return QUrl();
  return address(*segment + QLatin1Char('/') + stepName(int(step)) + QLatin1Char('/'));
}

// Address and body are taken by value, so they live in this coroutine's frame while the request is
// under way.
QCoro::Task<std::optional<HttpReply>> VantorelCeremonyRelay::call(QUrl address, std::optional<QString> body) const {
  co_return co_await relayCall(m_transport, m_bearer, std::move(address), std::move(body));
}

QCoro::Task<CeremonyStart> VantorelCeremonyRelay::offer(CeremonyPurpose purpose, QString commitment) {
  const QJsonObject body{{QStringLiteral("purpose"), purposeText(purpose)},
                         {QStringLiteral("commitment"), commitment}};
  const std::optional<HttpReply> reply = co_await call(address(QStringLiteral("offer/")), compact(body));
  CeremonyStart start;
  if (!reply) co_return start;
  const QJsonObject object = relayObjectOf(*reply);
  const QJsonValue id = object.value(QLatin1String("id"));
  // A success with an unusable id returns a start with both fields empty. A success without a
  // string id goes on to look for an error code.
  if (isSuccessStatus(reply->status) && id.isString()) {
    // An id that cannot be a path segment is no id.
    if (pathSegment(id.toString())) start.id = id.toString();
    co_return start;
  }
  const QJsonValue error = object.value(QLatin1String("error"));
  if (error.isString()) start.error = error.toString();
  co_return start;
}

QCoro::Task<std::optional<PendingCeremony>> VantorelCeremonyRelay::pending(CeremonyPurpose purpose) {
  // The purpose text contains slashes, which are sent as %2F in the query.
  const QString query = QStringLiteral("pending/?purpose=") + QString::fromLatin1(QUrl::toPercentEncoding(purposeText(purpose)));
  const std::optional<HttpReply> reply = co_await call(address(query));
  if (!reply || !isSuccessStatus(reply->status)) co_return std::nullopt;
  // No waiting offer and a malformed one give the same none, so a polling caller simply asks
  // again.
  const QJsonValue ceremony = relayObjectOf(*reply).value(QLatin1String("ceremony"));
  if (!ceremony.isObject()) co_return std::nullopt;
  const QJsonValue id = ceremony.toObject().value(QLatin1String("id"));
  const QJsonValue commitment = ceremony.toObject().value(QLatin1String("commitment"));
  if (!id.isString() || !commitment.isString() || !pathSegment(id.toString())) co_return std::nullopt;
  co_return PendingCeremony{id.toString(), commitment.toString()};
}

QCoro::Task<std::optional<CeremonySnapshot>> VantorelCeremonyRelay::state(QString id) {
  const std::optional<HttpReply> reply = co_await call(sessionAddress(id, Step::state));
  if (!reply) co_return std::nullopt;
  // This has to come before the status test: a 404 is no success, so an ended session would
  // otherwise look like a failed exchange and be polled until the probes ran out.
  if (saysGone(*reply)) co_return CeremonySnapshot{true, std::nullopt, std::nullopt};
  if (!isSuccessStatus(reply->status)) co_return std::nullopt;
  const std::optional<QJsonObject> object = jsonObjectOf(reply->body);
  if (!object) co_return std::nullopt;
  co_return CeremonySnapshot{false, nonEmptyString(object->value(QLatin1String("granter_key"))),
                             nonEmptyString(object->value(QLatin1String("joiner_key")))};
}

// Serves both sides: the body has the same shape for either key, and only the step in the address
// tells whose key it is.
QCoro::Task<bool> VantorelCeremonyRelay::postKey(QString id, Step step, QString key) {
  // Built before the co_await: GCC cannot keep a braced list's array across one.
  QString body = compact(QJsonObject{{QStringLiteral("key"), key}});
  const std::optional<HttpReply> reply = co_await call(sessionAddress(id, step), std::move(body));
  co_return reply && isSuccessStatus(reply->status);
}

QCoro::Task<bool> VantorelCeremonyRelay::answer(QString id, QString key) {
  co_return co_await postKey(std::move(id), Step::answer, std::move(key));
}

QCoro::Task<bool> VantorelCeremonyRelay::reveal(QString id, QString key) {
  co_return co_await postKey(std::move(id), Step::reveal, std::move(key));
}

QCoro::Task<CeremonyTake> VantorelCeremonyRelay::take(QString id) {
  const std::optional<HttpReply> reply = co_await call(sessionAddress(id, Step::take), QStringLiteral("{}"));
  CeremonyTake taken;
  if (!reply) co_return taken;
  // A 409 ends the wait just as a gone session does. Any other failure, or a success without a
  // blob, leaves both fields unset, which reads as not delivered yet.
  if (saysGone(*reply) || reply->status == 409) {
    taken.gone = true;
  } else if (isSuccessStatus(reply->status)) {
    taken.blob = nonEmptyString(relayObjectOf(*reply).value(QLatin1String("blob")));
  }
  co_return taken;
}

QCoro::Task<bool> VantorelCeremonyRelay::deliver(QString id, QString blob) {
  // Named before the co_await for the same reason as in postKey().
  QString body = compact(QJsonObject{{QStringLiteral("blob"), blob}});
  const std::optional<HttpReply> reply = co_await call(sessionAddress(id, Step::deliver), std::move(body));
  co_return reply && isSuccessStatus(reply->status);
}

QCoro::Task<> VantorelCeremonyRelay::abort(QString id) {
  co_await call(sessionAddress(id, Step::abort), QStringLiteral("{}"));
}

}  // namespace cartolan
