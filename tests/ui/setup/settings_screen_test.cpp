// The settings view of the shell: the text size, remembered reading
// positions, the model folder, the account row, the update check against the
// stand-in's manifest, and the index's figures, which follow a deep read that
// ends while the view is open.
#include <gtest/gtest.h>

#include <QCursor>
#include <QFileInfo>
#include <QFontInfo>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QApplication>
#include <QScrollBar>
#include <QWheelEvent>
#include <QToolButton>
#include <memory>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/work_tripwire.h"
#include "index/index_controller.h"
#include "index/model_store.h"
#include "model/token_store.h"
#include "support/beside_reads.h"
#include "support/fixtures.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/statement_log.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/group_label.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/kit/panel.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"
#include "ui/setup/account_screen.h"
#include "ui/setup/settings_screen.h"
#include "ui/setup/switch_button.h"
#include "ui/shell/legal_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::IndexState;
using test::OpenerRecorder;
using test::runTask;
using test::StandInReply;
using test::StandInService;
using test::waitUntil;

const QString kManifest = QStringLiteral("/cartolan/latest.json");

// Joined into one line for failure messages, so a failed expectation prints what the widget was
// showing.
std::string texts(QWidget* root) { return test::visibleTexts(root).join(QStringLiteral(" | ")).toStdString(); }

// The text of the visible label with that name, or "(hidden)".
QString shown(QWidget* root, const QString& name) {
  // A missing label comes back as "(none)" and not as a crash, so a comparison against expected
  // text fails with a message that tells absent from hidden.
  auto* label = findByName<QLabel>(root, name);
  if (!label) return QStringLiteral("(none)");
  return label->isVisible() ? label->text() : QStringLiteral("(hidden)");
}

// A missing widget counts as not visible, so an EXPECT_FALSE on this holds for a wrong name too.
// The tests that use it for absence also see the same widget visible at another step.
bool visible(QWidget* root, const QString& name) {
  QWidget* widget = findByName(root, name);
  return widget && widget->isVisible();
}

// A test first fills the library, the settings, `parts` and, if needed, `documents`, and then
// calls open() or showSettings(). What is set afterwards reaches only a view that is built later,
// because the shell and the screen take these things when they are made.
class SettingsScreenTest : public ::testing::Test {
 protected:
  // The shell over the library as it is now, on its settings view.
  SettingsScreen& open() {
    showSettings();
    test::showScreen(&window, QSize(560, 900));
    // Waits for the account row and for the counts, which arrive after the first frame; without
    // this a test would read labels that are still empty. It is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value.
    EXPECT_TRUE(waitUntil([this] { return screen()->accountRead() && screen()->statsKnown() && !screen()->countingStats(); }));
    return *screen();
  }

  // The shell is made and switched to its settings view; nothing more.
  void showSettings() {
    // Made before the shell, which is handed a reference to it and so must not outlive it.
    controller = std::make_unique<IndexController>(library.db(), nullptr, nullptr, nullptr, host);
    ShellPlaces places;
    // A bare widget stands for the home view, so that screen() gives null while home is shown.
    places.home = [](const HomeArguments&) { return new QWidget; };
    // The lambda reads `parts` through `this` at the moment the view is built. Changing `parts`
    // and then going home and back therefore gives the new screen the new parts, while a screen
    // already made is not reached this way.
    places.settings = [this](const SettingsArguments& a) -> QWidget* { return new SettingsScreen(a, parts); };
    ShellParts shellParts;
    shellParts.host = host;
    shellParts.refreshAccount = false;
    // Answers with no folder and an empty list, so the outcome does not depend on a model being
    // present on the machine that runs the tests.
    shellParts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(std::optional<QString>(), QStringList());
    };
    EXPECT_TRUE(test::TestKeyring::start());
    // The shell uses the fixture's own storage, so a token that a test writes through a
    // SecureTokenStore over `storage` is the one the account row finds.
    shellParts.sync.storage = storage;
    shellParts.sync.origin = QStringLiteral("http://127.0.0.1:9");  // nothing listens there
    // Each call returns the same object, so the test's own pointer steers the gate the shell's
    // reads wait at. `documents` has to be set before the shell is made, since it is looked at
    // only here.
    if (documents) shellParts.documents = [this] { return std::shared_ptr<DocumentSource>(documents); };
    shell = new Shell(library.database(), *controller, places, shellParts);
    window.showHome(shell);
    shell->showView(ShellView::settings);
  }

  // Looked up afresh on each call because switching views builds a new screen. It is null when the
  // shell shows something other than the settings view.
  SettingsScreen* screen() const { return qobject_cast<SettingsScreen*>(shell->screen()); }

  // The order matters: work is stopped, then awaited, then the shell is replaced as the window's
  // page, and only then is the state that outlives a test put back.
  void TearDown() override {
    if (shell) shell->stopAll();
    // `shell` is a QPointer and turns null if the shell is deleted during the wait, which counts
    // as finished too. A timeout after 60 seconds does not fail the test; the teardown goes on.
    static_cast<void>(QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000));
    window.showHome(new Page);  // the shell goes before the controller
    // Objects released with deleteLater() are deleted here and now, as no event loop will come
    // round for them before the fixture's members are destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The text scale and the model folder are reached through functions that belong to no fixture,
    // so a value left behind would carry over into the next test in this process.
    window.scope()->textScale()->set(1.0);
    ModelStore::setUserFolder(std::nullopt);
  }

  // Marks a file as opened up to somewhere, as the reader does.
  void savePosition(qint64 fileId) {
    // Written straight to the table, so an open screen is not told. Its row of saved positions
    // changes only when it counts again, for instance after remembering is turned on.
    library.db().execute("UPDATE file SET read_fraction = 0.5, read_at = 1 WHERE id = ?", fileId);
  }

  // A new repository over the library's connection for each call, so a test reads what the
  // database holds and not what a screen remembers.
  SettingsRepository settings() { return SettingsRepository(library.db()); }

  // Members are destroyed in reverse order: the window goes before the controller, and the
  // library, which the others work on, goes last. Keep that order when adding one.
  test::LibraryFixture library;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
  std::unique_ptr<IndexController> controller;
  SecureStorage storage = SecureStorage(test::TestKeyring::freshService());
  // Null unless a test sets it before opening, in which case the shell reads documents through it;
  // the deep read test does so.
  std::shared_ptr<test::GatedDocuments> documents;
  SettingsScreenParts parts;
  MainWindow window;
  QPointer<Shell> shell;
};

