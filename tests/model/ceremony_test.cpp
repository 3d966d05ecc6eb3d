// The key ceremony's cryptography: both sides reach the same number and
// session key, the transcript binds every field, and each kind of
// interference (a wrong commitment, a degenerate key, a foreign or short
// blob) ends in none.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QtEndian>

#include "model/ceremony.h"
#include "model/ceremony_labels.h"
#include "model/sealing.h"
#include "support/qt_printers.h"

namespace cartolan {
namespace {

const QString kSession = QStringLiteral("ses-7f3a");

// A party from fixed private bytes, so every number in these tests is the same on every run.
CeremonyParty fixedParty(char fill) {
  // X25519 overrides a few bits of the first and last private byte, but the bytes between keep
  // their fill, so parties with different fills have different keys. The public key is derived,
  // not made up, so agree() works on a fixed party as on a generated one.
  const QByteArray privateKey(32, fill);
  return CeremonyParty{privateKey, sealing::x25519Public(privateKey)};
}

TEST(Ceremony, JoinerAndGranterAgreeAndTheSecretCrosses) {
  for (const CeremonyPurpose purpose : {CeremonyPurpose::keyring, CeremonyPurpose::note}) {
    // The order matters: the granter takes the joiner's commitment when it is made, before it sees
    // the joiner's key. The key itself reaches it only in agree(), which checks it against that
    // commitment.
    const CeremonyJoiner joiner(CeremonyParty::generate(), purpose);
    const CeremonyGranter granter(CeremonyParty::generate(), purpose, kSession, joiner.commitment());
    EXPECT_EQ(joiner.party().publicKey.size(), 32);
    EXPECT_EQ(joiner.commitment().size(), 32);

    const std::optional<CeremonyAgreement> granted = granter.agree(joiner.party().publicKey);
    const std::optional<CeremonyAgreement> joined = joiner.agree(kSession, granter.party().publicKey);
    ASSERT_TRUE(granted.has_value());
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(granted->number(), joined->number());
    EXPECT_EQ(granted->sessionKey(), joined->sessionKey());
    EXPECT_EQ(granted->number().size(), 6);

    const FilingKey key = FilingKey::generate();
    const QString blob = granted->seal(Ceremony::secretFor(key, purpose));
    // 96 base64 characters without padding hold 72 bytes (96 / 4 * 3): the 32-byte secret and 40
    // bytes that sealing adds.
    EXPECT_EQ(blob.size(), 96);
    EXPECT_EQ(joined->open(blob), Ceremony::secretFor(key, purpose));
  }
}

TEST(Ceremony, EveryTranscriptFieldChangesTheNumber) {
  // Fixed keys matter here: there are only a million numbers, so with random keys two different
  // transcripts would now and then share one and fail the test.
  const QByteArray joinerKey = fixedParty(1).publicKey;
  const QByteArray granterKey = fixedParty(2).publicKey;
  const QString base = Ceremony::number(Ceremony::transcript(CeremonyPurpose::keyring, kSession, joinerKey, granterKey));
  // Each entry differs from the base in one field, except the last, which has the same two keys in
  // each other's place: the transcript must bind who is joiner and who is granter, not just the
  // pair of keys.
  const struct {
    const char* name;
    QByteArray transcript;
  } changed[] = {
      {"purpose", Ceremony::transcript(CeremonyPurpose::note, kSession, joinerKey, granterKey)},
      {"session id", Ceremony::transcript(CeremonyPurpose::keyring, kSession + QStringLiteral("x"), joinerKey, granterKey)},
      {"joiner key", Ceremony::transcript(CeremonyPurpose::keyring, kSession, fixedParty(3).publicKey, granterKey)},
      {"granter key", Ceremony::transcript(CeremonyPurpose::keyring, kSession, joinerKey, fixedParty(3).publicKey)},
      {"keys swapped", Ceremony::transcript(CeremonyPurpose::keyring, kSession, granterKey, joinerKey)},
  };
  for (const auto& c : changed) EXPECT_NE(Ceremony::number(c.transcript), base) << c.name;
}

TEST(Ceremony, NumbersBelowOneHundredThousandKeepSixDigits) {
  // Look for a transcript whose number is small; one in ten is.
  QByteArray transcript;
  QString number;
  // The empty number lets the loop start, and the first one with a leading zero ends it. The
  // transcripts are hashes of "0", "1", "2" and so on, so the search takes the same path on every
  // run.
  for (int i = 0; i < 1000 && !number.startsWith(QLatin1Char('0')); ++i) {
    transcript = sealing::sha256(QByteArray::number(i));
    number = Ceremony::number(transcript);
  }
  ASSERT_TRUE(number.startsWith(QLatin1Char('0')));
  // Works the number out again without Ceremony::number(): SHA-256 over the label and then the
  // transcript, of which the first four bytes are read as a big-endian integer and reduced to six
  // digits. Bytes 00 0F 42 41 are 1000001, which leaves 1 and is shown as 000001.
  const QByteArray digest = QCryptographicHash::hash(QByteArray(ceremony_labels::kNumber) + transcript,
                                                     QCryptographicHash::Sha256);
  const quint32 value = qFromBigEndian<quint32>(digest.constData()) % 1'000'000u;
  EXPECT_LT(value, 100'000u);
  EXPECT_EQ(number, QStringLiteral("%1").arg(value, 6, 10, QLatin1Char('0')));
  EXPECT_EQ(Ceremony::grouped(QStringLiteral("012345")), QStringLiteral("012 345"));
  EXPECT_EQ(Ceremony::grouped(number), number.left(3) + QLatin1Char(' ') + number.mid(3));
}

TEST(Ceremony, InterferenceEndsInNone) {
  const CeremonyJoiner joiner(fixedParty(1), CeremonyPurpose::keyring);
  const CeremonyJoiner other(fixedParty(4), CeremonyPurpose::keyring);
  const CeremonyParty granterParty = fixedParty(2);

  // A commitment to another key: the revealed key does not match it.
  EXPECT_FALSE(CeremonyGranter(granterParty, CeremonyPurpose::keyring, kSession, other.commitment())
                   .agree(joiner.party().publicKey)
                   .has_value());
  // A peer key of all zeros, on either side, also behind a matching commitment.
  const QByteArray zeros(32, '\0');
  EXPECT_FALSE(joiner.agree(kSession, zeros).has_value());
  // The commitment is made from the same bytes as the revealed key, so a mismatch cannot be what
  // refuses it here.
  EXPECT_FALSE(CeremonyGranter(granterParty, CeremonyPurpose::keyring, kSession, Ceremony::commitment(zeros))
                   .agree(zeros)
                   .has_value());
  // Calls sessionKey() directly, so it has to refuse without agree() in front of it. The second
  // input is one byte short and not zero, so only its length is wrong.
  EXPECT_FALSE(Ceremony::sessionKey(zeros, sealing::sha256("t")).has_value());
  EXPECT_FALSE(Ceremony::sessionKey(QByteArray(31, 'x'), sealing::sha256("t")).has_value());
  // Peer keys of the wrong length.
  EXPECT_FALSE(joiner.agree(kSession, QByteArray(31, 'x')).has_value());
  EXPECT_FALSE(joiner.agree(kSession, QByteArray(33, 'x')).has_value());

  // Both agreements use the same session and granter key; only the joiner differs, and that must
  // be enough to keep one from opening the other's blob.
  const CeremonyAgreement ours = joiner.agree(kSession, granterParty.publicKey).value();
  const CeremonyAgreement theirs = other.agree(kSession, granterParty.publicKey).value();
  const QByteArray secret(32, 's');
  EXPECT_EQ(ours.open(ours.seal(secret)), secret);
  EXPECT_EQ(ours.open(theirs.seal(secret)), std::nullopt) << "another session key";
  // Only a secret of exactly 32 bytes survives the round trip; one byte fewer or more gives none,
  // not a cut or padded key.
  EXPECT_EQ(ours.open(ours.seal(QByteArray(31, 's'))), std::nullopt) << "31 bytes";
  EXPECT_EQ(ours.open(ours.seal(QByteArray(33, 's'))), std::nullopt) << "33 bytes";
  QString damaged = ours.seal(secret);
  damaged[3] = QLatin1Char('#');
  EXPECT_EQ(ours.open(damaged), std::nullopt) << "not base64";
  // This is valid base64, but 39 bytes is one less than the 40 that sealing adds, so there is no
  // room even for an empty secret.
  EXPECT_EQ(ours.open(QString::fromLatin1(QByteArray(39, 'x').toBase64())), std::nullopt) << "too short";
}

TEST(Ceremony, SecretForGivesTheKeyOrTheNoteSubKey) {
  const FilingKey key = FilingKey::generate();
  EXPECT_EQ(Ceremony::secretFor(key, CeremonyPurpose::keyring), key.bytes);
  // For a note, the other side gets a key derived from the filing key under the note label, and
  // the next check makes sure that it is not the filing key itself.
  EXPECT_EQ(Ceremony::secretFor(key, CeremonyPurpose::note), deriveKey32(key.bytes, kNoteKeyLabel));
  EXPECT_NE(Ceremony::secretFor(key, CeremonyPurpose::note), key.bytes);
}

TEST(Ceremony, LabelsAndPurposeTextsAreDistinctAscii) {
  // The number is a hash of a label followed by the transcript, so equal labels would let values
  // made for different uses coincide.
  const QList<QByteArray> texts{ceremony_labels::kCommitment, ceremony_labels::kTranscript, ceremony_labels::kNumber,
                                ceremony_labels::kSessionKey, ceremony_labels::kKeyringPurpose,
                                ceremony_labels::kNotePurpose};
  for (qsizetype i = 0; i < texts.size(); ++i) {
    // The bounds leave out the space, control characters and everything beyond ASCII, whether char
    // is signed or not.
    for (const char c : texts.at(i)) EXPECT_TRUE(c > 0x20 && c < 0x7f) << texts.at(i).toStdString();
    // Starting at i + 1 compares each pair once and no text with itself: 15 pairs for the six
    // texts.
    for (qsizetype j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts.at(i), texts.at(j));
  }
  EXPECT_EQ(purposeText(CeremonyPurpose::keyring), QString::fromLatin1(ceremony_labels::kKeyringPurpose));
  EXPECT_EQ(purposeText(CeremonyPurpose::note), QString::fromLatin1(ceremony_labels::kNotePurpose));
}

}  // namespace
}  // namespace cartolan
