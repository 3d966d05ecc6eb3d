// The indexing sections of "File handling" in the shell the program makes,
// over a real library whose files are on disk: the Quick indexing card (its
// status, estimate, folder chip and Start), the deep and meaning cards driving
// the shell's runners, and what "Auto-index and sync" is told.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <vector>

#include "data/cartolan_database.h"
#include "data/index_location.h"
#include "data/library_counts.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/ui_trace.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/library_scanner.h"
#include "index/pass_b_runner.h"
#include "support/beside_reads.h"
#include "support/file_handling_shell.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/setup_settled.h"
#include "support/test_keyring.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/navigator.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/meaning_index_panel.h"
#include "ui/setup/scope_chip.h"
#include "ui/setup/setup_screen.h"
#include "ui/setup/status_lines.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::IndexState;
using test::waitUntil;

// Joins what is visible under `root` into one line for a failure message. It gives a std::string
// because gtest streams that as plain text.
std::string texts(QWidget* root) { return test::visibleTexts(root).join(" | ").toStdString(); }

// The lookups here start from cardContent at each call and keep no pointer, since a card's content
// can be made again between two steps of a test. A widget found before a wait should be looked up
// again after it.
class SetupSectionsTest : public test::FileHandlingShell {
 protected:
  // Tall enough for every card down to "Sync now".
  SetupScreen& open() { return openFileHandling(QSize(560, 2200), false); }

  // A missing card or label gives a text of its own, not an empty string: empty is a real status,
  // expected while a folder's count is under way, and the two must not pass for each other.
  QString quickStatus() const {
    QWidget* content = cardContent(QStringLiteral("Quick indexing"));
    auto* line = content ? content->findChild<QLabel*>(QStringLiteral("quick-status")) : nullptr;
    return line ? line->text() : QStringLiteral("(no status line)");
  }
  // Null while the card has no content or no button, so callers assert on it first or go through
  // shown().
  QAbstractButton* quickStart() const {
    QWidget* content = cardContent(QStringLiteral("Quick indexing"));
    return content ? content->findChild<QPushButton*>(QStringLiteral("quick-start")) : nullptr;
  }
  // A card's content made again is shown once the events under way are
  // handled: waits for `find` to give a shown widget.
  template <class W>
  W* shown(const std::function<W*()>& find) const {
    // Kept outside the lambda and looked up again at each poll, so a widget replaced during the
    // wait is not the one handed back.
    W* found = nullptr;
    // The outcome of the wait is dropped on purpose. On a timeout the caller gets the last lookup,
    // which may be null or a widget still hidden.
    static_cast<void>(waitUntil([&] {
      found = find();
      return found && found->isVisible();
    }));
    return found;
  }
  // Finds by type alone, so it gives the card's first RunButton, whatever its text says at the
  // moment: the same call serves to start a runner and to stop it.
  RunButton* runButtonOf(const QString& card) const {
    return shown<RunButton>([&] {
      QWidget* content = cardContent(card);
      return content ? content->findChild<RunButton*>() : nullptr;
    });
  }
};

TEST(SetupEstimate, QuickIndexingTimesAtPointFourFourSecondsAFile) {
  // The pairs sit on either side of each change of wording. At 0.44 s a file, 203 files take 89.32
  // s and 204 take 89.76 s; both are short of 90 s, so the step between them fits seconds rounded
  // before minutes: 89 s is one minute, 90 s is 1.5 and becomes 2. Likewise 12203 files give 5369
  // s, or 89.48 min, and 12204 give 5370 s, or 89.5 min, where hours begin. No files give an empty
  // text.
  const QList<std::pair<qint64, QString>> cases{
      {0, QString()},
      {1, QStringLiteral("about a minute")},
      {203, QStringLiteral("about a minute")},
      {204, QStringLiteral("about 2 min")},
      {1000, QStringLiteral("about 7 min")},
      {12203, QStringLiteral("about 89 min")},
      {12204, QStringLiteral("about 1,5 h")},
      {20000, QStringLiteral("about 2,5 h")},
      {30000, QStringLiteral("about 4 h")},
  };
  // The file count is streamed so that a failure names its row.
  for (const auto& [files, text] : cases) EXPECT_EQ(SetupScreen::estimate(files), text) << files;
}

