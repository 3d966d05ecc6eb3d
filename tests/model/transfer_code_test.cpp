// Transfer codes: what a typed code may look like, the wrapped key's form,
// and the whole hand-over through the stand-in's filing-key relay between
// two devices of one account, each with its own keyring.
#include <gtest/gtest.h>

#include <QSet>

#include <memory>
#include <optional>

#include "model/filing_key.h"
#include "model/key_relay.h"
#include "model/sealing.h"
#include "model/transfer_code.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/settable_clock.h"
#include "support/stand_in_account.h"
#include "support/stand_in_key_relays.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"

namespace cartolan {
namespace {

using test::runTask;
using test::StandInAccount;
using test::StandInKeyRelays;
using test::StandInService;
using test::TestKeyring;

// Sixteen symbols with no grouping. The "1" at index 8 matters: the typed forms below put "l", "I"
// or "i" in its place and must still give this text.
const QString kPlain = QStringLiteral("7K2M9QRT1XWZ4HJ8");

TEST(TransferCode, TypedFormsParseToTheSameCodeAndOthersToNone) {
  const std::optional<TransferCode> plain = TransferCode::parse(kPlain);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->text(), kPlain);
  EXPECT_EQ(plain->grouped(), QStringLiteral("7K2M-9QRT-1XWZ-4HJ8"));

