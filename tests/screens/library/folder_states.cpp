// Screen states of the folder pages: "Choose what is read" of one grant, and
// the page that ticks the folders of a category.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "data/category_repository.h"
#include "data/folder_rules.h"
#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/library/folder_tree_view.h"
#include "ui/library/mark_folders_screen.h"
#include "ui/setup/folder_tree_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;

// A grant "Documents" with a few folders, one of them many files deep, and a
// folder named with outside text.
qint64 fillGrant(LibraryFixture& library) {
  const qint64 grant = library.grant(QStringLiteral("Documents"));
  // Has no folder of its own and so lies directly in the grant.
  library.addFile({.name = QStringLiteral("top.txt")});
  for (int i = 0; i < 3; ++i) library.addFile({.name = QStringLiteral("n%1.txt").arg(i), .dir = QStringLiteral("Work/Notes")});
  for (int i = 0; i < 12; ++i)
    library.addFile({.name = QStringLiteral("i%1.txt").arg(i), .dir = QStringLiteral("Work/Invoices")});
  // These four lie below Invoices, which holds twelve itself: 16 files in all under Work/Invoices,
  // and 19 under Work with the three notes.
  for (int i = 0; i < 4; ++i)
    library.addFile({.name = QStringLiteral("y%1.txt").arg(i), .dir = QStringLiteral("Work/Invoices/2024")});
  library.addFile({.name = QStringLiteral("recipe.txt"), .dir = QStringLiteral("Home/Kitchen")});
  // A folder name too long for a narrow row, to show how the tree deals with it.
  library.addFile({.name = QStringLiteral("a.txt"), .dir = QStringLiteral("Home/Tax returns of the years before we moved house")});
  // An ampersand and tags in a folder name, which should appear in the tree as the characters they
  // are.
  library.addFile({.name = QStringLiteral("b.txt"), .dir = QStringLiteral("Tom & Jerry <i>letters</i>")});
  return grant;
}

struct Opened {
  // Made together with the struct, so a plain Opened already has a window. The unique pointer also
  // means that an Opened can be moved but not copied.
  std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();
  // Null when the top page is of another type, which the waits below use to see whether a dialog
  // has come or gone. The page stays with the navigator and must not be deleted.
  template <typename P>
  P* top() const { return qobject_cast<P*>(window->navigator()->topPage()); }
};

Opened whatIsRead(ScreenContext& c, const std::function<void(FolderTreeScreen&)>& act = {},
                  const FolderRuleSet& stored = {}) {
  LibraryFixture& library = c.library();
  const qint64 grant = fillGrant(library);
  // Rules are stored before the screen is made, so it opens with them as its starting point and
  // not as a change waiting to be applied. An empty set skips the step.
  if (!stored.isEmpty()) FolderRules(library.db()).apply(grant, stored, DroppedFiles::setAside);
  Opened o;
  CartolanDatabase* db = &library.database();
  o.window->navigator()->open(Route::page(QStringLiteral("folder-tree"), [db, grant] {
    return new FolderTreeScreen(*db, grant, QStringLiteral("Documents"));
  }));
  o.window->show();
  auto* screen = o.top<FolderTreeScreen>();
  screen->tree()->setExpanded(QStringLiteral("Work"), true);
  screen->tree()->setExpanded(QStringLiteral("Home"), true);
  // Runs last, when the page is open and Work and Home are unfolded, so the actions can tap the
  // folders inside them.
  if (act) act(*screen);
  return o;
}

// Looks the row up by its path at each tap, because the row numbers move when a folder above is
// opened or closed.
void tapPath(FolderTreeView& tree, const QString& path) { tree.tap(tree.rowOf(path)); }

// The Opened is a temporary that ends with the statement, so the window is moved out of it into
// the result. The other states do the same.
const ScreenState kAllRead{"folders/what-is-read", [](ScreenContext& c) {
  return std::unique_ptr<QWidget>(std::move(whatIsRead(c).window));
}, QSize(560, 620)};

