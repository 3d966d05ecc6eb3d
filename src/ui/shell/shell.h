// The shell: the first page of the window once the library is open. It fills
// the window with one of four top-level views (home, file handling, indexing
// progress, settings), moves between them with a back target for each, owns
// the long-lived services of the window (the question embedder, dictation, the
// indexing and sync runs, the deep-read and meaning-pass runners, the two model
// downloaders), hands the screens the callbacks that start the passes and open
// the model downloads, and resumes the runs after the first frame and whenever
// the app becomes active again. It opens the account page to finish a sign-in
// that a link brings back, and says changed() whenever an account page closes.
//
// The screens of the views and the model download page are places: a factory
// per screen, given exactly what that screen is handed. A place left empty
// shows an empty page named after its view.
//
// User-interface thread only. Ownership: the shell borrows the database and
// the index controller (the app owns them and outlives the shell); everything
// else it makes, it owns.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "data/scope_filter.h"
#include "index/wakeup.h"
#include "model/sync_all.h"
#include "model/vantorel_account.h"
#include "ui/kit/navigator.h"
#include "ui/kit/redo_history.h"

class QVBoxLayout;

namespace cartolan {

class CartolanDatabase;
class Dictation;
class DocumentSource;
class FilingKeyStore;
class IndexController;
enum class IndexPhase;
class IndexingPipeline;
class ModelDownloader;
class NetworkProbe;
class OcrService;
class PassBRunner;
class PassCRunner;
class QueryEmbedder;
class ServiceHost;
class SettingsRepository;
class Shell;
class Speaker;
class SyncAll;
class SyncPipeline;

enum class ShellView { home, setup, indexing, settings };

// The callbacks the shell hands out. Each is bound to the shell and does
// nothing (completes at once) once the shell is gone.
using StartQuickRead = std::function<QCoro::Task<>(Scope within)>;
using StartDeepRead = std::function<QCoro::Task<>(Scope within)>;
using StartMeaningPass = std::function<QCoro::Task<>()>;
using OpenModelDownload = std::function<QCoro::Task<>()>;

// What the home screen is given. What changes while the screen lives (whether
// the meaning pass runs, whether the model is present) is read from `shell`,
// which says changed() after every change.
struct HomeArguments {
  CartolanDatabase& database;
  IndexController& indexController;
  std::function<void()> openSettings;
  // The speaker of the window's SpeakerScope now: none until the system is
  // known to have voices, and for good without.
  std::function<Speaker*()> speaker;
  Dictation& dictation;
  StartQuickRead startPassA;
  QueryEmbedder& queryEmbedder;
  const Shell& shell;  // meaningRunning(), modelPresent()
  OpenModelDownload openModelDownload;
  OpenModelDownload openAnswerModelDownload;
  SyncPipeline& syncPipeline;
};

// What the "File handling" setup screen is given.
struct SetupArguments {
  CartolanDatabase& database;
  SyncAll& sync;
  SyncPipeline& syncPipeline;
  FilingKeyStore& filingKeys;  // the secure store of the filing key
  IndexController& indexController;
  StartQuickRead startPassA;
  const Shell& shell;  // deepRunner(), meaningRunner(), meaningMessage(), deepChainRunning(), modelPresent()
  StartDeepRead startPassB;
  IndexingPipeline& pipeline;
  OpenModelDownload openModelDownload;  // opened from indexing: "Back to indexing"
  StartMeaningPass startPassC;
  // Switches to the back target; null while the view has none (read it again
  // on the shell's changed(): the target appears once a file is indexed).
  std::function<std::function<void()>()> back;
  // Why nothing, or less than a whole-file lock, keeps a second Cartolan off
  // the library; empty while the lock holds as it should.
  QString lockNote;
};

// What the indexing progress screen is given.
struct IndexingArguments {
  IndexController& indexController;
  std::function<void()> back;  // to the setup view
  StartQuickRead startPassA;
};

// What the settings screen is given.
struct SettingsArguments {
  CartolanDatabase& database;
  std::function<void()> openFileHandling;
  const Shell& shell;  // meaningRunner(), deepRunner()
  std::function<void()> back;  // to the home view
};

// What a model download page is given. The page closes itself (Page::close)
// or is popped by the user's back.
struct ModelDownloadArguments {
  CartolanDatabase& database;
  ModelDownloader& downloader;
  std::shared_ptr<const NetworkProbe> probe;
  QString title;
  std::optional<QString> description;
  // Called once when the download reports done; null for the answer model.
  std::function<QCoro::Task<>()> onComplete;
  // The note under the download, asked for by the page each time it shows
  // one; null when the page has none.
  std::function<std::optional<QString>()> note;
  QString backLabel;
};

// The screens of the shell. Each factory makes a new screen; null leaves the
// empty page in its place.
struct ShellPlaces {
  std::function<QWidget*(const HomeArguments&)> home;
  std::function<QWidget*(const SetupArguments&)> setup;
  std::function<QWidget*(const IndexingArguments&)> indexing;
  std::function<QWidget*(const SettingsArguments&)> settings;
  std::function<Page*(const ModelDownloadArguments&)> modelDownload;
};

// The parts of the platform the shell uses; empty ones are the program's own.
// Tests give stand-ins.
struct ShellParts {
  // Where the embedding model is looked for (ModelStore::locate after the
  // user's model folder was set from the settings).
  std::function<QCoro::Task<std::pair<std::optional<QString>, QStringList>>()> locateModel;
  std::function<std::shared_ptr<DocumentSource>()> documents;  // documentsForPlatform
  std::function<std::shared_ptr<OcrService>()> ocr;             // ocrForPlatform
  std::shared_ptr<const ServiceHost> host;                      // the real indexing notices
  std::function<std::unique_ptr<Dictation>()> dictation;        // SpeechToTextDictation
  std::shared_ptr<const NetworkProbe> probe;                    // PlatformNetworkProbe
  // Whether the service account is refreshed at start (not in tests).
  bool refreshAccount = true;
  // Where the sync exchange keeps the device token and the filing key, and
  // the service it talks to.
  SyncAllOptions sync;
  // Why the program's claim on the library is weaker than it should be, or
  // missing, for File handling to say; empty while the claim holds.
  QString lockNote;
};

class Shell : public Page {
  Q_OBJECT

