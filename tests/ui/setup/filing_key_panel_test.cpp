// The sync key panel and its ceremony views, with two devices in one
// process: each panel over a library and a keychain entry of its own, both
// signed in to one account of the stand-in service, whose relays carry the
// ceremonies and the transfer codes for real. Runs poll every 10 ms.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoroTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

#include "data/sqlite/connection.h"
#include "model/ceremony.h"
#include "model/ceremony_relay.h"
#include "model/ceremony_run.h"
#include "model/filing_key.h"
#include "model/key_relay.h"
#include "model/sealing.h"
#include "model/secure_storage.h"
#include "support/counted_ceremony_relay.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/stand_in_account.h"
#include "support/stand_in_key_relays.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/setup/ceremony_view.h"
#include "ui/setup/filing_key_panel.h"

namespace cartolan {
namespace {

using namespace std::chrono_literals;
using test::click;
using test::CountedRelay;
using test::counted;
using test::findAll;
using test::findByName;
using test::LibraryFixture;
using test::LockedKeyring;
using test::Pending;
using test::pressKey;
using test::runTask;
using test::showScreen;
using test::StandInAccount;
using test::StandInKeyRelays;
using test::StandInService;
using test::TestKeyring;
using test::typeText;
using test::visibleTextOf;
using test::waitUntil;

const QString kNoKey = QStringLiteral("This device has no key yet");
const QString kHasKey = QStringLiteral("This device has a key");
const QString kMadeNotice =
    QStringLiteral("This device has a key. On your other device, choose Take the key from my other device.");
const QString kSameKey = QStringLiteral("Both devices now use the same key. Sync to bring the names across.");
// Used for both ways in: the panel's error line shows it after a made or carried key is refused by
// the store, and the ceremony view shows the same words.
const QString kNotStored =
    QStringLiteral("This device could not store the key, so nothing has changed. Try again.");
// One text for two causes: a code that was already used, and a fetch that cannot be made because
// the device is signed out.
const QString kCodeFailed =
    QStringLiteral("That code did not work. Show a new one on your other device and try again.");
const QString kNotSent = QStringLiteral("That could not be sent. Try again when you have a connection.");
const QString kUnreachable = QStringLiteral("Vantorel could not be reached. Check your connection and try again.");

// The token is taken by value so that it lives in the coroutine's own frame, however long the task
// waits.
QCoro::Task<std::optional<QString>> giveToken(std::optional<QString> token) { co_return token; }

// The lambda is no coroutine itself: it hands its captured token to giveToken. A capturing lambda
// that were a coroutine would read its captures through the lambda object, which may be gone by
// the time it resumes.
BearerFunction bearer(std::optional<QString> token) {
  return [token] { return giveToken(token); };
}

// Wraps the timer's awaitable in a task, so that openPanel can pass it to counted and have running
// pauses waited for at the end of the test.
QCoro::Task<> pause(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }

// A device's keychain entry with the test's hand on writes: refused while
// `refuse` is set, held back while `hold` is set.
class HeldStore final : public FilingKeyStore {
 public:
  explicit HeldStore(std::shared_ptr<FilingKeyStore> inner) : m_inner(std::move(inner)) {}

  // Looked at after the hold ends, so a write can be held first and refused afterwards. A refused
  // write does not reach the inner store and does not raise `written`.
  bool refuse = false;
  bool hold = false;
  // Stays true once set, so a false value at the end of a test proves that no write was ever
  // begun.
  bool writing = false;  // a write has begun
  int written = 0;       // writes the keychain has answered

  QCoro::Task<std::optional<FilingKey>> read() override { return m_inner->read(); }
  QCoro::Task<bool> write(FilingKey key) override { return writeSteps(std::move(key)); }

 private:
  // Reads its flags through `this` while suspended, so the store must outlive a write in progress.
  // Device keeps a pointer of its own for that: the panel may close, the store stays.
  QCoro::Task<bool> writeSteps(FilingKey key) {
    // Set before the hold loop: a test that sees `writing` with `hold` set knows the write is
    // parked there and has not reached the keychain.
    writing = true;
    while (hold) co_await QCoro::sleepFor(5ms);
    if (refuse) co_return false;
    // The task is kept in a named local so that it lives until its result is in.
    auto write = m_inner->write(std::move(key));
    const bool kept = co_await write;
    // Counts answers, not successes: a write the keychain turned down is counted too.
    ++written;
    co_return kept;
  }

  std::shared_ptr<FilingKeyStore> m_inner;
};

// The service's key relay, whose take the test can hold back.
class HeldKeyRelay final : public KeyRelay {
 public:
  explicit HeldKeyRelay(std::shared_ptr<KeyRelay> inner) : m_inner(std::move(inner)) {}

  bool hold = false;
  bool taking = false;
  bool taken = false;

  QCoro::Task<bool> put(QString blob) override { return m_inner->put(std::move(blob)); }
  QCoro::Task<std::optional<QString>> take() override { return takeSteps(); }

 private:
  // Works as HeldStore does: `taking` is raised before the hold, so a test can close the panel
  // while the fetch is parked, and `taken` after the inner relay has answered, even if it had no
  // blob.
  QCoro::Task<std::optional<QString>> takeSteps() {
    taking = true;
    while (hold) co_await QCoro::sleepFor(5ms);
    auto take = m_inner->take();
    std::optional<QString> blob = co_await take;
    taken = true;
    co_return blob;
  }

