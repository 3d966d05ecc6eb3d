/*
 * Shows the user's tags as a sortable list and each tag as a page of its files. Both views follow
 * one pattern: an action changes the database or the remembered sort order, then reload() reads
 * everything again and rebuilds the rows, so the rows are not patched in place. Actions that wait
 * for a dialog or another page run as guarded coroutines holding a QPointer to their widget, which
 * they check after each wait. openTag() joins the two: it completes when the tag's page gives its
 * result, and the list then reloads.
 */
#include "ui/tag_screen.h"

#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <span>
#include <sqlite3.h>

#include "data/cartolan_database.h"
#include "data/number_format.h"
#include "data/settings_repository.h"
#include "data/sort_memory.h"
#include "data/sqlite/sqlite_error.h"
#include "index/index_controller.h"
#include "index/thumbnail_repository.h"
#include "ui/app_bar.h"
#include "ui/file_detail_screen.h"
#include "ui/file_row.h"
#include "ui/guarded.h"
#include "ui/message_dialog.h"
#include "ui/name_dialog.h"
#include "ui/page_parts.h"
#include "ui/search_screen.h"
#include "ui/snack_bar.h"
#include "ui/sort_button.h"
#include "ui/spacing.h"
#include "ui/tag_picker.h"

namespace cartolan {

namespace {

QString quoted(const QString& text) { return QStringLiteral("“") + text + QStringLiteral("”"); }

// One file takes the singular; zero takes the plural, as in "0 files".
QString filesText(qint64 n) { return formatCount(n) + (n == 1 ? QStringLiteral(" file") : QStringLiteral(" files")); }

SortMemory sortMemoryOf(CartolanDatabase& database) { return SortMemory(SettingsRepository(database.connection())); }

}  // namespace

// Works out the sort key of each tag once, rather than lower-casing names at every comparison.
// With the names lower-cased, "Tax" and "tax" get the same name in their keys.
QList<Tag> orderTags(QList<Tag> tags, GroupSort sort, bool descending) {
  struct Keyed {
    Tag tag;
    GroupOrderKey key;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(tags.size());
  for (Tag& tag : tags) {
    // Must come before the move on the next line, which empties the tag's name.
    const GroupOrderKey key{tag.fileCount, tag.name.toLower()};
    keyed.push_back({std::move(tag), key});
  }
  // Stable, so tags whose keys compare equal keep the order they came in, and the list does not
  // shuffle between reloads.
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
               parent),
      m_database(database),
      m_indexController(indexController),
      m_queryEmbedder(queryEmbedder),
      m_meaningModelReady(meaningModelReady) {
  // The remembered order has to be in place before reload(), which sorts by it; name ascending is
  // given as the fallback.
  const SortOrder<GroupSort> order = sortMemoryOf(database).read<GroupSort>(
      SortedList::tagList, std::span<const GroupSort>(kGroupSorts), {GroupSort::name, false});
  m_sort = order.choice;
  m_descending = order.descending;
  reload();
}

TagsView::~TagsView() = default;

// Reads all tags afresh, so the file counts are current too. The sorting is done here in memory,
// whereas the page of a single tag has its repository query do it.
void TagsView::reload() {
  m_tags = orderTags(TagRepository(m_database.connection()).all(), m_sort, m_descending);
  QList<GroupRow> rows;
  rows.reserve(m_tags.size());
  for (const Tag& tag : m_tags) rows.append({tag.id, 0, Glyph::priceTag, tag.name, false, filesText(tag.fileCount)});
  showRows(std::move(rows), m_sort, m_descending);
}

// The flag is passed by value when open() starts a tag page, so a page that is already open keeps
// the value it was given.
void TagsView::setMeaningModelReady(bool ready) {
  m_meaningModelReady = ready;
  reload();
}

// The choice is written before the members change; should the write throw, the view still holds
// the order it is showing.
void TagsView::setSort(GroupSort sort, bool descending) {
  SortMemory memory = sortMemoryOf(m_database);
  memory.write(SortedList::tagList, sort, descending);
  m_sort = sort;
  m_descending = descending;
  reload();
}

// The page may rename or delete the tag or change its files, so the list is read again once it is
// done. That can take as long as the user likes and the view may be gone by then, hence the check
// before the reload.
void TagsView::open(qint64 tagId) {
  startGuarded(this, [self = QPointer<TagsView>(this), tagId]() -> QCoro::Task<> {
    QCoro::Task<> showing = openTag(self, self->m_database, tagId, self->m_indexController.data(),
                                    self->m_queryEmbedder, self->m_meaningModelReady);
    co_await std::move(showing);
    if (self) self->reload();
  });
}

void TagsView::create() {
  // The hold taken below lasts as long as the coroutine, dialog included, so a second click while
  // a name is being asked for does nothing.
  if (m_busy) return;
  startGuarded(this, [self = QPointer<TagsView>(this)]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    QCoro::Task<std::optional<QString>> asking = askForName(self, QStringLiteral("New tag"));
    const std::optional<QString> name = co_await std::move(asking);
    // No name means the dialog was left without one. `self` is checked here as well because the
    // view can be destroyed while the dialog is open, and the next line reads its database.
    if (!name || !self) co_return;
    TagRepository(self->m_database.connection()).create(*name);
    self->reload();
  });
}

// ---------------------------------------------------------------------------
// The page.

TagScreen::TagScreen(CartolanDatabase& database, qint64 tagId, IndexController* indexController,
                     QueryEmbedder* queryEmbedder, bool meaningModelReady, QWidget* parent)
    : Page(parent),
      m_database(database),
      m_tagId(tagId),
      m_indexController(indexController),
      m_queryEmbedder(queryEmbedder),
      m_meaningModelReady(meaningModelReady),
      m_thumbs(std::make_unique<ThumbnailRepository>(database.connection())) {
  setObjectName(QStringLiteral("tag-page"));
  const SortOrder<FileSort> order = sortMemoryOf(database).read<FileSort>(
      SortedList::tagFiles, std::span<const FileSort>(kFileSorts), {FileSort::name, false});
  m_sort = order.choice;
  m_descending = order.descending;

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  m_appBar = new AppBar(QString(), this);
  addPageActions(m_appBar, this, QStringLiteral("tag"), QStringLiteral("Search in this tag"), [this] { search(); },
                 {{QStringLiteral("rename"), QStringLiteral("Rename"), [this] { rename(); }},
                  {QStringLiteral("delete"), QStringLiteral("Delete tag"), [this] { confirmDelete(); }}});
  page->addWidget(m_appBar);
  // The list borrows the thumbnail repository, which the page owns.
  m_list = new FileListView(m_thumbs.get(), this);
  m_list->setObjectName(QStringLiteral("tag-files"));
  // Rows are laid out in batches, so a tag with very many files does not hold up the window. The
  // scroll range therefore grows step by step, which matters to the restoring of the position in
  // rebuild().
  m_list->setLayoutMode(QListView::Batched);
  page->addWidget(m_list, 1);
  QLabel* missing = textLabel(QStringLiteral("Tag not found"), TextRole::bodyMedium);
  missing->setObjectName(QStringLiteral("tag-not-found"));
  missing->setAlignment(Qt::AlignCenter);
  missing->setParent(this);
  m_missing = missing;
  // The list and this label share the same space in the layout; rebuild() shows one and hides the
  // other.
  page->addWidget(m_missing, 1);
  reload();
}

TagScreen::~TagScreen() = default;

// Looks the tag up by id each time, so a tag deleted elsewhere is noticed and the page turns to
// "Tag not found". Without a tag the files are not queried. The ids come already ordered by the
// current sort, and the lines are made from them.
void TagScreen::reload() {
  TagRepository repository(m_database.connection());
  m_tag = repository.byId(m_tagId);
  m_files = m_tag ? fileLinesFor(m_database.connection(), repository.fileIds(m_tagId, m_descending, m_sort))
                  : QList<FileLine>();
  rebuild();
}

void TagScreen::rebuild() {
  const bool found = m_tag.has_value();
  m_appBar->setVisible(found);
  m_list->setVisible(found);
  m_missing->setVisible(!found);
  if (!found) {
    // The old rows are dropped as well as hidden, so nothing of the missing tag stays in the list.
    m_list->setRows({});
    return;
  }
  m_appBar->setTitle(m_tag->name);
  // Read before setRows(), which replaces the rows this position belongs to.
  const int scrolled = m_list->verticalScrollBar()->value();
  // Each callback copies the file's id, since the row reference is meant for this call alone.
  m_list->setRows(fileRowsOf(m_files,
                             [this](FileRow& row) {
                               row.onTap = [this, id = row.fileId] { openFile(id); };
                               row.onLongPress = [this, id = row.fileId] { changeTags(id); };
                             }),
                  heading());
  if (scrolled > 0) {
    // Waits for control to return to the event loop, then asks for a layout before setting the
    // value. The order matters because a scroll bar clamps to its present range: 1200 set while
    // the range is still 0 to 0 would end up as 0. With the list as context, the timer is dropped
    // if the list goes first.
    QTimer::singleShot(0, m_list, [list = QPointer<FileListView>(m_list), scrolled] {
      if (!list) return;
      list->doItemsLayout();
      list->verticalScrollBar()->setValue(scrolled);
    });
  }
}

// Built anew at every rebuild, so its count, sort button and empty note match the files just read.
QWidget* TagScreen::heading() {
  auto* blocks = new QWidget;
  blocks->setObjectName(QStringLiteral("tag-blocks"));
  auto* column = new QVBoxLayout(blocks);
  const QMargins pad = screenPadding(this, 12, 0);
  column->setContentsMargins(pad.left(), pad.top(), pad.right(), 8);
  column->setSpacing(6);
  SortButton* sortButton = nullptr;
  // With no file or one there is nothing to order, so the button stays null and the heading row is
  // made without it.
  if (m_files.size() >= 2) {
    sortButton = new FileSortButton(m_sort, m_descending, [this](FileSort sort, bool descending) {
      setSort(sort, descending);
    });
  }
  column->addWidget(headingRow(QStringLiteral("Files · ") + formatCount(m_files.size()),
                               QStringLiteral("tag-files-heading"), sortButton, blocks));
  if (m_files.isEmpty()) {
    column->addWidget(mutedPanel(QStringLiteral("Nothing carries this tag yet. Press and hold a file to put it on."),
                                 QStringLiteral("tag-no-files"), blocks));
  }
  return blocks;
}

// The order is remembered for tag pages as a group, not per tag: a choice made on one tag is what
// the next tag page starts with. reload() is needed because the order comes from the query.
void TagScreen::setSort(FileSort sort, bool descending) {
  SortMemory memory = sortMemoryOf(m_database);
  memory.write(SortedList::tagFiles, sort, descending);
  m_sort = sort;
  m_descending = descending;
  reload();
}

void TagScreen::rename() {
  // Nothing to rename once the tag is gone, and one dialog at a time: rename and delete share the
  // same busy flag.
  if (!m_tag || m_busy) return;
  startGuarded(this, [self = QPointer<TagScreen>(this), initial = m_tag->name]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    QCoro::Task<std::optional<QString>> asking = askForName(self, QStringLiteral("Rename tag"), initial);
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !self) co_return;
    try {
      TagRepository(self->m_database.connection()).rename(self->m_tagId, *name);
    } catch (const sqlite::Error& error) {
      // Only a constraint failure is answered here; other database errors go on to startGuarded.
      if (error.code() != SQLITE_CONSTRAINT) throw;
      // Another tag has exactly that name: the table refuses, the old name stays.
      if (SnackBarHost* snacks = SnackBarHost::maybeOf(self))
        snacks->show(QStringLiteral("There is already a tag called ") + quoted(*name) + QStringLiteral("."));
      co_return;
    }
    // Reads the tag back, which puts the new name in the app bar.
    self->reload();
  });
}

