/*
 * Lays out a text and a control beside or below each other. Measuring and placing share place(),
 * so the height told for a width is the height used at that width; sideBySide() makes the choice
 * for both.
 */
#include "ui/kit/reflow_row.h"

#include <QWidget>
#include <algorithm>

namespace cartolan {

namespace {

int heightAt(const QLayoutItem* item, int width) {
  return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

ReflowRow::ReflowRow(QWidget* parent, int spacing) : ItemListLayout(parent), m_spacing(spacing) {}

// With a control 100 wide, a text at least 60 wide, spacing 8 and no margins, a width of 200
// passes both tests (200 and 168), while 199 stacks them. A missing or hidden item leaves nothing
// to stack, hence true.
bool ReflowRow::sideBySide(int width) const {
  if (m_items.size() < 2 || m_items[0]->isEmpty() || m_items[1]->isEmpty()) return true;
  const QMargins margins = contentsMargins();
  const int room = width - margins.left() - margins.right();
  const int control = m_items[1]->sizeHint().width();
  return 2 * control <= room && m_items[0]->minimumSize().width() + m_spacing + control <= room;
}

int ReflowRow::heightForWidth(int width) const { return place(QRect(0, 0, width, 0), false); }

// The height belongs to the narrowest width, where a wrapping text is tallest.
QSize ReflowRow::minimumSize() const {
  // Stacked, the line is as narrow as its wider part.
  int width = 0;
  for (const QLayoutItem* item : m_items)
    if (!item->isEmpty()) width = std::max(width, item->minimumSize().width());
  const QMargins margins = contentsMargins();
  width += margins.left() + margins.right();
  return {width, heightForWidth(width)};
}

QSize ReflowRow::sizeHint() const { return oneLine(m_spacing); }

void ReflowRow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

// Gives the height with margins; only `apply` moves the items. The height of `rect` is not used.
int ReflowRow::place(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const QMargins margins = contentsMargins();
  QList<QLayoutItem*> shown;
  for (QLayoutItem* item : m_items)
    if (!item->isEmpty()) shown << item;
  if (shown.isEmpty()) return margins.top() + margins.bottom();
  // When the first item is hidden, the second takes its place here and gets the full width.
  QLayoutItem* text = shown[0];
  QLayoutItem* control = shown.size() > 1 ? shown[1] : nullptr;
  if (!control) {
    const int height = heightAt(text, area.width());
    if (apply) text->setGeometry(QRect(area.topLeft(), QSize(area.width(), height)));
    return height + margins.top() + margins.bottom();
  }
  // The cap matters when stacked: a control wider than the line is cut to it.
  const QSize controlSize(std::min(control->sizeHint().width(), area.width()), control->sizeHint().height());
  if (sideBySide(rect.width())) {
    const int textWidth = area.width() - m_spacing - controlSize.width();
    const int textHeight = heightAt(text, textWidth);
    const int height = std::max(textHeight, controlSize.height());
    if (apply) {
      // The lower of the two is centred: a text 20 high beside a control 32 high starts 6 down.
      text->setGeometry(QRect(area.x(), area.y() + (height - textHeight) / 2, textWidth, textHeight));
      // QRect::right() is the last pixel inside, hence the + 1.
      control->setGeometry(QRect(QPoint(area.right() + 1 - controlSize.width(), area.y() + (height - controlSize.height()) / 2),
                                 controlSize));
    }
    return height + margins.top() + margins.bottom();
  }
  const int textHeight = heightAt(text, area.width());
  if (apply) {
    text->setGeometry(QRect(area.topLeft(), QSize(area.width(), textHeight)));
    control->setGeometry(
        QRect(QPoint(area.right() + 1 - controlSize.width(), area.y() + textHeight + m_spacing), controlSize));
  }
  return textHeight + m_spacing + controlSize.height() + margins.top() + margins.bottom();
}

}  // namespace cartolan