// Needs no fixture, since both functions are static and work on plain numbers.
TEST(SettingsFigures, MegabytesAndPercentages) {
  EXPECT_EQ(SettingsScreen::megabytes(0), QStringLiteral("0 bytes"));
  EXPECT_EQ(SettingsScreen::megabytes(35 * 1024), QStringLiteral("35 KB"));
  // 1572864 is 1.5 times 1048576, and the decimal sign is a comma.
  EXPECT_EQ(SettingsScreen::megabytes(1572864), QStringLiteral("1,5 MB"));
  // 1234 MB and a quarter is 1234.25, exactly between two tenths; it goes up to 1234,3, and a
  // point groups the thousands.
  EXPECT_EQ(SettingsScreen::megabytes(1048576LL * 1234 + 1048576 / 4), QStringLiteral("1.234,3 MB"));
  // 1.149 gives 114.9, which rounds to 115; cutting off the fraction would give 114.
  EXPECT_EQ(SettingsScreen::percentOf(1.149), 115);
  EXPECT_EQ(SettingsScreen::percentOf(1.0), 100);
  EXPECT_EQ(SettingsScreen::percentOf(0.8), 80);
  // 1.125 gives exactly 112.5, and the half is rounded up.
  EXPECT_EQ(SettingsScreen::percentOf(1.125), 113);
}

TEST_F(SettingsScreenTest, TheTextSizeFollowsTheScaleAndTheSliderSetsItForEveryScreen) {
  SettingsScreen& screen = open();
  TextScaleScope* scale = window.scope()->textScale();
  EXPECT_EQ(shown(&screen, QStringLiteral("text-size-label")), QStringLiteral("Text size · 100 %"));
  EXPECT_FALSE(visible(&screen, QStringLiteral("text-size-reset")));

  // Set from outside the slider, and to a value that is not one of its steps: the label has to
  // follow the scale itself, not the slider's position.
  scale->set(1.149);
  EXPECT_EQ(shown(&screen, QStringLiteral("text-size-label")), QStringLiteral("Text size · 115 %"));
  ASSERT_TRUE(visible(&screen, QStringLiteral("text-size-reset")));
  EXPECT_EQ(findByName<QPushButton>(&screen, QStringLiteral("text-size-reset"))->text(), QStringLiteral("Back to 100 %"));
  click(findByName(&screen, QStringLiteral("text-size-reset")));
  EXPECT_EQ(scale->scale(), 1.0);
  EXPECT_EQ(shown(&screen, QStringLiteral("text-size-label")), QStringLiteral("Text size · 100 %"));
  EXPECT_FALSE(visible(&screen, QStringLiteral("text-size-reset")));

  auto* slider = findByName<QSlider>(&screen, QStringLiteral("text-size-slider"));
  ASSERT_NE(slider, nullptr);
  QLabel* sizeLabel = findByName<QLabel>(&screen, QStringLiteral("text-size-label"));
  // Measured after the reset, so at scale 1.0, and through QFontInfo, which gives the size really
  // used and not the one asked for.
  const int labelAtOne = QFontInfo(sizeLabel->font()).pixelSize();
  // triggerAction() takes the path of a key press on the slider, so this counts as the user moving
  // it, unlike a plain setValue().
  slider->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_DOUBLE_EQ(scale->scale(), 0.8);
  EXPECT_DOUBLE_EQ(appliedTextScale(), 0.8);
  slider->triggerAction(QAbstractSlider::SliderToMaximum);
  EXPECT_DOUBLE_EQ(scale->scale(), 2.0);
  EXPECT_DOUBLE_EQ(appliedTextScale(), 2.0) << "the theme of every screen follows";
  // The one pixel of slack is for rounding: a label of 15 pixels at 1.0 must reach at least 29 at
  // 2.0. The new font may reach the label only after further events, hence the wait.
  EXPECT_TRUE(waitUntil([&] { return QFontInfo(sizeLabel->font()).pixelSize() >= 2 * labelAtOne - 1; }))
      << labelAtOne << " grew only to " << QFontInfo(sizeLabel->font()).pixelSize();
  EXPECT_EQ(shown(&screen, QStringLiteral("text-size-label")), QStringLiteral("Text size · 200 %"));
  // One step is 0.05, so the slider counts twentieths: from 40, which is 2.0, it goes to 39, which
  // is 1.95. Its ends below are 16 for 0.8 and 40 for 2.0.
  slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_DOUBLE_EQ(scale->scale(), 1.95);
  EXPECT_EQ(slider->minimum(), 16);
  EXPECT_EQ(slider->maximum(), 40);
}

