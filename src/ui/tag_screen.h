// Tags on screen: the Tags tab of the library (every tag with its number of
// files, in the order the user chose, and "New tag") and the page of one tag
// (its files, search inside it, rename and delete). Tags are put on a file
// with the tag picker, opened here by pressing and holding a file.
//
// Everything is read synchronously on the user-interface thread, when the tab
// or page is made and again after each change it makes and whenever a page
// or sheet it opened comes back; after every wait an action checks that its
// tab or page is still there before it writes or reads again. Every action is
// guarded: its failure shows in a snack bar and changes nothing else.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <memory>
#include <optional>

#include "data/file_line.h"
#include "data/file_sort.h"
#include "data/group_sort.h"
#include "data/tag_repository.h"
#include "ui/group_tab.h"
#include "ui/navigator.h"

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

// The tags in the tab's order: names lower-cased by code unit; by files, the
// smaller count first (the larger when descending), equal counts in name
// order ascending either way.
QList<Tag> orderTags(QList<Tag> tags, GroupSort sort, bool descending);

// The Tags tab of the library.
class TagsView : public GroupTab {
  Q_OBJECT
 public:
  // `database` must outlive the view; the controller and the embedder are
  // only handed on to the tag pages (either may be null).
  TagsView(CartolanDatabase& database, IndexController* indexController, QueryEmbedder* queryEmbedder,
           bool meaningModelReady, QWidget* parent = nullptr);
  ~TagsView() override;

  const QList<Tag>& tags() const { return m_tags; }
  GroupSort sort() const { return m_sort; }
  bool isDescending() const { return m_descending; }

  // Reads the tags again and shows them.
  void reload();
  // A new flag for the pages opened from now on; the tags are read again.
  void setMeaningModelReady(bool ready);

  // The tab's actions, as its controls start them.
  void create();
  void open(qint64 tagId);
  void setSort(GroupSort sort, bool descending);

 protected:
  void onOpen(qint64 id) override { open(id); }
  void onNew() override { create(); }
  void onSort(GroupSort sort, bool descending) override { setSort(sort, descending); }

 private:
  CartolanDatabase& m_database;
  QPointer<IndexController> m_indexController;
  QueryEmbedder* m_queryEmbedder;
  bool m_meaningModelReady;
  GroupSort m_sort = GroupSort::name;
  bool m_descending = false;
  bool m_busy = false;
  QList<Tag> m_tags;
};

class TagScreen : public Page {
  Q_OBJECT
 public:
  // `database` must outlive the page; the controller and the embedder may be null.
  TagScreen(CartolanDatabase& database, qint64 tagId, IndexController* indexController, QueryEmbedder* queryEmbedder,
            bool meaningModelReady, QWidget* parent = nullptr);
  ~TagScreen() override;

  qint64 tagId() const { return m_tagId; }
  // The tag with its count of present files; none once it is gone.
  const std::optional<Tag>& tag() const { return m_tag; }
  const QList<FileLine>& files() const { return m_files; }
  FileSort sort() const { return m_sort; }
  bool isDescending() const { return m_descending; }
  AppBar* appBar() const { return m_appBar; }
  // The list of files under the page's heading; null for a tag not found.
  FileListView* fileList() const { return m_list; }

  // Reads everything again and shows it.
  void reload();

  // The page's actions, as its controls start them.
  void setSort(FileSort sort, bool descending);
  void rename();
  void confirmDelete();
  void search();
  void openFile(qint64 fileId);
  void changeTags(qint64 fileId);

 private:
  void rebuild();
  QWidget* heading();

  CartolanDatabase& m_database;
  const qint64 m_tagId;
  QPointer<IndexController> m_indexController;
  QueryEmbedder* m_queryEmbedder;
  const bool m_meaningModelReady;
  std::unique_ptr<ThumbnailRepository> m_thumbs;
  FileSort m_sort = FileSort::name;
  bool m_descending = false;
  bool m_busy = false;
  std::optional<Tag> m_tag;
  QList<FileLine> m_files;

  AppBar* m_appBar = nullptr;
  FileListView* m_list = nullptr;
  QWidget* m_missing = nullptr;
};

// Pushes the page of the tag over `context`'s navigator and ends when it is
// popped; nothing when there is no navigator.
QCoro::Task<> openTag(QWidget* context, CartolanDatabase& database, qint64 tagId, IndexController* indexController,
                      QueryEmbedder* queryEmbedder, bool meaningModelReady);

}  // namespace cartolan
