// The "File handling" screen as the shell shows it, over a real library file
// and real folders on disk: adding a folder (the walk, the survey and what is
// skipped), the folder rows and their actions, removing a folder, the
// problems count and when it is read, the cover switch, and the program's own
// window adding a folder through the real folder dialog.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "data/cartolan_database.h"
#include "data/index_location.h"
#include "data/sqlite/connection.h"
#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/library_scanner.h"
#include "support/beside_reads.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/recording_speaker.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/setup_settled.h"
#include "support/statement_log.h"
#include "support/test_keyring.h"
#include "ui/shell/cartolan_app.h"
#include "ui/setup/change_counter.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/setup/folder_tree_screen.h"
#include "ui/shell/main_window.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/kit/openable_card.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/setup_screen.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::FileSpec;
using test::IndexState;
using test::waitUntil;

// Writes a file (and its folders) under `root`.
void writeFile(const QString& root, const QString& relative, const char* text = "Some words on a page.") {
  // Missing folders on the way are made first, so a relative path such as "Old/Scans/receipt.png"
  // can be written under a root that does not exist yet.
  const QString path = QDir(root).filePath(relative);
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  // A failed assertion here ends only this helper; it marks the test as failed, but the caller
  // goes on to its next line.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The QFile closes itself at the end of the function, which flushes the text, so a walk started
  // after the call finds the whole content on disk.
  file.write(text);
}

// The widget showing exactly this text, when it is visible.
QWidget* shownText(QWidget* root, const QString& text) {
  // The text must match in full: "1 file" is not found in "1 file in all subfolders". isVisible()
  // is false for everything in a window not shown yet, so before showScreen() this gives null
  // whatever the screen holds.
  const QList<QWidget*> found =
      test::findAll<QWidget>(root, [&](QWidget* w) { return w->isVisible() && test::visibleTextOf(w) == text; });
  return found.isEmpty() ? nullptr : found.first();
}

// Joins all that the screen shows into one line for failure messages, so a missed text can be
// compared with what stood there instead.
std::string texts(QWidget* root) { return test::visibleTexts(root).join(" | ").toStdString(); }

// The visible widget of type T with that objectName: a folder row that was
// made again may still wait for its deletion, hidden.
template <typename T = QWidget>
T* shownByName(QWidget* root, const QString& objectName) {
  // Hidden widgets are passed over, so after a redraw the caller gets the row now in use, or null
  // when no such row is shown.
  const QList<T*> found =
      test::findAll<T>(root, [&](T* w) { return w->isVisible() && w->objectName() == objectName; });
  return found.isEmpty() ? nullptr : found.first();
}

// The fixture runs a real shell and controller over a library file made for the test. A test first
// fills the library, then calls open(), which makes both and waits for the first reads. After that
// it acts through clicks or menu() and waits with idle() or settled() before it looks at anything,
// since surveys and reads end later, in the event loop.
class SetupScreenTest : public ::testing::Test {
 protected:
  // The shell over the library as it is now, on its setup view, once its
  // first reads have come.
  SetupScreen& open() {
    // The view is chosen before the window is shown, so the first thing on screen is already the
    // setup view. The wait is an EXPECT because an ASSERT can't be used in a function that returns
    // a value.
    showSetup();
    test::showScreen(&window, QSize(560, 900));
    EXPECT_TRUE(waitUntil([this] { return test::settled(*screen()); }));
    return *screen();
  }

  // The shell made and switched to its setup view, the window not shown yet.
  void showSetup() {
    // This build's requeue after an update has run: failed reads stay failed.
    SettingsRepository(library.db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    // Stands in for the folder dialog. `picked` is looked at on each call, so a test may set it
    // after open(); nullopt means the dialog was cancelled. The answer is copied before onPick
    // runs, so onPick can delete the folder, or change `picked`, without changing the path this
    // call gives back.
    auto scanner = std::make_shared<DesktopScanner>([this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> answer = picked;
      if (onPick) onPick();
      co_return answer;
    });
    controller = std::make_unique<IndexController>(library.db(), nullptr, nullptr, scanner, host);
    ShellParts parts;
    parts.host = host;
    parts.refreshAccount = false;
    // The search for a model ends at once with no model and an empty list, so no test depends on
    // what is installed on the machine.
    parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(std::optional<QString>(), QStringList());
    };
    // The test keyring has to run before the storage that is opened on it in the next line.
    EXPECT_TRUE(test::TestKeyring::start());
    parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
    ShellPlaces places = programPlaces();
    // Only the home view is replaced, by an empty widget; the other places stay the program's own,
    // so the setup view under test is the real one.
    places.home = [](const HomeArguments&) { return new QWidget; };
    // The shell holds on to the controller it is given here, which is why TearDown must see the
    // shell deleted while the controller still lives.
    shell = new Shell(library.database(), *controller, places, parts);
    window.showHome(shell);
    // Asked for by name, so the tests start on this view whether the library is empty or already
    // has indexed files.
    shell->showView(ShellView::setup);
  }

  // Null as soon as the shell shows another view. It is asked for anew at each use, so the helpers
  // follow the screen shown at that moment.
  SetupScreen* screen() const { return qobject_cast<SetupScreen*>(shell->screen()); }

  // Takes the shell down in order: tell its work to stop, let the event loop run until that work
  // has ended, then replace and delete it. Each step allows for a test that never made a shell.
  void TearDown() override {
    if (shell) shell->stopAll();
    // Waits at most 60 seconds. The result is dropped on purpose of the cast, so running out of
    // time does not itself fail the test.
    static_cast<void>(QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000));
    window.showHome(new Page);  // the shell goes before the controller
    // A deferred delete normally waits for an event loop, and none runs between here and the end
    // of the fixture. Sending those events by hand, for every object, deletes the old shell now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Runs an action of the screen's folder menu for the grant.
  void menu(qint64 grantId, const QString& entry) {
    // The button is looked up by the grant's id each time, because a redraw may have made the row
    // again since the last call.
    auto* button = shownByName<QToolButton>(screen(), QStringLiteral("folder-menu:%1").arg(grantId));
    ASSERT_NE(button, nullptr) << texts(screen());
    ASSERT_TRUE(button->isEnabled());
    // The entry is triggered directly, without opening the menu on screen, and its text must match
    // exactly. The return skips the FAIL below, which is reached only when no entry has that text.
    for (QAction* action : button->menu()->actions())
      if (action->text() == entry) return action->trigger();
    FAIL() << "no menu entry " << entry.toStdString();
  }