// The wheel turned over the text size slider as the page scrolls past it
// scrolls the page and leaves the size; once a click gave the slider the
// focus, the wheel moves it.
TEST_F(SettingsScreenTest, TheWheelOverTheSliderScrollsThePageUntilTheSliderHasTheFocus) {
  SettingsScreen& screen = open();
  // A low window and the largest text together make the page longer than the view. Without
  // something left to scroll, the check that the wheel moves the page could not succeed.
  window.resize(560, 420);
  QCoreApplication::processEvents();
  TextScaleScope* scale = window.scope()->textScale();
  scale->set(2.0);
  QCoreApplication::processEvents();
  auto* slider = findByName<QSlider>(&screen, QStringLiteral("text-size-slider"));
  ASSERT_NE(slider, nullptr);
  auto* scroll = qobject_cast<QScrollArea*>(slider->parentWidget());
  // Climbs from the slider to the nearest scroll area around it, however many layout widgets lie
  // between.
  for (QWidget* up = slider; up && !scroll; up = up->parentWidget()) scroll = qobject_cast<QScrollArea*>(up);
  ASSERT_NE(scroll, nullptr);
  scroll->ensureWidgetVisible(slider, 0, 100);
  QCoreApplication::processEvents();
  ASSERT_FALSE(slider->hasFocus());
  QScrollBar* bar = scroll->verticalScrollBar();
  const int before = bar->value();
  ASSERT_GT(bar->maximum(), before) << "the page can scroll on";
  // The slider lets the wheel go on to the page, which scrolls with it.
  const auto wheelDown = [&] {
    // An angle of -120 is one notch of a usual wheel, turned towards the user, which scrolls down
    // and lowers a slider.
    const QPoint at = slider->rect().center();
    QWheelEvent wheel(at, slider->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(slider, &wheel);
    // Handed to the page only if it was not accepted on the way through the slider, so that one
    // turn of the wheel is not acted on twice.
    if (!wheel.isAccepted()) QApplication::sendEvent(scroll->viewport(), &wheel);
    return wheel.isAccepted();
  };
  wheelDown();
  EXPECT_DOUBLE_EQ(scale->scale(), 2.0) << "the size stays";
  EXPECT_GT(bar->value(), before) << "the page scrolled";

  // The wheel has just moved the page, so the slider is brought back into view before it is
  // clicked.
  scroll->ensureWidgetVisible(slider, 0, 100);
  // The click lands near the right end, which keeps the size high and leaves room for the wheel to
  // lower it.
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() - 2, slider->height() / 2));
  ASSERT_TRUE(slider->hasFocus());
  // Read after the click and not before, because the click may itself move the slider; the
  // comparison below must see the wheel's effect alone.
  const double focused = scale->scale();
  wheelDown();
  EXPECT_LT(scale->scale(), focused) << "with the focus, the wheel moves the slider";
}

TEST_F(SettingsScreenTest, AtTheLargestTextSizeInTheSmallestWindowEveryCardFitsTheList) {
  // A stored folder gives the model row a path to lay out, which takes more width than the text
  // for no folder.
  settings().setText(QStringLiteral("model_folder"), QStringLiteral("/home/ada/models"));
  SettingsScreen& screen = open();
  window.resize(window.minimumSize());
  auto* list = findByName<QScrollArea>(&screen, QStringLiteral("settings-list"));
  ASSERT_NE(list, nullptr);
  QWidget* version = findByName(&screen, QStringLiteral("version-label"));
  QWidget* check = findByName(&screen, QStringLiteral("check-updates"));

  for (const qreal scale : {1.0, 2.0}) {
    window.scope()->textScale()->set(scale);
    QCoreApplication::processEvents();
    QWidget* viewport = list->viewport();
    // Content wider than the viewport would have to be scrolled sideways or be cut off.
    EXPECT_LE(list->widget()->width(), viewport->width()) << scale;
    const QList<Panel*> panels = test::findAll<Panel>(list->widget(), [](Panel* p) { return p->isVisible(); });
    // Guards the loop below, which would pass without checking anything if no panel were found.
    EXPECT_GE(panels.size(), 8);
    for (Panel* panel : panels) {
      // The card is given in the panel's own coordinates, with fractions. It is widened to whole
      // pixels and then moved into the viewport's coordinates: a card from 8.5 to 491.5 covers
      // pixels 8 to 491, and just fits a viewport 492 wide.
      const QRect card = panel->cardRect().toAlignedRect().translated(panel->mapTo(viewport, QPoint(0, 0)));
      EXPECT_LE(card.right(), viewport->rect().right()) << "at " << scale << ": " << texts(panel);
    }
    for (GroupLabel* heading : test::findAll<GroupLabel>(list->widget()))
      EXPECT_LE(heading->mapTo(viewport, QPoint(heading->width(), 0)).x(), viewport->width()) << heading->text().toStdString();
    // The update button stands beside the version while both fit, and goes under it when they do not.
    const QRect label = version->geometry();
    const QRect button = check->geometry();
    if (scale == 1.0) {
      // Beside means that the button starts above the label's lower edge and to the right of its
      // right edge; under means that it starts below the lower edge.
      EXPECT_LT(button.top(), label.bottom());
      EXPECT_GT(button.left(), label.right());
    } else {
      EXPECT_GT(button.top(), label.bottom());
    }
  }
}

