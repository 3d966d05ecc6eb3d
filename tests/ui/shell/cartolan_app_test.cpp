// The app over a real library folder: the waiting page, then the shell or the
// failure page; the stored text scale; the speaker; and a start that settles
// what an earlier exit left and resumes the indexing the user wanted.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

#include "data/cartolan_database.h"
#include "data/index_location.h"
#include "data/licence_registry.h"
#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "data/upgrade_requeue.h"
#include "index/indexing_pipeline.h"
#include "support/fixtures.h"
#include "support/library_fixture.h"
#include "support/processes.h"
#include "support/quiet_app_parts.h"
#include "support/recording_host.h"
#include "support/recording_speaker.h"
#include "support/screen_kit.h"
#include "support/test_keyring.h"
#include "model/sync_pipeline.h"
#include "ui/kit/app_scope.h"
#include "ui/shell/cartolan_app.h"
#include "ui/shell/main_window.h"
#include "ui/kit/navigator.h"
#include "ui/shell/shell.h"
#include "ui/kit/theme.h"

namespace cartolan {
namespace {

// Gives each test its own temporary data folder. A test that needs an index beforehand makes one
// there with makeLibrary(), or fills a LibraryFixture and puts its root in m_location. Either must
// happen before start(), which hands location() to the app once. The app is a local of the test
// body, so it is destroyed before the folder is removed.
class CartolanAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

  // Worked out at each call, so a test that sets m_location redirects the calls that come after
  // it.
  IndexLocation location() const { return m_location.value_or(IndexLocation(m_dir.path())); }

  // A library made before the app starts, at the app's location.
  CartolanDatabase makeLibrary() {
    QDir().mkpath(m_dir.path());
    return CartolanDatabase::open(location().current());
  }

  // The app, opened (the waiting page was shown first).
  std::unique_ptr<CartolanApp> start(bool voices = true) {
    // Starts false, so the expectation below holds only if quietAppParts() set it through the
    // pointer.
    bool keyringStarted = false;
    CartolanAppParts parts = test::quietAppParts(location(), &keyringStarted);
    EXPECT_TRUE(keyringStarted);
    // The factory holds its own copy of voices, so it does not depend on how long the argument of
    // start() lives.
    parts.speaker = [voices] {
      auto speaker = std::make_unique<test::RecordingSpeaker>();
      speaker->available = voices;
      return speaker;
    };
    auto app = std::make_unique<CartolanApp>(std::move(parts));
    // Checked before the event loop turns again: the constructor must return with the waiting page
    // up and no database yet, leaving the opening to later events.
    EXPECT_EQ(app->window().navigator()->topPage()->objectName(), QStringLiteral("opening"));
    EXPECT_EQ(app->database(), nullptr);
    // Either outcome ends the wait, so a failed opening does not run into the 60 second limit. A
    // timeout is only recorded and the app is still returned, which is why callers assert on the
    // database, shell or error before they use it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->database() || app->error(); }, 60000));
    return app;
  }

  qint64 fileStatusCount(sqlite::Connection& db, const char* status) {
    return db.queryInteger("SELECT count(*) FROM file WHERE index_status = ?", status);
  }

  QTemporaryDir m_dir;
  // Empty means the library lives in m_dir.
  std::optional<IndexLocation> m_location;
};

TEST_F(CartolanAppTest, AFreshDataFolderOpensOnSetupWithNoBackTarget) {
  auto app = start();
  ASSERT_NE(app->database(), nullptr);
  Shell* shell = app->shell();
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(app->window().navigator()->topPage(), shell);
  // A depth of 1 shows that the shell took the place of the waiting page instead of being pushed
  // above it, so there is nothing to go back to.
  EXPECT_EQ(app->window().navigator()->depth(), 1);
  EXPECT_EQ(shell->view(), ShellView::setup);
  EXPECT_EQ(shell->backTarget(), std::nullopt);
  EXPECT_EQ(shell->screen()->objectName(), QStringLiteral("setup")) << "the empty place names its view";
  EXPECT_TRUE(QFile::exists(location().current()));
}

TEST_F(CartolanAppTest, ALibraryOfANewerBuildShowsOnlyTheFailurePage) {
  {
    // The inner block closes this connection before the app opens the same file. The file holds no
    // tables, so the version number is the only thing that marks it as newer; 37 has to stay above
    // the version this build knows.
    QDir().mkpath(m_dir.path());
    sqlite::Connection newer = sqlite::Connection::open(location().current());
    newer.exec("PRAGMA user_version = 37");
  }
  auto app = start();
  // Asserted, because the error is dereferenced below to build the expected text.
  ASSERT_TRUE(app->error().has_value());
  EXPECT_FALSE(app->error()->isEmpty());
  EXPECT_EQ(app->database(), nullptr);
  EXPECT_EQ(app->shell(), nullptr);
  MainWindow& window = app->window();
  EXPECT_EQ(window.navigator()->depth(), 1);
  auto* failure = test::findByName<QLabel>(&window, QStringLiteral("openFailure"));
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->text(), QStringLiteral("Cartolan could not open its index.\n\n") + *app->error());
  EXPECT_TRUE(window.navigator()->topPage()->isAncestorOf(failure));
  EXPECT_TRUE(window.navigator()->topPage()->findChildren<QAbstractButton*>().isEmpty()) << "no button";
  // Looks through the window's whole object tree, so a shell that was built but never handed out
  // by shell() would be found too.
  EXPECT_EQ(window.findChild<Shell*>(), nullptr);
}

