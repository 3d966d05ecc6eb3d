#include "index/indexing_pipeline.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "data/user_error.h"
#include "index/index_controller.h"

namespace cartolan {

IndexingPipeline::IndexingPipeline(SettingsRepository settings, IndexingSteps steps, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_steps(std::move(steps)) {}

bool IndexingPipeline::wanted() const { return m_settings.flag(kWantedKey, false); }

QCoro::Task<> IndexingPipeline::start() { return run(false); }

QCoro::Task<> IndexingPipeline::carryOnIfWanted() {
  if (m_stage || !wanted()) co_return;
  auto running = run(true);
  co_await running;
}

void IndexingPipeline::pause() {
  if (!m_stage) return;
  m_pauseRequested = true;
  try {
    m_settings.setFlag(kWantedKey, false);
    m_settings.setFlag(kPausedByYouKey, true);
  } catch (const std::exception&) {
    // The stop must happen all the same; the run writes both flags again as it ends.
  }
  m_steps.stopAll();
  Q_EMIT changed();
}

void IndexingPipeline::stopForClosing() {
  if (!m_stage) return;
  m_closing = true;
  m_steps.stopAll();
}

void IndexingPipeline::endPausedByYou() {
  m_end = PipelineEnd::pausedByYou;
  m_settings.setFlag(kWantedKey, false);
  m_settings.setFlag(kPausedByYouKey, true);
}

QCoro::Task<> IndexingPipeline::run(bool automatic) {
  if (m_stage || m_closing) co_return;
  // The shell owns the pipeline for the window's life, but a step may outlast
  // it when the window closes; nothing of it is touched after that.
  const QPointer<IndexingPipeline> self(this);
  m_stage = IndexingStage::quick;
  m_pauseRequested = false;
  m_end = PipelineEnd::none;
  m_failureText.reset();
  m_automatic = automatic;

  std::optional<QString> failure;
  try {
    m_settings.setFlag(kWantedKey, true);
    m_settings.setFlag(kPausedByYouKey, false);
    Q_EMIT changed();
    // One pass through the steps; each `break` is an end decided on the way.
    PipelineEnd end = PipelineEnd::pausedByYou;
    do {
      auto quick = m_steps.quick();
      const bool quickDone = co_await quick;
      if (!self) co_return;
      if (!quickDone || m_pauseRequested) break;

      m_stage = IndexingStage::sync;
      Q_EMIT changed();
      try {
        auto sync = m_steps.sync(automatic);
        co_await sync;
      } catch (...) {
        // The sync reports its own troubles; they never end an indexing run.
      }
      if (!self) co_return;
      if (m_pauseRequested) break;

      m_stage = IndexingStage::deep;
      Q_EMIT changed();
      auto deep = m_steps.deep();
      const bool deepDone = co_await deep;
      if (!self) co_return;
      if (!deepDone || m_pauseRequested) break;

      // The stage stays deep while the model is looked for.
      auto model = m_steps.modelPresent();
      const bool modelPresent = co_await model;
      if (!self) co_return;
      if (!modelPresent) {
        end = PipelineEnd::needsModel;
        break;
      }

      m_stage = IndexingStage::meaning;
      Q_EMIT changed();
      auto meaning = m_steps.meaning();
      const bool meaningDone = co_await meaning;
      if (!self) co_return;
      if (!meaningDone || m_pauseRequested) break;

      auto workLeft = m_steps.workLeft();
      const std::optional<bool> left = co_await workLeft;
      if (!self) co_return;
      end = left.value_or(false) ? PipelineEnd::incomplete : PipelineEnd::finished;
    } while (false);

    if (end == PipelineEnd::pausedByYou && m_closing) {
      // Cut short by the app's end, not by the user: wanted stays on.
      m_end = PipelineEnd::incomplete;
    } else if (end == PipelineEnd::pausedByYou) {
      // A step that stopped counts as the user's pause, whoever stopped it.
      endPausedByYou();
    } else {
      m_end = end;
      if (end == PipelineEnd::finished) {
        m_settings.setFlag(kWantedKey, false);
        m_settings.setText(kRequeuedKey, QString());
      }
    }
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  } catch (...) {
    failure = QStringLiteral("Indexing failed for an unknown reason.");
  }
  if (!self) co_return;
  if (failure) {
    // "indexing_wanted" stays on, so the next start of the app tries again.
    m_end = PipelineEnd::failed;
    m_failureText = failure;
  }
  m_stage.reset();
  m_pauseRequested = false;
  Q_EMIT changed();
}

QCoro::Task<bool> runQuickFirst(IndexController& controller, std::function<QCoro::Task<qint64>()> waitingCount,
                                Scope within) {
  const QPointer<IndexController> alive(&controller);
  QCoro::Task<qint64> counting = waitingCount();
  const qint64 waiting = co_await std::move(counting);
  if (!alive) co_return false;
  if (waiting == 0) co_return true;
  auto indexing = controller.startIndexing(std::move(within));
  co_await indexing;
  // A controller that went away with its window stopped the run.
  if (!alive) co_return false;
  if (const std::optional<QString>& failure = controller.ocrFailure()) throw UserError(*failure);
  co_return !controller.stopRequested();
}

}  // namespace cartolan