TEST_F(SettingsScreenTest, TheBarHasABackButtonOnlyWhenTheShellGivesOne) {
  SettingsScreen& screen = open();
  AppBar* bar = test::findAll<AppBar>(&screen).value(0);
  ASSERT_TRUE(bar->backButton()->isVisible());
  EXPECT_EQ(bar->backButton()->toolTip(), QStringLiteral("Back"));
  click(bar->backButton());
  EXPECT_EQ(shell->view(), ShellView::home);

  // Built directly, with null as the last argument where the shell's own view has a way back. The
  // bar exists all the same, but its button stays hidden.
  SettingsScreen alone(SettingsArguments{library.database(), {}, *shell, nullptr});
  test::showScreen(&alone);
  EXPECT_FALSE(test::findAll<AppBar>(&alone).value(0)->backButton()->isVisible());
}

TEST_F(SettingsScreenTest, TurningRememberingOffOffersToForgetTheSavedPositions) {
  const qint64 a = library.addFile({.name = QStringLiteral("a.txt")});
  const qint64 b = library.addFile({.name = QStringLiteral("b.txt")});
  savePosition(a);
  savePosition(b);
  SettingsScreen& screen = open();
  // Durations are multiplied by this, so the 6000 ms of the message pass in 6 ms, while
  // currentDuration() still reports the unscaled figure.
  window.snackBars()->setTimeScale(0.001);
  auto* forget = findByName<RowButton>(&screen, QStringLiteral("forget-positions"));
  ASSERT_TRUE(forget && forget->isVisible());
  EXPECT_EQ(forget->row()->subtitleLabel()->text(), QStringLiteral("2 files remember where you had got to"));
  auto* remember = findByName<SwitchButton>(&screen, QStringLiteral("remember-position"));
  EXPECT_TRUE(remember->isChecked()) << "on while the setting is missing";

  click(remember);
  EXPECT_FALSE(settings().flag(QStringLiteral("remember_reading_position")));
  EXPECT_EQ(window.snackBars()->currentText(), QStringLiteral("No new positions will be saved."));
  EXPECT_EQ(window.snackBars()->currentDuration(), std::chrono::milliseconds(6000));
  QTest::qWait(50);  // far past its 6 ms at this time scale: it stays
  EXPECT_EQ(window.snackBars()->currentText(), QStringLiteral("No new positions will be saved."));
  EXPECT_EQ(settings().savedPositions(), 2) << "turning it off forgets nothing by itself";
  // The action on the message forgets at once, with no dialog in between, unlike the row of saved
  // positions, which asks first.
  click(findByName(window.snackBars(), QStringLiteral("snack-bar-action")));
  EXPECT_EQ(settings().savedPositions(), 0);
  EXPECT_FALSE(forget->isVisible());

  // Turning it on again says nothing; one position reads in the singular.
  savePosition(a);
  click(remember);
  EXPECT_TRUE(settings().flag(QStringLiteral("remember_reading_position")));
  EXPECT_FALSE(window.snackBars()->currentText().has_value());
  // Counted again beside the window.
  ASSERT_TRUE(waitUntil([&] { return forget->isVisible(); }));
  EXPECT_EQ(forget->row()->subtitleLabel()->text(), QStringLiteral("1 file remember where you had got to"));
}

// The saved positions are counted over every file: beside the window's
// thread, with the figures, when the screen opens and when remembering is
// turned on again.
TEST_F(SettingsScreenTest, TheSavedPositionsAreCountedBesideTheWindow) {
  savePosition(library.addFile({.name = QStringLiteral("a.txt")}));
  QStringList onTheWindow;
  // Armed before the screen opens, so that the count made on opening is covered as well as the one
  // after the switch is turned on again.
  sqlite::WorkTripwire::arm([&onTheWindow](const sqlite::StatementWork& work) { onTheWindow << work.sql; });
  SettingsScreen& screen = open();
  auto* remember = findByName<SwitchButton>(&screen, QStringLiteral("remember-position"));
  auto* forget = findByName<RowButton>(&screen, QStringLiteral("forget-positions"));
  click(remember);
  click(remember);
  // Kept in a variable and asserted only after disarm(). The callback holds a reference to the
  // local list, and an ASSERT that returned earlier would leave it armed after that list is gone.
  const bool counted = waitUntil([&] { return !screen.countingStats(); });
  sqlite::WorkTripwire::disarm();
  ASSERT_TRUE(counted);
  EXPECT_TRUE(forget->isVisible());
  // Only a SELECT with this condition is the count. Other statements may name the column, as the
  // one that clears the positions would, and are let through.
  for (const QString& sql : onTheWindow)
    EXPECT_FALSE(sql.contains(QStringLiteral("read_fraction IS NOT NULL")) && sql.startsWith(QStringLiteral("SELECT")))
        << "on the window's thread: " << sql.toStdString();
}

