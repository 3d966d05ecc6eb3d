#include "ui/shell/shell.h"

#include <QGuiApplication>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <exception>

#include "data/cartolan_database.h"
#include "data/file_repository.h"
#include "data/folder_removal.h"
#include "data/job_queue.h"
#include "data/library_counts.h"
#include "data/read_beside.h"
#include "data/settings_repository.h"
#include "data/store_failures.h"
#include "data/upgrade_requeue.h"
#include "data/user_error.h"
#include "data/vector_repository.h"
#include "data/write_beside.h"
#include "index/document_source.h"
#include "index/embedding_model.h"
#include "index/failure_judge.h"
#include "index/index_controller.h"
#include "index/indexing_pipeline.h"
#include "index/model_pack.h"
#include "index/model_store.h"
#include "index/pass_b_runner.h"
#include "index/pass_c_runner.h"
#include "index/platform_host.h"
#include "index/tesseract_ocr_service.h"
#include "index/tokenizer.h"
#include "model/filing_key.h"
#include "model/model_downloader.h"
#include "model/network_probe.h"
#include "model/sign_in_redirect.h"
#include "model/sync_pipeline.h"
#include "model/vantorel_account.h"
#include "search/io_http_transport.h"
#include "search/query_embedder.h"
#include "speech/speech_to_text_dictation.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/guarded.h"
#include "ui/kit/snack_bar.h"
#include "ui/setup/account_screen.h"

namespace cartolan {

namespace {

// How long the word that a write was not stored stays.
constexpr std::chrono::milliseconds kNotStoredDuration{8000};

QString viewName(ShellView view) {
  switch (view) {
    case ShellView::home: return QStringLiteral("home");
    case ShellView::setup: return QStringLiteral("setup");
    case ShellView::indexing: return QStringLiteral("indexing");
    case ShellView::settings: return QStringLiteral("settings");
  }
  return {};
}

// Completes at the first change of `runner` after which `running` is false;
// at once when it is false already or the runner goes.
template <class Runner>
QCoro::Task<> whileRunning(Runner* runner, std::function<bool(const Runner&)> running) {
  if (!runner || !running(*runner)) co_return;
  Wakeup stopped;
  QPointer<Runner> watched(runner);
  const QMetaObject::Connection changes = QObject::connect(runner, &Runner::changed, runner, [watched, running, stopped] {
    if (!watched || !running(*watched)) stopped.wake();
  });
  const QMetaObject::Connection gone = QObject::connect(runner, &QObject::destroyed, [stopped] { stopped.wake(); });
  co_await stopped;
  QObject::disconnect(changes);
  QObject::disconnect(gone);
}

bool deepRunning(const PassBRunner& runner) { return runner.progress().running; }
bool meaningRuns(const PassCRunner& runner) { return runner.progress().running; }

}  // namespace

Shell::Shell(CartolanDatabase& database, IndexController& controller, ShellPlaces places, ShellParts parts,
             QWidget* parent)
    : Page(parent),
      m_database(database),
      m_controller(controller),
      m_places(std::move(places)),
      m_parts(std::move(parts)),
      m_forgetsForward(this) {
  setObjectName(QStringLiteral("shell"));
  m_body = new QVBoxLayout(this);
  m_body->setContentsMargins(0, 0, 0, 0);
  m_queryEmbedder = std::make_unique<QueryEmbedder>(&QueryEmbedder::loadFromStore);
  m_dictation = m_parts.dictation ? m_parts.dictation() : std::make_unique<SpeechToTextDictation>();
  // The key the sync exchanges read: File handling's key panel writes it there.
  m_filingKeys = std::make_unique<SecureFilingKeyStore>(m_parts.sync.storage);
  if (!m_parts.probe) m_parts.probe = std::make_shared<PlatformNetworkProbe>();

  // In the order of a start: the model looked for, the account refreshed,
  // sign-in links taken, the app's lifecycle followed; the first view.
  startGuarded(this, [self = QPointer<Shell>(this)]() -> QCoro::Task<> {
    if (self) co_await self->checkModel();
  });
  if (m_parts.refreshAccount) {
    startGuarded(this, [connection = &m_database.connection(), options = accountOptions()]() -> QCoro::Task<> {
      // Its result is read by the account page; a failure changes nothing here.
      SettingsRepository settings(*connection);
      VantorelAccount account(settings, options);
      co_await account.refresh();
    });
  }
  // Whatever shows the account reads it again once an account page closed.
  connect(&accountClosed(), &AccountClosed::changed, this, &Shell::redraw);
  // A write of the user that waited for a worker's and then could not be
  // stored is said; what the screens show of it is read again.
  connect(&StoreFailures::instance(), &StoreFailures::notStored, this, [this](const QString& message) {
    if (SnackBarHost* snacks = SnackBarHost::maybeOf(this)) snacks->show(message, kNotStoredDuration);
    redraw();
  });
  // The handler outlives no shell: the shell takes it back as it goes.
  startGuarded(this, [this]() -> QCoro::Task<> {
    co_await SignInLinks::install([this](QUrl link) -> QCoro::Task<> {
      finishSignIn(link);
      co_return;
    });
  });
  m_lifecycle = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) resumed();
  });
  m_phaseSeen = m_controller.progress().phase;
  connect(&m_controller, &IndexController::changed, this, &Shell::followQuickRead);
  m_view = anyFileIndexed() ? ShellView::home : ShellView::setup;
  m_forgetsForward.watch(int(m_view));
  m_screen = makeScreen(m_view);
  m_body->addWidget(m_screen);
}

