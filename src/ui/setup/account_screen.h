// The Account page: signs this device in to Vantorel through the browser,
// shows which account it is signed in to, and signs it out again. The page
// only drives a VantorelAccount, keeps the device name the user types and
// turns each outcome into one status line; every caller opens it through
// openAccount and hears that it closed through accountClosed().
//
// User-interface thread only. The page owns its account and the settings it
// works on (the connection under them is the app's and outlives every page);
// a sign-in still finishing when the page goes keeps them alive by itself.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "data/settings_repository.h"
#include "model/vantorel_account.h"
#include "ui/kit/navigator.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace cartolan {

class SignInRedirect;

// How often an account page opened by openAccount has closed in this
// process: it only grows, by 1 for each close. Listeners read again whatever
// depends on the account when it changes; the value means nothing else.
class AccountClosed : public QObject {
  Q_OBJECT
 public:
  int value() const { return m_value; }

 Q_SIGNALS:
  void changed();

 private:
  friend AccountClosed& accountClosed();
  friend QCoro::Task<> openAccount(QWidget*, SettingsRepository, std::optional<QUrl>, VantorelAccountOptions);
  AccountClosed() = default;
  void raise();

  int m_value = 0;
};

// The one counter of the process, made on first use with the value 0.
AccountClosed& accountClosed();

// Pushes the Account page on the navigator of `context`'s window, over a new
// VantorelAccount on `settings` made with `options` (empty fields: the app's
// own); completes once the page has been closed, after raising
// accountClosed() by 1. With `completing`, the page finishes that sign-in
// return instead of reading the account, and its route is named
// "cartolan:one-shot" so the forward button never brings it back. Without a
// navigator nothing opens and the task completes at once.
QCoro::Task<> openAccount(QWidget* context, SettingsRepository settings, std::optional<QUrl> completing = std::nullopt,
                          VantorelAccountOptions options = {});

class AccountScreen : public Page {
  Q_OBJECT
 public:
  // Starts at once: reads the account (or finishes `completing`) and asks
  // the platform for this device's name.
  AccountScreen(SettingsRepository settings, std::optional<QUrl> completing, VantorelAccountOptions options = {},
                QWidget* parent = nullptr);
  ~AccountScreen() override;

  // What the page shows.
  const std::optional<AccountState>& account() const { return m_account; }
  bool busy() const { return m_busy; }
  const std::optional<QString>& status() const { return m_status; }
  // Whether a sign-in is waiting for the browser.
  bool waiting() const { return m_redirect != nullptr; }
  // The address offered to copy while waiting: shown at once when no browser
  // opened, after a few minutes without an answer otherwise; none when not.
  std::optional<QUrl> addressShown() const { return m_addressShown ? std::optional<QUrl>(m_address) : std::nullopt; }

  // The label a sign-in sends: the trimmed device name, "Cartolan" when blank.
  QString deviceLabel() const;
  // The host of the service origin, as the page's texts name the site.
  QString site() const;

  // The fixed status line of a failed sign-in.
  static QString explain(PairFailure failure, const QString& site);

 private:
  struct Session;

  void load();
  void complete(QUrl uri);
  void nameThisDevice();
  void signIn();
  void cancel();
  void signOut();
  void show(const PairResult& result);
  void offerAddress(const std::shared_ptr<SignInRedirect>& redirect, const QUrl& address, bool opened);
  void fail(const std::exception_ptr& failure);
  void redraw();

  std::shared_ptr<Session> m_session;
  QString m_site;
  std::optional<AccountState> m_account;
  bool m_busy = true;
  std::optional<QString> m_status;
  std::shared_ptr<SignInRedirect> m_redirect;
  std::chrono::milliseconds m_addressAfter;
  QUrl m_address;
  bool m_addressShown = false;
  bool m_cancelled = false;  // the user ended the wait

  QWidget* m_signedOut = nullptr;
  QLineEdit* m_name = nullptr;
  QPushButton* m_signIn = nullptr;
  QWidget* m_waiting = nullptr;
  QWidget* m_copyBlock = nullptr;
  QLabel* m_copyAddress = nullptr;
  QWidget* m_signedIn = nullptr;
  QLabel* m_email = nullptr;
  QPushButton* m_signOut = nullptr;
  QLabel* m_statusLine = nullptr;
};

}  // namespace cartolan
