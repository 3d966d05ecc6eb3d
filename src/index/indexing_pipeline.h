// One indexing run that the user starts once and that carries on by itself:
// the quick read of every file, the sync with the user's other devices, the
// deep read of every page, the meaning vectors when the embedding model is on
// the computer, and a check whether work is left.
//
// The pipeline knows none of the passes: the app shell hands it one callback
// per step and owns it for the life of the window. It remembers the user's
// wish in the settings, so a run cut short by closing the app, by a failure
// or by a missing model resumes later, while a run the user paused stays
// paused. User-interface thread only.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "data/scope_filter.h"
#include "data/settings_repository.h"

namespace cartolan {

class IndexController;

// The steps of a run, in their order.
enum class IndexingStage { quick, sync, deep, meaning };

// How the last run ended; none until one has.
enum class PipelineEnd { none, finished, incomplete, needsModel, pausedByYou, failed };

// The callbacks the shell hands in. Each asynchronous one is called once per
// run at most and awaited; the callbacks (and what they capture) must outlive
// the pipeline's runs.
struct IndexingSteps {
  // Quick read of every waiting file: true when it ran to its end or had
  // nothing to do, false when stopped. Fails when text recognition is broken.
  std::function<QCoro::Task<bool>()> quick;
  // Sync with the user's other devices; its outcome and failures do not matter.
  std::function<QCoro::Task<>(bool automatic)> sync;
  // Deep read of the whole library: true when it ran to its end, false when stopped.
  std::function<QCoro::Task<bool>()> deep;
  // Whether the embedding model is on the computer.
  std::function<QCoro::Task<bool>()> modelPresent;
  // The missing meaning vectors: false only when stopped.
  std::function<QCoro::Task<bool>()> meaning;
  // True when any file still waits for a pass; false and none both mean none.
  std::function<QCoro::Task<std::optional<bool>>()> workLeft;
  // Stops whatever runs now (plain call).
  std::function<void()> stopAll;
};

class IndexingPipeline : public QObject {
  Q_OBJECT

 public:
  static inline const QString kWantedKey = QStringLiteral("indexing_wanted");
  static inline const QString kPausedByYouKey = QStringLiteral("indexing_paused_by_you");
  static inline const QString kRequeuedKey = QStringLiteral("requeued_after_update");

  // The settings' connection must outlive the pipeline.
  IndexingPipeline(SettingsRepository settings, IndexingSteps steps, QObject* parent = nullptr);

  // A run started by the user; completes when it has ended. Ignored (completes
  // at once, no change) while a run is going on. Never fails: a failing step
  // ends the run failed with its text.
  QCoro::Task<> start();
  // An automatic run when none is going on and the user still wants indexing
  // (the app's start or return to the foreground, the model found).
  QCoro::Task<> carryOnIfWanted();
  // Stops the run at hand and remembers that the user paused it. Ignored
  // when no run is going on.
  void pause();
  // The app is closing: the run at hand stops as for a pause, but the user's
  // wish is left as it was, so that the next start carries on with it; no
  // run starts afterwards. Ignored when no run is going on.
  void stopForClosing();

  // Whether the user wants indexing to go on (setting "indexing_wanted").
  bool wanted() const;
  // The step being run; none between runs.
  std::optional<IndexingStage> stage() const { return m_stage; }
  PipelineEnd end() const { return m_end; }
  bool pauseRequested() const { return m_pauseRequested; }
  // Whether the current (or last) run was resumed by the app.
  bool automatic() const { return m_automatic; }
  // The error's text when the last run ended failed.
  const std::optional<QString>& failureText() const { return m_failureText; }

 Q_SIGNALS:
  void changed();

 private:
  QCoro::Task<> run(bool automatic);
  void endPausedByYou();

  SettingsRepository m_settings;
  IndexingSteps m_steps;
  std::optional<IndexingStage> m_stage;
  PipelineEnd m_end = PipelineEnd::none;
  bool m_pauseRequested = false;
  bool m_closing = false;
  bool m_automatic = false;
  std::optional<QString> m_failureText;
};

// The quick read of the files that wait for it, run before anything that
// needs their passages: the pipeline's quick step, and the start of the deep
// step, so that no deep read begins while files of its scope wait. True,
// without touching the controller, when `waitingCount` completes with 0 (a
// count over the library: the caller reads it beside the window); else runs
// the controller's quick read (within the scope, when given) and gives false
// when the controller was stopped. Fails (UserError) with the message of
// broken text recognition when that ended the run.
QCoro::Task<bool> runQuickFirst(IndexController& controller, std::function<QCoro::Task<qint64>()> waitingCount,
                                Scope within = nullptr);

}  // namespace cartolan
