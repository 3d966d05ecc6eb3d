// Speaking a question instead of typing it: the interface behind the
// microphone button, and the failures a dictation session ends with.
#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include "data/user_error.h"

namespace cartolan {

// One recognised piece of speech.
struct Heard {
  QString text;
  bool operator==(const Heard&) const = default;
};

// Why a dictation session cannot run, in the order the microphone button
// tells them apart.
enum class DictationProblem {
  noPermission,         // the user has not allowed the microphone
  unsupported,          // the device has no speech recogniser
  onDeviceUnavailable,  // no offline speech model for the language
  failed,               // the microphone could not be started
};

// "noPermission", "unsupported", ...
QString dictationProblemName(DictationProblem problem);

// A session's failure. message() is the sentence for the user; what() and
// text() read "DictationUnavailable(DictationProblem.<name>): <message>".
class DictationUnavailable : public UserError {
 public:
  DictationUnavailable(DictationProblem problem, const QString& message);
  DictationProblem problem() const noexcept { return m_problem; }
  const QString& text() const noexcept { return m_text; }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  DictationProblem m_problem;
  QString m_text;
  std::string m_what;
};

class Dictation : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~Dictation() override = default;

  virtual QCoro::Task<bool> isSupported() = 0;
  // One session's events. Every failure of the session is thrown from a pull
  // as DictationUnavailable, never from listen itself; destroying the
  // generator stops the session. `allowOnline` lets the recogniser send the
  // recording to an online service; `locale` is a tag such as "da-DK".
  virtual QCoro::AsyncGenerator<Heard> listen(bool allowOnline, QString locale) = 0;
  // Ends the open session, if any.
  virtual QCoro::Task<> stop() = 0;
  virtual QCoro::Task<> dispose() = 0;
};

}  // namespace cartolan
