// The one dialog that asks for a name: of a new or renamed category, of a new
// or renamed tag, and of the tag picker's "New". It gives the name trimmed of
// surrounding white space, or none, so nothing is ever given an empty name.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "ui/kit/navigator.h"

class QLineEdit;

namespace cartolan {

// The dialog itself: the title, one field with the hint "Name" holding the
// initial text, "Cancel" and the emphasised "Save". Save and Enter close it
// with the field's text trimmed (empty when only white space was typed);
// Cancel, Escape and a click beside it close it with none.
class PromptDialog : public Page {
  Q_OBJECT
 public:
  PromptDialog(const QString& title, const QString& initial, QWidget* parent = nullptr);

  QLineEdit* field() const { return m_field; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void submit();

  QLineEdit* m_field = nullptr;
};

// Opens the dialog over the navigator of `context`'s window and gives the
// trimmed name, or none when the dialog was cancelled or the name is empty
// after trimming. Throws at once when `context` is on no navigator.
QCoro::Task<std::optional<QString>> askForName(QWidget* context, QString title, QString initial = QString());

}  // namespace cartolan
