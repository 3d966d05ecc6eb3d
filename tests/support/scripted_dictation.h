// A Dictation for screen tests, for the roads this desktop never takes: it
// can say it is supported, hear texts and fail with each DictationProblem.
// Each listen takes the next run of the script; once the script is used up, a
// run stays open, hearing what hear() gives, until stop() or end(). Events
// reach the listener from the event loop, never from inside a call.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "speech/dictation.h"

namespace cartolan::test {

class ScriptedDictation final : public Dictation {
  Q_OBJECT
 public:
  struct Run {
    QStringList heard;                        // heard at once, in order
    std::optional<DictationProblem> problem;  // then fails with this
    bool staysOpen = false;                   // else ends after what it heard
  };
  struct Listen {
    bool allowOnline = false;
    QString locale;
  };

  using Dictation::Dictation;
  ~ScriptedDictation() override;

  bool supported = true;
  QList<Run> script;
  QList<Listen> listens;  // every listen asked for, in order
  int stops = 0;

  // A run is open: listening, neither ended nor released.
  bool isOpen() const;
  // Whether the last run's events were dropped by the listener.
  bool lastReleased() const;
  // The open run hears `text` (everything heard so far, as recognisers say it).
  void hear(const QString& text);
  // The open run ends.
  void end();

  QCoro::Task<bool> isSupported() override;
  QCoro::AsyncGenerator<Heard> listen(bool allowOnline, QString locale) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> dispose() override;

  struct Session;

 private:
  std::shared_ptr<Session> m_last;
};

// Wakes a session's events when something arrives (internal).
class SessionWaker : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void woken();
};

}  // namespace cartolan::test
