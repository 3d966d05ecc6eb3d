/*
 * Asks for one line of text in a dialog and hands it back as a usable name or as none.
 * PromptDialog closes with the trimmed text, which may be empty; askForName opens it, waits for
 * that answer and turns an empty one into none. A caller of askForName therefore has a single case
 * to test for.
 */
#include "ui/kit/name_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "ui/kit/flow_layout.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

PromptDialog::PromptDialog(const QString& title, const QString& initial, QWidget* parent) : Page(parent) {
  setObjectName(QStringLiteral("name-dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(dialogHeading(title));

  m_field = new QLineEdit(initial);
  m_field->setObjectName(QStringLiteral("name-field"));
  m_field->setPlaceholderText(QStringLiteral("Name"));
  m_field->setAccessibleName(QStringLiteral("Name"));
  m_field->setMinimumHeight(40);
  connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(); });
  column->addWidget(m_field);

  auto* choices = new QWidget;
  auto* row = new FlowLayout(choices, 8, 4);
  row->setRightAligned(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("name-cancel"));
  makeTextButton(cancel);
  // Closes without a value, which askForName sees as no answer, unlike the empty string that Save
  // gives for a blank field.
  connect(cancel, &QPushButton::clicked, this, [this] { close(); });
  row->addWidget(cancel);
  auto* save = new QPushButton(QStringLiteral("Save"));
  save->setObjectName(QStringLiteral("name-save"));
  makeFilledButton(save);
  save->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  connect(save, &QPushButton::clicked, this, [this] { submit(); });
  row->addWidget(save);
  column->addSpacing(4);
  column->addWidget(choices);
}

void PromptDialog::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  // Typing can start at once, without a click in the field.
  m_field->setFocus(Qt::OtherFocusReason);
}

// Enter and Save both end here. A blank field still closes the dialog, with an empty string as its
// result.
void PromptDialog::submit() { close(m_field->text().trimmed()); }

QCoro::Task<std::optional<QString>> askForName(QWidget* context, QString title, QString initial) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) throw std::logic_error("a name asked for outside any navigator");
  // Named here: a temporary in an awaited expression is not safe from every
  // compiler's coroutine code.
  Route route = Route::dialog(QStringLiteral("name"), [title, initial] { return new PromptDialog(title, initial); });
  RouteResult result = navigator->open(std::move(route));
  const std::optional<QVariant> answer = co_await result;
  // A dismissed dialog ends here; a blank answer is caught after trimming. So "  Maps " gives
  // "Maps", and "   " gives none.
  if (!answer) co_return std::nullopt;
  const QString name = answer->toString().trimmed();
  if (name.isEmpty()) co_return std::nullopt;
  co_return name;
}

}  // namespace cartolan
