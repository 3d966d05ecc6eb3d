// A text-to-speech engine for tests, built into the speech test binary as a
// static Qt plugin ("cartolan-fake") and reached through the real
// QTextToSpeech. The engine parameters script it:
//   "voices"      list of "name@locale" ("Sara@da_DK"); none by default
//   "locale"      the current locale at start; the first voice's by default
//   "utteranceMs" how long an utterance lasts before it completes (60000)
//   "failSay"     every say fails with an error
//   "failPause"   every pause fails with an error
// Every call is appended to fakeTtsJournal(): "say:<voice>:<text>", "stop",
// "pause", "resume", "setLocale:<locale>".
#pragma once

#include <QList>
#include <QLocale>
#include <QStringList>
#include <QTextToSpeechEngine>
#include <QTextToSpeechPlugin>
#include <QTimer>
#include <QVariantMap>
#include <QVoice>

namespace cartolan::test {

QStringList& fakeTtsJournal();

class FakeTtsEngine final : public QTextToSpeechEngine {
  Q_OBJECT

 public:
  explicit FakeTtsEngine(const QVariantMap& parameters, QObject* parent = nullptr);

  QList<QLocale> availableLocales() const override;
  QList<QVoice> availableVoices() const override;
  void say(const QString& text) override;
  void stop(QTextToSpeech::BoundaryHint) override;
  void pause(QTextToSpeech::BoundaryHint) override;
  void resume() override;
  double rate() const override { return 0; }
  bool setRate(double) override { return true; }
  double pitch() const override { return 0; }
  bool setPitch(double) override { return true; }
  QLocale locale() const override { return m_locale; }
  bool setLocale(const QLocale& locale) override;
  double volume() const override { return 1; }
  bool setVolume(double) override { return true; }
  QVoice voice() const override { return m_voice; }
  bool setVoice(const QVoice& voice) override;
  QTextToSpeech::State state() const override { return m_state; }
  QTextToSpeech::ErrorReason errorReason() const override { return m_errorReason; }
  QString errorString() const override { return m_errorString; }

 private:
  void setState(QTextToSpeech::State state);
  void fail(QTextToSpeech::ErrorReason reason, const QString& message);

  QList<QVoice> m_voices;
  QLocale m_locale;
  QVoice m_voice;
  QTextToSpeech::State m_state = QTextToSpeech::Ready;
  QTextToSpeech::ErrorReason m_errorReason = QTextToSpeech::ErrorReason::NoError;
  QString m_errorString;
  bool m_failSay = false;
  bool m_failPause = false;
  QTimer m_utterance;
};

class FakeTtsPlugin final : public QObject, public QTextToSpeechPlugin {
  Q_OBJECT
  Q_INTERFACES(QTextToSpeechPlugin)
  Q_PLUGIN_METADATA(IID "org.qt-project.qt.speech.tts.plugin/6.0" FILE "fake_tts_plugin.json")

 public:
  QTextToSpeechEngine* createTextToSpeechEngine(const QVariantMap& parameters, QObject* parent,
                                                QString* errorString) const override;
};

}  // namespace cartolan::test
