#include "speech/speech_to_text_dictation.h"

#include <QPointer>
#include <optional>
#include <utility>

namespace cartolan {

// The event channel of one listen: closed once, at most one error on it.
struct SpeechToTextDictation::Session {
  bool closed = false;
  std::optional<DictationUnavailable> error;
};

// Stops the dictation's session when the generator that carries it is
// destroyed, pulled or not; a later session of the same dictation is left alone.
class SpeechToTextDictation::StopOnRelease {
 public:
  StopOnRelease(SpeechToTextDictation* dictation, std::shared_ptr<Session> session)
      : m_dictation(dictation), m_session(std::move(session)) {}
  StopOnRelease(StopOnRelease&& other) noexcept
      : m_dictation(std::exchange(other.m_dictation, nullptr)), m_session(std::move(other.m_session)) {}
  StopOnRelease(const StopOnRelease&) = delete;
  StopOnRelease& operator=(const StopOnRelease&) = delete;
  StopOnRelease& operator=(StopOnRelease&&) = delete;
  ~StopOnRelease() {
    if (m_dictation && m_dictation->m_open == m_session) m_dictation->stopNow();
  }

 private:
  QPointer<SpeechToTextDictation> m_dictation;
  std::shared_ptr<Session> m_session;
};

SpeechToTextDictation::~SpeechToTextDictation() { stopNow(); }

QCoro::Task<bool> SpeechToTextDictation::isSupported() { co_return false; }

QCoro::AsyncGenerator<Heard> SpeechToTextDictation::listen(bool allowOnline, QString locale) {
  Q_UNUSED(allowOnline);
  Q_UNUSED(locale);
  auto session = std::make_shared<Session>();
  m_open = session;
  // Starting the session: this system has no recogniser to start.
  m_open.reset();
  if (!session->closed) {
    session->error.emplace(DictationProblem::unsupported, QStringLiteral("This device has no speech recogniser."));
    session->closed = true;
  }
  return events(session, StopOnRelease(this, session));
}

QCoro::AsyncGenerator<Heard> SpeechToTextDictation::events(std::shared_ptr<Session> session,
                                                           StopOnRelease stopper) {
  Q_UNUSED(stopper);
  if (session->error) throw DictationUnavailable(*session->error);
  co_return;
}

QCoro::Task<> SpeechToTextDictation::stop() {
  stopNow();
  co_return;
}

QCoro::Task<> SpeechToTextDictation::dispose() {
  stopNow();
  co_return;
}

void SpeechToTextDictation::stopNow() {
  if (auto session = std::exchange(m_open, nullptr)) session->closed = true;
}

}  // namespace cartolan
