// A sortable list as the library's tabs show it: at the right above the list
// the list's sort button (its owner shows one from two entries on), then the
// list itself, scrolling, with a scrollbar that stays visible; or, in place
// of the list, a muted text when there is nothing to list.
//
// The owner builds the list's content and the sort button afresh at every
// redraw and hands them over; the pane keeps the scroll position across.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace cartolan {

class SortButton;

class SortedListPane : public QWidget {
  Q_OBJECT
 public:
  // The empty text is aligned as `emptyAlignment` says.
  SortedListPane(const QString& emptyText, Qt::Alignment emptyAlignment, QWidget* parent = nullptr);

  // Puts `button` (taken; null for none) in place of the sort button shown.
  void setSortButton(SortButton* button);
  // Puts `content` (taken) in the list in place of what it held, at the same
  // scroll position; with `empty`, the empty text shows instead of the list.
  void setContent(QWidget* content, bool empty);

  QWidget* sortRow() const { return m_sortRow; }
  QScrollArea* scroll() const { return m_scroll; }
  QLabel* emptyText() const { return m_empty; }

 private:
  QWidget* m_sortRow = nullptr;
  QScrollArea* m_scroll = nullptr;
  QLabel* m_empty = nullptr;
};

}  // namespace cartolan
