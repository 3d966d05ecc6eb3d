#include "answer/answer_controller.h"

#include <QPointer>
#include <utility>

namespace cartolan {

AnswerController::AnswerController(QString question, QObject* parent)
    : QObject(parent), m_question(std::move(question)) {}

void AnswerController::setPassages(QList<AnswerPassage> passages) {
  if (m_disposed) return;
  m_passages = std::move(passages);
}

void AnswerController::reset() {
  if (m_disposed) return;
  ++m_run;
  m_phase = AnswerPhase::idle;
  m_answer.clear();
  m_note.reset();
  m_failure.reset();
  Q_EMIT changed();
}

void AnswerController::dispose() {
  m_disposed = true;
  disconnect(this, nullptr, nullptr, nullptr);
}

void AnswerController::apply(const AnswerEvent& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, AnswerToken>) {
          m_answer += e.text;
        } else if constexpr (std::is_same_v<E, AnswerNote>) {
          m_note = e.text;
        } else if constexpr (std::is_same_v<E, AnswerFailed>) {
          m_failure = e;
        }
      },
      event);
}

QCoro::Task<> AnswerController::compose(std::shared_ptr<AnswerSource> source) {
  if (m_disposed) co_return;
  // The screen may delete the controller while the compose waits for an event:
  // after every wait and every notification (a listener may dispose it), the
  // members are touched only through a live, current controller.
  const QPointer<AnswerController> self(this);
  const quint64 run = ++m_run;
  auto current = [&self, run] { return self && !self->m_disposed && self->m_run == run; };

  const bool onDevice = source->isOnDevice();
  m_phase = AnswerPhase::composing;
  m_answer.clear();
  m_note.reset();
  m_failure.reset();
  m_online = !onDevice;
  Q_EMIT changed();
  if (!current()) co_return;

  // Returning (or throwing) destroys the generator, which cancels the source.
  auto events = source->generate(AnswerRequest{m_question, m_passages, !onDevice});
  for (auto it = co_await events.begin(); it != events.end(); co_await ++it) {
    if (!current()) co_return;
    apply(*it);
    Q_EMIT changed();
    if (!current()) co_return;
  }
  if (!current()) co_return;
  m_phase = AnswerPhase::finished;
  Q_EMIT changed();
}

}  // namespace cartolan
