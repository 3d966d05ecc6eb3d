// The bar at the top of a page: flat, in the page colour, with a back button
// (a 22-pixel arrow in ink) that goes back as the mouse's back button does,
// and the page's title left-aligned in 17/600 ink, cut with an ellipsis.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace cartolan {

// A flat 22-pixel icon button for a page's top bar, at least 40 × 40, named
// for screen readers by its tooltip.
QToolButton* appBarButton(QWidget* parent, const QIcon& icon, const QString& name, const QString& tip);

class AppBar : public QWidget {
  Q_OBJECT
 public:
  explicit AppBar(const QString& title, QWidget* parent = nullptr);

  QString title() const { return m_title; }
  void setTitle(const QString& title);
  QToolButton* backButton() const { return m_back; }
  // The back button runs `action` in place of going back (a page that cannot
  // be popped); an empty action goes back again.
  void setBackAction(std::function<void()> action);
  // For the first page of a window, which has nowhere to go back to: no back
  // button, and the title at the page margin.
  void hideBack();
  // Puts an action (an icon button) at the bar's right end, after those added before.
  void addAction(QWidget* action);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void showTitle();

  QString m_title;
  QToolButton* m_back = nullptr;
  QLabel* m_label = nullptr;
  std::function<void()> m_backAction;
};

}  // namespace cartolan
