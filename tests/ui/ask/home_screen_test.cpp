// The home screen in the real shell over a real library: the Ask tab's hint,
// controls, notices and statistics, the question that opens the search
// screen, the back history of tabs and library views, the coalesced redraws
// while indexing notifies, and the sync reminder and "Sync now" against the
// stand-in service with a keyring of the test's own; the Library tab's strip,
// folders and folder pages, its embedded views and "Sync now" while it runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <optional>

#include "data/category_repository.h"
#include "data/iso_time.h"
#include "data/settings_repository.h"
#include "data/sort_memory.h"
#include "data/tag_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/document_source.h"
#include "index/wakeup.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "model/sync_reminder.h"
#include "model/token_store.h"
#include "support/beside_reads.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/statement_log.h"
#include "support/stand_in_account.h"
#include "support/stand_in_service.h"
#include "support/test_keyring.h"
#include "ui/ask/home_screen.h"
#include "ui/ask/mode_chip.h"
#include "ui/ask/scope_button.h"
#include "ui/ask/scope_toggle.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/chip_strip.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/navigator.h"
#include "ui/kit/pill_chip.h"
#include "ui/library/category_screen.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/file_list_controls.h"
#include "ui/library/file_row.h"
#include "ui/library/folder_screen.h"
#include "ui/library/library_folders.h"
#include "ui/library/notes_view.h"
#include "ui/library/saved_view.h"
#include "ui/library/sort_button.h"
#include "ui/library/tag_picker.h"
#include "ui/library/tag_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::IndexState;
using test::runTask;
using test::waitUntil;

// Fixture that runs the real shell and home screen over a temporary library. A test fills the
// library and sets modelFile or signs in first, then calls openHome(), which builds the controller
// and shell from that state. After that it drives widgets by object name and waits for reads that
// finish later. Rows written straight to the database tell nobody, so a test emits
// controller->changed() or revisits a view to have them seen.
class HomeScreenTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so no test goes on to store a
  // token without a running keyring.
  void SetUp() override { ASSERT_TRUE(test::TestKeyring::start()); }

  // The shell in the program's places over the library as it is now; its
  // first view must be home (a file is indexed). Unless `settled` is false,
  // the first look for the model and the first counts have ended.
  HomeScreen& openHome(std::shared_ptr<DocumentSource> documents = nullptr, bool settled = true) {
    // The controller is made here and not in the fixture's constructor, so a test can hand in its
    // own document source and fill the library first.
    controller = std::make_unique<IndexController>(library.db(), std::move(documents), nullptr, nullptr, host);
    // This build has queued its failed reads again already: nothing starts by itself.
    SettingsRepository(library.db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    // The places are the program's own except for the model download, which is replaced below;
    // opening any other page therefore runs the real screen.
    ShellPlaces places = programPlaces();
    // Records the title it was asked for and returns an empty page with a known object name, so a
    // test can check both the request and the navigation without downloading anything.
    places.modelDownload = [this](const ModelDownloadArguments& a) -> Page* {
      downloads << a.title;
      auto* page = new Page;
      page->setObjectName(QStringLiteral("download"));
      return page;
    };
    ShellParts parts;
    // The lambda reads modelFile each time it is called, not once at start. A test can therefore
    // change the field later and call shell->checkModel() to let the model appear.
    parts.locateModel = [this]() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(modelFile, QStringList());
    };
    parts.host = host;
    parts.refreshAccount = false;
    parts.sync.origin = service.origin();
    parts.sync.storage = SecureStorage(keychain);
    shell = new Shell(library.database(), *controller, places, parts);
    window.showHome(shell);
    // These are EXPECT checks because the ASSERT macros return without a value and cannot be used
    // in a function that returns a reference.
    EXPECT_EQ(shell->view(), ShellView::home);
    auto* home = qobject_cast<HomeScreen*>(shell->screen());
    EXPECT_NE(home, nullptr);
    // With reads held at a gate the wait below could not end, so a test that looks at the first
    // frame passes false and gets the screen at once.
    if (!settled) return *home;
    // The first look for the model has ended, and the first counts are read.
    EXPECT_TRUE(waitUntil([&] { return shell->modelPresent() == modelFile.has_value() && home->countsKnown(); }));
    // Gives queued events one more turn, so that redraws posted by the last count are done before
    // the test takes its first look.
    QCoreApplication::processEvents();
    return *home;
  }

  // Work is stopped first and then given up to a minute to end, because running tasks still use
  // the shell, the controller and the library. The pointer is tested on each look, since the shell
  // may be absent when a test failed early or may go while waiting.
  void TearDown() override {
    if (shell) shell->stopAll();
    (void)QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000);
    window.showHome(new Page);  // the shell goes before the controller
    // deleteLater() takes effect only when its event is delivered, and no event loop is sure to
    // run after this point. Delivering the event by hand destroys the replaced shell while the
    // controller and the library still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The file has exactly one passage, which the statistics test relies on when it expects one
  // passage for one file.
  qint64 addIndexed(const QString& name) {
    return library.addFile({.name = name, .passages = {QStringLiteral("The harbour at dawn")}});
  }
  // `n` more indexed files, straight into the table.
  void addIndexedRows(int n) {
    // The recursive query yields i = 1 to n, so 1233 gives r1.txt to r1233.txt in a single
    // statement. Row 1 is there before the limit is tested, so n must be at least 1. The rows go
    // under grant 1, which must exist already, have no passages and name paths that were not
    // created; they serve for counting, not for reading.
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
    // isVisible() is true only when the widget and its parents up to the window are shown, so a
    // test puts the window on screen with showScreen() before it expects to find anything. No
    // match gives null, which the tests use to say that something is absent.
    const QList<T*> found = test::findAll<T>(root, [&](T* w) { return w->objectName() == name && w->isVisible(); });
    return found.isEmpty() ? nullptr : found.first();
  }
  static QWidget* shownText(QWidget* root, const QString& text) {
    // The whole text must match, not a part of it, so a caller passes the complete wording of a
    // label or button.
    const QList<QWidget*> found =
        test::findAll<QWidget>(root, [&](QWidget* w) { return test::visibleTextOf(w) == text && w->isVisible(); });
    return found.isEmpty() ? nullptr : found.first();
  }
  static QWidget* shownByName(HomeScreen& home, const QString& name) { return shown(&home, name); }
  // The hint is the placeholder of the question field, so it can be read here even when the field
  // holds a typed question.
  static QString hintOf(HomeScreen& home) { return home.questionField()->placeholderText(); }
  static QString textOf(HomeScreen& home, const char* name) {
    auto* label = shown<QLabel>(&home, QString::fromLatin1(name));
    // A label that is not shown gives an empty string, the same as a label without words. Where
    // absence itself matters, the tests compare shown() with null.
    return label ? label->text() : QString();
  }
  // This and the Filter button are looked up anew on each call, because a redraw may put another
  // widget in their place; a pointer kept across a redraw could be stale.
  static ModeChip* meaningChip(HomeScreen& home) { return shown<ModeChip>(&home, QStringLiteral("mode-meaning")); }
  static ScopeButton* filterButton(HomeScreen& home) { return shown<ScopeButton>(&home, QStringLiteral("ask-filter")); }
  // Signs this device in at the stand-in.
  void signIn() { ASSERT_TRUE(runTask(SecureTokenStore(SecureStorage(keychain)).write(account.pairDevice()))); }

  // Members are destroyed in reverse order, so the library, being first, outlives the controller,
  // the window and the shell that read from it.
  test::LibraryFixture library;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
  test::StandInService service;
  // Built from the service above, which therefore has to be declared before it.
  test::StandInAccount account{service};
  // A service name made for this fixture object keeps the tokens of one test out of the next. Both
  // signIn() and the shell's secure storage use it.
  QString keychain = test::TestKeyring::freshService();
  // Declared before the window, so whatever the window still holds is destroyed while the
  // controller is alive.
  std::unique_ptr<IndexController> controller;
  MainWindow window;
  // The window takes over the shell, so this only watches it. It turns null when the shell is
  // deleted, which TearDown checks before calling into it.
  QPointer<Shell> shell;
  // What the shell is told when it looks for the model. A test calls reset() before openHome() to
  // start without one; no file is created at this path.
  std::optional<QString> modelFile = QStringLiteral("/models/embed.onnx");
  QStringList downloads;
};

