/*
 * Draws the list of tags and the page of a single tag from the database, and carries out the
 * actions on them. Each reload() reads everything afresh and hands it to the base class to show.
 * The actions are coroutines that ask in a dialog, check that their widget still exists, write
 * through a TagRepository and then reload, or close the page after a deletion. openTag() puts the
 * page on the navigator and waits until it closes.
 */
#include "ui/library/tag_screen.h"

#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <sqlite3.h>

#include "data/cartolan_database.h"
#include "data/number_format.h"
#include "data/sqlite/sqlite_error.h"
#include "index/index_controller.h"
#include "ui/kit/guarded.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/name_dialog.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/file_row.h"
#include "ui/library/tag_picker.h"

namespace cartolan {

namespace {

QString quoted(const QString& text) { return QStringLiteral("“") + text + QStringLiteral("”"); }

}  // namespace

// Sorts by keys made once per tag, so names are not lowered again at every comparison. The sort is
// stable: tags that compare equal keep the order they came in.
QList<Tag> orderTags(QList<Tag> tags, GroupSort sort, bool descending) {
  struct Keyed {
    Tag tag;
    GroupOrderKey key;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(tags.size());
  for (Tag& tag : tags) {
    // The key must be made before the tag is moved from on the next line. Lower case keeps
    // capitals from deciding the order: by raw code "Zoo" (Z is 90) would come before "apple" (a
    // is 97).
    const GroupOrderKey key{tag.fileCount, tag.name.toLower()};
    keyed.push_back({std::move(tag), key});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    return groupComesBefore(a.key, b.key, sort, descending);
  });
  QList<Tag> ordered;
  ordered.reserve(qsizetype(keyed.size()));
  for (Keyed& k : keyed) ordered.append(std::move(k.tag));
  return ordered;
}

// ---------------------------------------------------------------------------
// The Tags tab.

TagsView::TagsView(CartolanDatabase& database, IndexController* indexController, QueryEmbedder* queryEmbedder,
                   bool meaningModelReady, QWidget* parent)
    : GroupTab({QStringLiteral("tags"), Glyph::priceTag,
                QStringLiteral("A tag is a label you put on files yourself — anything you want to gather that a folder "
                               "does not."),
                QStringLiteral("Press and hold a file to tag it."), QStringLiteral("New tag"), QStringLiteral("new-tag")},
               SortedList::tagList, {database, indexController, queryEmbedder, meaningModelReady}, parent) {
  reload();
}

TagsView::~TagsView() = default;

// The rows are made from m_tags after sorting, so both have the same order.
void TagsView::reload() {
  m_tags = orderTags(TagRepository(m_database.connection()).all(), sort(), isDescending());
  QList<GroupRow> rows;
  rows.reserve(m_tags.size());
  for (const Tag& tag : m_tags) rows.append({tag.id, 0, Glyph::priceTag, tag.name, false, fileCountText(tag.fileCount)});
  showRows(std::move(rows));
}

QCoro::Task<> TagsView::openPage(qint64 id) {
  return openTag(this, m_database, id, m_indexController.data(), m_queryEmbedder, m_meaningModelReady);
}

void TagsView::create() {
  // One action at a time: the flag is tested here and then held by BusyHold for as long as the
  // coroutine runs, dialog included.
  if (m_busy) return;
  startGuarded(this, [self = QPointer<TagsView>(this)]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    QCoro::Task<std::optional<QString>> asking = askForName(self, QStringLiteral("New tag"));
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !self) co_return;
    // The returned id is not needed, since a tag made here is put on no file.
    TagRepository(self->m_database.connection()).create(*name);
    self->reload();
  });
}

// ---------------------------------------------------------------------------
// The page.

TagScreen::TagScreen(CartolanDatabase& database, qint64 tagId, IndexController* indexController,
                     QueryEmbedder* queryEmbedder, bool meaningModelReady, QWidget* parent)
    : GroupPage({QStringLiteral("tag-page"), QStringLiteral("tag"), QStringLiteral("Search in this tag"),
                 QStringLiteral("Delete tag"), QStringLiteral("Tag not found")},
                SortedList::tagFiles, {database, indexController, queryEmbedder, meaningModelReady}, parent),
      m_tagId(tagId) {
  reload();
}

TagScreen::~TagScreen() = default;

// Reads the tag first and its files after it. A tag that no longer exists empties the file list
// and shows the page without a name or blocks; m_tag is then empty, which also makes rename() and
// confirmDelete() return at once.
void TagScreen::reload() {
  TagRepository repository(m_database.connection());
  m_tag = repository.byId(m_tagId);
  if (!m_tag) {
    m_files.clear();
    showPage(std::nullopt, {}, nullptr);
    return;
  }
  m_files = fileLinesFor(m_database.connection(), repository.fileIds(m_tagId, isDescending(), sort()));
  QWidget* blocks = blocksColumn(QStringLiteral("tag-blocks"));
  auto* column = static_cast<QVBoxLayout*>(blocks->layout());
  column->setSpacing(6);
  column->addWidget(filesHeading(m_files.size(), blocks));
  if (m_files.isEmpty()) {
    column->addWidget(mutedPanel(QStringLiteral("Nothing carries this tag yet. Press and hold a file to put it on."),
                                 QStringLiteral("tag-no-files"), blocks));
  }
  showPage(m_tag->name, m_files, blocks, [this](FileRow& row) {
    // Keeps the file's id, not the row, because the reload after changeTags() replaces the rows.
    row.onLongPress = [this, id = row.fileId] { changeTags(id); };
  });
}

