/*
 * Carries the filing key to secure storage and back as base64, checking its length both ways, and
 * derives sub-keys from it.
 */
#include "model/filing_key.h"

#include "model/sealing.h"

namespace cartolan {

FilingKey FilingKey::generate() { return FilingKey{sealing::randomBytes(sealing::kKeyBytes)}; }

QString FilingKey::asBase64() const { return sealing::toBase64(bytes); }

std::optional<FilingKey> FilingKey::fromBase64(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  std::optional<QByteArray> bytes = sealing::fromBase64(text);
  // 44 base64 characters can decode to 31, 32 or 33 bytes, depending on padding.
  if (!bytes || bytes->size() != sealing::kKeyBytes) return std::nullopt;
  return FilingKey{*bytes};
}

// Deterministic: changing a label makes texts sealed under it unopenable.
QByteArray deriveKey32(const QByteArray& keyBytes, const QString& label) {
  return sealing::hkdfSha256({}, keyBytes, label.toUtf8(), sealing::kKeyBytes);
}

QCoro::Task<std::optional<FilingKey>> SecureFilingKeyStore::read() {
  const std::optional<QString> stored = co_await m_storage.read(kEntry);
  if (!stored) co_return std::nullopt;
  co_return FilingKey::fromBase64(*stored);
}

QCoro::Task<bool> SecureFilingKeyStore::write(FilingKey key) {
  // Checked first, so a malformed key never overwrites a good entry.
  if (key.bytes.size() != sealing::kKeyBytes) co_return false;
  if (!co_await m_storage.write(kEntry, key.asBase64())) co_return false;
  // On a mismatch the new entry stays; the earlier one is not restored.
  const std::optional<FilingKey> back = co_await read();
  co_return back && *back == key;
}

}  // namespace cartolan
