// The home screen in the real shell over a real library: the Ask tab's hint,
// controls, notices and statistics, the question that opens the search
// screen, the back history of tabs and library views, the coalesced redraws
// while indexing notifies, and the sync reminder and "Sync now" against the
// stand-in service with a keyring of the test's own.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <memory>

#include "data/category_repository.h"
#include "data/iso_time.h"
#include "data/settings_repository.h"
#include "data/tag_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "model/sync_reminder.h"
#include "model/token_store.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"
#include "ui/app_bar.h"
#include "ui/home_screen.h"
#include "ui/main_window.h"
#include "ui/mode_chip.h"
#include "ui/navigator.h"
#include "ui/scope_button.h"
#include "ui/scope_toggle.h"
#include "ui/search_screen.h"
#include "ui/shell.h"
#include "ui/shell_places.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::IndexState;
using test::runTask;
using test::waitUntil;

// A test first fills the library, and signs in or clears modelFile where it needs that, and then
// calls openHome, which builds the controller and the shell over that state. Later changes to the
// tables reach the screen through a signal of the controller or an action on the screen.
class HomeScreenTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without its own
  // keyring.
  void SetUp() override { ASSERT_TRUE(test::TestKeyring::start()); }

  // The shell in the program's places over the library as it is now; its
  // first view must be home (a file is indexed).
  HomeScreen& openHome() {
    controller = std::make_unique<IndexController>(library.db(), nullptr, nullptr, nullptr, host);
    // This build has queued its failed reads again already: nothing starts by itself.
    SettingsRepository(library.db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    // The program's own places are used except for the model download, which is replaced by an
    // empty page. The page is known by its object name, and the title it was asked for is
    // recorded.
    ShellPlaces places = programPlaces();
    places.modelDownload = [this](const ModelDownloadArguments& a) -> Page* {
      downloads << a.title;
      auto* page = new Page;
      page->setObjectName(QStringLiteral("download"));
      return page;
    };
    ShellParts parts;
    // The path is read from modelFile at each call and not copied now, so a test can change it and
    // let checkModel find the new answer.
    parts.locateModel = [this]() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(modelFile, QStringList());
    };
    parts.host = host;
    parts.refreshAccount = false;
    parts.sync.origin = service.origin();
    parts.sync.storage = SecureStorage(keychain);
    shell = new Shell(library.database(), *controller, places, parts);
    window.showHome(shell);
    EXPECT_EQ(shell->view(), ShellView::home);
    auto* home = qobject_cast<HomeScreen*>(shell->screen());
    EXPECT_NE(home, nullptr);
    // The first look for the model has ended.
    EXPECT_TRUE(waitUntil([&] { return shell->modelPresent() == modelFile.has_value(); }));
    // Redraws posted by the model's answer run here, so a test starts from a settled screen.
    QCoreApplication::processEvents();
    return *home;
  }

  // The order matters: running work is told to stop, then given up to a minute to end, and only
  // then is the shell replaced. The shell pointer may be null when openHome was never reached, so
  // both uses check it.
  void TearDown() override {
    if (shell) shell->stopAll();
    QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000);
    window.showHome(new Page);  // the shell goes before the controller
    // Deferred deletes are delivered by hand, because no event loop is running here that would
    // carry them out before the members are destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Each such file has exactly one passage, which the test of the passage count relies on.
  qint64 addIndexed(const QString& name) {
    return library.addFile({.name = name, .passages = {QStringLiteral("The harbour at dawn")}});
  }
  // `n` more indexed files, straight into the table.
  void addIndexedRows(int n) {
    // The recursive query counts from 1 to n, and n must be at least 1, since the first row is
    // made before the limit is looked at. The paths lead nowhere and no passages are added, so
    // these rows are good for counting files only.
    library.db().execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
        " INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status)"
        " SELECT 1, '/nowhere/' || i, 'r' || i || '.txt', '', 'r' || i, 'r' || i || '.txt', 'txt', 10, 0, 0, 0,"
        " 'indexed' FROM n",
        n);
  }

  // The shown widget of that name: a redraw leaves the old one hidden until
  // it is deleted.
  template <typename T = QWidget>
  static T* shown(QWidget* root, const QString& name) {
    const QList<T*> found = test::findAll<T>(root, [&](T* w) { return w->objectName() == name && w->isVisible(); });
    return found.isEmpty() ? nullptr : found.first();
  }
  // The whole visible text must match, so a label that merely contains the words is not found.
  static QWidget* shownText(QWidget* root, const QString& text) {
    const QList<QWidget*> found =
        test::findAll<QWidget>(root, [&](QWidget* w) { return test::visibleTextOf(w) == text && w->isVisible(); });
    return found.isEmpty() ? nullptr : found.first();
  }
  static QWidget* shownByName(HomeScreen& home, const QString& name) { return shown(&home, name); }
  static QString hintOf(HomeScreen& home) { return home.questionField()->placeholderText(); }
  // A missing label gives an empty string, which fails against any expected text. To prove that a
  // label is absent, ask shown for it instead.
  static QString textOf(HomeScreen& home, const char* name) {
    auto* label = shown<QLabel>(&home, QString::fromLatin1(name));
    return label ? label->text() : QString();
  }
  static ModeChip* meaningChip(HomeScreen& home) { return shown<ModeChip>(&home, QStringLiteral("mode-meaning")); }
  static ScopeButton* filterButton(HomeScreen& home) { return shown<ScopeButton>(&home, QStringLiteral("ask-filter")); }
  // Signs this device in at the stand-in.
  void signIn() { ASSERT_TRUE(runTask(SecureTokenStore(SecureStorage(keychain)).write(account.pairDevice()))); }

  test::LibraryFixture library;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
  test::StandInService service;
  test::StandInAccount account{service};
  QString keychain = test::TestKeyring::freshService();
  // Declared after the library and before the window, so on destruction the window goes first,
  // then the controller, then the library it works on.
  std::unique_ptr<IndexController> controller;
  MainWindow window;
  // A QPointer because the window holds the shell: it turns null by itself when the shell is
  // deleted, and TearDown depends on that.
  QPointer<Shell> shell;
  // Reset it before openHome to play a device without the model.
  std::optional<QString> modelFile = QStringLiteral("/models/embed.onnx");
  QStringList downloads;
};

