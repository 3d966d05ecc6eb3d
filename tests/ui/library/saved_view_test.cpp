// The saved items view: its tabs and counts, the history's limit, opening a
// past search as a replay or a new search, deleting and removing entries, and
// the orders each tab remembers; over a real library file.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

#include "data/iso_time.h"
#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/screen_kit.h"
#include "ui/ask/replay_screen.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/navigator.h"
#include "ui/kit/number_disc.h"
#include "ui/library/saved_view.h"
#include "ui/library/sort_button.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findAll;
using test::findByName;
using test::findByText;
using test::LibraryFixture;
using test::showScreen;
using test::visibleTextOf;
using test::waitUntil;
using Tab = SavedView::Tab;

// The single source given to history entries that are meant to be replayable. An entry needs a
// source as well as an answer that isn't blank before it opens as a replay.
const QList<SavedSource> kOneSource = {SavedSource{1, QStringLiteral("The Art of War"), QStringLiteral("Sun Tzu"), {}}};

// The saved view on a page of a window over a real library, as the home
// screen's library tab will hold it; searches are recorded.
struct Saved {
  // Declared before the window because members are destroyed in reverse order: the window, and the
  // view on its page that reads this library, go first.
  LibraryFixture library;
  MainWindow window;
  Navigator* navigator = window.navigator();
  QStringList searched;
  // Set by the page builder in make(). As a QPointer it turns null if the page takes the view down
  // with it, rather than dangling.
  QPointer<SavedView> view;

  Saved() { showScreen(&window); }

  // Opens a home page holding the view and returns that view. The dereference at the end relies on
  // open() having run the page builder, which is what sets the pointer. Tests that write rows
  // after this call have to make the view read again, with showTab(), redraw() or by showing it
  // again.
  SavedView& make() {
    navigator->open(Route::page(QStringLiteral("home"), [this] {
      auto* page = new Page;
      auto* column = new QVBoxLayout(page);
      // The page becomes the view's parent and so owns it. The callback only appends the question
      // to the searched list, so a test can tell a new search from a replay by looking there.
      view = new SavedView(library.database(), nullptr, [this](const QString& q) { searched << q; }, page);
      column->addWidget(view);
      return page;
    }));
    return *view;
  }

  QStringList tabTexts() const {
    QStringList texts;
    for (int i = 0; i < view->tabBar()->count(); ++i) texts << view->tabBar()->tabText(i);
    return texts;
  }
  QWidget* rows(Tab tab) const { return view->list(tab)->widget(); }
  // The rows or cards of the current tab, top to bottom.
  QList<QWidget*> entries() const {
    QList<QWidget*> out;
    // The cast is unchecked, so a tab's list must hold a widget laid out by a QVBoxLayout. Layout
    // items without a widget, such as stretches, are skipped below.
    auto* column = static_cast<QVBoxLayout*>(rows(view->tab())->layout());
    for (int i = 0; i < column->count(); ++i)
      if (QWidget* w = column->itemAt(i)->widget()) out << w;
    return out;
  }
  // The queries of the history rows, or the titles of the cards, in order.
  QStringList titles() const {
    QStringList out;
    for (QWidget* entry : entries()) {
      // History rows are told from cards by their open button, whose accessible name is the whole
      // query. Cards have no such button and are read by their title.
      if (auto* open = findByName<QAbstractButton>(entry, "history-open")) out << open->accessibleName();
      else out << visibleTextOf(findByName(entry, "saved-card-title"));
    }
    return out;
  }
  // The sort button visible within the view, or null when none is. isVisibleTo() asks relative to
  // the view, so the answer does not depend on whether the view itself is on screen.
  SortButton* sortButton() const {
    const QList<SortButton*> shown =
        findAll<SortButton>(view, [this](SortButton* b) { return b->isVisibleTo(view); });
    return shown.isEmpty() ? nullptr : shown.first();
  }
  // Picks an order by triggering the menu's action directly, without opening the menu. The
  // assertions return from this helper alone; the calling test carries on after a failure.
  void pickOrder(const QString& label) {
    ASSERT_NE(sortButton(), nullptr);
    QAction* chosen = nullptr;
    for (QAction* action : sortButton()->sortMenu()->actions())
      if (action->text() == label) chosen = action;
    ASSERT_NE(chosen, nullptr) << label.toStdString();
    chosen->trigger();
    // The button is looked up afresh on each poll and may be null in between, so no pointer to it
    // is held while the view changes its order.
    ASSERT_TRUE(waitUntil([&] { return sortButton() && sortButton()->currentLabel() == label; }));
  }
  // The topmost row with exactly this query, or null if there is none. Look it up again after each
  // change to the list instead of keeping the pointer.
  QWidget* historyRow(const QString& query) const {
    for (QWidget* entry : entries())
      if (auto* open = findByName<QAbstractButton>(entry, "history-open"); open && open->accessibleName() == query)
        return entry;
    return nullptr;
  }
  void saveSource(const QString& title, const QString& author, const QString& chapter, const QString& query = {}) {
    SavedItem item;
    item.kind = QStringLiteral("source");
    // The key is made from kind, title and chapter but not the author, so two sources that differ
    // only in author get the same key.
    item.dedup = SavedRepository::dedupKeyFor(item.kind, {}, title, chapter);
    item.title = title;
    item.author = author;
    item.chapter = chapter;
    item.query = query;
    item.passage = title + QStringLiteral(", the passage");
    library.saved().save(item, isoUtcText(library.clock.now() * 1000));
    // Moving the clock on gives each source its own, later time, so sorting by date saved follows
    // the order of the calls.
    library.clock.advance(1000);
  }
};

