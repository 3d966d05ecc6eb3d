// One run of the library followed on every screen that speaks of it, in the
// program's shell, from its start on the Ask tab's "Index now" to its end by
// itself: the Ask tab, the indexing screen, and File handling's auto-index
// card, quick card, deep card and "Problems and fixes". At each change (the
// run going, paused by the user, resumed as the whole run, ended with files
// waiting for their retry time, and the retry that comes by itself) each
// says the same of the run and counts the same files, and a Start or Resume
// is offered only where something is left that it would read.
//
// The library: a damaged PDF and a text file whose last try failed, both
// waiting for their retry time; a PDF that needs a password; a text file
// past a reader's budget; and two scans whose quick read is held at a gate
// while the screens are looked at.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <memory>

#include "data/failed_reads.h"
#include "data/library_counts.h"
#include "data/number_format.h"
#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "support/fixtures.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/setup_settled.h"
#include "support/test_keyring.h"
#include "support/troubled_library.h"
#include "ui/ask/home_screen.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/next_box.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/run_button.h"
#include "ui/setup/deep_read_panel.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/indexing_screen.h"
#include "ui/setup/setup_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan {
namespace {

using test::findByName;
using test::waitUntil;

std::string texts(QWidget* root) { return test::visibleTexts(root).join(" | ").toStdString(); }

// The text of the widget of that name when it would show, or "<hidden>".
QString shownText(QWidget* root, const QString& name) {
  for (QLabel* label : root->findChildren<QLabel*>(name))
    if (!label->isHidden() && label->isVisibleTo(root)) return label->text();
  return QStringLiteral("<hidden>");
}

// Where the run stands, as every screen is to say it.
enum class Moment { notYet, going, paused, waitingForRetry, ended };

const char* nameOf(Moment run) {
  switch (run) {
    case Moment::notYet: return "before any run";
    case Moment::going: return "going";
    case Moment::paused: return "paused";
    case Moment::waitingForRetry: return "waiting for the retry time";
    case Moment::ended: return "ended";
  }
  return "";
}

// What the library holds, counted here at a still moment.
struct Truth {
  qint64 pending = 0;       // files waiting for the quick read
  qint64 retryLater = 0;    // of those, files waiting for their retry time
  qint64 unreadable = 0;    // files whose quick read failed for good
  qint64 needPassword = 0;  // failed reads that need a password
  qint64 deepLeft = 0;      // quick-read files the deep read may still read
  qint64 problems = 0;      // what "Problems and fixes" counts

