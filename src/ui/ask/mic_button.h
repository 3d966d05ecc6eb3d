// The microphone of a question field: dictates a question and hands the heard
// text to the field, at most once per listening run. It asks the dictation
// whether it can listen and shows nothing (taking no space) until it knows it
// can, and never where it cannot (this desktop has no recogniser).
//
// A press starts a listening run that may not send the recording anywhere; a
// second press stops it, and the run ends by handing over what was heard,
// trimmed (nothing when nothing was heard). A failure ends the run with a
// snack bar, except a missing on-device model for the language, which asks
// whether to send this one question to the system's online service; the next
// press asks again. Destroying the button ends its listening run.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QCoroTask>
#include <exception>
#include <functional>
#include <optional>

class QToolButton;

namespace cartolan {

class Dictation;

class MicButton : public QWidget {
  Q_OBJECT
 public:
  // `dictation` may be null (counts as unsupported); it is not owned.
  MicButton(Dictation* dictation, std::function<void(const QString&)> onText, int iconSize = 18,
            QWidget* parent = nullptr);
  ~MicButton() override;

  // None until the dictation has answered.
  std::optional<bool> isSupported() const { return m_supported; }
  bool isListening() const { return m_listening; }
  // Whether the current or last run may send the recording online.
  bool allowsOnline() const { return m_allowOnline; }
  QToolButton* button() const { return m_button; }

 private:
  void refresh();
  void press();
  void startRun();
  void stopRun();
  void finishWith(const QString& text);
  void tellProblem(const std::exception_ptr& error);
  static QCoro::Task<> listenRun(QPointer<MicButton> self, QPointer<Dictation> dictation, bool allowOnline,
                                 quint64 run);

  QPointer<Dictation> m_dictation;
  std::function<void(const QString&)> m_onText;
  int m_iconSize;
  QToolButton* m_button = nullptr;
  std::optional<bool> m_supported;
  bool m_listening = false;
  bool m_allowOnline = false;
  QString m_heard;
  bool m_finished = false;
  quint64 m_run = 0;  // counts runs, so that a run's late end touches nothing after it
};

// The platform's current locale as a language tag: "da-DK".
QString currentLanguageTag();

}  // namespace cartolan
