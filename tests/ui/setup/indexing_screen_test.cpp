// The indexing screen over a real index controller and real quick reads: an
// idle controller, a run paused by the user while a file is held at a gate, a
// run that pauses on its own while a damaged file waits for its retry, and the
// screen in the shell's indexing view. The time-left texts on the numbers
// that matter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "data/scope_filter.h"
#include "index/index_controller.h"
#include "support/fixtures.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/settable_clock.h"
#include "support/test_keyring.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/run_button.h"
#include "ui/setup/indexing_screen.h"
#include "ui/setup/status_lines.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using test::IndexState;
using test::runTask;
using test::SettableClock;

// A null widget counts as not shown, so a lookup that finds nothing can be passed straight in.
// isHidden() looks at the widget's own hidden state, not at whether its window is on the display.
bool shown(QWidget* widget) { return widget && !widget->isHidden(); }

// The text of a named label when shown, else "<hidden>".
QString line(QWidget* screen, const char* name) {
  auto* label = test::findByName<QLabel>(screen, QString::fromLatin1(name));
  if (!label) return QStringLiteral("<none>");
  return label->isHidden() ? QStringLiteral("<hidden>") : label->text();
}

// The shown buttons, top to bottom, as "text" or "text (disabled)".
QStringList buttons(QWidget* screen) {
  // The order is that of the widget tree, so the list comparisons below also depend on the order
  // in which the screen holds its buttons. The app bar's back arrow is a QToolButton and is
  // therefore not in the list.
  QStringList found;
  for (QPushButton* button : screen->findChildren<QPushButton*>())
    if (!button->isHidden())
      found << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
  return found;
}

// Finds a button by its exact text, disabled ones included, which lets a test measure a Resume
// that cannot be pressed yet. Returns null when no shown button has that text.
QPushButton* shownButton(QWidget* screen, const QString& text) {
  for (QPushButton* button : screen->findChildren<QPushButton*>())
    if (!button->isHidden() && button->text() == text) return button;
  return nullptr;
}

TEST(IndexingScreenTimes, TheTimeLeftInMinutesThenHours) {
  // The edges of each form: whole minutes are cut off, not rounded, so one second short of 90
  // minutes is still "89 min". From 90 minutes on it is hours with one rounded decimal and a
  // comma: 125 / 60 = 2.08 gives "2,1 h".
  const std::pair<milliseconds, const char*> durations[] = {
      {seconds(30), "under a minute"}, {seconds(59), "under a minute"}, {seconds(60), "1 min"},
      {minutes(89), "89 min"},         {minutes(90) - seconds(1), "89 min"}, {minutes(90), "1,5 h"},
      {minutes(125), "2,1 h"},         {minutes(100 * 60), "100,0 h"}};
  for (const auto& [left, text] : durations) EXPECT_EQ(IndexingScreen::duration(left), text) << left.count();

  // The estimate needs 5 files done: at the pace since the start, 95 files
  // left after 5 in 5 minutes take 95 minutes.
  const qint64 start = SettableClock::kStart;
  IndexProgress p;
  p.phase = IndexPhase::indexing;
  p.total = 100;
  // One short of the five files the estimate needs, so there is no text although four minutes have
  // passed.
  p.done = 4;
  p.startedAt = start;
  EXPECT_EQ(IndexingScreen::timeLeft(p, start + 4 * SettableClock::kMinute), std::nullopt);
  p.done = 5;
  // One minute a file and 95 files left make 95 minutes, which is past the 90-minute edge: 95 / 60
  // = 1.58, shown as "1,6 h".
  EXPECT_EQ(IndexingScreen::timeLeft(p, start + 5 * SettableClock::kMinute), "1,6 h remaining at the current rate");
  // Five files in 2 seconds are 0.4 seconds each, so the 95 left take 38 seconds.
  EXPECT_EQ(IndexingScreen::timeLeft(p, start + 2 * SettableClock::kSecond), "under a minute remaining at the current rate");
  p.done = 100;
  EXPECT_EQ(IndexingScreen::timeLeft(p, start + 5 * SettableClock::kMinute), std::nullopt) << "nothing left";
}

