// The "Auto-index and sync" card over a real library file, following the real
// indexing and sync runs driven by scripted steps, and a real quick read for
// its step notifications: the stage rows, notes and next steps of each
// situation, "Try them again", and when the card reads its counts again.
#include <gtest/gtest.h>

#include <QApplication>

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QScopeGuard>
#include <memory>
#include <optional>

#include "data/settings_repository.h"
#include "data/user_error.h"
#include "data/vector_repository.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/wakeup.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "support/beside_reads.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/statement_log.h"
#include "support/screen_kit.h"
#include "support/settable_clock.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/next_box.h"
#include "ui/kit/run_button.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/theme.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/merged_changes.h"
#include "ui/setup/status_lines.h"

namespace cartolan {
namespace {

using test::IndexState;
using test::runTask;
using test::SettableClock;

const QString kAddFolder = QStringLiteral("Add a folder above, then press Start.");
const QString kEverythingIndexed = QStringLiteral("Everything is indexed — searchable by words and by meaning.");
const QString kTryNowStep =
    QStringLiteral("Nothing — the sync carries on by itself the next time Cartolan is online. Or try now.");
const QString kResumeStep =
    QStringLiteral("Press Resume to finish. It carries on by itself if something other than you stops it.");
const QString kStartLeftStep =
    QStringLiteral("Press Start to read what is left. It carries on by itself if something other than you stops it.");
const QString kStartStep =
    QStringLiteral("Press Start. Quick takes minutes, reading in full takes hours — you can use Cartolan meanwhile.");

// What the scripted steps of the two runs answer.
struct Script {
  bool signedIn = false;
  bool model = true;
  QString quickFails;  // the quick step throws this text when set
  std::optional<SyncReport> report = SyncReport{};  // none: the exchange throws
  bool holdQuick = false;  // the quick step waits until the run is stopped
  bool heldQuickEnds = false;  // woken by the test, the held quick step ends well
  bool slowStop = false;   // the stop does not wake the held step: the test does
};

// The card has its counts and no read of them is under way.
bool settled(const IndexLibraryCard& card) { return card.known() && !card.readingBeside(); }

class IndexLibraryCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SyncSteps syncSteps;
    syncSteps.signedIn = [this]() -> QCoro::Task<bool> { co_return script.signedIn; };
    syncSteps.fingerprints = []() -> QCoro::Task<> { co_return; };
    syncSteps.stopFingerprints = [] {};
    syncSteps.exchange = [this]() -> QCoro::Task<SyncReport> {
      if (!script.report) throw UserError(QStringLiteral("The library is locked."));
      co_return *script.report;
    };
    syncPipeline = std::make_unique<SyncPipeline>(std::move(syncSteps), library.db());
    syncAll = std::make_unique<SyncAll>(library.db());
    pipeline = makePipeline();
  }

  // An indexing run whose steps log their names; the sync step runs the real sync run.
  std::unique_ptr<IndexingPipeline> makePipeline() {
    IndexingSteps steps;
    steps.quick = [this]() -> QCoro::Task<bool> {
      calls << QStringLiteral("quick");
      if (!script.quickFails.isEmpty()) throw UserError(script.quickFails);
      if (script.holdQuick) {
        quickHeld = Wakeup();
        co_await quickHeld;
        co_return script.heldQuickEnds;
      }
      co_return true;
    };
    steps.sync = [this](bool) -> QCoro::Task<> {
      calls << QStringLiteral("sync");
      co_await syncPipeline->start();
    };
    steps.deep = [this]() -> QCoro::Task<bool> {
      calls << QStringLiteral("deep");
      co_return true;
    };
    steps.modelPresent = [this]() -> QCoro::Task<bool> { co_return script.model; };
    steps.meaning = [this]() -> QCoro::Task<bool> {
      calls << QStringLiteral("meaning");
      co_return true;
    };
    steps.workLeft = []() -> QCoro::Task<std::optional<bool>> { co_return false; };
    steps.stopAll = [this] {
      if (!script.slowStop) quickHeld.wake();
    };
    return std::make_unique<IndexingPipeline>(SettingsRepository(library.db()), std::move(steps));
  }

  std::unique_ptr<IndexLibraryCard> card(bool modelReady = true, bool otherPassRunning = false,
                                         QObject* stepProgress = nullptr) {
    auto made = std::make_unique<IndexLibraryCard>(*syncPipeline, *syncAll, library.database(), *pipeline, modelReady,
                                                   [this] { ++modelAsked; }, otherPassRunning, stepProgress,
                                                   library.clock.fn());
    test::showScreen(made.get(), QSize(520, 900));
    // The signed-in check answers from the event loop, the counts from beside it.
    EXPECT_TRUE(test::waitUntil([&] { return made->signedIn().has_value() && settled(*made); }));
    return made;
  }

  // The card at text scale `scale`, with the pointer off it.
  std::unique_ptr<IndexLibraryCard> cardWithPointerAway(qreal scale) {
    applyCartolanTheme(scale);
    auto made = card();
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(made.get(), &leave);
    return made;
  }

  // An indexed file with passages and, when `vector`, its meaning vector.
  qint64 readFile(const QString& name, bool vector = true) {
    const qint64 id = library.addFile({.name = name, .passages = {QStringLiteral("The harbour accounts.")}});
    if (vector)
      library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, 4, 1.0, ?)", id,
                           VectorRepository::kModelId, QByteArray(4, '\x01'));
    return id;
  }
  // A quick-read file of `pages` pages, `deep` of them read in full.
  qint64 quickRead(const QString& name, int pages, int deep) {
    const qint64 id = library.addFile({.name = name, .state = IndexState::quickRead, .pages = pages});
    library.db().execute("UPDATE file SET deep_pages = ? WHERE id = ?", qint64(deep), id);
    return id;
  }

  test::LibraryFixture library;
  Script script;
  QStringList calls;
  Wakeup quickHeld;
  int modelAsked = 0;
  std::unique_ptr<SyncPipeline> syncPipeline;
  std::unique_ptr<SyncAll> syncAll;
  std::unique_ptr<IndexingPipeline> pipeline;
};

// --- Reading the card

QWidget* rowOf(QWidget* card, const char* label) {
  return test::findByName(card, QStringLiteral("stage:") + QString::fromUtf8(label));
}

// "state: status" of a stage row; "<hidden>" when it is not shown.
QString row(QWidget* card, const char* label) {
  QWidget* found = rowOf(card, label);
  if (!found) return QStringLiteral("<none>");
  if (found->isHidden()) return QStringLiteral("<hidden>");
  auto* status = test::findByName<QLabel>(found, QStringLiteral("stage-status"));
  return found->property("state").toString() + QStringLiteral(": ") +
         (status && !status->isHidden() ? status->text() : QString());
}

