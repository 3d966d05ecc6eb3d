// One library with a damaged PDF, a PDF that needs a password, a file waiting
// for its retry, a file gone from its folder and a file past the text budget,
// read by the real quick and deep reads in the program's shell: the folder
// list, the file page, the reader, the Ask tab, the auto-index card, the
// indexing screen and Problems and fixes each say what became of every one,
// and Resume comes by itself when the retry time comes. With a duplicate and
// a file set aside beside them, every screen that counts the library's files
// counts the same ones, or says what it counts besides.
#include <gtest/gtest.h>

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <tuple>

#include "data/file_repository.h"
#include "data/number_format.h"
#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/pass_b_runner.h"
#include "support/fixtures.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/setup_settled.h"
#include "support/test_keyring.h"
#include "support/troubled_library.h"
#include "ui/ask/home_screen.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/next_box.h"
#include "ui/kit/openable_card.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/file_list_controls.h"
#include "ui/library/folder_screen.h"
#include "ui/library/library_folders.h"
#include "ui/library/reader_screen.h"
#include "ui/library/reading_list.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/indexing_screen.h"
#include "ui/setup/repair_panels.h"
#include "ui/setup/settings_screen.h"
#include "ui/setup/setup_screen.h"
#include "ui/kit/navigator.h"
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