// Holds the library, the controller and the two counters that stand for leaving the screen and
// starting a run. Tests of the screen alone get it from screen(); the shell tests fill the
// controller through showShell() instead.
class IndexingScreenTest : public ::testing::Test {
 protected:
  // The controller is made on the first call and kept, so a test that wants gated documents must
  // set `documents` before it. A further call gives a second screen over the same controller, with
  // whatever run that has going.
  std::unique_ptr<IndexingScreen> screen() {
    if (!controller)
      controller = std::make_unique<IndexController>(library.db(), documents, nullptr, nullptr,
                                                     std::make_shared<test::RecordingHost>());
    // The callbacks only count. Pressing Resume on such a screen starts no run, so a test that
    // needs one calls startIndexing() itself. The clock passed here is the screen's; the
    // controller's is set separately with setClock().
    auto made = std::make_unique<IndexingScreen>(*controller, [this] { ++backs; }, [this] { ++starts; },
                                                 library.clock.fn());
    test::showScreen(made.get());
    return made;
  }

  // A pending PDF of scanned pages: its quick read renders them.
  qint64 scannedPdf(const QString& name) {
    const qint64 id = library.addFile({.name = name, .state = IndexState::pending});
    EXPECT_TRUE(test::makeScannedPdf(library.pathOf(id), {QStringLiteral("Harbour lights at night")}));
    // The PDF was written after the row was added, so the row's size is brought in line with the
    // file now on disk.
    library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(id)).size(), id);
    return id;
  }

  // Members are destroyed in reverse order, so the controller goes before the documents and the
  // library whose database it was given. Keep the controller declared after both.
  test::LibraryFixture library;
  // Stays null unless a test sets it, and the controller is then made without it.
  std::shared_ptr<test::GatedDocuments> documents;
  std::unique_ptr<IndexController> controller;
  int backs = 0;
  int starts = 0;
};

TEST_F(IndexingScreenTest, AnIdleControllerShowsAMovingBarAndGoesBack) {
  auto s = screen();
  EXPECT_EQ(s->appBar()->title(), "Indexing");
  EXPECT_EQ(line(s.get(), "indexing-title"), "Ready");
  EXPECT_EQ(line(s.get(), "indexing-percent"), "0%");
  auto* bar = s->findChild<ThinProgressBar*>();
  // Checked with ASSERT because the next line reads through the pointer.
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->maximum(), 0) << "no total: the bar moves without a value";
  EXPECT_EQ(line(s.get(), "indexing-read-now"), "0 read this time");
  EXPECT_EQ(line(s.get(), "indexing-retrying"), "<hidden>");
  EXPECT_EQ(line(s.get(), "indexing-library"), "0 of 0 files in your library");
  EXPECT_EQ(line(s.get(), "indexing-time-left"), "<hidden>");
  EXPECT_FALSE(shown(test::findByName(s.get(), QStringLiteral("indexing-current"))));
  EXPECT_EQ(line(s.get(), "indexing-advice"), "Indexing is resumable. Nothing is lost if it stops.");
  // The whole list is compared, so this also proves that neither Pause nor Resume is offered while
  // idle.
  EXPECT_EQ(buttons(s.get()), QStringList{"Back to folders"});

  test::click(shownButton(s.get(), QStringLiteral("Back to folders")));
  EXPECT_EQ(backs, 1);
  test::click(s->appBar()->backButton());
  EXPECT_EQ(backs, 2) << "the back arrow leaves through the shell too";
  EXPECT_EQ(s->appBar()->backButton()->toolTip(), "Back");
}