TEST(SavedView, TabsCountTheirEntriesAndTheHistoryShowsItsNewest500) {
  Saved s;
  SavedView& view = s.make();
  EXPECT_EQ(s.tabTexts(), (QStringList{QStringLiteral("History · 0"), QStringLiteral("Answers · 0"),
                                       QStringLiteral("Sources · 0")}));
  EXPECT_TRUE(findByText(&view, QStringLiteral("Your searches will appear here."))->isVisible());
  view.showTab(Tab::sources);
  EXPECT_TRUE(findByText(&view, QStringLiteral("No saved sources yet — tap ☆ Save on a passage while searching."))
                  ->isVisible());

  // Six hundred entries written straight into the table (adding one keeps 500).
  s.library.db().execute("BEGIN");
  // Times rise with the number, so question 599 is the newest. The number is padded to three
  // digits, as in "question 007". One transaction around the loop spares SQLite a commit for each
  // row.
  for (int i = 0; i < 600; ++i) {
    s.library.db().execute("INSERT INTO saved_history (query, answer, created_at, origin) VALUES (?, '', ?, 'local')",
                           QStringLiteral("question %1").arg(i, 3, 10, QLatin1Char('0')),
                           isoUtcText((s.library.clock.now() + i * 1000) * 1000));
  }
  s.library.db().execute("COMMIT");
  s.library.addSavedAnswer(QStringLiteral("One answer?"), QStringLiteral("Yes."));
  // Showing the tab makes the view read the rows written behind its back, and the labels of the
  // other tabs are brought up to date too.
  view.showTab(Tab::history);
  EXPECT_EQ(s.tabTexts(), (QStringList{QStringLiteral("History · 500"), QStringLiteral("Answers · 1"),
                                       QStringLiteral("Sources · 0")}));
  ASSERT_EQ(view.history().size(), 500);
  EXPECT_EQ(s.entries().size(), 500);
  // The 500 newest of 600 run from 599 down to 100; questions 000 to 099 are in the table but
  // neither listed nor counted.
  EXPECT_EQ(s.titles().first(), QStringLiteral("question 599"));
  EXPECT_EQ(s.titles().last(), QStringLiteral("question 100"));
  ASSERT_NE(s.sortButton(), nullptr);
  EXPECT_EQ(s.sortButton()->currentLabel(), QStringLiteral("Date asked · newest"));

  // One answer: no sort button; two: the button.
  view.showTab(Tab::answers);
  EXPECT_EQ(s.sortButton(), nullptr);
  s.library.addSavedAnswer(QStringLiteral("Another answer?"), QStringLiteral("No."));
  // The second answer was saved while this tab was already showing, so the view has to be told to
  // read again before the button can appear.
  view.redraw();
  ASSERT_NE(s.sortButton(), nullptr);
  EXPECT_EQ(s.sortButton()->currentLabel(), QStringLiteral("Date saved · newest"));
  EXPECT_EQ(s.tabTexts()[1], QStringLiteral("Answers · 2"));
}