// The text of a named label, or "<hidden>".
QString shownText(QWidget* card, const char* name) {
  auto* label = test::findByName<QLabel>(card, QString::fromLatin1(name));
  if (!label) return QStringLiteral("<none>");
  return label->isHidden() ? QStringLiteral("<hidden>") : label->text();
}

NextBox* nextBox(QWidget* card) { return card->findChild<NextBox*>(); }

QWidget* block(QWidget* card) { return test::findByName(card, QStringLiteral("failed-block")); }

// The reason lines of the failed block as shown, the password line last.
QStringList reasons(QWidget* card) {
  QStringList shownReasons;
  for (auto* line : card->findChildren<ClampedText*>(QStringLiteral("failed-reason")))
    if (!line->isHidden()) shownReasons << line->text();
  auto* password = test::findByName<QLabel>(card, QStringLiteral("failed-password"));
  if (password && !password->isHidden()) shownReasons << password->text();
  return shownReasons;
}

// The next step's button text, or "<no button>".
QString nextButton(QWidget* card) {
  QPushButton* button = nextBox(card)->button();
  return button->isHidden() ? QStringLiteral("<no button>") : button->text();
}

bool shown(QWidget* widget) { return widget && !widget->isHidden(); }

TEST_F(IndexLibraryCardTest, AnEmptyLibraryAsksForAFolder) {
  auto c = card();
  EXPECT_EQ(c->signedIn(), false);
  EXPECT_EQ(shownText(c.get(), "card-title"), "Auto-index and sync");
  EXPECT_FALSE(shown(c->findChild<RunningMark*>()));
  EXPECT_FALSE(shown(c->findChild<RunButton*>()));
  EXPECT_TRUE(shown(test::findByText(c.get(), QStringLiteral(
      "Makes your files searchable and puts this device in step with your others. One tap; it carries on by itself "
      "if something other than you stops it."))));
  EXPECT_EQ(row(c.get(), "Quick"), "waiting: 0 waiting");
  EXPECT_EQ(row(c.get(), "Fingerprints"), "<hidden>");
  EXPECT_EQ(row(c.get(), "Sync"), "waiting: ");
  EXPECT_EQ(row(c.get(), "Reading in full"), "waiting: after Quick");
  EXPECT_EQ(row(c.get(), "Meaning search"), "waiting: waiting");
  EXPECT_EQ(nextBox(c.get())->text()->text(), kAddFolder);
  EXPECT_EQ(nextButton(c.get()), "<no button>");
  EXPECT_FALSE(nextBox(c.get())->step().done);
  EXPECT_EQ(shownText(c.get(), "last-synced"), "<hidden>");
  EXPECT_FALSE(shown(c->findChild<ThinProgressBar*>()));
}