// Both folders are tapped but the apply button is not pressed, so the changes stay staged.
// Invoices is opened first, which brings its subfolder 2024 into view.
const ScreenState kStaged{"folders/what-is-read-staged", [](ScreenContext& c) {
  return std::unique_ptr<QWidget>(std::move(whatIsRead(c, [](FolderTreeScreen& s) {
    s.tree()->setExpanded(QStringLiteral("Work/Invoices"), true);
    tapPath(*s.tree(), QStringLiteral("Work/Invoices"));
    tapPath(*s.tree(), QStringLiteral("Home/Kitchen"));
  }).window));
}, QSize(560, 620)};

const ScreenState kFiltered{"folders/what-is-read-filtered", [](ScreenContext& c) {
  return std::unique_ptr<QWidget>(std::move(whatIsRead(c, [](FolderTreeScreen& s) {
    // Among the folder names of the grant, just Invoices contains these letters, and there with a
    // capital.
    s.tree()->filterField()->setText(QStringLiteral("inv"));
  }).window));
}, QSize(560, 620)};

const ScreenState kNoMatch{"folders/what-is-read-no-match", [](ScreenContext& c) {
  return std::unique_ptr<QWidget>(std::move(whatIsRead(c, [](FolderTreeScreen& s) {
    // No folder name contains these letters. The text also ends in a space.
    s.tree()->filterField()->setText(QStringLiteral("zzz "));
  }).window));
}, QSize(560, 620)};

// Builds its window itself, because whatIsRead would fill the grant and unfold folders that do not
// exist here.
const ScreenState kEmptyGrant{"folders/what-is-read-empty-grant", [](ScreenContext& c) {
  const qint64 grant = c.library().grant(QStringLiteral("Empty folder"));
  Opened o;
  CartolanDatabase* db = &c.library().database();
  o.window->navigator()->open(Route::page(QStringLiteral("folder-tree"), [db, grant] {
    return new FolderTreeScreen(*db, grant, QStringLiteral("Empty folder"));
  }));
  return std::unique_ptr<QWidget>(std::move(o.window));
}, QSize(560, 620)};

// Presses the apply button and waits for the dialog it asks.
void pressApply(ScreenContext& c, Opened& o) {
  // The click is called by name through Qt's meta-object system. The dialog may open later than
  // this call returns, hence the wait for it.
  QMetaObject::invokeMethod(o.top<FolderTreeScreen>()->applyButton(), "click");
  c.waitUntil([&] { return o.top<MessageDialog>() != nullptr; });
}

const ScreenState kCostDialog{"folders/what-is-read-cost-dialog", [](ScreenContext& c) {
  // No rule is stored, so all folders start as read, and the tap drops Invoices with its 16 files.
  Opened o = whatIsRead(c, [](FolderTreeScreen& s) { tapPath(*s.tree(), QStringLiteral("Work/Invoices")); });
  pressApply(c, o);
  return std::unique_ptr<QWidget>(std::move(o.window));
}, QSize(560, 620)};

const ScreenState kNoCostDialog{"folders/what-is-read-no-cost-dialog", [](ScreenContext& c) {
  // The reverse of the cost dialog: Home is stored as skipped, so the tap takes it back in and no
  // folder is dropped.
  Opened o = whatIsRead(
      c, [](FolderTreeScreen& s) { tapPath(*s.tree(), QStringLiteral("Home")); },
      FolderRuleSet({{QStringLiteral("Home"), FolderMode::skip}}));
  pressApply(c, o);
  return std::unique_ptr<QWidget>(std::move(o.window));
}, QSize(560, 620)};

