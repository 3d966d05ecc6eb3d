// The Library tab of the home screen: the sync reminder when it is due, the
// location chips with "Sync now", and the current library view. The folders
// view is drawn here from the folder state the screen keeps; the other views
// are screens of their own, made when they become current and given fresh
// arguments on every redraw while they stay so.
#include <QHBoxLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <span>
#include <utility>

#include "data/cartolan_database.h"
#include "data/read_beside.h"
#include "data/settings_repository.h"
#include "data/sort_memory.h"
#include "index/index_controller.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "ui/ask/home_screen.h"
#include "ui/kit/chip_strip.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/pill_chip.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/category_screen.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/folder_screen.h"
#include "ui/library/notes_view.h"
#include "ui/library/saved_view.h"
#include "ui/library/sort_button.h"
#include "ui/library/tag_screen.h"

namespace cartolan {

namespace {

// The chips stand in this order from left to right, and a view that is not listed here gets no
// chip.
constexpr std::array<LibraryView, 5> kLibraryViews{LibraryView::folders, LibraryView::categories, LibraryView::tags,
                                                   LibraryView::saved, LibraryView::notes};

// The label is also part of the chip's object name, as in "location:Folders", so a new wording
// changes that name too. The switch has no default, which lets compilers warn when a new view
// lacks a label; the empty string after it covers values outside the enum.
QString labelOf(LibraryView view) {
  switch (view) {
    case LibraryView::folders: return QStringLiteral("Folders");
    case LibraryView::categories: return QStringLiteral("Categories");
    case LibraryView::tags: return QStringLiteral("Tags");
    case LibraryView::saved: return QStringLiteral("Saved");
    case LibraryView::notes: return QStringLiteral("Notes");
  }
  return {};
}

// One chip of a strip: selected in the accent colours; a tap runs `action` (guarded by `owner`).
PillChip* locationChip(QWidget* owner, const QString& label, bool selected, const QString& name,
                       std::function<void()> action) {
  // Made without a parent, because the ChipStrip it goes into is built only after all chips exist.
  // The library views and the folder locations both use it.
  auto* chip = new PillChip(label, selected);
  chip->setObjectName(name);
  QObject::connect(chip, &PillChip::clicked, owner, guard(owner, std::move(action)));
  return chip;
}

// Reading in buildLibraryTab and writing in setFolderSort both go through this, so they meet at
// the same stored order.
SortMemory sortMemoryOf(CartolanDatabase& database) { return SortMemory(SettingsRepository(database.connection())); }

}  // namespace

// Makes the lasting skeleton: a slot for the head, the stack of views, and the folders view with
// its own slot for a strip. The slots start empty; drawLibrary fills the first and drawFolders the
// second, and both replace what they put there on later redraws.
void HomeScreen::buildLibraryTab(QWidget* page) {
  const SortOrder<GroupSort> order = sortMemoryOf(m_arguments.database)
                                         .read<GroupSort>(SortedList::folderList,
                                                          std::span<const GroupSort>(kGroupSorts), {GroupSort::name, false});
  // Set before any folders are read, since readFoldersBeside copies both values into its query.
  m_folderSort = order.choice;
  m_folderDescending = order.descending;

  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  m_libraryHeadLayout = new QVBoxLayout;
  m_libraryHeadLayout->setContentsMargins(0, 0, 0, 0);
  column->addLayout(m_libraryHeadLayout);
  m_libraryViews = new QStackedWidget(page);
  m_libraryViews->setObjectName(QStringLiteral("library-views"));
  column->addWidget(m_libraryViews, 1);

  // Unlike the other views, this one is made once and stays in the stack, so its list is still
  // there when the user comes back to it.
  m_foldersView = new QWidget;
  m_foldersView->setObjectName(QStringLiteral("library-folders"));
  auto* folders = new QVBoxLayout(m_foldersView);
  folders->setContentsMargins(0, 0, 0, bottomInset(this));
  folders->setSpacing(0);
  // A layout of its own keeps the strip's place above the list, so the strip can come and go
  // without the list being added again.
  m_folderStripLayout = new QVBoxLayout;
  m_folderStripLayout->setContentsMargins(0, 0, 0, 0);
  folders->addLayout(m_folderStripLayout);
  m_folderList = new FolderListView(m_foldersView);
  m_folderList->setObjectName(QStringLiteral("folder-list"));
  m_folderList->setOnTap([this](const QString& path) { openFolder(path); });
  // The path is captured by value at both levels, because the reference passed in need not live
  // until the task runs.
  m_folderList->setOnLongPress([this](const QString& path) {
    startGuarded(this, [this, path] { return makeFolderCategory(path); });
  });
  folders->addWidget(m_folderList, 1);
  m_libraryViews->addWidget(m_foldersView);
}

// Can be null for a view other than folders that has not been drawn yet.
QWidget* HomeScreen::libraryViewWidget() const {
  return m_place.view == LibraryView::folders ? m_foldersView : m_embedded.data();
}

// Rebuilds the head completely on each call but treats the view below with care: folders only has
// to be brought to the front, the same embedded view is kept, and a different one is replaced. It
// relies on m_place.view being set beforehand.
void HomeScreen::drawLibrary() {
  auto* head = new QWidget(m_libraryPage);
  head->setObjectName(QStringLiteral("library-head"));
  auto* column = new QVBoxLayout(head);
  const QMargins pad = screenPadding(this, 12, 0);
  column->setContentsMargins(pad.left(), pad.top(), pad.right(), 0);
  column->setSpacing(8);
  // The reminder is left out while a sync stage is running, even if it is due.
  if (m_reminderDue && !m_arguments.syncPipeline.stage()) column->addWidget(reminderBanner());
  QList<QWidget*> chips;
  for (const LibraryView view : kLibraryViews) {
    chips << locationChip(this, labelOf(view), view == m_place.view, QStringLiteral("location:") + labelOf(view),
                          [this, view] { go(std::nullopt, view); });
  }
  // The sync button is made again with the head, so a redraw is what turns its icon into the
  // spinner and back.
  auto* strip = new ChipStrip(chips, syncButton(), QMargins());
  strip->setObjectName(QStringLiteral("location-strip"));
  column->addWidget(strip);
  replaceIn(m_libraryHeadLayout, m_libraryHead, head, m_libraryPage);

  if (m_place.view == LibraryView::folders) {
    if (m_embedded) {
      m_libraryViews->removeWidget(m_embedded);
      m_embedded->hide();
      m_embedded->deleteLater();
    }
    m_libraryViews->setCurrentWidget(m_foldersView);
    return;
  }
  // Looked up once, so that the comparison with m_embeddedMeaning and the value stored at the end
  // agree.
  const bool meaning = m_arguments.shell.modelPresent();
  if (m_embedded && m_embeddedView == m_place.view) {
    // The same view stays, with its state, under fresh arguments.
    if (auto* notes = qobject_cast<NotesView*>(m_embedded.data())) notes->setVersion(m_syncCount);
    // A changed flag makes the tab read its groups again, so it is passed on only when it differs.
    // If the model arrives while Tags is open, false becomes true and the tab reloads once; the
    // next redraw finds true on both sides and leaves it alone.
    if (auto* groups = qobject_cast<GroupTab*>(m_embedded.data()); groups && meaning != m_embeddedMeaning)
      groups->setMeaningModelReady(meaning);
  } else {
    // The old view leaves the stack at once but is deleted later, so a call still running inside
    // it can finish.
    if (m_embedded) {
      m_libraryViews->removeWidget(m_embedded);
      m_embedded->hide();
      m_embedded->deleteLater();
    }
    m_embedded = makeLibraryView(m_place.view);
    // Remembered for the next redraw, which compares it with m_place.view to decide whether the
    // view may stay.
    m_embeddedView = m_place.view;
    m_libraryViews->addWidget(m_embedded);
  }
  // Stored for a kept view and a new one alike, otherwise the next redraw would compare with an
  // outdated flag.
  m_embeddedMeaning = meaning;
  m_libraryViews->setCurrentWidget(m_embedded);
}

// Returns a view without a parent; drawLibrary adds it to the stack, which takes it over. The
// callbacks given to the views hold the screen by QPointer and do nothing once it is gone.
QWidget* HomeScreen::makeLibraryView(LibraryView view) {
  CartolanDatabase& database = m_arguments.database;
  IndexController* controller = &m_arguments.indexController;
  QueryEmbedder* embedder = &m_arguments.queryEmbedder;
  const bool meaning = m_arguments.shell.modelPresent();
  switch (view) {
    case LibraryView::categories: return new CategoriesView(database, controller, embedder, meaning);
    case LibraryView::tags: return new TagsView(database, controller, embedder, meaning);
    case LibraryView::saved:
      return new SavedView(database, &homeSync().savedSync(),
                           [self = QPointer<HomeScreen>(this)](const QString& question) {
                             if (self) self->search(question);
                           });
    case LibraryView::notes: {
      QPointer<HomeScreen> self(this);
      // Capturing `&database` binds to the database object and not to the local reference, so it
      // stays valid after this function returns, for as long as the database lives. The controller
      // can go earlier, so it is held by QPointer and may arrive as null.
      auto openFile = [self, &database, controller = QPointer<IndexController>(controller)](qint64 id) {
        if (!self) return;
        startGuarded(self, [self, &database, controller, id] {
          return openFileDetail(self, database, id, controller.data());
        });
      };
      // The same embedder and model state as the categories reached from the
      // Categories tab, the model looked for when the page opens.
      auto openCategoryPage = [self, &database, controller = QPointer<IndexController>(controller),
                               embedder](qint64 id) {
        if (!self) return;
        startGuarded(self, [self, &database, controller, embedder, id] {
          return openCategory(self, database, id, controller.data(), embedder,
                              self->m_arguments.shell.modelPresent());
        });
      };
      return new NotesView(m_syncCount, database, openFile, openCategoryPage);
    }
    // drawLibrary shows the folders view itself and returns before it would ask for one here.
    case LibraryView::folders: break;
  }
  return nullptr;
}

QWidget* HomeScreen::syncButton() {
  auto* button = new QToolButton;
  button->setObjectName(QStringLiteral("library-sync-now"));
  button->setToolTip(QStringLiteral("Sync now"));
  button->setAccessibleName(QStringLiteral("Sync now"));
  button->setAutoRaise(true);
  button->setFixedSize(40, 40);
  button->setIconSize(QSize(22, 22));
  // Either sign is enough: the screen's own flag or a stage reported by the pipeline.
  const bool busy = m_syncing || m_arguments.syncPipeline.stage();
  if (busy) {
    // A small spinner in place of the icon; nothing to press.
    button->setEnabled(false);
    // A layout inside the button centres the spinner. No click is connected in this branch, so a
    // busy button could not start a second sync even if it were enabled.
    auto* inside = new QHBoxLayout(button);
    inside->setContentsMargins(0, 0, 0, 0);
    auto* mark = new RunningMark(QStringLiteral("Syncing"), 16, button);
    mark->setObjectName(QStringLiteral("library-sync-spinner"));
    inside->addWidget(mark, 0, Qt::AlignCenter);
  } else {
    button->setIcon(lineIcon(LineIcon::sync, QColor::fromRgba(palette::teal)));
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QToolButton::clicked, this,
            guard(this, [this] { startGuarded(this, [this] { return syncNow(); }); }));
  }
  return button;
}