TEST_F(SettingsScreenTest, ForgettingSavedPositionsAsksFirst) {
  savePosition(library.addFile({.name = QStringLiteral("a.txt")}));
  savePosition(library.addFile({.name = QStringLiteral("b.txt")}));
  SettingsScreen& screen = open();
  auto* forget = findByName<RowButton>(&screen, QStringLiteral("forget-positions"));
  // Asks the navigator each time, and gives null as soon as the top page is not a message dialog,
  // so the same lambda serves to wait for the dialog both to come and to go.
  const auto dialog = [this] { return qobject_cast<MessageDialog*>(window.navigator()->topPage()); };
  // Cancel has to come first: it must leave both positions, which the second round then forgets.
  for (const QString& answer : {QStringLiteral("Cancel"), QStringLiteral("Forget")}) {
    click(forget);
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
    EXPECT_NE(findByText(dialog(), QStringLiteral("Forget saved positions?")), nullptr);
    EXPECT_NE(findByText(dialog(), QStringLiteral("Every file will open at the top again. Nothing else is affected.")),
              nullptr);
    click(findByText<QPushButton>(dialog(), answer));
    ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
    QCoreApplication::processEvents();
    if (answer == QStringLiteral("Cancel")) {
      EXPECT_EQ(settings().savedPositions(), 2);
      EXPECT_TRUE(forget->isVisible());
    }
  }
  // The row goes a while after the dialog closes, so it is awaited; the count below then reads the
  // database directly.
  ASSERT_TRUE(waitUntil([&] { return !forget->isVisible(); }));
  EXPECT_EQ(settings().savedPositions(), 0);
}

TEST_F(SettingsScreenTest, TheRowUnderAPointerRestingSinceTheFirstFrameStaysPutAsTheSavedPositionsRowComesAndGoes) {
  const qint64 a = library.addFile({.name = QStringLiteral("a.txt")});
  savePosition(a);
  const auto laidOut = [] {
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();  // the layouts' rounds
  };
  // This first opening only serves to learn where the row lies on the display; the screen that is
  // tested is built further down.
  open();
  QWidget* fileHandling = findByName<QWidget>(screen(), QStringLiteral("settings-file-handling"));
  const QPoint where = fileHandling->mapToGlobal(fileHandling->rect().center());

  // The pointer comes to rest there while another view is shown, and stays
  // as Settings opens under it: no move reaches the page. Its counts are
  // held back, so that its first frame shows it without them.
  shell->showView(ShellView::home);
  QCoreApplication::processEvents();
  QCursor::setPos(where);
  QCoreApplication::processEvents();
  // Guarded, because the widget belongs to a screen that goes on changing; the ASSERT after the
  // counts come would catch its deletion.
  QPointer<QWidget> under;
  QPoint place;
  {
    // Made before the view is shown, so that its first reads are already held. It lives until the
    // counts have arrived, as the wait for them stands inside this block.
    test::BesideReads reads(test::BesideReads::holding);
    shell->showView(ShellView::settings);
    ASSERT_TRUE(waitUntil([&] { return reads.allAtGate(); }));
    laidOut();
    // Taken from the new screen, and as whatever now lies under the pointer. Its place before the
    // counts come is the one it must keep through the three changes that follow.
    under = QApplication::widgetAt(where);
    ASSERT_NE(under, nullptr);
    place = under->mapToGlobal(QPoint(0, 0));
    reads.open();
    ASSERT_TRUE(waitUntil([this] { return screen()->accountRead() && screen()->statsKnown() && !screen()->countingStats(); }));
  }
  auto* forget = findByName<RowButton>(screen(), QStringLiteral("forget-positions"));
  // Without the row really appearing, an unchanged place below would prove nothing.
  ASSERT_TRUE(waitUntil([&] { return forget && forget->isVisible(); }));
  laidOut();
  ASSERT_TRUE(under);
  EXPECT_EQ(under->mapToGlobal(QPoint(0, 0)), place) << "the counts came above it";

  // Turned off and the offer taken, from the keyboard as it were: the row of
  // saved positions above goes.
  auto* remember = findByName<SwitchButton>(screen(), QStringLiteral("remember-position"));
  // click() on the button itself involves no mouse, so the pointer stays where it rested, which is
  // what this test is about.
  remember->click();
  auto* offer = findByName<QAbstractButton>(window.snackBars(), QStringLiteral("snack-bar-action"));
  ASSERT_NE(offer, nullptr);
  offer->click();
  ASSERT_TRUE(waitUntil([&] { return !forget->isVisible(); }));
  laidOut();
  EXPECT_EQ(under->mapToGlobal(QPoint(0, 0)), place) << "the row of saved positions went above it";

  // A position is kept and remembering turned on again: the row comes back.
  savePosition(a);
  remember->click();
  ASSERT_TRUE(waitUntil([&] { return forget->isVisible(); }));
  laidOut();
  EXPECT_EQ(under->mapToGlobal(QPoint(0, 0)), place) << "the row of saved positions came above it";
}

