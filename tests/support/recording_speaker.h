// A Speaker for screen tests: records every call and answers on its two
// channels, from the event loop, as the app's speaker does. speak() returns
// at once (the utterance goes on until stop() or another speak()).
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "speech/speaker.h"

namespace cartolan::test {

class RecordingSpeaker final : public Speaker {
  Q_OBJECT
 public:
  struct Spoken {
    QString key;
    QString text;
    std::optional<QString> language;
  };

  using Speaker::Speaker;

  bool available = true;
  QList<Spoken> spoken;
  int pauses = 0;
  int resumes = 0;
  int stops = 0;

  // The key being read and whether it is held, as told on the channels.
  const std::optional<QString>& current() const { return m_key; }
  bool isHeld() const { return m_held; }

  QCoro::Task<bool> isAvailable() override;
  QCoro::Task<> speak(QString key, QString text, std::optional<QString> language) override;
  QCoro::Task<> pause() override;
  QCoro::Task<> resume() override;
  QCoro::Task<> stop() override;
  QCoro::Task<> dispose() override;

 private:
  void send(void (Speaker::*channel)(const std::optional<QString>&), std::optional<QString> key);
  void end();

  std::optional<QString> m_key;
  bool m_held = false;
};

}  // namespace cartolan::test