  QLabel* subtitleOf(qint64 grantId) {
    // The label belongs to the row shown now, so the pointer should not be kept across a redraw.
    // The result is null while the folder has no visible row, for example after its removal.
    QWidget* row = shownByName(screen(), QStringLiteral("folder:%1").arg(grantId));
    return row ? row->findChild<QLabel*>(QStringLiteral("folder-subtitle")) : nullptr;
  }

  // Null when another page is on top, so the tests use it both to wait for a question to open and
  // to wait for it to close.
  MessageDialog* dialog() const { return qobject_cast<MessageDialog*>(window.navigator()->topPage()); }

  // No folder action, no survey, and the screen's reads ended.
  bool idle() {
    // All three are needed: the end of a survey sets off new reads, so a test that waited only for
    // the survey could still see the counts from before it.
    return !screen()->isBusy() && controller->progress().phase != IndexPhase::scanning && test::settled(*screen());
  }

  // Members are destroyed in reverse order, so the library, declared first, outlives the window
  // and the controller that work on its connection.
  test::LibraryFixture library;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
  // Empty until showSetup(), so that a test can put grants and files into the library before
  // anything looks at them.
  std::unique_ptr<IndexController> controller;
  MainWindow window;
  // Clears itself when the shell is deleted by the window, which the checks for a missing shell in
  // TearDown rely on.
  QPointer<Shell> shell;
  std::optional<QString> picked;  // what the folder dialog answers
  std::function<void()> onPick;   // runs as the dialog closes
};

// Of the six files written, four have types that are read (pdf, txt, docx, png) and two do not
// (xyz, zip). The walk counts all six, the folder row only the four, and the remaining two appear
// as skipped.
TEST_F(SetupScreenTest, AddingAFolderWalksItShowsItsCountsAndWhatIsSkipped) {
  const QString papers = QDir(library.root()).filePath(QStringLiteral("Papers"));
  for (const char* name : {"Atlas.pdf", "notes.txt", "data.xyz", "Old/letter.docx", "Old/backup.zip",
                           "Old/Scans/receipt.png"})
    writeFile(papers, QString::fromUtf8(name));
  SetupScreen& screen = open();
  EXPECT_TRUE(shownText(&screen, QStringLiteral("No folders yet."))) << texts(&screen);
  EXPECT_FALSE(screen.scanningLine()->isVisible());
  EXPECT_FALSE(findByName(&screen, QStringLiteral("setup-back"))->isVisible()) << "a new library has no back target";

  // What the screen shows at each notification of the walk.
  QStringList scanning;
  bool noFoldersWhileScanning = false;
  // The scanning line is visible only while the walk runs, so its texts are collected at each
  // notice instead of being looked for afterwards. The connection ends with the screen, its
  // context object.
  QObject::connect(controller.get(), &IndexController::changed, &screen, [&] {
    if (screen.scanningLine()->isVisible()) {
      scanning << screen.scanningLine()->text();
      noFoldersWhileScanning |= shownText(&screen, QStringLiteral("No folders yet.")) != nullptr;
      EXPECT_FALSE(screen.addButton()->isEnabled()) << "busy while the folder is surveyed";
    }
  });
  picked = papers;
  click(screen.addButton());
  ASSERT_TRUE(waitUntil([&] { return idle(); }));

  // Must be an ASSERT: last() in the next line may not be called on an empty list.
  ASSERT_FALSE(scanning.isEmpty());
  // The walk's own numbers: files of every type count, and the two folders are Old and Old/Scans.
  // The chosen folder itself is not counted.
  EXPECT_EQ(scanning.last(), QStringLiteral("Looking through your folders… 6 files, 2 folders"));
  EXPECT_FALSE(noFoldersWhileScanning);
  EXPECT_FALSE(screen.scanningLine()->isVisible());
  EXPECT_EQ(screen.errorText(), std::nullopt);
  EXPECT_TRUE(screen.addButton()->isEnabled());

  // The grant's row keeps the plain path as its uri. The id is needed because the rows and menus
  // on screen are named by it.
  const qint64 id = library.db().queryInteger("SELECT id FROM folder_grant WHERE uri = ?", papers);
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Papers")));
  ASSERT_NE(subtitleOf(id), nullptr) << texts(&screen);
  EXPECT_EQ(subtitleOf(id)->text(), QStringLiteral("4 files in all subfolders")) << "the files of types that are read";
  EXPECT_EQ(screen.totalFiles(), 4);
  EXPECT_FALSE(shownText(&screen, QStringLiteral("No folders yet.")));
  EXPECT_TRUE(waitUntil([&] { return shownText(&screen, QStringLiteral("2 other files will be skipped")); }))
      << texts(&screen);
  // One queued job of pass A for each readable file; backup.zip and data.xyz get none, or the
  // count would be 6.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job j JOIN file f ON f.id = j.file_id"
                                      " WHERE f.folder_grant_id = ? AND j.pass = 'A' AND j.state = 'queued'",
                                      id),
            4)
      << "the readable files wait for quick indexing";
  // Only the first level under the grant is listed, and once: Old/Scans adds no entry of its own.
  EXPECT_EQ(screen.topFolders(), QStringList{QStringLiteral("Old")}) << "read again when the survey stopped";
}

