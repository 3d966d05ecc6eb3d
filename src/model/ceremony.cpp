/*
 * Takes both devices from their X25519 key pairs to one session key and one comparison number, and
 * seals the handed-over secret under that key. Both sides finish in the same helper: it hashes the
 * exchange into a transcript, derives the session key from the shared secret and the transcript,
 * and the number from the transcript alone. The two sides therefore agree only if they feed in the
 * same purpose, session id and public keys, in the same order. A refused key or a missing shared
 * secret ends as an empty optional.
 */
#include "model/ceremony.h"

#include <QtEndian>

#include "model/ceremony_labels.h"
#include "model/sealing.h"

namespace cartolan {

namespace {

// A field of the transcript: the low 16 bits of its length, big-endian, then the bytes.
void appendField(QByteArray& into, const QByteArray& field) {
  // The prefix marks where a field ends, so for fields under 64 KiB, shifting bytes from one field
  // to its neighbour changes the hash. A 32-byte key is preceded by 0x00 0x20.
  const auto length = quint16(field.size() & 0xffff);
  into.append(char(length >> 8)).append(char(length & 0xff)).append(field);
}

std::optional<CeremonyAgreement> agreement(const std::optional<QByteArray>& shared, CeremonyPurpose purpose,
                                           const QString& sessionId, const QByteArray& joinerPublic,
                                           const QByteArray& granterPublic) {
  if (!shared) return std::nullopt;
  const QByteArray transcript = Ceremony::transcript(purpose, sessionId, joinerPublic, granterPublic);
  std::optional<QByteArray> key = Ceremony::sessionKey(*shared, transcript);
  if (!key) return std::nullopt;
  return CeremonyAgreement(Ceremony::number(transcript), *key);
}

}  // namespace

QString purposeText(CeremonyPurpose purpose) {
  return QString::fromLatin1(purpose == CeremonyPurpose::keyring ? ceremony_labels::kKeyringPurpose
                                                                 : ceremony_labels::kNotePurpose);
}

CeremonyParty CeremonyParty::generate() {
  CeremonyParty party;
  party.privateKey = sealing::randomBytes(sealing::kKeyBytes);
  party.publicKey = sealing::x25519Public(party.privateKey);
  return party;
}

std::optional<QByteArray> CeremonyParty::sharedSecret(const QByteArray& peerPublic) const {
  return sealing::x25519(privateKey, peerPublic);
}

QString CeremonyAgreement::seal(const QByteArray& secret) const {
  return sealing::toBase64(sealing::seal(m_sessionKey, secret));
}

std::optional<QByteArray> CeremonyAgreement::open(const QString& blob) const {
  const std::optional<QByteArray> bytes = sealing::fromBase64(blob);
  if (!bytes) return std::nullopt;
  std::optional<QByteArray> secret = sealing::open(m_sessionKey, *bytes);
  // A blob can open correctly and still hold something of another length; that is no key and is
  // turned away too.
  if (!secret || secret->size() != sealing::kKeyBytes) return std::nullopt;
  return secret;
}

QByteArray CeremonyJoiner::commitment() const { return Ceremony::commitment(m_party.publicKey); }

std::optional<CeremonyAgreement> CeremonyJoiner::agree(const QString& sessionId, const QByteArray& granterPublic) const {
  return agreement(m_party.sharedSecret(granterPublic), m_purpose, sessionId, m_party.publicKey, granterPublic);
}

std::optional<CeremonyAgreement> CeremonyGranter::agree(const QByteArray& joinerPublic) const {
  // This check comes before any agreement: the joiner was bound to its key before it saw the
  // granter's, so it cannot choose one afterwards to steer the number.
  if (!sealing::sameBytes(Ceremony::commitment(joinerPublic), m_commitment)) return std::nullopt;
  // The joiner's key goes first here too, although it is the peer's, so that both sides hash the
  // same transcript.
  return agreement(m_party.sharedSecret(joinerPublic), m_purpose, m_sessionId, joinerPublic, m_party.publicKey);
}

QByteArray Ceremony::commitment(const QByteArray& joinerPublic) {
  return sealing::sha256(QByteArray(ceremony_labels::kCommitment) + joinerPublic);
}

QByteArray Ceremony::transcript(CeremonyPurpose purpose, const QString& sessionId, const QByteArray& joinerPublic,
                                const QByteArray& granterPublic) {
  QByteArray fields;
  appendField(fields, QByteArray(ceremony_labels::kTranscript));
  appendField(fields, purposeText(purpose).toUtf8());
  appendField(fields, sessionId.toUtf8());
  appendField(fields, joinerPublic);
  appendField(fields, granterPublic);
  return sealing::sha256(fields);
}

std::optional<QByteArray> Ceremony::sessionKey(const QByteArray& sharedSecret, const QByteArray& transcript) {
  if (sharedSecret.size() != sealing::kKeyBytes || sharedSecret.count('\0') == sharedSecret.size())
    return std::nullopt;  // all zero: the peer's key was degenerate
  // With the transcript as salt, a difference in any exchanged value gives the two sides different
  // session keys.
  return sealing::hkdfSha256(transcript, sharedSecret, QByteArray(ceremony_labels::kSessionKey), sealing::kKeyBytes);
}

QString Ceremony::number(const QByteArray& transcript) {
  const QByteArray digest = sealing::sha256(QByteArray(ceremony_labels::kNumber) + transcript);
  // Leading bytes 00 0F 42 45 read as 1,000,005, which leaves 5 and is shown as "000005".
  const quint32 value = qFromBigEndian<quint32>(digest.constData());
  return QStringLiteral("%1").arg(value % 1'000'000u, 6, 10, QLatin1Char('0'));
}

QString Ceremony::grouped(const QString& number) { return number.left(3) + QLatin1Char(' ') + number.mid(3); }

QByteArray Ceremony::secretFor(const FilingKey& key, CeremonyPurpose purpose) {
  if (purpose == CeremonyPurpose::keyring) return key.bytes;
  return deriveKey32(key.bytes, kNoteKeyLabel);
}

}  // namespace cartolan
