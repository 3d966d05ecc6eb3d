// What the Categories and Tags tabs and the pages of one category or tag
// share: the order of their lists, the tab's frame (a sort button above the
// list from 2 rows on, the list or the empty state, and the button that makes
// a new one), the search and menu buttons of a page's bar, and the file rows
// of a page.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "data/file_line.h"
#include "data/group_sort.h"
#include "ui/file_row.h"
#include "ui/glyph.h"
#include "ui/group_list.h"

class QPushButton;

namespace cartolan {

class AppBar;
class SortButton;

// A group as its list orders it: its file count and its name lower-cased.
struct GroupOrderKey {
  qint64 count = 0;
  QString folded;
};

// The order of the groups' lists: names compare by UTF-16 code units (never
// the locale's collation); by files, the smaller count first (the larger when
// descending), equal counts in name order ascending either way; by name, the
// name order, reversed when descending.
bool groupComesBefore(const GroupOrderKey& a, const GroupOrderKey& b, GroupSort sort, bool descending);

// The line under a file of a category's or a tag's page: the extension, then
// "<pages> p" when it has pages and "not yet indexed" while it waits for its
// first read, joined with " · ".
QString fileLineSubtitle(const FileLine& line);

// The rows of a page's files: name, fileLineSubtitle, a 32 × 42 thumbnail
// without a preview, no badges; `actions` gives each row its tap and long
// press (kept small: a page may list tens of thousands of files).
QList<FileRow> fileRowsOf(const QList<FileLine>& lines, const std::function<void(FileRow&)>& actions);

// Puts a search button and a menu button of the given entries on a page's
// bar; each entry's action is named "<prefix>-<key>" and runs guarded.
struct BarEntry {
  QString key;
  QString label;
  std::function<void()> action;
};
void addPageActions(AppBar* bar, QWidget* page, const QString& prefix, const QString& searchTip,
                    std::function<void()> search, const QList<BarEntry>& menu);

// The frame of a tab of groups.
class GroupTab : public QWidget {
  Q_OBJECT
 public:
  struct Texts {
    QString name;         // the tab's object name; the list is "<name>-list"
    Glyph icon;           // of the empty state
    QString emptyText;    // what the tab is for
    QString emptyHint;    // how to start, in a lighter colour
    QString buttonText;   // "New …"
    QString buttonName;
  };

  GroupListView* list() const { return m_list; }
  // The sort button, or null while fewer than 2 rows are shown.
  SortButton* sortButton() const { return m_sortButton; }
  QWidget* emptyState() const { return m_empty; }
  QPushButton* newButton() const { return m_button; }

 protected:
  GroupTab(const Texts& texts, QWidget* parent);

  // Shows the rows, or the empty state for none; from 2 rows on a sort button
  // of the order, whose choice calls onSort.
  void showRows(QList<GroupRow> rows, GroupSort sort, bool descending);

  virtual void onOpen(qint64 id) = 0;
  virtual void onNew() = 0;
  virtual void onSort(GroupSort sort, bool descending) = 0;

 private:
  QWidget* m_sortRow = nullptr;
  SortButton* m_sortButton = nullptr;
  GroupListView* m_list = nullptr;
  QWidget* m_empty = nullptr;
  QPushButton* m_button = nullptr;
};

}  // namespace cartolan
