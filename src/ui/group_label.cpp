/*
 * Shows a caption in capitals, with markup left literal, while the accessible name keeps the text
 * as it was given.
 */
#include "ui/group_label.h"

#include "ui/theme.h"

namespace cartolan {

GroupLabel::GroupLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setTextRole(this, TextRole::groupLabel);
  setGroupText(text);
}

void GroupLabel::setGroupText(const QString& text) {
  setText(text.toUpper());
  setAccessibleName(text);
}

}  // namespace cartolan