 public:
  // `database` and `controller` must outlive the shell; `speaker` may be
  // null. The first view is chosen now: home when a file is indexed, else
  // setup.
  Shell(CartolanDatabase& database, IndexController& controller, ShellPlaces places = {}, ShellParts parts = {},
        QWidget* parent = nullptr);
  ~Shell() override;

  ShellView view() const { return m_view; }
  // The view the user's back goes to; none on home, and on setup while no
  // file is indexed.
  std::optional<ShellView> backTarget() const;
  // Switches to `view` (nothing when it is the view already): the old screen
  // goes, the new one is made, and the mouse's way forward is emptied.
  void showView(ShellView view);
  // The screen of the current view.
  QWidget* screen() const { return m_screen; }

  // Refuses while the current screen (when it is a page) refuses, which then
  // stepped back within itself, or while the view has a back target,
  // switching to it instead.
  bool allowsBack() override;

  // --- What the screens read (changed() after every change).
  bool modelPresent() const { return m_modelPresent; }
  const std::optional<QString>& meaningMessage() const { return m_meaningMessage; }
  PassBRunner* deepRunner() const { return m_deepRunner.get(); }
  PassCRunner* meaningRunner() const { return m_meaningRunner.get(); }
  bool deepChainRunning() const { return m_deepChainRunning; }
  // Whether the meaning runner's progress says running (false without one).
  bool meaningRunning() const;
  // Whether the indexing run (quick read, sync, deep read, meaning) is under way.
  bool indexingRunning() const;
  const Scope& pendingQuickScope() const { return m_pendingQuickScope; }
  QueryEmbedder& queryEmbedder() { return *m_queryEmbedder; }
  Dictation& dictation() { return *m_dictation; }
  // Made on first use.
  IndexingPipeline& pipeline();
  SyncAll& sync();
  SyncPipeline& syncPipeline();
  ModelDownloader* meaningDownloader() const { return m_meaningDownloader.get(); }
  ModelDownloader* answerDownloader() const { return m_answerDownloader.get(); }
  // Where the sync exchanges of the window talk and keep their keys.
  const SyncAllOptions& syncOptions() const { return m_parts.sync; }
  // The account as the sync exchanges see it: the same service, token store,
  // time limit and clock. Handed to openAccount by every screen that opens
  // the account page.
  VantorelAccountOptions accountOptions() const;

  // --- The callbacks, also handed to the screens.
  // Switches to indexing and runs the quick read within `within` (or the
  // scope pending from an earlier start); the view stays on indexing.
  QCoro::Task<> startPassA(Scope within = nullptr);
  // The deep-read button: stops the deep read, or the quick read that comes
  // first, when either runs; else runs the deep read within `within`.
  QCoro::Task<> startPassB(Scope within = nullptr);
  QCoro::Task<> startPassC();
  // The deep read, after the quick read of the files still waiting in its
  // scope. One at a time: a second request waits for the running one and
  // gives its outcome. True unless the run was stopped; a failure of the
  // quick read is passed on.
  QCoro::Task<bool> runDeep(Scope within = nullptr);
  // The meaning pass with the model found now. Never fails: a missing model
  // or an error becomes the meaning message. True unless stopped.
  QCoro::Task<bool> runPassC();
  // Looks for the embedding model and keeps whether it was found; when found
  // and the last indexing run ended needing it, indexing carries on.
  QCoro::Task<> checkModel();
  // The download page of the meaning-search model; completes once the page
  // has closed and the model was looked for again.
  QCoro::Task<> openModelDownload(bool fromIndexing = false);
  // The download page of the on-device answer model.
  QCoro::Task<> openAnswerModelDownload();

