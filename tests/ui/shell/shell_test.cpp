// The shell over a real library, with stand-ins in its places: the first view
// and the back targets, the way forward emptied on every change of view, one
// deep read at a time, the meaning pass without a model, and the model
// download page that lets a run waiting for the model carry on.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

#include <signal.h>
#include <unistd.h>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/sqlite/transaction.h"
#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/pass_b_runner.h"
#include "model/sign_in_flow.h"
#include "model/sign_in_redirect.h"
#include "model/vantorel_account.h"
#include "support/child_test_run.h"
#include "support/fixtures.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/statement_log.h"
#include "support/test_keyring.h"
#include "ui/setup/account_screen.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/redo_history.h"
#include "ui/shell/main_window.h"
#include "ui/kit/navigator.h"
#include "ui/shell/shell.h"

namespace cartolan {
namespace {

using test::IndexState;
using test::runTask;

// A place that names what it was made for.
QWidget* standIn(const QString& name) {
  // The widget has no parent here; it is handed to the shell, which puts it on show. Its object
  // name is what `screenName()` reads to tell which place was built.
  auto* widget = new QWidget;
  widget->setObjectName(QStringLiteral("stand-in:") + name);
  return widget;
}

// A test first prepares `library`, and `documents` if it needs them, then calls `openShell()`.
// `modelFile` may change later as well, since it is read at each lookup.
class ShellTest : public ::testing::Test {
 protected:
  // The shell as the window's one page, over the library as it is now.
  Shell& openShell() {
    // The controller works on the same database as the shell, and it is made anew for each shell
    // from what the library holds at that moment.
    controller = std::make_unique<IndexController>(library.db(), nullptr, nullptr, nullptr, host);
    ShellPlaces places;
    places.home = [](const HomeArguments&) { return standIn(QStringLiteral("home")); };
    // The setup place keeps the callbacks it is given, so that a test can later press "back" or
    // open the download page just as the real screen would.
    places.setup = [this](const SetupArguments& a) {
      setupBack = a.back;
      openFromSetup = a.openModelDownload;
      return standIn(QStringLiteral("setup"));
    };
    places.indexing = [](const IndexingArguments&) { return standIn(QStringLiteral("indexing")); };
    places.settings = [](const SettingsArguments&) { return standIn(QStringLiteral("settings")); };
    // Notes the title and the label of the back button for the test, then gives an empty page that
    // can be closed or popped like the real one.
    places.modelDownload = [this](const ModelDownloadArguments& a) -> Page* {
      downloads << a.title + QStringLiteral(" / ") + a.backLabel;
      auto* page = new Page;
      page->setObjectName(QStringLiteral("download"));
      return page;
    };
    ShellParts parts;
    // Answers with whatever `modelFile` holds when the shell asks. A test can therefore let the
    // model appear while the shell is running, as a finished download does.
    parts.locateModel = [this]() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
      ++lookups;
      co_return std::pair(modelFile, QStringList{QStringLiteral("/home/u/.local/share/Cartolan/models/embed.onnx: not there"),
                                                 QStringLiteral("/srv/models/embed.onnx: not there")});
    };
    parts.host = host;
    // Nothing is asked of the account service at the start, so a test begins without a request
    // under way.
    parts.refreshAccount = false;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns the shell.
    EXPECT_TRUE(test::TestKeyring::start());
    // A fresh service name for each shell keeps what one test stores in the keyring out of the
    // next.
    parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
    parts.sync.origin = QStringLiteral("http://127.0.0.1:9");  // nothing answers there
    // The source is handed over only here, so a test has to set `documents` before it opens the
    // shell; otherwise the part stays unset.
    if (documents) parts.documents = [this] { return std::shared_ptr<DocumentSource>(documents); };
    shell = new Shell(library.database(), *controller, places, parts);
    // From here on the window holds the shell as its page. The QPointer beside it only watches and
    // becomes null when the shell is deleted.
    window.showHome(shell);
    return *shell;
  }