// Walks one library through its states in order: no folder, all read, a deep read left, that one
// done, and a file pending. Each step builds on the rows left by the one before.
TEST_F(SetupSectionsTest, TheQuickCardSaysWhatIsLeftAndAllowsStartOnlyWithSomethingPending) {
  SetupScreen& screen = open();
  EXPECT_TRUE(findByName(&screen, QStringLiteral("card:Quick indexing"))->isVisible()) << texts(&screen);
  EXPECT_EQ(quickStatus(), QStringLiteral("add a folder to begin"));
  ASSERT_NE(quickStart(), nullptr);
  EXPECT_FALSE(quickStart()->isEnabled());
  // A click on the disabled Start opens no page.
  const int depth = window.navigator()->depth();
  QTest::mouseClick(quickStart(), Qt::LeftButton);
  // Handles whatever the click may have posted, so that a page opened late would still show in the
  // depth compared next.
  QCoreApplication::processEvents();
  EXPECT_EQ(window.navigator()->depth(), depth);
  EXPECT_EQ(cardContent(QStringLiteral("Quick indexing"))->findChild<ScopeChip*>(), nullptr) << "no folders, no chip";

  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  // The row went straight into the database, so the screen has to be asked to read again. The
  // status is compared only once the screen has settled, or it could still be the one from before.
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(test::waitUntil([&] { return test::settled(screen); }));
  EXPECT_EQ(quickStatus(), QStringLiteral("every file has been quick indexed")) << "nothing is left for the deep read";
  EXPECT_FALSE(quickStart()->isEnabled());
  // A file read quickly, with pages the deep read has still to read.
  const qint64 chart = library.addFile({.name = QStringLiteral("Chart.pdf"), .state = IndexState::quickRead, .pages = 4});
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(test::waitUntil([&] { return test::settled(screen); }));
  EXPECT_EQ(quickStatus(), QStringLiteral("every file has been quick indexed · deep indexing is next"));
  // Sets deep_pages to the file's four pages along with the status, which leaves the deep read
  // nothing to do; the mention of deep indexing must then go.
  library.db().execute("UPDATE file SET index_status = 'indexed', deep_pages = 4 WHERE id = ?", chart);
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(test::waitUntil([&] { return test::settled(screen); }));
  EXPECT_EQ(quickStatus(), QStringLiteral("every file has been quick indexed"));

  library.addFile({.name = QStringLiteral("Beta.txt"), .state = IndexState::pending});
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(test::waitUntil([&] { return test::settled(screen); }));
  // One file is 0.44 s of work, and the shortest estimate the card gives is still a minute.
  EXPECT_EQ(quickStatus(), QStringLiteral("1 file to index · about a minute"));
  EXPECT_TRUE(quickStart()->isEnabled());
  // The screen's own answer must agree with the state of the button.
  EXPECT_TRUE(screen.startAllowed());
}

