/*
 * Wraps libsodium calls in functions that take and return whole byte arrays, with the output
 * buffer sized before each call. The functions that call libsodium run the one-time setup first,
 * directly or through another that does, so callers need no setup order. hkdfSha256 is built from
 * hmacSha256, and seal draws its nonce from randomBytes and lays out the bytes that open takes
 * apart. The base64 and UTF-8 helpers use Qt alone.
 */
#include "model/sealing.h"

#include <QStringDecoder>

#include <sodium.h>

#include <cstdlib>

namespace cartolan::sealing {

namespace {

const unsigned char* bytesOf(const QByteArray& bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.constData());
}

// data() detaches a shared array, so libsodium writes into this array's own copy and not into one
// that another QByteArray still shares.
unsigned char* bytesOf(QByteArray& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

// libsodium must be set up once before any call; it picks its random source
// there. A library that cannot start cannot keep any promise of this file.
void ready() {
  // A function-local static is initialised once even when threads arrive together. sodium_init
  // gives 1 when the library was already set up, so only a negative result is a failure.
  static const bool started = [] {
    if (sodium_init() < 0) {
      qCritical("libsodium could not start");
      std::abort();
    }
    return true;
  }();
  Q_UNUSED(started);
}

}  // namespace

QByteArray randomBytes(int count) {
  ready();
  QByteArray bytes(count, Qt::Uninitialized);
  randombytes_buf(bytesOf(bytes), size_t(count));
  return bytes;
}

QByteArray sha256(const QByteArray& message) {
  ready();
  QByteArray digest(crypto_hash_sha256_BYTES, Qt::Uninitialized);
  crypto_hash_sha256(bytesOf(digest), bytesOf(message), quint64(message.size()));
  return digest;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& message) {
  ready();
  // The multi-part calls are used because they accept a key of any length; the one-shot
  // crypto_auth_hmacsha256 expects exactly 32 bytes.
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, bytesOf(key), size_t(key.size()));
  crypto_auth_hmacsha256_update(&state, bytesOf(message), quint64(message.size()));
  QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
  crypto_auth_hmacsha256_final(&state, bytesOf(mac));
  // The state is derived from the key, so it is wiped before its stack memory is reused.
  sodium_memzero(&state, sizeof state);
  return mac;
}

QByteArray hkdfSha256(const QByteArray& salt, const QByteArray& inputKey, const QByteArray& info, int length) {
  constexpr int kHashBytes = 32;
  // The block counter is a single byte starting at 1, which allows 255 blocks. A refused length
  // gives an empty array, as does a length of 0.
  if (length < 0 || length > 255 * kHashBytes) return {};
  const QByteArray pseudoRandomKey = hmacSha256(salt.isEmpty() ? QByteArray(kHashBytes, '\0') : salt, inputKey);
  QByteArray output;
  QByteArray block;
  for (int counter = 1; output.size() < length; ++counter) {
    // Each block is chained to the one before, the first to an empty one. For length 42 two rounds
    // give 64 bytes, and the last 22 are cut off below.
    block = hmacSha256(pseudoRandomKey, block + info + char(counter));
    output += block;
  }
  output.truncate(length);
  return output;
}

QByteArray seal(const QByteArray& key, const QByteArray& plaintext) {
  ready();
  // Empty can only mean a wrong key size, since even an empty plaintext seals to 24 + 16 = 40
  // bytes.
  if (key.size() != kKeyBytes) return {};
  const QByteArray nonce = randomBytes(kNonceBytes);
  QByteArray sealed = nonce + QByteArray(plaintext.size() + kTagBytes, Qt::Uninitialized);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(bytesOf(sealed) + kNonceBytes, &written, bytesOf(plaintext),
                                             quint64(plaintext.size()), nullptr, 0, nullptr, bytesOf(nonce),
                                             bytesOf(key));
  return sealed;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed) {
  ready();
  // Exactly 40 bytes is accepted and can open to an empty plaintext, which differs from none. The
  // check also keeps the size computed next from going negative.
  if (key.size() != kKeyBytes || sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  QByteArray plaintext(sealed.size() - kNonceBytes - kTagBytes, Qt::Uninitialized);
  unsigned long long written = 0;
  // The length passed covers ciphertext and tag: 45 sealed bytes leave 21 after the nonce, and 5
  // of plaintext.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(bytesOf(plaintext), &written, nullptr,
                                                 bytesOf(sealed) + kNonceBytes,
                                                 quint64(sealed.size() - kNonceBytes), nullptr, 0,
                                                 bytesOf(sealed), bytesOf(key)) != 0)
    return std::nullopt;
  plaintext.truncate(qsizetype(written));
  return plaintext;
}

QByteArray x25519Public(const QByteArray& privateKey) {
  ready();
  if (privateKey.size() != crypto_scalarmult_SCALARBYTES) return {};
  QByteArray publicKey(crypto_scalarmult_BYTES, Qt::Uninitialized);
  crypto_scalarmult_base(bytesOf(publicKey), bytesOf(privateKey));
  return publicKey;
}

std::optional<QByteArray> x25519(const QByteArray& privateKey, const QByteArray& peerPublic) {
  ready();
  if (privateKey.size() != crypto_scalarmult_SCALARBYTES || peerPublic.size() != crypto_scalarmult_BYTES)
    return std::nullopt;
  QByteArray shared(crypto_scalarmult_BYTES, Qt::Uninitialized);
  // libsodium also reports failure when the result would be all zeros, as a peer key of low order
  // gives.
  if (crypto_scalarmult(bytesOf(shared), bytesOf(privateKey), bytesOf(peerPublic)) != 0) return std::nullopt;
  return shared;
}

bool sameBytes(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // A bit once set stays set: 0x41 against 0x43 leaves 0x02, whatever follows.
  for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
  return difference == 0;
}

QString toBase64(const QByteArray& bytes) { return QString::fromLatin1(bytes.toBase64()); }

std::optional<QByteArray> fromBase64(const QString& text) {
  // Padded base64 comes in groups of four characters, all ASCII.
  if (text.size() % 4 != 0) return std::nullopt;
  for (const QChar c : text)
    if (c.unicode() > 0x7f) return std::nullopt;
  const auto decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
  return decoded.decoded;
}

std::optional<QString> utf8Text(const QByteArray& bytes) {
  // The text exactly as sealed: a leading byte-order mark stays a character.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  // Decoding happens in this conversion to QString, so hasError means something only after it.
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace cartolan::sealing