// The counts go over every file of the library, and "Try them again" queues
// every failed one: none of it runs on the window's connection. Until the
// first counts come the card says nothing of them ("Add a folder" would be
// untrue here).
TEST_F(IndexLibraryCardTest, TheCountsAndTryThemAgainGoBesideTheWindow) {
  readFile(QStringLiteral("a.txt"));
  library.addFile({.name = QStringLiteral("cut.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The file ends before its last page.")});
  std::unique_ptr<IndexLibraryCard> c;
  {
    const test::StatementLog log(library.db());
    test::BesideReads reads(test::BesideReads::holding);
    c = std::make_unique<IndexLibraryCard>(*syncPipeline, *syncAll, library.database(), *pipeline, true, [] {}, false,
                                           nullptr, library.clock.fn());
    EXPECT_FALSE(c->known());
    EXPECT_FALSE(shown(nextBox(c.get())->parentWidget())) << "nothing is said before the counts come";
    test::showScreen(c.get(), QSize(520, 900));
    ASSERT_TRUE(test::waitUntil([&] { return reads.allAtGate(); }));
    EXPECT_FALSE(c->known());
    EXPECT_FALSE(shown(nextBox(c.get())->parentWidget())) << "nothing is said while the counts are read";
    reads.open();
    ASSERT_TRUE(test::waitUntil([&] { return c->signedIn().has_value() && settled(*c); }));
    EXPECT_EQ(row(c.get(), "Quick"), "done: done");
    ASSERT_TRUE(shown(test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry")))) << "retryable";
    test::click(test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry")));
    ASSERT_TRUE(test::waitUntil([&] { return !c->retrying() && settled(*c); }));
    EXPECT_EQ(row(c.get(), "Quick"), "waiting: 1 waiting");
    c->readNow();
    ASSERT_TRUE(test::waitUntil([&] { return settled(*c); }));
    for (const QString& statement : log.statements())
      for (const char* table : {"FROM file", "file_vec", "index_job", "chunk"})
        EXPECT_FALSE(statement.contains(QLatin1String(table))) << statement.toStdString();
  }
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE state = 'failed'"), 0);
}

TEST_F(IndexLibraryCardTest, NothingDoneOffersStartUnlessAnotherPassRuns) {
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  library.addFile({.name = QStringLiteral("notes.txt"), .state = IndexState::pending});
  {
    auto c = card();
    EXPECT_EQ(row(c.get(), "Quick"), "waiting: 2 waiting");
    EXPECT_EQ(row(c.get(), "Sync"), "waiting: ");
    EXPECT_EQ(nextBox(c.get())->text()->text(), kStartStep);
    EXPECT_EQ(nextButton(c.get()), "Start");
    test::click(nextBox(c.get())->button());
    ASSERT_TRUE(test::waitUntil([&] { return pipeline->end() == PipelineEnd::finished; }));
    EXPECT_EQ(calls.join(' '), "quick sync deep meaning") << "Start runs the whole pipeline";
  }
  auto c = card(true, true);
  EXPECT_EQ(nextBox(c.get())->text()->text(), kStartStep);
  EXPECT_EQ(nextButton(c.get()), "<no button>") << "a pass started by hand runs";
}

TEST_F(IndexLibraryCardTest, AFileWaitingForItsRetryOffersResumeOnlyOnceItsTimeHasCome) {
  readFile(QStringLiteral("read.txt"));
  const qint64 waiting = library.addFile({.name = QStringLiteral("busy.pdf"), .state = IndexState::pending});
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  library.db().execute(
      "UPDATE index_job SET attempts = 1, last_error = 'The disk was busy.', not_before = ? WHERE file_id = ? AND pass = 'A'",
      now + 3600000, waiting);
  IndexController controller(library.db(), nullptr, nullptr, nullptr, std::make_shared<test::RecordingHost>());
  auto c = card(true, false, &controller);
  EXPECT_EQ(row(c.get(), "Quick"), "waiting: 1 waiting");
  EXPECT_EQ(nextBox(c.get())->text()->text(), "Waiting a minute before trying that file again.");
  EXPECT_EQ(nextButton(c.get()), "<no button>") << "a Resume now would read nothing";

  // Its time comes: the controller's retry timer notifies, and the card reads
  // again at once, whenever it last read.
  library.db().execute("UPDATE index_job SET not_before = ? WHERE file_id = ?", now - 1, waiting);
  controller.refreshWaiting();
  ASSERT_TRUE(test::waitUntil([&] { return nextBox(c.get())->text()->text() == kStartLeftStep && settled(*c); }));
  EXPECT_EQ(nextBox(c.get())->text()->text(), kStartLeftStep) << "nothing was paused";
  EXPECT_EQ(nextButton(c.get()), "Start");
}

TEST_F(IndexLibraryCardTest, NotSignedInAndEverythingIndexedIsDone) {
  readFile(QStringLiteral("a.txt"));
  readFile(QStringLiteral("b.txt"));
  auto c = card();
  EXPECT_EQ(c->status().vectors, 2);
  EXPECT_EQ(row(c.get(), "Quick"), "done: done");
  EXPECT_EQ(row(c.get(), "Fingerprints"), "<hidden>");
  EXPECT_EQ(row(c.get(), "Sync"), "waiting: ");
  EXPECT_EQ(row(c.get(), "Reading in full"), "done: done");
  EXPECT_EQ(row(c.get(), "Meaning search"), "done: done");
  EXPECT_EQ(nextBox(c.get())->text()->text(), kEverythingIndexed);
  EXPECT_EQ(nextButton(c.get()), "<no button>");
  EXPECT_TRUE(nextBox(c.get())->step().done);
  EXPECT_EQ(nextBox(c.get())->heading()->text(), "Done — nothing more to do");
  EXPECT_FALSE(shown(test::findByText(c.get(), QStringLiteral(
      "Makes your files searchable and puts this device in step with your others. One tap; it carries on by itself "
      "if something other than you stops it."))))
      << "no introduction once begun";
}

TEST_F(IndexLibraryCardTest, SignedInWithTheSyncOfflineOffersTryNow) {
  readFile(QStringLiteral("a.txt"));
  script.signedIn = true;
  runTask(syncPipeline->start());  // neither half reaches the service
  ASSERT_EQ(syncPipeline->end(), SyncEnd::offline);
  auto c = card();
  EXPECT_EQ(c->signedIn(), true);
  EXPECT_EQ(row(c.get(), "Fingerprints"), "waiting: 1 to do");
  EXPECT_EQ(row(c.get(), "Sync"), "problem: offline — tries again");
  EXPECT_EQ(nextBox(c.get())->text()->text(), kTryNowStep);
  EXPECT_EQ(nextButton(c.get()), "Try now");

  // Try now runs the whole indexing pipeline, whose sync step now gets through.
  script.report = SyncReport{.saved = {.sent = 2, .received = 1, .reached = true},
                             .filing = {.sent = 1000, .received = 4, .reached = true}};
  test::click(nextBox(c.get())->button());
  ASSERT_TRUE(test::waitUntil([&] { return pipeline->end() == PipelineEnd::finished; }));
  EXPECT_EQ(calls.join(' '), "quick sync deep meaning");
  EXPECT_EQ(row(c.get(), "Sync"), "done: sent 1.002 · received 5");
  EXPECT_EQ(nextBox(c.get())->text()->text(),
            "Everything is indexed and this device is in step. Sync again after making changes on another device.");
  EXPECT_EQ(nextButton(c.get()), "Sync again");
  EXPECT_TRUE(nextBox(c.get())->step().done);
}

TEST_F(IndexLibraryCardTest, TheSyncRowFollowsHowTheSyncEnded) {
  readFile(QStringLiteral("a.txt"));
  script.signedIn = true;
  const struct {
    const char* name;
    std::optional<SyncReport> report;
    const char* row;
    const char* next;  // the step's text, when the sync decides it
  } cases[] = {
      {"finished without changes", SyncReport{.saved = {.reached = true}}, "done: sent 0 · received 0", nullptr},
      {"refused token", SyncReport{.filing = {.signInAgain = true}}, "problem: sign in again",
       "Sign in again on the Account screen, then sync again."},
      {"error", std::nullopt, "problem: stopped", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script.report = c.report;
    runTask(syncPipeline->start());
    auto shownCard = card();
    EXPECT_EQ(row(shownCard.get(), "Sync"), c.row);
    if (c.next) { EXPECT_EQ(nextBox(shownCard.get())->text()->text(), c.next); }
  }
  // Not signed in: the sync waits without a text, whatever its last end.
  script.signedIn = false;
  EXPECT_EQ(row(card().get(), "Sync"), "waiting: ");
}

TEST_F(IndexLibraryCardTest, TheMeaningModelMissing) {
  // Files still to read in full: the note says it is used once they are read.
  quickRead(QStringLiteral("volume.pdf"), 10, 0);
  {
    auto c = card(false);
    EXPECT_EQ(row(c.get(), "Meaning search"), "needsModel: needs a model");
    EXPECT_EQ(shownText(c.get(), "note-model"),
              "Meaning search needs a one-time download. You can get it now — it is used once the files are read.");
    // The files come first; no run stopped before its end, so nothing is resumed.
    EXPECT_EQ(nextButton(c.get()), "Start") << "the files come first";
  }
  // Everything read in full, no vector yet.
  library.db().exec("UPDATE file SET index_status = 'indexed', deep_pages = page_count");
  readFile(QStringLiteral("a.txt"), false);
  auto c = card(false);
  EXPECT_EQ(row(c.get(), "Reading in full"), "done: done");
  EXPECT_EQ(row(c.get(), "Meaning search"), "needsModel: needs a model");
  EXPECT_EQ(shownText(c.get(), "note-model"),
            "Meaning search needs a one-time download. Indexing continues when it is done.");
  EXPECT_EQ(nextBox(c.get())->text()->text(),
            "Get the meaning model — a one-time download. Indexing then finishes by itself.");
  EXPECT_EQ(nextButton(c.get()), "Get it · 295 MB");
  test::click(nextBox(c.get())->button());
  EXPECT_EQ(modelAsked, 1);
  test::click(test::findByName(c.get(), QStringLiteral("note-get-model")));
  EXPECT_EQ(modelAsked, 2);

  // With the model present the row waits for its vectors instead.
  auto ready = card(true);
  EXPECT_EQ(row(ready.get(), "Meaning search"), "waiting: waiting");
  EXPECT_EQ(shownText(ready.get(), "note-model"), "<hidden>");
  readFile(QStringLiteral("b.txt"), true);
  EXPECT_EQ(row(card(true).get(), "Meaning search"), "waiting: 1 of 2");
}

TEST_F(IndexLibraryCardTest, TheReadingInFullRowCountsPagesDownAndTheFilesThatGaveUp) {
  quickRead(QStringLiteral("long.pdf"), 1000, 999);
  {
    auto c = card();
    EXPECT_EQ(row(c.get(), "Reading in full"), "waiting: 99 %");
    auto* bar = c->findChild<ThinProgressBar*>();
    ASSERT_TRUE(shown(bar));
    EXPECT_DOUBLE_EQ(bar->fraction(), 0.99);
  }
  // Every deep read that is left gave up: done, with the unreadable ones named, and no bar.
  quickRead(QStringLiteral("scan.pdf"), 20, 0);
  library.db().exec("UPDATE index_job SET attempts = 3, state = 'failed' WHERE pass = 'B'");
  auto c = card();
  EXPECT_EQ(c->status().deepUnreadable, 2);
  EXPECT_EQ(row(c.get(), "Reading in full"), "done: done, except 2 not readable");
  EXPECT_FALSE(shown(c->findChild<ThinProgressBar*>()));
}

// A reading in full that has begun keeps its share on the row while a file
// added since waits for its quick read: never "after Quick" as if nothing
// had been read in full.
TEST_F(IndexLibraryCardTest, AReadingInFullBegunKeepsItsShareWhileANewFileWaitsForQuick) {
  quickRead(QStringLiteral("long.pdf"), 100, 1);
  library.addFile({.name = QStringLiteral("new.pdf"), .state = IndexState::pending});
  auto c = card();
  EXPECT_EQ(row(c.get(), "Quick"), "waiting: 1 waiting");
  EXPECT_EQ(row(c.get(), "Reading in full"), "waiting: 1 %");
  auto* bar = c->findChild<ThinProgressBar*>();
  ASSERT_TRUE(shown(bar));
  EXPECT_DOUBLE_EQ(bar->fraction(), 0.01);
}

TEST_F(IndexLibraryCardTest, PureParts) {
  const struct {
    qint64 done, total;
    int percent;
  } percents[] = {{999, 1000, 99}, {1000, 1000, 100}, {0, 0, 0}, {5, 0, 0}, {1, 3, 33}, {2, 3, 66}};
  for (const auto& p : percents) EXPECT_EQ(IndexLibraryCard::floorPercent(p.done, p.total), p.percent) << p.done;

  const QString long140 = QString(140, QLatin1Char('a'));
  const std::pair<QString, QString> failures[] = {
      {QStringLiteral("  The OCR engine is broken.  \nsecond line\nthird"), QStringLiteral("The OCR engine is broken.")},
      {QStringLiteral("first\r\nsecond"), QStringLiteral("first")},
      {long140, long140},
      {long140 + QStringLiteral("b"), long140 + QStringLiteral("…")},
      {QString(139, QLatin1Char('a')) + QStringLiteral("😀 tail"), QString(139, QLatin1Char('a')) + QStringLiteral("…")},
      {QString(), QString()},
  };
  for (const auto& [text, shortened] : failures) EXPECT_EQ(IndexLibraryCard::shortenedFailure(text), shortened);
}

TEST_F(IndexLibraryCardTest, ARunThatFailedShowsTheFirstLineOfItsError) {
  readFile(QStringLiteral("a.txt"));
  script.quickFails = QStringLiteral("Text recognition does not work.\nTesseract said: no language data\nat line 3");
  runTask(pipeline->start());
  ASSERT_EQ(pipeline->end(), PipelineEnd::failed);
  auto c = card();
  EXPECT_EQ(shownText(c.get(), "note-failure"),
            "Indexing stopped: Text recognition does not work. It tries again the next time you open Cartolan.");
  EXPECT_EQ(shownText(c.get(), "note-incomplete"), "<hidden>");
}

TEST_F(IndexLibraryCardTest, TheUpdateNoteCountsTheFilesQueuedAgainUntilAllIsDone) {
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  for (const auto& [stored, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"1", "After the update, 1 file Cartolan could not read before is being read again."},
           {"1204", "After the update, 1.204 files Cartolan could not read before are being read again."},
           {"many", "<hidden>"},
           {"0", "<hidden>"}}) {
    SettingsRepository(library.db()).setText(IndexingPipeline::kRequeuedKey, QString::fromLatin1(stored));
    EXPECT_EQ(shownText(card().get(), "note-update"), text) << stored;
  }
  library.db().exec("UPDATE file SET index_status = 'skipped'");
  readFile(QStringLiteral("a.txt"));
  SettingsRepository(library.db()).setText(IndexingPipeline::kRequeuedKey, QStringLiteral("3"));
  EXPECT_EQ(shownText(card().get(), "note-update"), "<hidden>") << "everything is done";
}

TEST_F(IndexLibraryCardTest, TryThemAgainQueuesTheFailedFilesAndReadsAgain) {
  readFile(QStringLiteral("a.txt"));
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The file is damaged.\nxref table missing")});
  library.addFile({.name = QStringLiteral("torn.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The file is damaged.\nxref table missing")});
  library.addFile({.name = QStringLiteral("locked.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The document needs a password.")});
  auto c = card();
  EXPECT_EQ(c->status().retryable, 2);
  auto* block = test::findByName(c.get(), QStringLiteral("failed-block"));
  ASSERT_TRUE(shown(block));
  // Nothing of the three was read; the one that needs a password is counted
  // too, as the Ask tab counts it, but only the other two are tried again.
  EXPECT_NE(test::findByText(block, QStringLiteral("3 files could not be read")), nullptr);
  EXPECT_EQ(reasons(c.get()), (QStringList{"2 x The file is damaged. xref table missing",
                                           "1 of them needs a password, so trying again cannot help."}));
  auto* retry = test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry"));
  EXPECT_EQ(retry->text(), "Try them again");
  test::click(retry);
  ASSERT_TRUE(test::waitUntil([&] { return !c->retrying() && settled(*c); }));
  EXPECT_EQ(c->status().retryable, 0);
  EXPECT_EQ(c->status().quickWaiting, 2) << "the two damaged files wait for the quick read again";
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE state = 'failed'"), 1)
      << "the file that needs a password stays failed";
  ASSERT_TRUE(shown(block));
  EXPECT_NE(test::findByText(block, QStringLiteral("1 file could not be read")), nullptr);
  EXPECT_EQ(reasons(c.get()), QStringList{"It needs a password, so trying again cannot help."});
  EXPECT_FALSE(shown(retry)) << "trying again cannot give it a password";
  EXPECT_EQ(row(c.get(), "Quick"), "waiting: 2 waiting");
}

// Each reason is said for the files it is about, and the button speaks of
// one file or of many as there are.
TEST_F(IndexLibraryCardTest, TheFailedReadsListEachReasonAndTheRetryCountsItsFiles) {
  readFile(QStringLiteral("a.txt"));
  const QString damaged = QStringLiteral("The file is damaged or is not a PDF.");
  const QString cut = QStringLiteral("The file ends before its last page.");
  library.addFile({.name = QStringLiteral("torn.pdf"), .state = IndexState::failed, .failure = damaged});
  {
    auto c = card();
    EXPECT_NE(test::findByText(block(c.get()), QStringLiteral("1 file could not be read")), nullptr);
    EXPECT_EQ(reasons(c.get()), QStringList{damaged}) << "one reason needs no count";
    EXPECT_EQ(test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry"))->text(), "Try it again");
  }
  library.addFile({.name = QStringLiteral("cut.pdf"), .state = IndexState::failed, .failure = cut});
  library.addFile({.name = QStringLiteral("cut too.pdf"), .state = IndexState::failed, .failure = cut});
  {
    auto c = card();
    EXPECT_NE(test::findByText(block(c.get()), QStringLiteral("3 files could not be read")), nullptr);
    EXPECT_EQ(reasons(c.get()), (QStringList{QStringLiteral("2 x ") + cut, QStringLiteral("1 x ") + damaged}));
    EXPECT_EQ(test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry"))->text(), "Try them again");
  }
  // Only files that need a password: nothing to try again.
  library.db().exec("DELETE FROM index_job WHERE state = 'failed'");
  library.db().exec("DELETE FROM file WHERE index_status = 'failed'");
  library.addFile({.name = QStringLiteral("locked.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The document needs a password.")});
  library.addFile({.name = QStringLiteral("locked too.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The document needs a password.")});
  auto c = card();
  EXPECT_NE(test::findByText(block(c.get()), QStringLiteral("2 files could not be read")), nullptr);
  EXPECT_EQ(reasons(c.get()), QStringList{"They need a password, so trying again cannot help."});
  EXPECT_FALSE(shown(test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry"))));
}

// "Resume" only where something stopped before its end; after a run that
// ended, what is left is started.
TEST_F(IndexLibraryCardTest, ResumeIsOfferedOnlyWhereARunStoppedBeforeItsEnd) {
  readFile(QStringLiteral("a.txt"));
  quickRead(QStringLiteral("b.pdf"), 10, 0);
  script.model = false;
  // Begun, and no run has ended or been stopped in this session or an earlier one.
  {
    auto c = card();
    EXPECT_EQ(nextBox(c.get())->text()->text(), kStartLeftStep);
    EXPECT_EQ(nextButton(c.get()), "Start");
  }
  // A file whose reading in full stopped partway.
  library.db().exec("UPDATE file SET deep_pages = 4 WHERE display_name = 'b.pdf'");
  EXPECT_EQ(nextBox(card().get())->text()->text(), kResumeStep);
  library.db().exec("UPDATE file SET deep_pages = 0 WHERE display_name = 'b.pdf'");
  // A run that stopped before its end, and the program started again.
  SettingsRepository(library.db()).setFlag(IndexingPipeline::kWantedKey, true);
  {
    auto c = card();
    EXPECT_EQ(nextBox(c.get())->text()->text(), kResumeStep);
    EXPECT_EQ(nextButton(c.get()), "Resume");
  }
  // A run that went to its end, with pages still unread (they came after its
  // deep read, say): nothing is paused.
  runTask(pipeline->start());
  ASSERT_EQ(pipeline->end(), PipelineEnd::needsModel);
  auto c = card();
  EXPECT_EQ(nextBox(c.get())->text()->text(), kStartLeftStep);
}

TEST_F(IndexLibraryCardTest, AFileReadInPartCouldNotBeReadInFullAndHasNothingToTryAgain) {
  const QString inPart = QStringLiteral(
      "This file is longer than Cartolan reads from one file: the first 4.194.304 characters are searchable.");
  const qint64 longOne = readFile(QStringLiteral("long.txt"));
  library.db().execute(
      "INSERT INTO index_job (file_id, pass, state, attempts, last_error, updated_at) VALUES (?, 'B', 'done', 0, ?, 0)",
      longOne, inPart);
  const auto block = [](QWidget* card) { return test::findByName(card, QStringLiteral("failed-block")); };
  const auto retry = [](QWidget* card) { return test::findByName<QPushButton>(card, QStringLiteral("failed-retry")); };
  {
    auto c = card();
    EXPECT_EQ(c->status().readInPart, 1);
    ASSERT_TRUE(shown(block(c.get())));
    EXPECT_NE(test::findByText(block(c.get()), QStringLiteral("1 file could not be read in full")), nullptr);
    EXPECT_EQ(test::findByName<ClampedText>(c.get(), QStringLiteral("failed-reason"))->text(), inPart);
    EXPECT_FALSE(shown(retry(c.get()))) << "reading it again would stop at the same place";
  }
  // With a damaged file beside it, both are counted and the damaged one can be tried again.
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed});
  auto c = card();
  EXPECT_NE(test::findByText(block(c.get()), QStringLiteral("1 file could not be read and 1 could not be read in full")),
            nullptr);
  EXPECT_TRUE(shown(retry(c.get())));
  test::click(retry(c.get()));
  ASSERT_TRUE(test::waitUntil([&] { return !c->retrying() && settled(*c); }));
  EXPECT_EQ(c->status().retryable, 0);
  EXPECT_NE(test::findByText(block(c.get()), QStringLiteral("1 file could not be read in full")), nullptr);
  EXPECT_FALSE(shown(retry(c.get())));
}

TEST_F(IndexLibraryCardTest, TryThemAgainIsDisabledWhileARunIsActive) {
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed});
  script.holdQuick = true;
  auto c = card();
  auto* retry = test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry"));
  EXPECT_TRUE(retry->isEnabled());
  auto running = pipeline->start();
  ASSERT_TRUE(test::waitUntil([&] { return calls.contains(QStringLiteral("quick")); }));
  EXPECT_FALSE(retry->isEnabled());
  pipeline->pause();
  runTask(std::move(running));
  EXPECT_TRUE(retry->isEnabled());
}

// A press whose press and release straddle a redraw still does what the
// button said when it was pressed: the card changes nothing under it.
TEST_F(IndexLibraryCardTest, APressHeldWhileTheCardRedrawsRunsWhatWasPressed) {
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  auto c = card();
  ASSERT_EQ(nextButton(c.get()), "Start");
  QPushButton* start = nextBox(c.get())->button();
  QTest::mousePress(start, Qt::LeftButton, {}, start->rect().center());
  // A pass started by hand begins: the step now offers no button.
  c->rebuild(*pipeline, true, {}, true, nullptr);
  EXPECT_TRUE(start->isVisible());
  QTest::mouseRelease(start, Qt::LeftButton, {}, start->rect().center());
  ASSERT_TRUE(test::waitUntil([&] { return pipeline->end() == PipelineEnd::finished; }));
  EXPECT_EQ(calls.join(' '), "quick sync deep meaning");
  EXPECT_TRUE(test::waitUntil([&] { return nextButton(c.get()) == "<no button>"; })) << "then the new step shows";

  // "Try them again" held while a run starts, which disables it.
  calls.clear();
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The file is damaged.")});
  script.holdQuick = true;
  c = card();
  auto* retry = test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry"));
  ASSERT_TRUE(shown(retry) && retry->isEnabled());
  QTest::mousePress(retry, Qt::LeftButton, {}, retry->rect().center());
  auto running = pipeline->start();
  ASSERT_TRUE(test::waitUntil([&] { return calls.contains(QStringLiteral("quick")); }));
  EXPECT_TRUE(retry->isEnabled());
  QTest::mouseRelease(retry, Qt::LeftButton, {}, retry->rect().center());
  EXPECT_TRUE(test::waitUntil(
      [&] { return library.db().queryInteger("SELECT count(*) FROM index_job WHERE state = 'failed'") == 0; }))
      << "the failed file is queued again";
  EXPECT_TRUE(test::waitUntil([&] { return !retry->isVisible() || !retry->isEnabled(); }));
  pipeline->pause();
  runTask(std::move(running));
}

TEST_F(IndexLibraryCardTest, PauseWhileRunningReadsPausingUntilTheRunHasStopped) {
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  quickRead(QStringLiteral("started.pdf"), 3, 1);
  SettingsRepository(library.db()).setText(SyncAll::kLastRunKey,
                                           QDateTime::currentDateTimeUtc().addSecs(-3 * 3600).toString(Qt::ISODateWithMs));
  script.holdQuick = true;
  auto c = card();
  EXPECT_EQ(shownText(c.get(), "last-synced"), "last synced 3 hours ago");
  auto* pause = test::findByName<RunButton>(c.get(), QStringLiteral("card-pause"));
  EXPECT_FALSE(shown(pause));

  auto running = pipeline->start();
  ASSERT_TRUE(test::waitUntil([&] { return calls.contains(QStringLiteral("quick")); }));
  EXPECT_EQ(shownText(c.get(), "card-title"), "Indexing and syncing");
  EXPECT_TRUE(shown(c->findChild<RunningMark*>()));
  EXPECT_EQ(row(c.get(), "Quick"), "running: 1 waiting");
  EXPECT_EQ(nextBox(c.get())->text()->text(),
            "Nothing — you can use Cartolan meanwhile. Search already works on what is read.");
  EXPECT_EQ(nextButton(c.get()), "<no button>");
  EXPECT_EQ(shownText(c.get(), "last-synced"), "<hidden>") << "not while running";
  ASSERT_TRUE(shown(pause));
  EXPECT_EQ(pause->text(), "Pause");

  // The pipeline's stop wakes the held step from the event loop: the run is
  // still active when the press has returned.
  test::click(pause);
  EXPECT_EQ(pause->text(), "Pausing…");
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_TRUE(pipeline->stage().has_value());
  runTask(std::move(running));
  EXPECT_EQ(pipeline->end(), PipelineEnd::pausedByYou);
  EXPECT_FALSE(shown(pause));
  EXPECT_EQ(shownText(c.get(), "card-title"), "Auto-index and sync");
  EXPECT_EQ(nextBox(c.get())->text()->text(), "Paused by you. Resume when you are ready.");
  EXPECT_EQ(nextButton(c.get()), "Resume");
  EXPECT_EQ(shownText(c.get(), "last-synced"), "last synced 3 hours ago");

  // Resume starts the whole pipeline again.
  script.holdQuick = false;
  calls.clear();
  test::click(nextBox(c.get())->button());
  ASSERT_TRUE(test::waitUntil([&] { return !pipeline->stage() && pipeline->end() == PipelineEnd::finished; }));
  EXPECT_EQ(calls.join(' '), "quick sync deep meaning");
}

// The focus on Pause when a run ends by itself, the model still to get: the
// next step offers the download, and the focus stays on the card instead of
// going to it, so that Space starts nothing the user did not ask for.
TEST_F(IndexLibraryCardTest, ARunEndingByItselfGivesTheFocusToNothingThatStartsSomething) {
  readFile(QStringLiteral("read.txt"), false);
  script.holdQuick = true;
  script.heldQuickEnds = true;
  auto c = card(false);
  auto* pause = test::findByName<RunButton>(c.get(), QStringLiteral("card-pause"));
  auto running = pipeline->start();
  ASSERT_TRUE(test::waitUntil([&] { return shown(pause) && pause->isEnabled(); }));
  pause->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), pause);
  quickHeld.wake();
  runTask(std::move(running));
  ASSERT_EQ(pipeline->end(), PipelineEnd::finished);
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown(pause));
  ASSERT_EQ(nextButton(c.get()), "Get it · 295 MB");
  EXPECT_NE(QApplication::focusWidget(), nextBox(c.get())->button());
  EXPECT_NE(QApplication::focusWidget(), test::findByName<QWidget>(c.get(), QStringLiteral("note-get-model")));
  EXPECT_EQ(QApplication::focusWidget(), c.get());
}

