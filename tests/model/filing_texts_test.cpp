// The filing key and sealed texts: HKDF against RFC 5869 and anchors computed
// apart from this code, envelopes assembled by hand with libsodium, damaged
// and foreign envelopes, the holders without a key, and the key's store in a
// real (private) keyring.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

#include <memory>

#include "model/filing_key.h"
#include "model/filing_texts.h"
#include "model/sealing.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/test_keyring.h"

namespace cartolan {
namespace {

using test::runTask;
using test::TestKeyring;

// Expected digests are written as hex text in the tests and decoded here.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Values from 0x80 up go through the cast to char and keep their bit pattern. The end is
// exclusive, so byteRange(0xb0, 0x100) yields 80 bytes and its last one is 0xff.
QByteArray byteRange(int from, int to) {  // from..to-1
  QByteArray bytes;
  for (int b = from; b < to; ++b) bytes.append(char(b));
  return bytes;
}

// The key 00 01 … 1f, whose sub-keys and hashes were computed with Python's
// hmac and hashlib.
FilingKey anchorKey() { return FilingKey{byteRange(0, 32)}; }

// XChaCha20-Poly1305 by hand: nonce, then libsodium's ciphertext and tag.
QByteArray sealByHand(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext) {
  // Room for the ciphertext, which is as long as the plaintext, plus the 16-byte Poly1305 tag:
  // "Tax" needs 3 + 16 = 19 bytes.
  QByteArray out(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, Qt::Uninitialized);
  unsigned long long written = 0;
  // No additional data goes in. Passing some here would change the tag, and the holders, which are
  // expected to open these envelopes, would refuse them.
  crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data()), &written,
                                             reinterpret_cast<const unsigned char*>(plaintext.constData()),
                                             plaintext.size(), nullptr, 0, nullptr,
                                             reinterpret_cast<const unsigned char*>(nonce.constData()),
                                             reinterpret_cast<const unsigned char*>(key.constData()));
  return nonce + out;
}

// The reverse of sealByHand, for reading what a holder sealed without going through its open().
// The input must hold at least 40 bytes, the 24-byte nonce and the 16-byte tag, and must not carry
// the two leading envelope bytes.
std::optional<QByteArray> openByHand(const QByteArray& key, const QByteArray& sealed) {
  QByteArray out(sealed.size() - 24 - 16, Qt::Uninitialized);
  unsigned long long written = 0;
  // The nonce is read from the first 24 bytes and the ciphertext with its tag from the rest. A
  // non-zero result means the tag did not match, so the contents of the buffer are not returned.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data()), &written, nullptr,
                                                 reinterpret_cast<const unsigned char*>(sealed.constData()) + 24,
                                                 sealed.size() - 24, nullptr, 0,
                                                 reinterpret_cast<const unsigned char*>(sealed.constData()),
                                                 reinterpret_cast<const unsigned char*>(key.constData())) != 0)
    return std::nullopt;
  return out;
}

// Puts the kind byte and a second byte before the sealed body and encodes the whole as base64.
// Both bytes are free to choose, so the tests can build envelopes that seal() would not produce.
QString envelope(char kind, char second, const QByteArray& body) {
  QByteArray bytes;
  bytes.append(kind).append(second);
  return QString::fromLatin1((bytes + body).toBase64());
}

// Exactly the 24 bytes XChaCha20 takes, 0x40 to 0x57. Keeping it fixed makes the hand-built
// envelopes the same on every run.
const QByteArray kNonce = byteRange(0x40, 0x40 + 24);