// Follows one hint through three causes of change: more files, another source, and a category. One
// file gives the singular, 1 + 1233 gives 1234, written "1.234" with a dot between the thousands,
// and a category of one file brings the singular back.
TEST_F(HomeScreenTest, TheHintFollowsTheSourcesAndTheFilesInScope) {
  addIndexed(QStringLiteral("Atlas.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  EXPECT_EQ(home.appBar()->title(), QStringLiteral("Ask"));
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask about your 1 file…"));

  addIndexedRows(1233);
  Q_EMIT controller->changed();  // as a run tells of the files it read
  home.setScope(SearchScope({SearchScope::kLocal, SearchScope::kVantorel}));
  // The count is read beside the window, so the new number comes some turns after the notification
  // and has to be waited for. The sources, in contrast, are already stored when the wait ends.
  ASSERT_TRUE(waitUntil([&] { return hintOf(home) == QStringLiteral("Ask your 1.234 files and Vantorel…"); }))
      << hintOf(home).toStdString();
  EXPECT_EQ(SettingsRepository(library.db()).text(SearchScope::kSettingsKey), QStringLiteral("local,vantorel"));
  EXPECT_EQ(textOf(home, "stat:Files indexed"), QStringLiteral("1.234"));

  // A category narrows the count of the hint to its files; until they are
  // counted, the hint gives no number.
  const qint64 atlas = library.db().queryInteger("SELECT id FROM file WHERE display_name = 'Atlas.txt'");
  const qint64 maps = library.addCategory(QStringLiteral("Maps"), {atlas});
  // The category was written straight into the library, so the screen has not heard of it. Leaving
  // Ask and returning makes the tab look again, and the Filter button, absent without categories
  // or tags, is the sign that it has.
  click(findByName(&home, QStringLiteral("nav-library")));
  click(findByName(&home, QStringLiteral("nav-ask")));
  ASSERT_TRUE(waitUntil([&] { return filterButton(home) != nullptr; }));
  home.setScopeChoice(ScopeChoice::of(CategoryRepository(library.db()).scope(maps)));
  // No event runs between the choice and this check, so the old 1.234 has to go at once. Leaving
  // it until the new count arrived would show a number that belongs to another scope.
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask your files and Vantorel…"));
  ASSERT_TRUE(waitUntil([&] { return hintOf(home) == QStringLiteral("Ask your 1 file and Vantorel…"); }))
      << hintOf(home).toStdString();
  EXPECT_NE(shownByName(home, QStringLiteral("scope-both-note")), nullptr);
}

// Segment 0 of the toggle is the user's files, 1 the service's library alone and 2 both.
// Categories and tags belong to the user's files, so with segment 1 the chosen tag is kept but
// does not apply, and the Filter button explains this instead of opening a choice.
TEST_F(HomeScreenTest, WithVantorelAloneCategoriesAndTagsDoNotApplyAndSayWhy) {
  const qint64 atlas = addIndexed(QStringLiteral("Atlas.txt"));
  const qint64 tag = library.addTag(QStringLiteral("to read"), {atlas});
  modelFile.reset();  // meaning search would be blocked for the user's files
  HomeScreen& home = openHome();
  test::showScreen(&window);
  // The first argument is the category and the second the tag, so this is a scope with a tag and
  // no category.
  home.setScopeChoice(ScopeChoice::of(nullptr, TagRepository(library.db()).scope(tag)));
  auto* toggle = findByName<ScopeToggle>(&home, QStringLiteral("ask-sources"));
  ASSERT_NE(toggle, nullptr);

  // Choosing the segment that is current writes nothing.
  click(toggle->segment(0));
  // Still no value at all under the key: the files are the starting choice without having been
  // stored, and a click on the current segment does not store them either.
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
  EXPECT_TRUE(filter->isInert());

  // An inert button still takes clicks. The first one shows the notice and the next one hides it,
  // so the button works as a switch for its explanation.
  click(filter);
  EXPECT_NE(shownByName(home, QStringLiteral("local-only-notice")), nullptr);
  EXPECT_NE(shownText(&home, kScopeIsLocalOnly), nullptr);
  // Looked up again, because showing the notice may have redrawn the tab and replaced the button
  // held in `filter`.
  click(filterButton(home));
  EXPECT_EQ(shownByName(home, QStringLiteral("local-only-notice")), nullptr);

  // Shown again, then hidden by choosing sources with the user's files.
  for (const int segment : {0, 2}) {
    // Each pass goes back to the service alone and opens the notice, so it has something to hide.
    // The passes differ in the segment chosen next: 0 for the files alone, 2 for both.
    click(toggle->segment(1));
    click(filterButton(home));
    ASSERT_TRUE(home.showsLocalOnlyNotice());
    click(toggle->segment(segment));
    EXPECT_FALSE(home.showsLocalOnlyNotice()) << "segment " << segment;
    EXPECT_EQ(shownByName(home, QStringLiteral("local-only-notice")), nullptr);
  }
  // The loop ended on segment 2, so both sources are stored, joined by a comma.
  EXPECT_EQ(SettingsRepository(library.db()).text(SearchScope::kSettingsKey), QStringLiteral("local,vantorel"));
  EXPECT_TRUE(waitUntil([&] { return !shownText(&home, QStringLiteral("not applied here")); }));
}

// Meaning search needs two things here, the model and at least one stored vector. The test starts
// with neither, follows the offer to download, then supplies both and checks that the same chip
// now chooses the mode.
TEST_F(HomeScreenTest, WithoutTheModelMeaningOffersTheDownloadAndTheModeStaysAsChosen) {
  addIndexed(QStringLiteral("Atlas.txt"));
  // Cleared before openHome(), because the shell's first look for the model happens there.
  modelFile.reset();
  HomeScreen& home = openHome();
  test::showScreen(&window);
  ASSERT_NE(meaningChip(home), nullptr);
  EXPECT_EQ(meaningChip(home)->label(), QStringLiteral("Meaning · needs model"));
  EXPECT_EQ(filterButton(home), nullptr)
      << "no category and no tag: no Filter button";

  click(meaningChip(home));
  // The mode was keyword before the click and must still be, since a search in a mode that cannot
  // run would have nothing to work with.
  EXPECT_EQ(home.mode(), SearchMode::keyword) << "a blocked chip explains instead of choosing";
  QWidget* notice = shownByName(home, QStringLiteral("meaning-notice"));
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(home.meaningBlock());
  EXPECT_EQ(home.meaningBlock()->action, MeaningAction::downloadModel);
  EXPECT_NE(shownText(notice, home.meaningBlock()->message), nullptr);
  EXPECT_TRUE(home.meaningBlock()->message.contains(QStringLiteral("295 MB"))) << home.meaningBlock()->message.toStdString();
  click(shownText(notice, QStringLiteral("Download")));
  // The offer opens a page on top of the home screen, so the depth goes from 1 to 2; popping it
  // below returns to the same home screen.
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->depth() == 2; }));
  EXPECT_EQ(downloads, QStringList{QStringLiteral("Meaning search")});
  EXPECT_EQ(window.navigator()->topPage()->objectName(), QStringLiteral("download"));
  window.navigator()->maybePop();

  // The model arrives and a file has its vector: the chip is free, and
  // choosing it sets the mode.
  library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, 'embed', 4, 1.0, x'01020304')",
                       library.db().queryInteger("SELECT id FROM file WHERE display_name = 'Atlas.txt'"));
  modelFile = QStringLiteral("/models/embed.onnx");
  // Asks for the model again; locateModel now answers with the path set on the line before.
  runTask(shell->checkModel());
  // The vectors are counted beside the window, so the chip becomes free some turns after the model
  // is known. The pointer is tested as well, because a redraw may leave a moment without a shown
  // chip.
  ASSERT_TRUE(waitUntil([&] { return meaningChip(home) && !meaningChip(home)->isBlocked(); }));
  click(meaningChip(home));
  EXPECT_EQ(home.mode(), SearchMode::meaning);
}