TEST_F(IndexLibraryCardTest, ACardShownAgainWhileAPauseIsUnderWayReadsPausing) {
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  script.holdQuick = true;
  script.slowStop = true;
  auto running = pipeline->start();
  ASSERT_TRUE(test::waitUntil([&] { return calls.contains(QStringLiteral("quick")); }));
  {
    auto first = card();
    test::click(test::findByName<RunButton>(first.get(), QStringLiteral("card-pause")));
  }
  // The user left File handling and came back: a new card, the run still stopping.
  auto again = card();
  auto* pause = test::findByName<RunButton>(again.get(), QStringLiteral("card-pause"));
  ASSERT_TRUE(shown(pause));
  EXPECT_EQ(pause->text(), "Pausing…");
  EXPECT_FALSE(pause->isEnabled());

  quickHeld.wake();
  runTask(std::move(running));
  EXPECT_EQ(pipeline->end(), PipelineEnd::pausedByYou);
  EXPECT_FALSE(shown(pause));
  EXPECT_EQ(nextBox(again.get())->text()->text(), "Paused by you. Resume when you are ready.");
}

// The pointer rests on the card from before a run to its pause: the next
// step's text takes a line less in the end, and the card keeps its height
// until the pointer leaves. The room it keeps is blank at its bottom: its
// lines keep their heights and places, none is stretched over it.
TEST_F(IndexLibraryCardTest, ThePointerRestingOnTheCardKeepsItsHeightAndItsLinesAsTheyWere) {
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  quickRead(QStringLiteral("started.pdf"), 3, 1);
  script.holdQuick = true;
  // In a page of its own, with room to spare below it.
  QWidget page;
  auto* column = new QVBoxLayout(&page);
  auto* c = new IndexLibraryCard(*syncPipeline, *syncAll, library.database(), *pipeline, true, {}, false, nullptr,
                                 library.clock.fn(), {}, &page);
  column->addWidget(c);
  column->addStretch();
  test::showScreen(&page, QSize(520, 900));
  ASSERT_TRUE(test::waitUntil([&] { return c->signedIn().has_value() && settled(*c); }));
  const auto layOut = [] {
    for (int pass = 0; pass < 8; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  };
  QLabel* stepText = nextBox(c)->text();
  ASSERT_EQ(stepText->text(), kResumeStep);
  QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(c->mapToGlobal(QPoint(20, 20))));
  QCoreApplication::sendEvent(c, &enter);

  auto running = pipeline->start();
  ASSERT_TRUE(test::waitUntil([&] { return calls.contains(QStringLiteral("quick")); }));
  layOut();
  ASSERT_EQ(stepText->text(), "Nothing — you can use Cartolan meanwhile. Search already works on what is read.");
  const int twoLines = stepText->height();
  // Where each line stands in the card, and how tall it is.
  const auto lines = [&] {
    QStringList out;
    for (const char* label : {"Quick", "Sync", "Reading in full", "Meaning search"}) {
      QWidget* row = rowOf(c, label);
      out << QStringLiteral("%1 y=%2 h=%3").arg(QString::fromLatin1(label)).arg(row->mapTo(c, QPoint()).y()).arg(row->height());
    }
    out << QStringLiteral("next y=%1").arg(nextBox(c)->mapTo(c, QPoint()).y())
        << QStringLiteral("next text y=%1").arg(stepText->mapTo(c, QPoint()).y());
    return out.join(QStringLiteral(", ")).toStdString();
  };
  const std::string before = lines();
  const int height = c->height();

  test::click(test::findByName<RunButton>(c, QStringLiteral("card-pause")));
  runTask(std::move(running));
  ASSERT_EQ(pipeline->end(), PipelineEnd::pausedByYou);
  layOut();
  ASSERT_EQ(stepText->text(), "Paused by you. Resume when you are ready.");
  ASSERT_LT(stepText->height(), twoLines) << "the step takes a line less";
  EXPECT_EQ(c->height(), height) << "the card keeps its height";
  EXPECT_EQ(lines(), before);

  // The pointer leaves: the card closes up.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(c, &leave);
  layOut();
  EXPECT_LT(c->height(), height);
}

