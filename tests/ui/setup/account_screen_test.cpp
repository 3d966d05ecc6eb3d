// The Account page against the stand-in service, with the token in a private
// keyring, the settings in a real library file and a scripted browser as the
// system's (it follows the service's redirect to the page's loopback
// listener): signing in and its refusals, cancelling, finishing a returned
// sign-in, signing out, the device name, and the counter of closed pages.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QUrlQuery>
#include <memory>

#include "data/settings_repository.h"
#include "index/wakeup.h"
#include "model/vantorel_account.h"
#include "search/io_http_transport.h"
#include "support/channel_handler.h"
#include "support/fake_browser.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"
#include "ui/kit/redo_history.h"
#include "ui/setup/account_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::click;
using test::FakeBrowser;
using test::findByName;
using test::findByText;
using test::runTask;
using test::StandInAccount;
using test::StandInReply;
using test::StandInService;
using test::SystemBrowser;
using test::waitUntil;

const QString kEmail = QStringLiteral("anna@example.org");
const QString kDidNotFinish = QStringLiteral("Signing in did not finish. Press Sign in to start again.");

class AccountScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::TestKeyring::start());
    window.navigator()->open(Route::page(QStringLiteral("home"), [] { return new Page; }));
    test::showScreen(&window);
  }

  void TearDown() override {
    // Pages still open close, and every task they started ends, before the
    // library and the stand-in go.
    while (window.navigator()->depth() > 1) window.navigator()->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (opening) {
      EXPECT_TRUE(waitUntil([&] { return opening->isReady(); }));
    }
  }

  VantorelAccountOptions options() const {
    VantorelAccountOptions options;
    options.origin = service ? service->origin() : QStringLiteral("http://127.0.0.1:9");
    options.transport = std::make_shared<IoHttpTransport>(60s);
    options.tokens = std::make_shared<SecureTokenStore>(SecureStorage(keychain));
    options.browserWait = browserWait;
    options.addressAfter = addressAfter;
    if (opener) options.openBrowser = opener;
    return options;
  }

  // Opens the page through openAccount and gives it once it is on top.
  AccountScreen* open(std::optional<QUrl> completing = std::nullopt) {
    opening.emplace(openAccount(window.navigator()->topPage(), SettingsRepository(library.db()), completing,
                                options()));
    auto* page = qobject_cast<AccountScreen*>(window.navigator()->topPage());
    EXPECT_TRUE(page) << "the account page is on top";
    return page;
  }

  // Opens the page and waits until its first read has ended.
  AccountScreen* openSettled(std::optional<QUrl> completing = std::nullopt) {
    AccountScreen* page = open(completing);
    EXPECT_TRUE(page && waitUntil([&] { return !page->busy(); }));
    return page;
  }

  // Closes the top page as the user's back does, and waits for openAccount.
  void closePage() {
    ASSERT_TRUE(window.navigator()->maybePop());
    ASSERT_TRUE(opening);
    EXPECT_TRUE(waitUntil([&] { return opening->isReady(); }));
    opening.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Signs this device in without the page: a paired token in the keyring.
  void pairWithoutPage() {
    const QString token = stand.pairDevice();
    ASSERT_TRUE(runTask(SecureTokenStore(SecureStorage(keychain)).write(token)));
  }

  std::optional<QString> storedToken() const { return runTask(SecureTokenStore(SecureStorage(keychain)).read()); }

  test::LibraryFixture library;
  MainWindow window;
  std::unique_ptr<StandInService> service = std::make_unique<StandInService>();
  StandInAccount stand{*service};
  QString keychain = test::TestKeyring::freshService();
  FakeBrowser browser;
  std::optional<QCoro::Task<>> opening;
  // The account's browser opener (the system's when empty) and its waits.
  std::function<QCoro::Task<bool>(QString)> opener;
  std::chrono::milliseconds browserWait = 60s;
  std::chrono::milliseconds addressAfter = 120s;
};

// --- Reading the page

