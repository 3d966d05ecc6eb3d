// Screen states of the Categories and Tags tabs (a tree with sub-categories
// and an unnamed one, the tags, and both empty) and of the pages of one
// category (its rules, notes and files; only elsewhere; unnamed; not found;
// the delete dialog; a folder asked to become one) and of one tag (its
// files, none, the delete dialog).
#include <QCoroTask>
#include <QVBoxLayout>

#include "data/category_repository.h"
#include "model/hash_pass.h"
#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "ui/kit/guarded.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/library/category_screen.h"
#include "ui/library/tag_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;
const QSize kWindow(560, 620);

// A page that holds a tab, as the home screen's library does.
template <typename View>
class TabPage : public Page {
 public:
  // The layout has no margins, so the tab reaches the edges of the window. The view is a child of
  // the page and goes with it.
  explicit TabPage(CartolanDatabase& database) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new View(database, nullptr, nullptr, false, this));
  }
};

// Every state of this file gets its window here. The builder is moved into the route, so it must
// hold its own copies: the callers capture a database pointer and an id by value, not a reference
// to their context. The page has to be open when this returns, because kDelete and kTagDelete take
// topPage() and use it at once.
std::unique_ptr<QWidget> windowWith(std::function<Page*()> build) {
  auto window = std::make_unique<MainWindow>();
  window->navigator()->open(Route::page(QStringLiteral("state"), std::move(build)));
  window->resize(kWindow);
  window->show();
  // The window leaves as a plain QWidget, so a state that needs its navigator afterwards has to
  // cast it back to MainWindow.
  return window;
}

// View must have the constructor that TabPage calls: the database, two pointers, a flag and the
// parent. CategoriesView and TagsView are used with it here.
template <typename View>
std::unique_ptr<QWidget> tabWindow(ScreenContext& c) {
  CartolanDatabase* database = &c.library().database();
  return windowWith([database] { return new TabPage<View>(*database); });
}

std::unique_ptr<QWidget> categoryWindow(ScreenContext& c, qint64 id) {
  CartolanDatabase* database = &c.library().database();
  // The id is passed on unchecked, which lets kNotFound open the page for a category that does not
  // exist.
  return windowWith([database, id] { return new CategoryScreen(*database, id, nullptr, nullptr, false); });
}

std::unique_ptr<QWidget> tagWindow(ScreenContext& c, qint64 id) {
  CartolanDatabase* database = &c.library().database();
  return windowWith([database, id] { return new TagScreen(*database, id, nullptr, nullptr, false); });
}

// Writes the row straight into the table, so a state can hold a rule of whatever kind and value it
// likes. The id returned is that of the last insert on this connection, so no other insert may
// come between the two lines.
qint64 addRule(LibraryFixture& library, qint64 category, const char* kind, const QString& value) {
  library.db().execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, ?, ?)", category, kind, value);
  return library.db().lastInsertId();
}

// Papers with 12 files in Papers/2024, a scan waiting to be read, a rule for an
// empty folder, a keyword rule, one this version cannot read, a note and a
// sub-category.
qint64 papers(LibraryFixture& library) {
  library.grant(QStringLiteral("Documents"));
  // The page counts run from 11 for study 1 to 22 for study 12, so no two of these files are
  // equally long.
  for (int i = 1; i <= 12; ++i)
    library.addFile({.name = QStringLiteral("Equine study %1.pdf").arg(i), .dir = QStringLiteral("Papers/2024"),
                     .pages = 10 + i});
  // Lies in Papers itself, one level above the twelve studies, and stays pending so that the
  // category also has a file that is not read.
  library.addFile({.name = kOutside + QStringLiteral(".txt"), .dir = QStringLiteral("Papers"),
                   .state = IndexState::pending});
  // The folder becomes a category after its files are in the library. The rules, the note and the
  // sub-category below all hang on the id that comes back.
  const qint64 id = *CategoryRepository(library.db()).fromFolder(QStringLiteral("Papers"));
  // The fixture puts no file under Old papers, so this rule matches nothing. A file added there
  // would take the empty-folder case away from the page.
  addRule(library, id, "glob", QStringLiteral("Old papers/*"));
  addRule(library, id, "keyword", QStringLiteral("equine, canine"));
  // A glob like the first rule but without its trailing slash and star. This is the rule that
  // cannot be read, so completing the pattern would lose that case.
  addRule(library, id, "glob", QStringLiteral("Science"));
  library.notes().onCategory(id, QStringLiteral("Compare the 2024 papers with the survey of 1998."));
  // The third argument is the parent: Horses goes below Papers, while Recipes in kTab is added
  // without one and stands at the top.
  library.addCategory(QStringLiteral("Horses"), {}, id);
  return id;
}