// `picked` is left unset, so the dialog answers with nothing. This has to end like no action at
// all: no grant written, no error shown, and the button free again.
TEST_F(SetupScreenTest, ACancelledDialogWritesNothingAndShowsNothing) {
  SetupScreen& screen = open();
  click(screen.addButton());
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM folder_grant"), 0);
  EXPECT_EQ(screen.errorText(), std::nullopt);
  EXPECT_FALSE(findByName(&screen, QStringLiteral("setup-error"))->isVisible());
  EXPECT_TRUE(shownText(&screen, QStringLiteral("No folders yet.")));
  EXPECT_TRUE(screen.addButton()->isEnabled());
}

TEST_F(SetupScreenTest, AddingAGrantedFolderAgainKeepsItsIdAndSurveysItAgain) {
  const qint64 id = library.grant(QStringLiteral("Papers"));
  const QString papers = library.grantPath(id);
  writeFile(papers, QStringLiteral("Atlas.pdf"));
  // Makes the stored row differ from what a new grant would hold, so the checks below can tell the
  // fields that adding again resets (enabled, display_name) from the one it keeps (granted_at,
  // still 5).
  library.db().execute("UPDATE folder_grant SET enabled = 0, display_name = 'old name', granted_at = 5 WHERE id = ?",
                       id);
  SetupScreen& screen = open();
  // Atlas.pdf is already on disk, but no survey has looked at the folder, so the row gives no
  // number.
  EXPECT_EQ(subtitleOf(id)->text(), QStringLiteral("not scanned yet"));

  picked = papers;
  click(screen.addButton());
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM folder_grant"), 1);
  EXPECT_EQ(library.db().queryInteger("SELECT id FROM folder_grant WHERE uri = ?", papers), id);
  EXPECT_EQ(library.db().queryInteger("SELECT enabled FROM folder_grant WHERE id = ?", id), 1);
  EXPECT_EQ(library.db().queryInteger("SELECT granted_at FROM folder_grant WHERE id = ?", id), 5);
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Papers"))) << "the display name is the folder's again";
  EXPECT_EQ(subtitleOf(id)->text(), QStringLiteral("1 file in all subfolders"));

  // `picked` still holds the same path, so this click adds the folder a third time. The new file
  // lies in a new subfolder, and the count goes from 1 to 2 only if the walk really ran again.
  writeFile(papers, QStringLiteral("More/Beta.txt"));
  click(screen.addButton());
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM folder_grant"), 1);
  EXPECT_EQ(subtitleOf(id)->text(), QStringLiteral("2 files in all subfolders"));
}

TEST_F(SetupScreenTest, AFolderGoneBeforeItsSurveyShowsWhyAndEveryControlWorksAgain) {
  const qint64 kept = library.addFile({.name = QStringLiteral("Atlas.pdf"), .passages = {QStringLiteral("North")}});
  // addFile made the grant itself here, so its id is read back from the file's row.
  const qint64 grant = library.db().queryInteger("SELECT folder_grant_id FROM file WHERE id = ?", kept);
  const QString gone = QDir(library.root()).filePath(QStringLiteral("Gone"));
  QDir().mkpath(gone);
  SetupScreen& screen = open();

  // Added: the folder goes between the dialog and the walk.
  picked = gone;
  // Runs after the answer was taken, so the screen gets a path that was there when chosen and is
  // gone when the walk starts.
  onPick = [&] { QDir(gone).removeRecursively(); };
  click(screen.addButton());
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  ASSERT_TRUE(screen.errorText().has_value());
  EXPECT_TRUE(screen.errorText()->contains(gone)) << screen.errorText()->toStdString();
  EXPECT_TRUE(shownText(&screen, *screen.errorText())) << texts(&screen);
  // An add whose walk fails leaves no grant behind; otherwise the list would show a folder that
  // was never read.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM folder_grant WHERE uri = ?", gone), 0);
  EXPECT_TRUE(screen.addButton()->isEnabled());
  // The other folder's controls are checked too, since they have to come back after a failure and
  // not only after a survey that went well.
  auto* choose = shownByName<QAbstractButton>(&screen, QStringLiteral("choose:%1").arg(grant));
  ASSERT_NE(choose, nullptr);
  EXPECT_TRUE(choose->isEnabled());
  EXPECT_TRUE(shownByName(&screen, QStringLiteral("folder-menu:%1").arg(grant))->isEnabled());

  // Looked at again: the grant's own folder is gone; its files are not marked absent.
  QDir(library.grantPath(grant)).removeRecursively();
  menu(grant, QStringLiteral("Look again"));
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  ASSERT_TRUE(screen.errorText().has_value());
  EXPECT_TRUE(screen.errorText()->contains(library.grantPath(grant)));
  // A root that can't be found is a failed survey, not an empty folder. If it were taken as empty,
  // every file under it would be marked absent although nothing is known about them.
  EXPECT_EQ(library.db().queryInteger("SELECT present FROM file WHERE id = ?", kept), 1);

  // The next action clears the text.
  picked.reset();
  onPick = nullptr;
  // The dialog is cancelled this time, so the old error goes because an action began, not because
  // a folder was added.
  click(screen.addButton());
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  EXPECT_EQ(screen.errorText(), std::nullopt);
  EXPECT_FALSE(findByName(&screen, QStringLiteral("setup-error"))->isVisible());
}

TEST_F(SetupScreenTest, AReadThatFailsShowsItsTextInsteadOfEndingTheProgram) {
  library.grant(QStringLiteral("Documents"));
  SetupScreen& screen = open();
  // With the table under another name, the next read of the folder list fails in SQLite with an
  // error that names folder_grant, the word looked for below.
  library.db().exec("ALTER TABLE folder_grant RENAME TO folder_grant_away");
  screen.safeRedraw();  // a redraw: the folder list is read
  ASSERT_TRUE(waitUntil([&] { return screen.errorText().has_value(); }));
  EXPECT_TRUE(screen.errorText()->contains(QStringLiteral("folder_grant"))) << screen.errorText()->toStdString();
  EXPECT_TRUE(shownText(&screen, *screen.errorText()));

  // The table must be back before the click, because the reads that follow the action need it
  // again.
  library.db().exec("ALTER TABLE folder_grant_away RENAME TO folder_grant");
  picked.reset();
  click(screen.addButton());  // the next action clears it
  ASSERT_TRUE(waitUntil([&] { return idle(); }));
  EXPECT_EQ(screen.errorText(), std::nullopt);
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Documents")));
}

