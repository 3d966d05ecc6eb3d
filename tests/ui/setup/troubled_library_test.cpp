// One library with a damaged PDF, a PDF that needs a password, a file waiting
// for its retry, a file gone from its folder and a file past the text budget,
// read by the real quick and deep reads in the program's shell: the folder
// list, the file page, the reader, the Ask tab, the auto-index card, the
// indexing screen and Problems and fixes each say what became of every one,
// and Resume comes by itself when the retry time comes.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/pass_b_runner.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/test_keyring.h"
#include "support/troubled_library.h"
#include "ui/ask/home_screen.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/next_box.h"
#include "ui/kit/openable_card.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/folder_screen.h"
#include "ui/library/reader_screen.h"
#include "ui/library/reading_list.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/indexing_screen.h"
#include "ui/setup/repair_panels.h"
#include "ui/setup/setup_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using test::findByName;
using test::runTask;
using test::waitUntil;

// The visible widget of that name.
template <typename T = QWidget>
T* shownByName(QWidget* root, const QString& name) {
  const QList<T*> found = test::findAll<T>(root, [&](T* w) { return w->objectName() == name && w->isVisible(); });
  return found.isEmpty() ? nullptr : found.first();
}

// The text of the visible label of that name, or "<hidden>".
QString labelText(QWidget* root, const char* name) {
  auto* label = shownByName<QLabel>(root, QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<hidden>");
}

// The visible widget showing exactly this text.
QWidget* shownText(QWidget* root, const QString& text) {
  const QList<QWidget*> found =
      test::findAll<QWidget>(root, [&](QWidget* w) { return w->isVisible() && test::visibleTextOf(w) == text; });
  return found.isEmpty() ? nullptr : found.first();
}

std::string texts(QWidget* root) { return test::visibleTexts(root).join(" | ").toStdString(); }

// The shown buttons of the indexing screen, as "text" or "text (disabled)".
QStringList buttonsOf(QWidget* screen) {
  QStringList found;
  for (QPushButton* button : screen->findChildren<QPushButton*>())
    if (button->isVisible()) found << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
  return found;
}

// The next step of the auto-index card: its text, and its button or "<no button>".
// (The card may lie in a folded section: what it would show is what counts.)
QString nextStep(IndexLibraryCard* card) {
  NextBox* box = card->findChild<NextBox*>();
  QPushButton* button = box->button();
  return box->text()->text() + QStringLiteral(" / ") +
         (button->isHidden() ? QStringLiteral("<no button>") : button->text());
}

// The card's widget of that name when the card would show it.
QWidget* onCard(IndexLibraryCard* card, const char* name) {
  QWidget* found = findByName(card, QString::fromLatin1(name));
  return found && !found->isHidden() ? found : nullptr;
}

class TroubledLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::TestKeyring::start());
    files = test::addTroubledFiles(library, retryAt);
    // This build has queued its failed reads again already: nothing is queued by the start.
    SettingsRepository(library.db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    controller = std::make_unique<IndexController>(library.db(), nullptr, nullptr, nullptr, host);
    controller->setClock([this] { return now; });
    ShellParts parts;
    parts.host = host;
    parts.refreshAccount = false;
    parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
    parts.sync.origin = QStringLiteral("http://127.0.0.1:9");  // nothing answers there
    parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(std::optional<QString>(), QStringList());
    };
    shell = new Shell(library.database(), *controller, programPlaces(), parts);
    window.showHome(shell);
    test::showScreen(&window, QSize(560, 900));
  }

  void TearDown() override {
    if (shell) shell->stopAll();
    static_cast<void>(QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000));
    window.showHome(new Page);  // the shell goes before the controller
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The file's page: "state · detail" and the reason line under it.
  std::pair<QString, QString> filePage(qint64 file) {
    FileDetailScreen page(library.database(), file, controller.get());
    test::showScreen(&page);
    return {labelText(&page, "file-read-state"), labelText(&page, "file-read-reason")};
  }

  // The controller's clock starts at the real time; busy.txt may be tried
  // again an hour later, a time the real clock never reaches in the test.
  const qint64 start = QDateTime::currentMSecsSinceEpoch();
  const qint64 retryAt = start + 3600 * 1000;
  qint64 now = start;
  test::LibraryFixture library;
  test::TroubledFiles files;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
  std::unique_ptr<IndexController> controller;
  MainWindow window;
  QPointer<Shell> shell;
};

