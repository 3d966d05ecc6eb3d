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
#include <QString>
#include <optional>

#include "data/category_repository.h"
#include "data/file_line.h"
#include "data/file_sort.h"
#include "data/group_sort.h"
#include "data/note_repository.h"
#include "ui/kit/navigator.h"
#include "ui/library/group_tab.h"

namespace cartolan {

class CartolanDatabase;
class IndexController;
class QueryEmbedder;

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

  // Reads the tree again and shows it.
  void reload() override;
  // "New category": ticked folders, then their name.
  void newFromFolders();

 protected:
  QCoro::Task<> openPage(qint64 id) override;
  void onNew() override { newFromFolders(); }

 private:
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

class CategoryScreen : public GroupPage {
  Q_OBJECT
 public:
  // `database` must outlive the page; the controller and the embedder may be null.
  CategoryScreen(CartolanDatabase& database, qint64 categoryId, IndexController* indexController,
                 QueryEmbedder* queryEmbedder, bool meaningModelReady, QWidget* parent = nullptr);
  ~CategoryScreen() override;

  qint64 categoryId() const { return m_categoryId; }
  // What is shown; none once the category is gone.
  const std::optional<CategoryPageData>& data() const { return m_data; }

  void reload() override;

  // The page's actions, as its controls start them.
  void editFolders();
  void rename() override;
  void confirmDelete() override;
  void writeNote();
  void connectNote();
  void removeRule(qint64 ruleId);

 protected:
  ScopeChoice scopeChoice() override;

 private:
  QWidget* blocks();
  QWidget* rulesPanel(QWidget* parent);
  QWidget* notesSection(QWidget* parent);

  const qint64 m_categoryId;
  std::optional<CategoryPageData> m_data;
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
