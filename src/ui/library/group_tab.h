// What the Categories and Tags tabs and the pages of one category or tag
// share: the order of their lists; the tab's frame (a sort button above the
// list from 2 rows on, the list or the empty state, and the button that makes
// a new one) with its remembered order and the page it opens; and the page's
// frame (a bar with search and a menu, and the files under the page's blocks,
// or only a line saying the group is gone) with its remembered file order,
// the file's page and the search inside the group.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "data/file_line.h"
#include "data/file_sort.h"
#include "data/group_sort.h"
#include "data/sort_memory.h"
#include "ui/ask/scope_choice.h"
#include "ui/kit/glyph.h"
#include "ui/kit/navigator.h"
#include "ui/library/file_row.h"
#include "ui/library/group_list.h"

class QLabel;
class QPushButton;

namespace cartolan {

class AppBar;
class CartolanDatabase;
class IndexController;
class QueryEmbedder;
class SortButton;
class ThumbnailRepository;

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

// "1 file", else "<n> files" with n written by formatCount.
QString fileCountText(qint64 count);

// The line under a file of a category's or a tag's page: the extension, then
// "<pages> p" when it has pages and "not yet indexed" while it waits for its
// first read, joined with " · ".
QString fileLineSubtitle(const FileLine& line);

// What a tab or page of groups is given: the database (which must outlive
// it), and what is only handed on to the pages it opens (either may be null).
struct GroupScreenArguments {
  CartolanDatabase& database;
  IndexController* indexController = nullptr;
  QueryEmbedder* queryEmbedder = nullptr;
  bool meaningModelReady = false;
};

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

  GroupSort sort() const { return m_sort; }
  bool isDescending() const { return m_descending; }
  GroupListView* list() const { return m_list; }
  // The sort button, or null while fewer than 2 rows are shown.
  SortButton* sortButton() const { return m_sortButton; }
  QWidget* emptyState() const { return m_empty; }
  QPushButton* newButton() const { return m_button; }

  // Reads the groups again and shows them.
  virtual void reload() = 0;
  // A new flag for the pages opened from now on; the groups are read again.
  void setMeaningModelReady(bool ready);
  // Stores the order under the list's name and reads the groups again.
  void setSort(GroupSort sort, bool descending);
  // Pushes the group's page and reads the groups again when it comes back.
  void open(qint64 id);

 protected:
  // The order starts as remembered for `list`, name ascending by default.
  GroupTab(const Texts& texts, SortedList list, GroupScreenArguments arguments, QWidget* parent);

  // Shows the rows, or the empty state for none; from 2 rows on a sort button
  // of the order.
  void showRows(QList<GroupRow> rows);
  // Opens the group's page on the tab's navigator and ends when it is popped.
  virtual QCoro::Task<> openPage(qint64 id) = 0;
  // The button's action.
  virtual void onNew() = 0;

  CartolanDatabase& m_database;
  QPointer<IndexController> m_indexController;
  QueryEmbedder* m_queryEmbedder;
  bool m_meaningModelReady;
  bool m_busy = false;

 private:
  const SortedList m_sortedList;
  GroupSort m_sort = GroupSort::name;
  bool m_descending = false;
  QWidget* m_sortRow = nullptr;
  SortButton* m_sortButton = nullptr;
  GroupListView* m_list = nullptr;
  QWidget* m_empty = nullptr;
  QPushButton* m_button = nullptr;
  // Whether showRows has shown rows yet, and the order the sort button offers.
  bool m_shown = false;
  GroupSort m_buttonSort = GroupSort::name;
  bool m_buttonDescending = false;
};

// The frame of the page of one group.
class GroupPage : public Page {
  Q_OBJECT
 public:
  struct Texts {
    QString name;        // the page's object name
    QString prefix;      // of its controls' names: "<prefix>-search", "<prefix>-menu", "<prefix>-files", …
    QString searchTip;   // "Search in this …"
    QString deleteText;  // the menu's delete entry
    QString notFound;    // shown alone once the group is gone
  };

  ~GroupPage() override;

  FileSort sort() const { return m_sort; }
  bool isDescending() const { return m_descending; }
  AppBar* appBar() const { return m_appBar; }
  // The list of files, led by the page's blocks.
  FileListView* fileList() const { return m_list; }

  // Reads everything again and shows it.
  virtual void reload() = 0;

  // The page's actions, as its controls start them.
  void setSort(FileSort sort, bool descending);
  virtual void rename() = 0;
  virtual void confirmDelete() = 0;
  // Pushes the search screen with an empty question in keyword mode, within
  // the group alone; nothing runs until the user asks.
  void search();
  // Pushes the file's page and reads again when it comes back.
  void openFile(qint64 fileId);

  // What the page's search is given: the query embedder (may be null) and
  // whether the meaning model was there when the page opened.
  QueryEmbedder* queryEmbedder() const { return m_queryEmbedder; }
  bool meaningModelReady() const { return m_meaningModelReady; }

 protected:
  // The file order starts as remembered for `list`, name ascending by default.
  GroupPage(const Texts& texts, SortedList list, GroupScreenArguments arguments, QWidget* parent);

  // Shows the group under its title, its files led by `blocks`; with no title
  // (the group is gone) only the not-found line. The list keeps its place.
  // Each file's row (fileRow) is made when the list first asks for it.
  void showPage(const std::optional<QString>& title, QList<FileLine> files, QWidget* blocks,
                std::function<void(FileRow&)> more = {});
  // The row of a file: name, fileLineSubtitle, a 32 × 42 thumbnail without a
  // preview, no badges, a tap that opens the file's page; `more` adds to it.
  FileRow fileRow(const FileLine& line, const std::function<void(FileRow&)>& more);
  // The heading "Files · <n>" with the sort button from 2 files on.
  QWidget* filesHeading(qsizetype count, QWidget* parent);
  // A column for the blocks above the files, in the page's padding.
  static QWidget* blocksColumn(const QString& name);
  // The group's search scope (none when it is gone).
  virtual ScopeChoice scopeChoice() = 0;

  CartolanDatabase& m_database;
  QPointer<IndexController> m_indexController;
  QueryEmbedder* m_queryEmbedder;
  const bool m_meaningModelReady;
  bool m_busy = false;

 private:
  const SortedList m_sortedList;
  const QString m_prefix;
  std::unique_ptr<ThumbnailRepository> m_thumbs;
  FileSort m_sort = FileSort::name;
  bool m_descending = false;
  AppBar* m_appBar = nullptr;
  FileListView* m_list = nullptr;
  QLabel* m_missing = nullptr;
};

}  // namespace cartolan