TEST_F(TroubledLibraryTest, EveryScreenSaysWhatBecameOfEachFileAndResumeComesByItself) {
  // The quick read, then the deep read, as "Reading in full" runs them.
  ASSERT_TRUE(runTask(shell->runDeep()));
  const QString damagedReason = test::kDamagedReason;
  ASSERT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND pass = 'A'"
                                      " AND state = 'failed' AND attempts = 3 AND last_error = ?",
                                      files.damaged, damagedReason),
            1)
      << "the damaged PDF failed for good with the reader's own reason";
  ASSERT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND pass = 'A'"
                                      " AND state = 'failed' AND attempts = 1 AND last_error = ?",
                                      files.locked, test::kLockedReason),
            1)
      << "the PDF that needs a password failed for good at its first try: no retry can give it one";
  ASSERT_NE(shell->deepRunner(), nullptr);
  EXPECT_EQ(shell->deepRunner()->progress().message,
            "Done, except 1 file that could not be read in full. Its reason is under “Could not be read”, with Try "
            "them again.");

  // The file pages.
  const struct {
    qint64 file;
    QString state;
    QString reason;
  } pages[] = {
      {files.read, "indexed", "<hidden>"},
      {files.damaged, "Could not be read · it is still findable by name", damagedReason},
      {files.waiting,
       "Not read yet · the last try failed; it is tried again with the next run from " +
           retryTimeText(retryAt, QDateTime::currentMSecsSinceEpoch()),
       test::kBusyReason},
      {files.locked, "Could not be read · it is still findable by name", test::kLockedReason},
      {files.vanished,
       "Not in its folder · it was missing when its folder was last looked through; what was read from it is kept",
       "<hidden>"},
      {files.tooLong, "Read in part", test::kReadInPartReason},
  };
  for (const auto& p : pages) {
    SCOPED_TRACE(p.state.toStdString());
    const auto [state, reason] = filePage(p.file);
    EXPECT_EQ(state, p.state);
    EXPECT_EQ(reason, p.reason);
  }

  // The folder list and the reader say the same of each file as its page.
  const QString retryTime = retryTimeText(retryAt, QDateTime::currentMSecsSinceEpoch());
  FolderScreen folder(library.database(), QString(), std::nullopt, controller.get());
  const struct {
    qint64 file;
    QString row;            // the folder list's line; "<absent>" when not listed
    QString nothingRead;    // the reader's line when nothing was read; "<hidden>" when it shows text
    QString readerReason;   // the reason under it
    QString readerEnd;      // what the end of the text says beyond the usual sentence
    bool open;              // whether the reader offers "Open the full file"
  } screens[] = {
      {files.read, "txt", "<hidden>", "<hidden>", "", true},
      {files.damaged, "pdf · could not be read", "Could not be read · it is still findable by name", damagedReason, "",
       true},
      {files.locked, "pdf · could not be read · needs a password", "Could not be read · it is still findable by name",
       test::kLockedReason, "", true},
      {files.waiting, "txt · not yet indexed · tried again with the next run from " + retryTime,
       "Not read yet · the last try failed; it is tried again with the next run from " + retryTime, test::kBusyReason,
       "", true},
      {files.vanished, "<absent>", "<hidden>", "<hidden>", "Not in its folder · it was missing", false},
      {files.tooLong, "txt", "<hidden>", "<hidden>", "Read in part: " + test::kReadInPartReason, true},
  };
  for (const auto& f : screens) {
    SCOPED_TRACE(f.file);
    QString row = QStringLiteral("<absent>");
    for (const FolderFile& listed : folder.files())
      if (listed.id == f.file) row = folderFileSubtitle(listed, QDateTime::currentMSecsSinceEpoch());
    EXPECT_EQ(row, f.row);

    ReaderScreen reader(library.database(), f.file, std::nullopt, QStringLiteral("Back to file"), nullptr);
    test::showScreen(&reader);
    EXPECT_EQ(labelText(&reader, "reader-nothing-read-state"), f.nothingRead);
    EXPECT_EQ(labelText(&reader, "reader-nothing-read-reason"), f.readerReason);
    if (!f.readerEnd.isEmpty()) {
      ASSERT_NE(reader.readingList(), nullptr);
      EXPECT_TRUE(reader.readingList()->document()->toPlainText().contains(f.readerEnd))
          << reader.readingList()->document()->toPlainText().toStdString();
    }
    const bool offersOpen = reader.readingList()
                                ? reader.readingList()->document()->toPlainText().contains(QStringLiteral("Open the full file"))
                                : shownByName(&reader, QStringLiteral("reader-open")) != nullptr;
    EXPECT_EQ(offersOpen, f.open);
  }
  {
    FileDetailScreen gone(library.database(), files.vanished, controller.get());
    test::showScreen(&gone);
    auto* open = findByName<QPushButton>(&gone, QStringLiteral("file-open"));
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(open->isEnabled()) << "nothing is there to open";
  }

  // The Ask tab: two files searchable (the long one in part), one waiting for
  // its retry with no Index now that would read nothing, one that could not
  // be read; the file gone from its folder is in no count.
  shell->showView(ShellView::home);
  auto* home = qobject_cast<HomeScreen*>(shell->screen());
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitUntil([&] { return home->counts().waiting == 1; }));
  EXPECT_EQ(labelText(home, "stat:Files indexed"), "2");
  EXPECT_EQ(labelText(home, "stat:Waiting to be indexed"), "1");
  EXPECT_EQ(labelText(home, "stat:Could not be read"), "2");
  EXPECT_EQ(labelText(home, "pending-text"),
            "1 file could not be read and will be tried again in a minute — File handling says why.");
  EXPECT_EQ(labelText(home, "unreadable-text"),
            "2 files could not be read. Indexing will not try them again on its own — File handling says why, and can "
            "try again.");
  EXPECT_EQ(shownByName(home, QStringLiteral("index-now")), nullptr);

  // File handling: the auto-index card and Problems and fixes.
  shell->showView(ShellView::setup);
  auto* setup = qobject_cast<SetupScreen*>(shell->screen());
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(waitUntil([&] { return setup->problemsSection()->header()->isVisible(); })) << texts(setup);
  IndexLibraryCard* card = setup->libraryCard();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->status().libraryFiles, 5) << "the file gone from its folder is not counted";
  EXPECT_EQ(card->status().quickWaiting, 1);
  EXPECT_EQ(card->status().quickRetryWaiting, 1);
  EXPECT_EQ(nextStep(card), "Waiting a minute before trying that file again. / <no button>");
  QWidget* failedBlock = onCard(card, "failed-block");
  ASSERT_NE(failedBlock, nullptr);
  EXPECT_NE(test::findByText(failedBlock, QStringLiteral("2 files could not be read in full")), nullptr);
  // The most frequent reason of those two, not the waiting file's.
  EXPECT_EQ(findByName<ClampedText>(card, QStringLiteral("failed-reason"))->text(), damagedReason);
  EXPECT_NE(onCard(card, "failed-retry"), nullptr) << "the damaged PDF can be tried again";

  EXPECT_EQ(setup->problemsCount(), 3) << "the damaged PDF, the locked one and the file read in part";
  EXPECT_NE(shownText(setup, QStringLiteral("Problems and fixes · 3")), nullptr) << texts(setup);
  test::click(setup->problemsSection()->header());
  ASSERT_TRUE(setup->problemsSection()->isExpanded());
  auto* failedPanel = findByName<FailedReadPanel>(setup, QStringLiteral("failed-read-panel"));
  ASSERT_NE(failedPanel, nullptr);
  ASSERT_TRUE(waitUntil([&] { return failedPanel->isVisible(); })) << texts(setup);
  EXPECT_EQ(shownText(setup, QStringLiteral("Nothing to fix.")), nullptr);
  // Each reason with its file on the line under it.
  for (const QString& line :
       {QStringLiteral("1 file to try again"),
        QStringLiteral("1 file failed and is queued to be tried again. The reason is below."),
        QStringLiteral("1 x ") + damagedReason + QStringLiteral(" | damaged.pdf"),
        QStringLiteral("1 x ") + test::kBusyReason + QStringLiteral(" | busy.txt"),
        QStringLiteral("1 x ") + test::kLockedReason + QStringLiteral(" | locked.pdf"),
        QStringLiteral("1 more need a password, so trying again cannot help.")})
    EXPECT_TRUE(test::visibleTexts(failedPanel).join(" | ").contains(line))
        << line.toStdString() << "\n" << texts(failedPanel);
  EXPECT_EQ(test::visibleTexts(failedPanel).filter(QStringLiteral("moved away")), QStringList());

  // The indexing screen of the same run, beside File handling.
  IndexingScreen indexing(*controller, [] {}, [] {}, [this] { return now; });
  test::showScreen(&indexing);
  EXPECT_EQ(labelText(&indexing, "indexing-title"), "Waiting to try again") << "nobody paused";
  EXPECT_EQ(labelText(&indexing, "indexing-read-now"), "1 read this time · 2 unreadable");
  EXPECT_EQ(labelText(&indexing, "indexing-time-left"), "<hidden>") << "no run is going on: no time is promised";
  EXPECT_EQ(labelText(&indexing, "indexing-retrying"),
            "1 file could not be read and will be tried again — File handling says why.");
  EXPECT_EQ(labelText(&indexing, "indexing-waiting"), "Waiting a minute before trying that file again.");
  EXPECT_EQ(buttonsOf(&indexing), (QStringList{"Resume (disabled)", "Back to folders"}));

  // The retry time comes: the controller's one timer, set to it, fires, and
  // the indexing screen and the card offer Resume without being touched.
  ASSERT_TRUE(controller->retryTimer().isActive());
  EXPECT_EQ(controller->retryTimer().interval(), 3600 * 1000);
  now = retryAt;
  const_cast<QTimer&>(controller->retryTimer()).start(0);
  ASSERT_TRUE(waitUntil([&] { return controller->progress().claimable == 1; }));
  EXPECT_EQ(buttonsOf(&indexing), (QStringList{"Resume", "Back to folders"}));
  EXPECT_EQ(labelText(&indexing, "indexing-waiting"), "<hidden>");
  ASSERT_TRUE(waitUntil([&] { return card->status().quickRetryWaiting == 0; }));
  EXPECT_EQ(nextStep(card),
            "Press Resume to finish. It carries on by itself if something other than you stops it. / Resume");
  EXPECT_FALSE(controller->retryTimer().isActive()) << "nothing else waits";

  // And the Ask tab offers Index now.
  shell->showView(ShellView::home);
  home = qobject_cast<HomeScreen*>(shell->screen());
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitUntil([&] { return shownByName(home, QStringLiteral("index-now")) != nullptr; }));
  EXPECT_EQ(labelText(home, "pending-text"),
            "1 files have not been indexed yet — results may be incomplete until indexing finishes.");
}