TEST_F(IndexingScreenTest, PauseDuringARealRunReadsPausingUntilTheRunHasStopped) {
  // Three pending files, two of them scans, so that work is left over when the run is paused at
  // the first file the gate holds.
  library.addFile({.name = QStringLiteral("notes.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Harbour dues for the year.")}});
  scannedPdf(QStringLiteral("scan.pdf"));
  scannedPdf(QStringLiteral("second scan.pdf"));
  // Set before screen(), which hands the documents to the controller it makes.
  documents = std::make_shared<test::GatedDocuments>();
  documents->gated = true;
  documents->render = test::GatedDocuments::Render::none;
  auto s = screen();

  // The run is already under way when the task is returned. The task is kept so that it can be
  // awaited once the gate has been opened.
  auto running = controller->startIndexing();
  ASSERT_TRUE(test::waitUntil([&] { return documents->waiting > 0; }));
  // The name of the file held at the gate. The same key is expected in the current-file label and
  // later releases exactly that file.
  const QString held = documents->opens.lastKey();
  EXPECT_EQ(controller->progress().phase, IndexPhase::indexing);
  EXPECT_EQ(line(s.get(), "indexing-title"), "Quick indexing your library");
  EXPECT_EQ(test::findByName<ClampedText>(s.get(), QStringLiteral("indexing-current"))->text(), held);
  EXPECT_EQ(line(s.get(), "indexing-advice"),
            "Answers may be incomplete until this finishes. You can leave the app — indexing continues, and picks up "
            "where it left off if it is interrupted.");
  auto* pause = test::findByName<RunButton>(s.get(), QStringLiteral("indexing-pause"));
  EXPECT_EQ(buttons(s.get()), QStringList{"Pause"});

  // The click only asks for the stop. The held file keeps the phase at indexing, and the button
  // has to show the wait by itself until the phase changes.
  test::click(pause);
  EXPECT_EQ(pause->text(), "Pausing…");
  EXPECT_FALSE(pause->isEnabled());
  {
    // Left and shown again while the run still stops: no Pause to press again.
    auto again = screen();
    // This screen never saw the click, so it can only know of the requested stop from the
    // controller.
    auto* pauseAgain = test::findByName<RunButton>(again.get(), QStringLiteral("indexing-pause"));
    EXPECT_EQ(pauseAgain->text(), "Pausing…");
    EXPECT_FALSE(pauseAgain->isEnabled());
  }
  // The file being read finishes first; the notifications meanwhile keep the button pausing.
  documents->release(held);
  // The phase is awaited first and the task after it, so that the run has fully ended before the
  // texts are compared.
  ASSERT_TRUE(test::waitUntil([&] { return controller->progress().phase != IndexPhase::indexing; }));
  runTask(std::move(running));
  EXPECT_EQ(controller->progress().phase, IndexPhase::paused);
  EXPECT_EQ(line(s.get(), "indexing-title"), "Paused");
  EXPECT_EQ(line(s.get(), "indexing-advice"), "Indexing is resumable. Nothing is lost if it stops.");
  EXPECT_EQ(buttons(s.get()), (QStringList{"Resume", "Back to folders"}));
  EXPECT_FALSE(shown(pause));
  const IndexProgress p = controller->progress();
  // How many files were done before the stop depends on the order in which the run took them, so
  // only the upper limit is fixed and the label is compared with the controller's own count.
  EXPECT_LT(p.done, 3) << "stopped before the last file";
  EXPECT_EQ(line(s.get(), "indexing-library"), QStringLiteral("%1 of 3 files in your library").arg(p.done));
  // The counting callback leaves the controller paused, so "Back to folders" is still there to be
  // pressed next.
  test::click(shownButton(s.get(), QStringLiteral("Resume")));
  EXPECT_EQ(starts, 1);
  test::click(shownButton(s.get(), QStringLiteral("Back to folders")));
  EXPECT_EQ(backs, 1);
}