TEST_F(CartolanAppTest, TheStoredTextScaleIsSnappedAndANewOneStoredOnce) {
  {
    // Closed before start(), so the app finds the setting already in the file when it opens it.
    CartolanDatabase library = makeLibrary();
    SettingsRepository(library.connection()).setText(QStringLiteral("text_scale"), QStringLiteral("1.37"));
    library.close();
  }
  auto app = start();
  ASSERT_NE(app->database(), nullptr);
  SettingsRepository settings(app->database()->connection());
  // Snapping happens on reading: 1.37 is used as 1.35 while the stored text stays as it was.
  EXPECT_DOUBLE_EQ(app->textScale(), 1.35);
  EXPECT_EQ(settings.text(QStringLiteral("text_scale")), QStringLiteral("1.37")) << "reading it writes nothing";

  app->setTextScale(1.2);
  EXPECT_DOUBLE_EQ(TextScaleScope::maybeOf(app->shell())->scale(), 1.2);
  // The value is stored as text with two decimals, so 1.2 becomes "1.20".
  EXPECT_EQ(settings.text(QStringLiteral("text_scale")), QStringLiteral("1.20"));
  // Overwrites the stored text behind the app's back. A second write of 1.2 would turn the marker
  // back into "1.20", so a marker that survives proves that no write took place.
  settings.setText(QStringLiteral("text_scale"), QStringLiteral("marker"));
  app->setTextScale(1.2);
  EXPECT_EQ(settings.text(QStringLiteral("text_scale")), QStringLiteral("marker")) << "the same scale writes nothing";
  app->setTextScale(1.0);
  applyCartolanTheme(1.0);
}

TEST_F(CartolanAppTest, TheSpeakerIsKeptOnlyWhenTheSystemHasVoices) {
  // Both rounds use the same folder, so the second start opens the index that the first one made.
  // The app of the first round is destroyed before the second begins.
  for (const bool voices : {true, false}) {
    auto app = start(voices);
    EXPECT_EQ(app->speaker() != nullptr, voices);
    // Without voices both sides are null, so the scope must offer no speaker rather than one that
    // cannot speak.
    EXPECT_EQ(SpeakerScope::maybeOf(app->shell()), app->speaker());
  }
}

