// The sync sections of "File handling" in the shell the program makes: the
// "Sync key" card before "Auto-index and sync", the "Sync now" card at the
// end of the manual section, the Sync key page both open, and the key that
// arrives there opening what came sealed before it. The device keeps its
// token and filing key in a keyring of its own and talks to the stand-in
// service, where a second device leaves the key under a transfer code.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>
#include <variant>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "model/ceremony_relay.h"
#include "model/filing_key.h"
#include "model/filing_texts.h"
#include "model/key_relay.h"
#include "model/secure_storage.h"
#include "model/token_store.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/setup_settled.h"
#include "support/stand_in_account.h"
#include "support/stand_in_key_relays.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/guarded.h"
#include "ui/kit/navigator.h"
#include "ui/kit/next_box.h"
#include "ui/kit/openable_card.h"
#include "ui/library/category_screen.h"
#include "ui/library/group_list.h"
#include "ui/setup/account_screen.h"
#include "ui/setup/filing_key_panel.h"
#include "ui/setup/setup_screen.h"
#include "ui/setup/sync_devices_card.h"
#include "ui/setup/sync_key_card.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::runTask;
using test::waitUntil;

const QString kSameKey = QStringLiteral("Both devices now use the same key. Sync to bring the names across.");

// One line for a failed check's message: gtest prints a std::string as it stands, and the bars
// keep neighbouring texts apart.
std::string texts(QWidget* root) { return test::visibleTexts(root).join(" | ").toStdString(); }

// The token comes by value because a coroutine copies its parameters into its own frame. The
// lambda that calls this may be gone before the task runs, and the token still lives.
QCoro::Task<std::optional<QString>> giveToken(QString token) { co_return token; }

// Null counts as not shown, so a lookup that found nothing can be passed straight in.
bool shown(const QWidget* widget) { return widget && widget->isVisible(); }