Shell::~Shell() {
  // Runs still under way stop first; the runners, the pipeline and the
  // downloaders then go with the shell, before the app closes the library.
  disconnect(m_lifecycle);
  // Runs still waiting for the start's housekeeping end, finding the shell gone.
  for (const Wakeup& waiter : std::exchange(m_housekeepingWaiters, {})) waiter.wake();
  startGuarded(nullptr, [] { return SignInLinks::install(nullptr); });
  stopAll();
  // The screens borrow the services below: they go first, the one shown and
  // any that still waits for its deferred deletion.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  if (m_pipeline) m_pipeline->disconnect(this);
  m_pipeline.reset();
  if (m_syncPipeline) m_syncPipeline->disconnect(this);
  m_syncPipeline.reset();
  startGuarded(nullptr, [embedder = std::shared_ptr<QueryEmbedder>(std::move(m_queryEmbedder))]() -> QCoro::Task<> {
    co_await embedder->close();
  });
  startGuarded(nullptr, [dictation = std::shared_ptr<Dictation>(std::move(m_dictation))]() -> QCoro::Task<> {
    co_await dictation->dispose();
  });
}

// --- Views

bool Shell::anyFileIndexed() const {
  if (!m_anyIndexed)
    m_anyIndexed = m_database.connection().queryInteger(
                       "SELECT EXISTS (SELECT 1 FROM file WHERE index_status IN ('passA','indexed'))") != 0;
  return *m_anyIndexed;
}

void Shell::followQuickRead() {
  const IndexProgress& progress = m_controller.progress();
  // Any notice may come with the first file read; once one is, only a run's
  // start or end (after a folder's removal, or a file read again) asks again.
  if (progress.phase != m_phaseSeen || m_anyIndexed == false) m_anyIndexed.reset();
  m_phaseSeen = progress.phase;
}

void Shell::filesWent() const { m_anyIndexed.reset(); }

SettingsRepository Shell::settings() const { return SettingsRepository(m_database.connection()); }

std::optional<ShellView> Shell::backTarget() const {
  switch (m_view) {
    case ShellView::home: return std::nullopt;
    case ShellView::setup: return anyFileIndexed() ? std::optional(ShellView::settings) : std::nullopt;
    case ShellView::indexing: return ShellView::setup;
    case ShellView::settings: return ShellView::home;
  }
  return std::nullopt;
}

bool Shell::allowsBack() {
  if (auto* page = qobject_cast<Page*>(m_screen.data()); page && !page->allowsBack()) return false;
  const std::optional<ShellView> target = backTarget();
  if (!target) return true;
  showView(*target);
  return false;
}