// --- The folders view

void HomeScreen::readFolders() {
  // Numbers the reads so that only the newest may draw. If read 7 is still running when another
  // chip starts read 8, the counter stands at 8 and the result of 7 is dropped, whichever finishes
  // first.
  const int generation = ++m_foldersGeneration;
  m_foldersReading = true;
  startGuarded(this, [this, generation] { return readFoldersBeside(generation); });
}

// Runs the queries beside the window, then stores both lists and draws them. The screen may be
// destroyed during the wait, so no member is touched afterwards before `self` is tested.
QCoro::Task<> HomeScreen::readFoldersBeside(int generation) {
  QPointer<HomeScreen> self(this);
  // The folders' counts go over every file of the library: beside the window.
  using Folders = std::pair<QList<FolderGrant>, QList<FolderCount>>;
  Folders read;
  try {
    // The choice and the order are copied into the closure, so the query does not reach into the
    // screen while the user goes on clicking. It uses the connection it is handed, not the
    // window's.
    QCoro::Task<Folders> reading = readBeside(
        m_arguments.database.connection(),
        [grant = m_chosenGrant, sort = m_folderSort, descending = m_folderDescending](sqlite::Connection& connection) {
          QList<FolderGrant> grants = readFolderGrants(connection);
          return Folders(std::move(grants), readFolderCounts(connection, grant, sort, descending));
        });
    read = co_await std::move(reading);
  } catch (...) {
    // What shows stays; the failure is said.
    if (self && generation == m_foldersGeneration) m_foldersReading = false;
    // Passes the same exception on to startGuarded, which started this task.
    throw;
  }
  // A later read, for a later choice, wins.
  if (!self || generation != m_foldersGeneration) co_return;
  // Only the newest read gets this far, so an older one cannot clear the flag while a newer one is
  // still running.
  m_foldersReading = false;
  m_grants = std::move(read.first);
  m_folders = std::move(read.second);
  drawFolders();
}