  std::shared_ptr<KeyRelay> m_inner;
};

// One device: its library (two categories, nothing queued), its keychain
// entry, and its panel once opened.
struct Device {
  // The outbox is emptied after the categories are added, so that any row found later comes from
  // what the test did. Two queued categories then mean that the new key sent both of these out
  // again.
  Device() {
    library.addCategory(QStringLiteral("Tax papers"));
    library.addCategory(QStringLiteral("Holidays"));
    library.db().execute("DELETE FROM sync_outbox");
  }

  // The order of these members matters. Each initialiser uses the ones above it: the service name
  // makes the keychain entry, and the entry makes the held store. The panel comes last and is
  // therefore destroyed first, while the library and the store it was given still exist.
  LibraryFixture library;
  // A service name for each device keeps the two keychain entries apart although both devices run
  // in one process.
  QString service = TestKeyring::freshService();
  std::shared_ptr<FilingKeyStore> keychain = std::make_shared<SecureFilingKeyStore>(SecureStorage(service));
  std::shared_ptr<HeldStore> store = std::make_shared<HeldStore>(keychain);
  // Read by openPanel, so it has to be set before the panel is opened; `keyRelay` stays null until
  // then.
  bool holdKeyRelay = false;  // the panel's key relay is a HeldKeyRelay
  std::shared_ptr<HeldKeyRelay> keyRelay;
  // Raised by the callback that openPanel gives the panel, so a key written straight to the
  // keychain by a test does not count.
  int keyChanges = 0;
  std::unique_ptr<FilingKeyPanel> panel;

  // Asks the keychain entry and not the panel, so a check against it shows what was really stored.
  // It also works after the panel is closed.
  std::optional<FilingKey> key() { return runTask(keychain->read()); }

  // Rows in sync_outbox: every one a category's, each category once.
  qint64 queuedCategories() {
    sqlite::Connection& db = library.db();
    const qint64 rows = db.queryInteger("SELECT count(*) FROM sync_outbox");
    const qint64 categories = db.queryInteger(
        "SELECT count(DISTINCT local_id) FROM sync_outbox WHERE entity = 'category' AND gone = 0 "
        "AND local_id IN (SELECT id FROM category)");
    // Any row that is not a live category, or a second row for the same one, makes the two counts
    // differ. With categories 1 and 2 queued once, 2 equals 2 and the answer is 2; with category 1
    // queued twice, 3 rows stand against 2 categories and the answer is -1, which no expected
    // count matches.
    return rows == categories ? rows : -1;
  }
  qint64 categories() { return library.db().queryInteger("SELECT count(*) FROM category"); }

  // These lookups search the current panel each time. Opening the panel again replaces it, so a
  // pointer got from them must not be kept across openPanel.
  DisclosureSlider* section(const char* name) { return findByName<DisclosureSlider>(panel.get(), name); }
  CeremonyView* view(const char* name) { return findByName<CeremonyView>(panel.get(), name); }
  QLabel* label(const char* name) { return findByName<QLabel>(panel.get(), name); }
  QAbstractButton* button(const char* name) { return findByName<QAbstractButton>(panel.get(), name); }
  QString title() { return label("key-title")->text(); }
};

// A null pointer counts as not shown, so a widget that is absent and one that is hidden pass the
// same check. Qt also reports a widget as not visible when one of its parents is hidden, as inside
// a closed section.
bool shown(const QWidget* widget) { return widget && widget->isVisible(); }

// Whether a widget under `root` shows exactly `text` on screen.
bool showsText(QWidget* root, const QString& text) {
  return !findAll<QWidget>(root, [&](QWidget* w) { return w->isVisible() && visibleTextOf(w) == text; }).isEmpty();
}

// The search is limited to one view because the give, take and web views use the same names for
// their parts, such as ceremony-start.
QPushButton* inView(CeremonyView* view, const char* name) { return findByName<QPushButton>(view, name); }
QLabel* labelInView(CeremonyView* view, const char* name) { return findByName<QLabel>(view, name); }

// Clicks the header only when the section is closed, so calling it on an open one changes nothing.
// A failed assertion ends this helper but not the test that called it.
void open(DisclosureSlider* section) {
  ASSERT_TRUE(section);
  if (!section->isExpanded()) click(section->header());
  ASSERT_TRUE(section->isExpanded());
}

class FilingKeyPanelTest : public ::testing::Test {
 protected:
  // The fixture's members, both devices included, are constructed before this runs. If the keyring
  // does not start, the failed assertion keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(TestKeyring::start()); }

  void TearDown() override {
    // Panels go first (their runs abort what is under way); then every chain
    // of steps must have ended before the test does.
    m_a.panel.reset();
    m_b.panel.reset();
    // qWaitFor keeps the event loop turning, which the suspended steps need in order to end. They
    // may still use stores and libraries owned by the fixture, so its members must not be
    // destroyed before the count is zero; after 30 seconds the test fails and prints how many are
    // left.
    EXPECT_TRUE(QTest::qWaitFor([&] { return m_pending->count == 0; }, 30000)) << m_pending->count;
  }