TEST_F(SetupSectionsTest, TheFolderChipCountsItsFolderAndStartReadsOnlyThat) {
  // Three files in Papers and one in Old/Letters: the counts 4, 3 and 1 below tell the whole
  // library, the chosen folder and the rest apart.
  for (int i = 0; i < 3; ++i)
    library.addFile({.name = QStringLiteral("paper %1.txt").arg(i), .dir = QStringLiteral("Papers"),
                     .state = IndexState::pending, .passages = {QStringLiteral("Paper")}});
  library.addFile({.name = QStringLiteral("letter.txt"), .dir = QStringLiteral("Old/Letters"),
                   .state = IndexState::pending, .passages = {QStringLiteral("Letter")}});
  SetupScreen& screen = open();
  // The folder was surveyed: every file it holds is queued.
  const qint64 grant = library.db().queryInteger("SELECT min(id) FROM folder_grant");
  test::runTask(controller->surveyGrant(grant, library.grantPath(grant)));
  // Four queued jobs are the ground for the checks after the run: three are to be used up, and the
  // letter's must still be there.
  ASSERT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'queued'"), 4);
  screen.redraw([&] { screen.refreshReads(); });
  ASSERT_TRUE(test::waitUntil([&] { return test::settled(screen); }));
  EXPECT_EQ(quickStatus(), QStringLiteral("4 files to index · about a minute"));
  auto* chip = cardContent(QStringLiteral("Quick indexing"))->findChild<ScopeChip*>();
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->chipText(), QStringLiteral("The whole library"));
  EXPECT_TRUE(chip->isEnabled());

  {
    // Until the folder's count comes, the card says nothing of it.
    test::BesideReads reads(test::BesideReads::holding);
    // Emitting the chip's signal stands in for a choice made by hand.
    Q_EMIT chip->selected(QStringLiteral("Papers"));
    // Waits for both: the choice taken by the screen, and its reads held at the gate. With only
    // the first, the checks could run before the new count was even asked for.
    ASSERT_TRUE(waitUntil([&] { return screen.quickFolder() == QStringLiteral("Papers") && reads.allAtGate(); }));
    EXPECT_FALSE(screen.countedInQuickFolder());
    EXPECT_EQ(quickStatus(), QString()) << "the count of the whole library is not said of the folder";
    EXPECT_FALSE(quickStart()->isEnabled());
    // The gate opens before the wait for the screen to settle, as the folder's count cannot arrive
    // while its read is held.
    reads.open();
  }
  ASSERT_TRUE(waitUntil([&] { return test::settled(screen); }));
  EXPECT_EQ(quickStatus(), QStringLiteral("3 files to index · about a minute"));
  // The chip is looked up again, since the earlier pointer may belong to content that has been
  // replaced.
  EXPECT_EQ(cardContent(QStringLiteral("Quick indexing"))->findChild<ScopeChip*>()->chipText(), QStringLiteral("Papers"));

  // No folder in the signal means the whole library, so the count goes back from 3 to 4.
  Q_EMIT cardContent(QStringLiteral("Quick indexing"))->findChild<ScopeChip*>()->selected(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !screen.quickFolder().has_value() && test::settled(screen); }));
  EXPECT_EQ(quickStatus(), QStringLiteral("4 files to index · about a minute"));

  Q_EMIT cardContent(QStringLiteral("Quick indexing"))->findChild<ScopeChip*>()->selected(QStringLiteral("Papers"));
  // The count of 3 is part of the condition because the screen is already settled on the old 4
  // when the choice is made; settled alone could pass too early.
  ASSERT_TRUE(waitUntil([&] { return screen.pendingCount() == 3 && test::settled(screen); }));
  click(shown<QAbstractButton>([&] { return quickStart(); }));
  ASSERT_TRUE(waitUntil([&] { return shell->view() == ShellView::indexing; }));
  // An idle controller is neither scanning nor indexing either, so the total above zero is what
  // shows that a run has taken place.
  ASSERT_TRUE(waitUntil([&] {
    const IndexPhase phase = controller->progress().phase;
    return phase != IndexPhase::indexing && phase != IndexPhase::scanning && controller->progress().total > 0;
  }, 60000));
  // Counted afresh from the database, not from the screen, so the result does not rest on what a
  // card shows.
  EXPECT_EQ(LibraryCounts(library.db()).pendingCount(folderScope(QStringLiteral("Papers"))), 0);
  // The letter lies in Old/Letters, so a count of 1 for Old also shows that a folder's scope takes
  // in its subfolders.
  EXPECT_EQ(LibraryCounts(library.db()).pendingCount(folderScope(QStringLiteral("Old"))), 1)
      << "the folder outside the choice waits";
  // No attempts tells a job left alone from one that was tried and put back in the queue.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job j JOIN file f ON f.id = j.file_id"
                                      " WHERE f.dir_path = 'Old/Letters' AND j.pass = 'A' AND j.state = 'queued'"
                                      " AND j.attempts = 0"),
            1)
      << "its job stays queued, untouched, for a later run";
  const IndexProgress& end = controller->progress();
  EXPECT_EQ(end.phase, IndexPhase::done);
  // The total is the folder's three files, not the four queued, so progress can reach its end
  // while the letter still waits.
  EXPECT_EQ(end.total, 3);
  EXPECT_EQ(end.done, 3);
  // The indexing view counts the folder's files, and names it.
  auto* counted = findByName<QLabel>(shell->screen(), QStringLiteral("indexing-library"));
  ASSERT_NE(counted, nullptr);
  EXPECT_EQ(counted->text(), QStringLiteral("3 of 3 files in Papers"));
  EXPECT_EQ(findByName<QLabel>(shell->screen(), QStringLiteral("indexing-title"))->text(),
            QStringLiteral("Quick indexing is done"));
}