  // The order matters: stop the runs, wait until the shell is idle, then take it out of the
  // window. A run still going would otherwise reach for the controller and the library while they
  // are being destroyed.
  void TearDown() override {
    if (shell) shell->stopAll();
    (void)QTest::qWaitFor([this] { return !shell || shell->isIdle(); }, 60000);
    window.showHome(new Page);  // the shell goes before the controller
    // Runs the deletions queued with `deleteLater()` now. No event loop turns between here and the
    // end of the fixture, so a shell left in the queue would outlive the controller it refers to.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QString screenName() const { return shell->screen()->objectName(); }

  // Declared first and therefore destroyed last: the controller and the window below both work on
  // this database.
  test::LibraryFixture library;
  std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
  std::unique_ptr<IndexController> controller;
  MainWindow window;
  // Null in a test that never opened a shell, which is why `TearDown()` asks before it uses it.
  QPointer<Shell> shell;
  std::shared_ptr<test::GatedDocuments> documents;
  // Empty means that no model is found. A path is given to the shell as it is, whether or not a
  // file lies there.
  std::optional<QString> modelFile;
  int lookups = 0;
  QStringList downloads;
  // A function that returns a function: the outer call asks what "back" means at this moment, the
  // inner one does it. An empty inner function means that there is no way back.
  std::function<std::function<void()>()> setupBack;
  OpenModelDownload openFromSetup;
};

TEST_F(ShellTest, ANewLibraryOpensOnSetupWithoutABackTargetUntilAFileIsIndexed) {
  Shell& shell = openShell();
  EXPECT_EQ(shell.view(), ShellView::setup);
  EXPECT_EQ(screenName(), QStringLiteral("stand-in:setup"));
  EXPECT_EQ(shell.backTarget(), std::nullopt);
  EXPECT_EQ(setupBack(), nullptr) << "the setup screen gets no back";
  // `maybePop()` returns false when nothing was popped. With no back target, the shell leaves the
  // request to the navigator, whose only page is the shell itself.
  EXPECT_FALSE(window.navigator()->maybePop()) << "the back goes to the navigator, which has nothing below";
  EXPECT_EQ(shell.view(), ShellView::setup);

  // Read as a run reads it: the run's notice tells the shell.
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  // `addFile()` writes straight to the database, so the controller has noticed nothing. The signal
  // is sent by hand in its place.
  Q_EMIT controller->changed();
  EXPECT_EQ(shell.backTarget(), ShellView::settings);
  ASSERT_NE(setupBack(), nullptr);
  // The first call fetches the action as it is now, the second carries it out.
  setupBack()();
  EXPECT_EQ(shell.view(), ShellView::settings);
}

TEST_F(ShellTest, AFolderWhoseRemovalACloseCutShortGoesOnceTheWindowShows) {
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  // A second folder beside the default one that takes the first file, so the test can show that
  // only the marked one goes.
  const qint64 old = library.grant(QStringLiteral("Old"));
  library.addFile({.name = QStringLiteral("Berth.txt"), .passages = {QStringLiteral("harbour")}, .grant = old});
  // What a close in the middle of its removal left: out of view, still there.
  FileRepository(library.db()).markForRemoval(old);
  // Counts in the search index itself and not through a search, because a folder out of view is
  // hidden from searches while its rows are still there.
  const auto matches = [&](const char* word) {
    return library.db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH ?", QString::fromLatin1(word));
  };
  // Marking alone must leave the rows in the index. If it removed them, the wait below would prove
  // nothing about the start.
  ASSERT_EQ(matches("harbour"), 1);
  openShell();
  // The removal is taken up once the window is on the screen, so the test has to show it and then
  // wait while events are handled.
  test::showScreen(&window);
  ASSERT_TRUE(test::waitUntil([&] { return !FileRepository::removalsLeft(library.db()); }));
  // The three checks go over the folder, its files and its search rows, since each lies in a table
  // of its own.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM folder_grant WHERE id = ?", old), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = ?", old), 0);
  EXPECT_EQ(matches("harbour"), 0);
  EXPECT_EQ(matches("north"), 1) << "the other folder is whole";
}

// --- A removal killed

// Where the child below is killed: after that many slices of the removal;
// 0: once the removal is done, before its upkeep; -1: in its upkeep, after
// one step that gave pages back.
constexpr const char* kKilledRemoval = "CARTOLAN_KILLED_REMOVAL";  // "<slices>|<library path>"

// The child: the removal of the folders marked for removal in the library
// it is given, as a start finishes it, killed where it is told.
TEST(RemovalKilled, DISABLED_Child) {
  const QString spec = qEnvironmentVariable(kKilledRemoval);
  // The text is split at the first bar only, so a bar in the path does no harm. A missing bar
  // gives -1 and a missing number gives 0, and both stop the child here.
  const qsizetype bar = spec.indexOf(QLatin1Char('|'));
  ASSERT_GT(bar, 0);
  const int killAfter = spec.left(bar).toInt();
  CartolanDatabase database = CartolanDatabase::open(spec.mid(bar + 1));
  int slices = 0;
  // The callback counts slices from 1. With 4 the process dies in the fourth call; with 0 or -1
  // the count never matches and the removal runs to its end.
  FileRepository::finishRemovals(database.connection(), [&] {
    // SIGKILL cannot be caught: no destructor runs and the database is not closed. Only what was
    // already committed is left for the next start.
    if (++slices == killAfter) ::kill(::getpid(), SIGKILL);
  });
  // Gives back at most 16 free pages, so the kill that follows finds the upkeep begun but, in a
  // library of this size, far from done.
  if (killAfter < 0) database.connection().exec("PRAGMA incremental_vacuum(16)");
  ::kill(::getpid(), SIGKILL);
}

// The parameter is the point of the kill, handed to the child as it stands. The fixture is the
// shell's, so the next start is a real one.
class RemovalKilledTest : public ShellTest, public ::testing::WithParamInterface<int> {};

TEST_P(RemovalKilledTest, TheNextStartFinishesTheRemovalAndGivesTheFreePagesBack) {
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  const qint64 old = library.grant(QStringLiteral("Old"));
  // Passages of 60 words of a vocabulary of 4,000: a search index of some size.
  std::mt19937 random(7);
  // 120 files of 25 passages make 3,000 passages of 61 words each. The fixed seed above gives the
  // same words on each run, so the number of slices and free pages does not drift between runs.
  for (int f = 0; f < 120; ++f) {
    QStringList passages;
    for (int p = 0; p < 25; ++p) {
      // Each passage begins with this word, so one query at the end can tell whether any row of
      // the folder was left in the index.
      QString text = QStringLiteral("harbour");
      for (int w = 0; w < 60; ++w) text += QStringLiteral(" w%1").arg(std::uniform_int_distribution<int>(0, 3999)(random));
      passages << text;
    }
    library.addFile({.name = QStringLiteral("berth%1.txt").arg(f), .passages = passages, .grant = old});
  }
  FileRepository(library.db()).markForRemoval(old);
  const QString path = library.db().fileName();
  // A second process of the test program opens the same database file and dies in it. For the
  // first parameter the text it gets is "4|" and the path.
  const test::ChildTestRun run = test::runChildTest(QStringLiteral("RemovalKilled.DISABLED_Child"),
                                                    QString::fromLatin1(kKilledRemoval),
                                                    QStringLiteral("%1|%2").arg(GetParam()).arg(path));
  ASSERT_TRUE(run.ended) << run.output.toStdString();
  // Qt reports a process ended by a signal as a crash. A normal exit would mean that the child
  // stopped at an assertion and never reached the kill.
  ASSERT_EQ(run.status, QProcess::CrashExit) << "the child was not killed: " << run.output.toStdString();
  // Both numbers are asked for again at each call, because they change while the wait below is
  // going on.
  const auto freePages = [&] { return library.db().queryInteger("PRAGMA freelist_count"); };
  const auto pages = [&] { return library.db().queryInteger("PRAGMA page_count"); };
  // After 4 slices the folder is still marked. With 0 and -1 its removal is complete, and only the
  // free pages are left for the next start.
  ASSERT_EQ(FileRepository::removalsLeft(library.db()), GetParam() > 0);
  if (GetParam() <= 0) {
    // At least a tenth of the file has to be free before the start: of 1,000 pages, 100 or more.
    // Below, the start must bring the share under that same tenth.
    ASSERT_GE(freePages() * 10, pages()) << "the removal left pages to give back";
  }

  openShell();
  // This start is given no hint that the last one was killed; what it has to do can be read from
  // the library alone.
  test::showScreen(&window);
  EXPECT_TRUE(test::waitUntil([&] { return !FileRepository::removalsLeft(library.db()); }));
  EXPECT_TRUE(test::waitUntil([&] { return freePages() * 10 < pages(); }))
      << freePages() << " of " << pages() << " pages free";
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE folder_grant_id = ?", old), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'north'"), 1);
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'harbour'"), 0);
}