const ScreenState kFailed{"folders/what-is-read-failed", [](ScreenContext& c) {
  Opened o = whatIsRead(c, [&c](FolderTreeScreen& s) {
    // The trigger makes each insert into folder_rule fail with this message. It is created in the
    // action, once the page is open, so the page loads normally and the failure comes when the
    // change is applied.
    c.library().db().execute(
        "CREATE TRIGGER no_rules BEFORE INSERT ON folder_rule BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    tapPath(*s.tree(), QStringLiteral("Work/Invoices"));
  });
  pressApply(c, o);
  // The button is found by its label. If the dialog's wording changes, nothing is pressed and the
  // wait below cannot be met.
  for (QPushButton* button : o.top<MessageDialog>()->findChildren<QPushButton*>()) {
    if (button->text() == QLatin1String("Keep it")) QMetaObject::invokeMethod(button, "click");
  }
  // Three things must hold: the tree page is on top again, it is no longer busy, and its failure
  // line is shown. While the dialog is still open the cast gives null, so the test is false.
  c.waitUntil([&] {
    auto* screen = o.top<FolderTreeScreen>();
    return screen && !screen->isBusy() && screen->failureLine()->isVisibleTo(screen);
  });
  return std::unique_ptr<QWidget>(std::move(o.window));
}, QSize(560, 620)};

// The category page over two grants, one folder held by a category.
Opened markFoldersPage(ScreenContext& c, const QStringList& ticked) {
  LibraryFixture& library = c.library();
  fillGrant(library);
  const qint64 laptop = library.grant(QStringLiteral("Laptop"));
  library.addFile({.name = QStringLiteral("l.txt"), .dir = QStringLiteral("Letters"), .grant = laptop});
  // Letters lies in the second grant and becomes a category before the page opens, so one folder
  // on the page already belongs to another category.
  CategoryRepository(library.db()).fromFolder(QStringLiteral("Letters"));
  Opened o;
  CartolanDatabase* db = &library.database();
  // The builder captures these options by copy, so they may go out of scope here while the route
  // still holds them.
  MarkFoldersOptions options{.title = QStringLiteral("Choose folders"),
                             .explanation = QStringLiteral("Tick the folders that make up the new category. A ticked "
                                                           "folder takes everything inside it."),
                             .tickedAtStart = ticked,
                             .editing = std::nullopt,
                             .exclusive = true};
  o.window->navigator()->open(
      Route::page(QStringLiteral("mark-folders"), [db, options] { return new MarkFoldersScreen(*db, options); }));
  o.window->show();
  auto* screen = o.top<MarkFoldersScreen>();
  // Opened from the top down: Invoices is a row inside Work, and its own subfolder 2024 comes into
  // view with the second call.
  screen->tree()->setExpanded(QStringLiteral("Work"), true);
  screen->tree()->setExpanded(QStringLiteral("Work/Invoices"), true);
  return o;
}

const ScreenState kMarkNone{"folders/mark-none", [](ScreenContext& c) {
  return std::unique_ptr<QWidget>(std::move(markFoldersPage(c, {}).window));
}, QSize(560, 620)};

// Work is ticked as a whole, which takes in Notes, Invoices and 2024, while in Home just one of
// the two folders is ticked.
const ScreenState kMarkTicked{"folders/mark-ticked", [](ScreenContext& c) {
  return std::unique_ptr<QWidget>(
      std::move(markFoldersPage(c, {QStringLiteral("Work"), QStringLiteral("Home/Kitchen")}).window));
}, QSize(560, 620)};

// The library has no grant at all, so there are no folders to offer. markFoldersPage cannot be
// used, as it fills two grants first.
const ScreenState kMarkNoFolders{"folders/mark-no-folders", [](ScreenContext& c) {
  Opened o;
  CartolanDatabase* db = &c.library().database();
  o.window->navigator()->open(Route::page(QStringLiteral("mark-folders"), [db] {
    return new MarkFoldersScreen(*db, {.title = QStringLiteral("Choose folders"),
                                       .explanation = QStringLiteral("Tick the folders that make up the new category."),
                                       .tickedAtStart = {},
                                       .editing = std::nullopt,
                                       .exclusive = true});
  }));
  return std::unique_ptr<QWidget>(std::move(o.window));
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