// Reads the scope anew at each call, so a search covers the files that carry the tag at that
// moment. A scope that tests false gives a default ScopeChoice.
ScopeChoice TagScreen::scopeChoice() {
  Scope scope = TagRepository(m_database.connection()).scope(m_tagId);
  return scope ? ScopeChoice::of(nullptr, std::move(scope)) : ScopeChoice();
}

void TagScreen::rename() {
  if (!m_tag || m_busy) return;
  // The present name is copied in now, as a reload could change m_tag before the dialog is built
  // or answered.
  startGuarded(this, [self = QPointer<TagScreen>(this), initial = m_tag->name]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    QCoro::Task<std::optional<QString>> asking = askForName(self, QStringLiteral("Rename tag"), initial);
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !self) co_return;
    try {
      TagRepository(self->m_database.connection()).rename(self->m_tagId, *name);
    } catch (const sqlite::Error& error) {
      // Anything but a constraint failure goes on to startGuarded. The test is against the primary
      // code 19, so code() has to return primary codes; an extended one such as
      // SQLITE_CONSTRAINT_UNIQUE (2067) would be thrown on instead of explained.
      if (error.code() != SQLITE_CONSTRAINT) throw;
      // Another tag has exactly that name: the table refuses, the old name stays.
      if (SnackBarHost* snacks = SnackBarHost::maybeOf(self))
        snacks->show(QStringLiteral("There is already a tag called ") + quoted(*name) + QStringLiteral("."));
      co_return;
    }
    self->reload();
  });
}

void TagScreen::confirmDelete() {
  if (!m_tag || m_busy) return;
  // The count is the one from the last reload(). 1 gives "1 file", 12 gives "12 files", and 0
  // gives "Nothing carries it."
  const qint64 n = m_tag->fileCount;
  const QString text = n == 1 ? QStringLiteral("It will be taken off 1 file. The files themselves are not touched.")
                       : n > 1 ? QStringLiteral("It will be taken off ") + formatCount(n) +
                                     QStringLiteral(" files. The files themselves are not touched.")
                               : QStringLiteral("Nothing carries it.");
  const QString title = QStringLiteral("Delete ") + quoted(m_tag->name) + QStringLiteral("?");
  startGuarded(this, [self = QPointer<TagScreen>(this), title, text]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    // The second value of each button is the answer it gives: false for "Keep it", true for
    // "Delete".
    QList<DialogButton> buttons{{QStringLiteral("Keep it"), false}, {QStringLiteral("Delete"), true, true}};
    QCoro::Task<std::optional<QVariant>> asking = askInDialog(self, title, text, buttons);
    const std::optional<QVariant> answer = co_await std::move(asking);
    // Deletes only on a clear yes: a dialog closed without an answer, "Keep it", or a page that
    // has gone in the meantime all end here with nothing changed.
    if (!answer || !answer->toBool() || !self) co_return;
    TagRepository(self->m_database.connection()).deleteTag(self->m_tagId);
    // Closes instead of reloading, since a reload would no longer find the tag and would show "Tag
    // not found". Closing also lets the code that awaits openTag() go on.
    self->close();
  });
}

void TagScreen::changeTags(qint64 fileId) {
  startGuarded(this, [self = QPointer<TagScreen>(this), fileId]() -> QCoro::Task<> {
    QCoro::Task<> picking = showTagPicker(self, self->m_database.connection(), fileId);
    co_await std::move(picking);
    // The sheet writes to the database by itself and may have taken this very tag off the file,
    // which must then leave the list.
    if (self) self->reload();
  });
}

QCoro::Task<> openTag(QWidget* context, CartolanDatabase& database, qint64 tagId, IndexController* indexController,
                      QueryEmbedder* queryEmbedder, bool meaningModelReady) {
  Navigator* navigator = Navigator::maybeOf(context);
  // Without a navigator this ends quietly, unlike showTagPicker(), which throws.
  if (!navigator) co_return;
  // The controller may be destroyed before the page is built; the page then gets null. The
  // database and the query embedder are held without such a guard and must outlive the route.
  QPointer<IndexController> controller(indexController);
  Route route = Route::page(QStringLiteral("tag"), [&database, tagId, controller, queryEmbedder, meaningModelReady] {
    return new TagScreen(database, tagId, controller.data(), queryEmbedder, meaningModelReady);
  });
  RouteResult result = navigator->open(std::move(route));
  co_await result;
}

}  // namespace cartolan