TEST_F(TroubledLibraryTest, EveryScreenSaysWhatBecameOfEachFileAndTheWaitingFileIsTriedAgainByItself) {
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
  // The file waiting for its retry has not been read at all: the deep read
  // does not say the library is done.
  EXPECT_EQ(shell->deepRunner()->progress().message,
            "Nothing is left to read in full for now; 1 file still waits for Quick indexing. 2 could not be read — "
            "see “Could not be read”. 1 file could not be read in full — see “Could not be read”.");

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
       "Not in its folder · it was not there when Cartolan last looked; what was read from it is kept",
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
      {files.vanished, "<absent>", "<hidden>", "<hidden>", "Not in its folder · it was not there", false},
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
  ASSERT_TRUE(waitUntil([&] { return setup->problemsSection()->header()->isVisible() && test::settled(*setup); }))
      << texts(setup);
  IndexLibraryCard* card = setup->libraryCard();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->status().libraryFiles, 5) << "the file gone from its folder is not counted";
  EXPECT_EQ(card->status().quickWaiting, 1);
  EXPECT_EQ(card->status().quickRetryWaiting, 1);
  EXPECT_EQ(nextStep(card), "Waiting a minute before trying that file again. / <no button>");
  QWidget* failedBlock = onCard(card, "failed-block");
  ASSERT_NE(failedBlock, nullptr);
  // Nothing of the damaged and the locked PDF was read; the long file was read in part.
  EXPECT_NE(test::findByText(failedBlock, QStringLiteral("2 files could not be read and 1 could not be read in full")),
            nullptr)
      << texts(failedBlock);
  // Each reason with its count, not the waiting file's; the locked PDF is told
  // apart, as no new try can read it.
  QStringList reasons;
  for (auto* line : card->findChildren<ClampedText*>(QStringLiteral("failed-reason")))
    if (!line->isHidden()) reasons << line->text();
  ASSERT_EQ(reasons.size(), 2) << reasons.join(" | ").toStdString();
  EXPECT_EQ(reasons.first(), QStringLiteral("1 x ") + damagedReason);
  EXPECT_TRUE(reasons.last().startsWith(QStringLiteral("1 x "))) << reasons.last().toStdString();
  EXPECT_EQ(findByName<QLabel>(card, QStringLiteral("failed-password"))->text(),
            "1 of them needs a password, so trying again cannot help.");
  EXPECT_EQ(findByName<QPushButton>(card, QStringLiteral("failed-retry"))->text(), "Try it again");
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
        QStringLiteral("1 more needs a password, so trying again cannot help.")})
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
  // the file is tried again by itself, as every screen promised; nobody
  // touches anything.
  ASSERT_TRUE(controller->retryTimer().isActive());
  EXPECT_EQ(controller->retryTimer().interval(), 3600 * 1000);
  now = retryAt;
  const_cast<QTimer&>(controller->retryTimer()).start(0);
  const auto jobOfWaiting = [&] {
    return library.db().queryValue("SELECT state FROM index_job WHERE file_id = ? AND pass = 'A'", files.waiting);
  };
  ASSERT_TRUE(waitUntil([&] {
    return jobOfWaiting() == std::optional<sqlite::Value>(QStringLiteral("done")) &&
           controller->progress().phase != IndexPhase::indexing;
  }));
  EXPECT_EQ(labelText(&indexing, "indexing-waiting"), "<hidden>");
  EXPECT_EQ(labelText(&indexing, "indexing-retrying"), "<hidden>");
  EXPECT_FALSE(controller->retryTimer().isActive()) << "nothing else waits";

  // And the Ask tab promises nothing more: the file is searchable.
  shell->showView(ShellView::home);
  home = qobject_cast<HomeScreen*>(shell->screen());
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitUntil([&] { return labelText(home, "stat:Files indexed") == "3"; })) << labelText(home, "stat:Files indexed").toStdString();
  EXPECT_EQ(labelText(home, "pending-text"), "<hidden>");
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
  // The file gone before the run (moved away.txt) keeps its finished read,
  // which is neither work to do nor work done.
  const auto jobsOfPresentFiles = [this](const char* states) {
    return library.db().queryInteger(
        std::string("SELECT count(*) FROM index_job j JOIN file f ON f.id = j.file_id WHERE j.pass = 'A'"
                    " AND f.present = 1 AND j.state IN ") + states);
  };
  const qint64 queuedAtStart = jobsOfPresentFiles("('queued', 'done', 'failed')");
  ASSERT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND state = 'done'",
                                      files.vanished),
            1);

  runTask(controller->startIndexing());
  EXPECT_EQ(library.db().queryInteger("SELECT present FROM file WHERE id = ?", note), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ?", note), 0)
      << "no attempt charged, nothing left to claim";
  EXPECT_EQ(controller->progress().total, queuedAtStart - 1) << "the files of \"N of M files\" leave it out";
  EXPECT_EQ(controller->progress().done, jobsOfPresentFiles("('done')"));
  EXPECT_EQ(controller->progress().failed, jobsOfPresentFiles("('failed')"));
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE file_id = ? AND state = 'done'",
                                      files.vanished),
            1)
      << "what its read said of it is kept";

  // Look again, as the folder's menu does it.
  shell->showView(ShellView::setup);
  auto* setup = qobject_cast<SetupScreen*>(shell->screen());
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(waitUntil([&] { return test::settled(*setup); }));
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
            "Not in its folder · it was not there when Cartolan last looked; what was read from it is kept");
  FileDetailScreen page(library.database(), note, controller.get());
  test::showScreen(&page);
  auto* open = findByName<QPushButton>(&page, QStringLiteral("file-open"));
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->isEnabled());
}