TEST_F(SetupSectionsTest, WhileQuickIndexingRunsTheCardSaysSoAndTheChipWaits) {
  library.addFile({.name = QStringLiteral("Atlas.txt"), .dir = QStringLiteral("Maps"), .passages = {QStringLiteral("North")}});
  // The one pending file, which gives the quick read something to do; Atlas.txt is already read.
  library.addFile({.name = QStringLiteral("Beta.txt"), .dir = QStringLiteral("Maps"), .state = IndexState::pending});
  SetupScreen& screen = open();
  QWidget* content = cardContent(QStringLiteral("Quick indexing"));
  EXPECT_EQ(content->findChild<QLabel*>(QStringLiteral("quick-title"))->text(), QStringLiteral("Quick indexing"));
  // Either form will do: no bar made yet, or one that is hidden.
  auto* bar = content->findChild<ThinProgressBar*>();
  EXPECT_TRUE(!bar || bar->isHidden()) << "no bar before the progress has a total";

  // What the card shows at each notification while the quick read runs, the
  // cards made at every one.
  screen.setManualGap(std::chrono::milliseconds(0));
  // The expectations in the handler below count for nothing if it returns early each time, so the
  // test also demands that they were reached.
  bool sawRunning = false;
  QObject::connect(controller.get(), &IndexController::changed, &screen, [&] {
    // Notifications from other phases, or before the total is known, are passed over: the running
    // look is required only once there is a total to show.
    if (controller->progress().phase != IndexPhase::indexing || controller->progress().total == 0) return;
    QWidget* now = cardContent(QStringLiteral("Quick indexing"));
    if (!now) return;
    sawRunning = true;
    EXPECT_EQ(now->findChild<QLabel*>(QStringLiteral("quick-title"))->text(), QStringLiteral("Quick indexing your library"));
    EXPECT_FALSE(now->findChild<RunningMark*>()->isHidden());
    EXPECT_FALSE(now->findChild<ScopeChip*>()->isEnabled());
    EXPECT_TRUE(now->findChild<ThinProgressBar*>() && !now->findChild<ThinProgressBar*>()->isHidden());
    EXPECT_TRUE(screen.otherPassRunning()) << "a quick read started by hand, with the run idle";
  });
  // Started on the controller directly, not through the shell's pipeline. That is why
  // otherPassRunning() must be true here, while the next test, which goes through the pipeline,
  // expects false.
  auto running = controller->startIndexing(nullptr);
  test::runTask(std::move(running));
  EXPECT_TRUE(sawRunning);
}

// The counterpart of the test above: the same quick read, but as a stage of the indexing run, must
// not be reported as another pass.
TEST_F(SetupSectionsTest, AutoIndexIsToldNoOtherPassRunsWhileTheIndexingRunHasAStage) {
  library.addFile({.name = QStringLiteral("Atlas.txt"), .state = IndexState::pending, .passages = {QStringLiteral("North")}});
  SetupScreen& screen = open();
  ASSERT_NE(screen.libraryCard(), nullptr);
  EXPECT_FALSE(screen.otherPassRunning());

  int duringStage = 0;
  QObject::connect(controller.get(), &IndexController::changed, &screen, [&] {
    // Only notifications that come while the screen is visible and the run is in a stage are
    // judged; outside a stage the run claims no pass as its own.
    if (!screen.isVisible() || !shell->pipeline().stage()) return;
    ++duringStage;
    EXPECT_FALSE(screen.otherPassRunning()) << "the quick read is the run's own";
  });
  test::runTask(shell->pipeline().start());
  // Without at least one notification during a stage, the expectation in the handler would have
  // passed unasked.
  EXPECT_GT(duringStage, 0);
}

