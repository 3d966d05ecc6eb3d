#include "ui/kit/group_label.h"

#include "ui/kit/theme.h"

namespace cartolan {

GroupLabel::GroupLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // A long heading at a large text size goes on to a second line rather than
  // widening its page.
  setWordWrap(true);
  setTextRole(this, TextRole::groupLabel);
  setGroupText(text);
}

void GroupLabel::setGroupText(const QString& text) {
  setText(text.toUpper());
  setAccessibleName(text);
}

}  // namespace cartolan