TEST_F(HomeScreenTest, TheHintFollowsTheSourcesAndTheFilesInScope) {
  addIndexed(QStringLiteral("Atlas.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  EXPECT_EQ(home.appBar()->title(), QStringLiteral("Ask"));
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask about your 1 file…"));

  addIndexedRows(1233);
  // Nothing announces the 1233 new rows, yet setting the scope must bring the hint and the
  // statistics up to date: 1 + 1233 gives 1234, written with a dot between the thousands. The
  // choice is stored in the same step.
  home.setScope(SearchScope({SearchScope::kLocal, SearchScope::kVantorel}));
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask your 1.234 files and Vantorel…"));
  EXPECT_EQ(SettingsRepository(library.db()).text(SearchScope::kSettingsKey), QStringLiteral("local,vantorel"));
  EXPECT_EQ(textOf(home, "stat:Files indexed"), QStringLiteral("1.234"));

  // A category narrows the count of the hint to its files.
  const qint64 atlas = library.db().queryInteger("SELECT id FROM file WHERE display_name = 'Atlas.txt'");
  const qint64 maps = library.addCategory(QStringLiteral("Maps"), {atlas});
  // The new category is not announced either. Leaving the tab and coming back redraws it, and only
  // then is there a Filter button, which is absent while no category or tag exists.
  click(findByName(&home, QStringLiteral("nav-library")));
  click(findByName(&home, QStringLiteral("nav-ask")));
  ASSERT_NE(filterButton(home), nullptr);
  // The category holds only Atlas.txt, so the count falls from 1234 to 1 and the hint returns to
  // the singular. Vantorel stays in the hint, since the category narrows the user's files alone.
  home.setScopeChoice(ScopeChoice::of(CategoryRepository(library.db()).scope(maps)));
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask your 1 file and Vantorel…"));
  EXPECT_NE(shownByName(home, QStringLiteral("scope-both-note")), nullptr);
}

// Segment 0 is the user's files, 1 is Vantorel alone and 2 is both. A tag chosen beforehand stays
// chosen throughout but has no effect while the user's files are left out, and the screen has to
// say so.
TEST_F(HomeScreenTest, WithVantorelAloneCategoriesAndTagsDoNotApplyAndSayWhy) {
  const qint64 atlas = addIndexed(QStringLiteral("Atlas.txt"));
  const qint64 tag = library.addTag(QStringLiteral("to read"), {atlas});
  modelFile.reset();  // meaning search would be blocked for the user's files
  HomeScreen& home = openHome();
  test::showScreen(&window);
  home.setScopeChoice(ScopeChoice::of(nullptr, TagRepository(library.db()).scope(tag)));
  auto* toggle = findByName<ScopeToggle>(&home, QStringLiteral("ask-sources"));
  ASSERT_NE(toggle, nullptr);

  // Choosing the segment that is current writes nothing.
  click(toggle->segment(0));
  // The setting stays without a value, rather than becoming "local", because the press changed
  // nothing.
  EXPECT_EQ(SettingsRepository(library.db()).text(SearchScope::kSettingsKey), std::nullopt);

  click(toggle->segment(1));
  EXPECT_EQ(home.searchScope(), SearchScope({SearchScope::kVantorel}));
  EXPECT_EQ(SettingsRepository(library.db()).text(SearchScope::kSettingsKey), QStringLiteral("vantorel"));
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask the Vantorel library…"));
  ASSERT_NE(meaningChip(home), nullptr);
  EXPECT_FALSE(meaningChip(home)->isBlocked()) << "meaning search of Vantorel needs no model here";
  EXPECT_TRUE(waitUntil([&] { return shownText(&home, QStringLiteral("not applied here")); }));
  auto* filter = filterButton(home);
  ASSERT_NE(filter, nullptr);
  // The filter button stays in its place but is inert: a press opens or closes the explanation
  // instead of offering a choice.
  EXPECT_TRUE(filter->isInert());

  click(filter);
  EXPECT_NE(shownByName(home, QStringLiteral("local-only-notice")), nullptr);
  EXPECT_NE(shownText(&home, kScopeIsLocalOnly), nullptr);
  // The button is looked up again because showing the notice redraws the tab, and the pointer from
  // before may belong to the hidden old widget.
  click(filterButton(home));
  EXPECT_EQ(shownByName(home, QStringLiteral("local-only-notice")), nullptr);

  // Shown again, then hidden by choosing sources with the user's files.
  for (const int segment : {0, 2}) {
    click(toggle->segment(1));
    click(filterButton(home));
    ASSERT_TRUE(home.showsLocalOnlyNotice());
    click(toggle->segment(segment));
    EXPECT_FALSE(home.showsLocalOnlyNotice()) << "segment " << segment;
    EXPECT_EQ(shownByName(home, QStringLiteral("local-only-notice")), nullptr);
  }
  EXPECT_EQ(SettingsRepository(library.db()).text(SearchScope::kSettingsKey), QStringLiteral("local,vantorel"));
  EXPECT_TRUE(waitUntil([&] { return !shownText(&home, QStringLiteral("not applied here")); }));
}

TEST_F(HomeScreenTest, WithoutTheModelMeaningOffersTheDownloadAndTheModeStaysAsChosen) {
  addIndexed(QStringLiteral("Atlas.txt"));
  modelFile.reset();
  HomeScreen& home = openHome();
  test::showScreen(&window);
  ASSERT_NE(meaningChip(home), nullptr);
  EXPECT_EQ(meaningChip(home)->label(), QStringLiteral("Meaning · needs model"));
  EXPECT_EQ(filterButton(home), nullptr)
      << "no category and no tag: no Filter button";

  // The chip can be pressed while blocked, but the press only opens the notice, so the mode stays
  // at keyword.
  click(meaningChip(home));
  EXPECT_EQ(home.mode(), SearchMode::keyword) << "a blocked chip explains instead of choosing";
  QWidget* notice = shownByName(home, QStringLiteral("meaning-notice"));
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(home.meaningBlock());
  EXPECT_EQ(home.meaningBlock()->action, MeaningAction::downloadModel);
  EXPECT_NE(shownText(notice, home.meaningBlock()->message), nullptr);
  EXPECT_TRUE(home.meaningBlock()->message.contains(QStringLiteral("295 MB"))) << home.meaningBlock()->message.toStdString();
  click(shownText(notice, QStringLiteral("Download")));
  // Depth 2 is the home screen with the download page above it.
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 2; }));
  EXPECT_EQ(downloads, QStringList{QStringLiteral("Meaning search")});
  EXPECT_EQ(window.navigator()->topPage()->objectName(), QStringLiteral("download"));
  // Leaving the download page brings no model by itself. The steps below play its arrival: a
  // vector for the file, a path for the model, and a new look for it.
  window.navigator()->maybePop();

  // The model arrives and a file has its vector: the chip is free, and
  // choosing it sets the mode.
  library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'embed', 4, 1.0, x'01020304')",
                       library.db().queryInteger("SELECT id FROM file WHERE display_name = 'Atlas.txt'"));
  modelFile = QStringLiteral("/models/embed.onnx");
  runTask(shell->checkModel());
  // The chip is looked up on every try, because the redraw replaces it and there may be none on
  // show for a moment.
  ASSERT_TRUE(waitUntil([&] { return meaningChip(home) && !meaningChip(home)->isBlocked(); }));
  click(meaningChip(home));
  EXPECT_EQ(home.mode(), SearchMode::meaning);
}