// The three grants cover the row's three wordings: no files yet, one file in the singular, and
// several files with skipped folders. The total is 0 + 1 + 3 = 4.
TEST_F(SetupScreenTest, FolderRowsSayHowManyFilesAndHowManyFoldersAreSkipped) {
  const qint64 empty = library.grant(QStringLiteral("Empty"));
  const qint64 one = library.grant(QStringLiteral("One"));
  library.addFile({.name = QStringLiteral("a.txt"), .grant = one});
  const qint64 many = library.grant(QStringLiteral("Many"));
  library.addFile({.name = QStringLiteral("a.txt"), .grant = many});
  library.addFile({.name = QStringLiteral("b.txt"), .dir = QStringLiteral("Private"), .grant = many});
  library.addFile({.name = QStringLiteral("c.txt"), .dir = QStringLiteral("Private/Old"), .grant = many});
  // One rule on Private also covers Private/Old below it, so the row says 2 folders skipped. The
  // files in them still count among the 3 files.
  library.db().execute(
      "INSERT INTO folder_rule (folder_grant_id, dir_path, mode, decided_at) VALUES (?, 'Private', 'skip', 1)", many);
  SetupScreen& screen = open();
  EXPECT_EQ(subtitleOf(empty)->text(), QStringLiteral("not scanned yet"));
  EXPECT_EQ(subtitleOf(one)->text(), QStringLiteral("1 file in all subfolders"));
  EXPECT_EQ(subtitleOf(many)->text(), QStringLiteral("3 files in all subfolders · 2 folders skipped"));
  EXPECT_EQ(screen.totalFiles(), 4);

  // Two files of the grant are left in the table, yet the row and the total still say 3, because
  // the number of files is the one stored with the grant. The skipped folders are counted from the
  // files' paths, so with Private/Old gone that number falls from 2 to 1.
  library.db().execute("DELETE FROM file WHERE folder_grant_id = ? AND dir_path = 'Private/Old'", many);
  library.db().execute("UPDATE folder_grant SET enabled = 0 WHERE id = ?", one);
  screen.redraw();
  ASSERT_TRUE(waitUntil([&] { return test::settled(screen); }));
  EXPECT_EQ(subtitleOf(many)->text(), QStringLiteral("3 files in all subfolders · 1 folder skipped"))
      << "the count stored with the grant until its next survey";
  EXPECT_EQ(screen.totalFiles(), 3) << "a disabled grant's files are not counted";
}

// The question has two wordings, one for a folder with nothing in the index and one that gives the
// number of files that leave it. Keep and Escape must both change nothing; only Remove deletes.
TEST_F(SetupScreenTest, RemovingAFolderAsksFirstAndForgetsOnlyWhatWasReadFromIt) {
  const qint64 empty = library.grant(QStringLiteral("Empty"));
  const qint64 file = library.addFile({.name = QStringLiteral("Zebra.txt"), .passages = {QStringLiteral("zebra stripes")},
                                       .grant = library.grant(QStringLiteral("Animals"))});
  const qint64 animals = library.db().queryInteger("SELECT folder_grant_id FROM file WHERE id = ?", file);
  // Taken while the file still has its row, for the check after the removal that the file is still
  // on disk.
  const QString onDisk = library.pathOf(file);
  SetupScreen& screen = open();
  // Asks the full-text index itself, not the file table: deleting a file's row would not prove
  // that its words can no longer be found.
  const auto matches = [&] {
    return library.db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'zebra'");
  };
  // The word must be found before the removal, or the 0 expected at the end would prove nothing.
  ASSERT_EQ(matches(), 1);

  menu(empty, QStringLiteral("Remove folder"));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  EXPECT_TRUE(findByText(dialog(), QStringLiteral("Remove Empty?")));
  EXPECT_TRUE(findByText(dialog(), QStringLiteral("Cartolan will stop looking in this folder. Your files are not touched.")))
      << texts(dialog());
  click(findByText(dialog(), QStringLiteral("Keep")));
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));

  menu(animals, QStringLiteral("Remove folder"));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  EXPECT_TRUE(findByText(dialog(),
                         QStringLiteral("Your files are not touched — only what Cartolan read from them.\n\n1 file leaves "
                                        "the index, along with anything found in them. You can add the folder again "
                                        "later, and it will be read from scratch.")))
      << texts(dialog());
  test::pressKey(dialog(), Qt::Key_Escape);  // dismissed: kept
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  // Gives a removal wrongly started by the Escape key a chance to run before the counts are
  // checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM folder_grant"), 2);
  EXPECT_FALSE(screen.isBusy());

  menu(animals, QStringLiteral("Remove folder"));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  click(findByText(dialog(), QStringLiteral("Remove")));
  // The row goes first and the action may still be running, so the end of the action is waited for
  // separately before the tables are read.
  ASSERT_TRUE(waitUntil([&] { return !shownByName(&screen, QStringLiteral("folder:%1").arg(animals)); }));
  EXPECT_TRUE(waitUntil([&] { return !screen.isBusy(); }));
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM folder_grant WHERE id = ?", animals), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = ?", animals), 0);
  EXPECT_EQ(matches(), 0) << "the word only its file held is found no more";
  EXPECT_TRUE(QFile::exists(onDisk)) << "the file on disk is untouched";
  EXPECT_TRUE(shownByName(&screen, QStringLiteral("folder:%1").arg(empty)));
  EXPECT_EQ(screen.errorText(), std::nullopt);
}