// The library read for real, with beside the troubled files a text read
// before a better format of it came (a duplicate) and a diary in a folder
// set aside. Each screen that counts files counts what the library holds,
// and where it counts more or other files it names them:
//   the library (present, not duplicates): 7 files, 5 at the top, 1 in
//     Letters and 1 in Private; Letters also holds the duplicate;
//   on disk: 8 files, the 7 and the duplicate; 9 rows with the file gone.
TEST_F(TroubledLibraryTest, EveryScreenCountsTheSameFilesOrSaysWhatItCountsBesides) {
  // What the quick read left of the files read before this run.
  const auto readBefore = [this](qint64 file) {
    library.db().execute(
        "INSERT INTO index_job (file_id, pass, state, attempts, updated_at) VALUES (?, 'A', 'done', 1, 0)", file);
  };
  readBefore(files.read);
  const qint64 plain = library.addFile({.name = QStringLiteral("harbour.txt"), .dir = QStringLiteral("Letters"),
                                        .passages = {QStringLiteral("Minutes of the harbour board.")}});
  readBefore(plain);
  const qint64 rich = library.addFile(
      {.name = QStringLiteral("harbour.rtf"), .dir = QStringLiteral("Letters"), .state = test::IndexState::pending});
  {
    const QByteArray rtf = test::readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/ebooks/harbour.rtf"));
    ASSERT_FALSE(rtf.isEmpty());
    QFile out(library.pathOf(rich));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(rtf), rtf.size());
    library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", qint64(rtf.size()), rich);
  }
  const qint64 diary = library.addFile({.name = QStringLiteral("diary.txt"), .dir = QStringLiteral("Private"),
                                        .passages = {QStringLiteral("Dear diary.")}, .searchable = false});
  readBefore(diary);
  // As the look through the folder that found the RTF left them.
  ASSERT_EQ(FileRepository(library.db()).resolveDuplicates(), 1);
  ASSERT_EQ(library.db().queryInteger("SELECT primary_file_id FROM file WHERE id = ?", plain), rich);

  runTask(controller->startIndexing());
  ASSERT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE id = ? AND index_status = 'passA'", rich), 1);

  // The indexing screen: the run's files are those of the library; the
  // duplicate's and the gone file's finished reads are neither to do nor done.
  IndexingScreen indexing(*controller, [] {}, [] {}, [this] { return now; });
  test::showScreen(&indexing);
  EXPECT_EQ(labelText(&indexing, "indexing-library"), "4 of 7 files in your library");
  EXPECT_EQ(labelText(&indexing, "indexing-read-now"), "2 read this time · 2 unreadable");
  EXPECT_EQ(labelText(&indexing, "indexing-retrying"),
            "1 file could not be read and will be tried again — File handling says why.");
  // A run started again finds the two failures from before: they are still
  // files of the library, not read, and not work to do.
  runTask(controller->startIndexing());
  EXPECT_EQ(labelText(&indexing, "indexing-library"), "4 of 7 files in your library");
  EXPECT_EQ(labelText(&indexing, "indexing-read-now"), "0 read this time · 2 unreadable");
  EXPECT_EQ(labelText(&indexing, "indexing-percent"), "86%") << "6 of 7 dealt with";

  // The passages a search can find: those of the three files indexed.
  const qint64 searchablePassages = library.db().queryInteger(
      "SELECT count(*) FROM chunk WHERE file_id IN (?, ?, ?)", files.read, files.tooLong, rich);
  const qint64 storedPassages = library.db().queryInteger("SELECT count(*) FROM chunk");
  ASSERT_GT(storedPassages, searchablePassages) << "the duplicate, the diary and the file gone keep theirs";

  // The Ask tab counts what can be searched, and what cannot yet.
  shell->showView(ShellView::home);
  auto* home = qobject_cast<HomeScreen*>(shell->screen());
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(waitUntil([&] { return home->counts().pending == 1; }));
  EXPECT_TRUE(home->questionField()->placeholderText().contains(QStringLiteral(" 3 files")))
      << home->questionField()->placeholderText().toStdString();
  EXPECT_EQ(labelText(home, "stat:Files indexed"), "3");
  EXPECT_EQ(labelText(home, "stat:Passages indexed"), formatCount(searchablePassages));
  EXPECT_EQ(labelText(home, "stat:Waiting to be indexed"), "1");
  EXPECT_EQ(labelText(home, "stat:Could not be read"), "2");

  // The Library tab: a folder's row names the duplicates its page lists.
  test::click(findByName(home, QStringLiteral("nav-library")));
  ASSERT_TRUE(waitUntil([&] { return home->foldersRead(); }));  // read beside the window
  auto* folders = shownByName<FolderListView>(home, QStringLiteral("folder-list"));
  ASSERT_NE(folders, nullptr);
  QStringList rows;
  for (const GroupRow& row : folders->rows()) rows << row.title + QStringLiteral(": ") + row.subtitle;
  EXPECT_EQ(rows, (QStringList{"(root): 5 files", "Letters: Letters · 1 file · 1 duplicate",
                               "Private: Private · 1 file"}));
  for (const auto& [row, page, listed] : {std::tuple(0, "5 files", 5), std::tuple(1, "2 files", 2)}) {
    folders->open(row);
    auto* folder = qobject_cast<FolderScreen*>(window.navigator()->topPage());
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(labelText(folder, "file-count"), page);
    EXPECT_EQ(folder->files().size(), listed);
    window.navigator()->pop();
  }
  {
    FolderScreen letters(library.database(), QStringLiteral("Letters"), std::nullopt, controller.get());
    QStringList lines;
    for (const FolderFile& listed : letters.files())
      lines << listed.displayName + QStringLiteral(": ") + folderFileSubtitle(listed, QDateTime::currentMSecsSinceEpoch());
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"harbour.rtf: rtf", "harbour.txt: txt · duplicate"}));
  }

  // File handling: the folder holds the 8 files on disk and names the one
  // gone; the card's Quick row and the quick card count the file waiting;
  // fingerprints are for every file on disk.
  shell->showView(ShellView::setup);
  auto* setup = qobject_cast<SetupScreen*>(shell->screen());
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(waitUntil([&] { return labelText(setup, "folder-subtitle") != "<hidden>" && test::settled(*setup); }));
  // 8 on disk, less the duplicate: the 7 of "N of 7 files in your library".
  EXPECT_EQ(labelText(setup, "folder-subtitle"), "8 files in all subfolders · 1 duplicate · 1 missing");
  ASSERT_NE(setup->libraryCard(), nullptr);
  EXPECT_EQ(setup->libraryCard()->status().libraryFiles, 7);
  EXPECT_EQ(setup->libraryCard()->status().quickWaiting, 1);
  // The card's failed block counts the Ask tab's two: nothing of them was read.
  IndexLibraryCard* card = setup->libraryCard();
  QWidget* failedBlock = onCard(card, "failed-block");
  ASSERT_NE(failedBlock, nullptr);
  EXPECT_NE(test::findByText(failedBlock, QStringLiteral("2 files could not be read")), nullptr)
      << test::visibleTexts(card).join(" | ").toStdString();
  // Removing the folder takes out the files its row counts, and what was kept of the one it names missing.
  {
    const QList<GrantRow> grants = setup->grants();
    ASSERT_EQ(grants.size(), 1);
    auto* more = shownByName<QToolButton>(setup, QStringLiteral("folder-menu:%1").arg(grants.front().id));
    ASSERT_NE(more, nullptr);
    for (QAction* action : more->menu()->actions())
      if (action->text() == QStringLiteral("Remove folder")) action->trigger();
    MessageDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (dialog = qobject_cast<MessageDialog*>(window.navigator()->topPage())); }));
    EXPECT_NE(test::findByText(dialog, QStringLiteral("Your files are not touched — only what Cartolan read from "
                                                      "them.\n\n8 files leave the index, along with anything found in "
                                                      "them and what was kept of 1 file no longer in the folder. You "
                                                      "can add the folder again later, and it will be read from "
                                                      "scratch.")),
              nullptr)
        << texts(dialog);
    test::click(test::findByText(dialog, QStringLiteral("Keep")));
    ASSERT_TRUE(waitUntil([&] { return window.navigator()->topPage() != dialog; }));
  }
  if (!setup->manualSection()->isExpanded()) test::click(setup->manualSection()->header());
  QLabel* quick = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    return (quick = findByName<QLabel>(setup, QStringLiteral("quick-status"))) != nullptr && test::settled(*setup);
  }));
  EXPECT_TRUE(quick->text().startsWith(QStringLiteral("1 file to index · "))) << quick->text().toStdString();
  // Deep indexing names the two whose quick read failed beside the file waiting.
  auto* deepStatus = findByName<QLabel>(setup, QStringLiteral("deep-status"));
  ASSERT_NE(deepStatus, nullptr);
  EXPECT_TRUE(deepStatus->text().contains(QStringLiteral("1 waiting for Quick indexing — Start reads it first · 2 could "
                                                         "not be read — see “Could not be read”.")))
      << deepStatus->text().toStdString();
  auto* fingerprints = findByName<QLabel>(setup, QStringLiteral("fingerprint-status"));
  ASSERT_NE(fingerprints, nullptr);
  EXPECT_EQ(fingerprints->text(), "8 files to do");

  // Settings counts every row and names each part: the Ask tab's three, the
  // duplicate, the diary set aside and the file gone.
  shell->showView(ShellView::settings);
  auto* settings = qobject_cast<SettingsScreen*>(shell->screen());
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(waitUntil([&] {
    return settings->statsKnown() && !settings->countingStats() &&
           shownByName<QLabel>(settings, QStringLiteral("index-files")) != nullptr;
  })) << texts(settings);
  EXPECT_EQ(labelText(settings, "index-files"), "9");
  EXPECT_EQ(labelText(settings, "index-files-breakdown"),
            "9 in all: 3 indexed · 1 waiting to be indexed · 2 could not be read · 1 duplicate · 1 set aside · "
            "1 not in its folder");
  // Its passages are every one stored, and it names the Ask tab's part.
  EXPECT_EQ(labelText(settings, "index-passages"), formatCount(storedPassages));
  EXPECT_EQ(labelText(settings, "index-passages-breakdown"),
            QStringLiteral("%1 in all: %2 of the files indexed · %3 kept of files not searched (duplicates, set aside "
                           "or not in their folders)")
                .arg(formatCount(storedPassages), formatCount(searchablePassages),
                     formatCount(storedPassages - searchablePassages)));
}

