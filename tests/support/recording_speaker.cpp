/*
 * Stands in for speech by tracking one utterance as a key and a held flag. Calls change these at
 * once, while listeners hear of it later, through signals that send() queues on the event loop.
 * Speaking, pausing, resuming and stopping are recorded even when they change nothing.
 */
#include "support/recording_speaker.h"

namespace cartolan::test {

QCoro::Task<bool> RecordingSpeaker::isAvailable() { co_return available; }

QCoro::Task<> RecordingSpeaker::speak(QString key, QString text, std::optional<QString> language) {
  spoken.append({key, text, language});
  // Blank text is recorded but leaves the current utterance going.
  if (text.trimmed().isEmpty()) co_return;
  end();
  m_key = key;
  send(&Speaker::speaking, key);
}

QCoro::Task<> RecordingSpeaker::pause() {
  ++pauses;
  if (m_key && !m_held) {
    m_held = true;
    send(&Speaker::paused, m_key);
  }
  co_return;
}

QCoro::Task<> RecordingSpeaker::resume() {
  ++resumes;
  if (m_held) {
    m_held = false;
    send(&Speaker::paused, std::nullopt);
  }
  co_return;
}

QCoro::Task<> RecordingSpeaker::stop() {
  ++stops;
  end();
  co_return;
}

QCoro::Task<> RecordingSpeaker::dispose() {
  end();
  co_return;
}

void RecordingSpeaker::end() {
  if (!m_key) return;
  // A held utterance is released first, so listeners get the empty paused signal before the empty
  // speaking one.
  if (m_held) {
    m_held = false;
    send(&Speaker::paused, std::nullopt);
  }
  m_key.reset();
  send(&Speaker::speaking, std::nullopt);
}

// The key is captured by value because m_key may have changed by the time the signal goes out.
void RecordingSpeaker::send(void (Speaker::*channel)(const std::optional<QString>&), std::optional<QString> key) {
  QMetaObject::invokeMethod(
      this, [this, channel, key = std::move(key)] { Q_EMIT(this->*channel)(key); }, Qt::QueuedConnection);
}

}  // namespace cartolan::test