void HomeScreen::drawFolders() {
  // There is nothing to draw into without the folders view.
  if (!m_foldersView) return;
  QWidget* strip = nullptr;
  // The strip appears when either half has something to choose. One location with 5 folders shows
  // only the sort button, 3 locations with one folder show 4 chips and no sort button, and one of
  // each shows no strip.
  if (m_grants.size() >= 2 || m_folders.size() >= 2) {
    QList<QWidget*> chips;
    if (m_grants.size() >= 2) {
      chips << locationChip(this, QStringLiteral("All locations"), !m_chosenGrant, QStringLiteral("grant:all"),
                            [this] { chooseGrant(std::nullopt); });
      for (const FolderGrant& grant : m_grants) {
        // An empty optional equals no id, so under "All locations" none of these chips is
        // selected. The tap copies the id because `grant` refers into m_grants, which the next
        // read replaces.
        chips << locationChip(this, grant.displayName, m_chosenGrant == grant.id,
                              QStringLiteral("grant:") + QString::number(grant.id),
                              [this, id = grant.id] { chooseGrant(id); });
      }
    }
    QWidget* sort = nullptr;
    if (m_folders.size() >= 2) {
      sort = new GroupSortButton(m_folderSort, m_folderDescending,
                                 [this](GroupSort s, bool descending) { setFolderSort(s, descending); });
      sort->setObjectName(QStringLiteral("folder-sort"));
    }
    const QMargins pad = rowPadding(this, 4, 0);
    strip = new ChipStrip(chips, sort, pad);
    strip->setObjectName(QStringLiteral("folder-strip"));
  }
  if (strip) {
    replaceIn(m_folderStripLayout, m_folderStrip, strip, m_foldersView);
  } else if (m_folderStrip) {
    // With no new strip to take its place, the old one is removed by hand. The pointer is cleared
    // so that the next draw does not touch a widget about to be deleted.
    m_folderStrip->hide();
    m_folderStripLayout->removeWidget(m_folderStrip);
    m_folderStrip->deleteLater();
    m_folderStrip = nullptr;
  }
  m_folderList->setFolders(m_folders);
}