void Shell::showView(ShellView view) {
  if (view == m_view && m_screen) return;
  m_view = view;
  // The old screen may be the one whose button asked for this: it goes once
  // its own handler has returned.
  if (m_screen) {
    m_screen->hide();
    m_body->removeWidget(m_screen);
    m_screen->deleteLater();
  }
  m_screen = makeScreen(view);
  m_body->addWidget(m_screen);
  m_forgetsForward.watch(int(view));
  redraw();
}

void Shell::redraw() { Q_EMIT changed(); }

std::function<void()> Shell::backCallback() {
  return [self = QPointer<Shell>(this)] {
    if (!self) return;
    if (const std::optional<ShellView> target = self->backTarget()) self->showView(*target);
  };
}

QWidget* Shell::makeScreen(ShellView view) {
  QPointer<Shell> self(this);
  const StartQuickRead startA = [self](Scope within) -> QCoro::Task<> {
    if (self) co_await self->startPassA(std::move(within));
  };
  QWidget* screen = nullptr;
  switch (view) {
    case ShellView::home:
      if (m_places.home) {
        screen = m_places.home(HomeArguments{
            m_database, m_controller, [self] { if (self) self->showView(ShellView::settings); },
            [self]() -> Speaker* { return self ? SpeakerScope::maybeOf(self) : nullptr; }, *m_dictation, startA, *m_queryEmbedder, *this,
            [self]() -> QCoro::Task<> { if (self) co_await self->openModelDownload(false); },
            [self]() -> QCoro::Task<> { if (self) co_await self->openAnswerModelDownload(); }, syncPipeline()});
      }
      break;
    case ShellView::setup:
      if (m_places.setup) {
        screen = m_places.setup(SetupArguments{
            m_database, sync(), syncPipeline(), *m_filingKeys, m_controller, startA, *this,
            [self](Scope within) -> QCoro::Task<> { if (self) co_await self->startPassB(std::move(within)); },
            pipeline(),
            [self]() -> QCoro::Task<> { if (self) co_await self->openModelDownload(true); },
            [self]() -> QCoro::Task<> { if (self) co_await self->startPassC(); },
            [self]() -> std::function<void()> {
              if (!self || !self->backTarget()) return nullptr;
              return self->backCallback();
            },
            m_parts.lockNote});
      }
      break;
    case ShellView::indexing:
      if (m_places.indexing) screen = m_places.indexing(IndexingArguments{m_controller, backCallback(), startA});
      break;
    case ShellView::settings:
      if (m_places.settings) {
        screen = m_places.settings(SettingsArguments{
            m_database, [self] { if (self) self->showView(ShellView::setup); }, *this, backCallback()});
      }
      break;
  }
  if (!screen) screen = new QWidget;
  if (screen->objectName().isEmpty()) screen->setObjectName(viewName(view));
  screen->setParent(this);
  return screen;
}

bool Shell::meaningRunning() const { return m_meaningRunner && m_meaningRunner->progress().running; }

bool Shell::indexingRunning() const { return m_pipeline && m_pipeline->stage().has_value(); }

// --- The passes

QCoro::Task<> Shell::startPassA(Scope within) {
  QPointer<Shell> self(this);
  if (within) m_pendingQuickScope = within;
  showView(ShellView::indexing);
  redraw();
  QCoro::Task<> settling = housekeepingSettled();
  co_await std::move(settling);
  if (!self) co_return;
  co_await m_controller.startIndexing(m_pendingQuickScope);
  if (!self) co_return;
  m_pendingQuickScope = nullptr;
  redraw();
}

QCoro::Task<> Shell::startPassB(Scope within) {
  if (m_deepRunner && m_deepRunner->progress().running) {
    m_deepRunner->stop();
  } else if (m_deepChainRunning) {
    m_controller.stop();
  } else {
    co_await runDeep(std::move(within));
  }
}

QCoro::Task<> Shell::startPassC() { co_await runPassC(); }