INSTANTIATE_TEST_SUITE_P(InTheRemovalBeforeItsUpkeepAndInIt, RemovalKilledTest, ::testing::Values(4, 0, -1));

TEST_F(ShellTest, WhatAStoreCutShortLeftGoesBesideTheWindowOnceItShows) {
  const qint64 file = library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  // What a kill in the middle of a big store left: its search rows, under
  // ids set aside, found by no search.
  constexpr qint64 kFirst = 900000;
  // The rows take the ids 900000 to 900699, far above those of the one real passage, so the two
  // cannot collide.
  constexpr qint64 kRows = 700;
  {
    // All the rows and their record go in with one commit, and the write lock is taken at the
    // start, so no reader sees rows without the record that names them.
    sqlite::Transaction transaction(library.db(), sqlite::Transaction::Kind::Immediate);
    for (qint64 i = 0; i < kRows; ++i)
      library.db().execute("INSERT INTO chunk_fts (rowid, text) VALUES (?, ?)", kFirst + i,
                           QStringLiteral("stray harbour%1").arg(i));
    // The record tells the cleaning where the rows begin and how many there are. All 700 count as
    // written, so each one has to be removed.
    library.db().execute("INSERT INTO chunk_staged (first_id, file_id, count, written) VALUES (?, ?, ?, ?)", kFirst,
                         file, kRows, kRows);
    transaction.commit();
  }
  const auto strays = [&] { return library.db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'stray'"); };
  ASSERT_EQ(strays(), kRows);
  // The log begins after the rows are in place and listens to the window's connection, so it holds
  // what the shell runs there and nothing of the preparation.
  const test::StatementLog log(library.db());
  openShell();
  test::showScreen(&window);
  ASSERT_TRUE(test::waitUntil([&] { return !CartolanDatabase::storesLeftRows(library.db()); }));
  // The word "stray" stands only in the rows left over, while "north" stands in the real passage,
  // which has to survive the cleaning.
  EXPECT_EQ(strays(), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM chunk_fts WHERE chunk_fts MATCH 'north'"), 1);
  // The rows are gone, yet no delete from the index was seen on this connection: the work was done
  // on another one, and the window did not have to wait for it.
  for (const QString& statement : log.statements())
    EXPECT_FALSE(statement.contains(QStringLiteral("DELETE FROM chunk_fts"))) << statement.toStdString();
}

TEST_F(ShellTest, TheStartsHousekeepingIsWrittenBesideTheWindowAndARunAskedMeanwhileWaitsForIt) {
  // The three files stand for three states: one read, one failed and one that has had its quick
  // read and waits for the deep one.
  library.addFile({.name = QStringLiteral("read.txt"), .passages = {QStringLiteral("The lighthouse keepers climb.")}});
  const qint64 failed = library.addFile({.name = QStringLiteral("tides.txt"), .state = IndexState::failed,
                                         .passages = {QStringLiteral("Tide tables for the northern harbour.")}});
  const qint64 deep = library.addFile(
      {.name = QStringLiteral("atlas.txt"), .state = IndexState::quickRead, .passages = {QStringLiteral("North")}});
  // A deep read the program died in, and a build that has not queued its
  // failed reads again: what the housekeeping after the first frame settles.
  library.db().execute("UPDATE index_job SET state = 'running', attempts = 1 WHERE file_id = ? AND pass = 'B'", deep);
  // Paused by the user: nothing starts by itself, only the run asked for below.
  SettingsRepository(library.db()).setFlag(IndexingPipeline::kPausedByYouKey, true);
  // A job still marked as running although no run exists is what a killed program leaves. The
  // count goes from 1 to 0 when the housekeeping settles it.
  const auto running = [&] { return library.db().queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"); };
  // The setting names the build that last queued the failed reads again. It is empty until the
  // housekeeping has done so for this build.
  const auto requeuedFor = [&] { return SettingsRepository(library.db()).text(QStringLiteral("requeued_for_build")); };
  Shell& shell = openShell();
  // The task is started inside the block and awaited after it, so it needs a place that outlives
  // the block and can be filled later.
  std::optional<QCoro::Task<>> asked;
  {
    // The workers' write turn is taken elsewhere: what is written beside
    // waits for it, the window does not.
    const std::lock_guard turn(CartolanDatabase::workerWriteTurn());
    test::showScreen(&window);
    // Events are handled for 300 ms with the turn held. Housekeeping on the window's own
    // connection would not wait for the turn and would show in the two checks below.
    QTest::qWait(300);
    EXPECT_EQ(running(), 1) << "settled on the window's connection";
    EXPECT_EQ(requeuedFor(), std::nullopt) << "requeued on the window's connection";
    // A QCoro task starts at once and runs to its first suspension, so the run counts as asked for
    // here although nobody awaits it yet.
    asked.emplace(shell.startPassA());
    QTest::qWait(100);
    // The view changes at once, so the user sees that the request was taken, while the controller
    // stays idle until the housekeeping is done.
    EXPECT_EQ(shell.view(), ShellView::indexing);
    EXPECT_EQ(controller->progress().phase, IndexPhase::idle) << "the run asked for did not wait for the housekeeping";
  }
  // Awaited only after the lock is released. Inside the block the housekeeping could not get its
  // turn, and the run waiting for it would not end.
  runTask(std::move(*asked));
  EXPECT_EQ(running(), 0);
  EXPECT_EQ(requeuedFor(), QString::fromLatin1(kBuildIdentity));
  // The file started as failed, so this state can only be reached if it was queued again before
  // the run looked for work.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE id = ? AND index_status IN ('passA', 'indexed')",
                                      failed),
            1)
      << "the run read the file the housekeeping queued again";
}

TEST_F(ShellTest, AnIndexingRunCountsWhatItLeftAndWhatIsLeftBesideTheWindow) {
  // One file waits for the quick read and one for the deep read, so a single run has something to
  // do in both steps.
  library.addFile({.name = QStringLiteral("waiting.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Roses and tulips grow beside the old stone wall.")}});
  const qint64 deep = library.addFile({.name = QStringLiteral("atlas.pdf"), .state = IndexState::quickRead,
                                       .passages = {QStringLiteral("Harbour lights")}, .pages = 1});
  // Puts a real PDF of one page where the library expects the file; the size in the database is
  // then set to that of the file just written.
  ASSERT_TRUE(test::makePdf(library.pathOf(deep), {QStringLiteral("Harbour lights at night")}));
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(deep)).size(), deep);
  // A deep read the program died in: the deep read settles it as it starts.
  library.db().execute("UPDATE index_job SET state = 'running', attempts = 1 WHERE file_id = ? AND pass = 'B'", deep);
  // A model that cannot be opened: the meaning step ends at once, and the
  // run looks for work left.
  modelFile = library.root() + QStringLiteral("/broken.onnx");
  QFile broken(*modelFile);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a model");
  broken.close();
  Shell& shell = openShell();

  // Each goes over the library's files or jobs: none runs on the window's
  // connection. (The deep read's queue and the count of files waiting for
  // Quick before it are read as the deep read starts, on the window's thread.)
  const QStringList besideOnly = {
      QStringLiteral("COALESCE(SUM(f.page_count - f.deep_pages), 0)"),  // what the deep read left, at its end
      QStringLiteral("AND j.attempts >= ?"),                             // what it set aside
      QStringLiteral("NOT EXISTS (SELECT 1 FROM file_vec v"),            // the meaning vectors left
  };
  // The log is set up after the shell is open, so it holds the statements of this run on the
  // window's connection and not those of the start.
  const test::StatementLog log(library.db());
  runTask(shell.pipeline().start());
  EXPECT_NE(shell.pipeline().end(), PipelineEnd::failed) << shell.pipeline().failureText().value_or(QString()).toStdString();
  EXPECT_TRUE(shell.meaningMessage().has_value()) << "the meaning step ran, and then the look for work left";
  // This and the next checks show that both reads did their work. Without them, the empty list at
  // the end could also mean that a step had not run at all.
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM file WHERE index_status = 'pending'"), 0);
  EXPECT_EQ(library.db().queryInteger("SELECT index_status = 'indexed' FROM file WHERE id = ?", deep), 1)
      << "the PDF was read in full";
  EXPECT_EQ(library.db().queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"), 0);
  ASSERT_TRUE(shell.deepRunner());
  EXPECT_EQ(shell.deepRunner()->progress().message, QStringLiteral("Finished — every page read."));
  // The statements are recognised by pieces of their SQL. Whoever rewords one of those queries has
  // to change its piece in the list too, or the check no longer finds it.
  QStringList found;
  for (const QString& statement : log.statements())
    for (const QString& part : besideOnly)
      if (statement.contains(part)) found << statement;
  // Comparing the joined text with an empty one prints the offending statements when the test
  // fails, where a bare count would not name them.
  EXPECT_EQ(found.join(QLatin1Char('\n')).toStdString(), "");
}