TEST_F(SetupScreenTest, TheNoticesOfARunCostTheWindowsConnectionNoReadOfTheFolders) {
  const qint64 grant = library.grant(QStringLiteral("Documents"));
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("north")}, .grant = grant});
  SetupScreen& screen = open();
  ASSERT_TRUE(subtitleOf(grant));
  const QString shown = subtitleOf(grant)->text();
  // Records what runs on the window's connection from here on. Reads made beside the window use
  // another connection and do not appear in it.
  const test::StatementLog log(library.db());
  // A run's notices come with every file: the folder rows and the back
  // button stand as they are, read by nobody on the window's connection.
  for (int i = 0; i < 5; ++i) Q_EMIT controller->changed();
  // Lets handlers queued by the five notices run before the log is looked at, so that a late read
  // would be in it.
  QCoreApplication::processEvents();
  for (const QString& statement : log.statements()) {
    EXPECT_FALSE(statement.contains(QStringLiteral("folder_grant")) || statement.contains(QStringLiteral("FROM file")))
        << statement.toStdString();
  }
  EXPECT_EQ(subtitleOf(grant)->text(), shown);
  // A redraw the user asks for reads them, beside the window too.
  test::BesideReads reads(test::BesideReads::holding);
  // The reads are held back here, so readingBeside() is sure to be true in the next line; without
  // the hold they might have ended already.
  screen.safeRedraw();
  EXPECT_TRUE(screen.readingBeside());
  reads.open();
  ASSERT_TRUE(waitUntil([&] { return test::settled(screen); }));
  // The log still runs from before the notices, so this covers both parts of the test: neither the
  // notices nor the redraw read folder_grant on the window's connection.
  EXPECT_FALSE(log.statements().join(QLatin1Char('\n')).contains(QStringLiteral("folder_grant")));
}

TEST_F(SetupScreenTest, TheCountsAtAPassEndAreReadBesideTheWindow) {
  const qint64 grant = library.grant(QStringLiteral("Documents"));
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    library.addFile({.name = QString::fromLatin1(name), .dir = QStringLiteral("Letters"), .state = IndexState::pending,
                     .grant = grant});
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed, .grant = grant});
  SetupScreen& screen = open();
  ASSERT_EQ(screen.pendingCount(), 3);
  ASSERT_EQ(screen.problemsCount(), 1);
  // Kept so that the wait below can tell a new read from the one open() made; the counts alone
  // could not show that one took place.
  const int reads = screen.reads();
  const test::StatementLog log(library.db());
  test::runTask(controller->startIndexing());
  // The counts of the whole library come with the pass's end, read on a
  // connection of their own: the problems, the top folders, what waits.
  ASSERT_TRUE(waitUntil([&] { return screen.reads() > reads && screen.pendingCount() == 0; }))
      << screen.pendingCount();
  EXPECT_EQ(screen.problemsCount(), 1);
  // broken.pdf lies directly in the grant and adds no folder, and the three files in Letters give
  // one entry.
  EXPECT_EQ(screen.topFolders(), QStringList{QStringLiteral("Letters")});
  // Each fragment is part of one library-wide query, the first for the problems and the second for
  // the top folders. Neither may have run on the window's connection.
  for (const QString& statement : log.statements()) {
    EXPECT_FALSE(statement.contains(QStringLiteral("SELECT id FROM folder_grant WHERE enabled >= 0")) ||
                 statement.contains(QStringLiteral("SELECT DISTINCT substr(dir_path")))
        << statement.toStdString();
  }
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Problems and fixes · 1"))) << texts(&screen);
}

// A folder looked at again, its rows as the survey's phase moves, the count
// the remove dialog gives, and the counts after the change (the screen's,
// the card's, what waits in the queue): each goes over the files of a folder
// or of the library, and none is read on the window's connection.
TEST_F(SetupScreenTest, AFolderChangeItsRowsAndTheRemoveDialogAreCountedBesideTheWindow) {
  const qint64 grant = library.grant(QStringLiteral("Documents"));
  library.addFile({.name = QStringLiteral("a.txt"), .dir = QStringLiteral("Letters"), .state = IndexState::pending,
                   .grant = grant});
  library.addFile({.name = QStringLiteral("b.txt"), .dir = QStringLiteral("Letters"), .grant = grant});
  SetupScreen& screen = open();
  // Each fragment must stay equal to a piece of the query it stands for. If a query is reworded,
  // change its fragment too, or nothing matches and the check no longer covers it.
  const QStringList besideOnly = {
      QStringLiteral("SELECT id FROM folder_grant WHERE enabled >= 0"),     // the problems
      QStringLiteral("SELECT DISTINCT substr(dir_path"),                    // the top folders
      QStringLiteral("f.primary_file_id IS NOT NULL) duplicates"),          // the folder rows' counts
      QStringLiteral("FROM file WHERE folder_grant_id = ? AND present = 0"),  // the remove dialog's
      QStringLiteral("SELECT count(*) FROM file_vec WHERE model"),          // the card's meaning vectors
      QStringLiteral("j.attempts > 0"),                                     // what waits for a retry
      QStringLiteral("min(j.not_before)"),                                  // and until when
  };
  // Starts after open(), so only the folder change and the dialog are judged, not the making of
  // the screen.
  const test::StatementLog log(library.db());
  // Gives back the offending statements themselves instead of a yes or no, so a failure of the
  // last check prints which query ran on the window.
  const auto onTheWindow = [&] {
    QStringList found;
    for (const QString& statement : log.statements())
      for (const QString& part : besideOnly)
        if (statement.contains(part)) found << statement;
    return found.join(QLatin1Char('\n')).toStdString();
  };

  // A file is added on disk and the folder looked at again: the rows follow
  // the survey, and every count is read again once it ended.
  writeFile(library.grantPath(grant), QStringLiteral("Letters/c.txt"));
  menu(grant, QStringLiteral("Look again"));
  // At least two files wait: a.txt, which was waiting before, and c.txt, which the survey has just
  // found.
  ASSERT_TRUE(waitUntil([&] { return idle() && screen.pendingCount() >= 2; })) << screen.pendingCount();
  ASSERT_TRUE(waitUntil([&] { return subtitleOf(grant) && subtitleOf(grant)->text() == "3 files in all subfolders"; }))
      << texts(&screen);
  EXPECT_EQ(screen.totalFiles(), 3);
  // The card keeps its own status, so it is compared with the screen's count to show that both
  // were read again after the survey.
  EXPECT_EQ(screen.libraryCard()->status().quickWaiting, screen.pendingCount());

  // The remove dialog says what the removal forgets.
  menu(grant, QStringLiteral("Remove folder"));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  // All three files are counted, also those still waiting to be read, since the removal takes
  // their rows out of the index as well.
  EXPECT_TRUE(findByText(dialog(), QStringLiteral("Your files are not touched — only what Cartolan read from them.\n\n3 "
                                                  "files leave the index, along with anything found in them. You can "
                                                  "add the folder again later, and it will be read from scratch.")))
      << texts(dialog());
  click(findByText(dialog(), QStringLiteral("Keep")));
  ASSERT_TRUE(waitUntil([&] { return dialog() == nullptr; }));
  EXPECT_EQ(onTheWindow(), "");
}

