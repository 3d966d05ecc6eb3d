// A line of a text and one control at its end. Side by side while the control
// takes at most half of the line, the text taking the rest and wrapping in
// it; on a narrower line (a large text size, a narrow window) the control
// moves under the text, at the line's end. So the line never asks for more
// width than its wider part, and nothing is pushed past the right edge.
#pragma once

#include "ui/kit/item_list_layout.h"

namespace cartolan {

class ReflowRow : public ItemListLayout {
 public:
  // `spacing` between the text and the control, beside or below it. The
  // first widget added is the text, the second the control.
  explicit ReflowRow(QWidget* parent = nullptr, int spacing = 8);

  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

  // Whether a line of that width (margins included) holds both side by side.
  bool sideBySide(int width) const;

 private:
  int place(const QRect& rect, bool apply) const;

  int m_spacing;
};

}  // namespace cartolan
