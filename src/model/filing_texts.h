// Sealed texts and name hashes under the filing key: what the filing sync
// sends so the service keeps category names, descriptions and note texts
// without being able to read them, and matches names by their hashes.
//
// A sealed text (an envelope) is the standard base64 of
//   [kind][0x00][24-byte nonce][ciphertext][16-byte Poly1305 tag]
// sealed with XChaCha20-Poly1305 under the sub-key of its kind, with no
// associated data. Kind 2: the plaintext is the text's UTF-8; kind 3 (notes
// only): the UTF-8 of the compact JSON {"t": text, "c": context label}. Every
// device reads and writes this form byte for byte. Older name envelopes, with
// no kind bytes and sealed under the filing key itself, are still opened.
//
// Opening never throws: a malformed, foreign, truncated or tampered envelope
// is none, and so is everything asked of a holder without a key.
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "model/filing_key.h"

namespace cartolan {

// The name as it is hashed: without surrounding white space, lower-cased
// (locale-free).
QString normaliseName(const QString& name);
// SHA-256 of the normalised name's UTF-8, as 64 lower-case hex digits.
QString unkeyedNameHash(const QString& name);

// Category names: sealed under the name key, hashed with the filing key.
class FilingNames {
 public:
  FilingNames() = default;
  explicit FilingNames(std::optional<FilingKey> key) : m_key(std::move(key)) {}

  bool hasKey() const { return m_key.has_value(); }
  // The filing key held, from which the description and note holders of the
  // same exchange are made.
  const std::optional<FilingKey>& key() const { return m_key; }
  // A kind-2 envelope under the name key; none without a key.
  std::optional<QString> seal(const QString& name) const;
  // The name of a current or an older name envelope; none otherwise.
  std::optional<QString> open(const QString& envelope) const;
  // HMAC-SHA256 of the normalised name keyed with the filing key itself, as
  // lower-case hex; without a key the unkeyed hash.
  QString hashOf(const QString& name) const;

 private:
  std::optional<FilingKey> m_key;
};

// The names holder of one sync exchange, shared by reference by its inbox,
// outbox and opening passes, so a key loaded once serves all of them.
class FilingNamesRef {
 public:
  // Holds no key until load(). The store is where load() reads the key.
  explicit FilingNamesRef(std::shared_ptr<FilingKeyStore> store);

  FilingNames names;

  // The current names hold a key.
  bool sealed() const { return names.hasKey(); }
  // Reads the key from the store and replaces `names` with a holder of it (or
  // of no key, when none is stored); gives the new holder.
  QCoro::Task<FilingNames> load();

 private:
  std::shared_ptr<FilingKeyStore> m_store;
};

// Category descriptions: kind-2 envelopes under the description key.
class FilingDescriptions {
 public:
  FilingDescriptions() = default;
  explicit FilingDescriptions(std::optional<FilingKey> key) : m_key(std::move(key)) {}

  std::optional<QString> seal(const QString& text) const;
  std::optional<QString> open(const QString& envelope) const;

 private:
  std::optional<FilingKey> m_key;
};

// An opened note text and its context label, if it had one.
struct OpenedNote {
  QString t;
  std::optional<QString> c;

  friend bool operator==(const OpenedNote&, const OpenedNote&) = default;
};

// Note texts under the note key: kind 2 without a context label, kind 3 with
// one (trimmed; a blank label counts as none).
class FilingNotes {
 public:
  FilingNotes() = default;
  explicit FilingNotes(std::optional<FilingKey> key) : m_key(std::move(key)) {}

  std::optional<QString> seal(const QString& text, const std::optional<QString>& context = std::nullopt) const;
  std::optional<OpenedNote> open(const QString& envelope) const;

 private:
  std::optional<FilingKey> m_key;
};

}  // namespace cartolan
