// A layout that places its items left to right and wraps to a new line when
// the width runs out, like words in a paragraph.
#pragma once

#include "ui/kit/item_list_layout.h"

namespace cartolan {

class FlowLayout : public ItemListLayout {
 public:
  // `spacing` apart on a line, `runSpacing` between lines.
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 6, int runSpacing = 6);

  // Lines end at the right edge instead of starting at the left one.
  void setRightAligned(bool right) { m_right = right; }

  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int place(const QRect& rect, bool apply) const;

  int m_spacing;
  int m_runSpacing;
  bool m_right = false;
};

}  // namespace cartolan