TEST_F(ShellTest, TheMouseBackButtonFollowsTheBackTargets) {
  // With one file already read the shell opens on home and not on setup.
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  Shell& shell = openShell();
  ASSERT_EQ(shell.view(), ShellView::home);
  test::showScreen(&window);
  const QPoint middle = window.rect().center();
  // The click goes to the native window and not to a widget, so it takes the way a real one does.
  // That window exists only once it is shown, hence the call to `showScreen()` before.
  auto back = [&] { QTest::mouseClick(window.windowHandle(), Qt::BackButton, Qt::NoModifier, middle); };

  struct Case {
    ShellView from;
    ShellView to;
  };
  // Each case sets its own starting view, so none depends on the one before. Home is its own
  // target: there is nothing behind it, and the click must change nothing.
  for (const Case c : {Case{ShellView::settings, ShellView::home}, Case{ShellView::indexing, ShellView::setup},
                       Case{ShellView::setup, ShellView::settings}, Case{ShellView::home, ShellView::home}}) {
    shell.showView(c.from);
    back();
    EXPECT_EQ(shell.view(), c.to) << "from " << int(c.from);
    EXPECT_EQ(window.navigator()->depth(), 1) << "the shell stays the navigator's page";
  }
  EXPECT_EQ(screenName(), QStringLiteral("stand-in:home"));
}