// One storage joins the test to the program: `tokens` and `keys` write to the same `storage` that
// open() hands to the shell, so a token written here signs the shell in, and a key the shell
// stores can be read back here. The second device exists just as `otherToken`, paired with the
// same account.
class SetupSyncSectionsTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no body goes on without the keyring.
  void SetUp() override { ASSERT_TRUE(test::TestKeyring::start()); }

  // File handling in the program's shell, signed in as this device unless
  // `signedIn` is false, with "Manual index and sync" open.
  SetupScreen& open(bool signedIn = true) {
    // Written before the shell exists, so the cards' first asking already finds the token. Without
    // it the storage is empty and the device counts as signed out.
    if (signedIn) { EXPECT_TRUE(runTask(tokens.write(token))); }
    // Stored before the controller and the shell are made, so whatever reads this setting as they
    // start finds the identity of the running build.
    SettingsRepository(library.db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    controller = std::make_unique<IndexController>(library.db(), nullptr, nullptr, nullptr, host);
    ShellParts parts;
    parts.host = host;
    parts.refreshAccount = false;
    // Answers with no path and one line on where it looked, so the outcome does not depend on what
    // is installed on the machine running the test.
    parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(std::optional<QString>(), QStringList{QStringLiteral("/nowhere/embed.onnx: not there")});
    };
    parts.sync.origin = service.origin();
    parts.sync.storage = storage;
    ShellPlaces places = programPlaces();
    places.home = [](const HomeArguments&) { return new QWidget; };
    // The window takes the shell as its home page. `shell` is a QPointer, so it turns null by
    // itself once the shell is deleted, which screen() and TearDown() rely on.
    shell = new Shell(library.database(), *controller, places, parts);
    window.showHome(shell);
    shell->showView(ShellView::setup);
    test::showScreen(&window, QSize(560, 2200));
    SetupScreen* setup = screen();
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void and this one
    // returns a reference.
    EXPECT_TRUE(setup);
    // A click toggles the section, so one that is already open must be left alone or it would
    // close.
    if (!setup->manualSection()->isExpanded()) click(setup->manualSection()->header());
    // Both cards ask the keyring after they are drawn. Waiting for the two first answers lets a
    // test read their state on its next line, whatever order they come in.
    EXPECT_TRUE(waitUntil([&] { return setup->syncKeyCard()->state() != SyncKeyCard::KeyState::unknown; }));
    EXPECT_TRUE(waitUntil([&] { return setup->syncDevicesCard()->signedIn().has_value(); }));
    return *setup;
  }

  // Null without a shell, and also while the shell shows another screen, since qobject_cast gives
  // null for a type that does not match.
  SetupScreen* screen() const { return shell ? qobject_cast<SetupScreen*>(shell->screen()) : nullptr; }

  void TearDown() override {
    // The order matters: work is told to stop, then waited for, and then the widgets go, all while
    // the library, controller and service that the work uses still exist.
    if (shell) shell->stopAll();
    // Ends as soon as the shell is idle, after 60 seconds at the latest. The result is dropped on
    // purpose: running out of time does not fail the test here.
    static_cast<void>(QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000));
    window.showHome(new Page);
    // Objects given to deleteLater() wait for the event loop, which no longer runs here. A null
    // receiver means every object, so they are deleted now and not after the fixture's members.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The Sync key page on top of the navigator, once its panel has read the key.
  CardPage* keyPage() {
    // Set anew at each look, so after a wait that failed it holds what was on top last: null if
    // that was no CardPage.
    CardPage* page = nullptr;
    EXPECT_TRUE(waitUntil([&] {
      page = qobject_cast<CardPage*>(window.navigator()->topPage());
      auto* panel = page ? qobject_cast<FilingKeyPanel*>(page->content()) : nullptr;
      return panel && panel->isLoaded();
    })) << "on top: " << window.navigator()->topPage()->metaObject()->className();
    return page;
  }
  static FilingKeyPanel* panelOf(CardPage* page) {
    return page ? qobject_cast<FilingKeyPanel*>(page->content()) : nullptr;
  }

  // A category whose name arrived sealed under `key` before this device had it.
  qint64 sealedCategory(const QString& name, const FilingKey& key) {
    // The row starts with an empty name and gets its sealed one beside it in `enc_name`. Until the
    // key opens it, nameOf() gives an empty string for it.
    const qint64 id = library.addCategory(QString());
    library.db().execute("UPDATE category SET enc_name = ? WHERE id = ?", *FilingNames(key).seal(name), id);
    return id;
  }
  QString nameOf(qint64 category) {
    // A missing row or a value that is not text gives a marker, so neither can pass for the empty
    // name that means "still sealed".
    const std::optional<sqlite::Value> name = library.db().queryValue("SELECT name FROM category WHERE id = ?", category);
    return name && std::holds_alternative<QString>(*name) ? std::get<QString>(*name) : QStringLiteral("<not text>");
  }

  // The other device leaves `key` under a transfer code; this device types
  // the code on the Sync key page and uses it.
  void takeKeyByCode(FilingKeyPanel* panel, const FilingKey& key) {
    // A failed ASSERT leaves this helper alone; the calling test goes on to its own checks.
    ASSERT_TRUE(panel);
    // The relay speaks with the other device's token, so to the service the code comes from a
    // second device of the same account.
    auto relay = std::make_shared<VantorelKeyRelay>([token = otherToken] { return giveToken(token); }, service.origin());
    const std::optional<TransferCode> code = runTask(sendKeyByCode(key, relay));
    ASSERT_TRUE(code.has_value());
    auto* take = findByName<DisclosureSlider>(panel, QStringLiteral("take-section"));
    ASSERT_TRUE(take);
    // The section may be open already, as it is on a device without a key, and a click would then
    // close it.
    if (!take->isExpanded()) click(take->header());
    if (!shown(findByName(panel, QStringLiteral("code-field"))))
      click(findByName(panel, QStringLiteral("type-code-area")));
    test::typeText(findByName<QLineEdit>(panel, QStringLiteral("code-field")), code->grouped());
    click(findByName(panel, QStringLiteral("use-code")));
    // Being idle is not enough, for a panel can be idle without a key; the wait ends once it holds
    // one as well.
    ASSERT_TRUE(waitUntil([&] { return !panel->isBusy() && panel->holdsKey(); })) << texts(panel);
  }

  std::optional<QString> noticeOf(FilingKeyPanel* panel) {
    QWidget* line = findByName(panel, QStringLiteral("key-notice"));
    if (!shown(line)) return std::nullopt;
    // The notice can contain several labels; the last one found carries the text the tests
    // compare.
    return test::findAll<QLabel>(line).last()->text();
  }

  // Members are destroyed in reverse order, so the window goes before the controller, library and
  // service declared above it. `account` and `relays` are built on `service` and must stay below
  // it.
  test::StandInService service;
  test::StandInAccount account{service};
  test::StandInKeyRelays relays{service, account};
  QString token = account.pairDevice();
  QString otherToken = account.pairDevice();
  SecureStorage storage{test::TestKeyring::freshService()};
  SecureTokenStore tokens{storage};
  SecureFilingKeyStore keys{storage};
  test::LibraryFixture library;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
  std::unique_ptr<IndexController> controller;
  MainWindow window;
  QPointer<Shell> shell;
};