TEST(SavedView, OpensAPastSearchAsItsReplayOnlyWhenItsNewestEntryCanBeReplayed) {
  Saved s;
  LibraryFixture& l = s.library;
  // The last argument is the entry's age: a larger number is an older entry. This answer is only
  // spaces, which counts as no answer even though the entry has a source.
  l.addHistory(QStringLiteral("blank answer"), QStringLiteral("  "), kOneSource, 5000);
  l.addHistory(QStringLiteral("no sources"), QStringLiteral("An answer."), {}, 4000);
  l.addHistory(QStringLiteral("replayable"), QStringLiteral("War is deception [1]."), kOneSource, 3000);
  // The same question twice: the newer entry decides, whatever the older one holds.
  l.addHistory(QStringLiteral("asked twice"), QStringLiteral("The older answer [1]."), kOneSource, 9000);
  l.addHistory(QStringLiteral("asked twice"), QString(), {}, 1000);
  // The reverse of the pair above: the older entry, aged 9000, has no answer, while the newer,
  // aged 1000, can be replayed. Together the pairs show that age decides and not whichever entry
  // happens to have an answer.
  l.addHistory(QStringLiteral("again, newer"), QString(), {}, 9000);
  l.addHistory(QStringLiteral("again, newer"), QStringLiteral("The newer answer [1]."), kOneSource, 1000);
  SavedView& view = s.make();
  // Kept for comparison: a new search must leave this page on top, and closing a replay must come
  // back to it.
  Page* home = s.navigator->topPage();

  for (const char* query : {"blank answer", "no sources", "asked twice"}) {
    SCOPED_TRACE(query);
    // The list is shared by all rounds of the loop, so it is emptied before each click to compare
    // against one question only.
    s.searched.clear();
    click(findByName(s.historyRow(QString::fromUtf8(query)), "history-open"));
    EXPECT_EQ(s.searched, QStringList{QString::fromUtf8(query)});
    EXPECT_EQ(s.navigator->topPage(), home);
  }

  for (const char* query : {"replayable", "again, newer"}) {
    SCOPED_TRACE(query);
    s.searched.clear();
    click(findByName(s.historyRow(QString::fromUtf8(query)), "history-open"));
    auto* replay = qobject_cast<ReplayScreen*>(s.navigator->topPage());
    ASSERT_NE(replay, nullptr);
    EXPECT_TRUE(s.searched.isEmpty());
    // Asking again closes the replay and searches for the question.
    click(findByText(replay, QStringLiteral("Ask again")));
    // The replay need not be gone as soon as the click returns, so the test waits for the home
    // page before it checks the recorded search.
    ASSERT_TRUE(waitUntil([&] { return s.navigator->topPage() == home; }));
    EXPECT_EQ(s.searched, QStringList{QString::fromUtf8(query)});
  }
  Q_UNUSED(view);
}

TEST(SavedView, DeletesHistoryAtOnceAndRemovesSavedItemsWithoutAsking) {
  Saved s;
  LibraryFixture& l = s.library;
  SavedSearch fromService;
  fromService.query = QStringLiteral("asked on the phone");
  // Dated 1000 back against 2000 for the entry below, so this one heads the newest-first list.
  fromService.createdAt = isoUtcText((l.clock.now() - 1000) * 1000);
  l.saved().addHistory(fromService);
  l.addHistory(QStringLiteral("asked here"), {}, {}, 2000);
  const QString answer = l.addSavedAnswer(QStringLiteral("What is kept?"), QStringLiteral("Everything [1]."));
  SavedView& view = s.make();
  EXPECT_EQ(s.titles(), (QStringList{QStringLiteral("asked on the phone"), QStringLiteral("asked here")}));

  click(findByName(s.historyRow(QStringLiteral("asked on the phone")), "history-delete"));
  EXPECT_EQ(s.titles(), QStringList{QStringLiteral("asked here")});
  EXPECT_EQ(s.tabTexts()[0], QStringLiteral("History · 1"));
  // Only marked: the sync run deletes it on the service, then here.
  EXPECT_EQ(l.saved().pendingHistoryDeletes().size(), 1);
  click(findByName(s.historyRow(QStringLiteral("asked here")), "history-delete"));
  EXPECT_TRUE(s.titles().isEmpty());
  EXPECT_TRUE(findByText(&view, QStringLiteral("Your searches will appear here."))->isVisible());

  view.showTab(Tab::answers);
  Page* home = s.navigator->topPage();
  QWidget* card = s.entries().first();
  // A card starts closed; a click on its header shows the body, where the remove link is found.
  EXPECT_FALSE(findByName(card, "saved-card-body")->isVisible());
  click(findByName(card, "saved-card-header"));
  EXPECT_TRUE(findByName(card, "saved-card-body")->isVisible());
  EXPECT_NE(findByText(card, QStringLiteral("Everything [1].")), nullptr);
  click(findByText(card, QStringLiteral("remove")));
  EXPECT_EQ(s.navigator->topPage(), home);  // nothing asked
  EXPECT_TRUE(s.entries().isEmpty());
  EXPECT_EQ(s.tabTexts()[1], QStringLiteral("Answers · 0"));
  EXPECT_FALSE(l.saved().isSaved(answer));
  // Removing leaves the row behind as a tombstone: isSaved() is false while item() still returns
  // it, stamped with a readable time, and a "delete" waits among the pending changes.
  const std::optional<SavedItem> tombstone = l.saved().item(answer);
  ASSERT_TRUE(tombstone.has_value());
  EXPECT_TRUE(isoTimeMillis(tombstone->updatedAt.value_or(QString())).has_value());
  EXPECT_EQ(l.saved().pending(), (QList<PendingChange>{{answer, QStringLiteral("delete")}}));
}