  // Files a quick read started now would read.
  qint64 readableNow() const { return pending - retryLater; }
};

class RunAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::TestKeyring::start());
    files = test::addTroubledFiles(library, retryAt);
    // The damaged PDF waits for its retry time too, as the one that failed
    // once in the run before does: its next try fails it for good.
    library.db().execute("UPDATE index_job SET not_before = ? WHERE file_id = ? AND pass = 'A'", retryAt,
                         files.damaged);
    // Two scans after them, held at their pages while the screens are read.
    for (const QString& name : {QStringLiteral("Chart.pdf"), QStringLiteral("Deck.pdf")}) {
      const qint64 id = library.addFile({.name = name, .state = test::IndexState::pending});
      ASSERT_TRUE(test::makeScannedPdf(library.pathOf(id), {QStringLiteral("Harbour lights at night")}));
      library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(id)).size(), id);
      library.db().execute("UPDATE index_job SET priority = 1000 WHERE file_id = ? AND pass = 'A'", id);
    }
    documents->gated = true;
    SettingsRepository(library.db()).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
    controller = std::make_unique<IndexController>(library.db(), documents, nullptr, nullptr, host);
    controller->setClock([this] { return now; });
    ShellParts parts;
    parts.host = host;
    parts.refreshAccount = false;
    parts.documents = [this] { return std::shared_ptr<DocumentSource>(documents); };
    parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
    parts.sync.origin = QStringLiteral("http://127.0.0.1:9");  // nothing answers there
    parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      co_return std::pair(std::optional<QString>(), QStringList());
    };
    shell = new Shell(library.database(), *controller, programPlaces(), parts);
    window.showHome(shell);
    test::showScreen(&window, QSize(560, 2400));
    QCursor::setPos(QPoint(-1000, -1000));
  }

  void TearDown() override {
    documents->gated = false;
    for (const QString& name : documents->opens.keys()) documents->release(name);
    if (shell) shell->stopAll();
    static_cast<void>(QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000));
    window.showHome(new Page);  // the shell goes before the controller
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  Truth truth() {
    sqlite::Connection& db = library.db();
    LibraryCounts counts(db);
    FailedReads failed(db);
    Truth t;
    t.pending = counts.pendingCount();
    t.retryLater = counts.waitingForRetryCount(now);
    t.unreadable = counts.unreadableCount();
    t.needPassword = failed.permanent();
    t.deepLeft = DeepReadPanel::runnableCount(db, nullptr);
    t.problems = failed.retryable() + failed.permanent() + failed.readInPart();
    return t;
  }

  // The Ask tab, once it has counted.
  HomeScreen* ask() {
    shell->showView(ShellView::home);
    auto* home = qobject_cast<HomeScreen*>(shell->screen());
    EXPECT_TRUE(waitUntil([&] { return home && home->isVisible() && home->countsKnown(); }));
    QCoreApplication::processEvents();
    return home;
  }
  // File handling, "Manual index and sync" open.
  SetupScreen* fileHandling() {
    shell->showView(ShellView::setup);
    auto* setup = qobject_cast<SetupScreen*>(shell->screen());
    EXPECT_TRUE(waitUntil([&] { return setup && setup->manualSection()->header()->isVisible(); }));
    if (setup && !setup->manualSection()->isExpanded()) test::click(setup->manualSection()->header());
    QCursor::setPos(QPoint(-1000, -1000));
    return setup;
  }
  QWidget* cardContent(SetupScreen* setup, const QString& title) {
    auto* card = findByName<OpenableCard>(setup, QStringLiteral("card:") + title);
    return card ? card->content() : nullptr;
  }

  // Every screen at one still moment: what it says of the run and what it counts.
  void expectAgreement(Moment run, const Truth& t) {
    SCOPED_TRACE(nameOf(run));
    const bool going = run == Moment::going;

    // The indexing screen beside the shell, following the same controller.
    const QString indexingTitle = shownText(&indexing(), QStringLiteral("indexing-title"));
    switch (run) {
      case Moment::notYet: EXPECT_EQ(indexingTitle, "Ready"); break;
      case Moment::going: EXPECT_EQ(indexingTitle, "Quick indexing your library"); break;
      case Moment::paused: EXPECT_EQ(indexingTitle, "Paused"); break;
      case Moment::waitingForRetry: EXPECT_EQ(indexingTitle, "Waiting to try again"); break;
      case Moment::ended: EXPECT_EQ(indexingTitle, "Quick indexing is done"); break;
    }

    // The Ask tab counts what the library holds, and offers "Index now" only
    // with something a quick read would read, and no run reading it.
    HomeScreen* home = ask();
    ASSERT_NE(home, nullptr);
    EXPECT_TRUE(waitUntil([&] {
      const AskCounts& c = home->counts();
      return home->countsKnown() && c.pending == t.pending && c.waiting == t.retryLater && c.unreadable == t.unreadable;
    })) << "the Ask tab counts " << home->counts().pending << " waiting, " << home->counts().waiting
        << " for their retry, " << home->counts().unreadable << " unreadable";
    QCoreApplication::processEvents();
    EXPECT_EQ(shownText(home, QStringLiteral("stat:Could not be read")),
              t.unreadable > 0 ? formatCount(t.unreadable) : QStringLiteral("<hidden>"));
    EXPECT_EQ(shownText(home, QStringLiteral("stat:Waiting to be indexed")),
              t.pending > 0 ? formatCount(t.pending) : QStringLiteral("<hidden>"));
    const QString pendingText = shownText(home, QStringLiteral("pending-text"));
    if (going) {
      EXPECT_TRUE(pendingText.contains(QStringLiteral("indexing is under way"))) << pendingText.toStdString();
    }
    auto* indexNow = findByName<QPushButton>(home, QStringLiteral("index-now"));
    EXPECT_EQ(indexNow && indexNow->isVisibleTo(home), !going && t.readableNow() > 0) << texts(home);

    // File handling, once what it reads beside the window is in.
    SetupScreen* setup = fileHandling();
    ASSERT_NE(setup, nullptr);
    EXPECT_TRUE(waitUntil([&] { return test::settled(*setup); })) << texts(setup);
    QCoreApplication::processEvents();
    IndexLibraryCard* card = setup->libraryCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->status().quickWaiting, t.pending);
    EXPECT_EQ(card->status().quickRetryWaiting, t.retryLater);
    EXPECT_EQ(card->status().unreadable, t.unreadable);
    EXPECT_EQ(card->status().deepLeft, t.deepLeft);
    // The card says the run goes while it goes, with its Pause, and nothing else.
    auto* pause = findByName<RunButton>(card, QStringLiteral("card-pause"));
    EXPECT_EQ(!pause->isHidden(), going) << texts(card);
    NextBox* next = card->findChild<NextBox*>();
    const QString step = next->text()->text();
    const QString button = next->button()->isHidden() ? QString() : next->button()->text();
    switch (run) {
      case Moment::going:
        EXPECT_EQ(step, "Nothing — you can use Cartolan meanwhile. Search already works on what is read.");
        break;
      case Moment::paused: EXPECT_EQ(step, "Paused by you. Resume when you are ready."); break;
      case Moment::waitingForRetry:
        EXPECT_EQ(step, t.retryLater == 1 ? "Waiting a minute before trying that file again."
                                          : "Waiting a minute before trying those files again.");
        break;
      case Moment::notYet:
      case Moment::ended: break;
    }
    // A button that starts or resumes the run only with something to read.
    if (button == QStringLiteral("Start") || button == QStringLiteral("Resume")) {
      EXPECT_GT(t.readableNow() + t.deepLeft, 0) << step.toStdString() << " / " << button.toStdString();
    }
    // The quick row names the files waiting for their retry apart.
    QStringList quickRow;
    if (t.pending - t.retryLater > 0 || (t.pending > 0 && t.retryLater == 0))
      quickRow << QStringLiteral("%1 waiting").arg(t.pending - t.retryLater);
    if (t.retryLater > 0) quickRow << QStringLiteral("%1 to be tried again").arg(t.retryLater);
    QWidget* quickStage = findByName(card, QStringLiteral("stage:Quick"));
    ASSERT_NE(quickStage, nullptr);
    auto* quickStatus = findByName<QLabel>(quickStage, QStringLiteral("stage-status"));
    ASSERT_NE(quickStatus, nullptr);
    EXPECT_EQ(quickStatus->text(), t.pending == 0 ? QStringLiteral("done") : quickRow.join(QStringLiteral(" · ")));
    EXPECT_EQ(quickStage->property("state").toString(), going ? QStringLiteral("running")
                                                        : t.pending == 0 ? QStringLiteral("done")
                                                                         : QStringLiteral("waiting"));

    // The quick card: running while the quick read runs; Start only with a
    // file it would read.
    QWidget* quick = cardContent(setup, QStringLiteral("Quick indexing"));
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(shownText(quick, QStringLiteral("quick-title")),
              going ? QStringLiteral("Quick indexing your library") : QStringLiteral("Quick indexing"));
    auto* start = findByName<QPushButton>(quick, QStringLiteral("quick-start"));
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->isEnabled(), !going && t.readableNow() > 0) << shownText(quick, "quick-status").toStdString();

    // The deep card: its button only with a file it would read, and no line
    // of an earlier run's counts under the counts of now.
    auto* deep = qobject_cast<DeepReadPanel*>(cardContent(setup, QStringLiteral("Deep indexing")));
    ASSERT_NE(deep, nullptr);
    auto* deepButton = deep->findChild<RunButton*>();
    if (!deep->busy()) {
      EXPECT_EQ(!deepButton->isHidden(), t.readableNow() + t.deepLeft > 0) << texts(deep);
    }
    for (const QString& line : test::visibleTexts(deep))
      EXPECT_FALSE(line.contains(QStringLiteral("Nothing is left to read in full")) ||
                   line.startsWith(QStringLiteral("Finished")) || line.startsWith(QStringLiteral("Stopped")))
          << line.toStdString();

    // "Problems and fixes" counts the failed reads the card lists.
    EXPECT_EQ(setup->problemsCount(), t.problems);
  }

  IndexingScreen& indexing() {
    if (!m_indexing) {
      m_indexing = std::make_unique<IndexingScreen>(*controller, [] {}, [] {}, [this] { return now; });
      test::showScreen(m_indexing.get());
    }
    return *m_indexing;
  }

  // Waits until every file but the held scans is dealt with and a scan is held.
  void waitForTheScanHeld() {
    ASSERT_TRUE(waitUntil([&] {
      return documents->waiting > 0 && controller->progress().phase == IndexPhase::indexing &&
             library.db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state = 'running'") == 1;
    }, 60000));
  }

  const qint64 start = QDateTime::currentMSecsSinceEpoch();
  const qint64 retryAt = start + 3600 * 1000;
  qint64 now = start;
  test::LibraryFixture library;
  test::TroubledFiles files;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
  std::shared_ptr<test::GatedDocuments> documents = std::make_shared<test::GatedDocuments>();
  std::unique_ptr<IndexController> controller;
  MainWindow window;
  QPointer<Shell> shell;
  std::unique_ptr<IndexingScreen> m_indexing;
};