TEST_F(SetupSyncSectionsTest, TheSyncKeyCardComesFirstAndSyncNowEndsTheManualSection) {
  SetupScreen& screen = open();
  const QStringList shownTexts = test::visibleTexts(&screen);
  // indexOf compares whole texts with their case, so "SYNC KEY" and "Sync key" are different
  // entries, and it gives -1 for a text that is not there.
  const auto at = [&](const char* text) { return shownTexts.indexOf(QString::fromUtf8(text)); };
  // The group labels are shown in capitals.
  ASSERT_GE(at("SYNC KEY"), 0) << texts(&screen);
  // Both labels must be found before the "+ 1" checks: with a missing label at -1, a title at 0
  // would satisfy -1 + 1.
  ASSERT_GE(at("SYNC NOW"), 0) << texts(&screen);
  EXPECT_EQ(at("Sync key"), at("SYNC KEY") + 1) << "the card's title";
  // This also proves that the right-hand label is there, because a missing one is -1 and could not
  // be greater than the index of the title.
  EXPECT_LT(at("Sync key"), at("AUTO-INDEX AND SYNC"));
  EXPECT_LT(at("AUTO-INDEX AND SYNC"), at("Manual index and sync"));
  EXPECT_LT(at("FINGERPRINTING"), at("SYNC NOW"));
  EXPECT_EQ(at("Sync my devices"), at("SYNC NOW") + 1) << "the card's title";
  EXPECT_LT(at("SYNC NOW"), at("Problems and fixes"));

  // Both are the shell's: signed in here, and no key yet.
  EXPECT_EQ(screen.syncKeyCard()->state(), SyncKeyCard::KeyState::missing);
  EXPECT_TRUE(screen.syncKeyCard()->isVisible());
  EXPECT_EQ(screen.syncDevicesCard()->signedIn(), true);
  EXPECT_EQ(screen.syncDevicesCard()->holdsKey(), false);
  EXPECT_TRUE(screen.syncDevicesCard()->isVisible());
  // Being inside the manual section is why open() has to expand it: the devices card would not be
  // visible in a closed one, while the key card stands outside it.
  EXPECT_TRUE(screen.manualSection()->isAncestorOf(screen.syncDevicesCard()));
  EXPECT_FALSE(screen.manualSection()->isAncestorOf(screen.syncKeyCard()));
  // Nothing is made for the key page before it opens.
  EXPECT_EQ(screen.ceremonyRelay(), nullptr);
  EXPECT_EQ(screen.keyRelay(), nullptr);
}

