/*
 * Makes the random values of one browser sign-in and carries its record through storage as JSON
 * text. start() draws verifier and state, encode() writes the record and decode() rebuilds it or
 * gives none. decode() does not look at the record's age, so callers ask expiredAt() separately.
 */
#include "model/sign_in_flow.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <vector>

#include "data/iso_time.h"
#include "data/json_text.h"

namespace cartolan {

namespace {

constexpr qint64 kLifetimeMs = 600'000;
constexpr qint64 kClockSlackMs = 60'000;

QString base64Url(const QByteArray& bytes) {
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

QString randomUrlToken(int byteCount) {
  // The generator fills whole 32-bit words, so the count is rounded up: 5 bytes take 2 words, and
  // the spare 3 bytes are left out below.
  std::vector<quint32> words((byteCount + 3) / 4);
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  const QByteArray bytes(reinterpret_cast<const char*>(words.data()), byteCount);
  return base64Url(bytes);
}

QString pkceChallenge(const QString& verifier) {
  return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

SignInFlow SignInFlow::start(const QString& label, const QUrl& redirectUri, qint64 nowMs) {
  return SignInFlow{randomUrlToken(32), randomUrlToken(16), redirectUri, label, nowMs};
}

QString SignInFlow::encode() const {
  // One arg() call fills all five places in a single pass, so a "%1" inside the label stays as it
  // is. startedAt is in milliseconds; the factor 1000 makes it microseconds.
  return QStringLiteral("{\"verifier\":%1,\"state\":%2,\"redirect_uri\":%3,\"label\":%4,\"started_at\":%5}")
      .arg(jsonString(verifier), jsonString(state), jsonString(redirectUri.toString(QUrl::FullyEncoded)),
           jsonString(label), jsonString(isoUtcText(startedAt * 1000)));
}

std::optional<SignInFlow> SignInFlow::decode(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // A missing key gives an undefined value, which is no string either, so this also catches absent
  // fields.
  for (const char* key : {"verifier", "state", "redirect_uri", "label", "started_at"})
    if (!object.value(QLatin1String(key)).isString()) return std::nullopt;
  const QDateTime started =
      QDateTime::fromString(object.value(QLatin1String("started_at")).toString(), Qt::ISODateWithMs);
  if (!started.isValid()) return std::nullopt;
  return SignInFlow{object.value(QLatin1String("verifier")).toString(),
                    object.value(QLatin1String("state")).toString(),
                    QUrl(object.value(QLatin1String("redirect_uri")).toString()),
                    object.value(QLatin1String("label")).toString(), started.toMSecsSinceEpoch()};
}

bool SignInFlow::expiredAt(qint64 nowMs) const {
  const qint64 elapsed = nowMs - startedAt;
  // Both limits are still valid themselves: 600,000 ms after the start passes, 600,001 has
  // expired; a start 60,000 ms ahead passes.
  return elapsed > kLifetimeMs || elapsed < -kClockSlackMs;
}

}  // namespace cartolan
