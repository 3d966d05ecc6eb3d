// A section heading: the text upper-cased, 13/600 with letter spacing 1.1, in
// the faint text colour. The text is shown as plain text.
#pragma once

#include <QLabel>

namespace cartolan {

class GroupLabel : public QLabel {
  Q_OBJECT
 public:
  explicit GroupLabel(const QString& text, QWidget* parent = nullptr);
  // Shows `text` upper-cased.
  void setGroupText(const QString& text);
};

}  // namespace cartolan
