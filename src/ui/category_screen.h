// Categories on screen: the Categories tab of the library (the tree in the
// order the user chose, and "New category" from ticked folders), the page of
// one category (why files belong to it, its notes, its folders and rules, its
// files, search inside it, rename and delete), and making one folder a
// category from the folder lists. The one-line summary of a category is
// categorySubtitle (category_subtitle.h).
//
// Every category made here is a top-level one: parents and hand-picked files
// arrive only through sync. The screens show the tree, count sub-categories
// and delete them with their parent.
//
// Everything is read synchronously on the user-interface thread, when the tab
// or page is made and again after each change it makes and whenever a page
// it opened comes back; after every wait an action checks that its tab or
// page is still there before it writes or reads again. Every action is
// guarded: its failure shows in a snack bar and changes nothing else.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

#include "data/category_repository.h"
#include "data/file_line.h"
#include "data/file_sort.h"
#include "data/group_sort.h"
#include "data/note_repository.h"
#include "ui/group_tab.h"
#include "ui/navigator.h"

class QPushButton;
class QVBoxLayout;

namespace cartolan {

class AppBar;
class CartolanDatabase;
class FileListView;
class GroupListView;
class IndexController;
class QueryEmbedder;
class SortButton;
class ThumbnailRepository;

// One row of the Categories tab.
struct CategoryTreeRow {
  Category category;
  int depth = 0;
  QString subtitle;

  bool operator==(const CategoryTreeRow&) const = default;
};

// The tree of the tab in depth-first order, each category followed directly
// by its sub-categories; siblings in the given order. Names compare
// lower-cased code unit by code unit; by files, the smaller member count
// first (the larger when descending), equal counts in name order ascending
// either way. A category whose parent chain never reaches the top is left out.
QList<CategoryTreeRow> readCategoryTree(CategoryRepository& repository, GroupSort sort, bool descending);

// The Categories tab of the library.
class CategoriesView : public GroupTab {
  Q_OBJECT
 public:
  // `database` must outlive the view; the controller and the embedder are
  // only handed on to the category pages (either may be null).
  CategoriesView(CartolanDatabase& database, IndexController* indexController, QueryEmbedder* queryEmbedder,
                 bool meaningModelReady, QWidget* parent = nullptr);
  ~CategoriesView() override;

  const QList<CategoryTreeRow>& rows() const { return m_rows; }
  GroupSort sort() const { return m_sort; }
  bool isDescending() const { return m_descending; }

  // Reads the tree again and shows it.
  void reload();
  // A new flag for the pages opened from now on; the tree is read again.
  void setMeaningModelReady(bool ready);

  // The tab's actions, as its controls start them.
  void newFromFolders();
  void open(qint64 categoryId);
  void setSort(GroupSort sort, bool descending);

 protected:
  void onOpen(qint64 id) override { open(id); }
  void onNew() override { newFromFolders(); }
  void onSort(GroupSort sort, bool descending) override { setSort(sort, descending); }

 private:
  CartolanDatabase& m_database;
  QPointer<IndexController> m_indexController;
  QueryEmbedder* m_queryEmbedder;
  bool m_meaningModelReady;
  GroupSort m_sort = GroupSort::name;
  bool m_descending = false;
  bool m_busy = false;
  QList<CategoryTreeRow> m_rows;
};

// What the page of a category reads.
struct CategoryPageData {
  Category category;
  CategorySummary summary;
  QList<FileLine> files;
  QList<Note> notes;  // on the category itself, oldest first
  // Present files still to fingerprint; 0 unless the category is only elsewhere.
  qint64 toFingerprint = 0;
  // Present files each rule matches, by rule id; a missing rule counts 0.
  QHash<qint64, qint64> ruleCounts;
};

// Reads the page; none when the category is gone. Database errors pass on.
std::optional<CategoryPageData> loadCategoryPage(CartolanDatabase& database, qint64 categoryId, FileSort sort,
                                                 bool descending);

class CategoryScreen : public Page {
  Q_OBJECT
 public:
  // `database` must outlive the page; the controller and the embedder may be null.
  CategoryScreen(CartolanDatabase& database, qint64 categoryId, IndexController* indexController,
                 QueryEmbedder* queryEmbedder, bool meaningModelReady, QWidget* parent = nullptr);
  ~CategoryScreen() override;

  qint64 categoryId() const { return m_categoryId; }
  // What is shown; none once the category is gone.
  const std::optional<CategoryPageData>& data() const { return m_data; }
  FileSort sort() const { return m_sort; }
  bool isDescending() const { return m_descending; }
  AppBar* appBar() const { return m_appBar; }
  // The list of files, led by the page's blocks; null for a category not found.
  FileListView* fileList() const { return m_files; }

  // Reads everything again and shows it.
  void reload();

  // The page's actions, as its controls start them.
  void setSort(FileSort sort, bool descending);
  void editFolders();
  void rename();
  void confirmDelete();
  void writeNote();
  void connectNote();
  void search();
  void removeRule(qint64 ruleId);
  void openFile(qint64 fileId);

 private:
  void rebuild();
  QWidget* blocks();
  QWidget* rulesPanel(QWidget* parent);
  QWidget* notesSection(QWidget* parent);

  CartolanDatabase& m_database;
  const qint64 m_categoryId;
  QPointer<IndexController> m_indexController;
  QueryEmbedder* m_queryEmbedder;
  const bool m_meaningModelReady;
  std::unique_ptr<ThumbnailRepository> m_thumbs;
  FileSort m_sort = FileSort::name;
  bool m_descending = false;
  bool m_busy = false;
  std::optional<CategoryPageData> m_data;

  QVBoxLayout* m_page = nullptr;
  AppBar* m_appBar = nullptr;
  FileListView* m_files = nullptr;
  QWidget* m_missing = nullptr;
};

// Pushes the page of the category over `context`'s navigator and ends when it
// is popped; nothing when there is no navigator.
QCoro::Task<> openCategory(QWidget* context, CartolanDatabase& database, qint64 categoryId,
                           IndexController* indexController, QueryEmbedder* queryEmbedder, bool meaningModelReady);

// Makes one folder (as folder rules hold it; "" is the top folder) a category,
// after asking, from the folder lists; gives true when it made one. Refuses
// the top folder and a folder that already is a category without asking.
// Each snack bar replaces the one shown and stays 2 s.
QCoro::Task<bool> confirmFolderAsCategory(QWidget* context, CartolanDatabase& database, QString folderPath);

}  // namespace cartolan