TEST_F(SettingsScreenTest, ASettingThatWaitedAndCouldNotBeStoredIsShownAsStoredAndSaid) {
  // The row must exist beforehand: the trigger below fires on an UPDATE, and a first INSERT of the
  // key would pass it by.
  settings().setFlag(QStringLiteral("remember_reading_position"), true);
  SettingsScreen& screen = open();
  auto* remember = findByName<SwitchButton>(&screen, QStringLiteral("remember-position"));
  ASSERT_TRUE(remember && remember->isChecked());
  const QString path = library.db().fileName();
  {
    // A worker beside the window writes; then the disk is full for this write.
    sqlite::Connection worker = CartolanDatabase::openWorkerConnection(path);
    // Takes SQLite's write lock at once and not at the first write, so the window's own write has
    // to wait until the COMMIT below.
    worker.exec("BEGIN IMMEDIATE");
    // Created inside the open transaction, the trigger takes effect for other connections only
    // with the COMMIT. The switch's write therefore first waits and then fails, and the text given
    // to RAISE is what the message on screen ends with.
    worker.exec(
        "CREATE TRIGGER failing BEFORE UPDATE ON meta WHEN NEW.key = 'remember_reading_position'"
        " BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
    click(remember);
    EXPECT_FALSE(remember->isChecked());
    EXPECT_FALSE(settings().flag(QStringLiteral("remember_reading_position"))) << "read as written while it waits";
    worker.exec("COMMIT");
  }
  ASSERT_TRUE(waitUntil([&] {
    return window.snackBars()->currentText() == QStringLiteral("A setting could not be saved: the disk is full.");
  })) << window.snackBars()->currentText().value_or(QStringLiteral("(none)")).toStdString();
  EXPECT_TRUE(remember->isChecked()) << "the switch shows what is not stored";
  // The default passed here is false, so a true answer can come only from a stored value. The test
  // of turning remembering off shows the switch on even when the setting is missing.
  EXPECT_TRUE(settings().flag(QStringLiteral("remember_reading_position"), false));
  // The next start reads what the screen shows.
  sqlite::Connection next = sqlite::Connection::open(path);
  EXPECT_EQ(next.queryValue("SELECT value FROM meta WHERE key = 'remember_reading_position'"),
            sqlite::Value(QStringLiteral("1")));
  // Removed so that no later write of this key on the same database runs into it.
  library.db().exec("DROP TRIGGER failing");
}

TEST_F(SettingsScreenTest, TheModelFolderIsChosenStoredAndForgotten) {
  settings().setText(QStringLiteral("model_folder"), QString());
  std::optional<QString> answer;
  // Stands in for the folder dialog. It refers to `answer`, so the test decides before each click
  // what the dialog returns; an empty optional means it was cancelled.
  parts.pickFolder = [&answer](QWidget*) -> QCoro::Task<std::optional<QString>> {
    std::optional<QString> chosen = answer;
    co_return chosen;
  };
  SettingsScreen& screen = open();
  EXPECT_EQ(shown(&screen, QStringLiteral("model-folder")), QStringLiteral("not set"));
  EXPECT_FALSE(visible(&screen, QStringLiteral("model-folder-forget")));

  click(findByName(&screen, QStringLiteral("model-folder-choose")));  // cancelled
  EXPECT_EQ(settings().text(QStringLiteral("model_folder")), QString());
  EXPECT_EQ(ModelStore::userFolder(), std::nullopt);

  answer = QStringLiteral("/srv/models");
  click(findByName(&screen, QStringLiteral("model-folder-choose")));
  // Storing follows the end of the picking task, so the label is awaited before the setting and
  // the folder in ModelStore are compared.
  ASSERT_TRUE(waitUntil([&] { return shown(&screen, QStringLiteral("model-folder")) == *answer; }))
      << shown(&screen, QStringLiteral("model-folder")).toStdString();
  EXPECT_EQ(settings().text(QStringLiteral("model_folder")), QStringLiteral("/srv/models"));
  EXPECT_EQ(ModelStore::userFolder(), QStringLiteral("/srv/models"));
  ASSERT_TRUE(visible(&screen, QStringLiteral("model-folder-forget")));

  click(findByName(&screen, QStringLiteral("model-folder-forget")));
  EXPECT_EQ(settings().text(QStringLiteral("model_folder")), QString()) << "the key keeps an empty value";
  EXPECT_EQ(ModelStore::userFolder(), std::nullopt);
  EXPECT_EQ(shown(&screen, QStringLiteral("model-folder")), QStringLiteral("not set"));
  EXPECT_FALSE(visible(&screen, QStringLiteral("model-folder-forget")));
}

TEST_F(SettingsScreenTest, TheAccountRowSaysWhoIsSignedInAndReadsAgainWhenTheAccountPageCloses) {
  int opened = 0;
  // Plays a whole visit to the account page: it stores a token and then an address, and its end is
  // the page closing, upon which the row reads the account again.
  parts.openAccount = [this, &opened](QWidget* context) -> QCoro::Task<> {
    EXPECT_NE(context, nullptr);
    ++opened;
    SecureTokenStore tokens(storage);
    co_await tokens.write(QStringLiteral("device-token"));
    settings().setText(QStringLiteral("account_email"), QStringLiteral("ada@example.org"));
  };
  // An address without a token must not look like a sign-in, so one is left in the settings on
  // purpose.
  settings().setText(QStringLiteral("account_email"), QStringLiteral("stale@example.org"));
  SettingsScreen& screen = open();
  auto* account = findByName<RowButton>(&screen, QStringLiteral("settings-account"));
  const QString signedOut = account->row()->subtitleLabel()->text();
  EXPECT_EQ(signedOut, QStringLiteral("Sign in to your Vantorel account on this computer."))
      << "no token: signed out, whatever address is stored";

  click(account);
  ASSERT_TRUE(waitUntil([&] { return account->row()->subtitleLabel()->text() != signedOut; }));
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(account->row()->subtitleLabel()->text(), QStringLiteral("Signed in as ada@example.org"));

  // A token without a stored address.
  settings().setText(QStringLiteral("account_email"), QString());
  parts.openAccount = [](QWidget*) -> QCoro::Task<> { co_return; };
  // Going home and back makes the shell build a new screen, which reads the account from the
  // start. `screen` and `account` belong to the former one and are not used from here on.
  shell->showView(ShellView::home);
  shell->showView(ShellView::settings);
  ASSERT_TRUE(waitUntil([this] { return this->screen()->accountRead(); }));
  EXPECT_EQ(findByName<RowButton>(this->screen(), QStringLiteral("settings-account"))->row()->subtitleLabel()->text(),
            QStringLiteral("Signed in as this account"));
}

TEST_F(SettingsScreenTest, TheAccountRowOpensTheAccountPageOfTheShellsService) {
  SettingsScreen& screen = open();
  // The counter is not part of the fixture and may already have been raised by other tests, so the
  // closing is recognised by a difference of one.
  const int closedBefore = accountClosed().value();
  click(findByName<RowButton>(&screen, QStringLiteral("settings-account")));
  ASSERT_TRUE(waitUntil([this] { return qobject_cast<AccountScreen*>(window.navigator()->topPage()) != nullptr; }));
  window.navigator()->pop();
  ASSERT_TRUE(waitUntil([&] { return accountClosed().value() == closedBefore + 1; }));
  EXPECT_TRUE(waitUntil([this] { return this->screen() && this->screen()->accountRead(); }));
}

TEST_F(SettingsScreenTest, TheUpdateCheckSaysWhatTheManifestSaysAndOpensOnlyAnHttpsPage) {
  StandInService service;
  // Has to be set before the screen is made, which receives its parts at that moment.
  parts.updates.manifestAddress = service.origin() + kManifest;
  SettingsScreen& screen = open();
  EXPECT_EQ(shown(&screen, QStringLiteral("update-status")),
            QStringLiteral("Nothing is sent until you press it. Cartolan does not check on its own."));
  EXPECT_EQ(shown(&screen, QStringLiteral("version-label")), QStringLiteral("Cartolan Desktop 0.9.6 (14)"));
  const QString available = QStringLiteral(
      "Version 0.9.7 is available. Cartolan does not update itself — the download page opens in your browser.");
  // The first case has the running version, 0.9.6, so there is nothing to offer. The other three
  // name 0.9.7 and get the same status, but only the https address may reach the browser; the
  // address does not change what is said.
  const struct {
    const char* name;
    QString version;
    QString url;
    QString status;
    bool opens;
  } cases[] = {
      {"the same version", QStringLiteral("0.9.6"), QStringLiteral("https://downloads.example.org/setup.exe"),
       QStringLiteral("Cartolan Desktop 0.9.6 (14) is the newest build."), false},
      {"a newer one", QStringLiteral("0.9.7"), QStringLiteral("https://downloads.example.org/setup.exe"), available,
       true},
      {"a newer one at a file", QStringLiteral("0.9.7"), QStringLiteral("file:///etc/passwd"), available, false},
      {"a newer one over http", QStringLiteral("0.9.7"), QStringLiteral("http://downloads.example.org/setup.exe"),
       available, false},
  };
  auto* check = findByName<QPushButton>(&screen, QStringLiteral("check-updates"));
  for (const auto& c : cases) {
    // A new recorder for each case, so that a page opened in an earlier one is not counted again.
    OpenerRecorder opener;
    service.reply("GET", kManifest, StandInReply::json(200, QJsonObject{{"version", c.version}, {"url", c.url}}));
    click(check);
    // The button is disabled and the status changed within the click itself. Its being enabled
    // again marks the end of the check, which is what the wait below relies on.
    EXPECT_FALSE(check->isEnabled()) << "no second check while one runs";
    EXPECT_EQ(shown(&screen, QStringLiteral("update-status")), QStringLiteral("Checking…"));
    ASSERT_TRUE(waitUntil([&] { return check->isEnabled(); })) << c.name;
    EXPECT_EQ(shown(&screen, QStringLiteral("update-status")), c.status) << c.name;
    if (c.opens) {
      ASSERT_TRUE(waitUntil([&] { return !opener.opened.isEmpty(); })) << c.name;
      EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(c.url)}) << c.name;
    } else {
      // That nothing happens cannot be waited for, so a short pause gives a late opening the
      // chance to show itself.
      QTest::qWait(20);
      EXPECT_TRUE(opener.opened.isEmpty()) << c.name;
    }
  }
}