// One file in each of three states gives a count of 1 in each statistic and a panel for the two
// states that need attention. The second half follows the panels' buttons to the settings and to
// the indexing view.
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
            QStringLiteral("1 file has not been indexed yet — results may be incomplete until indexing finishes."));
  EXPECT_EQ(textOf(home, "unreadable-text"),
            QStringLiteral("1 file could not be read. Indexing will not try it again on its own — File handling says "
                           "why, and can try again."));

  // A second failed file takes the count from 1 to 2, which also changes the grammar: "it" becomes
  // "them" and the verb goes to the plural.
  library.addFile({.name = QStringLiteral("torn.pdf"), .state = IndexState::failed});
  Q_EMIT controller->changed();
  ASSERT_TRUE(waitUntil([&] { return home.counts().unreadable == 2; }));
  EXPECT_EQ(textOf(home, "unreadable-text"),
            QStringLiteral("2 files could not be read. Indexing will not try them again on its own — File handling says "
                           "why, and can try again."));

  click(shown(&home, QStringLiteral("open-settings")));
  EXPECT_EQ(shell->view(), ShellView::settings);
  // Back on Ask, "Index now" comes with the counts, read beside the window.
  test::BesideReads reads(test::BesideReads::holding);
  shell->showView(ShellView::home);
  // Returning home builds a new screen, so `home` refers to one that has been replaced. From here
  // on the test uses `again`.
  auto* again = qobject_cast<HomeScreen*>(shell->screen());
  ASSERT_NE(again, nullptr);
  test::showScreen(&window);
  // The counting is now held at the gate and cannot reach the screen, which gives the checks below
  // a fixed moment before the counts.
  ASSERT_TRUE(waitUntil([&] { return reads.allAtGate(); }));
  EXPECT_FALSE(again->countsKnown());
  EXPECT_EQ(shown(again, QStringLiteral("index-now")), nullptr) << "offered before the counts came";
  reads.open();
  ASSERT_TRUE(waitUntil([&] { return again->countsKnown(); }));
  click(shown(again, QStringLiteral("index-now")));
  EXPECT_EQ(shell->view(), ShellView::indexing);
  // The button started a real run, and it must end before the status is read from the database and
  // before the fixture is taken down.
  ASSERT_TRUE(waitUntil([&] { return shell->isIdle(); }, 60000));
  // Any status other than pending will do. The check is that the run took the file up, not that
  // reading it succeeded.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE display_name = 'waiting.txt' AND "
                                      "index_status <> 'pending'"),
            1)
      << "the quick read ran";
}

// A file whose last attempt failed has a time before which it is not tried again. Until then it
// counts as waiting but gets other words and no button; once the time has come it is an ordinary
// pending file.
TEST_F(HomeScreenTest, FilesWaitingForTheirRetryOfferNoIndexNowUntilTheirTimeComes) {
  addIndexed(QStringLiteral("Atlas.txt"));
  const qint64 busy = library.addFile({.name = QStringLiteral("busy.pdf"), .state = IndexState::pending});
  qint64 now = 1'800'000'000'000;
  // One failed attempt, and the next not before now + 60000 ms, which is the "in a minute" of the
  // text below. The update relies on addFile() having made a job row for the pending file.
  library.db().execute(
      "UPDATE index_job SET attempts = 1, last_error = 'The disk was busy.', not_before = ? WHERE file_id = ?",
      now + 60000, busy);
  HomeScreen& home = openHome();
  // The clock reads `now` through a reference, so assigning to the variable moves the controller's
  // time. It can be set only after openHome(), which creates the controller, and so the first
  // counts used the ordinary clock; the notification on the next line has them taken again.
  controller->setClock([&now] { return now; });
  Q_EMIT controller->changed();
  ASSERT_TRUE(waitUntil([&] { return home.counts().waiting == 1; }));
  test::showScreen(&window);
  EXPECT_EQ(textOf(home, "stat:Waiting to be indexed"), QStringLiteral("1"));
  EXPECT_EQ(textOf(home, "pending-text"),
            QStringLiteral("1 file could not be read and will be tried again in a minute — File handling says why."));
  EXPECT_FALSE(shown(&home, QStringLiteral("index-now"))) << "a run now could read nothing";

  now += 60000;  // the retry timer fires at this time
  // The time is now exactly the job's not_before, so this also fixes the boundary: a file is due
  // from that very millisecond, not one later.
  controller->refreshWaiting();
  ASSERT_TRUE(waitUntil([&] { return home.counts().waiting == 0; }));
  EXPECT_EQ(textOf(home, "pending-text"),
            QStringLiteral("1 file has not been indexed yet — results may be incomplete until indexing finishes."));
  // Nothing was read or reset in between. The passing of the retry time alone brings the button
  // back.
  EXPECT_TRUE(shown(&home, QStringLiteral("index-now")));
}

// Documents that open only once the test lets them: a quick read holds at its
// first file.
class HeldDocuments final : public DocumentSource {
 public:
  QCoro::Task<std::unique_ptr<DocumentHandle>> open(QString, QString, std::optional<qint64>) override {
    // Counted before the wait, so a test can see that the run has reached a file while that file
    // is still held.
    ++opens;
    // The coroutine waits on its own copy, and wake() is called on the member, so the two have to
    // share their state for the test to let the coroutine go.
    Wakeup wait = gate;
    co_await wait;
    // A null handle stands for a document that could not be opened, so the run that waited here
    // goes on to record a failure and needs no real content.
    co_return std::unique_ptr<DocumentHandle>();
  }
  Wakeup gate;
  int opens = 0;
};

// While a run reads the waiting files, the Ask tab says so and offers no
// "Index now", which would start nothing.
TEST_F(HomeScreenTest, WhileIndexingRunsTheWaitingFilesOfferNoIndexNow) {
  addIndexed(QStringLiteral("Atlas.txt"));
  library.addFile({.name = QStringLiteral("waiting.pdf"), .state = IndexState::pending});
  // The test and the controller share the documents, which lets the test watch `opens` and wake
  // the gate while the run uses them.
  auto documents = std::make_shared<HeldDocuments>();
  HomeScreen& home = openHome(documents);
  test::showScreen(&window);
  EXPECT_TRUE(shown(&home, QStringLiteral("index-now")));

  // The task is kept and not awaited here, since it cannot end before the gate opens. It is run to
  // its end further down, so no run is left over when the test returns.
  auto reading = controller->startIndexing();
  // Once a document has been asked for, the run is known to be under way and stopped at its first
  // file, which makes the next checks independent of timing.
  ASSERT_TRUE(waitUntil([&] { return documents->opens > 0; }));
  ASSERT_TRUE(waitUntil([&] { return !shown(&home, QStringLiteral("index-now")); })) << "a run reads them now";
  EXPECT_EQ(textOf(home, "pending-text"),
            QStringLiteral("1 file has not been indexed yet — indexing is under way, and results may be incomplete "
                           "until it finishes."));

  // The run over (the file could not be opened, and waits for its retry), the words say so no more.
  documents->gate.wake();
  runTask(std::move(reading));
  EXPECT_TRUE(waitUntil([&] {
    return !textOf(home, "pending-text").contains(QStringLiteral("indexing is under way"));
  })) << textOf(home, "pending-text").toStdString();
}