  // Opens the device's panel on the stand-in, signed in unless `token` is
  // empty, and waits until it has read its key.
  FilingKeyPanel& openPanel(Device& device, std::optional<QString> token, QString origin = QString()) {
    if (origin.isEmpty()) origin = m_service.origin();
    auto ceremony =
        std::make_shared<CountedRelay>(std::make_shared<VantorelCeremonyRelay>(bearer(token), origin), m_pending);
    std::shared_ptr<KeyRelay> keys = std::make_shared<VantorelKeyRelay>(bearer(token), origin);
    // The right side is evaluated first, so the held relay wraps the real one before `keys` is
    // pointed at the wrapper. The device keeps its own pointer to it, to release the hold after
    // the panel is gone.
    if (device.holdKeyRelay) keys = device.keyRelay = std::make_shared<HeldKeyRelay>(keys);
    CeremonyRunOptions options;
    options.pollInterval = 10ms;
    // At 10 ms each, 3000 waits come to 30 seconds, so a slow machine does not end a run early.
    options.probes = 3000;
    // The lambda holds its own share of the counter, so a pause that ends after the panel has
    // closed still has a counter to lower.
    options.delay = [pending = m_pending](std::chrono::milliseconds ms) { return counted(pending, pause(ms)); };
    device.panel = std::make_unique<FilingKeyPanel>(device.library.database(), *device.store, ceremony, keys,
                                                    [&device] { ++device.keyChanges; }, options);
    showScreen(device.panel.get(), QSize(560, 1400));
    EXPECT_TRUE(waitUntil([&] { return device.panel->isLoaded(); }));
    return *device.panel;
  }

  // A holds a key of its own; B holds none. Both panels open, signed in.
  void openBoth() {
    // Written straight to the keychain before the panel opens, so the panel finds it on its first
    // read and `keyChanges` stays at 0.
    ASSERT_TRUE(runTask(m_a.keychain->write(m_key)));
    openPanel(m_a, m_tokenA);
    openPanel(m_b, m_tokenB);
    ASSERT_TRUE(m_a.panel->holdsKey());
    ASSERT_FALSE(m_b.panel->holdsKey());
  }

  // A gives, B takes: both started and showing the number.
  void toCompare() {
    // Only A's section needs opening, because B has no key and its take section is open from the
    // start. Both sides are waited for separately: each shows the number when its own polling gets
    // that far.
    open(m_a.section("give-section"));
    click(inView(m_b.view("ceremony-take"), "ceremony-start"));
    click(inView(m_a.view("ceremony-give"), "ceremony-start"));
    ASSERT_TRUE(waitUntil([&] { return shown(labelInView(m_b.view("ceremony-take"), "ceremony-number")); }))
        << test::visibleTexts(m_b.view("ceremony-take")).join(" | ").toStdString();
    ASSERT_TRUE(waitUntil([&] { return shown(labelInView(m_a.view("ceremony-give"), "ceremony-number")); }))
        << test::visibleTexts(m_a.view("ceremony-give")).join(" | ").toStdString();
  }

  // Shows a code on A and gives it.
  QString showCodeOnA() {
    open(m_a.section("give-section"));
    // Clicked without asking whether the area is open already, so this helper suits a freshly
    // opened panel. The test that wants a second code presses show-code itself.
    click(m_a.button("show-code-area"));
    click(m_a.button("show-code"));
    EXPECT_TRUE(waitUntil([&] { return !m_a.panel->isBusy(); }));
    // An empty string stands for no code on screen, which is what the signed-out test expects.
    return shown(m_a.label("transfer-code")) ? m_a.label("transfer-code")->text() : QString();
  }

  // Types `text` into B's code field and uses it.
  void typeOnB(const QString& text, bool pressEnter = false) {
    // The field can be out of sight because the section is closed or because the area inside it
    // is. The section is opened first and the field is looked at again, so the area is clicked
    // only if it is still closed. With the field in view nothing is clicked, which lets a test
    // type several texts in a row.
    if (!shown(m_b.button("type-code-area")) || !shown(findByName(m_b.panel.get(), "code-field"))) {
      open(m_b.section("take-section"));
      if (!shown(findByName(m_b.panel.get(), "code-field"))) click(m_b.button("type-code-area"));
    }
    auto* field = findByName<QLineEdit>(m_b.panel.get(), "code-field");
    // A text that was refused may still be in the field, and the new one would be added to it.
    field->clear();
    typeText(field, text);
    if (pressEnter)
      pressKey(field, Qt::Key_Return);
    else
      click(m_b.panel->holdsKey() ? m_b.button("replace-key") : m_b.button("use-code"));
    // Relies on the panel being busy as soon as the click or key press returns; otherwise this
    // wait would end before the work had begun.
    ASSERT_TRUE(waitUntil([&] { return !m_b.panel->isBusy(); }));
  }

  // Whether a run polls the state of the index-th session offered.
  bool pollsStateOf(int index) const {
    const auto sessions = m_relays.sessions();
    if (sessions.size() <= index) return false;
    const QString path = sessions.at(index).id + QStringLiteral("/state/");
    for (const test::StandInRequest& request : m_service.requests())
      if (request.rawPath.endsWith(path)) return true;
    return false;
  }