// A run with one readable and one damaged file pauses without being asked. The test then moves the
// time on to the retry and checks that the screen comes back to the same state.
TEST_F(IndexingScreenTest, AFileWaitingForItsRetryHoldsResume) {
  library.addFile({.name = QStringLiteral("notes.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Harbour dues for the year.")}});
  const qint64 broken = library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::pending});
  {
    // The block closes the file before its size is read below; until then, written bytes could
    // still sit in the buffer and the size would come out too small.
    QFile file(library.pathOf(broken));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(test::readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter-truncated.pdf")));
  }
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(broken)).size(), broken);
  auto s = screen();
  // The controller reads this variable through the reference, in milliseconds, so adding to it
  // moves the controller's time. It is set before the run so that the retry time is counted from
  // it.
  qint64 now = 1'800'000'000'000;
  controller->setClock([&now] { return now; });
  runTask(controller->startIndexing());

  const IndexProgress p = controller->progress();
  ASSERT_EQ(p.phase, IndexPhase::paused);
  // Nothing to claim and one file retrying is what tells this pause from one the user asked for,
  // and it is why Resume is shown but disabled below.
  ASSERT_EQ(p.claimable, 0);
  ASSERT_EQ(p.retrying, 1);
  EXPECT_EQ(line(s.get(), "indexing-title"), "Waiting to try again") << "nobody paused the run";
  // One of the two files is done; the one waiting for its retry does not count as done.
  EXPECT_EQ(line(s.get(), "indexing-percent"), "50%");
  EXPECT_EQ(line(s.get(), "indexing-read-now"), "1 read this time");
  EXPECT_EQ(line(s.get(), "indexing-retrying"),
            "1 file could not be read and will be tried again — File handling says why.");
  EXPECT_EQ(line(s.get(), "indexing-library"), "1 of 2 files in your library");
  EXPECT_EQ(line(s.get(), "indexing-waiting"), "Waiting a minute before trying that file again.");
  EXPECT_EQ(buttons(s.get()), (QStringList{"Resume (disabled)", "Back to folders"}));
  EXPECT_FALSE(shown(test::findByName(s.get(), QStringLiteral("indexing-current")))) << "no file is being read";

  // The minute passes: the controller's one timer, set to the retry time,
  // fires and the file is tried again by itself, as the screen promised; it
  // fails again and waits for its next try.
  ASSERT_TRUE(controller->retryTimer().isActive());
  EXPECT_EQ(controller->retryTimer().interval(), 60000);
  // Taken while Resume is disabled, to be compared after the second try, during which the buttons
  // change to those of a run and back.
  const QPoint resumeAt = shownButton(s.get(), QStringLiteral("Resume"))->mapTo(s.get(), QPoint());
  // The second run can start and end between two looks of waitUntil, so the signal handler
  // remembers having seen the indexing phase.
  bool ranAgain = false;
  QObject::connect(controller.get(), &IndexController::changed, s.get(),
                   [&] { ranAgain = ranAgain || controller->progress().phase == IndexPhase::indexing; });
  // The time is moved before the timer fires, because the file only becomes due at the retry time.
  // The timer itself runs on real time, so it is restarted at zero instead of waiting out its
  // 60000 ms.
  now += 60000;
  const_cast<QTimer&>(controller->retryTimer()).start(0);
  // The phase alone would not do, since it is already paused before the timer fires. The second
  // attempt in the job row shows that the retry took place, and the phase that its run is over.
  ASSERT_TRUE(test::waitUntil([&] {
    return library.db().queryInteger("SELECT attempts FROM index_job WHERE file_id = ? AND pass = 'A'", broken) == 2 &&
           controller->progress().phase == IndexPhase::paused;
  }));
  EXPECT_TRUE(ranAgain);
  EXPECT_EQ(line(s.get(), "indexing-title"), "Waiting to try again");
  EXPECT_EQ(line(s.get(), "indexing-waiting"), "Waiting a minute before trying that file again.");
  EXPECT_EQ(buttons(s.get()), (QStringList{"Resume (disabled)", "Back to folders"}));
  // Lets waiting layout requests take effect, or the position could be that of an outdated layout.
  QCoreApplication::processEvents();
  EXPECT_EQ(shownButton(s.get(), QStringLiteral("Resume"))->mapTo(s.get(), QPoint()), resumeAt)
      << "Resume stays where it was";
  ASSERT_TRUE(controller->retryTimer().isActive()) << "the next try is owed too";
}