TEST_F(SetupSyncSectionsTest, EveryOpeningOfTheSyncKeyPageUsesTheSameTwoRelays) {
  SetupScreen& screen = open();
  // Taken before the page opens; the navigator being back at this depth is how the test knows that
  // a page has gone.
  const int depth = window.navigator()->depth();
  click(findByName(screen.syncKeyCard(), QStringLiteral("key-button")));
  CardPage* first = keyPage();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->title(), QStringLiteral("Sync key"));
  const std::shared_ptr<CeremonyRelay> ceremony = screen.ceremonyRelay();
  const std::shared_ptr<KeyRelay> keyRelay = screen.keyRelay();
  ASSERT_TRUE(ceremony);
  ASSERT_TRUE(keyRelay);
  EXPECT_EQ(panelOf(first)->ceremonyRelay(), ceremony);
  EXPECT_EQ(panelOf(first)->keyRelay(), keyRelay);
  // The two relay types cannot be compared directly, so their addresses are compared as plain
  // pointers.
  EXPECT_NE(static_cast<void*>(ceremony.get()), static_cast<void*>(keyRelay.get()));

  // The page keeps its panel while the screen changes below it: a code half
  // typed stays.
  FilingKeyPanel* panel = panelOf(first);
  auto* take = findByName<DisclosureSlider>(panel, QStringLiteral("take-section"));
  // Nothing was clicked to open it: on a device without a key this section starts expanded.
  ASSERT_TRUE(take && take->isExpanded());
  click(findByName(panel, QStringLiteral("type-code-area")));
  test::typeText(findByName<QLineEdit>(panel, QStringLiteral("code-field")), QStringLiteral("ABCD"));
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(test::waitUntil([&] { return test::settled(screen); }));
  // Deletes what the redraw may have put off deleting, so a panel that had been replaced could not
  // linger and still look like the page's content.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(panelOf(first), panel);
  EXPECT_EQ(findByName<QLineEdit>(panel, QStringLiteral("code-field"))->text(), QStringLiteral("ABCD"));

  first->close();
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == depth; }));

  // Opened again, from the code that the "Sync now" card runs for its key step.
  startGuarded(&screen, [&screen] { return screen.openSyncKey(); });
  CardPage* second = keyPage();
  ASSERT_TRUE(second);
  EXPECT_NE(panelOf(second), nullptr);
  // `ceremony` and `keyRelay` have kept the first two relays alive, so equal pointers mean the
  // same objects and not new ones at a reused address.
  EXPECT_EQ(screen.ceremonyRelay(), ceremony);
  EXPECT_EQ(screen.keyRelay(), keyRelay);
  EXPECT_EQ(panelOf(second)->ceremonyRelay(), ceremony);
  EXPECT_EQ(panelOf(second)->keyRelay(), keyRelay);
  second->close();
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == depth; }));
}

TEST_F(SetupSyncSectionsTest, AKeyTakenOnThePageOpensTheCategoryNameThatCameSealedBeforeIt) {
  const FilingKey key = FilingKey::generate();
  const qint64 taxes = sealedCategory(QStringLiteral("Tax papers"), key);
  // Sealed under a key that is thrown away at once, so nothing later in the test can open it.
  const qint64 foreign = sealedCategory(QStringLiteral("Elsewhere"), FilingKey::generate());
  {
    CategoriesView before(library.database(), nullptr, nullptr, false);
    // Without this check an empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(before.list()->rows().isEmpty());
    for (const GroupRow& row : before.list()->rows()) EXPECT_EQ(row.title, QStringLiteral("Unnamed category"));
  }
  SetupScreen& screen = open();
  click(findByName(screen.syncKeyCard(), QStringLiteral("key-button")));
  FilingKeyPanel* panel = panelOf(keyPage());
  takeKeyByCode(panel, key);

  // Opening the names follows the key's arrival and is not finished when the panel first holds the
  // key, so it is waited for.
  ASSERT_TRUE(waitUntil([&] { return nameOf(taxes) == QStringLiteral("Tax papers"); }));
  EXPECT_EQ(nameOf(foreign), QString()) << "sealed under another key, it stays sealed";
  // Read through the test's own store, this shows the key is in the keyring and not just in the
  // panel.
  EXPECT_EQ(runTask(keys.read()), key);
  EXPECT_EQ(screen.errorText(), std::nullopt);
  // The page still says how the key came, after the screen's redraw.
  EXPECT_EQ(noticeOf(panel), kSameKey);

  // A new view reads the library afresh; the earlier one was destroyed at the end of its block.
  CategoriesView after(library.database(), nullptr, nullptr, false);
  QStringList titles;
  for (const GroupRow& row : after.list()->rows()) titles << row.title;
  EXPECT_TRUE(titles.contains(QStringLiteral("Tax papers"))) << titles.join(" | ").toStdString();
  EXPECT_TRUE(titles.contains(QStringLiteral("Unnamed category"))) << titles.join(" | ").toStdString();

  // Back on the screen, the key card holds the key.
  qobject_cast<Page*>(window.navigator()->topPage())->close();
  ASSERT_TRUE(waitUntil([&] { return screen.syncKeyCard()->state() == SyncKeyCard::KeyState::present; }));
}

