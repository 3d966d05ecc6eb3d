/*
 * Turns the state changes and errors of Qt's speech engine into utterance events and into the end
 * of waiting speak calls. A speak marks an utterance as current and may wait on a shared record;
 * the engine's signals, or a stop, clear that mark, release the waiting calls and emit one event.
 * With no utterance current, later reports are dropped. Errors raised while one of the guarded
 * calls runs are thrown from that call instead.
 */
#include "speech/qt_speech_plugin.h"

#include <QCoreApplication>
#include <QLocale>
#include <QVoice>
#include <coroutine>
#include <stdexcept>
#include <utility>

namespace cartolan {

// One speak waiting for the end of its utterance.
struct QtSpeechPlugin::Waiter {
  bool done = false;
  std::optional<QString> error;
  // Empty until the speak suspends. A release before that leaves just done and error, which speak
  // reads when say returns.
  std::coroutine_handle<> handle;

  // Resumes the waiting coroutine from the event loop, never from inside an
  // engine signal, so the speaker's own work is not re-entered.
  void release(std::optional<QString> failure) {
    done = true;
    error = std::move(failure);
    if (!handle) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [h = std::exchange(handle, {})] { h.resume(); }, Qt::QueuedConnection);
  }
};

// Errors the engine reports while one of our calls runs belong to that call:
// it throws them instead of failing the utterance.
class QtSpeechPlugin::CallErrors {
 public:
  // Remembers the collector in place before it, so nested calls each get their own errors and the
  // outer one is put back afterwards.
  explicit CallErrors(QtSpeechPlugin& plugin) : m_plugin(plugin), m_outer(plugin.m_callError) {
    m_plugin.m_callError = &m_error;
  }
  ~CallErrors() { m_plugin.m_callError = m_outer; }
  void check(const char* what) const {
    if (m_error) throw std::runtime_error(std::string(what) + ": " + m_error->toStdString());
  }

 private:
  QtSpeechPlugin& m_plugin;
  std::optional<QString>* m_outer;
  std::optional<QString> m_error;
};

QtSpeechPlugin::QtSpeechPlugin(const QString& engine, const QVariantMap& parameters, QObject* parent)
    : SpeechPlugin(parent),
      m_tts(engine.isEmpty() ? new QTextToSpeech() : new QTextToSpeech(engine, parameters)),
      m_state(m_tts->state()) {
  connect(m_tts, &QTextToSpeech::stateChanged, this, &QtSpeechPlugin::onStateChanged);
  connect(m_tts, &QTextToSpeech::errorOccurred, this,
          [this](QTextToSpeech::ErrorReason, const QString& message) { onError(message); });
}

QtSpeechPlugin::~QtSpeechPlugin() {
  m_tts->disconnect(this);
  delete m_tts;
  // What speak does after its wait reads nothing but the waiter, which its coroutine shares, so it
  // can still run once the plugin is gone.
  for (const auto& waiter : m_waiters) waiter->release(std::nullopt);
}

QStringList QtSpeechPlugin::voices() {
  QStringList names;
  const QLocale locale = m_tts->locale();
  const QVoice voice = m_tts->voice();
  bool moved = false;
  for (const QLocale& language : m_tts->availableLocales()) {
    if (language != m_tts->locale()) {
      m_tts->setLocale(language);
      moved = true;
    }
    for (const QVoice& each : m_tts->availableVoices()) names << each.name();
  }
  if (moved) {
    // The language goes back first, because setting it can change the voice.
    m_tts->setLocale(locale);
    if (!voice.name().isEmpty()) m_tts->setVoice(voice);
  }
  return names;
}

bool QtSpeechPlugin::isLanguageAvailable(const QString& tag) {
  return m_tts->availableLocales().contains(QLocale(tag));
}

void QtSpeechPlugin::setLanguage(const QString& tag) {
  const QLocale wanted(tag);
  CallErrors errors(*this);
  m_tts->setLocale(wanted);
  errors.check("setting the language");
  // An engine can keep its old language without reporting an error, so the result is compared as
  // well.
  if (m_tts->locale() != wanted) throw std::runtime_error("the speech engine kept its language");
}

