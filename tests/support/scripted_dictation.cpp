/*
 * Plays each scripted run through a generator that shares one Session with the ScriptedDictation.
 * listen() fills the Session from a run and keeps it as m_last; hear() and end() change it and
 * wake the generator, which drains the queue, then throws the problem, then ends. A later listen()
 * replaces m_last, so hear() and end() no longer reach the earlier run.
 */
#include "support/scripted_dictation.h"

#include <QCoroAsyncGenerator>
#include <QCoroSignal>
#include <QCoroTimer>
#include <chrono>

namespace cartolan::test {

struct ScriptedDictation::Session {
  QStringList queue;
  std::optional<DictationProblem> problem;
  bool ended = false;
  bool released = false;
  std::unique_ptr<SessionWaker> waker = std::make_unique<SessionWaker>();

  // A run with a problem is closed from the start, even while its texts are still queued, so
  // hear() and end() do nothing on it.
  bool open() const { return !ended && !problem && !released; }
  void wake() {
    // Queued, so the generator resumes from the event loop and not inside hear() or end(); Qt
    // drops the call if the waker is destroyed first.
    QMetaObject::invokeMethod(waker.get(), [w = waker.get()] { Q_EMIT w->woken(); }, Qt::QueuedConnection);
  }
};

namespace {

// Set on a normal end, on a throw and when the listener drops the generator half-way, as each
// destroys the mark.
struct ReleaseMark {
  ScriptedDictation::Session* session;
  ~ReleaseMark() { session->released = true; }
};

QCoro::AsyncGenerator<Heard> events(std::shared_ptr<ScriptedDictation::Session> session) {
  ReleaseMark mark{session.get()};
  while (true) {
    // Every step comes from the event loop, like a recogniser's events.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!session->queue.isEmpty()) {
      co_yield Heard{session->queue.takeFirst()};
      continue;
    }
    if (session->problem)
      throw DictationUnavailable(*session->problem,
                                 QStringLiteral("scripted ") + dictationProblemName(*session->problem));
    if (session->ended) co_return;
    // Nothing changes between the checks above and this wait, so no wake is missed.
    co_await qCoro(session->waker.get(), &SessionWaker::woken);
  }
}

}  // namespace

ScriptedDictation::~ScriptedDictation() = default;

bool ScriptedDictation::isOpen() const { return m_last && m_last->open(); }

bool ScriptedDictation::lastReleased() const { return m_last && m_last->released; }

void ScriptedDictation::hear(const QString& text) {
  if (!isOpen()) return;
  m_last->queue << text;
  m_last->wake();
}

void ScriptedDictation::end() {
  if (!isOpen()) return;
  m_last->ended = true;
  m_last->wake();
}

QCoro::Task<bool> ScriptedDictation::isSupported() { co_return supported; }

QCoro::AsyncGenerator<Heard> ScriptedDictation::listen(bool allowOnline, QString locale) {
  listens.append({allowOnline, locale});
  const Run run = script.isEmpty() ? Run{{}, std::nullopt, true} : script.takeFirst();
  auto session = std::make_shared<Session>();
  session->queue = run.heard;
  session->problem = run.problem;
  session->ended = !run.staysOpen;
  m_last = session;
  return events(session);
}

QCoro::Task<> ScriptedDictation::stop() {
  ++stops;
  end();
  co_return;
}

QCoro::Task<> ScriptedDictation::dispose() {
  end();
  co_return;
}

}  // namespace cartolan::test