TEST_F(SettingsScreenTest, AnUpdateSiteThatCannotBeReachedIsSaidSo) {
  parts.updates.manifestAddress = QStringLiteral("http://127.0.0.1:1") + kManifest;
  SettingsScreen& screen = open();
  auto* check = findByName<QPushButton>(&screen, QStringLiteral("check-updates"));
  click(check);
  ASSERT_TRUE(waitUntil([&] { return check->isEnabled(); }));
  EXPECT_EQ(shown(&screen, QStringLiteral("update-status")), QStringLiteral("Could not reach the update site just now."));
}

TEST_F(SettingsScreenTest, TheIndexFiguresChangeWhenADeepReadEndsWhileTheScreenIsOpen) {
  const qint64 scan = library.addFile({.name = QStringLiteral("scan.pdf"), .state = IndexState::quickRead, .pages = 1});
  ASSERT_TRUE(test::makeScannedPdf(library.pathOf(scan), {QStringLiteral("Harbour lights at night")}));
  // The PDF was written after the row was made, so the row is given the size the file now has on
  // disk.
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(scan)).size(), scan);
  // Must be in place before open(), since the shell is given this source only if it exists by
  // then. With the gate on, the read stops at the document until release() names it.
  documents = std::make_shared<test::GatedDocuments>();
  documents->gated = true;
  documents->render = test::GatedDocuments::Render::none;
  SettingsScreen& screen = open();
  EXPECT_EQ(shown(&screen, QStringLiteral("index-files")), QStringLiteral("1"));
  EXPECT_EQ(shown(&screen, QStringLiteral("index-schema")), QStringLiteral("v33"));
  const IndexStats before = screen.stats();
  EXPECT_EQ(shown(&screen, QStringLiteral("index-size")), SettingsScreen::megabytes(before.bytes));

  // Started and not yet awaited: the read runs on while the test looks at the screen, and
  // runTask() collects its result later.
  auto reading = shell->runDeep();
  // Only once a document waits at the gate is the read known to be under way, and what is added
  // next falls into the middle of it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return documents->waiting > 0; }, 60000));
  // Found meanwhile: counted only once the read has ended.
  library.addFile({.name = QStringLiteral("more.txt"), .passages = {QStringLiteral("one"), QStringLiteral("two")}});
  QCoreApplication::processEvents();
  EXPECT_EQ(shown(&screen, QStringLiteral("index-files")), QStringLiteral("1"));
  documents->release(QStringLiteral("scan.pdf"));
  EXPECT_TRUE(runTask(std::move(reading)));
  ASSERT_TRUE(waitUntil([&] { return shown(&screen, QStringLiteral("index-files")) == QStringLiteral("2"); }));
  const IndexStats now = IndexStats::read(library.db());
  // more.txt alone brings two passages, and the scan may add its own, so this is a lower bound;
  // the labels are then compared with the exact figures.
  EXPECT_GE(now.passages, before.passages + 2);
  EXPECT_EQ(shown(&screen, QStringLiteral("index-passages")), QString::number(now.passages));
  EXPECT_EQ(shown(&screen, QStringLiteral("index-size")), SettingsScreen::megabytes(now.bytes));
}