TEST_F(SetupSyncSectionsTest, WhatCannotBeOpenedWithTheNewKeyShowsInTheErrorPanelAndTheKeyStays) {
  const FilingKey key = FilingKey::generate();
  const qint64 taxes = sealedCategory(QStringLiteral("Tax papers"), key);
  // The trigger fires when an UPDATE names the `name` column, so opening a name fails while other
  // columns can still be written. Being TEMP, it acts on this connection alone. ABORT undoes the
  // statement, and its message is what the error text below quotes in brackets.
  library.db().exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF name ON category"
                    " BEGIN SELECT RAISE(ABORT, 'the disk refused'); END");
  SetupScreen& screen = open();
  click(findByName(screen.syncKeyCard(), QStringLiteral("key-button")));
  CardPage* page = keyPage();
  takeKeyByCode(panelOf(page), key);

  ASSERT_TRUE(waitUntil([&] { return screen.errorText().has_value(); }));
  EXPECT_EQ(*screen.errorText(),
            QStringLiteral("The key is stored, but what came sealed before it could not be opened yet (the disk "
                           "refused). The next sync tries again."));
  // The key is stored before the names are tried, so the refusal costs the names and not the key.
  EXPECT_EQ(runTask(keys.read()), key);
  EXPECT_EQ(nameOf(taxes), QString());
  EXPECT_TRUE(panelOf(page)->holdsKey());

  page->close();
  // The label belongs to the screen under the key page, so it can be visible only once the page
  // has closed.
  auto* line = findByName<QLabel>(&screen, QStringLiteral("setup-error"));
  ASSERT_TRUE(waitUntil([&] { return shown(line); }));
  EXPECT_EQ(line->text(), *screen.errorText());
  ASSERT_TRUE(waitUntil([&] { return screen.syncKeyCard()->state() == SyncKeyCard::KeyState::present; }));
}

TEST_F(SetupSyncSectionsTest, SignInOnTheSyncNowCardOpensTheAccountPageAndCountsAgainAfterIt) {
  SetupScreen& screen = open(/*signedIn=*/false);
  SyncDevicesCard* devices = screen.syncDevicesCard();
  ASSERT_EQ(devices->signedIn(), false);
  auto* next = devices->findChild<NextBox*>();
  ASSERT_TRUE(next);
  ASSERT_EQ(next->button()->text(), QStringLiteral("Sign in"));
  // These counts are compared by difference, since the screen and the card have already read and
  // counted while opening.
  const int reads = screen.reads();
  const int counts = devices->counts();
  const int closedBefore = accountClosed().value();

  click(next->button());
  AccountScreen* page = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    page = qobject_cast<AccountScreen*>(window.navigator()->topPage());
    return page && !page->busy();
  }));
  EXPECT_EQ(page->account(), std::nullopt);
  // Signed in meanwhile (the browser's part is the account page's own test).
  ASSERT_TRUE(runTask(tokens.write(token)));
  // The token is in the keyring before the page closes, so the asking that follows the close finds
  // this device signed in.
  page->close();

  // signedIn() is an optional: an answer not yet given equals neither true nor false, so the wait
  // goes on through it.
  ASSERT_TRUE(waitUntil([&] { return screen.reads() > reads && devices->signedIn() == true; }));
  EXPECT_GT(devices->counts(), counts);
  EXPECT_EQ(accountClosed().value(), closedBefore + 1);
  EXPECT_EQ(next->button()->text(), QStringLiteral("Start"));
}

}  // namespace
}  // namespace cartolan