// Until its folders and counts come from beside the window, the screen says
// nothing of them: not "No folders yet." over a library that has some, nor
// the card's "Add a folder above".
TEST_F(SetupScreenTest, BeforeItsFirstReadsTheScreenSaysNothingOfTheFolders) {
  const qint64 grant = library.grant(QStringLiteral("Documents"));
  library.addFile({.name = QStringLiteral("a.txt"), .grant = grant});
  // Has to be set before the shell is made, so that not even the first read can slip through.
  test::BesideReads reads(test::BesideReads::holding);
  // Not open(), which waits until the reads have ended and so could not succeed while they are
  // held.
  showSetup();
  // The local name hides the method of the same name, hence the this->.
  SetupScreen& screen = *this->screen();
  const auto nothingUntrue = [&](const char* when) {
    for (const char* untrue : {"No folders yet.", "Add a folder above, then press Start.", "Nothing to fix."}) {
      QWidget* line = findByText(&screen, QString::fromUtf8(untrue));
      // isVisibleTo() tells whether the line would show if the window were shown, so the check
      // also works before showScreen(), when isVisible() would be false for every line. A line
      // that does not exist is just as good as a hidden one.
      EXPECT_TRUE(!line || !line->isVisibleTo(&window)) << untrue << " " << when;
    }
  };
  EXPECT_EQ(screen.reads(), 0);
  nothingUntrue("before the reads");
  test::showScreen(&window, QSize(560, 900));
  // Waits until the reads have started and all stand at the gate; only then does the next check
  // look at the state between start and answer.
  ASSERT_TRUE(waitUntil([&] { return screen.readingBeside() && reads.allAtGate(); }));
  EXPECT_EQ(screen.reads(), 0);
  nothingUntrue("while they are read");
  reads.open();
  ASSERT_TRUE(waitUntil([&] { return test::settled(screen); }));
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Documents"))) << texts(&screen);
  EXPECT_FALSE(shownText(&screen, QStringLiteral("No folders yet.")));
  EXPECT_EQ(subtitleOf(grant)->text(), QStringLiteral("1 file in all subfolders"));
}

TEST_F(SetupScreenTest, ProblemsAreCountedOncePerFolderAndReadAgainOnlyAtTheirMoments) {
  const qint64 grant = library.grant(QStringLiteral("Documents"));
  // Fifty unsearchable files in one folder make a single problem. With broken.pdf, which failed by
  // itself, the count is 2 and not 51.
  for (int i = 0; i < 50; ++i)
    library.addFile({.name = QStringLiteral("diary %1.txt").arg(i), .dir = QStringLiteral("Private"),
                     .searchable = false, .grant = grant});
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed, .grant = grant});
  SetupScreen& screen = open();
  DisclosureSlider* problems = screen.problemsSection();
  EXPECT_EQ(screen.problemsCount(), 2);
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Problems and fixes · 2"))) << texts(&screen);
  EXPECT_FALSE(problems->isExpanded());
  click(problems->header());
  EXPECT_TRUE(problems->isExpanded());
  EXPECT_FALSE(shownText(&screen, QStringLiteral("Nothing to fix.")));
  // The heading is drawn in capitals, so the visible text is compared in capitals too.
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Set aside").toUpper())) << texts(&screen);

  // A plain redraw reads nothing; a closed card page reads again.
  library.addFile({.name = QStringLiteral("torn.pdf"), .state = IndexState::failed, .grant = grant});
  // torn.pdf is already in the library, so a redraw that read again would show 3. The unchanged
  // count and number of reads together prove that it did not.
  const int reads = screen.reads();
  screen.redraw();
  EXPECT_EQ(screen.reads(), reads);
  EXPECT_EQ(screen.problemsCount(), 2);
  auto* card = findByName<OpenableCard>(&screen, QStringLiteral("card:What gets indexed"));
  ASSERT_NE(card, nullptr);
  card->open();
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<CardPage*>(window.navigator()->topPage()); }));
  EXPECT_EQ(screen.reads(), reads);
  window.navigator()->pop();
  // Exactly one read for one closed page. It finds the file added above: the Private folder,
  // broken.pdf and torn.pdf make 3.
  ASSERT_TRUE(waitUntil([&] { return screen.reads() == reads + 1; }));
  EXPECT_EQ(screen.problemsCount(), 3);
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Problems and fixes · 3")));

  // Nothing left: the plain title and "Nothing to fix.".
  library.db().execute("DELETE FROM index_job WHERE state = 'failed'");
  library.db().execute("UPDATE file SET searchable = 1");
  // The reads are asked for in the callback given to redraw(), because a redraw alone would keep
  // the old count of 3.
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(waitUntil([&] { return test::settled(screen); }));
  EXPECT_EQ(screen.problemsCount(), 0);
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Problems and fixes")));
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Nothing to fix.")));

  // A file waiting to be read again is no problem to count, but the section
  // is not empty either.
  const qint64 waiting =
      library.addFile({.name = QStringLiteral("busy.pdf"), .state = IndexState::pending, .grant = grant});
  // One attempt and an error text on a job that is still queued mark the file as waiting for
  // another try, not as failed, so the count stays 0 while the section gets a line.
  library.db().execute(
      "UPDATE index_job SET attempts = 1, last_error = 'The disk was busy.' WHERE file_id = ? AND pass = 'A'", waiting);
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(waitUntil([&] { return test::settled(screen); }));
  EXPECT_EQ(screen.problemsCount(), 0);
  EXPECT_FALSE(shownText(&screen, QStringLiteral("Nothing to fix.")));
  EXPECT_TRUE(shownText(&screen, QStringLiteral("1 file waiting to be read again"))) << texts(&screen);
}