// The figures of "This index" count every file and passage: they are read
// beside the window's thread, and no figure is shown before they come.
TEST_F(SettingsScreenTest, TheIndexFiguresAreCountedBesideTheWindowAndNoneIsShownBefore) {
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North"), QStringLiteral("South")}});
  library.addFile({.name = QStringLiteral("later.txt"), .state = IndexState::pending});
  const test::StatementLog log(library.db());
  // Set up before the view is made, so that even its first count is held at the gate.
  test::BesideReads reads(test::BesideReads::holding);
  // open() cannot be used here: it waits for the very counts that are being held back, and would
  // run into its time limit.
  showSettings();
  ASSERT_NE(screen(), nullptr);
  const auto noFigure = [&](const char* when) {
    // The text is read from the label directly, since shown() would answer "(hidden)" while the
    // window is not yet on screen.
    EXPECT_EQ(findByName<QLabel>(screen(), QStringLiteral("index-files"))->text(), QString()) << "not \"0\" " << when;
    EXPECT_EQ(findByName<QLabel>(screen(), QStringLiteral("index-passages"))->text(), QString()) << when;
  };
  EXPECT_FALSE(screen()->statsKnown());
  noFigure("before the figures are read");
  test::showScreen(&window, QSize(560, 900));
  ASSERT_TRUE(waitUntil([&] { return screen()->countingStats() && reads.allAtGate(); }));
  EXPECT_FALSE(screen()->statsKnown());
  noFigure("while they are read");
  reads.open();
  ASSERT_TRUE(waitUntil([&] { return screen()->statsKnown() && !screen()->countingStats(); }));
  // The pending file counts as a file, though it has no passages; both passages come from the
  // first one.
  EXPECT_EQ(shown(screen(), QStringLiteral("index-files")), QStringLiteral("2"));
  EXPECT_EQ(shown(screen(), QStringLiteral("index-passages")), QStringLiteral("2"));
  // The log covers the library's own connection, the one the window uses. The fragment marks the
  // statement that counts the figures, which must have run on another connection.
  for (const QString& statement : log.statements())
    EXPECT_FALSE(statement.contains(QStringLiteral("ifnull(sum(present = 0), 0)"))) << statement.toStdString();
}

TEST_F(SettingsScreenTest, TheLegalRowsOpenTheirPages) {
  SettingsScreen& screen = open();
  const QString licences = findByName<RowButton>(&screen, QStringLiteral("settings-licences"))->row()->subtitleLabel()->text();
  EXPECT_EQ(licences, QStringLiteral("The terms of the AI models and the other parts Cartolan is built from. Gemma is "
                                     "provided under and subject to the Gemma Terms of Use found at "
                                     "ai.google.dev/gemma/terms."));
  Navigator* navigator = window.navigator();
  // The rows are named after the titles of their documents, so the name is built from the same
  // function that gives the page its title.
  for (const LegalDocument document : {LegalDocument::terms, LegalDocument::privacy}) {
    click(findByName(&screen, QStringLiteral("legal:") + legalTitle(document)));
    auto* page = qobject_cast<LegalScreen*>(navigator->topPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(test::findAll<AppBar>(page).value(0)->title(), legalTitle(document));
    // Back to the settings before the next row is clicked; otherwise the next page would be opened
    // on top of this one.
    navigator->maybePop();
  }
  click(findByName(&screen, QStringLiteral("settings-licences")));
  auto* page = qobject_cast<LicencesScreen*>(navigator->topPage());
  ASSERT_NE(page, nullptr);
  EXPECT_NE(findByText(page, QStringLiteral("Cartolan Desktop 0.9.6 (14)")), nullptr) << texts(page);
}

}  // namespace
}  // namespace cartolan