QCoro::Task<bool> Shell::runDeep(Scope within) {
  QPointer<Shell> self(this);
  if (m_deepRunner && m_deepRunner->progress().running) {
    QPointer<PassBRunner> running(m_deepRunner.get());
    co_await whileRunning<PassBRunner>(running, deepRunning);
    co_return running && !running->stopped();
  }

  QCoro::Task<> settling = housekeepingSettled();
  co_await std::move(settling);
  if (!self) co_return false;
  if (m_deepRunner && m_deepRunner->progress().running) {
    // Another request started the deep read meanwhile: its outcome is this one's.
    QPointer<PassBRunner> running(m_deepRunner.get());
    co_await whileRunning<PassBRunner>(running, deepRunning);
    co_return running && !running->stopped();
  }
  m_deepChainRunning = true;
  redraw();
  bool ranToEnd = false;
  std::exception_ptr failure;
  try {
    // Counted on this thread, in the turn the deep read starts in, as its
    // queue is chosen: File handling lays out no moment between the two.
    sqlite::Connection& connection = m_database.connection();
    QCoro::Task<bool> quickFirst = runQuickFirst(
        m_controller,
        [&connection, within]() -> QCoro::Task<qint64> { co_return LibraryCounts(connection).pendingCount(within); },
        within);
    ranToEnd = co_await std::move(quickFirst);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    m_deepChainRunning = false;
    redraw();
  }
  if (failure) std::rethrow_exception(failure);
  if (!self || !ranToEnd) co_return false;

  const std::optional<QString> key = within ? std::optional(within->label()) : std::nullopt;
  if (m_deepRunner && m_deepRunnerKey != key) {
    // A runner that a screen still shows, or that another request still
    // awaits, stays until the shell goes.
    m_deepRunner->stop();
    m_deepRunner.release()->setParent(this);
  }
  m_deepRunnerKey = key;
  if (!m_deepRunner) {
    if (!m_documents) {
      if (m_parts.documents) m_documents = m_parts.documents();
      else m_documents = documentsForPlatform();
    }
    if (!m_ocr) {
      if (m_parts.ocr) m_ocr = m_parts.ocr();
      else m_ocr = std::make_shared<TesseractOcrService>(ocrForPlatform());
    }
    m_deepRunner = std::make_unique<PassBRunner>(within, m_database.connection(), m_documents, *m_ocr,
                                                 m_parts.host.get());
  }
  QPointer<PassBRunner> runner(m_deepRunner.get());
  redraw();
  if (runner->progress().running) {
    // Another request started this runner while this one read quickly first.
    co_await whileRunning<PassBRunner>(runner, deepRunning);
  } else {
    co_await runner->run();
  }
  if (self) redraw();
  co_return runner && !runner->stopped();
}

QCoro::Task<std::pair<std::optional<QString>, QStringList>> Shell::locateModel() {
  if (m_parts.locateModel) co_return co_await m_parts.locateModel();
  ModelStore::setUserFolder(settings().text(QStringLiteral("model_folder")));
  co_return co_await ModelStore::locate();
}