TEST_F(SetupScreenTest, EveryFolderChangeReadsTheCountsAgainAtOnce) {
  const qint64 grant = library.grant(QStringLiteral("Documents"));
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    library.addFile({.name = QString::fromLatin1(name), .state = IndexState::pending, .grant = grant});
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed, .grant = grant});
  SetupScreen& screen = open();
  ASSERT_EQ(screen.pendingCount(), 3);
  ASSERT_EQ(screen.libraryCard()->status().quickWaiting, 3);
  EXPECT_EQ(screen.problemsCount(), 1);

  // Within the card's two seconds between reads, and with no section open.
  menu(grant, QStringLiteral("Remove folder"));
  ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  click(findByText(dialog(), QStringLiteral("Remove")));
  // The closed dialog and the ended action are not enough: the count of 0 comes from a read that
  // follows the removal, so it is waited for as well.
  ASSERT_TRUE(waitUntil([&] { return idle() && dialog() == nullptr && screen.pendingCount() == 0; }));
  EXPECT_EQ(screen.problemsCount(), 0);
  // With no folder left nothing waits to be indexed, and the start must be refused at once, not
  // after the card's next timed read.
  EXPECT_FALSE(screen.startAllowed());
  EXPECT_EQ(screen.libraryCard()->status().quickWaiting, 0);
  EXPECT_EQ(screen.libraryCard()->status().libraryFiles, 0);
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Add a folder above, then press Start."))) << texts(&screen);

  // A folder added: its files are counted as soon as its survey ends.
  const QString papers = QDir(library.root()).filePath(QStringLiteral("Papers"));
  for (const char* name : {"one.txt", "two.txt"}) writeFile(papers, QString::fromUtf8(name));
  picked = papers;
  click(screen.addButton());
  ASSERT_TRUE(waitUntil([&] { return idle() && screen.pendingCount() == 2; })) << screen.pendingCount();
  EXPECT_EQ(screen.libraryCard()->status().quickWaiting, 2);
  EXPECT_TRUE(screen.startAllowed());
  EXPECT_TRUE(shownText(&screen, QStringLiteral("Start"))) << texts(&screen);

  // Looked at again, with files new to the folder: counted as soon as the walk ends.
  for (const char* name : {"three.txt", "four.txt", "five.txt"}) writeFile(papers, QString::fromUtf8(name));
  const qint64 papersId = library.db().queryInteger("SELECT id FROM folder_grant WHERE uri = ?", papers);
  menu(papersId, QStringLiteral("Look again"));
  // The two files from before and the three new ones make 5; those already queued are not queued a
  // second time by the second walk.
  ASSERT_TRUE(waitUntil([&] { return idle() && screen.pendingCount() == 5; })) << screen.pendingCount();
  EXPECT_EQ(screen.libraryCard()->status().quickWaiting, 5);
  EXPECT_EQ(screen.libraryCard()->status().libraryFiles, 5);
}

TEST_F(SetupScreenTest, ChooseOpensTheFolderTreeAndACountGivenBackReadsAgain) {
  const qint64 grant = library.grant(QStringLiteral("Documents"));
  library.addFile({.name = QStringLiteral("a.txt"), .dir = QStringLiteral("Travel"), .grant = grant});
  SetupScreen& screen = open();
  const int reads = screen.reads();

  click(shownByName(&screen, QStringLiteral("choose:%1").arg(grant)));
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<FolderTreeScreen*>(window.navigator()->topPage()); }));
  // Leaving the tree without a value means that nothing was applied, so the counts still hold and
  // are not read again.
  window.navigator()->pop();  // back: no count
  ASSERT_TRUE(waitUntil([&] { return window.navigator()->topPage() == shell; }));
  // Lets a read wrongly started by the return begin before the number of reads is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(screen.reads(), reads);

  click(shownByName(&screen, QStringLiteral("folder:%1").arg(grant)));  // the row itself
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<FolderTreeScreen*>(window.navigator()->topPage()); }));
  // A QVariant holding 0 is still a valid value, unlike the empty one of a plain pop(). The screen
  // must test for a value and not for a number above zero, because the folder choices may have
  // changed without a file being dropped.
  window.navigator()->pop(QVariant(0));  // applied: no file dropped
  ASSERT_TRUE(waitUntil([&] { return screen.reads() == reads + 1; }));
}

TEST_F(SetupScreenTest, TheCoverSwitchIsOnUntilTurnedOffAndStoresZero) {
  SetupScreen& screen = open();
  auto* toggle = findByName<QAbstractButton>(&screen, QStringLiteral("cover-images"));
  ASSERT_NE(toggle, nullptr);
  // Nothing is stored for this setting in the new library, so a missing value has to count as on.
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(shownText(&screen, QStringLiteral("made while each document is open · roughly 5 MB per 1.000 files")));
  click(toggle);
  // Checked straight after the click without a wait: the setting is written within the click
  // itself, while the changed text may come later.
  EXPECT_EQ(SettingsRepository(library.db()).text(QStringLiteral("cover_images")), QStringLiteral("0"));
  ASSERT_TRUE(waitUntil([&] { return shownText(&screen, QStringLiteral("off — rows show the file type instead")); }));
  // The redraw may have made the switch again, so it is looked up anew; the old pointer could be
  // to a hidden one waiting for its deletion.
  toggle = shownByName<QAbstractButton>(&screen, QStringLiteral("cover-images"));
  EXPECT_FALSE(toggle->isChecked());
}

