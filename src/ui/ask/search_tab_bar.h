// The tab bar of the search screen's results: "Answer" and "Sources · N",
// sharing the width, and the find toggle at the right, over a thin rule. The
// screen keeps one bar for its life and sets its state at every redraw; a tap
// on an enabled tab or the toggle is a signal, and the screen decides.
#pragma once

#include <QAbstractButton>
#include <QWidget>

class QToolButton;

namespace cartolan {

// One tab: at least 44 high, its label 16/600 on one line cut with an
// ellipsis. Selected: teal with a 2-pixel teal underline; enabled: muted
// text; disabled: silenced, taking no tap. Assistive technology hears it as
// a button that is checked while selected and unavailable while disabled.
class SearchTab : public QAbstractButton {
  Q_OBJECT
 public:
  explicit SearchTab(const QString& label, QWidget* parent = nullptr);

  void setSelected(bool selected);
  bool isSelected() const { return isChecked(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}  // the screen says which tab is selected
  void changeEvent(QEvent* event) override;
};

class SearchTabBar : public QWidget {
  Q_OBJECT
 public:
  explicit SearchTabBar(QWidget* parent = nullptr);

  // Shows the tabs' states, the count of the sources and find's state.
  void setState(bool answerEnabled, bool answerSelected, qsizetype sources, bool findOpen);

  SearchTab* answerTab() const { return m_answer; }
  SearchTab* sourcesTab() const { return m_sources; }
  QToolButton* findToggle() const { return m_find; }

 Q_SIGNALS:
  void answerChosen();
  void sourcesChosen();
  void findToggled();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SearchTab* m_answer = nullptr;
  SearchTab* m_sources = nullptr;
  QToolButton* m_find = nullptr;
};

}  // namespace cartolan
