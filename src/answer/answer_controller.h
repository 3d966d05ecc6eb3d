// The observable answer to one question. The search screen makes one per run
// for the run's question, sets the numbered passages and disposes it when a new
// run starts or the screen closes; the answer panel listens to changed(), reads
// the getters, calls compose() with the source the user chose and reset() to
// choose again.
//
// User-interface thread only. A compose waits for the source's events; the
// screen may dispose or delete the controller while it waits: the source is
// then cancelled at once (an online answer's request ends there), and the
// compose ends without touching the controller.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "answer/answer_event.h"
#include "answer/answer_request.h"

namespace cartolan {

enum class AnswerPhase {
  idle,       // nothing asked yet, or reset
  composing,  // a compose is running
  finished,   // the last compose's sequence ended
};

class AnswerController : public QObject {
  Q_OBJECT

 public:
  // A controller in phase idle, without passages.
  explicit AnswerController(QString question, QObject* parent = nullptr);

  const QString& question() const { return m_question; }
  // The passages the next compose hands to its source, numbered from 1.
  const QList<AnswerPassage>& passages() const { return m_passages; }
  void setPassages(QList<AnswerPassage> passages);

  AnswerPhase phase() const { return m_phase; }
  // The answer text composed so far.
  const QString& answer() const { return m_answer; }
  // The text of the last note of the running or last compose.
  const std::optional<QString>& note() const { return m_note; }
  // The failure that ended the running or last compose.
  const std::optional<AnswerFailed>& failure() const { return m_failure; }
  // Whether the running or last compose used a source off this computer.
  bool online() const { return m_online; }
  bool isDisposed() const { return m_disposed; }

  // Runs one answer with `source`, which the compose keeps alive while it
  // runs. Asking the source with online agreement exactly when it is not on
  // this computer: choosing the online composer is the user's agreement to
  // send the passages. Every event is applied and followed by one changed();
  // the phase goes to composing (notified) at the start and to finished
  // (notified) when the sequence ends. Completes when the sequence has ended;
  // after dispose() or deletion, which cancel the source at once; or at the
  // first event after reset() or a newer compose, which cancel the source
  // then. Each leaves the controller as it is. An exception out of the source
  // fails the task with the phase left composing. Does nothing once disposed.
  QCoro::Task<> compose(std::shared_ptr<AnswerSource> source);

  // Back to idle with no answer, note or failure, notified; the passages and
  // the online flag stay. A running compose stops at its next event.
  void reset();

  // Disconnects every listener and cancels the running compose's source; the
  // controller changes no more afterwards.
  void dispose();

  ~AnswerController() override;

 Q_SIGNALS:
  void changed();

 private:
  void apply(const AnswerEvent& event);

  const QString m_question;
  QList<AnswerPassage> m_passages;
  AnswerPhase m_phase = AnswerPhase::idle;
  QString m_answer;
  std::optional<QString> m_note;
  std::optional<AnswerFailed> m_failure;
  bool m_online = false;
  bool m_disposed = false;
  // Counts composes and resets; a compose whose number is no longer the
  // current one has been superseded and must leave the state alone.
  quint64 m_run = 0;
  // The events of the running compose, owned by the compose.
  class EventPull;
  std::weak_ptr<EventPull> m_pull;
};

}  // namespace cartolan
