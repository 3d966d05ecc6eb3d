// A line of a text and one control at its end. Side by side while the control
// takes at most half of the line, the text taking the rest and wrapping in
// it; on a narrower line (a large text size, a narrow window) the control
// moves under the text, at the line's end. So the line never asks for more
// width than its wider part, and nothing is pushed past the right edge.
#pragma once

#include <QLayout>

namespace cartolan {

class ReflowRow : public QLayout {
 public:
  // `spacing` between the text and the control, beside or below it.
  explicit ReflowRow(QWidget* parent = nullptr, int spacing = 8);
  ~ReflowRow() override;

  // The first widget added is the text, the second the control.
  void addItem(QLayoutItem* item) override;
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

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

  QList<QLayoutItem*> m_items;
  int m_spacing;
};

}  // namespace cartolan