TEST_F(CartolanAppTest, AStartSettlesLeftoversRequeuesOnceAndResumesTheWantedIndexing) {
  test::LibraryFixture library;
  library.addFile({.name = QStringLiteral("read.txt"), .passages = {QStringLiteral("The lighthouse keepers climb.")}});
  library.addFile({.name = QStringLiteral("waiting one.txt"), .state = test::IndexState::pending,
                   .passages = {QStringLiteral("Roses and tulips grow beside the old stone wall.")}});
  library.addFile({.name = QStringLiteral("waiting two.txt"), .state = test::IndexState::pending,
                   .passages = {QStringLiteral("Chocolate cake baked slowly in a warm oven.")}});
  const qint64 scan = library.addFile({.name = QStringLiteral("scan.pdf"), .state = test::IndexState::quickRead,
                                       .passages = {QStringLiteral("Harbour lights")}, .pages = 1});
  ASSERT_TRUE(test::makePdf(library.pathOf(scan), {QStringLiteral("Harbour lights at night")}));
  // Puts the job in the state that a program ending in the middle of its work leaves behind:
  // marked as running, one attempt counted, and nobody working on it.
  library.db().execute("UPDATE index_job SET state = 'running', attempts = 1 WHERE file_id = ? AND pass = 'B'", scan);
  // The two wanted flags are what the start has to go by; nothing in this test calls start() on
  // either pipeline, so any run seen below was begun by the app.
  SettingsRepository(library.db()).setFlag(IndexingPipeline::kWantedKey, true);
  SettingsRepository(library.db()).setFlag(SyncPipeline::kWantedKey, true);
  m_location = IndexLocation(library.root());

  auto app = start();
  ASSERT_NE(app->shell(), nullptr);
  Shell& shell = *app->shell();
  EXPECT_EQ(shell.view(), ShellView::home);
  sqlite::Connection& db = app->database()->connection();
  // The window has not been shown yet, so the leftover job must still be marked as running:
  // opening the index alone does not settle it.
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"), 1) << "nothing before the first frame";

  test::showScreen(&app->window());
  // Both conditions are needed. The shell could be idle before the work has begun, and the last
  // pending file could be taken up while the run is still going.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fileStatusCount(db, "pending") == 0 && shell.isIdle(); }, 120000))
      << "pending: " << fileStatusCount(db, "pending");
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM index_job WHERE state = 'running'"), 0);
  // The build's identity is stored once the requeue is done, which lets a later start of the same
  // build tell that it has had its turn.
  EXPECT_EQ(SettingsRepository(db).text(QStringLiteral("requeued_for_build")), QString::fromLatin1(kBuildIdentity));
  EXPECT_TRUE(shell.pipeline().automatic());
  EXPECT_EQ(shell.pipeline().end(), PipelineEnd::needsModel) << "the run went on to the meaning step";
  EXPECT_TRUE(shell.syncPipeline().automatic()) << "the wanted sync resumed too";
  EXPECT_EQ(shell.syncPipeline().end(), SyncEnd::signedOut);
  // A sync that ends signed out also takes back its wanted flag, unlike an indexing run cut short
  // by closing, which keeps its own.
  EXPECT_FALSE(SettingsRepository(db).flag(SyncPipeline::kWantedKey, false));
  // Four is the whole library: the file already read, the two waiting ones and the scan.
  EXPECT_EQ(db.queryInteger("SELECT count(*) FROM file WHERE index_status IN ('passA', 'indexed')"), 4)
      << "the waiting files were read";
}

// Waits until a Tesseract child of this program runs and freezes it, so that
// its page can only end because the program ended it; its id.
qint64 freezeEngine() {
  QList<qint64> engines;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // The assignment inside the condition keeps the last list found, so the ids are at hand
        // after the wait.
        return !(engines = test::childrenNamed(QCoreApplication::applicationPid(), QStringLiteral("tesseract"))).isEmpty();
      },
      300000));
  // Zero tells the caller that no engine appeared within five minutes. Leaving here also keeps
  // first() away from an empty list.
  if (engines.isEmpty()) return 0;
  ::kill(static_cast<pid_t>(engines.first()), SIGSTOP);
  return engines.first();
}