QCoro::Task<bool> Shell::runPassC() {
  QPointer<Shell> self(this);
  if (m_meaningRunner && m_meaningRunner->progress().running) {
    QPointer<PassCRunner> running(m_meaningRunner.get());
    co_await whileRunning<PassCRunner>(running, meaningRuns);
    co_return running && !running->stopRequested();
  }

  m_meaningMessage.reset();
  redraw();
  QCoro::Task<> settling = housekeepingSettled();
  co_await std::move(settling);
  if (!self) co_return true;
  std::shared_ptr<EmbeddingModel> model;
  std::exception_ptr failure;
  bool stopped = false;
  try {
    const auto [file, places] = co_await locateModel();
    if (!self) co_return true;
    if (!file) {
      // The places searched are the program's log's concern: a list of raw
      // paths tells the user less than what is missing.
      ModelStore::logReport(places);
      m_meaningMessage = kNoEmbeddingModel;
      redraw();
      co_return true;
    }
    QueryEmbedder* embedder = m_queryEmbedder.get();
    co_await embedder->close();
    std::shared_ptr<const Tokenizer> tokenizer = co_await Tokenizer::load();
    model = co_await OnnxEmbeddingModel::open(*file);
    if (self) {
      if (m_meaningRunner) m_meaningRunner.release()->setParent(this);  // see runDeep
      m_meaningRunner = std::make_unique<PassCRunner>(m_database.connection(), Embedder(tokenizer, model),
                                                      m_parts.host.get());
      QPointer<PassCRunner> runner(m_meaningRunner.get());
      redraw();
      co_await runner->run();
      stopped = !runner || runner->stopRequested();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (model) {
    try {
      co_await model->close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (!self) co_return true;
  if (failure) m_meaningMessage = failureText(failure, QStringLiteral("The meaning pass failed."));
  redraw();
  co_return !stopped;
}

QCoro::Task<> Shell::checkModel() {
  QPointer<Shell> self(this);
  bool found = false;
  try {
    found = (co_await locateModel()).first.has_value();
  } catch (const std::exception&) {
    // No application-support folder: no model either.
  }
  if (!self) co_return;
  m_modelPresent = found;
  redraw();
  if (found && m_pipeline && m_pipeline->end() == PipelineEnd::needsModel) carryOn();
}

// --- The model download pages

QCoro::Task<ModelDownloader*> Shell::downloader(bool answer) {
  QPointer<Shell> self(this);
  if (!(answer ? m_answerDownloader : m_meaningDownloader)) {
    const QString folder = co_await ModelStore::downloadDirectory();
    if (!self) co_return nullptr;
    std::unique_ptr<ModelDownloader>& made = answer ? m_answerDownloader : m_meaningDownloader;
    if (!made)
      made = std::make_unique<ModelDownloader>(folder, answer ? answerModelPack() : meaningSearchPack(),
                                               ModelDownloadParts{.probe = m_parts.probe});
  }
  co_return (answer ? m_answerDownloader : m_meaningDownloader).get();
}

std::optional<QString> Shell::downloadNote() {
  if (settings().flag(IndexingPipeline::kWantedKey, false) || (m_pipeline && m_pipeline->stage()))
    return QStringLiteral("Indexing carries on with meaning search by itself — you can follow it on File handling.");
  return std::nullopt;
}

QCoro::Task<> Shell::openDownloadPage(ModelDownloadArguments arguments) {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) co_return;
  const auto place = m_places.modelDownload;
  Route route = Route::page(QStringLiteral("model-download"), [place, arguments]() -> Page* {
    Page* page = place ? place(arguments) : nullptr;
    if (!page) {
      page = new Page;
      page->setObjectName(QStringLiteral("modelDownload"));
    }
    return page;
  });
  co_await navigator->push(std::move(route));
}

QCoro::Task<> Shell::openModelDownload(bool fromIndexing) {
  QPointer<Shell> self(this);
  ModelDownloader* meaning = co_await downloader(false);
  if (!meaning) co_return;
  ModelDownloadArguments arguments{
      m_database,
      *meaning,
      m_parts.probe,
      QStringLiteral("Meaning search"),
      std::nullopt,
      [self]() -> QCoro::Task<> { if (self) co_await self->checkModel(); },
      [self]() -> std::optional<QString> { return self ? self->downloadNote() : std::nullopt; },
      fromIndexing ? QStringLiteral("Back to indexing") : QStringLiteral("Back")};
  co_await openDownloadPage(std::move(arguments));
  if (!self) co_return;
  co_await checkModel();
}

QCoro::Task<> Shell::openAnswerModelDownload() {
  ModelDownloader* answer = co_await downloader(true);
  if (!answer) co_return;
  ModelDownloadArguments arguments{
      m_database,
      *answer,
      m_parts.probe,
      QStringLiteral("On-device answers"),
      QStringLiteral("Writes an answer from your own passages on this computer, with nothing sent anywhere. It "
                     "needs a language model on this computer."),
      nullptr,
      nullptr,
      QStringLiteral("Back")};
  co_await openDownloadPage(std::move(arguments));
}

// --- The indexing and sync runs

IndexingPipeline& Shell::pipeline() {
  if (m_pipeline) return *m_pipeline;
  // The steps outlive no shell: the pipeline goes with it.
  IndexingSteps steps;
  steps.quick = [this]() -> QCoro::Task<bool> {
    QPointer<Shell> self(this);
    QCoro::Task<> settling = housekeepingSettled();
    co_await std::move(settling);
    if (!self) co_return false;
    QCoro::Task<bool> quickFirst = runQuickFirst(m_controller, waitingCount(nullptr));
    co_return co_await std::move(quickFirst);
  };
  steps.sync = [this](bool automatic) { return syncStep(automatic); };
  steps.deep = [this] { return runDeep(nullptr); };
  steps.modelPresent = [this]() -> QCoro::Task<bool> { co_return (co_await locateModel()).first.has_value(); };
  steps.meaning = [this] { return runPassC(); };
  steps.workLeft = [this] { return workLeft(); };
  steps.stopAll = [this] { stopAll(); };
  m_pipeline = std::make_unique<IndexingPipeline>(settings(), std::move(steps));
  connect(m_pipeline.get(), &IndexingPipeline::changed, this, &Shell::redraw);
  return *m_pipeline;
}

QCoro::Task<std::optional<bool>> Shell::workLeft() {
  // Each look goes over the library's files: beside the window.
  QCoro::Task<bool> reading = readBeside(m_database.connection(), [](sqlite::Connection& connection) {
    if (LibraryCounts(connection).pendingCount() > 0) return true;
    if (!passBQueue(connection, nullptr, 1).isEmpty()) return true;
    return !VectorRepository(connection).pendingFiles(1).isEmpty();
  });
  co_return co_await std::move(reading);
}

std::function<QCoro::Task<qint64>()> Shell::waitingCount(const Scope& within) {
  return [connection = &m_database.connection(), within = fixedScope(within, QStringLiteral("fi"))]() {
    return readBeside(*connection,
                      [within](sqlite::Connection& beside) { return LibraryCounts(beside).pendingCount(within); });
  };
}

QCoro::Task<> Shell::housekeepingSettled() {
  // Only a start whose window has shown has its housekeeping under way.
  if (!m_firstFrameScheduled || m_startupDone) co_return;
  Wakeup settled;
  m_housekeepingWaiters << settled;
  co_await settled;
}

void Shell::stopAll() {
  syncPause();
  m_controller.stop();
  if (m_deepRunner) m_deepRunner->stop();
  if (m_meaningRunner) m_meaningRunner->stop();
}

void Shell::stopForClosing() {
  if (m_pipeline) m_pipeline->stopForClosing();
  stopAll();
}

void Shell::carryOn() {
  startGuarded(this, [self = QPointer<Shell>(this)]() -> QCoro::Task<> {
    if (self) co_await self->pipeline().carryOnIfWanted();
  });
}

SyncAll& Shell::sync() {
  if (!m_sync) m_sync = std::make_unique<SyncAll>(m_database.connection(), m_parts.sync);
  return *m_sync;
}

SyncPipeline& Shell::syncPipeline() {
  if (m_syncPipeline) return *m_syncPipeline;
  m_syncPipeline = std::make_unique<SyncPipeline>(SyncSteps::over(sync(), m_database.connection()),
                                                  m_database.connection());
  connect(m_syncPipeline.get(), &SyncPipeline::changed, this, &Shell::redraw);
  return *m_syncPipeline;
}

QCoro::Task<> Shell::syncStep(bool automatic) {
  if (automatic) {
    co_await syncPipeline().carryOnIfWanted();
  } else {
    co_await syncPipeline().start();
  }
}

void Shell::syncCarryOnIfWanted() {
  startGuarded(this, [self = QPointer<Shell>(this)]() -> QCoro::Task<> {
    if (self) co_await self->syncPipeline().carryOnIfWanted();
  });
}

void Shell::syncPause() {
  if (m_syncPipeline) m_syncPipeline->pause();
}

// --- Start-up and resumption

void Shell::finishSignIn(const QUrl& link) {
  SettingsRepository settings = this->settings();
  if (!VantorelAccount(settings).hasPendingSignIn()) return;
  startGuarded(this, [this, settings, link]() -> QCoro::Task<> {
    co_await openAccount(this, settings, link, accountOptions());
  });
}

VantorelAccountOptions Shell::accountOptions() const {
  VantorelAccountOptions options;
  options.origin = m_parts.sync.origin;
  options.transport = std::make_shared<IoHttpTransport>(m_parts.sync.timeout);
  options.tokens = std::make_shared<SecureTokenStore>(m_parts.sync.storage);
  options.clock = m_parts.sync.clock;
  return options;
}

bool Shell::isIdle() const {
  const IndexPhase phase = m_controller.progress().phase;
  return !(m_pipeline && m_pipeline->stage()) && !(m_syncPipeline && m_syncPipeline->running()) &&
         !m_deepChainRunning &&
         !(m_deepRunner && m_deepRunner->progress().running) && !meaningRunning() && phase != IndexPhase::scanning &&
         phase != IndexPhase::indexing;
}

void Shell::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  if (m_firstFrameScheduled) return;
  m_firstFrameScheduled = true;
  QTimer::singleShot(0, this, [this] { startGuarded(this, [this] { return afterFirstFrame(); }); });
}

QCoro::Task<> Shell::afterFirstFrame() {
  QPointer<Shell> self(this);
  m_firstFrameScheduled = true;
  std::exception_ptr failure;
  std::optional<ExitRecord> exit;
  try {
    QCoro::Task<std::optional<ExitRecord>> asking = PlatformHost::lastExitReason();
    exit = co_await std::move(asking);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // What an earlier exit or build left goes over the job queue and the
  // library: written beside the window, in the workers' write turn. No run
  // starts meanwhile (housekeepingSettled). Whether a removal or a store was
  // cut short is looked up there too.
  struct Settled {
    std::exception_ptr failure;
    bool removalsLeft = false;
    bool storesLeftRows = false;
    bool pagesToGiveBack = false;
  };
  Settled settled;
  try {
    QCoro::Task<Settled> settling =
        writeBeside(m_database.connection(), [exit, refund = !failure](sqlite::Connection& connection) {
          Settled done;
          // Each step is worth taking even when one before it failed.
          const auto step = [&done](const auto& work) {
            try {
              work();
            } catch (...) {
              if (!done.failure) done.failure = std::current_exception();
            }
          };
          step([&] {
            if (refund) refundAfterExit(connection, exit);
          });
          step([&] { JobQueue(connection).settleDeepRead(); });
          step([&] { requeueAfterUpdate(connection); });
          step([&] { done.removalsLeft = FileRepository::removalsLeft(connection); });
          step([&] { done.storesLeftRows = CartolanDatabase::storesLeftRows(connection); });
          step([&] { done.pagesToGiveBack = CartolanDatabase::pagesToGiveBack(connection); });
          return done;
        });
    settled = co_await std::move(settling);
  } catch (...) {
    settled.failure = std::current_exception();
  }
  if (!self) co_return;
  if (!failure) failure = settled.failure;
  // A folder whose removal a close or a kill cut short is out of view
  // already: what is left of it goes now, beside the window, and then the
  // upkeep after it, as after any removal. The upkeep also runs for what
  // stores cut short left in the search index (never found meanwhile), and
  // for the free pages that a kill during a removal's upkeep, or right
  // before it, left in the file.
  if (settled.removalsLeft || settled.storesLeftRows || settled.pagesToGiveBack) {
    startGuarded(this, [self, removals = settled.removalsLeft]() -> QCoro::Task<> {
      if (!self) co_return;
      if (removals) {
        QCoro::Task<bool> removing = finishRemovalsBeside(self->m_database.connection());
        const bool done = co_await std::move(removing);
        if (!self || !done) co_return;
        self->filesWent();
        self->redraw();
      }
      QCoro::Task<bool> tidying = CartolanDatabase::tidyOffThread(self->m_database.connection());
      co_await std::move(tidying);
    });
  }
  m_startupDone = true;
  // Runs asked for meanwhile go on now, the first run resumed below with them.
  for (const Wakeup& waiter : std::exchange(m_housekeepingWaiters, {})) waiter.wake();
  carryOn();
  syncCarryOnIfWanted();
  if (failure) std::rethrow_exception(failure);
}

void Shell::resumed() {
  // Activation at start comes before the first frame's steps; those resume
  // the runs themselves, after settling what an earlier exit left.
  if (!m_startupDone) return;
  carryOn();
  syncCarryOnIfWanted();
}

}  // namespace cartolan
