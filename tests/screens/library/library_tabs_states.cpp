// Screen states of the library's Notes and Saved tabs, each in a window as
// the home screen holds it: empty, filled, with open cards, a conflict and a
// sealed note, and every sub-tab of the saved items.
#include <QVBoxLayout>

#include "data/iso_time.h"
#include "data/note_repository.h"
#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/navigator.h"
#include "ui/library/notes_view.h"
#include "ui/library/saved_view.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

// Builds named states, each pairing a function that prepares the library and returns a shown
// window with the size to show it at. Notes go through everyKind and notesWindow, saved items
// through savedWindow, and both paths meet in tabWindow, which creates the view inside a navigator
// page. Rows are written before the view exists; cards, sorting and sub-tabs are changed
// afterwards through the raw pointer that tabWindow hands back. The page's widget tree owns that
// view, so the pointer is good only while the window lives.
const QString kOutside = LibraryFixture::kOutsideText;
const QSize kWindow(560, 620);

// A window whose page holds `view`, made by the builder.
template <typename View>
std::unique_ptr<QWidget> tabWindow(std::function<View*(QWidget* page)> build, View** made = nullptr) {
  auto window = std::make_unique<MainWindow>();
  // The page builder is handed to the route and may be kept there after this call, so the slot it
  // writes the view to is shared instead of being a local caught by reference.
  auto view = std::make_shared<View*>(nullptr);
  window->navigator()->open(Route::page(QStringLiteral("home"), [build, view] {
    auto* page = new Page;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 8, 0, 0);
    *view = build(page);
    column->addWidget(*view);
    return page;
  }));
  // Relies on open() having run the builder already; if the page were built later, the caller
  // would get a null view.
  if (made) *made = *view;
  window->resize(kWindow);
  window->show();
  return window;
}

std::unique_ptr<QWidget> notesWindow(ScreenContext& c, NotesView** made = nullptr) {
  // The page builder holds the database by pointer, so the fixture has to outlive the window.
  CartolanDatabase* database = &c.library().database();
  return tabWindow<NotesView>([database](QWidget* page) { return new NotesView(1, *database, {}, {}, page); }, made);
}

// Notes of every kind, an hour apart.
struct NoteIds {
  qint64 onFile, onCategory, answer, loose, conflicted, sealed, elsewhere;
};
NoteIds everyKind(LibraryFixture& library) {
  const LibraryFixture::Standard& s = library.fill();
  NoteRepository notes = library.notes();
  NoteIds ids{};
  // Called between two notes, so that no two share a time and an order by time has no ties.
  const auto later = [&] { library.clock.advance(SettableClock::kHour); };
  ids.elsewhere = notes.onFile(s.artOfWar, QStringLiteral("Written on a laptop, about a file that stayed there."));
  // The note is first tied to a real file, then loses its target_id and keeps only a key, as a
  // note does whose file this library does not hold.
  library.db().execute("UPDATE note SET target_id = NULL, target_key = 'elsewhere' WHERE id = ?", ids.elsewhere);
  later();
  ids.sealed = notes.onCategory(s.strategy, QString());
  library.db().execute("UPDATE note SET enc_text = 'sealed' WHERE id = ?", ids.sealed);
  later();
  ids.conflicted = notes.onFile(s.fieldNotes, QStringLiteral("Camp at the second ford, not the first."));
  // The conflict goes straight into the row: the note keeps "second ford" as its text, with "first
  // ford" beside it as the other version, stamped with the fixture's clock.
  library.db().execute("UPDATE note SET conflict_text = ?, conflict_updated_at = ? WHERE id = ?",
                       QStringLiteral("Camp at the first ford."), library.clock.now(), ids.conflicted);
  later();
  // standalone() takes no text, so the words are added by a separate edit.
  ids.loose = notes.standalone();
  notes.edit(ids.loose, kOutside + QStringLiteral(" — a thought on nothing in particular, long enough to run over "
                                                   "two lines when the card is closed and so be cut short."));
  later();
  ids.answer = notes.aboutAnswer(QStringLiteral("Where was the ship built, and by whom?"),
                                 QStringLiteral("Check the Leith register."));
  later();
  ids.onCategory = notes.onCategory(s.outsideCategory, QStringLiteral("Everything on strategy, sorted."));
  later();
  ids.onFile = notes.onFile(s.artOfWar, QStringLiteral("All warfare is based on deception — compare chapter 13."), 4);
  return ids;
}