TEST_F(ShellTest, EveryChangeOfViewEmptiesTheWayForward) {
  library.addFile({.name = QStringLiteral("Atlas.txt"), .passages = {QStringLiteral("North")}});
  Shell& shell = openShell();
  Navigator* navigator = window.navigator();
  // Opens a page and goes back from it, which leaves it parked as the one step forward. Each use
  // starts from an empty history, or the count would not be 1.
  auto parkOnePage = [&] {
    navigator->open(Route::page(QStringLiteral("search"), [] { return new Page; }));
    navigator->maybePop();
    ASSERT_EQ(window.scope()->history()->parkedCount(), 1);
  };
  parkOnePage();
  shell.showView(ShellView::settings);
  EXPECT_EQ(window.scope()->history()->parkedCount(), 0);
  parkOnePage();
  // The shell is on settings already, so this is no change of view, and the parked page has to
  // stay.
  shell.showView(ShellView::settings);
  EXPECT_EQ(window.scope()->history()->parkedCount(), 1) << "no change, nothing forgotten";
  navigator->maybePop();  // the shell's own back: settings to home
  EXPECT_EQ(window.scope()->history()->parkedCount(), 0);
}

TEST_F(ShellTest, TwoDeepReadsAtOnceShareOneRunnerAndItsOutcome) {
  const qint64 scan = library.addFile({.name = QStringLiteral("scan.pdf"), .state = IndexState::quickRead, .pages = 1});
  // The library gets a real file for its entry, with the size recorded below, so that the deep
  // read has a page to work on.
  ASSERT_TRUE(test::makeScannedPdf(library.pathOf(scan), {QStringLiteral("Harbour lights at night")}));
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(scan)).size(), scan);
  documents = std::make_shared<test::GatedDocuments>();
  // With the gate shut, the read stops at the document until `release()` names the file. This
  // holds the first run still while the second is asked for.
  documents->gated = true;
  documents->render = test::GatedDocuments::Render::none;
  Shell& shell = openShell();

  auto first = shell.runDeep();
  // Only when the document is being waited for is the first run surely under way with its runner
  // made; asked for earlier, the second might not meet a running one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return documents->waiting > 0; }, 60000));
  PassBRunner* runner = shell.deepRunner();
  ASSERT_NE(runner, nullptr);
  // The second call must join the run in progress. Both tasks are kept and awaited after the
  // release, since neither can finish before it.
  auto second = shell.runDeep();
  EXPECT_EQ(shell.deepRunner(), runner);
  documents->release(QStringLiteral("scan.pdf"));
  EXPECT_TRUE(runTask(std::move(first)));
  EXPECT_TRUE(runTask(std::move(second))) << "the second reports the first run's outcome";
  EXPECT_EQ(shell.deepRunner(), runner);
  EXPECT_TRUE(shell.findChildren<PassBRunner*>().isEmpty()) << "no other runner was made";
  // One opening for two requests shows that the file was read once and not once for each caller.
  EXPECT_EQ(documents->opens.value(QStringLiteral("scan.pdf")), 1);

  // The first run is over by now, so this is a new read and not one that joins. An explicit null
  // asks for the same as no argument: the whole library.
  EXPECT_TRUE(runTask(shell.runDeep(nullptr)));
  EXPECT_EQ(shell.deepRunner(), runner) << "a second deep read of the whole library keeps its runner";
}