void TagScreen::confirmDelete() {
  if (!m_tag || m_busy) return;
  // The count is the one from the last reload. It picks the wording: 0 gives "Nothing carries
  // it.", 1 the singular sentence, and 5 "It will be taken off 5 files."
  const qint64 n = m_tag->fileCount;
  const QString text = n == 1 ? QStringLiteral("It will be taken off 1 file. The files themselves are not touched.")
                       : n > 1 ? QStringLiteral("It will be taken off ") + formatCount(n) +
                                     QStringLiteral(" files. The files themselves are not touched.")
                               : QStringLiteral("Nothing carries it.");
  const QString title = QStringLiteral("Delete ") + quoted(m_tag->name) + QStringLiteral("?");
  startGuarded(this, [self = QPointer<TagScreen>(this), title, text]() -> QCoro::Task<> {
    BusyHold busy(self, self->m_busy);
    QList<DialogButton> buttons{{QStringLiteral("Keep it"), false}, {QStringLiteral("Delete"), true, true}};
    QCoro::Task<std::optional<QVariant>> asking = askInDialog(self, title, text, buttons);
    const std::optional<QVariant> answer = co_await std::move(asking);
    // Three ways out without deleting: the dialog was dismissed without an answer, "Keep it" gave
    // false, or the page went while the question stood.
    if (!answer || !answer->toBool() || !self) co_return;
    TagRepository(self->m_database.connection()).deleteTag(self->m_tagId);
    // Closes instead of reloading, as there is no tag left to show; the tags list, if it opened
    // this page, then reloads itself.
    self->close();
  });
}

