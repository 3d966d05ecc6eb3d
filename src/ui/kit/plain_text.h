// Outside text (file names, passages, answers, notes, texts of the service and
// of errors) is shown exactly as it stands, never read as markup: these make
// the few widget texts that would otherwise interpret it.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace cartolan {

// A label that shows `text` as plain text (a QLabel's default would render
// anything that looks like HTML).
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// A tooltip that shows `text` as it stands: "<qt>" + the escaped text + "</qt>"
// (escaped text alone would show its entities).
QString plainToolTip(const QString& text);

// A button or menu text that shows every "&" instead of taking the next
// character as its shortcut.
QString literalAmpersands(const QString& text);

}  // namespace cartolan