// A state without files gets no row at all, not a row with 0, and no panel. The two counts that
// stay are those of files and passages, 1 and 1 for the single indexed file.
TEST_F(HomeScreenTest, NoFileWaitingOrUnreadableShowsOnlyTheTwoCounts) {
  addIndexed(QStringLiteral("Atlas.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  EXPECT_EQ(textOf(home, "stat:Files indexed"), QStringLiteral("1"));
  EXPECT_EQ(textOf(home, "stat:Passages indexed"), QStringLiteral("1"));
  for (const char* absent : {"stat:Waiting to be indexed", "stat:Could not be read", "pending-text", "unreadable-text"})
    EXPECT_EQ(shown(&home, QString::fromLatin1(absent)), nullptr) << absent;
}

TEST_F(HomeScreenTest, AQuestionOpensTheSearchScreenTrimmedAndStaysOnTheField) {
  addIndexed(QStringLiteral("Harbour.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  Navigator* navigator = window.navigator();

  for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral("\t \n")}) {
    // Empty, spaces only, and tab with line break all become empty when trimmed, so the search
    // button must leave the depth at 1.
    home.questionField()->setText(blank);
    click(findByName(&home, QStringLiteral("question-search")));
    EXPECT_EQ(navigator->depth(), 1) << "a blank question opens nothing";
  }

  // The mode and the sources are set away from their starting values, so the checks on the search
  // screen's arguments show that they were handed over and not just defaulted.
  home.setMode(SearchMode::meaning);
  home.setScope(SearchScope({SearchScope::kLocal, SearchScope::kVantorel}));
  home.questionField()->setText(QStringLiteral("  harbour  "));
  // The Return key is used here and the search button further down, so both ways to ask are
  // covered.
  test::pressKey(home.questionField(), Qt::Key_Return);
  ASSERT_EQ(navigator->depth(), 2);
  auto* search = qobject_cast<SearchScreen*>(navigator->topPage());
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->arguments().query, QStringLiteral("harbour"));
  EXPECT_EQ(search->arguments().mode, SearchMode::meaning);
  EXPECT_EQ(search->arguments().searchScope, SearchScope({SearchScope::kLocal, SearchScope::kVantorel}));
  EXPECT_EQ(search->arguments().indexController, controller.get());
  EXPECT_TRUE(search->arguments().meaningModelPresent);

  navigator->maybePop();
  EXPECT_EQ(navigator->depth(), 1);
  // Only the query handed on is trimmed. The field keeps its spaces, and asking again from it must
  // give the same trimmed query.
  EXPECT_EQ(home.questionField()->text(), QStringLiteral("  harbour  ")) << "the home screen keeps its question";
  EXPECT_EQ(home.mode(), SearchMode::meaning);
  click(findByName(&home, QStringLiteral("question-search")));
  ASSERT_EQ(navigator->depth(), 2);
  EXPECT_EQ(qobject_cast<SearchScreen*>(navigator->topPage())->arguments().query, QStringLiteral("harbour"));
}

// A place is a tab together with a library view, so the Ask tab also remembers which view the
// Library had. The clicks go from ask/folders to library/folders, library/categories and
// ask/categories, and three steps back pass through them in reverse.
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
  // A real click of the mouse's back button is sent to the native window, so the whole way from
  // the window to the home screen's history is tested, not just the history.
  auto back = [&] { QTest::mouseClick(window.windowHandle(), Qt::BackButton, Qt::NoModifier, middle); };
  back();
  EXPECT_EQ(home.place(), (P{HomeTab::library, LibraryView::categories}));
  back();
  EXPECT_EQ(home.place(), (P{HomeTab::library, LibraryView::folders}));
  back();
  EXPECT_EQ(home.place(), (P{HomeTab::ask, LibraryView::folders}));
  EXPECT_TRUE(home.backHistory().isEmpty());
  // allowsBack() is more than a question: while there is history it takes one step back, as the
  // test of the library views uses it. It is asked here after the history was found empty, so it
  // moves nothing.
  EXPECT_TRUE(home.allowsBack()) << "only now may the screen be left";
  EXPECT_EQ(shell->view(), ShellView::home);

  // Going to a place that is in the history cuts the history back before it.
  home.go(HomeTab::library);
  // An empty first argument keeps the current tab. The history grows to ask/folders,
  // library/folders, library/tags while notes is shown; going to folders finds library/folders in
  // it and cuts from there, which leaves ask/folders alone.
  home.go(std::nullopt, LibraryView::tags);
  home.go(std::nullopt, LibraryView::notes);
  home.go(std::nullopt, LibraryView::folders);
  EXPECT_EQ(home.backHistory(), (QList<P>{{HomeTab::ask, LibraryView::folders}}));
  home.go(HomeTab::library);
  EXPECT_EQ(home.backHistory().size(), 1) << "the current place: nothing happens";
}

// Reads are held at two points, first the counts and then the folders, and the screen is checked
// before and after each release. The log then shows that the heavy queries did not run on the
// connection the window uses, where they would delay drawing.
TEST_F(HomeScreenTest, TheFirstFrameOfAskWaitsForNoCountAndShowsNoNumberUntilTheyAreRead) {
  addIndexed(QStringLiteral("Atlas.txt"));
  addIndexed(QStringLiteral("Berth.txt"));
  library.addFile({.name = QStringLiteral("waiting.txt"), .state = IndexState::pending});
  // Made before the screen, so the statements of its very first frame are in the log too.
  const test::StatementLog log(library.db());
  test::BesideReads reads(test::BesideReads::holding);
  // The gate is closed already, so the counts cannot come; openHome() must return without waiting
  // for them.
  HomeScreen& home = openHome(nullptr, false);
  // The screen as its first frame shows it: the words without a number.
  EXPECT_FALSE(home.countsKnown());
  // Run twice, in the first frame and again while the reads are held. `when` is added to the
  // messages to tell the two apart.
  const auto nothingCounted = [&](const char* when) {
    EXPECT_EQ(hintOf(home), QStringLiteral("Ask about your files…")) << when;
    EXPECT_EQ(textOf(home, "stat:Files indexed"), QString()) << when;
    EXPECT_EQ(textOf(home, "stat:Passages indexed"), QString()) << when;
    for (const char* absent : {"stat:Waiting to be indexed", "pending-text", "ask-filter"})
      EXPECT_EQ(shown(&home, QString::fromLatin1(absent)), nullptr) << absent << " " << when;
    EXPECT_FALSE(home.meaningBlock()) << "no block is claimed before the vectors are counted " << when;
  };
  nothingCounted("in the first frame");
  // Nor once the counts are read, until they come.
  test::showScreen(&window);
  ASSERT_TRUE(waitUntil([&] { return reads.allAtGate(); }));
  EXPECT_FALSE(home.countsKnown());
  nothingCounted("while the counts are read");
  reads.open();
  ASSERT_TRUE(waitUntil([&] { return home.countsKnown(); }));
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask about your 2 files…"));
  EXPECT_EQ(textOf(home, "stat:Files indexed"), QStringLiteral("2"));
  EXPECT_EQ(textOf(home, "stat:Waiting to be indexed"), QStringLiteral("1"));
  ASSERT_TRUE(home.meaningBlock());
  // The model is present, so the block left over is the missing vectors. Before the counts came,
  // no block could be named, because a missing vector and an uncounted one look the same.
  EXPECT_EQ(home.meaningBlock()->action, MeaningAction::buildIndex) << "no vector: the index is not built";
  // The folders are read once the Library tab shows them.
  reads.hold();
  // allAtGate() could be true before any new read has begun, so the wait below also asks for the
  // number of started reads to grow past this one.
  const int before = reads.started();
  home.go(HomeTab::library);
  ASSERT_TRUE(waitUntil([&] { return reads.started() > before && reads.allAtGate(); }));
  EXPECT_FALSE(home.foldersRead());
  EXPECT_TRUE(home.folderRows().isEmpty()) << "read beside, not yet shown";
  reads.open();
  ASSERT_TRUE(waitUntil([&] { return home.foldersRead(); }));
  EXPECT_FALSE(home.folderRows().isEmpty());
  // The counts and the folders grow with the library: the window's
  // connection ran none of them.
  for (const QString& statement : log.statements()) {
    // These fragments pick out the counts of files and passages, the look at the vectors and the
    // grouping by folder. Other statements on the window's connection are allowed.
    EXPECT_FALSE(statement.contains(QStringLiteral("SELECT count(*) FROM file fi")) ||
                 statement.contains(QStringLiteral("sum(fi.passages)")) ||
                 statement.contains(QStringLiteral("FROM file_vec")) ||
                 statement.contains(QStringLiteral("GROUP BY dir_path")))
        << statement.toStdString();
  }
}

