// The find bar: a search mark, the query field ("Find on this page"), the
// match counter, a note of texts not loaded, and the previous, next and close
// buttons. It edits the controller's query and follows the controller: shown
// while find is open, redrawn on every change. Enter steps to the next match,
// Shift+Enter to the previous one (held keys repeat). The host binds the keys
// that open and close find (bindFindKeys).
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace cartolan {

class FindController;

class FindBar : public QWidget {
  Q_OBJECT
 public:
  explicit FindBar(FindController* controller, QWidget* parent = nullptr);

  QLineEdit* field() const { return m_field; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void applyFont(QWidget* text);
  void redraw();

  QPointer<FindController> m_controller;
  QLineEdit* m_field = nullptr;
  QLabel* m_counter = nullptr;
  QLabel* m_notLoaded = nullptr;
  QToolButton* m_previous = nullptr;
  QToolButton* m_next = nullptr;
  QToolButton* m_close = nullptr;
};

// Gives a page's find toggle the look of find's state: a magnifier and "Find
// on this page" while closed, a struck-through one in the accent colour and
// "Close find" while open.
void showFindToggle(QToolButton* toggle, bool open);

// Binds Ctrl+F and Meta+F (open find, or select the query when open) and
// Escape (close find, while it is open) within `host` and its children.
void bindFindKeys(QWidget* host, FindController* controller);

}  // namespace cartolan