// Pause, then Resume in its place, and no button of the screen moves while
// the run reports file after file; "Back to folders" never comes where the
// pressed button was.
TEST_F(IndexingScreenTest, ThePressedButtonKeepsItsPlaceAndNothingMovesWhileTheRunReports) {
  library.addFile({.name = QStringLiteral("notes.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Harbour dues for the year.")}});
  scannedPdf(QStringLiteral("scan.pdf"));
  scannedPdf(QStringLiteral("second scan.pdf"));
  documents = std::make_shared<test::GatedDocuments>();
  documents->gated = true;
  documents->render = test::GatedDocuments::Render::none;
  auto s = screen();
  auto running = controller->startIndexing();
  ASSERT_TRUE(test::waitUntil([&] { return documents->waiting > 0; }));
  // The buttons changed when the run began, so the layout has to settle before Pause's position is
  // taken as the reference.
  QCoreApplication::processEvents();
  auto* pause = test::findByName<RunButton>(s.get(), QStringLiteral("indexing-pause"));
  const QPoint pauseAt = pause->mapTo(s.get(), QPoint());
  for (int i = 0; i < 3; ++i) {
    // Emitted by hand, so the screen refreshes while the file stays at the gate. Sending only the
    // layout requests applies any shift at once without letting other posted work run.
    Q_EMIT controller->changed();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(pause->mapTo(s.get(), QPoint()), pauseAt) << "after notification " << i;
  }

  // The pause is asked for before the gate opens. The other way round, the run could go on to its
  // end and there would be no Resume to look at.
  test::click(pause);
  documents->gated = false;
  for (const QString& name : documents->opens.keys()) documents->release(name);
  ASSERT_TRUE(test::waitUntil([&] { return controller->progress().phase != IndexPhase::indexing; }));
  runTask(std::move(running));
  QCoreApplication::processEvents();
  QPushButton* resume = shownButton(s.get(), QStringLiteral("Resume"));
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(resume->mapTo(s.get(), QPoint()), pauseAt) << "Resume comes where Pause was";
  QPushButton* back = shownButton(s.get(), QStringLiteral("Back to folders"));
  ASSERT_NE(back, nullptr);
  // The point lies 4 pixels inside Pause's old top left corner, so a second press in the same spot
  // cannot hit "Back to folders".
  EXPECT_FALSE(QRect(back->mapTo(s.get(), QPoint()), back->size()).contains(pauseAt + QPoint(4, 4)));
}