TEST_F(ShellTest, AMeaningPassWithoutTheModelSaysWhatIsMissingAndReportsSuccess) {
  // `modelFile` is still empty, so the lookup finds nothing. A missing model must not count as a
  // failure, because the caller would otherwise treat the whole run as failed.
  Shell& shell = openShell();
  // The places searched go to the program's log, not to the user.
  EXPECT_TRUE(runTask(shell.runPassC()));
  EXPECT_EQ(shell.meaningMessage(), QStringLiteral("No embedding model on this device."));
  // No model means that no runner was made: the pass ended before it got that far.
  EXPECT_EQ(shell.meaningRunner(), nullptr);

  // A model file that cannot be opened: its error becomes the message, still a success.
  modelFile = library.root() + QStringLiteral("/broken.onnx");
  // The file exists and can be read but holds no model, so the pass gets past the lookup and fails
  // on opening it.
  QFile broken(*modelFile);
  ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
  broken.write("not a model");
  broken.close();
  // The same shell is used again. The lookup runs anew for each pass, so the file set in between
  // is found without a restart.
  EXPECT_TRUE(runTask(shell.runPassC()));
  ASSERT_TRUE(shell.meaningMessage().has_value());
  // The wording of the error comes from the code that opens the model, so the test only makes sure
  // that it is not the message for a missing one.
  EXPECT_FALSE(shell.meaningMessage()->startsWith(QStringLiteral("No embedding model"))) << shell.meaningMessage()->toStdString();
}