  // The steps of a start after the first frame: the refund of a crashed
  // file's attempt, deep-read jobs left running settled, the requeue after an
  // update (written beside the window; a run asked for meanwhile waits for
  // them), then the indexing and sync runs resumed when wanted. The shell
  // runs this itself once its window has shown; tests await it.
  QCoro::Task<> afterFirstFrame();
  // The app became active again: the runs resume when wanted.
  void resumed();

  // Stops every run: the indexing and sync runs, the quick read, the deep
  // read and the meaning pass. They end at their next check.
  void stopAll();
  // The same as the app closes: the indexing run the user wanted is resumed
  // at the next start, not taken for a pause by the user.
  void stopForClosing();
  // True when no run is under way (the window may go once it is).
  bool isIdle() const;
  // Files of the library went (a folder removed or narrowed): whether any
  // file is read is looked up again when next asked.
  void filesWent() const;

 Q_SIGNALS:
  void changed();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Whether any file has been read, as last looked up: looked up again at a
  // notice of the quick read only while no file was, or as its phase moves,
  // so that once a file is read a run's notices cost no query.
  bool anyFileIndexed() const;
  void followQuickRead();
  SettingsRepository settings() const;
  void redraw();
  QWidget* makeScreen(ShellView view);
  std::function<void()> backCallback();
  QCoro::Task<std::pair<std::optional<QString>, QStringList>> locateModel();
  QCoro::Task<> openDownloadPage(ModelDownloadArguments arguments);
  // The downloader of the answer model or of the meaning model, made on
  // first use; null when the shell went meanwhile.
  QCoro::Task<ModelDownloader*> downloader(bool answer);
  std::optional<QString> downloadNote();
  // The sync run as the indexing run and the start-up steps drive it.
  void syncCarryOnIfWanted();
  QCoro::Task<> syncStep(bool automatic);
  void syncPause();
  void finishSignIn(const QUrl& link);
  QCoro::Task<std::optional<bool>> workLeft();
  // The files waiting for their quick read within `within`, counted beside
  // the window.
  std::function<QCoro::Task<qint64>()> waitingCount(const Scope& within);
  // Completes once the start's housekeeping after the first frame has
  // settled what an earlier exit or build left, or the shell went; at once
  // when none is under way. Every run waits for it before it reads.
  QCoro::Task<> housekeepingSettled();
  // Starts the indexing run's resumption, not waited for.
  void carryOn();

  CartolanDatabase& m_database;
  IndexController& m_controller;
  ShellPlaces m_places;
  ShellParts m_parts;
  ShellView m_view = ShellView::home;
  QVBoxLayout* m_body = nullptr;
  QPointer<QWidget> m_screen;
  ForgetsForwardOnChange m_forgetsForward;

  std::shared_ptr<DocumentSource> m_documents;  // made with the first deep runner
  std::shared_ptr<OcrService> m_ocr;            // borrowed by every deep runner
  std::unique_ptr<PassBRunner> m_deepRunner;
  std::optional<QString> m_deepRunnerKey;
  bool m_deepChainRunning = false;
  std::unique_ptr<PassCRunner> m_meaningRunner;
  std::unique_ptr<QueryEmbedder> m_queryEmbedder;
  std::unique_ptr<Dictation> m_dictation;
  std::unique_ptr<FilingKeyStore> m_filingKeys;
  std::unique_ptr<ModelDownloader> m_meaningDownloader;
  std::unique_ptr<ModelDownloader> m_answerDownloader;
  bool m_modelPresent = true;
  std::optional<QString> m_meaningMessage;
  Scope m_pendingQuickScope;
  std::unique_ptr<IndexingPipeline> m_pipeline;
  std::unique_ptr<SyncAll> m_sync;
  std::unique_ptr<SyncPipeline> m_syncPipeline;
  mutable std::optional<bool> m_anyIndexed;
  IndexPhase m_phaseSeen{};
  bool m_firstFrameScheduled = false;
  bool m_startupDone = false;  // the first frame's steps have run
  QList<Wakeup> m_housekeepingWaiters;  // runs waiting for those steps
  QMetaObject::Connection m_lifecycle;
};

}  // namespace cartolan
