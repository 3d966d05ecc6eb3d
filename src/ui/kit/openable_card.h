// A card that opens as a page of its own, for the long status and settings
// screens: in place it shows a summary, and a click anywhere on it (outside
// an enabled button) pushes a plain page with the same title and content
// built for the page. Both places follow the card's listenable: at every
// change they are built afresh, unless the content takes the change in
// place (refreshInPlace); a content with a press under way waits for its
// release before it is made again, and the new one takes the old one's
// place at once, with its focus.
//
// The listenable is any object with a signal named changed (with or without
// arguments); it is not owned and may be null. A content builder is given
// the widget its content will live in (its "place") and gives a new widget.
//
// Buttons on such a card go inside a CardButton, so that a click on a
// disabled one does not fall through and open the card.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "ui/kit/navigator.h"

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace cartolan {

class AppBar;

// Gives the content for a place on the screen; the place becomes its parent.
using ContentBuilder = std::function<QWidget*(QWidget* place)>;

// Lets a content made by a ContentBuilder follow the changes of its card in
// place: at a change, the card (or its page) calls `refresh`, and builds the
// content afresh only when it answers false (what it shows no longer fits
// its widgets). `content` owns the function.
void refreshInPlace(QWidget* content, std::function<bool()> refresh);

class OpenableCard : public QWidget {
  Q_OBJECT
 public:
  // `onClosed` runs each time the opened page is closed, whatever changed on
  // it, as long as the card still exists.
  OpenableCard(QObject* listenable, const QString& title, ContentBuilder content, std::function<void()> onClosed = {},
               QWidget* parent = nullptr);

  const QString& title() const { return m_title; }
  // The content in place.
  QWidget* content() const { return m_content; }
  // What assistive technology offers to open the card: "Open " + the title.
  QString openActionName() const;

  // Pushes the card's page and, once it is closed, calls on closed. Does
  // nothing outside a navigator.
  void open();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // A content that shows or hides itself later (its counts read beside the
  // window) takes the card with it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void rebuild();

 private:
  void placeRing();
  // Hides the card while its content hides itself, and shows it again after.
  void followContent();

  QPointer<QObject> m_listenable;
  QString m_title;
  ContentBuilder m_build;
  std::function<void()> m_onClosed;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_content = nullptr;
  QWidget* m_ring = nullptr;
  bool m_pressed = false;
  bool m_hiddenAsEmpty = false;
};

// The page an OpenableCard opens: an app bar with the title over a scrolling
// body, the content built for the page inside the row padding (14 above, 28
// below), built afresh at every change of the listenable.
class CardPage : public Page {
  Q_OBJECT
 public:
  CardPage(const QString& title, ContentBuilder content, QObject* listenable, QWidget* parent = nullptr);

  const QString& title() const { return m_title; }
  QWidget* content() const { return m_content; }
  AppBar* appBar() const { return m_appBar; }
  // How often the content has been built.
  int builds() const { return m_builds; }

 private Q_SLOTS:
  void rebuild();

 private:
  QString m_title;
  ContentBuilder m_build;
  QPointer<QObject> m_listenable;
  AppBar* m_appBar = nullptr;
  QScrollArea* m_scroll = nullptr;
  QWidget* m_content = nullptr;
  int m_builds = 0;
};

// A button for an OpenableCard. Enabled, it is the button as it stands.
// Disabled, the wrapper takes every click the button lets through (a disabled
// widget hands its clicks to the widget under it) and does nothing with it,
// so the click never reaches the card. The wrapper itself is no control for
// assistive technology, which still finds the disabled button inside it.
// Takes ownership of the button.
class CardButton : public QWidget {
  Q_OBJECT
 public:
  explicit CardButton(QAbstractButton* button, QWidget* parent = nullptr);

  QAbstractButton* button() const { return m_button; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QAbstractButton* m_button = nullptr;
};

}  // namespace cartolan