TEST_F(CartolanAppTest, PausingOrQuittingWhileAPageIsRecognisedEndsTheEngineAtOnce) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  // Kept as a null array if the variable was not set, which the last lines need to tell "unset"
  // from "set to nothing".
  const QByteArray oldTemp = qgetenv("TMPDIR");
  // With a temporary folder of its own, the search for leftover recognition files at the end sees
  // only what this test produced.
  qputenv("TMPDIR", temp.path().toLocal8Bit());
  test::LibraryFixture library;
  const qint64 scan = library.addFile({.name = QStringLiteral("scans.pdf"), .state = test::IndexState::quickRead,
                                       .passages = {QStringLiteral("Harbour")}, .pages = 2});
  ASSERT_TRUE(test::makeScannedPdf(library.pathOf(scan),
                                   {QStringLiteral("The harbour master counted seven lighthouses along the coast"),
                                    QStringLiteral("Fishermen mended their nets beside the granite quay")}));
  // The row was made before the PDF was written, so its size is brought into line with the real
  // file.
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(scan)).size(), scan);
  m_location = IndexLocation(library.root());

  auto app = start();
  ASSERT_NE(app->shell(), nullptr);
  Shell& shell = *app->shell();
  test::showScreen(&app->window());

  // Pause: the run ends paused without waiting for the page.
  auto running = shell.pipeline().start();
  const qint64 engine = freezeEngine();
  ASSERT_NE(engine, 0);
  QElapsedTimer pausing;
  pausing.start();
  shell.pipeline().pause();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.pipeline().stage(); }, 120000)) << "the pause waited for the page";
  // Only recorded in the test report; the bound on the pause is the 120 second wait above.
  RecordProperty("pause_ms", static_cast<int>(pausing.elapsed()));
  EXPECT_EQ(shell.pipeline().end(), PipelineEnd::pausedByYou);
  // A stopped process does not act on an ordinary request to terminate until it is continued, so
  // such a request alone would leave it here.
  EXPECT_FALSE(test::processRuns(engine));

  // Quit: the window closes without waiting for the page, and the indexing
  // the user wanted carries on at the next start.
  auto again = shell.pipeline().start();
  // Getting a second engine also shows that the pause left the scan in a state from which it can
  // be taken up again.
  const qint64 second = freezeEngine();
  ASSERT_NE(second, 0);
  QElapsedTimer closing;
  closing.start();
  // Destroys the window and the pipelines before it returns, so the timer covers the whole
  // closing. The shell reference is dead from here on, and the checks below go through the
  // library's own connection.
  app.reset();
  RecordProperty("quit_ms", static_cast<int>(closing.elapsed()));
  // Far above the few seconds it takes: closing used to wait up to a minute for the page.
  EXPECT_LT(closing.elapsed(), 30000);
  EXPECT_FALSE(test::processRuns(second));
  EXPECT_TRUE(test::childrenNamed(QCoreApplication::applicationPid(), QStringLiteral("tesseract")).isEmpty());
  EXPECT_TRUE(SettingsRepository(library.db()).flag(IndexingPipeline::kWantedKey, false)) << "closing is no pause";
  EXPECT_EQ(library.db().queryInteger("SELECT deep_pages FROM file WHERE id = ?", scan), 0);
  // Neither the pause nor the quit counts as an attempt, so interrupting a page often does not use
  // up the job's tries.
  EXPECT_EQ(library.db().queryInteger("SELECT attempts FROM index_job WHERE file_id = ? AND pass = 'B'", scan), 0);
  EXPECT_TRUE(QDir(temp.path()).entryList({"cartolan-ocr*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  if (oldTemp.isNull()) qunsetenv("TMPDIR");
  else qputenv("TMPDIR", oldTemp);
}

// The registry is shared by the whole process, so it is emptied before and after. The entries must
// come back in the order of registration: the font first, then the models.
TEST(Licences, TheFontAndTheThreeModelsInTheirOrderWithTheirTextsReadWhenAsked) {
  LicenceRegistry::instance().clear();
  registerBundledFontLicence();
  registerModelLicences();
  const QList<LicenceEntry> entries = LicenceRegistry::instance().entries();
  ASSERT_EQ(entries.size(), 4);
  EXPECT_EQ(entries[0].names, QStringList{QStringLiteral("Atkinson Hyperlegible Mono")});
  EXPECT_EQ(entries[1].names, QStringList{QStringLiteral("EmbeddingGemma 300M (Meaning search)")});
  EXPECT_EQ(entries[2].names, QStringList{QStringLiteral("Phi-4-mini-instruct (answers on this device)")});
  EXPECT_EQ(entries[3].names, QStringList{QStringLiteral("Qwen2.5-1.5B-Instruct (answers on this phone)")});
  EXPECT_TRUE(entries[0].text().contains(QStringLiteral("SIL OPEN FONT LICENSE Version 1.1")));
  const QString gemma = entries[1].text();
  EXPECT_TRUE(gemma.startsWith(QStringLiteral("Gemma is provided under and subject to the Gemma Terms of Use")));
  // A missing policy text gives an index of -1 and so fails this comparison as well.
  EXPECT_LT(gemma.indexOf(QStringLiteral("Gemma Terms of Use\n\n")), gemma.indexOf(QStringLiteral("Gemma Prohibited Use Policy")))
      << "three files joined in their order";
  EXPECT_TRUE(entries[2].text().contains(QStringLiteral("MIT License")));
  EXPECT_TRUE(entries[3].text().contains(QStringLiteral("Apache License")));
  LicenceRegistry::instance().clear();
}

}  // namespace
}  // namespace cartolan
