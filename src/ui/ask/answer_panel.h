// The block of the search screen's answer tab that turns the passages found
// for a question into an answer. It keeps no state of its own: it shows what
// one AnswerController holds (the owner's, never disposed here), redraws on
// each changed(), and calls only compose() with the composer the user chose
// and reset(). Without passages it is hidden, taking no space, in every phase.
//
// Idle, it offers the two places to compute the answer as pressable cards;
// composing and finished, it shows where the answer was computed, the cited
// text as it grows, the composer's note and failure, and once finished the
// actions read aloud, Note, Share and "Ask again" or "Choose again".
#pragma once

#include <QCoroTask>
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/ask/cited_text.h"
#include "ui/kit/line_icons.h"

class QLabel;
class QPushButton;

namespace cartolan {

class AnswerController;
class AnswerSource;
class Panel;
class RunningMark;
class SpeakButton;
class Speaker;

// One place to compute the answer: a card pressable as a whole, focusable,
// announced as a button. A card without an action is drawn disabled yet
// still takes the press (the panel tells why nothing starts); assistive
// technology hears it as disabled.
class AnswerOption : public QAbstractButton {
  Q_OBJECT
 public:
  AnswerOption(const QString& title, const QString& description, bool hasAction, QWidget* parent = nullptr);

  bool hasAction() const { return m_hasAction; }
  const QString& description() const { return m_description; }
  void setDescription(const QString& description);
  // Puts `widget` under the description (the "Get the model" button).
  void addBelow(QWidget* widget);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  QString m_description;
  bool m_hasAction;
  QLabel* m_descriptionLabel = nullptr;
};

// A compact action under an answer ("Note", "Share", "Ask again"): teal
// text, an optional icon of 16.
QPushButton* answerActionButton(const QString& text, std::optional<LineIcon> icon, const QString& name);

class AnswerPanel : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    // "Note": the question and the answer text.
    std::function<QCoro::Task<>(QString question, QString answer)> note;
    // "Share": the answer text.
    std::function<QCoro::Task<>(QString answer)> share;
    // A citation link in the answer, with its label ("3", "3b").
    CitedText::CitationAction citation;
    // Opens the download of the on-device model; none hides "Get the model".
    std::function<void()> getModel;
    // The find ranges of the answer's block i.
    CitedText::FindRanges findRanges;
  };

  // `onDevice` is null when the on-device model is not present; `speaker`
  // may be null (no voices). Neither the controller nor the speaker is owned.
  AnswerPanel(AnswerController* controller, std::shared_ptr<AnswerSource> online,
              std::shared_ptr<AnswerSource> onDevice, Speaker* speaker, Actions actions, QWidget* parent = nullptr);

  static QString onlineDescription(qsizetype passages);

  // Draws the answer's find highlights again.
  void refreshFind();

  // The parts, for tests and the screen states.
  AnswerOption* onDeviceOption() const { return m_onDevice; }
  AnswerOption* onlineOption() const { return m_online; }
  QPushButton* getModelButton() const { return m_getModel; }
  QLabel* sourceLabel() const { return m_sourceLabel; }
  RunningMark* progress() const { return m_progress; }
  SpeakButton* speakButton() const { return m_speak; }
  CitedText* answerText() const { return m_answer; }
  QLabel* noteLabel() const { return m_note; }
  QLabel* failureLabel() const { return m_failure; }
  QPushButton* noteButton() const { return m_noteButton; }
  QPushButton* shareButton() const { return m_shareButton; }
  QPushButton* againButton() const { return m_again; }

 private:
  void refresh();
  void choose(const std::shared_ptr<AnswerSource>& source);
  QWidget* buildChoices();
  QWidget* buildOutput();

  QPointer<AnswerController> m_controller;
  std::shared_ptr<AnswerSource> m_onlineSource;
  std::shared_ptr<AnswerSource> m_onDeviceSource;
  QPointer<Speaker> m_speaker;
  Actions m_actions;

  Panel* m_panel = nullptr;
  QLabel* m_question = nullptr;
  QWidget* m_choices = nullptr;
  AnswerOption* m_onDevice = nullptr;
  AnswerOption* m_online = nullptr;
  QPushButton* m_getModel = nullptr;
  QWidget* m_output = nullptr;
  QLabel* m_sourceLabel = nullptr;
  RunningMark* m_progress = nullptr;
  SpeakButton* m_speak = nullptr;
  CitedText* m_answer = nullptr;
  QLabel* m_note = nullptr;
  QLabel* m_failure = nullptr;
  QWidget* m_actionRow = nullptr;
  QPushButton* m_noteButton = nullptr;
  QPushButton* m_shareButton = nullptr;
  QPushButton* m_again = nullptr;
};

}  // namespace cartolan