QPushButton* signInButton(AccountScreen* page) { return findByName<QPushButton>(page, QStringLiteral("account-sign-in")); }
QLineEdit* nameField(AccountScreen* page) { return findByName<QLineEdit>(page, QStringLiteral("account-device-name")); }
bool shown(QWidget* widget) { return widget && widget->isVisible(); }
bool shownPart(AccountScreen* page, const char* name) { return shown(findByName(page, QString::fromLatin1(name))); }

// The status line, or "<none>".
QString status(AccountScreen* page) {
  auto* line = findByName<QLabel>(page, QStringLiteral("account-status"));
  return shown(line) ? line->text() : QStringLiteral("<none>");
}

// Waits until the page shows a result: not busy and not waiting.
bool settled(AccountScreen* page) {
  return waitUntil([&] { return !page->busy() && !page->waiting(); });
}

TEST_F(AccountScreenTest, SignsInThroughTheBrowserThenSignsOut) {
  pairWithoutPage();  // an earlier device of the same account
  SystemBrowser system(browser);
  const int closedBefore = accountClosed().value();
  AccountScreen* page = open();
  ASSERT_TRUE(page);

  // At first the signed-out part, busy: the account is being read.
  EXPECT_EQ(window.navigator()->top()->settings.name, QString()) << "a page opened to sign in has no name";
  EXPECT_TRUE(shownPart(page, "account-signed-out"));
  EXPECT_EQ(signInButton(page)->text(), QStringLiteral("Working…"));
  EXPECT_FALSE(signInButton(page)->isEnabled());
  EXPECT_FALSE(nameField(page)->isEnabled());

  // The device was signed in already (the token above): the account shows.
  ASSERT_TRUE(waitUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(shownPart(page, "account-signed-in"));
  EXPECT_EQ(findByName<QLabel>(page, QStringLiteral("account-email"))->text(), kEmail);

  // Signing out tells the service and forgets the token.
  const QString token = *storedToken();
  click(findByText<QPushButton>(page, QStringLiteral("Sign out on this device")));
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(status(page), QStringLiteral("Signed out on this device."));
  EXPECT_TRUE(shownPart(page, "account-signed-out"));
  EXPECT_EQ(stand.unpairedTokens(), QStringList{token});
  EXPECT_EQ(storedToken(), std::nullopt);

  // Signing in: waiting for the browser with Cancel, then signed in.
  EXPECT_EQ(nameField(page)->text(), QStringLiteral("This device"));
  EXPECT_EQ(signInButton(page)->text(), QStringLiteral("Sign in"));
  click(signInButton(page));
  EXPECT_TRUE(page->waiting());
  EXPECT_TRUE(shown(findByText(page, QStringLiteral("Waiting for 127.0.0.1…"))));
  EXPECT_TRUE(shown(findByText<QPushButton>(page, QStringLiteral("Cancel"))));
  EXPECT_FALSE(shown(signInButton(page)));
  EXPECT_EQ(status(page), QStringLiteral("<none>")) << "a new sign-in clears the status line";
  ASSERT_TRUE(settled(page));
  EXPECT_TRUE(shownPart(page, "account-signed-in"));
  EXPECT_EQ(findByName<QLabel>(page, QStringLiteral("account-email"))->text(), kEmail);
  EXPECT_EQ(status(page), QStringLiteral("<none>"));
  EXPECT_EQ(stand.lastLabel(), QStringLiteral("This device"));
  EXPECT_EQ(storedToken(), stand.issuedTokens().value(1));
  EXPECT_TRUE(shown(findByText(page, QStringLiteral("Lost this computer? You can sign it out from Devices on "
                                                     "127.0.0.1 without needing the phone itself."))));

  closePage();
  EXPECT_EQ(accountClosed().value(), closedBefore + 1);
}

TEST_F(AccountScreenTest, TheDeviceNameFillsOnlyAnEmptyFieldAndABlankOneSignsInAsCartolan) {
  SystemBrowser system(browser);
  // The platform names the device only when the test lets it.
  Wakeup named;
  int answered = 0;
  // The coroutine takes what it uses as arguments: the handler may be a copy
  // that is gone before the answer.
  test::ChannelHandler platform(QStringLiteral("app.cartolan/platform"), [&](QString method, QVariantMap) {
    return [](Wakeup* named, int* answered, bool wait) -> QCoro::Task<QVariant> {
      if (wait) co_await *named;
      ++*answered;
      co_return QVariant(QStringLiteral("Anna's desk"));
    }(&named, &answered, method == QLatin1String("deviceName"));
  });
  {
    AccountScreen* page = openSettled();
    nameField(page)->setText(QStringLiteral("Kitchen laptop"));
    named.wake();
    ASSERT_TRUE(waitUntil([&] { return answered == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(nameField(page)->text(), QStringLiteral("Kitchen laptop")) << "a typed name is never overwritten";
    closePage();
  }
  named = Wakeup();
  named.wake();
  AccountScreen* page = openSettled();
  ASSERT_TRUE(waitUntil([&] { return nameField(page)->text() == QStringLiteral("Anna's desk"); }));
  nameField(page)->setText(QStringLiteral("   "));
  EXPECT_EQ(page->deviceLabel(), QStringLiteral("Cartolan"));
  click(signInButton(page));
  ASSERT_TRUE(settled(page));
  EXPECT_TRUE(page->account().has_value());
  EXPECT_EQ(stand.lastLabel(), QStringLiteral("Cartolan"));
  EXPECT_EQ(service->requestsTo(QStringLiteral("/device/token/")).value(0).json().value("label").toString(),
            QStringLiteral("Cartolan"));
}

TEST_F(AccountScreenTest, ARefusedSignInShowsOneLineAndOffersSignInAgain) {
  SystemBrowser system(browser);
  const struct {
    const char* name;
    StandInReply reply;
    QString expected;
  } cases[] = {
      {"409 with a message", StandInReply::json(409, QJsonObject{{"message", "Anna has five devices already."}}),
       QStringLiteral("Anna has five devices already.")},
      {"409 without one", StandInReply::json(409, QJsonObject{}),
       QStringLiteral("That account is already using all its devices. Sign one out on 127.0.0.1, then try again.")},
      {"429", StandInReply::json(429, QJsonObject{}),
       QStringLiteral("Too many tries just now. Wait a few minutes and try again.")},
      {"any other refusal", StandInReply::json(400, QJsonObject{}), kDidNotFinish},
  };
  AccountScreen* page = openSettled();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stand.scriptToken(c.reply);
    click(signInButton(page));
    ASSERT_TRUE(settled(page));
    EXPECT_EQ(status(page), c.expected);
    EXPECT_FALSE(page->account().has_value());
    EXPECT_TRUE(shownPart(page, "account-signed-out"));
    EXPECT_EQ(signInButton(page)->text(), QStringLiteral("Sign in"));
    EXPECT_TRUE(signInButton(page)->isEnabled());
    EXPECT_TRUE(nameField(page)->isEnabled());
  }
  EXPECT_EQ(storedToken(), std::nullopt);
}

// The port of the loopback listener the page handed the browser.
int listenerPort(const QUrl& authorize) {
  return QUrl(QUrlQuery(authorize).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)).port();
}

bool accepts(int port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, quint16(port));
  return socket.waitForConnected(60000);
}

TEST_F(AccountScreenTest, WithNoServerTheSignInSaysVantorelCouldNotBeReached) {
  // The browser comes back with a return that fits, but nothing answers the
  // token request.
  SystemBrowser system(browser, [](const QUrl& authorize) {
    const QUrlQuery query(authorize);
    QUrl back(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    back.setQuery(QStringLiteral("state=%1&grant=g").arg(query.queryItemValue(QStringLiteral("state"))));
    return back;
  });
  service.reset();
  AccountScreen* page = openSettled();
  click(signInButton(page));
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(status(page), QStringLiteral("Vantorel could not be reached. Check your connection and try again."));
  EXPECT_EQ(signInButton(page)->text(), QStringLiteral("Sign in"));
  ASSERT_TRUE(browser.waitForPage());
  EXPECT_EQ(browser.page(), QString::fromUtf8(signInResultPage(false))) << "the browser is told too";
}

TEST_F(AccountScreenTest, CancelEndsTheWaitWithoutAMessage) {
  test::OpenerRecorder neverBack;  // a browser that never comes back
  AccountScreen* page = openSettled();
  click(signInButton(page));
  ASSERT_TRUE(page->waiting());
  ASSERT_EQ(neverBack.opened.size(), 1);
  const int port = listenerPort(neverBack.opened.at(0));
  ASSERT_TRUE(accepts(port));

  click(findByText<QPushButton>(page, QStringLiteral("Cancel")));
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(status(page), QStringLiteral("<none>"));
  EXPECT_TRUE(shown(signInButton(page)));
  EXPECT_EQ(signInButton(page)->text(), QStringLiteral("Sign in"));
  EXPECT_FALSE(shown(findByText<QPushButton>(page, QStringLiteral("Cancel"))));
  EXPECT_FALSE(accepts(port));
  SettingsRepository settings(library.db());
  EXPECT_FALSE(VantorelAccount(settings).hasPendingSignIn());
}

TEST_F(AccountScreenTest, ClosingThePageWhileItWaitsStopsTheListener) {
  test::OpenerRecorder neverBack;
  const int closedBefore = accountClosed().value();
  AccountScreen* page = openSettled();
  click(signInButton(page));
  ASSERT_TRUE(page->waiting());
  ASSERT_EQ(neverBack.opened.size(), 1);
  const int port = listenerPort(neverBack.opened.at(0));
  ASSERT_TRUE(accepts(port));

  closePage();
  EXPECT_FALSE(accepts(port)) << "the port refuses connections once the page is gone";
  EXPECT_EQ(accountClosed().value(), closedBefore + 1);
  SettingsRepository settings(library.db());
  EXPECT_TRUE(waitUntil([&] { return !VantorelAccount(settings).hasPendingSignIn(); }));
}

TEST_F(AccountScreenTest, FinishingAReturnWithNoPendingSignInNeverReadsTheAccount) {
  pairWithoutPage();  // a valid token: the account would read as signed in
  const int closedBefore = accountClosed().value();
  AccountScreen* page = open(QUrl(QStringLiteral("http://127.0.0.1:4711/signed-in?state=s&grant=g")));
  ASSERT_TRUE(page);
  EXPECT_EQ(window.navigator()->top()->settings.name, QString::fromLatin1(RedoHistory::kOneShotName));
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(status(page), kDidNotFinish);
  EXPECT_TRUE(shownPart(page, "account-signed-out"));
  EXPECT_EQ(signInButton(page)->text(), QStringLiteral("Sign in"));
  EXPECT_TRUE(service->requestsTo(QStringLiteral("/device/me/")).isEmpty());
  EXPECT_TRUE(service->requestsTo(QStringLiteral("/device/token/")).isEmpty());

  closePage();
  EXPECT_EQ(accountClosed().value(), closedBefore + 1);
}

TEST_F(AccountScreenTest, SigningOutWithTheServiceDownStillSignsOut) {
  pairWithoutPage();
  AccountScreen* page = openSettled();
  ASSERT_TRUE(page->account().has_value());
  service.reset();  // the service goes away: its port refuses

  click(findByText<QPushButton>(page, QStringLiteral("Sign out on this device")));
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(status(page), QStringLiteral("Signed out on this device."));
  EXPECT_FALSE(page->account().has_value());
  EXPECT_EQ(storedToken(), std::nullopt);
  EXPECT_EQ(SettingsRepository(library.db()).text(VantorelAccount::kEmailKey), QString());
}

// A device still paired while the service cannot be reached (no answer, or
// a server failure) shows the account it last knew and why it cannot say
// more, never the sign-in form.
TEST_F(AccountScreenTest, OfflineTheKeptAccountShowsWithCannotReachVantorel) {
  for (const bool down : {false, true}) {
    SCOPED_TRACE(down ? "no answer" : "503");
    pairWithoutPage();
    SettingsRepository(library.db()).setText(VantorelAccount::kEmailKey, kEmail);
    if (down)
      service.reset();
    else
      stand.scriptMe(StandInReply::json(503, QJsonObject{{"message", "busy"}}));
    AccountScreen* page = openSettled();
    ASSERT_TRUE(page->account().has_value());
    EXPECT_EQ(page->account()->email, kEmail);
    EXPECT_TRUE(shownPart(page, "account-signed-in"));
    EXPECT_FALSE(shownPart(page, "account-signed-out"));
    EXPECT_EQ(findByName<QLabel>(page, QStringLiteral("account-email"))->text(), kEmail);
    EXPECT_EQ(status(page), QStringLiteral("Cannot reach Vantorel right now"));
    EXPECT_TRUE(storedToken().has_value());
    closePage();
  }
}

// No browser could be opened: the page waits all the same, offers the
// address to copy and a Cancel, and the address copied into a browser
// finishes the sign-in.
TEST_F(AccountScreenTest, WithoutABrowserTheAddressIsOfferedAndFinishesTheSignIn) {
  opener = [](QString) -> QCoro::Task<bool> { co_return false; };
  AccountScreen* page = openSettled();
  click(signInButton(page));
  ASSERT_TRUE(waitUntil([&] { return page->addressShown().has_value(); }));
  EXPECT_TRUE(page->waiting());
  EXPECT_TRUE(shownPart(page, "account-copy-address"));
  EXPECT_TRUE(shown(findByText<QPushButton>(page, QStringLiteral("Cancel"))));
  const QUrl address = *page->addressShown();
  EXPECT_EQ(findByName<QLabel>(page, QStringLiteral("account-address"))->text(), address.toString(QUrl::FullyEncoded));
  EXPECT_EQ(address.path(), QStringLiteral("/device/authorize/"));

  // The user pastes it into a browser.
  runTask(browser.opener()(address.toString(QUrl::FullyEncoded)));
  ASSERT_TRUE(settled(page));
  ASSERT_TRUE(page->account().has_value());
  EXPECT_EQ(page->account()->email, kEmail);
  EXPECT_FALSE(page->addressShown().has_value());
}

// A browser that opened but never comes back: after a few minutes the
// address is offered too; when the wait runs out the page says so. (Each
// phase waits on one timer only, whatever the machine's load.)
TEST_F(AccountScreenTest, AWaitWithoutAnAnswerOffersTheAddressAndATimeOutEndsWithAMessage) {
  opener = [](QString) -> QCoro::Task<bool> { co_return true; };
  addressAfter = 20ms;
  AccountScreen* page = openSettled();
  click(signInButton(page));
  ASSERT_TRUE(page->waiting());
  EXPECT_FALSE(page->addressShown().has_value());
  ASSERT_TRUE(waitUntil([&] { return page->addressShown().has_value(); }));
  EXPECT_TRUE(shownPart(page, "account-copy-address"));
  click(findByText<QPushButton>(page, QStringLiteral("Cancel")));
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(status(page), QStringLiteral("<none>"));  // the user's own cancel says nothing
  closePage();

  addressAfter = 120s;
  browserWait = 50ms;  // nothing ever comes back, so the wait always runs out
  page = openSettled();
  click(signInButton(page));
  ASSERT_TRUE(settled(page));
  EXPECT_EQ(status(page), QStringLiteral("Nothing came back from the browser in time. Press Sign in to start again."));
  EXPECT_EQ(signInButton(page)->text(), QStringLiteral("Sign in"));
  EXPECT_FALSE(shownPart(page, "account-copy-address"));
  SettingsRepository settings(library.db());
  EXPECT_FALSE(VantorelAccount(settings).hasPendingSignIn());
}

TEST_F(AccountScreenTest, EveryCloseRaisesTheCounterByOneAndItsListenersHearIt) {
  int heard = 0;
  QObject listener;
  QObject::connect(&accountClosed(), &AccountClosed::changed, &listener, [&] { ++heard; });
  const int before = accountClosed().value();
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(open());
    EXPECT_EQ(accountClosed().value(), before + i - 1) << "not before the page closes";
    closePage();
    EXPECT_EQ(accountClosed().value(), before + i);
  }
  EXPECT_EQ(heard, 2);
  // Without a navigator nothing opens and nothing is counted.
  QWidget alone;
  runTask(openAccount(&alone, SettingsRepository(library.db())));
  EXPECT_EQ(accountClosed().value(), before + 2);
}

}  // namespace
}  // namespace cartolan
