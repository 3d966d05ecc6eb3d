/*
 * Builds the page that pairs this device with the service through a browser, and runs each of its
 * actions as a guarded coroutine over a shared Session. An action changes the state fields (busy,
 * status, account, redirect, address), and redraw() then derives from them what is visible and
 * enabled. m_redirect marks the sign-in under way: a result or an address that belongs to another
 * redirect is dropped. A coroutine that resumes after the page has gone finds its QPointer empty
 * and leaves the widgets alone. openAccount() puts the page on a route and raises the close
 * counter once that route completes.
 */
#include "ui/setup/account_screen.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "data/user_error.h"
#include "index/platform_host.h"
#include "model/sign_in_redirect.h"
#include "search/service_origin.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/panel.h"
#include "ui/kit/redo_history.h"
#include "ui/kit/shown.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"

namespace cartolan {

// The settings and the account over them. Shared with every action under
// way, so a sign-in that ends after the page has gone still has both.
struct AccountScreen::Session {
  // The account is built from this->settings, the member, because the parameter of the same name
  // has already been moved from.
  Session(SettingsRepository settings, VantorelAccountOptions options)
      : settings(std::move(settings)), account(this->settings, std::move(options)) {}
  // Has to stay declared before account: members are built in declaration order, and account is
  // constructed from this one.
  SettingsRepository settings;
  VantorelAccount account;
};

namespace {

const QMargins kPanelPadding(16, 14, 16, 14);

// An empty origin falls back to serviceOrigin(). Only the host is kept, so scheme, port and path
// do not reach the page's texts.
QString originHost(const VantorelAccountOptions& options) {
  return QUrl(options.origin.isEmpty() ? serviceOrigin() : options.origin).host();
}

// The button comes back without a parent; the caller has to add it to a layout, whose widget then
// owns it.
QPushButton* button(const QString& text, const QString& name, void (*style)(QPushButton*)) {
  auto* made = new QPushButton(text);
  made->setObjectName(name);
  style(made);
  return made;
}

}  // namespace

// --- The counter

void AccountClosed::raise() {
  // Counted before the signal goes out, so a slot that reads value() already sees the new number:
  // 1 during the first close.
  ++m_value;
  Q_EMIT changed();
}

AccountClosed& accountClosed() {
  static AccountClosed* counter = new AccountClosed;  // lives as long as the process
  return *counter;
}

// The settings, address and options are taken by value because the coroutine frame must own them
// across the wait. The context is a bare pointer and is used only before the first suspension.
QCoro::Task<> openAccount(QWidget* context, SettingsRepository settings, std::optional<QUrl> completing,
                          VantorelAccountOptions options) {
  Navigator* navigator = Navigator::maybeOf(context);
  // Returning here also skips the raise below, so the counter counts only pages that were really
  // opened.
  if (!navigator) co_return;
  const QString name = completing ? QString::fromLatin1(RedoHistory::kOneShotName) : QString();
  // The builder captures copies and builds a new page on each call, so it does not depend on this
  // coroutine's frame.
  RouteResult closed = navigator->open(Route::page(name, [settings, completing, options]() -> Page* {
    return new AccountScreen(settings, completing, options);
  }));
  co_await closed;
  // Raised for each close, whether or not anyone signed in or out, so listeners have to read the
  // account again rather than assume it changed.
  accountClosed().raise();
}

// --- The page

AccountScreen::AccountScreen(SettingsRepository settings, std::optional<QUrl> completing,
                             VantorelAccountOptions options, QWidget* parent)
    : Page(parent),
      m_session(std::make_shared<Session>(std::move(settings), options)),
      m_site(originHost(options)),
      m_addressAfter(options.addressAfter) {
  // The options were copied into the session rather than moved, since m_site and m_addressAfter
  // are still read from them afterwards.
  setObjectName(QStringLiteral("account"));
  const QString& host = m_site;

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(new AppBar(QStringLiteral("Account"), this));
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // Makes the content follow the width of the viewport. With the horizontal bar switched off
  // below, anything wider could not be scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  page->addWidget(scroll, 1);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(screenPadding(this));
  column->setSpacing(0);
  scroll->setWidget(content);

  // Signed out: the sign-in panel.
  m_signedOut = new QWidget;
  // This half and m_signedIn are both built once and stay in the column; redraw() shows one of
  // them, depending on whether m_account has a value.
  m_signedOut->setObjectName(QStringLiteral("account-signed-out"));
  QVBoxLayout* out = panelColumn(m_signedOut);
  out->addWidget(new GroupLabel(QStringLiteral("Sign in")));
  auto* signInBody = new QWidget;
  QVBoxLayout* form = panelColumn(signInBody, 10);
  form->addWidget(textLabel(QStringLiteral("Cartolan opens %1 in your browser. Sign in there if it asks, press the "
                                           "button, and come back here.")
                                .arg(host),
                            TextRole::bodyMedium));
  auto* field = new QWidget;
  QVBoxLayout* fieldColumn = panelColumn(field, 4);
  QLabel* fieldLabel = textLabel(QStringLiteral("Name this device"), TextRole::labelLarge);
  fieldColumn->addWidget(fieldLabel);
  m_name = new QLineEdit;
  m_name->setObjectName(QStringLiteral("account-device-name"));
  m_name->setAccessibleName(QStringLiteral("Name this device"));
  fieldLabel->setBuddy(m_name);
  fieldColumn->addWidget(m_name);
  QLabel* helper = textLabel(QStringLiteral("Shown on your Devices page, so you can tell this one from the others."),
                             TextRole::bodySmall);
  fieldColumn->addWidget(helper);
  form->addWidget(field);
  // Made without a text, because redraw() sets it to "Sign in" or "Working…" according to m_busy.
  m_signIn = button(QString(), QStringLiteral("account-sign-in"), makeFilledButton);
  connect(m_signIn, &QPushButton::clicked, this, [this] { signIn(); });
  form->addWidget(m_signIn);
  // Takes the place of the sign-in button for as long as m_redirect is held.
  m_waiting = new QWidget;
  m_waiting->setObjectName(QStringLiteral("account-waiting"));
  QVBoxLayout* waitingColumn = panelColumn(m_waiting, 8);
  waitingColumn->addWidget(textLabel(QStringLiteral("Waiting for %1…").arg(host), TextRole::bodyMedium));
  // A block of its own inside the waiting area, so that it can appear later than the waiting text
  // and Cancel, once offerAddress() allows it.
  m_copyBlock = new QWidget;
  m_copyBlock->setObjectName(QStringLiteral("account-copy-address"));
  QVBoxLayout* copyColumn = panelColumn(m_copyBlock, 4);
  copyColumn->addWidget(textLabel(
      QStringLiteral("If no browser opened, copy this address into a browser on this computer:"), TextRole::bodySmall));
  m_copyAddress = textLabel(QString(), TextRole::bodySmall);
  m_copyAddress->setObjectName(QStringLiteral("account-address"));
  // Copying relies on the label being selectable, as there is no copy button beside it.
  m_copyAddress->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  m_copyAddress->setWordWrap(true);
  copyColumn->addWidget(m_copyAddress);
  waitingColumn->addWidget(m_copyBlock);
  QPushButton* cancelButton = button(QStringLiteral("Cancel"), QStringLiteral("account-cancel"), makeOutlinedButton);
  cancelButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
  waitingColumn->addWidget(cancelButton, 0, Qt::AlignLeft);
  form->addWidget(m_waiting);
  out->addWidget(new Panel(signInBody, kPanelPadding));
  column->addWidget(m_signedOut);

  // Signed in: the address, and signing out.
  m_signedIn = new QWidget;
  m_signedIn->setObjectName(QStringLiteral("account-signed-in"));
  QVBoxLayout* in = panelColumn(m_signedIn, 10);
  in->addWidget(new GroupLabel(QStringLiteral("Signed in")));
  auto* emailBody = new QWidget;
  m_email = textLabel(QString(), TextRole::labelLarge);
  m_email->setObjectName(QStringLiteral("account-email"));
  panelColumn(emailBody)->addWidget(m_email);
  in->addWidget(new Panel(emailBody, kPanelPadding));
  m_signOut = button(QStringLiteral("Sign out on this device"), QStringLiteral("account-sign-out"), makeTonalButton);
  connect(m_signOut, &QPushButton::clicked, this, [this] { signOut(); });
  in->addWidget(m_signOut);
  in->addWidget(textLabel(QStringLiteral("Lost this computer? You can sign it out from Devices on %1 without needing "
                                         "the phone itself.")
                              .arg(host),
                          TextRole::bodySmall));
  column->addWidget(m_signedIn);

  m_statusLine = textLabel(QString(), TextRole::bodyMedium, palette::mutedText);
  m_statusLine->setObjectName(QStringLiteral("account-status"));
  m_statusLine->setContentsMargins(0, 16, 0, 0);
  column->addWidget(m_statusLine);
  column->addSpacing(28);
  column->addWidget(textLabel(QStringLiteral("Your files stay on this device. Signing in sends Vantorel none of your "
                                             "documents."),
                              TextRole::bodySmall));
  column->addStretch();

  // Has to come after all the widgets exist: a task may run up to its first wait inside the call,
  // and can reach redraw() from there.
  if (completing) complete(*completing);
  else load();
  nameThisDevice();
  // Draws the starting state while the tasks above wait: m_busy begins true and m_account empty,
  // so the sign-in panel shows a disabled "Working…" button.
  redraw();
}

// The QPointer of a waiting signIn() is still set while this body runs, so it is the emptied
// m_redirect that makes it drop its result. The close gets no owner because the page is going; the
// captured pointer holds the redirect instead.
AccountScreen::~AccountScreen() {
  // Let go of the redirect first: a sign-in waiting on it resumes while this
  // closes it, and must find it no longer held.
  if (std::shared_ptr<SignInRedirect> redirect = std::exchange(m_redirect, nullptr))
    startGuarded(nullptr, [redirect]() -> QCoro::Task<> { co_await redirect->close(); });
}

QString AccountScreen::deviceLabel() const {
  const QString typed = m_name->text().trimmed();
  return typed.isEmpty() ? QStringLiteral("Cartolan") : typed;
}

QString AccountScreen::site() const { return m_site; }

// Only the device limit text uses the site. Cancelled gives an empty text, but show() handles that
// case before it would call this. There is no default case, so a compiler can warn when
// PairFailure gains a value; the last return serves values outside the list.
QString AccountScreen::explain(PairFailure failure, const QString& site) {
  switch (failure) {
    case PairFailure::tooMany: return QStringLiteral("Too many tries just now. Wait a few minutes and try again.");
    case PairFailure::deviceLimit:
      return QStringLiteral("That account is already using all its devices. Sign one out on %1, then try again.")
          .arg(site);
    case PairFailure::unreachable:
      return QStringLiteral("Vantorel could not be reached. Check your connection and try again.");
    case PairFailure::signInFailed: return QStringLiteral("Signing in did not finish. Press Sign in to start again.");
    case PairFailure::cancelled: return QString();
    case PairFailure::noBrowser: return QStringLiteral("No browser could be opened on this computer to sign in with.");
  }
  return QString();
}

// --- Actions. Each catches its own failure and shows it as the status line.

void AccountScreen::fail(const std::exception_ptr& failure) {
  // Called from inside the catch blocks. The account is left as it was, so a failed sign-out keeps
  // the signed-in half with its button enabled again. The redirect is not touched either: signIn()
  // must let go of its own first, or redraw() would go on showing the waiting area.
  m_busy = false;
  m_status = failureText(failure, QStringLiteral("Something went wrong."));
  redraw();
}

// Ends in one of three states: the account that refresh() returned; no answer but a kept token,
// shown as signed in with the email from the settings; or neither, which shows the sign-in panel.
void AccountScreen::load() {
  startGuarded(this, [this, session = m_session]() -> QCoro::Task<> {
    // Made while the page surely exists. After each wait it must be tested before a member is
    // touched; the captured session needs no such test.
    QPointer<AccountScreen> self(this);
    try {
      QCoro::Task<std::optional<AccountState>> reading = session->account.refresh();
      std::optional<AccountState> account = co_await std::move(reading);
      if (!self) co_return;
      // No answer while a token is still kept: the device is paired all the
      // same, and signing in again would use up another device.
      bool unanswered = false;
      if (!account) {
        QCoro::Task<std::optional<QString>> keeping = session->account.bearer();
        const std::optional<QString> token = co_await std::move(keeping);
        if (!self) co_return;
        if (token) {
          // If no email was stored, the account still counts as signed in and its label stays
          // blank.
          account = AccountState{session->settings.text(VantorelAccount::kEmailKey).value_or(QString())};
          unanswered = true;
        }
      }
      m_account = std::move(account);
      m_busy = false;
      if (unanswered) m_status = QStringLiteral("Cannot reach Vantorel right now");
      redraw();
    } catch (...) {
      if (self) fail(std::current_exception());
    }
  });
}

// No redirect is held here, so the page shows "Working…" rather than the waiting area. If the page
// goes meanwhile, the sign-in still runs on through the session and only its display is skipped.
void AccountScreen::complete(QUrl uri) {
  startGuarded(this, [this, session = m_session, uri]() -> QCoro::Task<> {
    QPointer<AccountScreen> self(this);
    try {
      QCoro::Task<PairResult> completing = session->account.completeSignIn(uri);
      const PairResult result = co_await std::move(completing);
      if (self) show(result);
    } catch (...) {
      if (self) fail(std::current_exception());
    }
  });
}

// Runs beside load() or complete() and touches neither m_busy nor m_status, so the rest of the
// page does not wait for the name. Until it arrives, deviceLabel() falls back to its fixed text.
void AccountScreen::nameThisDevice() {
  startGuarded(this, [this]() -> QCoro::Task<> {
    QPointer<AccountScreen> self(this);
    QCoro::Task<QString> asking = PlatformHost::deviceName();
    const QString name = co_await std::move(asking);
    // A name the user typed meanwhile stays.
    if (self && m_name->text().isEmpty()) m_name->setText(name);
  });
}

void AccountScreen::signIn() {
  startGuarded(this, [this, session = m_session]() -> QCoro::Task<> {
    QPointer<AccountScreen> self(this);
    std::shared_ptr<SignInRedirect> redirect;
    try {
      // The local copy keeps the earlier redirect alive through the wait, because the sign-in it
      // belongs to may reset m_redirect meanwhile.
      if (std::shared_ptr<SignInRedirect> earlier = m_redirect) {
        co_await earlier->close();
        if (!self) co_return;
      }
      redirect = SignInRedirect::forThisPlatform();
      // Set before redraw(), which reads it to show the waiting area, and before the account
      // starts, since offerAddress() ignores an address whose redirect is not the current one.
      m_redirect = redirect;
      m_busy = true;
      m_status.reset();
      m_addressShown = false;
      // Left over from an earlier attempt, true would make a later time-out look like the user's
      // own cancel and hide its message.
      m_cancelled = false;
      redraw();
      // The callback carries the redirect to say which attempt the address belongs to, and a
      // QPointer because it may be called after the page has gone.
      const VantorelAccount::Waiting waiting = [self, redirect](const QUrl& address, bool opened) {
        if (self) self->offerAddress(redirect, address, opened);
      };
      QCoro::Task<PairResult> signing = session->account.signIn(deviceLabel(), redirect, waiting);
      const PairResult result = co_await std::move(signing);
      // A result is dropped when the page went or a newer sign-in took over.
      if (!self || m_redirect != redirect) co_return;
      // Released before show(), whose redraw() would otherwise still find a sign-in waiting.
      m_redirect.reset();
      show(result);
    } catch (...) {
      if (!self) co_return;
      // The redirect is null when the failure came before it was made. A catch handler may not
      // contain co_await, so the close is started as a task of its own, without the page as owner.
      if (redirect && m_redirect == redirect) {
        m_redirect.reset();
        startGuarded(nullptr, [redirect]() -> QCoro::Task<> { co_await redirect->close(); });
      }
      fail(std::current_exception());
    }
  });
}

// Without a browser the address is offered at once; with one, only when
// nothing has come back after a while (the browser may have opened where
// the user cannot see it).
void AccountScreen::offerAddress(const std::shared_ptr<SignInRedirect>& redirect, const QUrl& address, bool opened) {
  if (m_redirect != redirect) return;
  // Stored even when a browser opened, so that the timer below only has to switch the display on.
  m_address = address;
  if (!opened) {
    m_addressShown = true;
    redraw();
    return;
  }
  // The weak pointer keeps the timer from holding a finished redirect alive. If one sign-in is
  // cancelled and a second started, the first one's timer finds its redirect gone or no longer
  // current and does nothing. With the page as context, the timer dies with it.
  QTimer::singleShot(m_addressAfter, this, [this, weak = std::weak_ptr<SignInRedirect>(redirect)] {
    const std::shared_ptr<SignInRedirect> still = weak.lock();
    if (!still || m_redirect != still) return;
    m_addressShown = true;
    redraw();
  });
}

// Leaves m_redirect and m_busy alone; signIn() clears them when its wait ends, so the waiting area
// stays until then.
void AccountScreen::cancel() {
  // The waiting sign-in then ends cancelled and shows no message.
  if (std::shared_ptr<SignInRedirect> redirect = m_redirect) {
    // Set before the close, which may resume the sign-in at once, and show() then reads this flag.
    m_cancelled = true;
    startGuarded(this, [redirect]() -> QCoro::Task<> { co_await redirect->close(); });
  }
}

// The account is cleared only after the sign-out has returned; if it throws, the page stays signed
// in and shows the failure. Being busy disables the button, so a second press cannot start another
// sign-out meanwhile.
void AccountScreen::signOut() {
  startGuarded(this, [this, session = m_session]() -> QCoro::Task<> {
    QPointer<AccountScreen> self(this);
    try {
      m_busy = true;
      redraw();
      QCoro::Task<> signingOut = session->account.signOut();
      co_await std::move(signingOut);
      if (!self) co_return;
      m_busy = false;
      m_account.reset();
      m_status = QStringLiteral("Signed out on this device.");
      redraw();
    } catch (...) {
      if (self) fail(std::current_exception());
    }
  });
}

// The order of the tests matters. A cancelled result without m_cancelled is a time-out; success,
// the user's own cancel or a missing failure clears the status. Only then is the failure
// dereferenced, which relies on the middle test having caught an empty one. The result's own
// message wins over explain(): a device limit without a message gives the fixed text with the
// site's host.
void AccountScreen::show(const PairResult& result) {
  m_busy = false;
  m_account = result.account;
  m_addressShown = false;
  if (result.failure == PairFailure::cancelled && !m_cancelled)
    // Not ended by the user: the wait ran out.
    m_status = QStringLiteral("Nothing came back from the browser in time. Press Sign in to start again.");
  else if (result.account || result.failure == PairFailure::cancelled || !result.failure)
    m_status.reset();
  else
    m_status = result.message ? *result.message : explain(*result.failure, site());
  redraw();
}

// Has to be called after each change of state, as nothing else updates the widgets. Only the
// visible half is refreshed; the other keeps its old texts until the account appears or goes.
void AccountScreen::redraw() {
  const bool signedIn = m_account.has_value();
  setShown(m_signedOut, !signedIn);
  setShown(m_signedIn, signedIn);
  if (!signedIn) {
    m_name->setEnabled(!m_busy);
    const bool waiting = m_redirect != nullptr;
    setShown(m_signIn, !waiting);
    setShown(m_waiting, waiting);
    setShown(m_copyBlock, waiting && m_addressShown);
    // Fully encoded, so spaces and non-ASCII characters are percent-encoded and the address pastes
    // as one piece.
    m_copyAddress->setText(m_addressShown ? m_address.toString(QUrl::FullyEncoded) : QString());
    // "Working…" is seen only when the page is busy without a redirect, as in load() or
    // complete(); during a browser wait this button is hidden.
    m_signIn->setText(m_busy ? QStringLiteral("Working…") : QStringLiteral("Sign in"));
    m_signIn->setEnabled(!m_busy);
  } else {
    m_email->setText(m_account->email);
    m_signOut->setEnabled(!m_busy);
  }
  setShown(m_statusLine, m_status.has_value());
  m_statusLine->setText(m_status.value_or(QString()));
}

}  // namespace cartolan