  for (const char* typed : {"7k2m-9qrt-1xwz-4hj8", " 7k2m 9qrt  1xwz\t4hj8 ", "7K2M9QRTlXWZ4HJ8", "7K2M-9QRT-IXWZ-4HJ8",
                            "7k2m-9qrt-ixwz-4hj8"}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(TransferCode::parse(QString::fromLatin1(typed)), plain);
  }
  // Lengths of 15 and 17 are refused rather than padded or cut. O is not folded to 0 the way l is
  // folded to 1, because neither of them is a symbol of a code.
  for (const char* typed : {"7K2M9QRT1XWZ4HJ", "7K2M9QRT1XWZ4HJ88", "7K2M9QRT1XWZ4HJO", "7K2M9QRT1XWZ4HJ0",
                            "7K2M9QRT1XWZ4HJU", "7K2M9QRT1XWZ4HJ_", "", "7K2M9QRT1XWZ4HJÄ"}) {
    SCOPED_TRACE(typed);
    // Read as UTF-8 so that Ä is one character and the input has the right length, failing on its
    // symbol. As Latin-1 it would become two characters and fail on length instead.
    EXPECT_EQ(TransferCode::parse(QString::fromUtf8(typed)), std::nullopt);
  }
}

// 400 codes of 16 symbols make 6400 draws, so with even odds a symbol absent from `seen` is one
// that generate() can't produce, not bad luck.
TEST(TransferCode, GeneratedCodesUseEverySymbolOfTheAlphabetAndNothingElse) {
  QSet<QChar> seen;
  for (int i = 0; i < 400; ++i) {
    const TransferCode code = TransferCode::generate();
    ASSERT_EQ(code.text().size(), 16);
    for (const QChar c : code.text()) {
      ASSERT_TRUE(TransferCode::kAlphabet.contains(c)) << code.text().toStdString();
      seen.insert(c);
    }
    const QString grouped = code.grouped();
    // 16 symbols and three hyphens, one after each of the first three groups of four, at indexes
    // 4, 9 and 14.
    ASSERT_EQ(grouped.size(), 19);
    EXPECT_EQ(grouped.at(4), QLatin1Char('-'));
    EXPECT_EQ(grouped.at(9), QLatin1Char('-'));
    EXPECT_EQ(grouped.at(14), QLatin1Char('-'));
    EXPECT_EQ(TransferCode::parse(grouped), code);
  }
  EXPECT_EQ(seen.size(), 31);
}

// The 120 base64 characters hold a 16-byte salt followed by the sealed 32-byte key, with 40 to 42
// bytes left for what sealing adds. The salt has to travel in the clear because unwrap needs it to
// derive the wrapping key from the code.
TEST(WrappedKey, WrapsInto120CharactersThatOnlyTheCodeOpens) {
  const FilingKey key = FilingKey::generate();
  const TransferCode code = TransferCode::generate();
  const QString first = WrappedKey::wrap(key, code);
  const QString second = WrappedKey::wrap(key, code);
  EXPECT_EQ(first.size(), 120);
  EXPECT_NE(first, second);  // fresh salt and nonce
  EXPECT_EQ(WrappedKey::unwrap(first, code), key);
  EXPECT_EQ(WrappedKey::unwrap(second, code), key);

  TransferCode other = TransferCode::generate();
  while (other == code) other = TransferCode::generate();
  // A wrong code must end in no value, never in 32 wrong bytes that would pass for a key.
  EXPECT_EQ(WrappedKey::unwrap(first, other), std::nullopt);

  const QByteArray bytes = sealing::fromBase64(first).value();
  QByteArray flipped = bytes;
  flipped[50] = char(flipped.at(50) ^ 1);
  // In turn: the salt with nothing sealed after it, a sealed part cut short, one bit changed at
  // byte 50 (34 bytes into the sealed part), text that doesn't decode, and no text.
  for (const QString& broken : {sealing::toBase64(bytes.left(16)), sealing::toBase64(bytes.left(55)),
                                sealing::toBase64(flipped), QStringLiteral("not base64"), QString()}) {
    SCOPED_TRACE(broken.toStdString());
    EXPECT_EQ(WrappedKey::unwrap(broken, code), std::nullopt);
  }

  // A wrapped secret that is not 32 bytes is no key.
  const QByteArray salt(16, '\x05');
  // Derives the wrapping key by hand, which pins the format: the salt, the code's ungrouped text,
  // the label and the 32-byte length must match what unwrap uses, or the last check of this test
  // fails.
  const QByteArray wrapping = sealing::hkdfSha256(salt, code.text().toUtf8(),
                                                  QByteArrayLiteral("cartolan/filing-key-transfer/v1"), 32);
  EXPECT_EQ(WrappedKey::unwrap(sealing::toBase64(salt + sealing::seal(wrapping, QByteArray(31, 'k'))), code),
            std::nullopt);
  // The same hand-made wrapping with a full key opens, so the 31-byte secret above was refused for
  // its length and not for a wrong derivation.
  EXPECT_EQ(WrappedKey::unwrap(sealing::toBase64(salt + sealing::seal(wrapping, key.bytes)), code), key);
}

// Takes the token by value so that the coroutine's frame owns its copy and doesn't depend on the
// lambda that called it.
QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token) { co_return token; }

class KeyTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TestKeyring::start()); }

  // The token decides which device speaks; no token, or an empty one, stands for a signed-out
  // device.
  std::shared_ptr<KeyRelay> relay(std::optional<QString> token) {
    return std::make_shared<VantorelKeyRelay>([token] { return giveToken(token); }, m_service.origin());
  }
  static std::shared_ptr<FilingKeyStore> freshStore() {
    return std::make_shared<SecureFilingKeyStore>(SecureStorage(TestKeyring::freshService()));
  }

  // Declaration order counts: the account needs the service, the relays need both and the clock,
  // and pairing needs the account. Members are built in this order and destroyed in reverse.
  test::SettableClock m_clock;
  StandInService m_service;
  StandInAccount m_account{m_service};
  StandInKeyRelays m_relays{m_service, m_account, m_clock.fn()};
  QString m_holder = m_account.pairDevice();
  QString m_receiver = m_account.pairDevice();
};

