// This computer's account with the Vantorel service: pairing by a browser
// sign-in (PKCE with the browser coming back to a loopback address), the
// device token that the service hands out, who is signed in, and unpairing on
// sign-out. Every other client of the service asks for the token through
// bearer() and sends it as a bearer token.
//
// Objects are cheap and hold no state of their own: the token lives in the
// platform's secure storage, the pending sign-in and the e-mail shown for the
// account in the settings. Nothing here throws for a network, service or
// secure-storage failure: sign-in gives a PairResult, refresh() gives none,
// signOut() always clears the local state. The token, the verifier and the
// grant never reach a log. User-interface thread only.
#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "model/sign_in_flow.h"
#include "model/sign_in_redirect.h"
#include "model/token_store.h"
#include "search/http_transport.h"
#include "search/service_reply.h"

namespace cartolan {

class SettingsRepository;

// The signed-in account as the service reports it.
struct AccountState {
  QString email;  // empty when the service sent none

  friend bool operator==(const AccountState&, const AccountState&) = default;
};

// Why a sign-in did not pair this device.
enum class PairFailure {
  tooMany,       // the token request was answered 429
  deviceLimit,   // 409: the account already pairs all the devices it may
  unreachable,   // the token request failed in transport, or its reply held no token
  signInFailed,  // no readable pending sign-in, a wrong state, no grant, expired, any other refusal
  cancelled,     // the browser did not come back in time, or the wait was ended
  noBrowser,     // the loopback listener could not start, or no browser opened
};

// The outcome of a sign-in: `account` when paired, `failure` otherwise, and
// the service's own message when it sent one.
struct PairResult {
  std::optional<AccountState> account;
  std::optional<PairFailure> failure;
  std::optional<QString> message;

  static PairResult paired(AccountState account) { return {std::move(account), std::nullopt, std::nullopt}; }
  static PairResult failed(PairFailure failure, std::optional<QString> message = std::nullopt) {
    return {std::nullopt, failure, std::move(message)};
  }
};

// What the account uses; a field left empty takes the app's own. Tests
// replace them.
struct VantorelAccountOptions {
  // How long the browser has to come back.
  static constexpr std::chrono::milliseconds kBrowserWait{600'000};

  QString origin;                                         // serviceOrigin()
  std::shared_ptr<HttpTransport> transport;               // IoHttpTransport with its 20 s limits
  std::shared_ptr<TokenStore> tokens;                     // SecureTokenStore under "Cartolan"
  std::function<QCoro::Task<bool>(QString)> openBrowser;  // PlatformHost::openBrowser
  std::function<qint64()> clock;                          // milliseconds since the epoch
  std::chrono::milliseconds browserWait = kBrowserWait;
  // How long the sign-in waits on an opened browser before the page offers
  // the address to copy as well.
  std::chrono::milliseconds addressAfter{120'000};
};

class VantorelAccount {
 public:
  // Settings keys this account reads and writes.
  static inline const QString kPendingKey = QStringLiteral("sign_in_pending");
  static inline const QString kEmailKey = QStringLiteral("account_email");
  static inline const QString kSavedCursorKey = QStringLiteral("saved_sync_cursor");
  static inline const QString kFilingCursorKey = QStringLiteral("filing_sync_cursor");

  using Options = VantorelAccountOptions;
  static constexpr std::chrono::milliseconds kBrowserWait = VantorelAccountOptions::kBrowserWait;

  // The settings are borrowed and must outlive this object and its calls.
  explicit VantorelAccount(SettingsRepository& settings, Options options = {});

  // The stored token; none when missing, empty or unreadable.
  QCoro::Task<std::optional<QString>> bearer() const;
  // bearer() as the function the other service clients are given; it stays
  // valid after this object is gone.
  BearerFunction bearerFunction() const;

  // True when "sign_in_pending" holds a readable flow.
  bool hasPendingSignIn() const;

  // The service's authorisation page for `flow`, each query value
  // percent-encoded in full (a "+" in the label must not turn into a blank).
  QUrl authorizeUrl(const SignInFlow& flow) const;

  // The whole browser sign-in: opens `redirect`, stores the pending flow,
  // opens the browser, waits for the return, redeems it, answers the browser
  // with the result page and closes the redirect.
  //
  // `waiting`, when given, hears the authorisation address once the browser
  // was asked to open it, and whether it opened; the sign-in then waits for
  // the return also when no browser opened, as the address can be copied
  // into one. Without it, a browser that did not open ends the sign-in.
  using Waiting = std::function<void(const QUrl& address, bool opened)>;
  QCoro::Task<PairResult> signIn(QString label, std::shared_ptr<SignInRedirect> redirect, Waiting waiting = {});
  // Finishes the pending sign-in from the browser's return address. A state
  // that does not match leaves the pending flow for a later return; any other
  // return uses it up.
  QCoro::Task<PairResult> completeSignIn(QUrl uri);

  // Asks the service who is signed in and records the e-mail. None when
  // signed out or on any failure; a 401 (the device is no longer known)
  // forgets the token and the e-mail.
  QCoro::Task<std::optional<AccountState>> refresh();
  // Unpairs this device (best effort) and forgets the token, the e-mail and
  // both sync cursors, also when the service cannot be reached. The filing
  // key stays.
  QCoro::Task<> signOut();

 private:
  QUrl address(const QString& path) const;
  HttpHeaders headers(const std::optional<QString>& token) const;
  QCoro::Task<PairResult> redeem(SignInFlow flow, QString grant);
  AccountState recordAccount(const QJsonObject& reply);
  void forgetFlow(const SignInFlow& flow);
  QCoro::Task<> unpair(QString token);

  SettingsRepository& m_settings;
  Options m_options;
};

}  // namespace cartolan
