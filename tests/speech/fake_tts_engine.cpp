/*
 * Plays a scripted speech engine without any sound. A say moves it to Speaking and starts a
 * single-shot timer, whose timeout brings it back to Ready as if the text had been read out.
 * Stopping, pausing or saying again cancels that timer, and resuming starts it over with the full
 * interval. State changes pass through setState, while scripted failures go through fail and end
 * in Error. The journal is shared by the whole process, so a test has to clear it before comparing
 * it.
 */
#include "fake_tts_engine.h"

#include <QtPlugin>

namespace cartolan::test {

QStringList& fakeTtsJournal() {
  static QStringList journal;
  return journal;
}

FakeTtsEngine::FakeTtsEngine(const QVariantMap& parameters, QObject* parent) : QTextToSpeechEngine(parent) {
  for (const QString& entry : parameters.value(QStringLiteral("voices")).toStringList()) {
    // "Sara@da_DK" splits into the name "Sara" and the locale da_DK.
    const QString name = entry.section(u'@', 0, 0);
    const QLocale locale(entry.section(u'@', 1));
    m_voices << createVoice(name, locale, QVoice::Unknown, QVoice::Adult, name);
  }
  if (parameters.contains(QStringLiteral("locale"))) {
    m_locale = QLocale(parameters.value(QStringLiteral("locale")).toString());
  } else if (!m_voices.isEmpty()) {
    m_locale = m_voices.first().locale();
  }
  // Needs m_locale settled first, because availableVoices filters by it. With "Sara@da_DK" and
  // locale en_US the list is empty and m_voice stays a default QVoice.
  const QList<QVoice> current = availableVoices();
  if (!current.isEmpty()) m_voice = current.first();
  m_failSay = parameters.value(QStringLiteral("failSay")).toBool();
  m_failPause = parameters.value(QStringLiteral("failPause")).toBool();
  m_utterance.setSingleShot(true);
  m_utterance.setInterval(parameters.value(QStringLiteral("utteranceMs"), 60000).toInt());
  connect(&m_utterance, &QTimer::timeout, this, [this] { setState(QTextToSpeech::Ready); });
}

QList<QLocale> FakeTtsEngine::availableLocales() const {
  QList<QLocale> locales;
  for (const QVoice& voice : m_voices) {
    if (!locales.contains(voice.locale())) locales << voice.locale();
  }
  return locales;
}

QList<QVoice> FakeTtsEngine::availableVoices() const {
  QList<QVoice> voices;
  for (const QVoice& voice : m_voices) {
    if (voice.locale() == m_locale) voices << voice;
  }
  return voices;
}

void FakeTtsEngine::say(const QString& text) {
  fakeTtsJournal() << QStringLiteral("say:%1:%2").arg(m_voice.name(), text);
  // Cancelled before the failure check too: a timeout left from an earlier say would otherwise
  // turn Error into Ready.
  m_utterance.stop();
  if (m_failSay) {
    fail(QTextToSpeech::ErrorReason::Input, QStringLiteral("scripted say failure"));
    return;
  }
  setState(QTextToSpeech::Speaking);
  m_utterance.start();
}

void FakeTtsEngine::stop(QTextToSpeech::BoundaryHint) {
  fakeTtsJournal() << QStringLiteral("stop");
  m_utterance.stop();
  if (m_state == QTextToSpeech::Speaking || m_state == QTextToSpeech::Paused) setState(QTextToSpeech::Ready);
}

void FakeTtsEngine::pause(QTextToSpeech::BoundaryHint) {
  fakeTtsJournal() << QStringLiteral("pause");
  if (m_failPause) {
    fail(QTextToSpeech::ErrorReason::Playback, QStringLiteral("scripted pause failure"));
    return;
  }
  if (m_state != QTextToSpeech::Speaking) return;
  m_utterance.stop();
  setState(QTextToSpeech::Paused);
}

void FakeTtsEngine::resume() {
  fakeTtsJournal() << QStringLiteral("resume");
  if (m_state != QTextToSpeech::Paused) return;
  setState(QTextToSpeech::Speaking);
  m_utterance.start();
}

bool FakeTtsEngine::setLocale(const QLocale& locale) {
  fakeTtsJournal() << QStringLiteral("setLocale:") + locale.name();
  if (!availableLocales().contains(locale)) return false;
  m_locale = locale;
  // A locale that passed the check above has at least one voice, so value(0) finds one.
  m_voice = availableVoices().value(0);
  return true;
}

bool FakeTtsEngine::setVoice(const QVoice& voice) {
  if (!m_voices.contains(voice)) return false;
  m_locale = voice.locale();
  m_voice = voice;
  return true;
}

void FakeTtsEngine::setState(QTextToSpeech::State state) {
  // A say during Speaking therefore restarts the timer but emits no second stateChanged.
  if (state == m_state) return;
  m_state = state;
  Q_EMIT stateChanged(state);
}

void FakeTtsEngine::fail(QTextToSpeech::ErrorReason reason, const QString& message) {
  // Stored before the signals, so a slot that asks for errorReason or errorString already gets the
  // new failure.
  m_errorReason = reason;
  m_errorString = message;
  Q_EMIT errorOccurred(reason, message);
  setState(QTextToSpeech::Error);
}

QTextToSpeechEngine* FakeTtsPlugin::createTextToSpeechEngine(const QVariantMap& parameters, QObject* parent,
                                                             QString*) const {
  return new FakeTtsEngine(parameters, parent);
}

}  // namespace cartolan::test

// Registers the static plugin with Qt, so QTextToSpeech finds the engine without a plugin file on
// disk.
Q_IMPORT_PLUGIN(FakeTtsPlugin)
