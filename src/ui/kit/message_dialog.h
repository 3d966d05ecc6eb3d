// A dialog of a title, a text and a row of buttons, shown as an in-window
// overlay on the navigator. Each button closes it with its own result;
// Escape and a click beside it dismiss it with none.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

#include "ui/kit/navigator.h"

class QLabel;

namespace cartolan {

struct DialogButton {
  QString label;
  QVariant result;
  bool filled = false;  // the dialog's main button
};

// The title of a dialog: wrapped, in the large title style, named "dialog-title".
QLabel* dialogHeading(const QString& title);

class MessageDialog : public Page {
  Q_OBJECT
 public:
  MessageDialog(const QString& title, const QString& text, const QList<DialogButton>& buttons,
                QWidget* parent = nullptr);
  // The same with a body of its own in place of the text (takes ownership;
  // none: no body).
  MessageDialog(const QString& title, QWidget* body, const QList<DialogButton>& buttons, QWidget* parent = nullptr);
};

// Opens the dialog on the navigator of `context`'s window and gives the
// result of the button pressed, or none when it was dismissed. Throws at
// once when `context` is on no navigator.
QCoro::Task<std::optional<QVariant>> askInDialog(QWidget* context, QString title, QString text,
                                                 QList<DialogButton> buttons);
// The same with a body that `makeBody` builds each time the dialog is built.
QCoro::Task<std::optional<QVariant>> askInDialog(QWidget* context, QString title, std::function<QWidget*()> makeBody,
                                                 QList<DialogButton> buttons);

}  // namespace cartolan