TEST_F(KeyTransferTest, ACodeTypedOnTheOtherDeviceBringsTheKeyOnce) {
  const FilingKey key = FilingKey::generate();
  std::optional<TransferCode> code;
  // A code with a "1" in it, to be typed as "l".
  do {
    // Each pass sends the same key under a new code. Only the last code is used later, so the blob
    // of the last send must be the one the relay holds.
    code = runTask(sendKeyByCode(key, relay(m_holder)));
    ASSERT_TRUE(code.has_value());
  } while (!code->text().contains(QLatin1Char('1')));
  EXPECT_EQ(m_relays.keptBlob().size(), 120);

  // Lower case first, then the swap: 7K2M-9QRT-1XWZ-4HJ8 would be typed as 7k2m-9qrt-lxwz-4hj8.
  const QString typed = code->grouped().toLower().replace(QLatin1Char('1'), QLatin1Char('l'));
  const std::optional<TransferCode> parsed = TransferCode::parse(typed);
  ASSERT_TRUE(parsed.has_value());
  const auto store = freshStore();
  EXPECT_EQ(runTask(receiveKeyByCode(*parsed, relay(m_receiver), store)), KeyReceipt::received);
  EXPECT_EQ(runTask(store->read()), key);

  // Taken once: a second take finds nothing.
  EXPECT_EQ(runTask(relay(m_receiver)->take()), std::nullopt);
  EXPECT_EQ(runTask(receiveKeyByCode(*parsed, relay(m_receiver), store)), KeyReceipt::noKey);

  const auto puts = m_service.requestsTo(QStringLiteral("/device/filing-key/"));
  // Guards at(0), and keeps the loop below from passing without having looked at a single request.
  ASSERT_FALSE(puts.isEmpty());
  EXPECT_EQ(puts.at(0).method, QByteArray("POST"));
  EXPECT_EQ(puts.at(0).json().value("purpose").toString(), QStringLiteral("keyring"));
  for (const auto& request : puts) {
    EXPECT_FALSE(request.hasHeader("origin"));
    EXPECT_FALSE(request.body.contains(code->text().toLatin1()));  // the code never leaves the screens
    EXPECT_FALSE(request.body.contains(key.asBase64().toLatin1()));
  }
}

TEST_F(KeyTransferTest, AWrongCodeGivesNoKeyAndLeavesTheStoredKeyAsItWas) {
  const auto store = freshStore();
  const FilingKey before = FilingKey::generate();
  ASSERT_TRUE(runTask(store->write(before)));

  // Sends a key other than `before`, so a store overwritten by mistake would show in the final
  // read.
  const std::optional<TransferCode> code = runTask(sendKeyByCode(FilingKey::generate(), relay(m_holder)));
  ASSERT_TRUE(code.has_value());
  TransferCode wrong = TransferCode::generate();
  while (wrong == *code) wrong = TransferCode::generate();
  EXPECT_EQ(runTask(receiveKeyByCode(wrong, relay(m_receiver), store)), KeyReceipt::noKey);
  EXPECT_EQ(runTask(store->read()), before);
}

TEST_F(KeyTransferTest, TheRelayKeepsTheWrappedKeyHalfAnHourAndSendsNothingWhenSignedOut) {
  // A missing token and an empty one both stop the call before any request is made. The check for
  // no requests has to come before the stranger's put, which does reach the service.
  EXPECT_FALSE(runTask(relay(std::nullopt)->put(QStringLiteral("blob"))));
  EXPECT_EQ(runTask(relay(QString())->take()), std::nullopt);
  EXPECT_TRUE(m_service.requests().isEmpty());

  // A device of no paired account is refused.
  EXPECT_FALSE(runTask(relay(QStringLiteral("tok-stranger"))->put(QStringLiteral("blob"))));

  // The put must succeed first, otherwise the empty take would prove nothing about expiry. The
  // clock then moves one millisecond past the key's life.
  ASSERT_TRUE(runTask(relay(m_holder)->put(QStringLiteral("blob"))));
  m_clock.advance(StandInKeyRelays::kKeyLifeMs + 1);
  EXPECT_EQ(runTask(relay(m_receiver)->take()), std::nullopt);
}

}  // namespace
}  // namespace cartolan