// With nothing left to read but files whose quick read failed, no screen says
// that every file was read: each names the files that could not be.
TEST_F(TroubledLibraryTest, EveryFileReadIsNeverSaidBesideFilesThatCouldNotBeRead) {
  // The damaged and the locked PDF failed for good; busy.txt has been read since.
  test::settleAsRead(library, files);
  library.db().execute("UPDATE index_job SET state = 'done', last_error = NULL WHERE file_id = ? AND pass = 'A'",
                       files.waiting);
  library.db().execute("UPDATE file SET index_status = 'passA' WHERE id = ?", files.waiting);

  shell->showView(ShellView::setup);
  auto* setup = qobject_cast<SetupScreen*>(shell->screen());
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(waitUntil([&] { return labelText(setup, "folder-subtitle") != "<hidden>" && test::settled(*setup); }));
  if (!setup->manualSection()->isExpanded()) test::click(setup->manualSection()->header());
  QLabel* quick = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (quick = findByName<QLabel>(setup, QStringLiteral("quick-status"))) != nullptr; }));
  EXPECT_EQ(quick->text(), "every file has been quick indexed, except 2 that could not be read · deep indexing is next");
  IndexLibraryCard* card = setup->libraryCard();
  ASSERT_NE(card, nullptr);
  QWidget* failedBlock = onCard(card, "failed-block");
  ASSERT_NE(failedBlock, nullptr);
  EXPECT_NE(test::findByText(failedBlock, QStringLiteral("2 files could not be read and 1 could not be read in full")),
            nullptr)
      << test::visibleTexts(card).join(" | ").toStdString();

  DeepReadCounts counts = DeepReadPanel::readCounts(library.db(), nullptr);
  EXPECT_EQ(counts.notQuickRead, 2);
  counts.files = counts.runnable = counts.waiting = 0;
  EXPECT_EQ(DeepReadPanel::idleStatus(counts),
            "Every file has been indexed, except 2 that could not be read — see “Could not be read”.");
}

}  // namespace
}  // namespace cartolan