TEST_F(SetupScreenTest, BackIsOfferedOnceAFileIsIndexedAndLeadsToSettings) {
  // A file with passages counts as read, which gives the screen its way back; in an empty library
  // the arrow stays hidden.
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  SetupScreen& screen = open();
  auto* back = findByName(&screen, QStringLiteral("setup-back"));
  ASSERT_TRUE(back && back->isVisible());
  EXPECT_EQ(back->toolTip(), QStringLiteral("Back"));
  click(back);
  EXPECT_EQ(shell->view(), ShellView::settings);
}

TEST_F(SetupScreenTest, TheBackArrowComingAndGoingMovesNothingBelowIt) {
  // No pointer rests on the page (an earlier test may have left it over the
  // window): the page itself, not the pointer's hold, must keep the title put.
  QCursor::setPos(QPoint(-1000, -1000));
  SetupScreen& screen = open();
  auto* back = findByName(&screen, QStringLiteral("setup-back"));
  // The arrow exists from the start and is only hidden, so the same pointer can be used to watch
  // it come and go.
  ASSERT_TRUE(back && !back->isVisible());
  QWidget* title = findByText(&screen, QStringLiteral("File handling"));
  ASSERT_NE(title, nullptr);
  // A position on the desktop, so a shift by any of the widgets around the title shows, not only
  // one inside its own parent.
  const QPoint where = title->mapToGlobal(QPoint(0, 0));

  // The first file read gives the screen a back target.
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  // The file was written straight into the library, so the shell has to be told by hand that its
  // files changed before the notice makes the screen look again.
  shell->filesWent();
  Q_EMIT shell->changed();
  ASSERT_TRUE(waitUntil([&] { return back->isVisible(); }));
  // One layout pass can post the request for the next, so several rounds run before the position
  // is compared; after a single round a shift might still be on its way.
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();  // the layouts' rounds
  EXPECT_EQ(title->mapToGlobal(QPoint(0, 0)), where) << "the arrow came above the title";

  // With the only file pending again nothing is indexed, so the arrow loses its target and must
  // leave without moving the title.
  library.db().execute("UPDATE file SET index_status = 'pending'");
  shell->filesWent();
  Q_EMIT shell->changed();
  ASSERT_TRUE(waitUntil([&] { return !back->isVisible(); }));
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();  // the layouts' rounds
  EXPECT_EQ(title->mapToGlobal(QPoint(0, 0)), where) << "the arrow went from above the title";
}

// The program's own window, with the real folder dialog: the first view of a
// new library is this screen, and a folder chosen there is surveyed.
TEST(SetupScreenInTheProgram, AFolderChosenInTheDialogIsGrantedAndSurveyed) {
  // Declared before the app, so it is destroyed after it: the library and the folder are deleted
  // only once the program has let go of them.
  QTemporaryDir dir;
  const QString papers = QDir(dir.path()).filePath(QStringLiteral("Papers"));
  // Only this file holds the word searched for at the end; ledger.txt gets the helper's standard
  // text. blob.xyz is there to be skipped.
  writeFile(papers, QStringLiteral("birds.txt"), "The albatross follows the ship.");
  writeFile(papers, QStringLiteral("Old/ledger.txt"));
  writeFile(papers, QStringLiteral("Old/blob.xyz"));
  CartolanAppParts parts;
  parts.location = IndexLocation(QDir(dir.path()).filePath(QStringLiteral("library")));
  parts.speaker = [] { return std::make_unique<test::RecordingSpeaker>(); };
  parts.places = programPlaces();
  parts.shell.host = std::make_shared<test::RecordingHost>();
  parts.shell.refreshAccount = false;
  ASSERT_TRUE(test::TestKeyring::start());
  parts.shell.sync.storage = SecureStorage(test::TestKeyring::freshService());
  parts.shell.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
    co_return std::pair(std::optional<QString>(), QStringList());
  };
  // The parts are moved into the app and must not be used after this line; the app then makes its
  // own library, controller and shell.
  CartolanApp app(std::move(parts));
  test::showScreen(&app.window(), QSize(560, 800));
  // The shell is not there as soon as the window is shown, so it is waited for before its screen
  // is asked for.
  ASSERT_TRUE(waitUntil([&] { return app.shell() != nullptr; }));
  auto* screen = qobject_cast<SetupScreen*>(app.shell()->screen());
  ASSERT_NE(screen, nullptr) << "a new library opens on File handling";

  // The answer is set up before the click, so that it is ready when the real dialog opens and
  // waits for a choice.
  test::answerFileDialog(papers);
  click(screen->addButton());
  ASSERT_TRUE(waitUntil([&] {
    return !screen->isBusy() && shownText(screen, QStringLiteral("2 files in all subfolders"));
  })) << texts(screen);
  EXPECT_EQ(screen->errorText(), std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return shownText(screen, QStringLiteral("1 other file will be skipped")); }))
      << texts(screen);

  // What the folder queued is read by the shell's quick indexing, and found.
  sqlite::Connection& db = app.database()->connection();
  // The two text files wait in the queue; blob.xyz got no job. Checked before the pass, so that
  // the numbers below are known to come from these two.
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'queued'"), 2);
  // Runs the quick pass to its end, so the tables can be read in the next lines without a wait.
  test::runTask(app.shell()->startPassA());
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM file WHERE index_status = 'passA'"), 2);
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'albatross'"), 1);
}

}  // namespace
}  // namespace cartolan