TEST(Hkdf, GivesTheRfc5869TestCasesAndTheSubKeyAnchor) {
  // The lengths make the expansion run past one 32-byte SHA-256 block: 42 takes two blocks and 82
  // takes three, the last one cut to 18 bytes. The 80-byte salt of the second case is longer than
  // the 64-byte HMAC block, so it is hashed before use. The third case has neither salt nor info.
  const struct {
    QByteArray salt, inputKey, info;
    int length;
    QByteArray output;
  } cases[] = {
      {byteRange(0, 13), QByteArray(22, 0x0b), byteRange(0xf0, 0xfa), 42,
       hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865")},
      {byteRange(0x60, 0xb0), byteRange(0, 0x50), byteRange(0xb0, 0x100), 82,
       hex("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600"
           "c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87")},
      {QByteArray(), QByteArray(22, 0x0b), QByteArray(), 42,
       hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sealing::hkdfSha256(c.salt, c.inputKey, c.info, c.length).toHex(), c.output.toHex());

  // Pins the label together with the derivation. If either changed, texts sealed under the old
  // sub-key would no longer open.
  EXPECT_EQ(deriveKey32(anchorKey().bytes, kNameKeyLabel).toHex(),
            QByteArray("6463dc61fec9a5ad7fab10e441342981613271591a4319a8b4a54ca7ce683af2"));
}

TEST(NameHash, NormalisesAndIsKeyedByTheFilingKeyItself) {
  // Only the ends are trimmed; the space inside the name stays, and letters are lowered.
  EXPECT_EQ(normaliseName(QStringLiteral("  \tTax Returns \n")), QStringLiteral("tax returns"));
  EXPECT_EQ(unkeyedNameHash(QStringLiteral(" Tax ")),
            QStringLiteral("1ffc0406b9891fcd265a225e83a668fa045f1282588f80c8d11c029bad156d85"));
  // A holder without a key still hashes, falling back to the unkeyed hash, although it cannot seal
  // or open.
  EXPECT_EQ(FilingNames().hashOf(QStringLiteral(" Tax ")), unkeyedNameHash(QStringLiteral("tax")));
  const FilingNames keyed(anchorKey());
  EXPECT_EQ(keyed.hashOf(QStringLiteral(" Tax ")),
            QStringLiteral("cd26fbbd6a974ebb2f349ec6afd74292cd6b94370ddda20358ce99443746a18b"));
  // Normalising comes before the keyed hash too, so spellings that differ in case meet in one
  // hash.
  EXPECT_EQ(keyed.hashOf(QStringLiteral("TAX")), keyed.hashOf(QStringLiteral("tax")));
}

TEST(FilingKey, TravelsAsBase64OfExactly32Bytes) {
  const FilingKey key = FilingKey::generate();
  EXPECT_EQ(key.bytes.size(), 32);
  EXPECT_NE(key, FilingKey::generate());
  // 32 bytes are ten groups of three and two bytes over, so 11 groups of four characters, the last
  // ending in one "=".
  EXPECT_EQ(key.asBase64().size(), 44);
  EXPECT_EQ(FilingKey::fromBase64(key.asBase64()), key);

  // Qt's base64 decoder skips foreign characters by default, so a stray one has to be refused
  // explicitly rather than dropped.
  QString damaged = key.asBase64();
  damaged[5] = QLatin1Char('*');
  // Keys of 31 and 33 bytes also encode to 44 characters, so the length of the text cannot tell
  // them from a real key; the decoded size must be checked. Chopping one character removes the "="
  // padding, and the last text has a non-ASCII character after an otherwise whole key.
  for (const QString& text : {QString(), QString::fromLatin1(QByteArray(31, 'k').toBase64()),
                              QString::fromLatin1(QByteArray(33, 'k').toBase64()), damaged,
                              key.asBase64().chopped(1), key.asBase64() + QStringLiteral("\u00e9")})
    EXPECT_FALSE(FilingKey::fromBase64(text).has_value()) << text.toStdString();
}

TEST(FilingEnvelope, AnEnvelopeAssembledByHandOpens) {
  const QByteArray nameKey = deriveKey32(anchorKey().bytes, kNameKeyLabel);
  const QString sealed = envelope(2, 0, sealByHand(nameKey, kNonce, QStringLiteral("Steuer \u00e9 2024").toUtf8()));
  EXPECT_EQ(FilingNames(anchorKey()).open(sealed), QStringLiteral("Steuer \u00e9 2024"));

  const QByteArray descriptionKey = deriveKey32(anchorKey().bytes, kDescriptionKeyLabel);
  EXPECT_EQ(FilingDescriptions(anchorKey()).open(envelope(2, 0, sealByHand(descriptionKey, kNonce, "Receipts"))),
            QStringLiteral("Receipts"));
  // Here "c" stands before "t", while seal() writes "t" first: opening must not depend on the
  // order of the JSON members.
  const QByteArray noteKey = deriveKey32(anchorKey().bytes, kNoteKeyLabel);
  EXPECT_EQ(FilingNotes(anchorKey()).open(envelope(3, 0, sealByHand(noteKey, kNonce, R"({"c":"p. 4","t":"Hi"})"))),
            (OpenedNote{QStringLiteral("Hi"), QStringLiteral("p. 4")}));
}

TEST(FilingEnvelope, DamagedOrForeignEnvelopesOpenToNone) {
  const FilingKey key = anchorKey();
  const QByteArray nameKey = deriveKey32(key.bytes, kNameKeyLabel);
  const QByteArray body = sealByHand(nameKey, kNonce, "Tax");
  QByteArray lastChanged = body;
  // Flips the lowest bit of the last byte, which belongs to the tag; the ciphertext itself stays
  // intact.
  lastChanged[lastChanged.size() - 1] = char(lastChanged.back() ^ 1);
  const QByteArray descriptionKey = deriveKey32(key.bytes, kDescriptionKeyLabel);
  // Holds a well-formed note under the description's own sub-key, so the kind byte is the only
  // reason left for the descriptions to refuse it.
  const QString kindThree = envelope(3, 0, sealByHand(descriptionKey, kNonce, R"({"t":"x","c":"y"})"));
  const QString good = envelope(2, 0, body);

  // Each row departs from the good envelope in one respect. The shortest possible envelope has 2 +
  // 24 + 16 = 42 bytes, so 2 + 39 = 41 falls one short. In the base64 row "!" replaces the
  // character at index 10, which keeps the length unchanged.
  const struct {
    const char* name;
    QString envelope;
  } names[] = {
      {"byte 1 not 0", envelope(2, 1, body)},
      {"kind 4", envelope(4, 0, body)},
      {"last byte changed", envelope(2, 0, lastChanged)},
      {"41 bytes", envelope(2, 0, body.left(39))},
      {"another key", FilingNames(FilingKey::generate()).seal(QStringLiteral("Tax")).value()},
      {"not base64", good.left(10) + QStringLiteral("!") + good.mid(11)},
      {"empty", QString()},
  };
  const FilingNames holder(key);
  // The undamaged envelope has to open first; otherwise the refusals below would prove nothing
  // about the damage.
  ASSERT_EQ(holder.open(good), QStringLiteral("Tax"));
  for (const auto& c : names) EXPECT_EQ(holder.open(c.envelope), std::nullopt) << c.name;

  EXPECT_EQ(FilingDescriptions(key).open(kindThree), std::nullopt) << "kind 3 is for notes only";
  EXPECT_EQ(FilingDescriptions(key).open(good), std::nullopt) << "a name does not open as a description";
  EXPECT_EQ(FilingNotes(key).open(envelope(4, 0, sealByHand(deriveKey32(key.bytes, kNoteKeyLabel), kNonce, "x"))),
            std::nullopt);
  // Kind 3 whose text is not the JSON of a note.
  const QByteArray noteKey = deriveKey32(key.bytes, kNoteKeyLabel);
  // In turn: no JSON at all, an object without "t", a "t" that is not a string, and an array in
  // place of an object. All four are sealed correctly, so the refusal comes from reading the note
  // and not from the tag.
  for (const char* plaintext : {"just text", R"({"c":"y"})", R"({"t":5})", "[\"t\"]"})
    EXPECT_EQ(FilingNotes(key).open(envelope(3, 0, sealByHand(noteKey, kNonce, plaintext))), std::nullopt)
        << plaintext;
  // A sealed text that is not UTF-8.
  EXPECT_EQ(holder.open(envelope(2, 0, sealByHand(nameKey, kNonce, QByteArray("caf\xc3 ", 5)))), std::nullopt);
}

TEST(FilingEnvelope, AnOlderNameEnvelopeOpensThroughTheNamesOnly) {
  const FilingKey key = anchorKey();
  // The older form has no kind bytes and is sealed with the filing key itself instead of a
  // sub-key. Its first decoded byte is the nonce's 0x40, which is not a kind used in these tests.
  const QString older = QString::fromLatin1(sealByHand(key.bytes, kNonce, "Old name").toBase64());
  EXPECT_EQ(FilingNames(key).open(older), QStringLiteral("Old name"));
  EXPECT_EQ(FilingDescriptions(key).open(older), std::nullopt);
  EXPECT_EQ(FilingNotes(key).open(older), std::nullopt);
}

TEST(FilingEnvelope, SealsFreshlyAndOpensWhatItSealed) {
  const FilingKey key = FilingKey::generate();
  const FilingNames names(key);
  const QString first = names.seal(QStringLiteral("Tax")).value();
  const QString second = names.seal(QStringLiteral("Tax")).value();
  // Sealing the same name twice gives different texts, so sealed names cannot be compared for
  // equality; hashOf serves for that.
  EXPECT_NE(first, second);
  EXPECT_EQ(names.open(first), QStringLiteral("Tax"));
  EXPECT_EQ(names.open(second), QStringLiteral("Tax"));
  const QByteArray bytes = QByteArray::fromBase64(first.toLatin1());
  EXPECT_EQ(bytes.size(), 2 + 24 + 3 + 16);
  // The length is given because the literal contains a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(bytes.left(2), QByteArray("\x02\x00", 2));
  // An empty text is sealed like any other and gives the 42-byte minimum: header, nonce and tag.
  EXPECT_EQ(QByteArray::fromBase64(FilingDescriptions(key).seal(QString()).value().toLatin1()).size(), 42);

  const FilingDescriptions descriptions(key);
  // A leading byte order mark and a trailing newline must come back unchanged. A UTF-8 decoder
  // that strips the mark would fail here.
  EXPECT_EQ(descriptions.open(descriptions.seal(QStringLiteral("\ufeffReceipts\n")).value()),
            QStringLiteral("\ufeffReceipts\n"));
}

TEST(FilingEnvelope, NotesCarryATrimmedContextLabelInKindThree) {
  const FilingKey key = FilingKey::generate();
  const FilingNotes notes(key);
  const QByteArray noteKey = deriveKey32(key.bytes, kNoteKeyLabel);
  // Outer spaces, quotes and a newline show that the note's text is kept as typed, unlike its
  // context label, and is escaped properly inside the JSON.
  const QString text = QStringLiteral("  a \"quote\"\n");

  // A missing label and one of blanks only count as the same: the note is sealed as plain text in
  // kind 2 and opens with no context.
  for (const std::optional<QString>& blank : {std::optional<QString>(), std::optional<QString>(QStringLiteral(" \t"))}) {
    const QString sealed = notes.seal(text, blank).value();
    EXPECT_EQ(QByteArray::fromBase64(sealed.toLatin1()).at(0), 2);
    EXPECT_EQ(notes.open(sealed), (OpenedNote{text, std::nullopt}));
  }

  const QString withContext = notes.seal(text, QStringLiteral("  Chapter 3 ")).value();
  const QByteArray bytes = QByteArray::fromBase64(withContext.toLatin1());
  EXPECT_EQ(bytes.at(0), 3);
  // Compares the exact plaintext, compact and with "t" first. A QJsonObject sorts its keys and
  // would write "c" first.
  EXPECT_EQ(openByHand(noteKey, bytes.mid(2)), QByteArray(R"({"t":"  a \"quote\"\n","c":"Chapter 3"})"));
  EXPECT_EQ(notes.open(withContext), (OpenedNote{text, QStringLiteral("Chapter 3")}));
}

TEST(FilingEnvelope, HoldersWithoutAKeySealAndOpenNothing) {
  // Sealed by a holder with a key, so the names holder below is given a genuine envelope and fails
  // only for lack of that key.
  const QString sealed = FilingNames(anchorKey()).seal(QStringLiteral("Tax")).value();
  EXPECT_EQ(FilingNames().seal(QStringLiteral("Tax")), std::nullopt);
  EXPECT_EQ(FilingNames().open(sealed), std::nullopt);
  EXPECT_EQ(FilingDescriptions().seal(QStringLiteral("x")), std::nullopt);
  EXPECT_EQ(FilingDescriptions().open(sealed), std::nullopt);
  EXPECT_EQ(FilingNotes().seal(QStringLiteral("x"), QStringLiteral("c")), std::nullopt);
  EXPECT_EQ(FilingNotes().open(sealed), std::nullopt);
}

// GoogleTest builds a new fixture object for each test, so each one gets its own service name and
// sees no entry left by another. A failed ASSERT in SetUp keeps the test body from running.
class FilingKeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestKeyring::start()); }
  QString m_service = TestKeyring::freshService();
};