// Opens a search limited to the files of this tag. It starts in keyword mode even when the meaning
// model is ready; that readiness is only passed along.
void TagScreen::search() {
  if (!m_tag) return;
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  SearchScreenArguments arguments;
  arguments.scopeChoice = ScopeChoice::of(nullptr, TagRepository(m_database.connection()).scope(m_tagId));
  arguments.indexController = m_indexController.data();
  arguments.mode = SearchMode::keyword;
  arguments.queryEmbedder = m_queryEmbedder;
  arguments.meaningIndexBuilding = false;
  arguments.meaningModelPresent = m_meaningModelReady;
  // The factory captures the database by pointer and the arguments by copy, so it does not depend
  // on this page; the database must outlive the search page.
  CartolanDatabase* database = &m_database;
  navigator->open(Route::page(QStringLiteral("search"), [database, arguments] {
    return new SearchScreen(*database, arguments);
  }));
}

void TagScreen::openFile(qint64 fileId) {
  startGuarded(this, [self = QPointer<TagScreen>(this), fileId]() -> QCoro::Task<> {
    QCoro::Task<> showing = openFileDetail(self, self->m_database, fileId, self->m_indexController.data());
    co_await std::move(showing);
    // The file may have been changed or its tags edited on its own page, so the list is read
    // again.
    if (self) self->reload();
  });
}

