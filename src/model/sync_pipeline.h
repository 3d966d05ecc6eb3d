// The sync run as the screens see it: it makes sure every file has its
// content fingerprint, so file links can be matched across devices, then runs
// one exchange with the service, and ends with a SyncEnd that the screens turn
// into texts and next steps.
//
// The pipeline knows neither the fingerprint runner nor the exchange: the
// shell hands it one callback per step and owns it for the life of the
// window. It remembers the user's wish to be in step in the setting
// "sync_wanted": on from the start of a signed-in run until the run ends
// finished, paused, signed out or refused; a run that could not reach the
// service (or failed) leaves it on, so carryOnIfWanted() resumes the sync at
// the next start-up or return of the app.
//
// User-interface thread only. changed() fires when a run starts, when it
// enters the exchange, on a pause request and when it ends.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "data/settings_repository.h"
#include "data/sqlite/connection.h"
#include "model/hash_pass_runner.h"
#include "model/sync_all.h"

namespace cartolan {

// The step a run is in, in the order a run takes them.
enum class SyncStage { fingerprints, exchange };

// How the last run ended.
enum class SyncEnd {
  none,         // no run since start-up, or one is under way
  signedOut,    // no device token: nothing was sent
  pausedByYou,  // the user paused the run
  signInAgain,  // the service refused the device token
  finished,     // at least one half of the exchange reached the service
  offline,      // neither half reached the service
  failed,       // an unexpected error, whose text is failureText()
};

// The callbacks the shell hands in. Each asynchronous one is awaited at most
// once per run; the callbacks (and what they capture) must outlive the runs.
struct SyncSteps {
  // Whether a device token is stored.
  std::function<QCoro::Task<bool>()> signedIn;
  // Fingerprints every file that lacks one (fingerprintAndWait); its failures
  // are ignored.
  std::function<QCoro::Task<>()> fingerprints;
  // Stops the fingerprint runner at once (plain call).
  std::function<void()> stopFingerprints;
  // One exchange with the service (SyncAll::everything); never fails.
  std::function<QCoro::Task<SyncReport>()> exchange;

  // The steps of the app's sync run: signed in as `sync` asks, the
  // fingerprints of the library by `runner`, and the exchange of `sync`. All
  // three are borrowed for as long as the steps are used.
  static SyncSteps over(SyncAll& sync, sqlite::Connection& connection,
                        HashPassRunner& runner = HashPassRunner::instance());
};

class SyncPipeline : public QObject {
  Q_OBJECT

 public:
  static inline const QString kWantedKey = QStringLiteral("sync_wanted");

  // The connection (the settings, and the notes whose anchors a run
  // completes before its exchange) must outlive the pipeline.
  SyncPipeline(SyncSteps steps, sqlite::Connection& connection, QObject* parent = nullptr);

  // A run at the user's request; completes when it has ended. Does nothing
  // (completes at once) while a run is under way. Never fails: an error ends
  // the run failed with its text.
  QCoro::Task<> start();
  // An automatic run, when none is under way and "sync_wanted" is on.
  QCoro::Task<> carryOnIfWanted();
  // Only while a run is under way: asks it to stop after its current step,
  // turns "sync_wanted" off, stops the fingerprint runner and notifies. An
  // exchange in progress finishes its requests first; the run then ends
  // pausedByYou.
  void pause();

  // The signed-in check handed in: true when a device token is stored.
  QCoro::Task<bool> isSignedIn() const;
  // The setting "sync_wanted" (off when absent).
  bool wanted() const;

  // The step under way; none when idle.
  std::optional<SyncStage> stage() const { return m_stage; }
  bool running() const { return m_stage.has_value(); }
  // How the last run ended; none before the first and while one runs.
  SyncEnd end() const { return m_end; }
  bool pauseRequested() const { return m_pauseRequested; }
  // Whether the current (or last) run was started by carryOnIfWanted().
  bool automatic() const { return m_automatic; }
  // The error's text when the last run ended failed.
  const std::optional<QString>& failureText() const { return m_failureText; }
  // The report of the last exchange; none until one has finished.
  const std::optional<SyncReport>& lastReport() const { return m_lastReport; }

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> run(bool automatic);
  void endPausedByYou();

  SyncSteps m_steps;
  sqlite::Connection& m_connection;
  SettingsRepository m_settings;
  std::optional<SyncStage> m_stage;
  SyncEnd m_end = SyncEnd::none;
  bool m_pauseRequested = false;
  bool m_automatic = false;
  std::optional<QString> m_failureText;
  std::optional<SyncReport> m_lastReport;
};

}  // namespace cartolan