// The focus on the run's own buttons: Pause hands it to the Resume of the
// pause the user asked for, Resume to the Pause of the run it started, and a
// run that ends by itself gives it to nothing that starts or leaves anything
// ("Back to folders" comes in Pause's stead but does not take it), so that
// Space does nothing the user did not ask for.
TEST_F(IndexingScreenTest, ARunEndingByItselfGivesTheFocusToNothingThatStartsSomething) {
  library.addFile({.name = QStringLiteral("notes.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Harbour dues for the year.")}});
  scannedPdf(QStringLiteral("scan.pdf"));
  scannedPdf(QStringLiteral("second scan.pdf"));
  documents = std::make_shared<test::GatedDocuments>();
  documents->gated = true;
  documents->render = test::GatedDocuments::Render::none;
  auto s = screen();
  // Qt reports a focus widget only for the active window, so without this the focus checks would
  // have nothing to compare.
  s->activateWindow();
  auto* pause = test::findByName<RunButton>(s.get(), QStringLiteral("indexing-pause"));

  // Paused by the user: the focus goes to Resume, in Pause's place.
  auto running = controller->startIndexing();
  ASSERT_TRUE(test::waitUntil([&] { return documents->waiting > 0; }));
  QCoreApplication::processEvents();
  pause->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), pause);
  test::click(pause);
  // Only the files already opened are let through; `gated` stays true so that the resumed run is
  // held at the gate as well.
  for (const QString& name : documents->opens.keys()) documents->release(name);
  ASSERT_TRUE(test::waitUntil([&] { return controller->progress().phase != IndexPhase::indexing; }));
  runTask(std::move(running));
  QCoreApplication::processEvents();
  ASSERT_EQ(controller->progress().phase, IndexPhase::paused);
  QPushButton* resume = shownButton(s.get(), QStringLiteral("Resume"));
  ASSERT_NE(resume, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), resume);

  // Resumed from there: the focus goes to Pause; the run then ends by itself.
  ASSERT_EQ(documents->waiting, 0);
  // The test starts the run itself, as Resume here would only count. No file was waiting a moment
  // ago, so the wait below can only be met by a file of this run.
  running = controller->startIndexing();
  ASSERT_TRUE(test::waitUntil([&] { return documents->waiting > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), pause);
  // Now the gate is opened for later files too, so nothing holds the run and it ends without a
  // pause.
  documents->gated = false;
  for (const QString& name : documents->opens.keys()) documents->release(name);
  runTask(std::move(running));
  QCoreApplication::processEvents();
  // Neither running nor paused: the run came to its own end, which is the case the focus rule is
  // about.
  ASSERT_NE(controller->progress().phase, IndexPhase::indexing);
  ASSERT_NE(controller->progress().phase, IndexPhase::paused);
  QPushButton* back = shownButton(s.get(), QStringLiteral("Back to folders"));
  ASSERT_NE(back, nullptr);
  EXPECT_NE(QApplication::focusWidget(), back);
  // The focus rests on the screen itself, so a press of Space reaches no button.
  EXPECT_EQ(QApplication::focusWidget(), s.get());
  EXPECT_EQ(backs, 0);
}

// The program's shell over the library, shown in `window`.
Shell* showShell(test::LibraryFixture& library, std::unique_ptr<IndexController>& controller, MainWindow& window) {
  // Fills the test's own controller, which the shell takes by reference and which must therefore
  // outlive it. No documents are passed, as the shell tests use only text files.
  controller = std::make_unique<IndexController>(library.db(), nullptr, nullptr, nullptr,
                                                 std::make_shared<test::RecordingHost>());
  // Started before the storage below is made, so that the shell's secrets go to the test keyring.
  EXPECT_TRUE(test::TestKeyring::start());
  ShellParts parts;
  parts.refreshAccount = false;
  parts.host = std::make_shared<test::RecordingHost>();
  parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
  // Answers at once with no path and an empty list, so the shell finds no model, whatever the
  // machine has.
  parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
    co_return std::pair(std::optional<QString>(), QStringList());
  };
  // The window takes over the shell. Callers keep it in a QPointer, which turns null when the
  // shell is deleted.
  auto* shell = new Shell(library.database(), *controller, programPlaces(), parts);
  window.showHome(shell);
  test::showScreen(&window);
  return shell;
}

