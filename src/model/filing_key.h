// The filing key: 32 random bytes made once on one device and carried to the
// user's other devices by a key ceremony or a transfer code. Category names,
// descriptions and note texts are sealed under sub-keys derived from it. It
// lives in the platform's secure storage, entry "cartolan_filing_key", as
// standard base64; signing out leaves it there.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

#include "model/secure_storage.h"

namespace cartolan {

struct FilingKey {
  QByteArray bytes;  // exactly 32

  // 32 bytes from the secure random source.
  static FilingKey generate();
  // Standard base64 with padding (44 characters).
  QString asBase64() const;
  // None for an empty text, one that is not strict base64, or one that does
  // not decode to exactly 32 bytes.
  static std::optional<FilingKey> fromBase64(const QString& text);

  friend bool operator==(const FilingKey&, const FilingKey&) = default;
};

// Sub-key labels: one sub-key per kind of sealed text.
inline const QString kNameKeyLabel = QStringLiteral("cartolan/key/v2/name");
inline const QString kDescriptionKeyLabel = QStringLiteral("cartolan/key/v2/desc");
inline const QString kNoteKeyLabel = QStringLiteral("cartolan/key/v2/note");

// HKDF-SHA256 of the key bytes with no salt and the label's UTF-8 as info: 32 bytes.
QByteArray deriveKey32(const QByteArray& keyBytes, const QString& label);

class FilingKeyStore {
 public:
  virtual ~FilingKeyStore() = default;
  // The stored key; none when there is none, it is unreadable or the store fails.
  virtual QCoro::Task<std::optional<FilingKey>> read() = 0;
  // True only when the store took the key and reading it back gives the same
  // key: a key announced as kept must still be there at the next start.
  virtual QCoro::Task<bool> write(FilingKey key) = 0;
};

class SecureFilingKeyStore final : public FilingKeyStore {
 public:
  static inline const QString kEntry = QStringLiteral("cartolan_filing_key");

  explicit SecureFilingKeyStore(SecureStorage storage = SecureStorage()) : m_storage(std::move(storage)) {}

  QCoro::Task<std::optional<FilingKey>> read() override;
  QCoro::Task<bool> write(FilingKey key) override;

 private:
  SecureStorage m_storage;
};

}  // namespace cartolan
