/*
 * Places items left to right and starts a new line when one does not fit. One routine both
 * measures and moves: heightForWidth runs it without touching the items, setGeometry runs it to
 * place them, so at the same width the measured height matches the lines laid out. Empty items
 * take no room there.
 */
#include "ui/kit/flow_layout.h"

#include <QWidget>

namespace cartolan {

FlowLayout::FlowLayout(QWidget* parent, int spacing, int runSpacing)
    : ItemListLayout(parent), m_spacing(spacing), m_runSpacing(runSpacing) {}

int FlowLayout::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  QSize size(0, 0);
  for (const QLayoutItem* item : m_items) size = size.expandedTo(item->minimumSize());
  const QMargins margins = contentsMargins();
  return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

// One line of everything.
QSize FlowLayout::sizeHint() const { return oneLine(m_spacing); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

int FlowLayout::place(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  int x = area.x();
  int y = area.y();
  int lineHeight = 0;
  QList<std::pair<QLayoutItem*, QRect>> line;
  // Right-aligned lines move by the room left at their end.
  auto finishLine = [&] {
    const int shift = m_right && !line.isEmpty() ? area.right() + 1 - line.last().second.right() - 1 : 0;
    if (apply) {
      for (const auto& [item, at] : line) item->setGeometry(at.translated(shift, 0));
    }
    line.clear();
  };
  for (QLayoutItem* item : m_items) {
    if (item->isEmpty()) continue;
    QSize hint = item->sizeHint();
    hint.setWidth(std::min(hint.width(), std::max(area.width(), item->minimumSize().width())));
    // The first item of a line does not wrap, or an overlong one would leave a blank line above
    // it. At width 100 and spacing 6, items 40 wide start at 0 and 46; a third would end at 132,
    // so it wraps.
    if (x > area.x() && x + hint.width() > area.right() + 1) {
      finishLine();
      x = area.x();
      y += lineHeight + m_runSpacing;
      lineHeight = 0;
    }
    line.append({item, QRect(QPoint(x, y), hint)});
    x += hint.width() + m_spacing;
    lineHeight = std::max(lineHeight, hint.height());
  }
  finishLine();
  const QMargins margins = contentsMargins();
  return y + lineHeight - rect.y() + margins.bottom();
}

}  // namespace cartolan