TEST_F(FilingKeyStoreTest, AKeyWrittenIsReadBackByANewStore) {
  // Every step builds its own store and storage, so the key read back must have come from the
  // keyring and not from an object's memory.
  EXPECT_EQ(runTask(SecureFilingKeyStore(SecureStorage(m_service)).read()), std::nullopt);
  const FilingKey key = FilingKey::generate();
  EXPECT_TRUE(runTask(SecureFilingKeyStore(SecureStorage(m_service)).write(key)));
  EXPECT_EQ(runTask(SecureFilingKeyStore(SecureStorage(m_service)).read()), key);
  EXPECT_EQ(runTask(SecureStorage(m_service).read(SecureFilingKeyStore::kEntry)), key.asBase64());

  // A names holder of one exchange takes the stored key when it loads.
  FilingNamesRef ref(std::make_shared<SecureFilingKeyStore>(SecureStorage(m_service)));
  // The holder starts without a key, and load() is what reads the store. It both returns the
  // loaded names and leaves them in ref.names, hence the two comparisons, made by hash because
  // sealed texts differ each time.
  EXPECT_FALSE(ref.sealed());
  const FilingNames loaded = runTask(ref.load());
  EXPECT_TRUE(ref.sealed());
  EXPECT_EQ(loaded.hashOf(QStringLiteral("Tax")), FilingNames(key).hashOf(QStringLiteral("Tax")));
  EXPECT_EQ(ref.names.hashOf(QStringLiteral("Tax")), FilingNames(key).hashOf(QStringLiteral("Tax")));

  // A service with no stored key loads without failing and leaves the holder unsealed.
  FilingNamesRef empty(std::make_shared<SecureFilingKeyStore>(SecureStorage(TestKeyring::freshService())));
  runTask(empty.load());
  EXPECT_FALSE(empty.sealed());
}

TEST_F(FilingKeyStoreTest, StoredTextsThatAreNoKeyReadAsNone) {
  const SecureStorage storage(m_service);
  for (const QString& stored : {QString(), QStringLiteral("not base64!"),
                                QString::fromLatin1(QByteArray(31, 'k').toBase64())}) {
    // Written straight through the storage, since the store's own write() takes a FilingKey and
    // could not be handed such texts.
    ASSERT_TRUE(runTask(storage.write(SecureFilingKeyStore::kEntry, stored)));
    EXPECT_EQ(runTask(SecureFilingKeyStore(storage).read()), std::nullopt) << stored.toStdString();
  }
}

TEST_F(FilingKeyStoreTest, ALockedKeyringKeepsNoKeyAndSaysSo) {
  test::LockedKeyring locked;
  // Checked first, because on an open keyring the write below would succeed.
  ASSERT_TRUE(locked.locked());
  SecureFilingKeyStore store{SecureStorage(m_service)};
  EXPECT_FALSE(runTask(store.write(FilingKey::generate())));
  // Reading gives the same answer as when no key was ever stored; only the false from write()
  // reveals that the key was not kept.
  EXPECT_EQ(runTask(store.read()), std::nullopt);
}

}  // namespace
}  // namespace cartolan