TEST_F(RunAgreementTest, EveryScreenSaysTheSameOfTheRunAtEveryChange) {
  // Before any run: nothing goes; the Ask tab offers "Index now".
  ASSERT_EQ(shell->view(), ShellView::home);
  expectAgreement(Moment::notYet, truth());
  HomeScreen* home = ask();
  ASSERT_NE(home, nullptr);
  // The two files waiting for their retry time are not said to be unreadable:
  // only the PDF that needs a password is, and no try can help it.
  EXPECT_EQ(shownText(home, QStringLiteral("unreadable-text")), "<hidden>");

  // "Index now" on the Ask tab: the quick read, followed on the indexing
  // view, whose way back leads to the Ask tab.
  auto* indexNow = findByName<QPushButton>(home, QStringLiteral("index-now"));
  ASSERT_TRUE(indexNow && indexNow->isVisible()) << texts(home);
  test::click(indexNow);
  ASSERT_EQ(shell->view(), ShellView::indexing);
  waitForTheScanHeld();
  auto* view = qobject_cast<IndexingScreen*>(shell->screen());
  ASSERT_NE(view, nullptr);
  EXPECT_NE(test::findByText(view, QStringLiteral("1 read this time · 1 unreadable")), nullptr)
      << "the long file read, the locked PDF failed: nothing of earlier runs\n" << texts(view);
  test::click(view->appBar()->backButton());
  EXPECT_EQ(shell->view(), ShellView::home) << "back where the run was started";
  expectAgreement(Moment::going, truth());
  home = ask();
  EXPECT_EQ(shownText(home, QStringLiteral("unreadable-text")),
            "1 file could not be read: it needs a password, so trying again cannot help. File handling says which.");

  // Paused from File handling's card: the run ends paused, with one scan left.
  SetupScreen* setup = fileHandling();
  ASSERT_TRUE(waitUntil([&] { return test::settled(*setup); }));
  auto* pause = findByName<RunButton>(setup->libraryCard(), QStringLiteral("card-pause"));
  ASSERT_TRUE(pause && pause->isVisible()) << texts(setup->libraryCard());
  test::click(pause);
  ASSERT_TRUE(controller->stopRequested());
  documents->release(QStringLiteral("Chart.pdf"));
  ASSERT_TRUE(waitUntil([&] { return controller->progress().phase == IndexPhase::paused && shell->isIdle(); }, 60000));
  expectAgreement(Moment::paused, truth());

  // Resumed from the card: the whole run, its quick read held at the scan left.
  setup = fileHandling();
  ASSERT_TRUE(waitUntil([&] { return test::settled(*setup); }));
  NextBox* next = setup->libraryCard()->findChild<NextBox*>();
  ASSERT_EQ(next->button()->text(), "Resume");
  test::click(next->button());
  ASSERT_TRUE(waitUntil([&] { return shell->pipeline().stage() == IndexingStage::quick; }));
  waitForTheScanHeld();
  {
    const Truth t = truth();
    setup = fileHandling();
    ASSERT_TRUE(waitUntil([&] { return test::settled(*setup); }));
    EXPECT_EQ(shownText(setup->libraryCard(), QStringLiteral("card-title")), "Indexing and syncing");
    expectAgreement(Moment::going, t);
  }

  // The run goes to its end by itself: the two files waiting for their retry
  // time are left, and nothing a run could read now.
  documents->gated = false;
  documents->render = test::GatedDocuments::Render::real;
  for (const QString& name : documents->opens.keys()) documents->release(name);
  ASSERT_TRUE(waitUntil([&] { return !shell->pipeline().stage() && shell->isIdle(); }, 120000));
  {
    const Truth t = truth();
    ASSERT_EQ(t.retryLater, 2);
    ASSERT_EQ(t.readableNow(), 0);
    expectAgreement(Moment::waitingForRetry, t);
  }
  home = ask();
  EXPECT_EQ(shownText(home, QStringLiteral("pending-text")),
            "2 files wait to be tried again in a minute: the last tries to read them failed. File handling says why.");
  EXPECT_EQ(shownText(home, QStringLiteral("unreadable-text")),
            "1 file could not be read: it needs a password, so trying again cannot help. File handling says which.");
  auto* open = findByName<QPushButton>(home, QStringLiteral("open-file-handling"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), "Open File handling");
  setup = fileHandling();
  ASSERT_TRUE(waitUntil([&] { return test::settled(*setup); }));
  EXPECT_EQ(shownText(cardContent(setup, QStringLiteral("Quick indexing")), QStringLiteral("quick-status")),
            "2 files to be tried again");

  // The retry time comes: the controller tries the two files again by
  // itself, with no run of the pipeline; the damaged PDF fails for good and
  // the text file is read. Every screen says so, with nobody touching them.
  now = retryAt;
  ASSERT_TRUE(controller->retryTimer().isActive());
  const_cast<QTimer&>(controller->retryTimer()).start(0);
  ASSERT_TRUE(waitUntil([&] {
    return library.db().queryInteger("SELECT count(*) FROM index_job WHERE pass = 'A' AND state IN ('queued', 'running')") ==
               0 &&
           controller->progress().phase != IndexPhase::indexing && shell->isIdle();
  }, 60000));
  {
    const Truth t = truth();
    ASSERT_EQ(t.unreadable, 2);
    ASSERT_EQ(t.pending, 0);
    // The card was made before the retry and saw it only through the
    // notifications of the quick read: it reads what that read left.
    setup = qobject_cast<SetupScreen*>(shell->screen());
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(waitUntil([&] { return test::settled(*setup); }));
    EXPECT_EQ(setup->libraryCard()->status().unreadable, 2);
    EXPECT_EQ(setup->libraryCard()->status().quickWaiting, 0);
    expectAgreement(Moment::ended, t);
  }
  home = ask();
  EXPECT_EQ(shownText(home, QStringLiteral("unreadable-text")),
            "2 files could not be read. Indexing will not try them again on its own — File handling says why, and can "
            "try again all but the 1 that needs a password.");
  EXPECT_EQ(shownText(home, QStringLiteral("pending-text")), "<hidden>");
}

}  // namespace
}  // namespace cartolan
