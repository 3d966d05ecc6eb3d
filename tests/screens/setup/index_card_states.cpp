// Screen states of the "Auto-index and sync" card and of the indexing screen,
// over real indexing and sync runs with scripted steps and a real index
// controller.
#include <QFile>
#include <QFileInfo>

#include "data/settings_repository.h"
#include "data/user_error.h"
#include "data/vector_repository.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/wakeup.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "support/fixtures.h"
#include "support/gated_documents.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/run_task.h"
#include "support/screen_catalogue.h"
#include "support/state_page.h"
#include "support/troubled_library.h"
#include "ui/setup/index_library_card.h"
#include "ui/setup/indexing_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"

namespace cartolan::test {
namespace {

// Builds the pages for the "Auto-index and sync" card, the indexing screen and the shell's
// indexing view. Each state first seeds the library fixture, then brings a run to the wanted
// point, and only then creates the widget that shows it. Card states go through cardPage and
// CardRuns, where the steps are scripted; indexing screen states go through indexingPage and
// ScreenRun, where a real controller reads files. Both run holders are children of the page, so a
// run that is still held is released and awaited when the page is destroyed.
const QString kOutside = LibraryFixture::kOutsideText;

// The runs a card follows, kept by the state's page. A quick step that is
// held waits until the page goes, which lets the run end before the runs do.
class CardRuns : public QObject {
 public:
  // Most of the scripted steps answer at once; only quick can wait. An empty `report` does not
  // mean "nothing to sync": it makes the exchange step throw.
  CardRuns(LibraryFixture& library, bool signedIn, std::optional<SyncReport> report, QObject* parent)
      : QObject(parent), m_signedIn(signedIn), m_report(std::move(report)) {
    SyncSteps sync;
    // A coroutine lambda reads `this` from its closure, not from its own frame, so the closure
    // must stay alive while the coroutine is suspended. That is why the steps are moved into the
    // pipelines, which live in this object.
    sync.signedIn = [this]() -> QCoro::Task<bool> { co_return m_signedIn; };
    sync.fingerprints = []() -> QCoro::Task<> { co_return; };
    sync.stopFingerprints = [] {};
    sync.exchange = [this]() -> QCoro::Task<SyncReport> {
      if (!m_report) throw UserError(QStringLiteral("The library is locked."));
      co_return *m_report;
    };
    syncPipeline = std::make_unique<SyncPipeline>(std::move(sync), library.db());
    syncAll = std::make_unique<SyncAll>(library.db());
    IndexingSteps steps;
    // A failure text wins over a hold. Without either the step answers true at once; a held step
    // answers false after it wakes, because holdQuick is still set.
    steps.quick = [this]() -> QCoro::Task<bool> {
      if (!quickFailure.isEmpty()) throw UserError(quickFailure);
      if (holdQuick) co_await m_held;
      co_return !holdQuick;
    };
    // Runs the same sync pipeline the card watches, so a sync started by indexing shows up on the
    // card too.
    steps.sync = [this](bool) -> QCoro::Task<> { co_await syncPipeline->start(); };
    steps.deep = []() -> QCoro::Task<bool> { co_return true; };
    // The run is told there is no model whatever cardPage passes as `modelReady`; that flag
    // reaches only the card.
    steps.modelPresent = []() -> QCoro::Task<bool> { co_return false; };
    steps.meaning = []() -> QCoro::Task<bool> { co_return true; };
    steps.workLeft = []() -> QCoro::Task<std::optional<bool>> { co_return false; };
    // Wakes a held quick step, so that a stop does not leave the run waiting on it.
    steps.stopAll = [this] { m_held.wake(); };
    pipeline = std::make_unique<IndexingPipeline>(SettingsRepository(library.db()), std::move(steps));
  }
  // The wake has to come before runTask: the held step waits on m_held, and awaiting the run first
  // would never end. Both happen in the body, while the pipelines and m_held still exist.
  ~CardRuns() override {
    if (m_running) {
      m_held.wake();
      runTask(std::move(*m_running));
    }
  }

  // Starts the pipeline; with the quick step held, it stays in its quick stage.
  void startHeld() {
    // Set before start(), since QCoro tasks begin running when called and the quick step may look
    // at the flag straight away.
    holdQuick = true;
    // The task is kept instead of awaited, so the page can be built while the run is under way and
    // the destructor can finish it.
    m_running.emplace(pipeline->start());
  }