// The chips keep showing the old selection until the read is done, because only drawFolders builds
// them again.
void HomeScreen::chooseGrant(std::optional<qint64> grant) {
  m_chosenGrant = grant;
  readFolders();
}

// The list in memory is not sorted again: the new order goes into the next read, which returns the
// folders already ordered.
void HomeScreen::setFolderSort(GroupSort sort, bool descending) {
  sortMemoryOf(m_arguments.database).write(SortedList::folderList, sort, descending);
  m_folderSort = sort;
  m_folderDescending = descending;
  readFolders();
}

void HomeScreen::openFolder(const QString& dirPath) {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  CartolanDatabase* database = &m_arguments.database;
  QPointer<IndexController> controller(&m_arguments.indexController);
  // Copied at the tap, so the folder's page keeps the location it was opened under even if another
  // chip is chosen later.
  const std::optional<qint64> grant = m_chosenGrant;
  navigator->open(Route::page(QStringLiteral("folder"), [database, dirPath, grant, controller]() -> Page* {
    return new FolderScreen(*database, dirPath, grant, controller.data());
  }));
}

// Takes the path by value, since a coroutine keeps only a reference to a reference parameter and
// the caller's string may be gone after the first wait.
QCoro::Task<> HomeScreen::makeFolderCategory(QString dirPath) {
  QPointer<HomeScreen> self(this);
  QCoro::Task<bool> asking = confirmFolderAsCategory(this, m_arguments.database, dirPath);
  // The answer is not used: the folders are read again whether the user agreed or not.
  co_await std::move(asking);
  if (!self) co_return;
  readFolders();
}

}  // namespace cartolan
