// Reading texts aloud, one utterance at a time. Each utterance carries a key
// chosen by the caller ("answer"), so every read-aloud control can tell
// whether its own text is the one being read or held.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <optional>

namespace cartolan {

class Speaker : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~Speaker() override = default;

  // Whether the system offers at least one voice.
  virtual QCoro::Task<bool> isAvailable() = 0;

  // Reads `text` (trimmed; nothing for a blank text) under `key`, ending the
  // utterance before it. `language` is a tag such as "da-DK"; without a voice
  // for it the current voice reads. Returns when the utterance has ended;
  // engine failures end the utterance and are not thrown.
  virtual QCoro::Task<> speak(QString key, QString text, std::optional<QString> language) = 0;
  // Holds the utterance under way.
  virtual QCoro::Task<> pause() = 0;
  // Reads the held text again from its beginning.
  virtual QCoro::Task<> resume() = 0;
  virtual QCoro::Task<> stop() = 0;
  // Stops, and sends nothing on either channel from then on.
  virtual QCoro::Task<> dispose() = 0;

 Q_SIGNALS:
  // The speaking channel: the key of the utterance that starts, none when it
  // ends. Delivered from the event loop, never from inside a call.
  void speaking(const std::optional<QString>& key);
  // The held channel: the key of the utterance that is held, none when it is
  // no longer held. Delivered like speaking.
  void paused(const std::optional<QString>& key);
};

}  // namespace cartolan
