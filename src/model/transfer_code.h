// The transfer code: the fallback to the key ceremony for bringing the filing
// key to another device. The holding device makes a one-time code of 16
// symbols, wraps the key under it and leaves the wrapped key with the service
// (KeyRelay); the user types the code on the other device, which takes the
// wrapped key and unwraps it. The code never leaves the two screens.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

#include "model/filing_key.h"

namespace cartolan {

class TransferCode {
 public:
  // The 31 symbols of a code: digits 1-9 and capitals without I, L, O and U.
  static inline const QString kAlphabet = QStringLiteral("123456789ABCDEFGHJKMNPQRSTVWXYZ");
  static constexpr int kLength = 16;

  // 16 symbols from the secure random source, each equally likely.
  static TransferCode generate();
  // A typed code: any case, blanks and "-" anywhere, "I" and "L" read as
  // "1". None unless exactly 16 symbols of the alphabet remain.
  static std::optional<TransferCode> parse(const QString& typed);

  // The 16 symbols, upper case, without separators.
  const QString& text() const { return m_text; }
  // Four groups of four joined by "-": the form shown to the user.
  QString grouped() const;

  friend bool operator==(const TransferCode&, const TransferCode&) = default;

 private:
  explicit TransferCode(QString text) : m_text(std::move(text)) {}
  QString m_text;
};

inline size_t qHash(const TransferCode& code, size_t seed = 0) { return qHash(code.text(), seed); }

// The filing key wrapped under a transfer code: standard base64 of a 16-byte
// salt, a 24-byte nonce and the key sealed with XChaCha20-Poly1305 (88 bytes,
// 120 characters). The wrapping key is HKDF-SHA256 of the code's text with
// the salt and the label "cartolan/filing-key-transfer/v1".
struct WrappedKey {
  static QString wrap(const FilingKey& key, const TransferCode& code);
  // The key; none for a blob that does not decode, is too short, was wrapped
  // under another code or damaged, or does not hold exactly 32 bytes.
  static std::optional<FilingKey> unwrap(const QString& blob, const TransferCode& code);
};

}  // namespace cartolan