// Lays out what is waiting, as a frame drawn now would.
void layOut() {
  for (int pass = 0; pass < 8; ++pass) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The room between each stage row shown and the next, top to bottom.
QList<int> gapsBetweenRows(QWidget* card) {
  QList<int> gaps;
  std::optional<QRect> above;
  for (const char* label : {"Quick", "Fingerprints", "Sync", "Reading in full", "Meaning search"}) {
    QWidget* found = rowOf(card, label);
    if (!found || found->isHidden()) continue;
    const QRect place(found->mapTo(card, QPoint(0, 0)), found->size());
    if (above) gaps << place.top() - above->bottom();
    above = place;
  }
  return gaps;
}

// At both text scales: a run under way keeps below its next step only the
// room the failed reads' block shows meanwhile (how many files, and the first
// reason on one line); files failing then move nothing, and the block says
// the rest once the run has ended.
TEST_F(IndexLibraryCardTest, WhileARunGoesOnTheFailedReadsKeepOnlyTheRoomTheyShow) {
  const auto restore = qScopeGuard([] { applyCartolanTheme(1.0); });
  const QString cut = QStringLiteral("The file ends before its last page.");
  const QString damaged = QStringLiteral("The file is damaged or is not a PDF.");
  readFile(QStringLiteral("a.txt"));
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  script.holdQuick = true;
  for (const qreal scale : {1.0, 1.6}) {
    SCOPED_TRACE(scale);
    auto c = cardWithPointerAway(scale);
    QWidget* failed = block(c.get());
    auto running = pipeline->start();
    ASSERT_TRUE(test::waitUntil([&] { return pipeline->stage().has_value(); }));
    layOut();
    ASSERT_FALSE(shown(failed));
    const int room = failed->height();
    const QRect next(nextBox(c.get())->mapTo(c.get(), QPoint(0, 0)), nextBox(c.get())->size());
    ASSERT_GT(room, 0) << "room is kept below the next step";

    // Files of two reasons and one that needs a password fail meanwhile.
    library.addFile({.name = QStringLiteral("cut.pdf"), .state = IndexState::failed, .failure = cut});
    library.addFile({.name = QStringLiteral("cut too.pdf"), .state = IndexState::failed, .failure = cut});
    library.addFile({.name = QStringLiteral("torn.pdf"), .state = IndexState::failed, .failure = damaged});
    library.addFile({.name = QStringLiteral("locked.pdf"), .state = IndexState::failed,
                     .failure = QStringLiteral("The document needs a password.")});
    c->readNow();
    ASSERT_TRUE(test::waitUntil([&] { return settled(*c); }));
    layOut();
    ASSERT_TRUE(shown(failed));
    QWidget* countLine = test::findByText(failed, QStringLiteral("4 files could not be read"));
    ASSERT_NE(countLine, nullptr) << test::visibleTexts(failed).join(" | ").toStdString();
    EXPECT_EQ(reasons(c.get()), QStringList{QStringLiteral("2 x ") + cut});
    EXPECT_FALSE(shown(test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry"))));
    EXPECT_EQ(failed->height(), room) << "the block came in its room";
    EXPECT_EQ(QRect(nextBox(c.get())->mapTo(c.get(), QPoint(0, 0)), nextBox(c.get())->size()), next);
    // The room is what the block shows, and at most a line more (its count
    // line may take two lines as the counts grow), give or take a pixel of
    // rounding.
    auto* reason = test::findByName<ClampedText>(failed, QStringLiteral("failed-reason"));
    const int shows = reason->geometry().bottom() + 1;
    EXPECT_LE(room - shows, QFontMetrics(countLine->font()).lineSpacing() + 1) << "kept " << room << ", shown " << shows;
    EXPECT_EQ(reason->height(), QFontMetrics(reason->font()).lineSpacing()) << "one line";

    pipeline->pause();
    runTask(std::move(running));
    layOut();
    EXPECT_EQ(reasons(c.get()), (QStringList{QStringLiteral("2 x ") + cut, QStringLiteral("1 x ") + damaged,
                                             QStringLiteral("1 of them needs a password, so trying again cannot help.")}));
    EXPECT_TRUE(shown(test::findByName<QPushButton>(c.get(), QStringLiteral("failed-retry"))));
    library.db().exec("DELETE FROM index_job WHERE state = 'failed'");
    library.db().exec("DELETE FROM file WHERE index_status = 'failed'");
  }
}

// At both text scales the stage rows stand evenly apart while no run is on;
// a run keeps room for the deep bar below "Reading in full", taken where it
// moves nothing under a resting pointer.
TEST_F(IndexLibraryCardTest, TheRowsStandEvenlyApartAndARunKeepsRoomForTheDeepBar) {
  const auto restore = qScopeGuard([] { applyCartolanTheme(1.0); });
  readFile(QStringLiteral("a.txt"));
  library.addFile({.name = QStringLiteral("scan.png"), .state = IndexState::pending});
  script.holdQuick = true;
  for (const qreal scale : {1.0, 1.6}) {
    SCOPED_TRACE(scale);
    auto c = cardWithPointerAway(scale);
    layOut();
    ASSERT_FALSE(shown(c->findChild<ThinProgressBar*>()));
    const QList<int> even = gapsBetweenRows(c.get());
    ASSERT_EQ(even.size(), 3);
    EXPECT_EQ(even, QList<int>(3, even.first())) << "idle";

    // A run started with the pointer away: the bar's room comes with it.
    auto running = pipeline->start();
    ASSERT_TRUE(test::waitUntil([&] { return pipeline->stage().has_value(); }));
    layOut();
    const QList<int> withRoom = gapsBetweenRows(c.get());
    EXPECT_GT(withRoom.last(), even.last()) << "running";
    pipeline->pause();
    runTask(std::move(running));
    layOut();
    EXPECT_EQ(gapsBetweenRows(c.get()), even) << "after the run";

    // A run started with the pointer resting on the card: the bar's room
    // waits until the pointer leaves.
    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), QPointF(c->mapToGlobal(QPoint(20, 20))));
    QCoreApplication::sendEvent(c.get(), &enter);
    auto again = pipeline->start();
    ASSERT_TRUE(test::waitUntil([&] { return pipeline->stage().has_value(); }));
    layOut();
    EXPECT_EQ(gapsBetweenRows(c.get()), even) << "running, the pointer resting";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(c.get(), &leave);
    layOut();
    EXPECT_EQ(gapsBetweenRows(c.get()), withRoom) << "running, the pointer gone";
    pipeline->pause();
    runTask(std::move(again));
  }
}

TEST_F(IndexLibraryCardTest, StepNotificationsReadAtMostEveryTwoSecondsAndPipelineChangesAtOnce) {
  // Three text files waiting for a real quick read, whose progress is the step notifier.
  const qint64 grant = library.grant();
  for (const char* name : {"a.txt", "b.txt", "c.txt"})
    library.addFile({.name = QString::fromLatin1(name), .state = IndexState::pending,
                     .passages = {QStringLiteral("Harbour dues, ledger %1.").arg(QString::fromLatin1(name))},
                     .grant = grant});
  IndexController controller(library.db(), nullptr, nullptr, nullptr, std::make_shared<test::RecordingHost>());
  MergedChanges steps({&controller, nullptr});
  int notifications = 0;
  QObject::connect(&steps, &MergedChanges::changed, [&] { ++notifications; });
  auto c = card(true, false, &steps);
  const std::optional<qint64> firstRead = c->lastRead();
  ASSERT_EQ(firstRead, library.clock.now());
  ASSERT_EQ(c->status().quickWaiting, 3);
  const int redraws = c->redraws();

  // The whole run notifies within the same second: nothing is read or redrawn.
  runTask(controller.startIndexing());
  EXPECT_GE(notifications, 3);
  EXPECT_EQ(c->lastRead(), firstRead);
  EXPECT_EQ(c->redraws(), redraws);
  EXPECT_EQ(c->status().quickWaiting, 3);
  EXPECT_EQ(row(c.get(), "Quick"), "waiting: 3 waiting");

  // 1,999 ms after the read still nothing; at 2,000 ms the next notification reads and redraws.
  library.clock.advance(1999);
  Q_EMIT controller.changed();
  EXPECT_EQ(c->lastRead(), firstRead);
  EXPECT_EQ(c->redraws(), redraws);
  library.clock.advance(1);
  Q_EMIT controller.changed();
  EXPECT_EQ(c->lastRead(), library.clock.now());
  // Read beside the window's thread: the card redraws once the counts came.
  ASSERT_TRUE(test::waitUntil([&] { return !c->readingBeside(); }));
  EXPECT_EQ(c->redraws(), redraws + 1);
  EXPECT_EQ(c->status().quickWaiting, 0);
  EXPECT_EQ(row(c.get(), "Quick"), "done: done");

  // A change of the pipeline reads at once, within the 2 s, and starts them anew.
  library.addFile({.name = QStringLiteral("d.txt"), .state = IndexState::pending, .grant = grant});
  library.clock.advance(500);
  runTask(pipeline->start());
  EXPECT_EQ(c->lastRead(), library.clock.now());
  ASSERT_TRUE(test::waitUntil([&] { return settled(*c); }));
  EXPECT_EQ(c->status().quickWaiting, 1) << "the scripted quick step read nothing";
  library.addFile({.name = QStringLiteral("e.txt"), .state = IndexState::pending, .grant = grant});
  library.clock.advance(1999);
  Q_EMIT controller.changed();
  EXPECT_FALSE(c->readingBeside()) << "within 2 s of the pipeline's read";
  ASSERT_TRUE(test::waitUntil([&] { return settled(*c); }));
  EXPECT_EQ(c->status().quickWaiting, 1) << "within 2 s of the pipeline's read";
}

TEST_F(IndexLibraryCardTest, ARebuildMovesTheListenersToTheNewPipelineAndNotifier) {
  IndexController first(library.db(), nullptr, nullptr, nullptr, std::make_shared<test::RecordingHost>());
  IndexController second(library.db(), nullptr, nullptr, nullptr, std::make_shared<test::RecordingHost>());
  auto c = card(true, false, &first);
  std::unique_ptr<IndexingPipeline> old = std::move(pipeline);
  pipeline = makePipeline();
  library.clock.advance(10000);
  c->rebuild(*pipeline, false, [] {}, true, &second);
  EXPECT_EQ(c->lastRead(), library.clock.now()) << "read, the last read being old";
  ASSERT_TRUE(test::waitUntil([&] { return !c->readingBeside(); }));
  EXPECT_EQ(row(c.get(), "Meaning search"), "needsModel: needs a model");

  library.clock.advance(10000);
  Q_EMIT first.changed();
  script.quickFails = QStringLiteral("Stopped at once.");  // the old run ends before its sync step
  runTask(old->start());
  ASSERT_EQ(old->end(), PipelineEnd::failed);
  script.quickFails.clear();
  EXPECT_EQ(c->lastRead(), library.clock.now() - 10000) << "the old pipeline and notifier are not heard";
  Q_EMIT second.changed();
  EXPECT_EQ(c->lastRead(), library.clock.now());
  ASSERT_TRUE(test::waitUntil([&] { return !c->readingBeside(); }));
  library.clock.advance(10);
  runTask(pipeline->start());
  EXPECT_EQ(c->lastRead(), library.clock.now());
}

}  // namespace
}  // namespace cartolan
