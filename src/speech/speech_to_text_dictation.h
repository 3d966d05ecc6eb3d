// Dictation on a desktop without a speech recogniser: it is not supported,
// and a session that is asked for anyway fails on its first pull with
// DictationUnavailable (unsupported). No recogniser is ever loaded.
#pragma once

#include <memory>

#include "speech/dictation.h"

namespace cartolan {

class SpeechToTextDictation final : public Dictation {
  Q_OBJECT

 public:
  using Dictation::Dictation;
  ~SpeechToTextDictation() override;

  QCoro::Task<bool> isSupported() override;
  QCoro::AsyncGenerator<Heard> listen(bool allowOnline, QString locale) override;
  QCoro::Task<> stop() override;
  QCoro::Task<> dispose() override;


 private:
  struct Session;
  class StopOnRelease;
  static QCoro::AsyncGenerator<Heard> events(std::shared_ptr<Session> session, StopOnRelease stopper);
  void stopNow();

  std::shared_ptr<Session> m_open;
};

}  // namespace cartolan
