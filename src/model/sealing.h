// The cryptographic building blocks of the filing key, the key ceremony and
// the transfer code, over libsodium: SHA-256, HMAC-SHA256 with a key of any
// length, HKDF-SHA256 (RFC 5869; libsodium 1.0.18 has none of its own),
// XChaCha20-Poly1305 with a fresh random nonce, X25519, and strict base64.
//
// Keys are plain byte arrays here; callers check their lengths. Nothing in
// this file logs or throws for bad input: a failure is none.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace cartolan::sealing {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 24;
constexpr int kTagBytes = 16;

// `count` bytes from the system's secure random source.
QByteArray randomBytes(int count);

QByteArray sha256(const QByteArray& message);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);
// HKDF-SHA256: extract with `salt` (an empty salt means 32 zero bytes), then
// expand to `length` bytes (at most 255 × 32) with `info`.
QByteArray hkdfSha256(const QByteArray& salt, const QByteArray& inputKey, const QByteArray& info, int length);

// XChaCha20-Poly1305 under a 32-byte key with no associated data:
// [24-byte nonce][ciphertext][16-byte tag], the nonce fresh for every call.
QByteArray seal(const QByteArray& key, const QByteArray& plaintext);
// The plaintext of such bytes; none when they are shorter than nonce and tag
// or do not authenticate under `key`.
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed);

// X25519: the public key of a 32-byte private key (clamped as RFC 7748 says).
QByteArray x25519Public(const QByteArray& privateKey);
// The shared secret of a private key and a peer's public key; none for a peer
// key that is not 32 bytes or a failed agreement.
std::optional<QByteArray> x25519(const QByteArray& privateKey, const QByteArray& peerPublic);

// Equality of two byte strings without an early exit.
bool sameBytes(const QByteArray& a, const QByteArray& b);

// Standard base64 with padding; decoding fails on any character outside the
// alphabet, white space included, and on missing or broken padding, where
// plain fromBase64 would skip or guess.
QString toBase64(const QByteArray& bytes);
std::optional<QByteArray> fromBase64(const QString& text);

// Valid UTF-8 as text; none for malformed bytes.
std::optional<QString> utf8Text(const QByteArray& bytes);

}  // namespace cartolan::sealing