  // No value means the line is hidden, which is told apart from a line shown without text. The
  // words are taken from the last label in the line.
  std::optional<QString> errorLine(Device& device) {
    QWidget* line = findByName(device.panel.get(), "key-error");
    if (!shown(line)) return std::nullopt;
    return findAll<QLabel>(line).last()->text();
  }
  std::optional<QString> noticeLine(Device& device) {
    QWidget* line = findByName(device.panel.get(), "key-notice");
    if (!shown(line)) return std::nullopt;
    return findAll<QLabel>(line).last()->text();
  }

  // Constructed from top to bottom: the account and the relays need the service, and the tokens
  // need the account. The devices come last, so they are destroyed before the service and the
  // counter they work with.
  StandInService m_service;
  StandInAccount m_account{m_service};
  StandInKeyRelays m_relays{m_service, m_account};
  // Two devices paired to one account, which is what lets a code or a ceremony started on one be
  // met by the other.
  QString m_tokenA = m_account.pairDevice();
  QString m_tokenB = m_account.pairDevice();
  // The key A is given in most ceremonies here; B's keychain is compared with it to show that this
  // very key was carried across.
  FilingKey m_key = FilingKey::generate();
  std::shared_ptr<Pending> m_pending = std::make_shared<Pending>();
  Device m_a;
  Device m_b;
};

TEST_F(FilingKeyPanelTest, ADeviceWithoutAKeyOffersToTakeOneAndMakesOneThatEveryCategoryGoesOutUnder) {
  // Making a key needs no account.
  FilingKeyPanel& panel = openPanel(m_a, std::nullopt);
  EXPECT_EQ(m_a.title(), kNoKey);
  EXPECT_TRUE(showsText(&panel, QStringLiteral("Category names are not readable on your other device")));
  EXPECT_FALSE(shown(m_a.section("give-section")));
  EXPECT_FALSE(shown(m_a.section("web-section")));
  ASSERT_TRUE(shown(m_a.section("take-section")));
  EXPECT_TRUE(m_a.section("take-section")->isExpanded());
  ASSERT_TRUE(shown(m_a.button("make-key")));
  EXPECT_EQ(noticeLine(m_a), std::nullopt);
  EXPECT_EQ(errorLine(m_a), std::nullopt);

  click(m_a.button("make-key"));
  ASSERT_TRUE(waitUntil([&] { return panel.holdsKey(); }));
  // Not waited for: the panel must be done with its work by the time it reports the key.
  EXPECT_FALSE(panel.isBusy());
  EXPECT_EQ(m_a.title(), kHasKey);
  EXPECT_TRUE(showsText(&panel, QStringLiteral("Category names are readable on this device")));
  EXPECT_TRUE(shown(m_a.section("give-section")));
  EXPECT_FALSE(m_a.section("give-section")->isExpanded());
  EXPECT_TRUE(shown(m_a.section("web-section")));
  EXPECT_FALSE(m_a.section("web-section")->isExpanded());
  EXPECT_FALSE(m_a.section("take-section")->isExpanded());
  EXPECT_FALSE(shown(m_a.button("make-key")));
  EXPECT_EQ(noticeLine(m_a), kMadeNotice);
  EXPECT_EQ(m_a.queuedCategories(), 2);
  EXPECT_EQ(m_a.keyChanges, 1);

  // The key is kept: a panel opened later holds the same one.
  const std::optional<FilingKey> kept = m_a.key();
  ASSERT_TRUE(kept.has_value());
  openPanel(m_a, std::nullopt);
  EXPECT_TRUE(m_a.panel->holdsKey());
  EXPECT_EQ(m_a.title(), kHasKey);
}

TEST_F(FilingKeyPanelTest, AKeyTheStoreDoesNotKeepChangesNothingAndTheNextTryWorks) {
  FilingKeyPanel& panel = openPanel(m_a, std::nullopt);
  {
    // Locks the real keyring instead of using HeldStore, so the refusal comes from the keychain
    // itself. The wait below is for the panel to be idle, since holdsKey would not become true.
    LockedKeyring locked;
    ASSERT_TRUE(locked.locked());
    click(m_a.button("make-key"));
    ASSERT_TRUE(waitUntil([&] { return !panel.isBusy(); }));
    EXPECT_EQ(errorLine(m_a), kNotStored);
    EXPECT_EQ(noticeLine(m_a), std::nullopt);
    EXPECT_FALSE(panel.holdsKey());
    EXPECT_EQ(m_a.title(), kNoKey);
    EXPECT_TRUE(shown(m_a.button("make-key")));
    EXPECT_FALSE(shown(m_a.section("give-section")));
    EXPECT_EQ(m_a.library.db().queryInteger("SELECT count(*) FROM sync_outbox"), 0);
    EXPECT_EQ(m_a.keyChanges, 0);
  }
  // Read after the lock has ended, so that no value here means nothing was stored and not that the
  // entry could not be read.
  EXPECT_EQ(m_a.key(), std::nullopt);

  click(m_a.button("make-key"));
  ASSERT_TRUE(waitUntil([&] { return panel.holdsKey(); }));
  EXPECT_EQ(errorLine(m_a), std::nullopt);
  EXPECT_EQ(noticeLine(m_a), kMadeNotice);
  EXPECT_EQ(m_a.queuedCategories(), 2);
  EXPECT_EQ(m_a.keyChanges, 1);
  EXPECT_TRUE(m_a.key().has_value());
}

TEST_F(FilingKeyPanelTest, ACodeShownOnOneDeviceAndTypedOnTheOtherCarriesTheKeyOnce) {
  openBoth();
  const QString code = showCodeOnA();
  // Four groups of four, 19 characters with the dashes. The class leaves out 0, I, L, O and U, so
  // 31 symbols remain.
  static const QRegularExpression grouped(QStringLiteral("^([1-9A-HJKMNP-TV-Z]{4})(-[1-9A-HJKMNP-TV-Z]{4}){3}$"));
  ASSERT_TRUE(grouped.match(code).hasMatch()) << code.toStdString();
  EXPECT_EQ(m_a.button("show-code")->text(), QStringLiteral("Show a different code"));
  EXPECT_EQ(errorLine(m_a), std::nullopt);

  // A different code replaces the one on screen; only the newest opens the key.
  click(m_a.button("show-code"));
  ASSERT_TRUE(waitUntil([&] { return !m_a.panel->isBusy(); }));
  const QString newer = m_a.label("transfer-code")->text();
  ASSERT_TRUE(grouped.match(newer).hasMatch()) << newer.toStdString();
  EXPECT_NE(newer, code);

  // Typed in lower case, in groups split by spaces, "I" for every "1".
  QString typed = newer.toLower();
  typed.replace(QLatin1Char('-'), QLatin1Char(' '));
  typed.replace(QLatin1Char('1'), QLatin1Char('I'));
  typeOnB(typed, true);
  EXPECT_EQ(errorLine(m_b), std::nullopt);
  ASSERT_TRUE(m_b.panel->holdsKey());
  EXPECT_EQ(m_b.key(), m_key);
  EXPECT_EQ(m_b.title(), kHasKey);
  EXPECT_EQ(noticeLine(m_b), kSameKey);
  EXPECT_EQ(m_b.queuedCategories(), 2);
  EXPECT_EQ(m_b.keyChanges, 1);
  EXPECT_EQ(findByName<QLineEdit>(m_b.panel.get(), "code-field")->text(), QString());
  // The take section was open only because there was no key.
  EXPECT_FALSE(m_b.section("take-section")->isExpanded());

  // A code works once; the key held stays.
  m_b.library.db().execute("DELETE FROM sync_outbox");
  // B holds a key now, so this goes through replace-key, and the closed take section is opened
  // again first.
  typeOnB(newer);
  EXPECT_EQ(errorLine(m_b), kCodeFailed);
  EXPECT_EQ(noticeLine(m_b), std::nullopt);
  EXPECT_EQ(m_b.key(), m_key);
  EXPECT_EQ(m_b.queuedCategories(), 0);
  EXPECT_EQ(m_b.keyChanges, 1);
}

TEST_F(FilingKeyPanelTest, ATextThatIsNoCodeIsExplainedAndNeverSent) {
  openPanel(m_b, m_tokenB);
  // Counted after the panel has opened, so requests made on opening do not matter, only those made
  // by typing.
  const qsizetype asked = m_service.requests().size();
  struct Case {
    QString typed;
    QString why;
  };
  const QString letterO = QStringLiteral(
      "A code never contains the letter O or a zero — check that character against your other device.");
  const QString incomplete = QStringLiteral("That is not a complete code. It is 16 characters, in four groups.");
  // The first two have the full 16 characters, so the O or zero is what is explained and not the
  // length. The last has 16 as well, but the U does not count, so the code is called incomplete.
  const Case cases[] = {
      {QStringLiteral("ABCD-EFGH-JKMN-PQRO"), letterO},
      {QStringLiteral("abcd efgh jkmn pqr0"), letterO},
      {QStringLiteral("ABCD-EFGH-JKMN-PQR"), incomplete},     // 15 symbols
      {QStringLiteral("ABCD-EFGH-JKMN-PQRST"), incomplete},   // 17
      {QStringLiteral("ABCD-EFGH-JKMN-PQRU"), incomplete},    // a U is no symbol of a code
  };
  for (const Case& c : cases) {
    typeOnB(c.typed);
    EXPECT_EQ(errorLine(m_b), c.why) << c.typed.toStdString();
    // The same text asked of the function directly, so the rule and what the panel shows cannot
    // drift apart.
    EXPECT_EQ(FilingKeyPanel::whyNotACode(c.typed), c.why) << c.typed.toStdString();
  }
  EXPECT_EQ(m_service.requests().size(), asked);
  EXPECT_FALSE(m_b.panel->holdsKey());
}

TEST_F(FilingKeyPanelTest, ASignedOutDeviceCannotSendOrFetchACodeNorTakeAKeyByCeremony) {
  ASSERT_TRUE(runTask(m_a.keychain->write(m_key)));
  openPanel(m_a, std::nullopt);
  EXPECT_EQ(showCodeOnA(), QString());
  EXPECT_EQ(errorLine(m_a), kNotSent);
  EXPECT_FALSE(shown(m_a.label("transfer-code")));
  EXPECT_EQ(m_a.button("show-code")->text(), QStringLiteral("Show a code"));

  openPanel(m_b, std::nullopt);
  // All 16 characters are symbols of a code, so it passes the check of the text and fails at the
  // fetch.
  typeOnB(QStringLiteral("ABCD-EFGH-JKMN-PQRS"));
  EXPECT_EQ(errorLine(m_b), kCodeFailed);

  CeremonyView* take = m_b.view("ceremony-take");
  click(inView(take, "ceremony-start"));
  ASSERT_TRUE(waitUntil([&] { return showsText(take, kUnreachable); }));
  EXPECT_TRUE(shown(inView(take, "ceremony-again")));
  // The panel's own lines are not the ceremony's.
  EXPECT_EQ(errorLine(m_b), kCodeFailed);
  // Without a token the code, the fetch and the ceremony all end before a request leaves the
  // device.
  EXPECT_TRUE(m_service.requests().isEmpty());
}

TEST_F(FilingKeyPanelTest, ACeremonyGivesTheKeyOnceBothScreensConfirmTheSameNumber) {
  openBoth();
  CeremonyView* give = m_a.view("ceremony-give");
  CeremonyView* take = m_b.view("ceremony-take");

  // B waits for a giver until A starts.
  open(m_a.section("give-section"));
  click(inView(take, "ceremony-start"));
  // Checked straight after the click, without a wait: the view has to change at once, before the
  // relay has answered.
  EXPECT_TRUE(showsText(take, QStringLiteral("Connecting to your other device…")));
  EXPECT_TRUE(showsText(take, QStringLiteral("On your other device, open Give the key to my other device and press "
                                             "Connect to my other device.")));
  EXPECT_TRUE(shown(inView(take, "ceremony-stop")));
  click(inView(give, "ceremony-start"));
  ASSERT_TRUE(waitUntil([&] { return shown(labelInView(take, "ceremony-number")); }));
  ASSERT_TRUE(waitUntil([&] { return shown(labelInView(give, "ceremony-number")); }));

  const QString question = QStringLiteral("Does your other device show exactly this number?");
  EXPECT_TRUE(showsText(give, question));
  EXPECT_TRUE(showsText(take, question));
  const QString number = labelInView(take, "ceremony-number")->text();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{3} \\d{3}$")).match(number).hasMatch()) << number.toStdString();
  EXPECT_EQ(labelInView(give, "ceremony-number")->text(), number);
  QStringList digits;
  // The copy is needed because remove changes the string it is called on. A number shown as 012
  // 345 becomes 012345 here and is expected to be read aloud as 0 1 2 3 4 5, digit by digit.
  const QString bare = QString(number).remove(QLatin1Char(' '));
  for (const QChar c : bare) digits << QString(c);
  EXPECT_EQ(labelInView(take, "ceremony-number")->accessibleName(),
            QStringLiteral("Number to compare: ") + digits.join(QLatin1Char(' ')));

  click(inView(take, "ceremony-confirm"));
  EXPECT_TRUE(showsText(take, QStringLiteral("Waiting for you to confirm the same number on your other device.")));
  // One confirmation is not enough: B must still be without a key until A has confirmed too.
  EXPECT_FALSE(m_b.panel->holdsKey());
  click(inView(give, "ceremony-confirm"));
  // The key, B's done line and A's sent line are waited for one by one, because the two runs end
  // at different moments.
  ASSERT_TRUE(waitUntil([&] { return m_b.panel->holdsKey(); }));
  ASSERT_TRUE(waitUntil([&] { return showsText(take, kSameKey); }));
  ASSERT_TRUE(waitUntil([&] {
    return showsText(give, QStringLiteral("Sent. Your other device has the key once you confirm the same number there."));
  }));
  EXPECT_FALSE(shown(inView(take, "ceremony-again")));
  EXPECT_FALSE(shown(inView(give, "ceremony-again")));

  EXPECT_EQ(m_b.key(), m_key);
  EXPECT_EQ(m_b.title(), kHasKey);
  EXPECT_EQ(noticeLine(m_b), kSameKey);
  EXPECT_EQ(m_b.queuedCategories(), 2);
  EXPECT_EQ(m_b.keyChanges, 1);
  // Taken by ceremony, the take section stays open with the done line.
  EXPECT_TRUE(m_b.section("take-section")->isExpanded());
  EXPECT_TRUE(shown(m_b.section("give-section")));
  EXPECT_EQ(m_a.keyChanges, 0);
}

TEST_F(FilingKeyPanelTest, DifferentNumbersStopTheCeremonyWithAnAlarmAndItCanStartAgain) {
  openBoth();
  toCompare();
  CeremonyView* take = m_b.view("ceremony-take");
  click(inView(take, "ceremony-refuse"));
  EXPECT_TRUE(showsText(take, QStringLiteral("Stopped, and nothing was exchanged. Two different numbers mean the two "
                                             "screens were not talking to each other directly. If it happens again, "
                                             "do not connect on this network.")));
  EXPECT_FALSE(shown(labelInView(take, "ceremony-number")));
  ASSERT_TRUE(shown(inView(take, "ceremony-again")));
  // The view stops at once, but the abort reaches the service later, so it is waited for. The
  // check for an empty list comes first because first() needs an element.
  ASSERT_TRUE(waitUntil([&] { return !m_relays.sessions().isEmpty() && m_relays.sessions().first().aborted; }));

  click(inView(take, "ceremony-again"));
  EXPECT_TRUE(showsText(take, QStringLiteral("Connecting to your other device…")));
  // Stopped once the new session is under way, which the stop then ends.
  ASSERT_TRUE(waitUntil([&] { return pollsStateOf(1); }));
  click(inView(take, "ceremony-stop"));
  EXPECT_TRUE(shown(inView(take, "ceremony-start")));
  EXPECT_FALSE(showsText(take, QStringLiteral("Connecting to your other device…")));
  // The size is compared before at(1) is read. Exactly two sessions also shows that stopping did
  // not offer a third.
  ASSERT_TRUE(waitUntil([&] { return m_relays.sessions().size() == 2 && m_relays.sessions().at(1).aborted; }));
  EXPECT_FALSE(m_b.panel->holdsKey());
  EXPECT_EQ(m_b.queuedCategories(), 0);
}

TEST_F(FilingKeyPanelTest, ATakingRunThatCannotStartSaysWhy) {
  // A port nothing listens on any more.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  // The port has to be read while the server listens; after close there is none to ask for.
  const QString down = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
  closed.close();

  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString origin;
    QString says;
  };
  const Case cases[] = {
      {"the day's offers are used up", [&] { m_relays.setDailyOfferLimit(0); }, QString(),
       QStringLiteral("That is enough connections for today. Try again tomorrow.")},
      {"the relay is down", [] {}, down, kUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    openPanel(m_b, m_tokenB, c.origin);
    // Looked up inside the loop because each case opens a new panel and the old view goes with the
    // old one.
    CeremonyView* take = m_b.view("ceremony-take");
    click(inView(take, "ceremony-start"));
    ASSERT_TRUE(waitUntil([&] { return showsText(take, c.says); }))
        << test::visibleTexts(take).join(" | ").toStdString();
    EXPECT_TRUE(shown(inView(take, "ceremony-again")));
    EXPECT_FALSE(shown(inView(take, "ceremony-start")));
  }
}

TEST_F(FilingKeyPanelTest, AGiverWhoseKeyIsGoneAtConfirmationSendsNothing) {
  openBoth();
  toCompare();
  // Removed behind the panel's back, after it had read the key and while the number is on screen.
  // Giving must therefore look at the store again on confirmation and not rely on what was read at
  // the start.
  ASSERT_TRUE(runTask(SecureStorage(m_a.service).clear(SecureFilingKeyStore::kEntry)));
  CeremonyView* give = m_a.view("ceremony-give");
  CeremonyView* take = m_b.view("ceremony-take");
  click(inView(take, "ceremony-confirm"));
  click(inView(give, "ceremony-confirm"));
  ASSERT_TRUE(waitUntil([&] { return showsText(give, QStringLiteral("This device holds no key to give.")); }));
  EXPECT_TRUE(shown(inView(give, "ceremony-again")));
  // B learns of it through the relay as a ceremony that ended, not as a missing key, so its
  // wording differs from A's.
  ASSERT_TRUE(waitUntil([&] {
    return showsText(take, QStringLiteral("Your other device stopped, or the connection ran out of time. Nothing was "
                                          "exchanged."));
  })) << test::visibleTexts(take).join(" | ").toStdString();
  EXPECT_FALSE(m_b.panel->holdsKey());
  EXPECT_EQ(m_b.key(), std::nullopt);
}

TEST_F(FilingKeyPanelTest, ABrowserThatLeavesIsNamedInTheNotice) {
  ASSERT_TRUE(runTask(m_a.keychain->write(m_key)));
  openPanel(m_a, m_tokenA);
  open(m_a.section("web-section"));
  CeremonyView* web = m_a.view("ceremony-web");
  EXPECT_EQ(inView(web, "ceremony-start")->text(), QStringLiteral("Connect my browser"));
  click(inView(web, "ceremony-start"));
  EXPECT_TRUE(showsText(web, QStringLiteral("Connecting to your browser…")));

  // The browser, by hand: it offers, sees the panel answer, and leaves.
  auto browser = std::make_shared<VantorelCeremonyRelay>(bearer(m_tokenB), m_service.origin());
  // Serves only to make a well-formed commitment for the offer; the exchange is left before its
  // key is needed.
  const CeremonyJoiner joiner(CeremonyParty::generate(), CeremonyPurpose::note);
  const CeremonyStart offered =
      runTask(browser->offer(CeremonyPurpose::note, sealing::toBase64(joiner.commitment())));
  ASSERT_TRUE(offered.id.has_value());
  // Leaving before the panel has answered would test something else: a panel still looking for a
  // browser, not one whose browser went away.
  ASSERT_TRUE(waitUntil([&] { return !m_relays.sessions().first().granterKey.isEmpty(); }));
  runTask(browser->abort(*offered.id));
  ASSERT_TRUE(waitUntil([&] {
    return showsText(web, QStringLiteral("Your browser stopped, or the connection ran out of time. Nothing was "
                                         "exchanged."));
  })) << test::visibleTexts(web).join(" | ").toStdString();
  EXPECT_TRUE(shown(inView(web, "ceremony-again")));
}

TEST_F(FilingKeyPanelTest, AKeyTakenByCeremonyThatTheStoreDoesNotKeepChangesNothing) {
  openBoth();
  // Set once both panels are open, so the ceremony runs its full course and fails at the last
  // step, the write on B.
  m_b.store->refuse = true;
  toCompare();
  CeremonyView* take = m_b.view("ceremony-take");
  click(inView(take, "ceremony-confirm"));
  click(inView(m_a.view("ceremony-give"), "ceremony-confirm"));
  // The panel's line and the view's line are set by separate steps, so the view's is waited for on
  // its own below.
  ASSERT_TRUE(waitUntil([&] { return errorLine(m_b).has_value(); }));
  EXPECT_EQ(errorLine(m_b), kNotStored);
  EXPECT_TRUE(waitUntil([&] { return showsText(take, kNotStored); }));
  EXPECT_TRUE(shown(inView(take, "ceremony-again")));
  EXPECT_FALSE(showsText(take, kSameKey));
  EXPECT_FALSE(m_b.panel->holdsKey());
  EXPECT_EQ(m_b.title(), kNoKey);
  EXPECT_EQ(m_b.library.db().queryInteger("SELECT count(*) FROM sync_outbox"), 0);
  EXPECT_EQ(m_b.keyChanges, 0);
  EXPECT_EQ(m_b.key(), std::nullopt);
}

TEST_F(FilingKeyPanelTest, AKeyArrivingByCeremonyIsKeptWhenThePanelClosesWhileItIsWritten) {
  openBoth();
  m_b.store->hold = true;
  toCompare();
  click(inView(m_b.view("ceremony-take"), "ceremony-confirm"));
  click(inView(m_a.view("ceremony-give"), "ceremony-confirm"));
  ASSERT_TRUE(waitUntil([&] { return m_b.store->writing; }));
  // The write is parked in the hold loop at this moment. Once the hold is lifted it must finish
  // without the panel, because the other device has already given the key.
  m_b.panel.reset();
  m_b.store->hold = false;
  ASSERT_TRUE(waitUntil([&] { return m_b.store->written == 1; }));
  EXPECT_EQ(m_b.key(), m_key);
  // The categories are queued although the panel is gone, so the work that follows the write must
  // not depend on it.
  EXPECT_EQ(m_b.queuedCategories(), 2);
  // The callback belongs to the closed panel and must not be called any more.
  EXPECT_EQ(m_b.keyChanges, 0);
}

TEST_F(FilingKeyPanelTest, AKeyFetchedByCodeIsNotKeptWhenThePanelClosedDuringTheFetch) {
  ASSERT_TRUE(runTask(m_a.keychain->write(m_key)));
  openPanel(m_a, m_tokenA);
  const QString code = showCodeOnA();
  ASSERT_FALSE(code.isEmpty());

  // Set before opening, since openPanel decides then whether to wrap the relay; the hold itself
  // can be set only afterwards, when the wrapper exists.
  m_b.holdKeyRelay = true;
  openPanel(m_b, m_tokenB);
  m_b.keyRelay->hold = true;
  open(m_b.section("take-section"));
  click(m_b.button("type-code-area"));
  // Typed and pressed by hand because typeOnB waits for the panel to be idle, which it is not
  // while the fetch is held.
  typeText(findByName(m_b.panel.get(), "code-field"), code);
  click(m_b.button("use-code"));
  ASSERT_TRUE(waitUntil([&] { return m_b.keyRelay->taking; }));
  // Closed during the fetch and not during the write: unlike a key that arrived by ceremony, this
  // one is dropped when the relay answers.
  m_b.panel.reset();
  m_b.keyRelay->hold = false;
  ASSERT_TRUE(waitUntil([&] { return m_b.keyRelay->taken; }));
  EXPECT_EQ(m_relays.keptBlob(), QString());  // fetched…
  EXPECT_FALSE(m_b.store->writing);           // …and never written
  EXPECT_EQ(m_b.key(), std::nullopt);
  EXPECT_EQ(m_b.library.db().queryInteger("SELECT count(*) FROM sync_outbox"), 0);
}

TEST(CeremonyViewTexts, RefusalsNamesAndTheNumberReadAloud) {
  struct Case {
    std::optional<QString> code;
    bool taking;
    QString says;
  };
  const QString limit = QStringLiteral("That is enough connections for today. Try again tomorrow.");
  // The side matters only when there is no code: a taker is told that the service could not be
  // reached, a giver that it holds no key. A known code gives the same words on both sides.
  const Case cases[] = {
      {QStringLiteral("limit"), true, limit},
      {QStringLiteral("limit"), false, limit},
      {QStringLiteral("busy"), false, kUnreachable},  // never the code itself
      {QStringLiteral("busy"), true, kUnreachable},
      {std::nullopt, true, kUnreachable},
      {std::nullopt, false, QStringLiteral("This device holds no key to give.")},
      {CeremonyRun::kNotStored, true, kNotStored},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CeremonyView::refusal(c.code, c.taking), c.says) << c.code.value_or("none").toStdString() << c.taking;

  EXPECT_EQ(CeremonyView::capitalised(QStringLiteral("your browser")), QStringLiteral("Your browser"));
  // Empty input has no first letter to change and must come back as it is.
  EXPECT_EQ(CeremonyView::capitalised(QString()), QString());
  // Leading zeros stay, on screen and read aloud.
  EXPECT_EQ(Ceremony::grouped(QStringLiteral("012345")), QStringLiteral("012 345"));
  EXPECT_EQ(CeremonyView::spokenNumber(QStringLiteral("012345")), QStringLiteral("Number to compare: 0 1 2 3 4 5"));
  // The space from grouping is dropped before the digits are spread out, so grouped and plain
  // numbers are read the same way.
  EXPECT_EQ(CeremonyView::spokenNumber(QStringLiteral("000 007")), QStringLiteral("Number to compare: 0 0 0 0 0 7"));
}

}  // namespace
}  // namespace cartolan
