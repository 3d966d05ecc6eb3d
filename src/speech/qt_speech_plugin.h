// The speech plugin over Qt TextToSpeech. The engine's state changes become
// the utterance events: speaking to ready is completed, paused is paused,
// paused to speaking is continued, an error is failed; an utterance that we
// stop ourselves ends as cancelled at once, and whatever the engine reports
// of it afterwards is ignored.
#pragma once

#include <QString>
#include <QTextToSpeech>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

#include "speech/speech_plugin.h"

namespace cartolan {

class QtSpeechPlugin final : public SpeechPlugin {
  Q_OBJECT

 public:
  // The engine of that name, given `parameters`; Qt's default engine when
  // the name is empty. Without any engine there are no voices and every
  // speak fails.
  explicit QtSpeechPlugin(const QString& engine = {}, const QVariantMap& parameters = {},
                          QObject* parent = nullptr);
  // A speak still waiting resumes later from the event loop, as ended.
  ~QtSpeechPlugin() override;

  // Visits every language to list its voices, then restores the language
  // and voice; meant for an idle engine.
  QStringList voices() override;
  bool isLanguageAvailable(const QString& tag) override;
  void setLanguage(const QString& tag) override;
  void setAwaitSpeakCompletion(bool wait) override;
  // Nothing to share on a desktop.
  void setSharedAudioSession() override {}

  QCoro::Task<> speak(QString text) override;
  void stop() override;
  void pause() override;

 private:
  struct Waiter;
  class CallErrors;

  void onStateChanged(QTextToSpeech::State state);
  void onError(const QString& message);
  // Ends the utterance under way and lets every waiting speak go on.
  void endUtterance(std::optional<QString> error);

  QTextToSpeech* m_tts;  // owned; deleted first in the destructor
  QTextToSpeech::State m_state;
  quint64 m_utterances = 0;
  quint64 m_current = 0;        // the utterance under way, 0 when idle
  bool m_sawSpeaking = false;   // the engine started speaking since the last say
  bool m_waitForEnd = false;
  std::optional<QString>* m_callError = nullptr;  // collects errors of a call under way
  std::vector<std::shared_ptr<Waiter>> m_waiters;
};

}  // namespace cartolan