  // Empty means the quick step does not fail. Like holdQuick, it must be set before the pipeline
  // starts.
  QString quickFailure;
  bool holdQuick = false;
  // Members are destroyed in reverse order, so the indexing pipeline goes before the sync pipeline
  // that its sync step calls.
  std::unique_ptr<SyncPipeline> syncPipeline;
  std::unique_ptr<SyncAll> syncAll;
  std::unique_ptr<IndexingPipeline> pipeline;

 private:
  bool m_signedIn;
  std::optional<SyncReport> m_report;
  Wakeup m_held;
  std::optional<QCoro::Task<>> m_running;
};

// A page with the card over `runs`, once the signed-in check has answered.
std::unique_ptr<QWidget> cardPage(ScreenContext& c, const std::function<void(CardRuns&)>& before = {},
                                  bool signedIn = false, std::optional<SyncReport> report = SyncReport{},
                                  bool modelReady = true) {
  // `before` runs ahead of the card's creation, so the card opens on a run that is already held or
  // over and does not see it begin.
  StatePage page;
  auto* runs = new CardRuns(c.library(), signedIn, std::move(report), page.widget.get());
  if (before) before(*runs);
  auto* card = new IndexLibraryCard(*runs->syncPipeline, *runs->syncAll, c.library().database(), *runs->pipeline,
                                    modelReady, [] {}, false, nullptr);
  page.add(card);
  // The card gets its answers after construction. Taking the page before all three conditions hold
  // could show it half filled.
  c.waitUntil([card] { return card->signedIn().has_value() && card->known() && !card->readingBeside(); });
  return page.done();
}

// Read files with passages, `withVectors` of them with a meaning vector.
void readFiles(LibraryFixture& library, int count, int withVectors) {
  // The first `withVectors` files get a vector: a call with 3 and 3 covers every file, while 3 and
  // 1 would cover only Letter 0.
  for (int i = 0; i < count; ++i) {
    const qint64 id = library.addFile({.name = QStringLiteral("Letter %1.txt").arg(i),
                                       .passages = {QStringLiteral("The harbour accounts, letter %1.").arg(i)}});
    // The row is stored under the current model's id, and its four bytes match the dim of 4, one
    // byte for each component.
    if (i < withVectors)
      library.db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, 4, 1.0, ?)", id,
                           VectorRepository::kModelId, QByteArray(4, '\x01'));
  }
}

// All defaults: no files, no run, signed out, model ready.
const ScreenState kCardEmpty{"index-card/empty", [](ScreenContext& c) { return cardPage(c); }};

// Three files still wait for the quick read while a fourth is nearly through its deep read.
const ScreenState kCardRunning{"index-card/running", [](ScreenContext& c) {
  for (int i = 0; i < 3; ++i) c.library().addFile({.name = QStringLiteral("scan %1.png").arg(i), .state = IndexState::pending});
  const qint64 started = c.library().addFile({.name = QStringLiteral("Volume.pdf"), .state = IndexState::quickRead, .pages = 1000});
  // 999 of 1000 pages is 99.9 per cent, which rounds to 100 although one page is left.
  c.library().db().execute("UPDATE file SET deep_pages = 999 WHERE id = ?", started);
  // The held quick step keeps the run in one stage for as long as the page lives, so the picture
  // does not depend on timing.
  return cardPage(c, [](CardRuns& runs) { runs.startHeld(); });
}};

// A run under way that has found files it could not read: the block below
// the next step says how many and the first reason, on one line.
const ScreenState kCardRunningFilesFailed{"index-card/running-files-failed", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  for (int i = 0; i < 3; ++i) library.addFile({.name = QStringLiteral("scan %1.png").arg(i), .state = IndexState::pending});
  // The longest of the three reasons, far too long for one line; the other two are short and
  // different, so it matters which one the card picks.
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed,
                   .failure = kOutside + QStringLiteral(" — the cross-reference table is missing, so no page of this "
                                                        "document could be found where its index says it is.")});
  library.addFile({.name = QStringLiteral("torn.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The file ends before its last page.")});
  library.addFile({.name = QStringLiteral("locked.pdf"), .state = IndexState::failed,
                   .failure = QStringLiteral("The document needs a password.")});
  return cardPage(c, [](CardRuns& runs) { runs.startHeld(); });
}};

