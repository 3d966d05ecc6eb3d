// The folders of the library as the home screen's Library tab lists them:
// the granted folders, and one row per folder that holds present files (its
// path inside its grant and how many files it holds, duplicates not counted),
// at most kMostFolders of them, by name or by number of files. Folder paths
// are outside text: they are shown as they stand and only ever bound.
//
// FolderListView shows the rows, one painted row each: a folder icon, the
// folder's last path segment ("(root)" for a grant's top level) and, under
// it on one line, its path and file count. A click or Enter opens a row; a
// long press (the button held, a right click or the Menu key) asks about it.
#pragma once

#include <QList>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "data/group_sort.h"
#include "ui/library/group_list.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

// The most folders the list shows.
inline constexpr int kMostFolders = 400;

struct FolderGrant {
  qint64 id = 0;
  QString displayName;
  bool operator==(const FolderGrant&) const = default;
};

struct FolderCount {
  QString dirPath;  // inside its grant, "/" between segments; "" for the top level
  qint64 files = 0;       // present files, duplicates left out
  qint64 duplicates = 0;  // present duplicates (other formats of a title), which the folder's page lists too
  bool operator==(const FolderCount&) const = default;
};

// The ORDER BY text of the folder rows, made from the order alone: by files,
// the count in the direction with ties by path ascending; by name, the path
// (without letter case) in the direction.
QString folderOrder(GroupSort sort, bool descending);

// Every granted folder, by display name.
QList<FolderGrant> readFolderGrants(sqlite::Connection& connection);

// The folders that hold present files that are not duplicates, within the
// grant when one is given, in the order, at most kMostFolders.
QList<FolderCount> readFolderCounts(sqlite::Connection& connection, std::optional<qint64> grant, GroupSort sort,
                                    bool descending);

// The last "/"-separated segment of the path; "(root)" for the empty path.
QString folderTitle(const QString& dirPath);
// "<path> · <n> files" ("1 file" for one), followed by " · <d> duplicates"
// ("1 duplicate") when the folder holds any; without the path for the empty path.
QString folderSubtitle(const FolderCount& folder);

class FolderListView : public GroupListView {
  Q_OBJECT
 public:
  explicit FolderListView(QWidget* parent = nullptr);

  // Shows the folders; the list keeps its scroll position.
  void setFolders(const QList<FolderCount>& folders);
  const QList<FolderCount>& folders() const { return m_folders; }

  // What a tap and a long press on a folder run (guarded).
  void setOnTap(std::function<void(const QString& dirPath)> action);
  void setOnLongPress(std::function<void(const QString& dirPath)> action) { m_onLongPress = std::move(action); }
  // Presses and holds the row as the user would.
  void longPress(int row);

  static constexpr int kLongPressMs = 500;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QList<FolderCount> m_folders;
  std::function<void(const QString&)> m_onLongPress;
  QTimer m_holdTimer;
  int m_pressedRow = -1;
  QPoint m_pressAt;
  bool m_heldLong = false;
};

}  // namespace cartolan