TEST_F(SetupSectionsTest, FoldedCardsCountNothingAndOpenOnesCountOnceAGap) {
  // One file left for the deep read and one with text already indexed, so that the open cards have
  // something to count.
  library.addFile({.name = QStringLiteral("Atlas.pdf"), .state = IndexState::quickRead, .pages = 2});
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  test::BesideReads reads;  // from the first read on
  SetupScreen& screen = open();
  ASSERT_TRUE(screen.manualOpen());
  click(screen.manualSection()->header());
  ASSERT_FALSE(screen.manualOpen());
  // The auto-index card reads the deep counts too, by its own clock (at most
  // every 2 s): only the panels' own reads count here.
  const auto counts = [] {
    return std::vector<int>{UiTrace::runs("deepRead.counts") - UiTrace::runs("indexCard.read"),
                            UiTrace::runs("meaning.countFor"), UiTrace::runs("hashPass.pending")};
  };
  // Emits the signal with nothing changed in the controller, so the number of notifications is
  // exact and no real run adds its own.
  const auto notify = [&](int times) {
    for (int i = 0; i < times; ++i) Q_EMIT controller->changed();
  };

  // The reads beside the window are counted when they have run: whatever
  // was started has, once none is under way.
  const auto allRead = [&] { return waitUntil([&] { return reads.underWay() == 0; }); };

  // Folded: a run of notifications counts nothing.
  ASSERT_TRUE(allRead());
  // Reset only after the reads under way have ended; one finishing later would be counted against
  // the folded cards.
  UiTrace::reset();
  notify(20);
  // Events first, then the wait: work put off to the event loop must have started before "none
  // under way" means anything.
  QCoreApplication::processEvents();
  ASSERT_TRUE(allRead());
  EXPECT_EQ(counts(), (std::vector<int>{0, 0, 0}));

  // Opening makes every card once, at once; notifications within the gap
  // after it wait for its end.
  screen.setManualGap(std::chrono::hours(1));
  // With an hour's gap set beforehand, its end cannot come by itself during the test, so any count
  // above 1 would be a remake that failed to wait.
  click(screen.manualSection()->header());
  ASSERT_TRUE(screen.manualOpen());
  // (The panels count beside the window's thread: once each, when they come.)
  ASSERT_TRUE(waitUntil([&] { return counts() == std::vector<int>{1, 1, 1}; })) << counts()[2];
  // A real change during the gap. The screen's reads take it in, yet the card must keep its old
  // text until it is made again, which the status check below relies on.
  library.addFile({.name = QStringLiteral("Beta.txt"), .state = IndexState::pending});
  screen.refreshReads();
  ASSERT_TRUE(waitUntil([&] { return !screen.readingBeside(); }));
  notify(20);
  QCoreApplication::processEvents();
  ASSERT_TRUE(allRead());
  EXPECT_EQ(counts(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(quickStatus(), QStringLiteral("every file has been quick indexed · deep indexing is next"))
      << "Atlas.pdf is left for the deep read";

  // The gap over, the twenty make the cards once, on what is so by then.
  screen.setManualGap(std::chrono::milliseconds(20));
  // The shorter gap also ends the wait begun under the long one. Twenty notifications add one to
  // each count, 1 to 2, and not twenty.
  ASSERT_TRUE(waitUntil([&] { return counts() == std::vector<int>{2, 2, 2}; }));
  EXPECT_EQ(quickStatus(), QStringLiteral("1 file to index · about a minute"));
  // Five gaps of 20 ms, time enough for a second remake to show itself if one were still waiting.
  QTest::qWait(100);
  ASSERT_TRUE(allRead());
  EXPECT_EQ(counts(), (std::vector<int>{2, 2, 2}));

  // After a quiet gap the first notification makes the cards at once.
  notify(1);
  ASSERT_TRUE(waitUntil([&] { return counts() == std::vector<int>{3, 3, 3}; }));
  QTest::qWait(100);
  ASSERT_TRUE(allRead());
  EXPECT_EQ(counts(), (std::vector<int>{3, 3, 3}));
}

TEST_F(SetupSectionsTest, TheDeepAndMeaningCardsDriveTheShellsRunners) {
  library.addFile({.name = QStringLiteral("Atlas.pdf"), .state = IndexState::quickRead, .pages = 2});
  library.addFile({.name = QStringLiteral("Notes.txt"), .passages = {QStringLiteral("North")}});
  // The gate holds the deep read at its document, so the run lasts long enough to be seen running
  // and then stopped; a two-page file could otherwise be done before the second click.
  documents->gated = true;
  SetupScreen& screen = open();
  // The cards follow every notification of the short run at once.
  screen.setManualGap(std::chrono::milliseconds(0));
  auto* deep = qobject_cast<DeepReadPanel*>(cardContent(QStringLiteral("Deep indexing")));
  ASSERT_NE(deep, nullptr) << texts(&screen);
  EXPECT_FALSE(deep->busy());

  click(runButtonOf(QStringLiteral("Deep indexing")));
  // The runner is tested for null first, as the shell may not have one until the click has been
  // handled.
  ASSERT_TRUE(waitUntil([&] { return shell->deepRunner() && shell->deepRunner()->progress().running; }, 30000));
  ASSERT_TRUE(waitUntil([&] {
    auto* now = qobject_cast<DeepReadPanel*>(cardContent(QStringLiteral("Deep indexing")));
    return now && now->busy();
  }));
  // The same button now stops the runner.
  click(runButtonOf(QStringLiteral("Deep indexing")));
  // The gate is lifted before the held document is let go, so the runner can come to its end
  // without being held again.
  documents->gated = false;
  documents->release(QStringLiteral("Atlas.pdf"));
  ASSERT_TRUE(waitUntil([&] { return !shell->deepRunner()->progress().running; }, 30000));
  // Tells an end brought about by the button from a run that simply had no files left.
  EXPECT_TRUE(shell->deepRunner()->stopped());
  ASSERT_TRUE(waitUntil([&] {
    auto* now = qobject_cast<DeepReadPanel*>(cardContent(QStringLiteral("Deep indexing")));
    return now && !now->busy();
  }));

  // Meaning search without a model: the card offers the download, not a
  // Start that could only fail, and promises no time.
  auto* meaning = qobject_cast<MeaningIndexPanel*>(cardContent(QStringLiteral("Meaning search")));
  ASSERT_NE(meaning, nullptr);
  EXPECT_EQ(meaning->counts().eligible, 1) << texts(meaning) << " vectors " << meaning->counts().vectors;
  ASSERT_TRUE(waitUntil([&] { return !shell->modelPresent(); }));
  ASSERT_TRUE(waitUntil([&] {
    QWidget* content = cardContent(QStringLiteral("Meaning search"));
    auto* get = content ? findByName<QPushButton>(content, QStringLiteral("meaning-get-model")) : nullptr;
    return get && get->isVisible();
  })) << texts(cardContent(QStringLiteral("Meaning search")));
  QWidget* content = cardContent(QStringLiteral("Meaning search"));
  // Passes with no run button at all as well as with hidden ones; what matters is that none can be
  // seen.
  for (auto* run : content->findChildren<RunButton*>()) EXPECT_FALSE(run->isVisible()) << run->text().toStdString();
  const QString shown = test::visibleTexts(content).join(QLatin1Char('\n'));
  EXPECT_TRUE(shown.contains(QStringLiteral("needs the meaning model, a one-time download"))) << shown.toStdString();
  // This is the form in which a status gives its time, as in "1 file to index · about a minute".
  EXPECT_FALSE(shown.contains(QStringLiteral("· about"))) << "no time is promised: " << shown.toStdString();
}

}  // namespace
}  // namespace cartolan
