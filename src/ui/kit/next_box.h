// The box that tells the user the next thing to do on a status screen: on
// the accent fill and border (corner radius 8), a teal heading, "Next" with
// an arrow or, for a step that is done, "Done — nothing more to do" with a
// check; the step's text under it in the small body style; and, when the step
// has both a button label and an action, a text button at the right end that
// runs the action.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace cartolan {

struct NextStep {
  QString text;
  std::optional<QString> buttonLabel;
  std::function<void()> action;  // none when empty
  bool done = false;
};

class NextBox : public QWidget {
  Q_OBJECT
 public:
  explicit NextBox(NextStep step, QWidget* parent = nullptr);

  // Shows another step in place of the one shown; while the button is held
  // down, once it is released (the press runs the step it was made on).
  void setStep(NextStep step);
  // The step shown.
  const NextStep& step() const { return m_step; }

  QLabel* heading() const { return m_heading; }
  QLabel* headingIcon() const { return m_icon; }
  QLabel* text() const { return m_text; }
  // The step's button, hidden when the step offers none.
  QPushButton* button() const { return m_button; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showHeldStep();

  NextStep m_step;
  std::optional<NextStep> m_heldStep;  // set while the button is held down
  QLabel* m_icon = nullptr;
  QLabel* m_heading = nullptr;
  QLabel* m_text = nullptr;
  QPushButton* m_button = nullptr;
};

}  // namespace cartolan