// Begun, with every note of a stop: the update, the failed run, the missing
// model and the files that could not be read.
const ScreenState kCardProblems{"index-card/problems", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  // 420 of 1000 pages puts this file at 42 per cent, a deep read clearly begun and not finished.
  const qint64 started = library.addFile({.name = QStringLiteral("Volume.pdf"), .state = IndexState::quickRead, .pages = 1000});
  library.db().execute("UPDATE file SET deep_pages = 420 WHERE id = ?", started);
  // The reason contains a line break, unlike the one in the running state, so the card also has to
  // cope with a second line.
  library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::failed,
                   .failure = kOutside + QStringLiteral(" — the cross-reference table is missing, so no page of this "
                                                        "document could be found where its index says it is.\nline 2")});
  // No reason is given for this one, so a failed file with a text stands beside one without.
  library.addFile({.name = QStringLiteral("torn.pdf"), .state = IndexState::failed});
  SettingsRepository(library.db()).setText(IndexingPipeline::kRequeuedKey, QStringLiteral("1204"));
  // This run is not held: it fails in its quick step and is over before the card exists. The
  // trailing arguments keep the card signed out and tell it the model is not ready.
  return cardPage(c, [](CardRuns& runs) {
    // Must be set before start(), as the quick step throws this text. Its three lines test how the
    // card shortens a long failure.
    runs.quickFailure = QStringLiteral("Text recognition does not work: ") + kOutside + QStringLiteral("\nline 2\nline 3");
    runTask(runs.pipeline->start());
  }, false, SyncReport{}, false);
}};

// Every file read, one of them only in part: nothing to try again.
const ScreenState kCardReadInPart{"index-card/read-in-part", [](ScreenContext& c) {
  readFiles(c.library(), 2, 2);
  // Given a vector like the two files before it, so being read in part is the only thing that sets
  // it apart.
  const qint64 longOne = c.library().addFile({.name = QStringLiteral("long.txt"), .passages = {QStringLiteral("a")}});
  c.library().db().execute("INSERT INTO file_vec (file_id, model, dim, scale, vec) VALUES (?, ?, 4, 1.0, ?)", longOne,
                           VectorRepository::kModelId, QByteArray(4, '\x01'));
  markReadInPart(c.library(), longOne);
  return cardPage(c);
}};

// Signed in, with an earlier sync on record. The report keeps its defaults, whereas the
// signed-in-done state marks both of its parts as reached.
const ScreenState kCardOffline{"index-card/signed-in-offline", [](ScreenContext& c) {
  readFiles(c.library(), 3, 3);
  SettingsRepository(c.library().db()).setText(SyncAll::kLastRunKey, QStringLiteral("2026-05-27T08:00:00.000Z"));
  // Only the sync pipeline runs here; the indexing pipeline is never started.
  return cardPage(c, [](CardRuns& runs) { runTask(runs.syncPipeline->start()); }, true);
}};

// Goes through the indexing pipeline, whose sync step starts the sync pipeline, so the card finds
// both runs over. The report has small counts in one part and 1200 in the other.
const ScreenState kCardInStep{"index-card/signed-in-done", [](ScreenContext& c) {
  readFiles(c.library(), 3, 3);
  return cardPage(c, [](CardRuns& runs) { runTask(runs.pipeline->start()); }, true,
                  SyncReport{.saved = {.sent = 2, .received = 1, .reached = true}, .filing = {.sent = 1200, .reached = true}});
}};

// No run is started, so what the card says about finished work comes from the library's rows
// alone: three files read, three vectors.
const ScreenState kCardDone{"index-card/done", [](ScreenContext& c) {
  readFiles(c.library(), 3, 3);
  return cardPage(c);
}};

// --- The indexing screen

// The controller and the quick read a screen state follows, kept by its page;
// a held run is let go and awaited when the page goes.
class ScreenRun : public QObject {
 public:
  // In the initialisers `documents` names the parameter, so the member and the controller are
  // given the same pointer. It may be null, for states that hold nothing back.
  ScreenRun(LibraryFixture& library, std::shared_ptr<GatedDocuments> documents, QObject* parent)
      : QObject(parent),
        documents(documents),
        controller(library.db(), documents, nullptr, nullptr, std::make_shared<RecordingHost>()) {}
  // Stops first, then lifts the gate for later opens, then releases each name opened so far, and
  // only then awaits the run. Awaiting earlier would hang on a document still held at the gate.
  ~ScreenRun() override {
    if (!running) return;
    controller.stop();
    if (documents) documents->gated = false;
    // keys() returns a list of its own, so the loop does not depend on the map staying unchanged
    // while documents are released.
    for (const QString& name : documents ? documents->opens.keys() : QStringList()) documents->release(name);
    runTask(std::move(*running));
  }

  std::shared_ptr<GatedDocuments> documents;
  IndexController controller;
  // Set only by a state that leaves its run unfinished. Declared last, so the task is destroyed
  // before the controller it works with.
  std::optional<QCoro::Task<>> running;
};

