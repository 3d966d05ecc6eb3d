#include "model/sync_pipeline.h"

#include <QPointer>

#include <exception>
#include <utility>

#include "data/note_repository.h"
#include "data/user_error.h"

namespace cartolan {

SyncSteps SyncSteps::over(SyncAll& sync, sqlite::Connection& connection, HashPassRunner& runner) {
  SyncSteps steps;
  steps.signedIn = [&sync] { return sync.signedIn(); };
  steps.fingerprints = [&connection, &runner] { return fingerprintAndWait(connection, runner); };
  steps.stopFingerprints = [&runner] { runner.stop(); };
  steps.exchange = [&sync] { return sync.everything(); };
  return steps;
}

SyncPipeline::SyncPipeline(SyncSteps steps, sqlite::Connection& connection, QObject* parent)
    : QObject(parent), m_steps(std::move(steps)), m_connection(connection), m_settings(connection) {}

QCoro::Task<> SyncPipeline::start() { return run(false); }

QCoro::Task<> SyncPipeline::carryOnIfWanted() {
  if (m_stage || !wanted()) co_return;
  auto running = run(true);
  co_await running;
}

void SyncPipeline::pause() {
  if (!m_stage) return;
  m_pauseRequested = true;
  try {
    m_settings.setFlag(kWantedKey, false);
  } catch (const std::exception&) {
    // The stop must happen all the same; the run writes the flag again as it ends.
  }
  if (m_steps.stopFingerprints) m_steps.stopFingerprints();
  Q_EMIT changed();
}

QCoro::Task<bool> SyncPipeline::isSignedIn() const {
  if (!m_steps.signedIn) co_return false;
  auto asking = m_steps.signedIn();
  co_return co_await asking;
}

bool SyncPipeline::wanted() const { return m_settings.flag(kWantedKey, false); }

void SyncPipeline::endPausedByYou() {
  m_end = SyncEnd::pausedByYou;
  m_settings.setFlag(kWantedKey, false);
}

QCoro::Task<> SyncPipeline::run(bool automatic) {
  if (m_stage) co_return;
  // The shell owns the pipeline for the window's life, but a step may outlast
  // it when the window closes; nothing of it is touched after that.
  const QPointer<SyncPipeline> self(this);
  m_pauseRequested = false;
  m_failureText.reset();
  m_automatic = automatic;
  m_stage = SyncStage::fingerprints;
  m_end = SyncEnd::none;
  Q_EMIT changed();

  std::optional<QString> failure;
  try {
    do {
      auto checking = isSignedIn();
      const bool signedIn = co_await checking;
      if (!self) co_return;
      if (!signedIn) {
        m_settings.setFlag(kWantedKey, false);
        m_end = SyncEnd::signedOut;
        break;
      }
      m_settings.setFlag(kWantedKey, true);
      // Paused while the check was under way: no fingerprint pass is started.
      if (m_pauseRequested) {
        endPausedByYou();
        break;
      }

      try {
        auto fingerprinting = m_steps.fingerprints();
        co_await fingerprinting;
      } catch (...) {
        // Files without a fingerprint only keep their links back for now.
      }
      if (!self) co_return;
      if (m_pauseRequested) {
        endPausedByYou();
        break;
      }
      // A note written on a file before the file had its fingerprint has no
      // key yet, and the outbox holds it back until it has one.
      NoteRepository(m_connection).attach();

      m_stage = SyncStage::exchange;
      Q_EMIT changed();
      auto exchanging = m_steps.exchange();
      const SyncReport report = co_await exchanging;
      if (!self) co_return;
      m_lastReport = report;
      if (m_pauseRequested) {
        endPausedByYou();
        break;
      }
      if (report.filing.signInAgain) {
        m_settings.setFlag(kWantedKey, false);
        m_end = SyncEnd::signInAgain;
      } else if (report.failure) {
        // Data this version cannot read: the other half's work is kept, and
        // the wish stays so the run is tried again.
        failure = report.failure;
      } else if (report.saved.reached || report.filing.reached) {
        m_settings.setFlag(kWantedKey, false);
        m_end = SyncEnd::finished;
      } else {
        // "sync_wanted" stays on: the next start-up or resume tries again.
        m_end = SyncEnd::offline;
      }
    } while (false);
  } catch (...) {
    failure = cartolan::failureText(std::current_exception(), QStringLiteral("The sync failed for an unknown reason."));
  }
  if (!self) co_return;
  if (failure) {
    // "sync_wanted" is left as it was.
    m_end = SyncEnd::failed;
    m_failureText = failure;
  }
  m_stage.reset();
  m_pauseRequested = false;
  Q_EMIT changed();
}

}  // namespace cartolan
