/*
 * Moves a filing key between two devices through a relay that sees it only in wrapped form. The
 * sender generates a code, wraps the key under it and puts the blob; the receiver takes the blob,
 * unwraps it with the same code and stores the key. The code itself is not passed to the relay, so
 * it must reach the receiver another way.
 */
#include "model/key_relay.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <utility>

#include "model/relay_call.h"

namespace cartolan {

VantorelKeyRelay::VantorelKeyRelay(BearerFunction bearer, QString origin, std::chrono::milliseconds timeout)
    : m_bearer(std::move(bearer)),
      m_address(std::move(origin) + QStringLiteral("/device/filing-key/"), QUrl::StrictMode),
      m_transport(std::make_shared<IoHttpTransport>(timeout)) {}

QCoro::Task<bool> VantorelKeyRelay::put(QString blob) {
  const QJsonObject body{{QStringLiteral("blob"), blob}, {QStringLiteral("purpose"), QStringLiteral("keyring")}};
  const std::optional<HttpReply> reply = co_await relayCall(
      m_transport, m_bearer, m_address, QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)));
  co_return reply && isSuccessStatus(reply->status);
}

QCoro::Task<std::optional<QString>> VantorelKeyRelay::take() {
  // Without a body argument, unlike put(), though the address is the same.
  const std::optional<HttpReply> reply = co_await relayCall(m_transport, m_bearer, m_address);
  if (!reply || !isSuccessStatus(reply->status)) co_return std::nullopt;
  co_return nonEmptyString(relayObjectOf(*reply).value(QLatin1String("blob")));
}

// Parameters are held by value, so the coroutine's frame keeps them alive while it is suspended.
QCoro::Task<std::optional<TransferCode>> sendKeyByCode(FilingKey key, std::shared_ptr<KeyRelay> relay) {
  const TransferCode code = TransferCode::generate();
  if (!co_await relay->put(WrappedKey::wrap(key, code))) co_return std::nullopt;
  co_return code;
}

QCoro::Task<std::optional<FilingKey>> fetchKeyByCode(TransferCode code, std::shared_ptr<KeyRelay> relay) {
  const std::optional<QString> blob = co_await relay->take();
  if (!blob) co_return std::nullopt;
  // The blob is taken before the code is tried, so a wrong code uses it up and the key must be
  // sent again.
  co_return WrappedKey::unwrap(*blob, code);
}

QCoro::Task<KeyReceipt> receiveKeyByCode(TransferCode code, std::shared_ptr<KeyRelay> relay,
                                         std::shared_ptr<FilingKeyStore> store) {
  auto fetch = fetchKeyByCode(std::move(code), std::move(relay));
  const std::optional<FilingKey> key = co_await fetch;
  if (!key) co_return KeyReceipt::noKey;
  co_return co_await store->write(*key) ? KeyReceipt::received : KeyReceipt::notStored;
}

}  // namespace cartolan
