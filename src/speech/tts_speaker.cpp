/*
 * Reads one text at a time aloud through the plugin and announces when reading starts, is held or
 * ends. A set m_key marks an utterance as under way: speak sets it after ending the old one, and
 * endUtterance clears it, whether reached from a plugin event, a returning speak or stopNow.
 * Announcements are queued, so listeners never run in the middle of these steps.
 */
#include "speech/tts_speaker.h"

#include <QPointer>
#include <exception>
#include <utility>

#include "speech/qt_speech_plugin.h"

namespace cartolan {

TtsSpeaker::TtsSpeaker(QObject* parent) : TtsSpeaker(std::make_unique<QtSpeechPlugin>(), parent) {}

TtsSpeaker::TtsSpeaker(std::unique_ptr<SpeechPlugin> plugin, QObject* parent)
    : Speaker(parent), m_plugin(std::move(plugin)) {
  connect(m_plugin.get(), &SpeechPlugin::completed, this, &TtsSpeaker::endUtterance);
  connect(m_plugin.get(), &SpeechPlugin::cancelled, this, &TtsSpeaker::endUtterance);
  connect(m_plugin.get(), &SpeechPlugin::failed, this, &TtsSpeaker::endUtterance);
  connect(m_plugin.get(), &SpeechPlugin::paused, this, [this] {
    if (m_key) setHeld(true);
  });
  connect(m_plugin.get(), &SpeechPlugin::continued, this, [this] { setHeld(false); });
}

// The plugin is destroyed after this body, when the speaker is already partly gone; an event
// raised then must not reach it.
TtsSpeaker::~TtsSpeaker() { m_plugin->disconnect(this); }

QCoro::Task<bool> TtsSpeaker::isAvailable() {
  try {
    co_return !m_plugin->voices().isEmpty();
  } catch (const std::exception&) {
    co_return false;
  }
}

QCoro::Task<> TtsSpeaker::speak(QString key, QString text, std::optional<QString> language) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || m_closed) co_return;
  stopNow();
  // Comes before m_key is set, so an exception from here leaves no utterance marked as under way.
  configure(language);

  const quint64 generation = ++m_generation;
  m_key = key;
  m_text = trimmed;
  send(&Speaker::speaking, key);

  QPointer<TtsSpeaker> self(this);
  bool failed = false;
  try {
    co_await m_plugin->speak(trimmed);
  } catch (const std::exception&) {
    failed = true;
  }
  // The speaker may be gone after the wait, so self is tested first. If a newer speak raised the
  // count from 4 to 5, the one holding 4 leaves the new utterance alone.
  if (!self || m_generation != generation) co_return;
  if (failed || (m_key && !m_held)) endUtterance();
}

void TtsSpeaker::configure(const std::optional<QString>& language) {
  if (language && language != m_lastLanguage) {
    try {
      if (m_plugin->isLanguageAvailable(*language)) {
        m_plugin->setLanguage(*language);
        m_lastLanguage = language;
      }
    } catch (const std::exception&) {
      // The current voice reads it.
    }
  }
  if (!m_configured) {
    m_configured = true;
    try {
      m_plugin->setSharedAudioSession();
    } catch (const std::exception&) {
    }
    m_plugin->setAwaitSpeakCompletion(true);
  }
}

QCoro::Task<> TtsSpeaker::pause() {
  if (!m_key || m_held) co_return;
  // Set before the plugin is asked, so a speak that returns because of the pause finds the
  // utterance held and keeps its key and text for resume.
  setHeld(true);
  try {
    m_plugin->pause();
  } catch (const std::exception&) {
    stopNow();
  }
}

QCoro::Task<> TtsSpeaker::resume() {
  if (!m_key || !m_held || !m_text) co_return;
  setHeld(false);
  const quint64 generation = m_generation;
  QPointer<TtsSpeaker> self(this);
  try {
    // Hands over the whole text again, not the part still unread.
    co_await m_plugin->speak(*m_text);
  } catch (const std::exception&) {
    if (self && m_generation == generation) endUtterance();
  }
}

QCoro::Task<> TtsSpeaker::stop() {
  stopNow();
  co_return;
}

QCoro::Task<> TtsSpeaker::dispose() {
  stopNow();
  m_closed = true;
  co_return;
}

void TtsSpeaker::stopNow() {
  if (!m_key) return;
  try {
    m_plugin->stop();
  } catch (const std::exception&) {
  }
  endUtterance();
}

// Idempotent: the plugin's cancelled event and stop's own ending meet here,
// and the speaking channel hears of each utterance's end once.
void TtsSpeaker::endUtterance() {
  if (!m_key) return;
  setHeld(false);
  m_key.reset();
  m_text.reset();
  send(&Speaker::speaking, std::nullopt);
}

void TtsSpeaker::setHeld(bool held) {
  if (held == m_held) return;
  m_held = held;
  send(&Speaker::paused, held ? m_key : std::nullopt);
}

void TtsSpeaker::send(void (Speaker::*channel)(const std::optional<QString>&), std::optional<QString> key) {
  if (m_closed) return;
  QMetaObject::invokeMethod(
      this,
      [this, channel, key = std::move(key)] {
        // Tested again on delivery, since dispose may have closed the speaker after this was
        // queued.
        if (!m_closed) Q_EMIT(this->*channel)(key);
      },
      Qt::QueuedConnection);
}

}  // namespace cartolan
