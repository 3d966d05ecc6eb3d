// The folder tree the two folder screens share: a filter field over an
// expandable tree of folders, each with a three-state tick box. The view knows
// nothing about what a tick means: its owner says how each folder is ticked,
// what a tap does, which line of detail each folder shows and which folders
// may be ticked, and calls redraw() when its ticks change. The box never
// changes by itself.
//
// The tree is a QListView over a flat model of the visible (depth, folder)
// rows, painted by one delegate; the rows are worked out again when the filter
// text or an expander changes. The expanded folders and the filter text last
// as long as the view: the owner's redraws keep both.
#pragma once

#include <QList>
#include <QListView>
#include <QRect>
#include <QSet>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "data/folder_tree.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace cartolan {

class Page;

// One visible row: a folder and its depth (the root has depth 0).
struct FolderTreeRow {
  int depth = 0;
  const FolderNode* node = nullptr;
};

// The rows a tree shows for a filter text and a set of expanded folders. The
// tree is flattened once; each new filter text marks, in one pass from the
// bottom up, the folders that hold a match (the folder or one below it has
// the lower-cased text in its lower-cased path or name), so listing the rows
// never searches a subtree again. The root must outlive the index.
class FolderTreeIndex {
 public:
  explicit FolderTreeIndex(const FolderNode& root);

  // The filter as typed; the needle is it trimmed and in lower case.
  void setFilter(const QString& text);
  const QString& needle() const { return m_needle; }
  bool isFiltering() const { return !m_needle.isEmpty(); }

  // A walk from the root: a folder that holds no match is left out with
  // everything below it; a folder's children are walked when filtering or
  // when its path is expanded. With no filter the root is always listed.
  QList<FolderTreeRow> visible(const QSet<QString>& expanded) const;

  int size() const { return int(m_entries.size()); }

 private:
  struct Entry {
    const FolderNode* node;
    int parent;  // -1 for the root
    int depth;
    int end;     // the index after this folder's last descendant
    QString lowerPath;
    QString lowerName;
  };
  std::vector<Entry> m_entries;  // pre-order
  std::vector<char> m_holds;     // per entry: holds a match
  QString m_needle;
};

// What the owner of a tree says about its folders.
struct FolderTreeOwner {
  std::function<Tick(const FolderNode&)> tickOf;
  // The user ticked or unticked a tickable folder.
  std::function<void(const FolderNode&)> toggle;
  // The line under a folder's name; empty shows none.
  std::function<QString(const FolderNode&, Tick)> subtitleOf;
  // Empty: every folder may be ticked.
  std::function<bool(const FolderNode&)> mayTick;
};

class FolderTreeModel;
class FolderTreeList;

class FolderTreeView : public QWidget {
  Q_OBJECT
 public:
  // The root is the owner's and must outlive the view. At first only the
  // root is expanded.
  FolderTreeView(const FolderNode& root, FolderTreeOwner owner, bool readOnly = false, QWidget* parent = nullptr);
  ~FolderTreeView() override;

  // When set, no folder may be ticked.
  void setReadOnly(bool readOnly);
  bool isReadOnly() const { return m_readOnly; }
  // The owner's ticks or lines changed: draws every row again, keeping the
  // filter, the expanded folders and the scroll position.
  void redraw();

  // Not read-only, and the owner's mayTick is empty or allows it.
  bool isTickable(const FolderNode& folder) const;
  // Opens or closes a folder; ignored while filtering.
  void setExpanded(const QString& path, bool expanded);
  const QSet<QString>& expanded() const { return m_expanded; }

  // The rows shown now (none while the no-match text shows).
  const QList<FolderTreeRow>& visibleRows() const { return m_rows; }
  // The row of a folder path, or -1 when it is not shown.
  int rowOf(const QString& path) const;
  // A tap on a shown row's box or name: the owner's toggle when the folder
  // may be ticked, else nothing.
  void tap(int row);

  // What a shown row draws: its tick, its line and whether it may be ticked.
  Tick tickAt(int row) const;
  QString subtitleAt(int row) const;
  bool isTickableAt(int row) const;
  // Where a row's expander cell and tick box lie in the list's viewport
  // (null when the row is not laid out).
  QRect expanderRect(int row) const;
  QRect boxRect(int row) const;

  QLineEdit* filterField() const { return m_field; }
  QListView* list() const;
  // Shown in place of the list when nothing matches the filter.
  QLabel* noMatchLabel() const { return m_noMatch; }

 private:
  friend class FolderTreeList;
  friend class FolderTreeModel;
  void refilter();
  void showRows();
  void pressExpander(int row);
  QRect partOfRow(int row, bool box) const;

  const FolderNode& m_root;
  FolderTreeOwner m_owner;
  bool m_readOnly;
  FolderTreeIndex m_index;
  QSet<QString> m_expanded;
  QList<FolderTreeRow> m_rows;
  QLineEdit* m_field = nullptr;
  QToolButton* m_clear = nullptr;
  QStackedWidget* m_stack = nullptr;
  FolderTreeList* m_list = nullptr;
  FolderTreeModel* m_model = nullptr;
  QLabel* m_noMatch = nullptr;
};

// The frame both folder screens share: a bar with a back arrow and the title,
// the explanation in small grey type, the tree filling the space, and under it
// the full-width filled button and a line for a failure (hidden while empty).
// Lays these out on `page`; gives the failure line.
QLabel* layOutFolderPage(Page* page, const QString& title, const QString& explanation, FolderTreeView* tree,
                         QPushButton* button);

}  // namespace cartolan