// Indexing may notify many times in a row. The screen answers a burst with one count and one
// redraw, and the test checks both numbers, since either could be repeated while the other is not.
TEST_F(HomeScreenTest, ManyIndexNotificationsInOneTurnRedrawTheAskTabOnce) {
  addIndexed(QStringLiteral("Atlas.txt"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  QCoreApplication::processEvents();
  const int before = home.askBuilds();
  addIndexed(QStringLiteral("Berth.txt"));
  const test::StatementLog log(library.db());
  // Without the holding argument the reads pass freely and are merely counted.
  test::BesideReads reads;
  for (int i = 0; i < 50; ++i) Q_EMIT controller->changed();
  // The loop gives no turn to the event loop, so an unchanged number here shows that the signal
  // handler puts the work off and does not do it on the spot.
  EXPECT_EQ(home.askBuilds(), before) << "nothing is counted while the notifications come";
  // Waiting for the redraw alone could miss a second count still on its way, so the wait also asks
  // that no read is under way.
  ASSERT_TRUE(waitUntil([&] { return home.askBuilds() > before && reads.underWay() == 0; }));
  EXPECT_EQ(reads.started(), 1) << "one count for the whole burst";
  EXPECT_EQ(home.askBuilds(), before + 1) << "one redraw for the whole burst";
  EXPECT_EQ(home.counts().searchable, 2);
  EXPECT_EQ(hintOf(home), QStringLiteral("Ask about your 2 files…"));
  // The counts grow with the library: they were read beside the window's
  // connection, which ran none of them.
  for (const QString& statement : log.statements())
    EXPECT_FALSE(statement.contains(QStringLiteral("FROM file")) || statement.contains(QStringLiteral("FROM chunk")))
        << statement.toStdString();
}

// Qt sends the release to the widget that took the press. If a redraw between the two replaced the
// button, the click would be lost, so the tab has to update its widgets in place while counts
// change.
TEST_F(HomeScreenTest, AClickWhosePressAndReleaseStraddleAnIndexNotificationStillLands) {
  addIndexed(QStringLiteral("Atlas.txt"));
  library.addFile({.name = QStringLiteral("waiting.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Tide tables")}});
  HomeScreen& home = openHome();
  test::showScreen(&window);
  // The screen starts in keyword mode, so it is moved to meaning first; otherwise a lost click on
  // the keyword chip would go unnoticed.
  home.setMode(SearchMode::meaning);
  int added = 0;
  // Presses `target`, lets a notification with new counts redraw the tab,
  // and releases on the same widget.
  const auto straddle = [&](const QString& name) {
    // The guarded pointer turns null if the redraw deletes the widget, which lets the check below
    // tell a kept widget from a replaced one.
    QPointer<QWidget> target = shown(&home, name);
    ASSERT_TRUE(target) << name.toStdString();
    QTest::mousePress(target, Qt::LeftButton, {}, target->rect().center());
    // A further file makes the new counts differ from the old, so the redraw has something to
    // change. The number in the name keeps the files apart between calls.
    addIndexed(QStringLiteral("Berth %1.txt").arg(++added));
    const int before = home.askBuilds();
    Q_EMIT controller->changed();
    ASSERT_TRUE(waitUntil([&] { return home.askBuilds() > before; }));
    // A widget given to deleteLater() would otherwise still exist here. Delivering the deletion
    // now makes a replaced button really disappear before the check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(target && target->isVisible()) << name.toStdString() << " went with the redraw";
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->rect().center());
  };

  straddle(QStringLiteral("mode-keyword"));
  EXPECT_EQ(home.mode(), SearchMode::keyword);
  // One file at the start and one added by the first straddle make 2, so the tab kept its widgets
  // and yet showed the new numbers.
  EXPECT_EQ(textOf(home, "stat:Files indexed"), QStringLiteral("2")) << "the counts still follow";

  straddle(QStringLiteral("index-now"));
  EXPECT_EQ(shell->view(), ShellView::indexing);
  ASSERT_TRUE(waitUntil([&] { return shell->isIdle(); }, 60000));
}

// A reminder needs a signed-in device and a last sync long ago, and both are set up before the
// screen opens. "Not now" stores a time until which the reminder stays away, and that time is
// checked against the clock.
TEST_F(HomeScreenTest, AnOldSyncIsRemindedUntilNotNowPutsItOffForThreeDays) {
  addIndexed(QStringLiteral("Atlas.txt"));
  signIn();
  SettingsRepository(library.db()).setText(SyncAll::kLastRunKey, QStringLiteral("2020-01-01T00:00:00.000Z"));
  HomeScreen& home = openHome();
  test::showScreen(&window);
  ASSERT_TRUE(waitUntil([&] { return home.reminderDue(); }));

  click(findByName(&home, QStringLiteral("nav-library")));
  QWidget* banner = shownByName(home, QStringLiteral("sync-reminder"));
  ASSERT_NE(banner, nullptr);
  EXPECT_NE(shownText(banner, QStringLiteral("Sync your devices?")), nullptr);
  EXPECT_NE(shownText(banner, QStringLiteral("This device has not been synced for a while.")), nullptr);
  // Taken before the click, and the clock is read again after it. The stored time must lie between
  // these two moments, each plus kPutOffMs, so the check holds however long the click takes.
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

  // The last sync is still the old one, so without the stored time this second look would bring
  // the reminder back.
  runTask(home.checkReminder());
  EXPECT_FALSE(home.reminderDue()) << "put off";
}

// The last sync is as old as in the test above and only the sign-in is missing, so the missing
// account is what keeps the reminder away.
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
  // The spy is attached before the first press, so the signal for the start of the run is counted
  // as well.
  QSignalSpy changes(&pipeline, &SyncPipeline::changed);

  click(shown(&home, QStringLiteral("reminder-sync-now")));
  EXPECT_FALSE(home.reminderDue());
  EXPECT_TRUE(home.isSyncing());
  // The second press is made by calling the slot's task directly, because the reminder with its
  // button has gone already. The task is kept and run to its end below, after the first run is
  // over.
  auto second = home.syncNow();
  ASSERT_TRUE(waitUntil([&] { return !home.isSyncing(); }, 60000));
  runTask(std::move(second));
  EXPECT_EQ(home.syncCount(), 1) << "the second press was ignored";
  EXPECT_EQ(changes.count(), 3) << "one run: started, exchange, ended";
  // No stage means that no run is under way; the ignored press has not left one behind.
  EXPECT_FALSE(pipeline.stage());
}

// ---------------------------------------------------------------------------
// The Library tab

class HomeLibraryTest : public HomeScreenTest {
 protected:
  // The home screen on its Library tab.
  HomeScreen& openLibrary() {
    HomeScreen& home = openHome();
    test::showScreen(&window);
    click(findByName(&home, QStringLiteral("nav-library")));
    EXPECT_EQ(home.place(), (HomePlace{HomeTab::library, LibraryView::folders}));
    // The folder rows come from a read beside the window. Without this wait a test could look at
    // the list before it has any.
    foldersRead(home);
    return home;
  }
  // Waits until the folders read beside the window show.
  static void foldersRead(HomeScreen& home) { EXPECT_TRUE(waitUntil([&] { return home.foldersRead(); })); }
  // Leaves the folders and comes back to them, which reads them again.
  static void comeBack(HomeScreen& home) {
    // Clicking Folders while it is current would do nothing, so the detour over another view is
    // what causes a new read.
    click(shown(&home, QStringLiteral("location:Notes")));
    click(shown(&home, QStringLiteral("location:Folders")));
    foldersRead(home);
  }
  static FolderListView* folderList(HomeScreen& home) { return shown<FolderListView>(&home, QStringLiteral("folder-list")); }
  static ChipStrip* folderStrip(HomeScreen& home) { return shown<ChipStrip>(&home, QStringLiteral("folder-strip")); }
  static QStringList chipLabels(ChipStrip* strip) {
    QStringList labels;
    // Works for strips made of pill chips only; a chip of another kind would give a null pointer
    // here.
    for (QWidget* chip : strip->chips()) labels << qobject_cast<PillChip*>(chip)->label();
    return labels;
  }
  static QStringList titles(FolderListView* list) {
    QStringList out;
    for (const GroupRow& row : list->rows()) out << row.title;
    return out;
  }
  // Opens the folder of that title as a tap does; gives its page.
  FolderScreen* openFolderRow(HomeScreen& home, const QString& title) {
    FolderListView* list = folderList(home);
    const qsizetype at = titles(list).indexOf(title);
    EXPECT_GE(at, 0) << title.toStdString();
    // The row is opened by its index in the list, as the title alone is not unique. If another
    // page ends up on top, the cast below gives null, which the callers check.
    list->open(int(at));
    return qobject_cast<FolderScreen*>(window.navigator()->topPage());
  }
  static QStringList names(const FolderScreen* page) {
    QStringList out;
    for (const FolderFile& file : page->files()) out << file.displayName;
    return out;
  }
  qint64 fileNamed(const QString& name) {
    return library.db().queryInteger("SELECT id FROM file WHERE display_name = ?", name);
  }
};

