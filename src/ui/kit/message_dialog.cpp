/*
 * Lays out a page of title, body and right-aligned choices in one column, and opens it as a dialog
 * route on the navigator. Both askInDialog forms hand the navigator a builder, so the
 * MessageDialog exists only once the route is opened. A clicked choice passes its own result to
 * close(), which pops the route and so completes the task the caller awaits.
 */
#include "ui/kit/message_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "ui/kit/flow_layout.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

QLabel* dialogHeading(const QString& title) {
  QLabel* heading = plainLabel(title);
  heading->setObjectName(QStringLiteral("dialog-title"));
  heading->setWordWrap(true);
  setTextRole(heading, TextRole::titleLarge);
  return heading;
}

namespace {

QLabel* bodyText(const QString& text) {
  // No label at all for an empty text: the constructor then adds no body, and no blank row takes
  // up spacing.
  if (text.isEmpty()) return nullptr;
  QLabel* body = plainLabel(text);
  body->setObjectName(QStringLiteral("dialog-text"));
  body->setWordWrap(true);
  setTextRole(body, TextRole::bodyMedium);
  return body;
}

}  // namespace

// The label goes on as a plain widget with no parent yet; adding it to the column is what gives it
// to the dialog.
MessageDialog::MessageDialog(const QString& title, const QString& text, const QList<DialogButton>& buttons,
                             QWidget* parent)
    : MessageDialog(title, bodyText(text), buttons, parent) {}

MessageDialog::MessageDialog(const QString& title, QWidget* body, const QList<DialogButton>& buttons, QWidget* parent)
    : Page(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  if (!title.isEmpty()) {
    column->addWidget(dialogHeading(title));
  }
  if (body) column->addWidget(body);
  // The choices stand in one row at the right, and wrap onto further rows
  // when their texts are too wide for the card.
  auto* choices = new QWidget;
  auto* row = new FlowLayout(choices, 8, 4);
  row->setRightAligned(true);
  for (const DialogButton& choice : buttons) {
    auto* button = new QPushButton(literalAmpersands(choice.label));
    if (choice.filled) {
      makeFilledButton(button);
      button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    } else {
      // The other choices are text buttons in the theme's teal.
      makeTextButton(button);
    }
    // The result is copied into the connection, because `buttons` is only a reference and may be
    // gone by the time of the click.
    connect(button, &QPushButton::clicked, this, [this, result = choice.result] { close(result); });
    row->addWidget(button);
  }
  column->addSpacing(4);
  column->addWidget(choices);
}

QCoro::Task<std::optional<QVariant>> askInDialog(QWidget* context, QString title, QString text,
                                                 QList<DialogButton> buttons) {
  Navigator* navigator = Navigator::maybeOf(context);
  // This function only passes on the navigator's task and is no coroutine itself, so the throw
  // leaves the call directly and does not wait for an await.
  if (!navigator) throw std::logic_error("a dialog asked for outside any navigator");
  return navigator->push(Route::dialog(QStringLiteral("dialog"), [title, text, buttons] {
    return new MessageDialog(title, text, buttons);
  }));
}

QCoro::Task<std::optional<QVariant>> askInDialog(QWidget* context, QString title, std::function<QWidget*()> makeBody,
                                                 QList<DialogButton> buttons) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) throw std::logic_error("a dialog asked for outside any navigator");
  return navigator->push(Route::dialog(QStringLiteral("dialog"), [title, makeBody, buttons] {
    // An empty `makeBody` is allowed and gives a dialog of title and choices only.
    return new MessageDialog(title, makeBody ? makeBody() : nullptr, buttons);
  }));
}

}  // namespace cartolan
