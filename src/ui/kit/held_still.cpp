#include "ui/kit/held_still.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace cartolan {

namespace {

// The open popup made by a widget inside `part` (its menu is parented to
// that widget, in a window of its own), or null.
QWidget* openPopupOf(QWidget* part) {
  QWidget* popup = QApplication::activePopupWidget();
  for (QWidget* up = popup ? popup->parentWidget() : nullptr; up; up = up->parentWidget())
    if (up == part) return popup;
  return nullptr;
}

QAbstractButton* heldButtonOf(QWidget* part) {
  if (auto* button = qobject_cast<QAbstractButton*>(part); button && button->isDown()) return button;
  for (QAbstractButton* button : part->findChildren<QAbstractButton*>())
    if (button->isDown()) return button;
  return nullptr;
}

// Waits for one let-go inside a part, then runs its action once, queued.
class LetGoWaiter : public QObject {
 public:
  LetGoWaiter(QWidget* part, QObject* context, std::function<void()> then)
      : QObject(part), m_context(context), m_then(std::move(then)) {
    setObjectName(QStringLiteral("let-go-waiter"));
  }

  void waitFor(QAbstractButton* button) {
    connect(button, &QAbstractButton::released, this, &LetGoWaiter::done);
    connect(button, &QObject::destroyed, this, &LetGoWaiter::done);
  }
  void waitFor(QWidget* popup) {
    popup->installEventFilter(this);
    connect(popup, &QObject::destroyed, this, &LetGoWaiter::done);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) done();
    return QObject::eventFilter(watched, event);
  }

 private:
  void done() {
    if (m_finished) return;
    m_finished = true;
    // The release is still being handled (the button's own clicked() comes
    // after it): the action waits for the next turn of the event loop.
    if (m_context) QMetaObject::invokeMethod(m_context, m_then, Qt::QueuedConnection);
    deleteLater();
  }

  QPointer<QObject> m_context;
  std::function<void()> m_then;
  bool m_finished = false;
};

}  // namespace

bool isHeld(QWidget* part) { return part && (heldButtonOf(part) || openPopupOf(part)); }

bool whenLetGo(QWidget* part, QObject* context, std::function<void()> then) {
  if (!part) return false;
  QAbstractButton* button = heldButtonOf(part);
  QWidget* popup = button ? nullptr : openPopupOf(part);
  if (!button && !popup) return false;
  for (QObject* child : part->children())
    if (child->objectName() == QLatin1String("let-go-waiter")) return true;  // already waiting
  auto* waiter = new LetGoWaiter(part, context, std::move(then));
  if (button) waiter->waitFor(button);
  else waiter->waitFor(popup);
  return true;
}

void swapPart(QBoxLayout* layout, QWidget* old, QWidget* fresh) {
  const int at = old ? layout->indexOf(old) : -1;
  if (at >= 0) layout->insertWidget(at, fresh);
  else layout->addWidget(fresh);
  // A child added to a shown parent would only be shown at the next turn of
  // the event loop: a frame would be drawn and laid out without it.
  // A part that hid itself (it has nothing to show) stays hidden.
  const bool hidItself = fresh->testAttribute(Qt::WA_WState_ExplicitShowHide) && fresh->isHidden();
  if (layout->parentWidget() && layout->parentWidget()->isVisible() && !hidItself) fresh->show();
  if (!old) return;
  QWidget* focused = QApplication::focusWidget();
  if (focused && (focused == old || old->isAncestorOf(focused))) {
    // Hiding the focused widget would move the focus to the next control,
    // and a scroll area around it would scroll there.
    QWidget* twin = nullptr;
    if (!focused->objectName().isEmpty()) {
      for (QWidget* candidate : fresh->findChildren<QWidget*>(focused->objectName()))
        if (candidate->isVisibleTo(fresh) && candidate->focusPolicy() != Qt::NoFocus) {
          twin = candidate;
          break;
        }
    }
    if (twin) twin->setFocus(Qt::OtherFocusReason);
    else focused->clearFocus();
  }
  layout->removeWidget(old);
  old->hide();
  old->deleteLater();
}

}  // namespace cartolan
