// The local half of a browser sign-in with PKCE (RFC 7636, method S256): the
// random verifier and state, and the record of one sign-in that waits while
// the browser is away. The record is kept as JSON in the settings, so a return
// can be judged even by another account object than the one that started it.
//
// The verifier is a secret until it is redeemed: it is stored only in the
// local settings database and never logged.
#pragma once

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <optional>

namespace cartolan {

// `byteCount` bytes from the system's secure random source as base64url
// without padding (only A-Z, a-z, 0-9, "-" and "_"): 32 bytes give 43
// characters, 16 give 22.
QString randomUrlToken(int byteCount);

// The S256 challenge of a verifier: SHA-256 of its ASCII bytes as base64url
// without padding (43 characters).
QString pkceChallenge(const QString& verifier);

// One sign-in under way.
struct SignInFlow {
  QString verifier;
  QString state;
  QUrl redirectUri;
  QString label;      // this device's name as the account will list it
  qint64 startedAt = 0;  // milliseconds since the epoch (UTC)

  // A new flow with a fresh verifier (32 bytes) and state (16 bytes).
  static SignInFlow start(const QString& label, const QUrl& redirectUri, qint64 nowMs);

  QString challenge() const { return pkceChallenge(verifier); }

  // The stored form: a JSON object with the string keys "verifier", "state",
  // "redirect_uri", "label" and "started_at" (ISO-8601 UTC with a "Z").
  QString encode() const;
  // None for an empty text and for anything that is not such an object with a
  // readable "started_at" (which may carry any offset; it is read as UTC).
  // Never throws.
  static std::optional<SignInFlow> decode(const QString& text);

  // True more than 600 s after the start, and when the start lies more than
  // 60 s ahead of `nowMs` (the clock was turned back).
  bool expiredAt(qint64 nowMs) const;

  friend bool operator==(const SignInFlow&, const SignInFlow&) = default;
};

}  // namespace cartolan