// One file in each state makes every count 1, and a second unreadable one then tests the plural
// wording and the redraw.
TEST_F(HomeScreenTest, ThePanelsOfWaitingAndUnreadableFilesCountAndLeadOn) {
  addIndexed(QStringLiteral("Atlas.txt"));
  library.addFile({.name = QStringLiteral("waiting.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Tide tables")}});
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed});
  HomeScreen& home = openHome();
  test::showScreen(&window);

  EXPECT_EQ(textOf(home, "stat:Files indexed"), QStringLiteral("1"));
  EXPECT_EQ(textOf(home, "stat:Waiting to be indexed"), QStringLiteral("1"));
  EXPECT_EQ(textOf(home, "stat:Could not be read"), QStringLiteral("1"));
  EXPECT_EQ(textOf(home, "pending-text"),
            QStringLiteral("1 files have not been indexed yet — results may be incomplete until indexing finishes."));
  EXPECT_EQ(textOf(home, "unreadable-text"),
            QStringLiteral("1 file could not be read. Indexing will not try it again on its own — File handling says "
                           "why, and can try again."));

  library.addFile({.name = QStringLiteral("torn.pdf"), .state = IndexState::failed});
  // The file was added directly to the library, so the screen learns of it only through this
  // signal. The count is waited for because the redraw comes later.
  Q_EMIT controller->changed();
  ASSERT_TRUE(waitUntil([&] { return home.counts().unreadable == 2; }));
  EXPECT_EQ(textOf(home, "unreadable-text"),
            QStringLiteral("2 files could not be read. Indexing will not try them again on its own — File handling says "
                           "why, and can try again."));

  click(shown(&home, QStringLiteral("open-settings")));
  EXPECT_EQ(shell->view(), ShellView::settings);
  shell->showView(ShellView::home);
  // Showing the settings replaced the first home screen, so the reference from openHome must not
  // be used from here on. The new screen is fetched from the shell.
  auto* again = qobject_cast<HomeScreen*>(shell->screen());
  ASSERT_NE(again, nullptr);
  test::showScreen(&window);
  click(shown(again, QStringLiteral("index-now")));
  EXPECT_EQ(shell->view(), ShellView::indexing);
  // The button starts a run and moves to the indexing view at once. The run may take a while,
  // hence the limit of a minute.
  ASSERT_TRUE(waitUntil([&] { return shell->isIdle(); }, 60000));
  // Whatever status the read ended with is accepted. What counts is that the file no longer waits.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE display_name = 'waiting.txt' AND "
                                      "index_status <> 'pending'"),
            1)
      << "the quick read ran";
}

