// A layout that keeps its items in the order they were added and owns them;
// where they go is the subclass's (setGeometry and the sizes).
#pragma once

#include <QLayout>
#include <QList>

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
  QList<QLayoutItem*> m_items;
};

}  // namespace cartolan