// A folder that vanished with a file still to read in it: the quick read
// finds the file gone, marks it missing without charging it an attempt or
// counting it as work, and "Look again" leaves the folder row saying what
// it holds now and what went missing; the file's page offers nothing to open.
TEST_F(TroubledLibraryTest, AFileGoneFromItsFolderIsMarkedMissingAndCountedNowhere) {
  const qint64 grant = library.db().queryInteger("SELECT folder_grant_id FROM file WHERE id = ?", files.read);
  const qint64 note = library.addFile(
      {.name = QStringLiteral("note.txt"), .dir = QStringLiteral("Letters"), .state = test::IndexState::pending});
  ASSERT_TRUE(QDir(QFileInfo(library.pathOf(note)).absolutePath()).removeRecursively());
  const qint64 queuedAtStart =
      library.db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state IN ('queued', 'done')");

  runTask(controller->startIndexing());
  EXPECT_EQ(library.db().queryInteger("SELECT present FROM file WHERE id = ?", note), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ?", note), 0)
      << "no attempt charged, nothing left to claim";
  EXPECT_EQ(controller->progress().total, queuedAtStart - 1) << "the files of \"N of M files\" leave it out";

  // Look again, as the folder's menu does it.
  shell->showView(ShellView::setup);
  auto* setup = qobject_cast<SetupScreen*>(shell->screen());
  ASSERT_NE(setup, nullptr);
  const QList<GrantRow> grants = setup->grants();
  ASSERT_EQ(grants.size(), 1);
  runTask(setup->rescanGrant(grants.front()));
  // Five files are there; the one read before it went and note.txt are missing.
  ASSERT_TRUE(waitUntil([&] {
    return labelText(setup, "folder-subtitle") == QStringLiteral("5 files in all subfolders · 2 missing");
  })) << labelText(setup, "folder-subtitle").toStdString();
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ?", note), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT file_count FROM folder_grant WHERE id = ?", grant), 5);

  const auto [state, reason] = filePage(note);
  EXPECT_EQ(state,
            "Not in its folder · it was missing when its folder was last looked through; what was read from it is kept");
  FileDetailScreen page(library.database(), note, controller.get());
  test::showScreen(&page);
  auto* open = findByName<QPushButton>(&page, QStringLiteral("file-open"));
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->isEnabled());
}

}  // namespace
}  // namespace cartolan