TEST_F(ShellTest, ClosingTheDownloadPageWithTheModelNowPresentResumesARunThatNeededIt) {
  Shell& shell = openShell();
  runTask(shell.checkModel());
  EXPECT_FALSE(shell.modelPresent());
  runTask(shell.pipeline().start());
  // Without a model the run stops and says so, as an end of its own rather than a failure. This is
  // the state that the return from the download page looks for.
  ASSERT_EQ(shell.pipeline().end(), PipelineEnd::needsModel);
  // The wish for a run is kept in the settings, so it is still known after the run has stopped.
  ASSERT_TRUE(SettingsRepository(library.db()).flag(IndexingPipeline::kWantedKey, false));

  // The callback comes from the setup place, so the page is opened the way the user would open it
  // there. Its task stays open while the page does.
  auto opening = openFromSetup();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.navigator()->depth() == 2; }, 60000));
  EXPECT_EQ(downloads, QStringList{QStringLiteral("Meaning search / Back to indexing")});
  // Only the answer of the lookup changes; no file is written. The resumed run therefore takes the
  // model for present and gets as far as opening it.
  modelFile = library.root() + QStringLiteral("/embed.onnx");  // the download finished
  window.navigator()->topPage()->close();
  // The page is closed first and the task awaited after it; the other way round the test would
  // wait for a page that nobody closes.
  runTask(std::move(opening));
  EXPECT_TRUE(shell.modelPresent());
  // Both parts are needed: the end must no longer ask for the model, and no stage may be running,
  // or the checks below could look at a run that is only half done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shell.pipeline().end() != PipelineEnd::needsModel && !shell.pipeline().stage(); },
                              60000));
  EXPECT_TRUE(shell.pipeline().automatic()) << "the run carried on by itself";
  ASSERT_TRUE(shell.meaningMessage().has_value()) << "the meaning pass ran and met the missing file";

  // From home the page goes back with "Back", over the same downloader.
  ModelDownloader* downloader = shell.meaningDownloader();
  shell.showView(ShellView::home);
  auto again = shell.openModelDownload(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.navigator()->depth() == 2; }, 60000));
  EXPECT_EQ(downloads.last(), QStringLiteral("Meaning search / Back"));
  // The downloader outlives the page, so a download begun on one page can still be followed on the
  // next.
  EXPECT_EQ(shell.meaningDownloader(), downloader);
  window.navigator()->maybePop();
  runTask(std::move(again));
}