// The strip over the folders has two independent parts: chips once there are two grants, and the
// order button once there are two folders. With neither the strip is absent. The test goes through
// one grant with one folder, one grant with two, and two grants with one.
TEST_F(HomeLibraryTest, TheStripAboveTheFoldersHoldsOnlyWhatHelps) {
  library.addFile({.name = QStringLiteral("return.txt"), .dir = QStringLiteral("Tax")});
  HomeScreen& home = openLibrary();
  auto* locations = shown<ChipStrip>(&home, QStringLiteral("location-strip"));
  ASSERT_NE(locations, nullptr);
  EXPECT_EQ(chipLabels(locations), (QStringList{"Folders", "Categories", "Tags", "Saved", "Notes"}));
  EXPECT_TRUE(qobject_cast<PillChip*>(locations->chips()[0])->isSelected());
  EXPECT_EQ(locations->scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(locations->trailing()->objectName(), QStringLiteral("library-sync-now"));
  ASSERT_NE(folderList(home), nullptr);
  EXPECT_EQ(folderStrip(home), nullptr) << "one grant, one folder: nothing to choose";

  // One grant, two folders: only the order.
  library.addFile({.name = QStringLiteral("letter.txt"), .dir = QStringLiteral("Letters")});
  comeBack(home);
  ASSERT_NE(folderStrip(home), nullptr);
  EXPECT_TRUE(folderStrip(home)->chips().isEmpty());
  EXPECT_NE(qobject_cast<GroupSortButton*>(folderStrip(home)->trailing()), nullptr);

  // Two grants, one folder: only the grant chips, "All locations" first.
  library.db().execute("UPDATE file SET present = 0 WHERE display_name = 'letter.txt'");
  const qint64 archive = library.grant(QStringLiteral("Archive"));
  comeBack(home);
  ASSERT_NE(folderStrip(home), nullptr);
  EXPECT_EQ(folderStrip(home)->trailing(), nullptr);
  EXPECT_EQ(chipLabels(folderStrip(home)), (QStringList{"All locations", "Archive", "Documents"}));
  EXPECT_TRUE(qobject_cast<PillChip*>(folderStrip(home)->chips()[0])->isSelected());

  // A grant's chip is named by the grant's id, not by its title; the chip for all locations is
  // called "grant:all".
  click(shown(&home, QStringLiteral("grant:") + QString::number(archive)));
  EXPECT_EQ(home.chosenGrant(), archive);
  foldersRead(home);
  EXPECT_TRUE(home.folderRows().isEmpty()) << "nothing in the archive";
  // Chip 0 stands for all locations and chip 1 for Archive, in the order of the labels checked
  // above.
  EXPECT_FALSE(qobject_cast<PillChip*>(folderStrip(home)->chips()[0])->isSelected());
  EXPECT_TRUE(qobject_cast<PillChip*>(folderStrip(home)->chips()[1])->isSelected());
  // The choice outlives a visit to the Ask tab.
  click(findByName(&home, QStringLiteral("nav-ask")));
  click(findByName(&home, QStringLiteral("nav-library")));
  EXPECT_EQ(home.chosenGrant(), archive);
  foldersRead(home);
  click(shown(&home, QStringLiteral("grant:all")));
  EXPECT_EQ(home.chosenGrant(), std::nullopt);
  foldersRead(home);
  // Letters is missing because its one file was marked as not present, so Tax with one file is all
  // that is left.
  EXPECT_EQ(home.folderRows(), (QList<FolderCount>{{QStringLiteral("Tax"), 1}}));
}

// Covers how a folder row is named and counted, then the order, then the limit. The top level has
// an empty path and is shown as "(root)"; any other folder is titled by the last part of its path,
// so "Work/Tax" becomes "Tax".
TEST_F(HomeLibraryTest, FoldersAreNamedAndCountedWithoutDuplicatesInTheChosenOrderUpToFourHundred) {
  library.addFile({.name = QStringLiteral("top.txt")});
  library.addFile({.name = QStringLiteral("return.txt"), .dir = QStringLiteral("Work/Tax")});
  const qint64 letter = library.addFile({.name = QStringLiteral("letter.txt"), .dir = QStringLiteral("Letters")});
  library.addFile({.name = QStringLiteral("reply.txt"), .dir = QStringLiteral("Letters")});
  const qint64 copy = library.addFile({.name = QStringLiteral("letter copy.txt"), .dir = QStringLiteral("Letters")});
  // Pointing a file at another as its primary makes it a duplicate. Letters then has two files,
  // the letter and the reply, and one duplicate.
  library.db().execute("UPDATE file SET primary_file_id = ? WHERE id = ?", letter, copy);
  HomeScreen& home = openLibrary();

  FolderListView* list = folderList(home);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(titles(list), (QStringList{"(root)", "Letters", "Tax"}));
  QStringList subtitles;
  for (const GroupRow& row : list->rows()) subtitles << row.subtitle;
  EXPECT_EQ(subtitles, (QStringList{"1 file", "Letters · 2 files · 1 duplicate", "Work/Tax · 1 file"}))
      << "the duplicate is not counted with the files, and the folder's page, which lists it, is told apart";

  // By files, most first; equal counts by path. The order is remembered.
  home.setFolderSort(GroupSort::files, true);
  foldersRead(home);
  // Letters leads with 2 files. The other two have 1 each, and their tie is settled by path in
  // rising order even though the counts fall, so the empty path comes before "Work/Tax".
  EXPECT_EQ(titles(folderList(home)), (QStringList{"Letters", "(root)", "Tax"}));
  EXPECT_EQ(SettingsRepository(library.db()).text(settingsKey(SortedList::folderList)), QStringLiteral("files:desc"));
  home.setFolderSort(GroupSort::name, true);
  foldersRead(home);
  EXPECT_EQ(titles(folderList(home)), (QStringList{"Tax", "Letters", "(root)"}));

  // 401 more folders: the first 400 in the order are listed.
  library.db().execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
      " INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
      " modified_at, first_seen_at, last_seen_at, index_status)"
      " SELECT 1, '/nowhere/' || i, 'd' || printf('%03d', i) || '/f.txt', 'd' || printf('%03d', i), 'f', 'f.txt',"
      " 'txt', 10, 0, 0, 0, 'indexed' FROM n");
  home.setFolderSort(GroupSort::name, false);
  foldersRead(home);
  // There are 404 folders now: the top level, d000 to d400, Letters and Work/Tax. The limit cuts
  // after sorting, so the direction decides which ones are left out.
  ASSERT_EQ(home.folderRows().size(), kMostFolders);
  EXPECT_EQ(home.folderRows().front().dirPath, QString());
  // The top level takes one place and d000 to d398 the other 399. Letters and Work/Tax come after
  // the d folders, so capital letters are not sorted ahead of small ones.
  EXPECT_EQ(home.folderRows().back().dirPath, QStringLiteral("d398"));
  EXPECT_EQ(folderList(home)->rows().size(), kMostFolders);
  home.setFolderSort(GroupSort::name, true);
  foldersRead(home);
  EXPECT_EQ(home.folderRows().front().dirPath, QStringLiteral("Work/Tax"));
  // Downwards, Work/Tax and Letters take two places and d400 to d003 the other 398, which again
  // makes 400.
  EXPECT_EQ(home.folderRows().back().dirPath, QStringLiteral("d003"));

  // No file at all: an empty list and no words.
  library.db().execute("UPDATE file SET present = 0");
  comeBack(home);
  EXPECT_TRUE(folderList(home)->rows().isEmpty());
  EXPECT_EQ(folderStrip(home), nullptr);
  EXPECT_TRUE(test::visibleTexts(home.libraryViewWidget()).isEmpty()) << test::visibleTexts(home.libraryViewWidget()).join('|').toStdString();
}

