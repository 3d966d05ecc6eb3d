// What the speaker needs of a text-to-speech engine: its voices, its
// languages, speaking one text at a time, and the events of that utterance.
// QtSpeechPlugin is the implementation over Qt TextToSpeech.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

namespace cartolan {

class SpeechPlugin : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~SpeechPlugin() override = default;

  // Every operation may throw std::exception when the engine refuses it.

  // The names of the voices of every language the engine offers.
  virtual QStringList voices() = 0;
  // Whether the engine has a voice for the language tag ("da-DK").
  virtual bool isLanguageAvailable(const QString& tag) = 0;
  virtual void setLanguage(const QString& tag) = 0;
  // When on, speak() returns only once its utterance has ended.
  virtual void setAwaitSpeakCompletion(bool wait) = 0;
  // Lets other programs play sound while we speak: a setting of phones.
  virtual void setSharedAudioSession() = 0;

  // Starts reading `text`, replacing whatever is under way, and waits for
  // the end of this utterance (when waiting is on), also when a later stop
  // or speak ends it. Throws when the utterance failed.
  virtual QCoro::Task<> speak(QString text) = 0;
  virtual void stop() = 0;
  virtual void pause() = 0;

 Q_SIGNALS:
  // The events of the utterance under way.
  void completed();
  void cancelled();
  void failed(const QString& message);
  void paused();
  void continued();
};

}  // namespace cartolan
