// One key ceremony on screen: the start button, the wait for the other side,
// the six-digit number to compare with its two answers, the last step, and
// the line each end leaves, with "Start again" where the run can be tried
// again.
//
// The view keeps nothing of its own: it redraws from the run's stage on every
// changed() and only calls the run's start, cancel, refuse and confirm. The
// owner makes and disposes the run; the view may outlive it and then stays as
// it was last drawn. The texts that differ between ceremonies (how the other
// side is named, the start label, the hint while waiting, the done line) are
// given to it. User-interface thread only.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace cartolan {

class CeremonyRun;
class RunningMark;

class CeremonyView : public QWidget {
  Q_OBJECT
 public:
  // `peer` names the other side inside sentences, in lower case ("your other
  // device", "your browser"). The run is borrowed.
  CeremonyView(CeremonyRun& run, QString peer, QString startLabel, QString waitingHint, QString doneText,
               QWidget* parent = nullptr);

  // The line of a failed run: the relay's daily limit, a key this device
  // could not store, a relay that could not be reached (also for every other
  // code, and for a taking run without one), or a giving run with no key.
  static QString refusal(const std::optional<QString>& errorCode, bool taking);
  // What a screen reader is given for the number: "Number to compare: "
  // and the six digits, each apart.
  static QString spokenNumber(const QString& number);
  // The text with its first character in upper case; empty stays empty.
  static QString capitalised(const QString& text);

 private:
  void redraw();
  void act(QCoro::Task<> (CeremonyRun::*step)());

  QPointer<CeremonyRun> m_run;
  const QString m_peer;

  QPushButton* m_start = nullptr;
  QWidget* m_progress = nullptr;
  RunningMark* m_spinner = nullptr;
  QLabel* m_progressText = nullptr;
  QLabel* m_hint = nullptr;
  QPushButton* m_stop = nullptr;
  QLabel* m_question = nullptr;
  QLabel* m_number = nullptr;
  QWidget* m_answers = nullptr;
  QPushButton* m_refuse = nullptr;
  QPushButton* m_confirm = nullptr;
  QLabel* m_bothSides = nullptr;
  QWidget* m_done = nullptr;
  QWidget* m_info = nullptr;
  QLabel* m_infoText = nullptr;
  QWidget* m_alarm = nullptr;
  QLabel* m_alarmText = nullptr;
  QWidget* m_again = nullptr;
};

}  // namespace cartolan