const ScreenState kNotesEmpty{"notes-list/empty", [](ScreenContext& c) { return notesWindow(c); }, kWindow};

const ScreenState kNotesCards{"notes-list/every-kind", [](ScreenContext& c) {
  const NoteIds ids = everyKind(c.library());
  NotesView* view = nullptr;
  auto window = notesWindow(c, &view);
  // Only this card is toggled, so the picture has one open card among closed ones.
  view->toggleCard(ids.onFile);
  return window;
}, kWindow};

const ScreenState kNotesWhole{"notes-list/every-kind-whole", [](ScreenContext& c) {
  const NoteIds ids = everyKind(c.library());
  NotesView* view = nullptr;
  auto window = notesWindow(c, &view);
  view->toggleCard(ids.onFile);
  view->toggleCard(ids.answer);
  view->chooseSort(NoteSort::document, false);
  // tabWindow has already made the window 560 by 620, so the taller size is set again here; it
  // must agree with the size given to the state below.
  window->resize(560, 1700);
  return window;
}, QSize(560, 1700)};

std::unique_ptr<QWidget> savedWindow(ScreenContext& c, SavedView::Tab tab, bool filled,
                                     const std::function<void(SavedView&)>& then = {}) {
  LibraryFixture& library = c.library();
  if (filled) {
    library.fill();
    // Question number 1 gets an offset of one day and number 14 one of fourteen days, so the
    // entries fall on different days.
    for (int i = 0; i < 14; ++i) {
      library.addHistory(QStringLiteral("Question number %1 about the harbour").arg(i + 1), {}, {},
                         (i + 1) * SettableClock::kDay);
    }
    library.addSavedAnswer(QStringLiteral("Who built the ship?"),
                           QStringLiteral("A Leith yard built it in 1788 [1], to the harbour master's plans [2]."));
    SavedItem source;
    source.kind = QStringLiteral("source");
    source.title = QStringLiteral("Harbour ledger 1788");
    source.chapter = QStringLiteral("The north quay");
    // The key is made from the kind, title and chapter, so those are set first. The views open a
    // card by this same key.
    source.dedup = SavedRepository::dedupKeyFor(source.kind, {}, source.title, source.chapter);
    source.query = QStringLiteral("Who built the ship?");
    source.passage = QStringLiteral("Timber came from the Baltic in the spring; the rigging was bought in Leith.");
    library.saved().save(source, isoUtcNow());
  }
  CartolanDatabase* database = &library.database();
  SavedView* view = nullptr;
  auto window = tabWindow<SavedView>(
      [database](QWidget* page) { return new SavedView(*database, nullptr, {}, page); }, &view);
  // The tab is chosen before `then` runs, because the callbacks below read items() and expect the
  // rows of that tab.
  view->showTab(tab);
  if (then) then(*view);
  return window;
}

const ScreenState kSavedEmpty{"saved/empty-history", [](ScreenContext& c) {
  return savedWindow(c, SavedView::Tab::history, false);
}, kWindow};

const ScreenState kSavedEmptySources{"saved/empty-sources", [](ScreenContext& c) {
  return savedWindow(c, SavedView::Tab::sources, false);
}, kWindow};

const ScreenState kSavedHistory{"saved/history", [](ScreenContext& c) {
  return savedWindow(c, SavedView::Tab::history, true);
}, kWindow};

const ScreenState kSavedAnswers{"saved/answers-open", [](ScreenContext& c) {
  return savedWindow(c, SavedView::Tab::answers, true, [](SavedView& view) {
    for (const SavedItem& item : view.items()) view.toggleCard(item.dedup);
  });
}, kWindow};

const ScreenState kSavedSources{"saved/sources-open", [](ScreenContext& c) {
  return savedWindow(c, SavedView::Tab::sources, true, [](SavedView& view) {
    // first() needs a list that is not empty; the source saved by savedWindow when `filled` is
    // true provides for that.
    view.toggleCard(view.items().first().dedup);
  });
}, kWindow};

}  // namespace
}  // namespace cartolan::test