TEST(SavedView, SourceCardsNumberTheirItemsAndShowWhatTheyHave) {
  Saved s;
  s.saveSource(QStringLiteral("Neither"), QString(), QString());
  s.saveSource(QStringLiteral("Chapter only"), QString(), QStringLiteral("Book II"));
  s.saveSource(QStringLiteral("Both"), QStringLiteral("Sun Tzu"), QStringLiteral("Book I"),
               QStringLiteral("What is the art of war?"));
  // Has the same question as the source saved with a query, plus an answer and a source, so that
  // the card's "from:" link below can open a replay.
  s.library.addHistory(QStringLiteral("What is the art of war?"), QStringLiteral("Deception [1]."), kOneSource);
  SavedView& view = s.make();
  view.showTab(Tab::sources);
  EXPECT_EQ(s.titles(), (QStringList{QStringLiteral("Both"), QStringLiteral("Chapter only"), QStringLiteral("Neither")}));
  const QList<QWidget*> cards = s.entries();
  // In the order of the cards, newest first. Author and chapter are joined by a dot when both are
  // there, and a lone chapter stands without one. With neither, a missing label and an empty one
  // both pass.
  const QStringList subtitles = {QStringLiteral("Sun Tzu · Book I"), QStringLiteral("Book II"), QString()};
  for (int i = 0; i < 3; ++i) {
    auto* subtitle = findByName<ClampedText>(cards[i], "saved-card-subtitle");
    EXPECT_EQ(subtitle ? subtitle->text() : QString(), subtitles[i]);
    const QList<NumberDisc*> disc = findAll<NumberDisc>(cards[i]);
    ASSERT_EQ(disc.size(), 1);
    // Numbers follow the position in the list and not the order of saving: "Both", saved last, is
    // 1.
    EXPECT_EQ(disc[0]->number(), i + 1);
  }

  // Open cards stay open across a redraw; "from:" opens that search.
  click(findByName(cards[0], "saved-card-header"));
  view.redraw();
  // Fetched again because the redraw may have replaced the cards found earlier.
  QWidget* both = s.entries().first();
  EXPECT_TRUE(findByName(both, "saved-card-body")->isVisible());
  click(findByText(both, QStringLiteral("from: “What is the art of war?”")));
  EXPECT_NE(qobject_cast<ReplayScreen*>(s.navigator->topPage()), nullptr);
}

