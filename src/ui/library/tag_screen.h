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
#include <optional>

#include "data/file_line.h"
#include "data/file_sort.h"
#include "data/group_sort.h"
#include "data/tag_repository.h"
#include "ui/kit/navigator.h"
#include "ui/library/group_tab.h"

namespace cartolan {

class CartolanDatabase;
class IndexController;
class QueryEmbedder;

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

  // Reads the tags again and shows them.
  void reload() override;
  // "New tag": asks for the name; a name a tag has already, in any letter
  // case, makes no second one.
  void create();

 protected:
  QCoro::Task<> openPage(qint64 id) override;
  void onNew() override { create(); }

 private:
  QList<Tag> m_tags;
};

class TagScreen : public GroupPage {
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

  void reload() override;

  // The page's actions, as its controls start them.
  void rename() override;
  void confirmDelete() override;
  // The tag picker for the file; the page reads again when it closes.
  void changeTags(qint64 fileId);

 protected:
  ScopeChoice scopeChoice() override;

 private:
  const qint64 m_tagId;
  std::optional<Tag> m_tag;
  QList<FileLine> m_files;
};

// Pushes the page of the tag over `context`'s navigator and ends when it is
// popped; nothing when there is no navigator.
QCoro::Task<> openTag(QWidget* context, CartolanDatabase& database, qint64 tagId, IndexController* indexController,
                      QueryEmbedder* queryEmbedder, bool meaningModelReady);

}  // namespace cartolan