// The tree becomes Papers with Horses and the outside text below it, then Recipes and the unnamed
// category beside it. The library is filled when the state is built, before the window opens.
const ScreenState kTab{"categories/tab", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  const qint64 id = papers(library);
  library.addCategory(kOutside, {}, id);
  library.addCategory(QStringLiteral("Recipes"));
  const qint64 unnamed = library.addCategory(QString());
  // The missing name comes with a sync time, as in kUnnamed, where the row gets a uid as well.
  library.db().execute("UPDATE category SET synced_at = '2026-01-01T00:00:00.000Z' WHERE id = ?", unnamed);
  return tabWindow<CategoriesView>(c);
}, kWindow};

const ScreenState kTabEmpty{"categories/tab-empty", [](ScreenContext& c) {
  return tabWindow<CategoriesView>(c);
}, kWindow};

const ScreenState kPage{"category/page", [](ScreenContext& c) {
  return categoryWindow(c, papers(c.library()));
}, kWindow};

const ScreenState kElsewhere{"category/page-only-elsewhere", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  library.grant(QStringLiteral("Documents"));
  library.addFile({.name = QStringLiteral("here.pdf")});
  const qint64 id = library.addCategory(QStringLiteral("From the laptop"));
  // The uid has to equal the category_uid of the inbox rows below, since that text is what ties
  // them to this category.
  library.db().execute("UPDATE category SET synced_at = '2026-01-01T00:00:00.000Z', uid = 'cat-1' WHERE id = ?", id);
  // Three filings, for hash0, hash1 and hash2, each for a file known by its content hash alone.
  for (int i = 0; i < 3; ++i)
    library.db().execute("INSERT INTO filing_inbox (entity, content_hash, category_uid, arrived_at)"
                         " VALUES ('file_category', ?, 'cat-1', datetime('now'))",
                         QStringLiteral("hash%1").arg(i));
  // There is no WHERE because here.pdf is the one file in the library. Its hash h equals none of
  // hash0 to hash2, so the three filings stay without a file here, although the library does hold
  // a file with a current hash.
  library.db().execute("UPDATE file SET content_hash = 'h', content_hash_recipe = ?", kFingerprintRecipe);
  return categoryWindow(c, id);
}, kWindow};

const ScreenState kUnnamed{"category/page-unnamed", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  const qint64 id = library.addCategory(QString());
  library.db().execute("UPDATE category SET synced_at = '2026-01-01T00:00:00.000Z', uid = 'cat-2' WHERE id = ?", id);
  return categoryWindow(c, id);
}, kWindow};

// Nothing is added to the library, so no category has the id 999.
const ScreenState kNotFound{"category/not-found", [](ScreenContext& c) {
  return categoryWindow(c, 999);
}, kWindow};

