/*
 * Makes and reads one-time codes and wraps the filing key under them. Both devices derive the same
 * wrapping key from the code's text and the salt, which travels in the clear at the front of the
 * blob, so parse has to bring what was typed to exactly the text generate made.
 */
#include "model/transfer_code.h"

#include "model/sealing.h"

namespace cartolan {

namespace {

constexpr int kSaltBytes = 16;
const QByteArray kWrapLabel = QByteArrayLiteral("cartolan/filing-key-transfer/v1");

QByteArray wrappingKey(const TransferCode& code, const QByteArray& salt) {
  return sealing::hkdfSha256(salt, code.text().toUtf8(), kWrapLabel, sealing::kKeyBytes);
}

}  // namespace

TransferCode TransferCode::generate() {
  const auto symbols = kAlphabet.size();  // 31
  const int limit = int(256 / symbols * symbols);  // 248: every symbol equally likely below it
  QString text;
  text.reserve(kLength);
  while (text.size() < kLength) {
    const auto byte = quint8(sealing::randomBytes(1).at(0));
    // Bytes 248 to 255 are drawn again; kept, they would favour the first eight symbols. 247 still
    // gives 247 % 31 = 30, the last symbol.
    if (byte >= limit) continue;
    text.append(kAlphabet.at(byte % symbols));
  }
  return TransferCode(text);
}

std::optional<TransferCode> TransferCode::parse(const QString& typed) {
  QString text;
  for (const QChar c : typed.toUpper()) {
    if (c.isSpace() || c == QLatin1Char('-')) continue;
    // Upper-casing came first, so a typed "l" becomes "1" too. "O" and "U" are not mapped and fail
    // the alphabet check.
    text.append(c == QLatin1Char('I') || c == QLatin1Char('L') ? QLatin1Char('1') : c);
  }
  if (text.size() != kLength) return std::nullopt;
  for (const QChar c : text)
    if (!kAlphabet.contains(c)) return std::nullopt;
  return TransferCode(text);
}

QString TransferCode::grouped() const {
  return QStringList{m_text.mid(0, 4), m_text.mid(4, 4), m_text.mid(8, 4), m_text.mid(12, 4)}.join(QLatin1Char('-'));
}

QString WrappedKey::wrap(const FilingKey& key, const TransferCode& code) {
  const QByteArray salt = sealing::randomBytes(kSaltBytes);
  return sealing::toBase64(salt + sealing::seal(wrappingKey(code, salt), key.bytes));
}

std::optional<FilingKey> WrappedKey::unwrap(const QString& blob, const TransferCode& code) {
  const std::optional<QByteArray> bytes = sealing::fromBase64(blob);
  if (!bytes || bytes->size() < kSaltBytes + 1) return std::nullopt;
  const QByteArray salt = bytes->left(kSaltBytes);
  const QByteArray sealed = bytes->mid(kSaltBytes);
  // Salt, nonce and tag take 16 + 24 + 16 bytes, so a blob under 56 bytes stops here or above.
  if (sealed.size() < sealing::kNonceBytes + sealing::kTagBytes) return std::nullopt;
  std::optional<QByteArray> plain = sealing::open(wrappingKey(code, salt), sealed);
  if (!plain || plain->size() != sealing::kKeyBytes) return std::nullopt;
  return FilingKey{*plain};
}

}  // namespace cartolan
