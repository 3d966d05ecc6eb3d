// A layout that keeps its items in the order they were added and owns them;
// where they go is the subclass's (setGeometry and the sizes).
#pragma once

#include <QLayout>
#include <QList>
#include <QSize>
#include <algorithm>

namespace cartolan {

class ItemListLayout : public QLayout {
 public:
  explicit ItemListLayout(QWidget* parent = nullptr) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
  ~ItemListLayout() override {
    while (QLayoutItem* item = ItemListLayout::takeAt(0)) delete item;
  }

  void addItem(QLayoutItem* item) override { m_items.append(item); }
  int count() const override { return int(m_items.size()); }
  QLayoutItem* itemAt(int index) const override {
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
  }
  QLayoutItem* takeAt(int index) override {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
  }

 protected:
  // The items that show, side by side `spacing` apart, margins included.
  QSize oneLine(int spacing) const {
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
      if (item->isEmpty()) continue;
      width += item->sizeHint().width() + (shown++ ? spacing : 0);
      height = std::max(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
  }

  QList<QLayoutItem*> m_items;
};

}  // namespace cartolan