void QtSpeechPlugin::setAwaitSpeakCompletion(bool wait) { m_waitForEnd = wait; }

QCoro::Task<> QtSpeechPlugin::speak(QString text) {
  if (m_tts->errorReason() == QTextToSpeech::ErrorReason::Initialization || m_tts->engine().isEmpty())
    throw std::runtime_error("no speech engine: " + m_tts->errorString().toStdString());

  // Saying a text while one is held (resuming) goes on with the same utterance.
  if (m_current == 0) m_current = ++m_utterances;
  // Cleared before say, so that a ready state left over from earlier speech is not taken for the
  // end of this text.
  m_sawSpeaking = false;
  auto waiter = std::make_shared<Waiter>();
  // Listed before say because the engine may fail inside that call; the waiter then already holds
  // the error thrown below.
  m_waiters.push_back(waiter);
  m_tts->say(text);

  // Nobody will wait, so the record is dropped; a later failure is then told by the failed signal
  // alone.
  if (!m_waitForEnd && !waiter->done) std::erase(m_waiters, waiter);
  if (m_waitForEnd && !waiter->done) {
    struct Awaiter {
      Waiter& waiter;
      bool await_ready() const noexcept { return waiter.done; }
      void await_suspend(std::coroutine_handle<> h) noexcept { waiter.handle = h; }
      void await_resume() const noexcept {}
    };
    co_await Awaiter{*waiter};
  }
  if (waiter->error) throw std::runtime_error(waiter->error->toStdString());
}

void QtSpeechPlugin::stop() {
  if (m_current != 0) {
    // The utterance ends before the engine is told to stop. Otherwise the ready state that follows
    // would be reported as completed.
    endUtterance(std::nullopt);
    Q_EMIT cancelled();
  }
  CallErrors errors(*this);
  m_tts->stop();
  errors.check("stopping speech");
}

void QtSpeechPlugin::pause() {
  CallErrors errors(*this);
  m_tts->pause();
  errors.check("pausing speech");
}

void QtSpeechPlugin::onStateChanged(QTextToSpeech::State state) {
  // The signal brings just the new state. The one before it tells a continued utterance from a
  // fresh start, and a held one that ended from one read to its end.
  const QTextToSpeech::State before = std::exchange(m_state, state);
  if (state == QTextToSpeech::Speaking) m_sawSpeaking = true;
  // Reports of an utterance already ended, or of the engine winding down an
  // earlier one before it starts the text just said, are not events.
  if (m_current == 0) return;
  switch (state) {
    case QTextToSpeech::Speaking:
      if (before == QTextToSpeech::Paused) Q_EMIT continued();
      break;
    case QTextToSpeech::Paused:
      Q_EMIT paused();
      break;
    case QTextToSpeech::Ready:
      if (!m_sawSpeaking) break;
      // Ended before the signal goes out, so a slot that calls speak at once starts a new
      // utterance instead of joining this one.
      endUtterance(std::nullopt);
      if (before == QTextToSpeech::Paused) {
        Q_EMIT cancelled();
      } else {
        Q_EMIT completed();
      }
      break;
    case QTextToSpeech::Error:
      // The engine may report one failure both as a state and as an error signal. The first ends
      // the utterance, and the second finds none under way.
      onError(m_tts->errorString());
      break;
  }
}

void QtSpeechPlugin::onError(const QString& message) {
  const QString text = message.isEmpty() ? QStringLiteral("speech engine error") : message;
  if (m_callError) {
    // The first error of a call is kept; later ones are often its consequences.
    if (!*m_callError) *m_callError = text;
    return;
  }
  if (m_current == 0) return;
  endUtterance(text);
  Q_EMIT failed(text);
}

void QtSpeechPlugin::endUtterance(std::optional<QString> error) {
  m_current = 0;
  // The list is emptied before the waiters are released, so each is released once.
  for (const auto& waiter : std::exchange(m_waiters, {})) waiter->release(error);
}

}  // namespace cartolan
