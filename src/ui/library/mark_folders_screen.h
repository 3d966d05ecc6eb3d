// The page on which the user ticks the folders that make up a category,
// across every granted folder. A ticked folder takes everything inside it; a
// folder another category holds cannot be ticked when the page is exclusive.
// Stores nothing: it gives back the ticked paths, sorted, or nothing when
// left by back; the page that opened it writes them.
//
// The tree and the folders other categories hold are read once, when the page
// is made.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

#include "data/category_repository.h"
#include "data/folder_marks.h"
#include "data/folder_tree.h"
#include "ui/kit/navigator.h"

class QPushButton;

namespace cartolan {

class CartolanDatabase;
class FolderTreeView;

struct MarkFoldersOptions {
  QString title;
  QString explanation;
  QStringList tickedAtStart;
  // The category whose folders are being changed: its own folders are never taken.
  std::optional<qint64> editing;
  // A folder another category holds cannot be ticked.
  bool exclusive = true;
};

class MarkFoldersScreen : public Page {
  Q_OBJECT
 public:
  MarkFoldersScreen(CartolanDatabase& database, MarkFoldersOptions options, QWidget* parent = nullptr);
  ~MarkFoldersScreen() override;

  const FolderMarks& marks() const { return m_marks; }
  // The category that holds the folder and keeps it from being ticked here.
  std::optional<Category> takenBy(const FolderNode& folder) const;
  bool canTick(const FolderNode& folder) const;
  QString subtitle(const FolderNode& folder, Tick tick) const;
  // The files of every ticked folder of the tree, its sub-folders included.
  qint64 files() const;

  const FolderNode& root() const { return m_root; }
  FolderTreeView* tree() const { return m_tree; }
  QPushButton* useButton() const { return m_button; }

 private:
  void redraw();

  MarkFoldersOptions m_options;
  FolderNode m_root;
  QHash<QString, Category> m_taken;
  FolderMarks m_marks;
  FolderTreeView* m_tree = nullptr;
  QPushButton* m_button = nullptr;
};

// Opens the page on the navigator of `context`'s window; gives the ticked
// paths sorted, or none when the user went back. Ends with std::logic_error
// when `context` is on no navigator.
QCoro::Task<std::optional<QStringList>> markFolders(QWidget* context, CartolanDatabase& database,
                                                    MarkFoldersOptions options);

}  // namespace cartolan