TEST(SavedView, EachTabKeepsItsOwnOrderAcrossARestart) {
  Saved s;
  LibraryFixture& l = s.library;
  l.addHistory(QStringLiteral("banana"), {}, {}, 3000);
  l.addHistory(QStringLiteral("Apple"), {}, {}, 2000);
  l.addHistory(QStringLiteral("cherry"), {}, {}, 1000);
  l.addSavedAnswer(QStringLiteral("beta?"), QStringLiteral("b"));
  // Puts "Alpha?" at a later time than "beta?", so the two answers differ in date as well as in
  // name.
  l.clock.advance(1000);
  l.addSavedAnswer(QStringLiteral("Alpha?"), QStringLiteral("a"));
  s.saveSource(QStringLiteral("Middlemarch"), QString(), QString());
  s.saveSource(QStringLiteral("emma"), QString(), QString());
  s.saveSource(QStringLiteral("Persuasion"), QString(), QString());
  SavedView& view = s.make();

  EXPECT_EQ(s.titles(), (QStringList{QStringLiteral("cherry"), QStringLiteral("Apple"), QStringLiteral("banana")}));
  s.pickOrder(QStringLiteral("Question · A to Z"));
  EXPECT_EQ(s.titles(), (QStringList{QStringLiteral("Apple"), QStringLiteral("banana"), QStringLiteral("cherry")}));

  view.showTab(Tab::answers);
  EXPECT_EQ(s.sortButton()->currentLabel(), QStringLiteral("Date saved · newest"));
  s.pickOrder(QStringLiteral("Question · A to Z"));
  EXPECT_EQ(s.titles(), (QStringList{QStringLiteral("Alpha?"), QStringLiteral("beta?")}));

  view.showTab(Tab::sources);
  EXPECT_EQ(s.sortButton()->currentLabel(), QStringLiteral("Date saved · newest"));
  s.pickOrder(QStringLiteral("Document · Z to A"));
  // Case is ignored: by character code the lower-case "emma" would come first from Z to A, but it
  // stands last, after "Middlemarch".
  EXPECT_EQ(s.titles(), (QStringList{QStringLiteral("Persuasion"), QStringLiteral("Middlemarch"), QStringLiteral("emma")}));
  s.pickOrder(QStringLiteral("Date saved · oldest"));
  EXPECT_EQ(s.titles(), (QStringList{QStringLiteral("Middlemarch"), QStringLiteral("emma"), QStringLiteral("Persuasion")}));

  const SettingsRepository settings(l.db());
  // Each tab writes its own key, holding the sort and its direction. Renaming a key or a value
  // would lose the orders users have already stored.
  EXPECT_EQ(settings.text(QStringLiteral("sort.savedHistory")), QStringLiteral("name:asc"));
  EXPECT_EQ(settings.text(QStringLiteral("sort.savedAnswers")), QStringLiteral("name:asc"));
  EXPECT_EQ(settings.text(QStringLiteral("sort.savedSources")), QStringLiteral("saved:asc"));

  // A new view over the same library: every tab as it was left.
  SavedView restarted(l.database(), nullptr, {});
  // The false means ascending, matching the stored "asc". This view was never shown and no tab was
  // picked, so the orders and the history below come from its construction alone.
  EXPECT_EQ(restarted.sortOrder(Tab::history), (SortOrder<SavedSort>{SavedSort::name, false}));
  EXPECT_EQ(restarted.sortOrder(Tab::answers), (SortOrder<SavedSort>{SavedSort::name, false}));
  EXPECT_EQ(restarted.sortOrder(Tab::sources), (SortOrder<SavedSort>{SavedSort::saved, false}));
  QStringList queries;
  for (const SavedSearch& entry : restarted.history()) queries << entry.query;
  EXPECT_EQ(queries, (QStringList{QStringLiteral("Apple"), QStringLiteral("banana"), QStringLiteral("cherry")}));
}

TEST(SavedView, ReadsAgainWhenShownAgainAfterAPageOverIt) {
  Saved s;
  SavedView& view = s.make();
  view.showTab(Tab::answers);
  s.navigator->open(Route::page(QStringLiteral("search"), [] { return new Page; }));
  s.library.addSavedAnswer(QStringLiteral("Saved while searching?"), QStringLiteral("Yes."));
  // The view does not follow the database while another page covers it: the answer is already
  // saved, yet the label still says 0.
  EXPECT_EQ(s.tabTexts()[1], QStringLiteral("Answers · 0"));
  s.navigator->pop();
  // The return to the page may take a moment, and the new reading comes with the view being shown,
  // so the counts are checked only once it is visible.
  ASSERT_TRUE(waitUntil([&] { return view.isVisible(); }));
  EXPECT_EQ(s.tabTexts()[1], QStringLiteral("Answers · 1"));
  EXPECT_EQ(s.titles(), QStringList{QStringLiteral("Saved while searching?")});
}

// The wording depends on the tab as well as the sort. The date is "asked" for history and "saved"
// elsewhere; the name is a "Question" for history and answers but a "Document" for sources.
// Descending reads as newest or Z to A.
TEST(SavedView, SortLabels) {
  const struct {
    Tab tab;
    SavedSort sort;
    bool descending;
    const char* label;
  } cases[] = {
      {Tab::history, SavedSort::saved, true, "Date asked · newest"},
      {Tab::history, SavedSort::name, false, "Question · A to Z"},
      {Tab::answers, SavedSort::saved, false, "Date saved · oldest"},
      {Tab::answers, SavedSort::name, true, "Question · Z to A"},
      {Tab::sources, SavedSort::saved, true, "Date saved · newest"},
      {Tab::sources, SavedSort::name, true, "Document · Z to A"},
  };
  for (const auto& c : cases) EXPECT_EQ(SavedView::sortLabel(c.tab, c.sort, c.descending), QString::fromUtf8(c.label));
}

}  // namespace
}  // namespace cartolan