// Taking this very tag off the file makes it leave the list at the reload. With two files before,
// the heading then says 1 and the sort button disappears.
void TagScreen::changeTags(qint64 fileId) {
  startGuarded(this, [self = QPointer<TagScreen>(this), fileId]() -> QCoro::Task<> {
    QCoro::Task<> picking = showTagPicker(self, self->m_database.connection(), fileId);
    co_await std::move(picking);
    if (self) self->reload();
  });
}

// Completes at once, showing nothing, when `context` has no navigator. Otherwise it lasts until
// the page's route gives its result, which is what lets callers refresh afterwards. The database
// is held by reference and must outlive the page.
QCoro::Task<> openTag(QWidget* context, CartolanDatabase& database, qint64 tagId, IndexController* indexController,
                      QueryEmbedder* queryEmbedder, bool meaningModelReady) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) co_return;
  // Tracked rather than kept raw, so if the controller is destroyed before the factory runs, the
  // page gets null instead of a dangling pointer.
  QPointer<IndexController> controller(indexController);
  Route route = Route::page(QStringLiteral("tag"), [&database, tagId, controller, queryEmbedder, meaningModelReady] {
    return new TagScreen(database, tagId, controller.data(), queryEmbedder, meaningModelReady);
  });
  RouteResult result = navigator->open(std::move(route));
  co_await result;
}

}  // namespace cartolan