TEST_F(HomeScreenTest, NoFileWaitingOrUnreadableShowsOnlyTheTwoCounts) {
  addIndexed(QStringLiteral("Atlas.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  EXPECT_EQ(textOf(home, "stat:Files indexed"), QStringLiteral("1"));
  EXPECT_EQ(textOf(home, "stat:Passages indexed"), QStringLiteral("1"));
  // These are looked up as widgets, since textOf gives an empty string both for a missing label
  // and for an empty one.
  for (const char* absent : {"stat:Waiting to be indexed", "stat:Could not be read", "pending-text", "unreadable-text"})
    EXPECT_EQ(shown(&home, QString::fromLatin1(absent)), nullptr) << absent;
}

// The trimmed question travels as an argument to the search screen, while the field keeps what was
// typed. Pressing Return and pressing the search button must lead to the same result.
TEST_F(HomeScreenTest, AQuestionOpensTheSearchScreenTrimmedAndStaysOnTheField) {
  addIndexed(QStringLiteral("Harbour.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  Navigator* navigator = window.navigator();

  // Empty text, spaces, and a mix of tab and newline all trim to nothing, so the depth stays at 1
  // with the home screen alone.
  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t \n")}) {
    home.questionField()->setText(blank);
    click(findByName(&home, QStringLiteral("question-search")));
    EXPECT_EQ(navigator->depth(), 1) << "a blank question opens nothing";
  }

  home.setMode(SearchMode::meaning);
  home.setScope(SearchScope({SearchScope::kLocal, SearchScope::kVantorel}));
  home.questionField()->setText(QStringLiteral("  harbour  "));
  test::pressKey(home.questionField(), Qt::Key_Return);
  ASSERT_EQ(navigator->depth(), 2);
  auto* search = qobject_cast<SearchScreen*>(navigator->topPage());
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->arguments().query, QStringLiteral("harbour"));
  EXPECT_EQ(search->arguments().mode, SearchMode::meaning);
  EXPECT_EQ(search->arguments().searchScope, SearchScope({SearchScope::kLocal, SearchScope::kVantorel}));
  // The search screen gets the very same controller, compared by address, and not one of its own.
  EXPECT_EQ(search->arguments().indexController, controller.get());
  EXPECT_TRUE(search->arguments().meaningModelPresent);

  navigator->maybePop();
  EXPECT_EQ(navigator->depth(), 1);
  EXPECT_EQ(home.questionField()->text(), QStringLiteral("  harbour  ")) << "the home screen keeps its question";
  EXPECT_EQ(home.mode(), SearchMode::meaning);
  // The field still holds the spaces, so this second search shows that trimming happens at every
  // opening and not once in the field.
  click(findByName(&home, QStringLiteral("question-search")));
  ASSERT_EQ(navigator->depth(), 2);
  EXPECT_EQ(qobject_cast<SearchScreen*>(navigator->topPage())->arguments().query, QStringLiteral("harbour"));
}

// A place is a tab together with a library view, and the view is remembered while the Ask tab is
// in front. The presses below go from ask with folders to library with folders, to library with
// categories, to ask with categories, which leaves three places to go back to.
TEST_F(HomeScreenTest, BackRetracesTabsAndLibraryViewsBeforeTheScreenCanBeLeft) {
  addIndexed(QStringLiteral("Atlas.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  using P = HomePlace;

  click(findByName(&home, QStringLiteral("nav-library")));
  EXPECT_EQ(home.appBar()->title(), QStringLiteral("Library"));
  click(shown(&home, QStringLiteral("location:Categories")));
  click(findByName(&home, QStringLiteral("nav-ask")));
  EXPECT_EQ(home.place(), (P{HomeTab::ask, LibraryView::categories}));

  const QPoint middle = window.rect().center();
  // The mouse's back button is sent to the native window, so the press takes the way of a real one
  // and the home screen has to handle it before the shell does.
  auto back = [&] { QTest::mouseClick(window.windowHandle(), Qt::BackButton, Qt::NoModifier, middle); };
  back();
  EXPECT_EQ(home.place(), (P{HomeTab::library, LibraryView::categories}));
  back();
  EXPECT_EQ(home.place(), (P{HomeTab::library, LibraryView::folders}));
  back();
  EXPECT_EQ(home.place(), (P{HomeTab::ask, LibraryView::folders}));
  EXPECT_TRUE(home.backHistory().isEmpty());
  EXPECT_TRUE(home.allowsBack()) << "only now may the screen be left";
  EXPECT_EQ(shell->view(), ShellView::home);

  // Going to a place that is in the history cuts the history back before it.
  home.go(HomeTab::library);
  // Without a tab the current one is kept and only the library view changes.
  home.go(std::nullopt, LibraryView::tags);
  home.go(std::nullopt, LibraryView::notes);
  // Before this call the history is ask with folders, library with folders, library with tags.
  // Library with folders is in it, so it and everything after it are cut, and ask with folders
  // alone remains. Going round in circles therefore does not make the way back longer.
  home.go(std::nullopt, LibraryView::folders);
  EXPECT_EQ(home.backHistory(), (QList<P>{{HomeTab::ask, LibraryView::folders}}));
  home.go(HomeTab::library);
  EXPECT_EQ(home.backHistory().size(), 1) << "the current place: nothing happens";
}

TEST_F(HomeScreenTest, ManyIndexNotificationsInOneTurnRedrawTheAskTabOnce) {
  addIndexed(QStringLiteral("Atlas.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  // Redraws still pending from opening the screen must run before the count is taken, or they
  // would be counted as part of the burst.
  QCoreApplication::processEvents();
  const int before = home.askBuilds();
  addIndexed(QStringLiteral("Berth.txt"));
  // The signals are sent in one go without returning to the event loop, so a redraw that is put
  // off cannot run between them.
  for (int i = 0; i < 50; ++i) Q_EMIT controller->changed();
  EXPECT_EQ(home.askBuilds(), before) << "nothing is counted while the notifications come";
  ASSERT_TRUE(waitUntil([&] { return home.askBuilds() > before; }));
  EXPECT_EQ(home.askBuilds(), before + 1) << "one redraw for the whole burst";
  // The second file was added before the burst, so the single redraw must have counted after it
  // and not reused the old number.
  EXPECT_EQ(home.counts().searchable, 2);
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask about your 2 files…"));
}

TEST_F(HomeScreenTest, AnOldSyncIsRemindedUntilNotNowPutsItOffForThreeDays) {
  addIndexed(QStringLiteral("Atlas.txt"));
  // Signing in comes before openHome so that the shell's first check for the reminder already
  // finds the token.
  signIn();
  // A last run this far back is overdue by any measure, so the test does not depend on the exact
  // interval.
  SettingsRepository(library.db()).setText(SyncAll::kLastRunKey, QStringLiteral("2020-01-01T00:00:00.000Z"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  ASSERT_TRUE(waitUntil([&] { return home.reminderDue(); }));

  click(findByName(&home, QStringLiteral("nav-library")));
  QWidget* banner = shownByName(home, QStringLiteral("sync-reminder"));
  ASSERT_NE(banner, nullptr);
  EXPECT_NE(shownText(banner, QStringLiteral("Sync your devices?")), nullptr);
  EXPECT_NE(shownText(banner, QStringLiteral("This device has not been synced for a while.")), nullptr);
  // The time is taken before the press and again at the check, and the stored time must lie
  // between the two, each moved on by the put-off. This holds however long the press takes, with
  // no tolerance to choose.
  const qint64 pressed = QDateTime::currentMSecsSinceEpoch();
  click(shownText(banner, QStringLiteral("Not now")));
  EXPECT_FALSE(home.reminderDue());
  EXPECT_EQ(shownByName(home, QStringLiteral("sync-reminder")), nullptr);
  const std::optional<QString> until = SettingsRepository(library.db()).text(SyncReminder::kNotBeforeKey);
  ASSERT_TRUE(until);
  const std::optional<qint64> at = isoTimeMillis(*until);
  ASSERT_TRUE(at);
  EXPECT_GE(*at, pressed + SyncReminder::kPutOffMs);
  EXPECT_LE(*at, QDateTime::currentMSecsSinceEpoch() + SyncReminder::kPutOffMs);

  // The last run is as old as before, so only the stored time can hold the reminder back now.
  runTask(home.checkReminder());
  EXPECT_FALSE(home.reminderDue()) << "put off";
}

// The old sync is the same as in the test above and only the sign-in is left out. The check is run
// to its end directly, because waiting for a reminder that never comes would prove nothing.
TEST_F(HomeScreenTest, SignedOutThereIsNoReminder) {
  addIndexed(QStringLiteral("Atlas.txt"));
  SettingsRepository(library.db()).setText(SyncAll::kLastRunKey, QStringLiteral("2020-01-01T00:00:00.000Z"));
  HomeScreen& home = openHome();
  runTask(home.checkReminder());
  EXPECT_FALSE(home.reminderDue());
}

TEST_F(HomeScreenTest, SyncNowPressedTwiceQuicklyStartsOneRun) {
  addIndexed(QStringLiteral("Atlas.txt"));
  signIn();
  SettingsRepository(library.db()).setText(SyncAll::kLastRunKey, QStringLiteral("2020-01-01T00:00:00.000Z"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  ASSERT_TRUE(waitUntil([&] { return home.reminderDue(); }));
  click(findByName(&home, QStringLiteral("nav-library")));
  SyncPipeline& pipeline = shell->syncPipeline();
  // The spy is in place before the press, so the change that marks the start of the run is counted
  // too.
  QSignalSpy changes(&pipeline, &SyncPipeline::changed);

  click(shown(&home, QStringLiteral("reminder-sync-now")));
  EXPECT_FALSE(home.reminderDue());
  // The screen is marked as syncing before the click returns. That mark lets it turn away a second
  // press that follows at once.
  EXPECT_TRUE(home.isSyncing());
  // The second start is made while the first still runs. Its task is kept and awaited afterwards,
  // moved because a QCoro task cannot be copied, so it has ended before the counts are read.
  auto second = home.syncNow();
  ASSERT_TRUE(waitUntil([&] { return !home.isSyncing(); }, 60000));
  runTask(std::move(second));
  EXPECT_EQ(home.syncCount(), 1) << "the second press was ignored";
  // A second run would add changes of its own, so exactly three confirm the single run from the
  // pipeline's side, and the stage is empty again at the end.
  EXPECT_EQ(changes.count(), 3) << "one run: started, exchange, ended";
  EXPECT_FALSE(pipeline.stage());
}

}  // namespace
}  // namespace cartolan
