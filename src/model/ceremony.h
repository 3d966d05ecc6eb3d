// The cryptography of the key ceremony, which hands a 32-byte secret (the
// filing key, or the note sub-key for a reader of notes only) from the device
// that holds it (the granter) to one that wants it (the joiner) through a
// relay that sees only public values and one sealed blob.
//
// The joiner commits to its X25519 public key before it sees the granter's;
// both sides derive a session key from the shared secret and a transcript of
// everything exchanged, and show the same six-digit comparison number, which
// the user confirms on both screens before the granter seals the secret under
// the session key. Every step gives none in place of throwing; the run that
// drives the relay treats each none as interference and stops.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "model/filing_key.h"

namespace cartolan {

enum class CeremonyPurpose { keyring, note };

// The purpose's fixed text, sent to the relay and mixed into the transcript.
QString purposeText(CeremonyPurpose purpose);

// One side's X25519 key pair, fresh for every ceremony and never stored.
struct CeremonyParty {
  QByteArray privateKey;  // 32 bytes
  QByteArray publicKey;   // 32 bytes

  static CeremonyParty generate();
  // The X25519 secret shared with a peer; none for a peer key that is not 32
  // bytes or a failed agreement.
  std::optional<QByteArray> sharedSecret(const QByteArray& peerPublic) const;
};

// What a successful agreement gives both sides.
class CeremonyAgreement {
 public:
  CeremonyAgreement(QString number, QByteArray sessionKey)
      : m_number(std::move(number)), m_sessionKey(std::move(sessionKey)) {}

  // Exactly six decimal digits.
  const QString& number() const { return m_number; }
  const QByteArray& sessionKey() const { return m_sessionKey; }

  // The secret sealed under the session key: base64 of nonce, ciphertext and
  // tag (72 bytes, 96 characters for a 32-byte secret).
  QString seal(const QByteArray& secret) const;
  // The 32 bytes of a blob sealed under this session key; none otherwise.
  std::optional<QByteArray> open(const QString& blob) const;

 private:
  QString m_number;
  QByteArray m_sessionKey;
};

class CeremonyJoiner {
 public:
  CeremonyJoiner(CeremonyParty party, CeremonyPurpose purpose) : m_party(std::move(party)), m_purpose(purpose) {}

  const CeremonyParty& party() const { return m_party; }
  // What the joiner sends first: the commitment to its public key.
  QByteArray commitment() const;
  std::optional<CeremonyAgreement> agree(const QString& sessionId, const QByteArray& granterPublic) const;

 private:
  CeremonyParty m_party;
  CeremonyPurpose m_purpose;
};

class CeremonyGranter {
 public:
  CeremonyGranter(CeremonyParty party, CeremonyPurpose purpose, QString sessionId, QByteArray commitment)
      : m_party(std::move(party)),
        m_purpose(purpose),
        m_sessionId(std::move(sessionId)),
        m_commitment(std::move(commitment)) {}

  const CeremonyParty& party() const { return m_party; }
  // None when the revealed key does not match the commitment received earlier.
  std::optional<CeremonyAgreement> agree(const QByteArray& joinerPublic) const;

 private:
  CeremonyParty m_party;
  CeremonyPurpose m_purpose;
  QString m_sessionId;
  QByteArray m_commitment;
};

// The ceremony's steps, shared by both sides.
struct Ceremony {
  // SHA-256 of the commitment label and the joiner's public key.
  static QByteArray commitment(const QByteArray& joinerPublic);
  // SHA-256 of the label, the purpose text, the session id and the two keys,
  // each preceded by its length as two big-endian bytes.
  static QByteArray transcript(CeremonyPurpose purpose, const QString& sessionId, const QByteArray& joinerPublic,
                               const QByteArray& granterPublic);
  // HKDF-SHA256 (salt: the transcript; info: the session-key label) of a
  // 32-byte shared secret that is not all zero; none otherwise.
  static std::optional<QByteArray> sessionKey(const QByteArray& sharedSecret, const QByteArray& transcript);
  // The first four bytes of SHA-256(number label + transcript), big-endian,
  // modulo 1,000,000, as six digits with leading zeros.
  static QString number(const QByteArray& transcript);
  // "012345" as "012 345".
  static QString grouped(const QString& number);
  // What a ceremony of `purpose` hands over for `key`: the key's own bytes, or
  // the note sub-key.
  static QByteArray secretFor(const FilingKey& key, CeremonyPurpose purpose);
};

}  // namespace cartolan