// Unlike cardPage this does not wait for anything, so `run` has to bring the controller to the
// wanted point itself. An empty `run` leaves the controller idle.
std::unique_ptr<QWidget> indexingPage(ScreenContext& c, const std::function<void(ScreenRun&)>& run,
                                      std::shared_ptr<GatedDocuments> documents = nullptr) {
  auto holder = std::make_unique<QWidget>();
  auto* state = new ScreenRun(c.library(), std::move(documents), holder.get());
  if (run) run(*state);
  auto* screen = new IndexingScreen(state->controller, [] {}, [] {}, c.library().clock.fn(), holder.get());
  auto* fill = new QVBoxLayout(holder.get());
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(screen);
  return holder;
}

const ScreenState kScreenIdle{"indexing/screen-idle", [](ScreenContext& c) { return indexingPage(c, {}); },
                              QSize(560, 620)};

// Three plain notes and one scan, with the run stopped at the first document that asks to be
// opened.
const ScreenState kScreenRunning{"indexing/screen-running", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  for (int i = 0; i < 3; ++i)
    library.addFile({.name = QStringLiteral("notes %1.txt").arg(i), .state = IndexState::pending,
                     .passages = {QStringLiteral("Harbour dues, year %1.").arg(i)}});
  const qint64 scan = library.addFile({.name = kOutside + QStringLiteral(" — a scanned letter with a long name that "
                                                                         "does not fit on one line.pdf"),
                                       .state = IndexState::pending});
  makeScannedPdf(library.pathOf(scan), {QStringLiteral("Harbour lights at night")});
  // The PDF was written after its row was added, so the row's size is set to that of the file now
  // on disk.
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(scan)).size(), scan);
  auto documents = std::make_shared<GatedDocuments>();
  // Closed before the run starts; otherwise a document could slip through and the run might finish
  // before the page is built.
  documents->gated = true;
  documents->render = GatedDocuments::Render::none;
  return indexingPage(c, [&c](ScreenRun& run) {
    // Stored and not awaited: with the gate closed, runTask would never return. The wait below
    // ends once a document is held at the gate.
    run.running.emplace(run.controller.startIndexing());
    c.waitUntil([&run] { return run.documents->waiting > 0; });
  }, documents);
}, QSize(560, 620)};

// One readable note and one PDF cut short, so the run ends with a success and a failure that is
// due another try.
const ScreenState kScreenWaiting{"indexing/screen-waiting-for-retry", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  library.addFile({.name = QStringLiteral("notes.txt"), .state = IndexState::pending,
                   .passages = {QStringLiteral("Harbour dues for the year.")}});
  const qint64 broken = library.addFile({.name = QStringLiteral("broken.pdf"), .state = IndexState::pending});
  QFile file(library.pathOf(broken));
  if (file.open(QIODevice::WriteOnly))
    file.write(readFile(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/letter-truncated.pdf")));
  // Closing flushes the written bytes, so the size read next is the full one.
  file.close();
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", QFileInfo(library.pathOf(broken)).size(), broken);
  // This run can end by itself, so it is awaited here and `running` stays empty, leaving the
  // destructor nothing to release.
  return indexingPage(c, [](ScreenRun& run) { runTask(run.controller.startIndexing()); });
}, QSize(560, 620)};

// The window after a quick read started from the shell: its indexing view.
const ScreenState kShellIndexing{"shell/indexing-done", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  for (int i = 0; i < 4; ++i)
    library.addFile({.name = QStringLiteral("notes %1.txt").arg(i), .state = IndexState::pending,
                     .passages = {QStringLiteral("Harbour dues, year %1.").arg(i)}});
  auto window = std::make_unique<MainWindow>();
  // Owned by the window, because the shell is handed a reference to it and the window is what
  // outlives this function.
  auto* controller = new IndexController(library.db(), nullptr, nullptr, nullptr, std::make_shared<RecordingHost>(),
                                         window.get());
  ShellParts parts;
  parts.refreshAccount = false;
  parts.host = std::make_shared<RecordingHost>();
  // Answers with no model path and no places searched, so the state does not depend on a model
  // being installed on the machine.
  parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
    co_return std::pair(std::optional<QString>(), QStringList());
  };
  auto* shell = new Shell(library.database(), *controller, programPlaces(), parts);
  window->showHome(shell);
  // The quick read is started through the shell, after it is in the window, and runs to its end
  // before the window is handed over.
  runTask(shell->startPassA());
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