TEST_F(ShellTest, ASignInLinkOpensTheAccountPageOnceAndItsCloseRedrawsTheShell) {
  Shell& shell = openShell();
  // The handler is the one the shell put in place when it was opened; an empty one would mean that
  // links from the browser go nowhere.
  const SignInLinks::Handler& links = SignInLinks::installed();
  ASSERT_TRUE(links) << "the shell takes sign-in links";
  // The state in this link is not that of the flow stored below, so the sign-in cannot be
  // completed with it and no network is needed for the test.
  const QUrl link(QStringLiteral("http://127.0.0.1:4711/signed-in?state=elsewhere&grant=g"));

  // Nothing pending: the link is ignored.
  runTask(links(link));
  EXPECT_EQ(window.navigator()->depth(), 1);

  SettingsRepository settings(library.db());
  // Stores a sign-in that has been started but not finished, in its encoded form. With it in the
  // settings, the same link is no longer ignored.
  settings.setText(VantorelAccount::kPendingKey,
                   SignInFlow::start(QStringLiteral("Desk"), QUrl(QStringLiteral("http://127.0.0.1:4711/signed-in")),
                                     QDateTime::currentMSecsSinceEpoch())
                       .encode());
  int changes = 0;
  // The shell serves as the context object too, so the connection ends with it and the counter is
  // not touched once this function has returned.
  QObject::connect(&shell, &Shell::changed, &shell, [&] { ++changes; });
  runTask(links(link));
  ASSERT_EQ(window.navigator()->depth(), 2);
  auto* page = qobject_cast<AccountScreen*>(window.navigator()->topPage());
  ASSERT_TRUE(page);
  EXPECT_EQ(window.navigator()->top()->settings.name, QString::fromLatin1(RedoHistory::kOneShotName));
  // The page first works on the link; its status is final only when it is no longer busy.
  ASSERT_TRUE(test::waitUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->status(), QStringLiteral("Signing in did not finish. Press Sign in to start again."));

  // The counter is reached through a free function and may already have been raised, so its value
  // is taken before the close and compared with one more.
  const int closed = accountClosed().value();
  ASSERT_TRUE(window.navigator()->maybePop());
  ASSERT_TRUE(test::waitUntil([&] { return accountClosed().value() == closed + 1; }));
  // At least one and not exactly one, because the shell may report other changes in the same time.
  EXPECT_GE(changes, 1) << "the shell redraws when an account page closes";
  EXPECT_EQ(window.navigator()->depth(), 1);
}

}  // namespace
}  // namespace cartolan