const ScreenState kDelete{"category/delete-dialog", [](ScreenContext& c) {
  auto window = categoryWindow(c, papers(c.library()));
  // This cast holds because windowWith makes a MainWindow. The page must be fetched before
  // confirmDelete(), as the dialog takes its place at the top.
  auto* main = static_cast<MainWindow*>(window.get());
  auto* page = qobject_cast<CategoryScreen*>(main->navigator()->topPage());
  page->confirmDelete();
  // The cast gives null while the category page is still on top, so the wait ends when the dialog
  // has opened. Returning earlier could show the page without it.
  c.waitUntil([&] { return qobject_cast<MessageDialog*>(main->navigator()->topPage()) != nullptr; });
  return window;
}, kWindow};

const ScreenState kFolderDialog{"category/folder-as-category-dialog", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  library.grant(QStringLiteral("Documents"));
  library.addFile({.name = QStringLiteral("a.pdf"), .dir = QStringLiteral("Archive/Tax returns/2024")});
  CartolanDatabase* database = &library.database();
  // An empty page is enough here: the dialog needs a context to open from, not a category page.
  auto window = windowWith([] { return new Page; });
  auto* main = static_cast<MainWindow*>(window.get());
  Page* context = main->navigator()->topPage();
  // The coroutine takes the page and the database as copied pointers, because the state returns
  // while the dialog is still unanswered and the locals of this lambda are gone by then.
  startGuarded(context, [context, database]() -> QCoro::Task<> {
    co_await confirmFolderAsCategory(context, *database, QStringLiteral("Archive/Tax returns/2024"));
  });
  c.waitUntil([&] { return qobject_cast<MessageDialog*>(main->navigator()->topPage()) != nullptr; });
  return window;
}, kWindow};

// Three files carrying "to read", one of them twice as long, and a tag on none.
qint64 tags(LibraryFixture& library) {
  library.grant(QStringLiteral("Documents"));
  const qint64 a = library.addFile({.name = QStringLiteral("The Art of War.pdf"), .pages = 68});
  const qint64 b = library.addFile({.name = kOutside + QStringLiteral(".docx"), .state = IndexState::pending});
  const qint64 d = library.addFile({.name = QStringLiteral("Field notes from the harbour, second volume, with maps.txt")});
  // This id is the one returned, so kTagPage and kTagDelete show the tag with three files. The
  // next tag sits on the first file alone, which therefore carries two.
  const qint64 id = library.addTag(QStringLiteral("to read"), {a, b, d});
  library.addTag(kOutside, {a});
  library.addTag(QStringLiteral("someday"));
  return id;
}

const ScreenState kTagsTab{"tags/tab", [](ScreenContext& c) {
  tags(c.library());
  return tabWindow<TagsView>(c);
}, kWindow};

const ScreenState kTagsTabEmpty{"tags/tab-empty", [](ScreenContext& c) {
  return tabWindow<TagsView>(c);
}, kWindow};

const ScreenState kTagPage{"tag/page", [](ScreenContext& c) {
  return tagWindow(c, tags(c.library()));
}, kWindow};

// The other tags and files are added first, so the page is empty because of its own tag and not
// because the library is.
const ScreenState kTagPageEmpty{"tag/page-empty", [](ScreenContext& c) {
  tags(c.library());
  return tagWindow(c, c.library().addTag(QStringLiteral("nothing yet")));
}, kWindow};

const ScreenState kTagNotFound{"tag/not-found", [](ScreenContext& c) {
  return tagWindow(c, 999);
}, kWindow};

const ScreenState kTagDelete{"tag/delete-dialog", [](ScreenContext& c) {
  auto window = tagWindow(c, tags(c.library()));
  auto* main = static_cast<MainWindow*>(window.get());
  // The tag page is the one page opened so far, so the cast finds it. The wait below then looks
  // for the dialog that takes its place.
  qobject_cast<TagScreen*>(main->navigator()->topPage())->confirmDelete();
  c.waitUntil([&] { return qobject_cast<MessageDialog*>(main->navigator()->topPage()) != nullptr; });
  return window;
}, kWindow};

}  // namespace
}  // namespace cartolan::test