// Follows one folder page through its rows, its two filters, its stored order and the pages opened
// from it. The four files differ in format, author, state and duplicate mark so that each part of
// a row's subtitle appears at least once.
TEST_F(HomeLibraryTest, AFolderPageListsItsFilesWithTheirStateNarrowsThemAndKeepsItsOrder) {
  library.addFile({.name = QStringLiteral("top.txt")});
  const qint64 ret = library.addFile({.name = QStringLiteral("Return.pdf"), .dir = QStringLiteral("Work/Tax"),
                                      .author = QStringLiteral("Anna"), .pages = 12});
  // The scanned pages give this row its badge, and the size is set so that the file leads when the
  // page is sorted by size, largest first.
  library.db().execute("UPDATE file SET scanned_pages = 3, size_bytes = 5000 WHERE id = ?", ret);
  library.addFile({.name = QStringLiteral("Receipt.txt"), .dir = QStringLiteral("Work/Tax"), .state = IndexState::pending});
  const qint64 copy = library.addFile({.name = QStringLiteral("Return copy.pdf"), .dir = QStringLiteral("Work/Tax"),
                                       .author = QStringLiteral("Anna"), .pages = 12});
  library.db().execute("UPDATE file SET primary_file_id = ? WHERE id = ?", ret, copy);
  library.addFile({.name = QStringLiteral("Memo.md"), .dir = QStringLiteral("Work/Tax"), .author = QStringLiteral("Ben")});
  HomeScreen& home = openLibrary();
  Navigator* navigator = window.navigator();

  FolderScreen* page = openFolderRow(home, QStringLiteral("Tax"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->appBar()->title(), QStringLiteral("Tax"));
  EXPECT_NE(findByName(page, QStringLiteral("folder-make-category")), nullptr);
  EXPECT_EQ(page->fileList()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // "Return copy.pdf" stands before "Return.pdf" because a space sorts before a dot.
  EXPECT_EQ(names(page), (QStringList{"Memo.md", "Receipt.txt", "Return copy.pdf", "Return.pdf"}));
  QStringList subtitles;
  QList<QList<FileBadge>> badges;
  for (const FileRow& row : page->fileList()->rows()->rows()) {
    subtitles << row.subtitle;
    badges << row.badges;
  }
  // A subtitle joins the parts that are known: format, author, number of pages, and the state if
  // there is something to say. Parts without a value are left out together with their dot.
  EXPECT_EQ(subtitles, (QStringList{"md · Ben", "txt · not yet indexed", "pdf · Anna · 12 p · duplicate",
                                    "pdf · Anna · 12 p"}));
  // The badge comes from the file's own scanned pages, so the duplicate, for which none were set,
  // has no badge although it points to the scanned file.
  EXPECT_EQ(badges, (QList<QList<FileBadge>>{{}, {}, {}, {FileBadge{QStringLiteral("scan")}}}));
  EXPECT_EQ(page->formats(), (QStringList{"md", "pdf", "txt"}));
  EXPECT_EQ(page->authors(), (QStringList{"Anna", "Ben"}));

  // Narrowed by format, then by author too, then by author alone.
  click(findByName(page->controls(), QStringLiteral("extchip:pdf")));
  ASSERT_TRUE(waitUntil([&] { return page->chosenFormat() == QStringLiteral("pdf"); }));
  EXPECT_EQ(names(page), (QStringList{"Return copy.pdf", "Return.pdf"}));
  EXPECT_EQ(test::visibleTextOf(findByName(page->controls(), QStringLiteral("file-count"))), QStringLiteral("2 files"));
  click(findByName(page->controls(), QStringLiteral("authorchip:Ben")));
  ASSERT_TRUE(waitUntil([&] { return page->chosenAuthor() == QStringLiteral("Ben"); }));
  // Both filters apply together. The chosen author has no pdf in this folder, so the list is empty
  // and not widened.
  EXPECT_TRUE(names(page).isEmpty());
  // The chip with the star takes the format filter away and leaves the author's, so one file by
  // that author remains.
  click(findByName(page->controls(), QStringLiteral("extchip:*")));
  ASSERT_TRUE(waitUntil([&] { return !page->chosenFormat(); }));
  EXPECT_EQ(names(page), (QStringList{"Memo.md"}));

  // The order is remembered for the next page, in this run and the next.
  page->chooseAuthor(std::nullopt);
  page->setSort(FileSort::size, true);
  EXPECT_EQ(names(page).front(), QStringLiteral("Return.pdf"));
  EXPECT_EQ(SettingsRepository(library.db()).text(settingsKey(SortedList::folder)), QStringLiteral("size:desc"));
  navigator->maybePop();
  // Built directly and not through the navigator, so it can know the order only from the settings,
  // as a page would after a restart.
  FolderScreen reopened(library.database(), QStringLiteral("Work/Tax"), std::nullopt, nullptr);
  EXPECT_EQ(reopened.sort(), FileSort::size);
  EXPECT_TRUE(reopened.isDescending());

  // A tap opens the file's page and a long press the tag picker; the page
  // reads again after either.
  page = openFolderRow(home, QStringLiteral("Tax"));
  ASSERT_NE(page, nullptr);
  page->fileList()->rows()->rowAt(0)->onTap();
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<FileDetailScreen*>(navigator->topPage()) != nullptr; }));
  // The name is changed in the database while the file's page is on top, and nothing is notified.
  // The new name can show up only if the folder page reads again when it is uncovered.
  library.db().execute("UPDATE file SET display_name = 'Memo (read).md' WHERE display_name = 'Memo.md'");
  navigator->maybePop();
  ASSERT_TRUE(waitUntil([&] { return names(page).contains(QStringLiteral("Memo (read).md")); }));
  library.addFile({.name = QStringLiteral("Late.txt"), .dir = QStringLiteral("Work/Tax")});
  page->fileList()->rows()->rowAt(0)->onLongPress();
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<TagPickerSheet*>(navigator->topPage()) != nullptr; }));
  navigator->maybePop();
  ASSERT_TRUE(waitUntil([&] { return names(page).contains(QStringLiteral("Late.txt")); }));
  navigator->maybePop();

  // The top level's page offers no category.
  page = openFolderRow(home, QStringLiteral("(root)"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->appBar()->title(), QStringLiteral("(root)"));
  // The top level has no path that a category could be tied to, so the button is left out there.
  EXPECT_EQ(findByName(page, QStringLiteral("folder-make-category")), nullptr);
  EXPECT_EQ(names(page), (QStringList{"top.txt"}));
}

// The same folder name exists in both grants. Without a chosen grant the two are one row and their
// files are counted together; with a grant chosen, both the rows and the page opened from them are
// limited to it.
TEST_F(HomeLibraryTest, WithOneGrantChosenAFolderPageListsOnlyThatGrantsFiles) {
  const qint64 documents = library.grant(QStringLiteral("Documents"));
  const qint64 work = library.grant(QStringLiteral("Work"));
  library.addFile({.name = QStringLiteral("home return.txt"), .dir = QStringLiteral("Tax"), .grant = documents});
  library.addFile({.name = QStringLiteral("home top.txt"), .grant = documents});
  library.addFile({.name = QStringLiteral("work return.txt"), .dir = QStringLiteral("Tax"), .grant = work});
  library.addFile({.name = QStringLiteral("work top.txt"), .grant = work});
  HomeScreen& home = openLibrary();
  // Two files at the top level and two in Tax, one from each grant, so the rows are merged by
  // path.
  EXPECT_EQ(home.folderRows(), (QList<FolderCount>{{QString(), 2}, {QStringLiteral("Tax"), 2}}));

  click(shown(&home, QStringLiteral("grant:") + QString::number(work)));
  foldersRead(home);
  EXPECT_EQ(home.folderRows(), (QList<FolderCount>{{QString(), 1}, {QStringLiteral("Tax"), 1}}));
  // The top level is tried as well as a named folder, because its path is empty and must still be
  // narrowed by the grant.
  for (const auto& [title, file] : {std::pair{"Tax", "work return.txt"}, std::pair{"(root)", "work top.txt"}}) {
    FolderScreen* page = openFolderRow(home, QString::fromUtf8(title));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(names(page), QStringList{QString::fromUtf8(file)}) << title;
    EXPECT_EQ(page->formats(), QStringList{QStringLiteral("txt")});
    window.navigator()->maybePop();
  }

  click(shown(&home, QStringLiteral("grant:all")));
  foldersRead(home);
  FolderScreen* page = openFolderRow(home, QStringLiteral("Tax"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(names(page), (QStringList{"home return.txt", "work return.txt"}));
}

TEST_F(HomeLibraryTest, ALongPressOnAFolderOffersItAsACategoryAndReadsTheFoldersAgain) {
  library.addFile({.name = QStringLiteral("return.txt"), .dir = QStringLiteral("Work/Tax")});
  HomeScreen& home = openLibrary();
  folderList(home)->longPress(0);
  Page* dialog = nullptr;
  // The dialog opens some turns after the press, so the wait asks for another page on top and for
  // its button, which shows that the page is filled.
  ASSERT_TRUE(waitUntil([&] {
    dialog = window.navigator()->topPage();
    return dialog != &home && findByText<QPushButton>(dialog, QStringLiteral("Use folder"));
  }));
  // Added while the dialog is open and without a notification, so the second folder can appear
  // only if the home screen reads its folders again after the dialog closes.
  library.addFile({.name = QStringLiteral("letter.txt"), .dir = QStringLiteral("Letters")});
  click(findByText<QPushButton>(dialog, QStringLiteral("Use folder")));
  ASSERT_TRUE(waitUntil([&] { return home.folderRows().size() == 2; }));
  EXPECT_TRUE(CategoryRepository(library.db()).categoryForFolder(QStringLiteral("Work/Tax")));
}

// Every road to a category page hands it the same search parts: from the
// Notes tab as from the Categories tab, with the model as it is now.
TEST_F(HomeLibraryTest, ACategoryOpenedFromItsNoteSearchesAsFromTheCategoriesTab) {
  // Cleared before the screen opens, so that a page which assumed the model was there would be
  // told apart from one that was given its real state.
  modelFile.reset();
  const qint64 atlas = addIndexed(QStringLiteral("Atlas.txt"));
  const qint64 maps = library.addCategory(QStringLiteral("Maps"), {atlas});
  const qint64 note = library.notes().onCategory(maps, QStringLiteral("Sort the coast charts"));
  HomeScreen& home = openLibrary();
  click(shown(&home, QStringLiteral("location:Notes")));
  ASSERT_NE(qobject_cast<NotesView*>(home.libraryViewWidget()), nullptr);
  // The note's card opened shows its buttons.
  QWidget* card = shown(&home, QStringLiteral("note-card:%1").arg(note));
  ASSERT_NE(card, nullptr);
  click(card->findChild<DisclosureHeader*>());
  QWidget* open = nullptr;
  // The assignment inside the condition keeps the button that was found. It is looked for
  // repeatedly because the card opens over some turns.
  ASSERT_TRUE(waitUntil([&] { return (open = shown(&home, QStringLiteral("note-open-category:%1").arg(note))); }));
  click(open);
  CategoryScreen* page = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (page = qobject_cast<CategoryScreen*>(window.navigator()->topPage())); }))
      << "on top: " << (window.navigator()->topPage() ? window.navigator()->topPage()->metaObject()->className() : "nothing");
  // Compares addresses: the page must use the shell's own embedder, not another one of the same
  // kind.
  EXPECT_EQ(page->queryEmbedder(), &shell->queryEmbedder());
  EXPECT_FALSE(page->meaningModelReady()) << "the meaning model is not on this computer";
}

