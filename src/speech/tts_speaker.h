// The app's one speaker, over a text-to-speech plugin (Qt's default engine
// unless one is given). Plugin failures are absorbed: a failing speak or
// resume ends the utterance, a failing pause becomes a stop, and failures
// of stop or of choosing a language are ignored.
#pragma once

#include <memory>
#include <optional>

#include "speech/speaker.h"
#include "speech/speech_plugin.h"

namespace cartolan {

class TtsSpeaker final : public Speaker {
  Q_OBJECT

 public:
  // Over Qt's default text-to-speech engine.
  explicit TtsSpeaker(QObject* parent = nullptr);
  explicit TtsSpeaker(std::unique_ptr<SpeechPlugin> plugin, QObject* parent = nullptr);
  ~TtsSpeaker() override;

  QCoro::Task<bool> isAvailable() override;
  // Only a failure of the first-time setting that makes the plugin's speak
  // wait for the end of the utterance is thrown; it is not tried again.
  QCoro::Task<> speak(QString key, QString text, std::optional<QString> language) override;
  QCoro::Task<> pause() override;
  // Returns when the resumed reading ends.
  QCoro::Task<> resume() override;
  QCoro::Task<> stop() override;
  QCoro::Task<> dispose() override;

 private:
  void configure(const std::optional<QString>& language);
  void stopNow();
  void endUtterance();
  void setHeld(bool held);
  void send(void (Speaker::*channel)(const std::optional<QString>&), std::optional<QString> key);

  std::unique_ptr<SpeechPlugin> m_plugin;
  std::optional<QString> m_key;   // the utterance under way
  std::optional<QString> m_text;  // its trimmed text
  bool m_held = false;
  bool m_configured = false;
  std::optional<QString> m_lastLanguage;
  bool m_closed = false;
  // Counts utterances, so a speak that resumes late acts only on its own.
  quint64 m_generation = 0;
};

}  // namespace cartolan