// Stops the shell's work, and lets the shell go before the controller.
void closeShell(QPointer<Shell> shell, MainWindow& window) {
  // Work is stopped first and then given up to 60 seconds to come to rest; a shell that is already
  // gone counts as idle.
  if (shell) shell->stopAll();
  (void)QTest::qWaitFor([&] { return !shell || shell->isIdle(); }, 60000);
  // An empty page takes the shell's place. Deferred deletes normally wait for the event loop, so
  // they are sent by hand here, while the controller the shell refers to still exists.
  window.showHome(new Page);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(IndexingScreenTest, TheShellShowsTheScreenInItsIndexingViewAndLeavesItToSetup) {
  library.addFile({.name = QStringLiteral("notes.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Harbour dues for the year.")}});
  MainWindow window;
  QPointer<Shell> shell = showShell(library, controller, window);
  ASSERT_EQ(shell->view(), ShellView::setup);

  // The shell changes to its indexing view by itself when the run starts. runTask returns only
  // after the run has ended, so the screen already shows the finished state.
  runTask(shell->startPassA());
  ASSERT_EQ(shell->view(), ShellView::indexing);
  auto* s = qobject_cast<IndexingScreen*>(shell->screen());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(line(s, "indexing-title"), "Quick indexing is done");
  EXPECT_EQ(line(s, "indexing-percent"), "100%");
  EXPECT_EQ(line(s, "indexing-library"), "1 of 1 files in your library");
  test::click(shownButton(s, QStringLiteral("Back to folders")));
  EXPECT_EQ(shell->view(), ShellView::setup);

  // The back arrow goes the same way.
  shell->showView(ShellView::indexing);
  // The screen is asked for again instead of using the earlier pointer, because the view was left
  // in between and may have been given a new screen.
  QToolButton* back = qobject_cast<IndexingScreen*>(shell->screen())->appBar()->backButton();
  ASSERT_TRUE(test::waitUntil([&] { return back->isVisible(); }));
  test::click(back);
  EXPECT_EQ(shell->view(), ShellView::setup);
  closeShell(shell, window);
}

TEST_F(IndexingScreenTest, ARunWithinAFolderCountsItsFilesAndResumesWithinIt) {
  // Two files inside the folder and one outside it: a count over the whole library would say 3, a
  // count within the folder 2.
  for (const char* name : {"a.txt", "b.txt"})
    library.addFile({.name = QString::fromLatin1(name), .dir = QStringLiteral("Maps"), .state = IndexState::pending,
                     .passages = {QStringLiteral("Harbour charts.")}});
  const qint64 letter = library.addFile({.name = QStringLiteral("letter.txt"), .dir = QStringLiteral("Letters"),
                                         .state = IndexState::pending, .passages = {QStringLiteral("Dear harbour master")}});
  MainWindow window;
  QPointer<Shell> shell = showShell(library, controller, window);
  // Paused by the user after its first file.
  const QMetaObject::Connection pausing = QObject::connect(controller.get(), &IndexController::changed, [&] {
    const IndexProgress& p = controller->progress();
    if (p.phase == IndexPhase::indexing && p.done > p.doneAtStart) controller->stop();
  });
  runTask(shell->startPassA(folderScope(QStringLiteral("Maps"))));
  // Without this the resumed run would be asked to stop again as soon as its next file was done.
  QObject::disconnect(pausing);
  ASSERT_EQ(controller->progress().phase, IndexPhase::paused);
  auto* s = qobject_cast<IndexingScreen*>(shell->screen());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(line(s, "indexing-library"), "1 of 2 files in Maps");
  EXPECT_EQ(line(s, "indexing-percent"), "50%");

  // Here Resume goes through the shell and starts a real run, which has to keep to the folder of
  // the paused one. The wait also covers the shell letting go of the scope it had kept.
  test::click(shownButton(s, QStringLiteral("Resume")));
  ASSERT_TRUE(test::waitUntil([&] {
    return controller->progress().phase == IndexPhase::done && shell->pendingQuickScope() == nullptr;
  }, 60000));
  EXPECT_EQ(line(s, "indexing-library"), "2 of 2 files in Maps");
  // Exactly two: a Resume that forgot the folder would have read the letter as well and made it
  // three.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'done'"), 2);
  // The comparison inside the query gives 1 when it holds, so the expected value is a number and
  // not a state name.
  EXPECT_EQ(library.db().queryInteger("SELECT state = 'queued' FROM index_job WHERE pass = 'A' AND file_id = ?", letter),
            1)
      << "the file outside the folder still waits";
  closeShell(shell, window);
}

}  // namespace
}  // namespace cartolan