// The home screen embeds the views of the library and redraws around them. A view that stays
// current must remain the same object, since its state, such as the chosen tab, lives in it;
// leaving the view and coming back makes a new one.
TEST_F(HomeLibraryTest, EachLibraryViewIsTheSubsystemsOwnAndKeepsItsStateWhileCurrent) {
  const qint64 atlas = addIndexed(QStringLiteral("Atlas.txt"));
  library.addCategory(QStringLiteral("Maps"), {atlas});
  library.addTag(QStringLiteral("to read"), {atlas});
  library.notes().onFile(atlas, QStringLiteral("Check the legend"));
  HomeScreen& home = openLibrary();

  click(shown(&home, QStringLiteral("location:Categories")));
  auto* categories = qobject_cast<CategoriesView*>(home.libraryViewWidget());
  ASSERT_NE(categories, nullptr);
  EXPECT_TRUE(categories->isVisible());
  EXPECT_EQ(categories->rows().size(), 1);
  // A redraw of the tab (the pipeline changed) keeps the same view.
  Q_EMIT shell->syncPipeline().changed();
  ASSERT_TRUE(waitUntil([&] { return home.libraryViewWidget() == categories; }));
  QCoreApplication::processEvents();
  // The wait above may succeed before the redraw has run, so events are processed and the view is
  // compared once more.
  EXPECT_EQ(home.libraryViewWidget(), categories);

  click(shown(&home, QStringLiteral("location:Tags")));
  auto* tags = qobject_cast<TagsView*>(home.libraryViewWidget());
  ASSERT_NE(tags, nullptr);
  EXPECT_EQ(tags->tags().size(), 1);

  click(shown(&home, QStringLiteral("location:Saved")));
  auto* saved = qobject_cast<SavedView*>(home.libraryViewWidget());
  ASSERT_NE(saved, nullptr);
  // Moves the view off its first tab, so a view rebuilt by the redraw below would show by having
  // lost the choice.
  saved->showTab(SavedView::Tab::answers);
  Q_EMIT shell->syncPipeline().changed();
  QCoreApplication::processEvents();
  ASSERT_EQ(home.libraryViewWidget(), saved);
  EXPECT_EQ(saved->tab(), SavedView::Tab::answers);

  click(shown(&home, QStringLiteral("location:Notes")));
  auto* notes = qobject_cast<NotesView*>(home.libraryViewWidget());
  ASSERT_NE(notes, nullptr);
  ASSERT_EQ(notes->notes().size(), 1);
  EXPECT_EQ(notes->version(), home.syncCount());

  // Back retraces the views; each comes back new.
  home.allowsBack();
  EXPECT_EQ(home.libraryView(), LibraryView::saved);
  EXPECT_NE(qobject_cast<SavedView*>(home.libraryViewWidget()), nullptr);
}

// The run is made slow and then fails with 503 on both routes, so there is time to look at the
// button and nothing arrives from the service itself. What is new afterwards was written to the
// library during the run, and it shows only if the views read again when the run ends.
TEST_F(HomeLibraryTest, SyncNowIsASpinnerWhileTheRunLastsAndThenTheNotesAndFoldersAreReadAgain) {
  const qint64 atlas = addIndexed(QStringLiteral("Atlas.txt"));
  signIn();
  SettingsRepository(library.db()).setText(SyncAll::kLastRunKey, QStringLiteral("2020-01-01T00:00:00.000Z"));
  // The service takes its time to answer.
  for (const char* path : {"/device/filing/", "/device/saved/"}) {
    // The routes are set before the sync starts. The held-back reply keeps the run going while the
    // checks below are made.
    service.route("", QString::fromLatin1(path), [](const test::StandInRequest&) {
      return test::StandInReply::stream({{800, "{}"}}, 503, "application/json");
    });
  }
  HomeScreen& home = openLibrary();
  ASSERT_TRUE(waitUntil([&] { return shownByName(home, QStringLiteral("sync-reminder")) != nullptr; }));
  click(shown(&home, QStringLiteral("location:Notes")));
  auto* notes = qobject_cast<NotesView*>(home.libraryViewWidget());
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->notes().isEmpty());

  auto* button = shown<QToolButton>(&home, QStringLiteral("library-sync-now"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Sync now"));
  click(button);
  EXPECT_TRUE(home.isSyncing());
  // Looked up again, because the start of the run may have redrawn the strip with another button
  // beside the spinner.
  button = shown<QToolButton>(&home, QStringLiteral("library-sync-now"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_NE(shown(&home, QStringLiteral("library-sync-spinner")), nullptr);
  ASSERT_TRUE(waitUntil([&] { return shell->syncPipeline().stage().has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return shownByName(home, QStringLiteral("sync-reminder")) == nullptr; }));
  EXPECT_FALSE(shown<QToolButton>(&home, QStringLiteral("library-sync-now"))->isEnabled());

  // What arrives while the run lasts.
  library.notes().onFile(atlas, QStringLiteral("Check the legend"));
  // Written during the run, like the note above it, without telling the screen.
  library.addFile({.name = QStringLiteral("arrived.txt"), .dir = QStringLiteral("Inbox")});
  ASSERT_TRUE(waitUntil([&] { return !home.isSyncing(); }, 60000));
  // The requests to both routes are added up, since it is enough that the run reached the service
  // on one of them.
  EXPECT_GE(service.requestsTo(QStringLiteral("/device/saved/")).size() +
                service.requestsTo(QStringLiteral("/device/filing/")).size(),
            1);
  // The run counts as ended even though the service answered with an error, and it is this end
  // that makes the views read again.
  EXPECT_EQ(home.syncCount(), 1);
  // The notes are read again inside the same widget; a new view would also have the note but would
  // lose what the user had opened.
  EXPECT_EQ(home.libraryViewWidget(), notes) << "the notes view stayed, with its state";
  ASSERT_EQ(notes->notes().size(), 1);
  EXPECT_EQ(notes->notes().front().text, QStringLiteral("Check the legend"));
  // The folders are read again too, although Notes is the view on screen, so they are current when
  // the user goes back to them.
  foldersRead(home);
  EXPECT_TRUE(home.folderRows().contains(FolderCount{QStringLiteral("Inbox"), 1}));
  ASSERT_TRUE(waitUntil([&] {
    auto* again = shown<QToolButton>(&home, QStringLiteral("library-sync-now"));
    return again && again->isEnabled();
  }));
}

}  // namespace
}  // namespace cartolan
