// The folder tree and the two folder screens: what a tree shows under a
// filter and expanders, what a tap does, how "Choose what is read" stages,
// costs and applies its rules, and how the category folder page ticks.
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include "data/category_repository.h"
#include "data/folder_rules.h"
#include "data/sqlite/work_tripwire.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/library/folder_tree_view.h"
#include "ui/library/mark_folders_screen.h"
#include "ui/setup/folder_tree_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::FileSpec;
using test::LibraryFixture;
using test::showScreen;
using test::Started;
using test::typeText;
using test::visibleTexts;
using test::waitUntil;

// Lists the paths in the order of the rows, so a comparison checks the sorting as well as what is
// shown. The root has an empty path and appears as "".
QStringList shownPaths(const FolderTreeView& view) {
  QStringList paths;
  for (const FolderTreeRow& row : view.visibleRows()) paths << row.node->path();
  return paths;
}

// A folder that is filtered out or lies in a closed branch has no row. The failure then lists what
// is shown, since the click or lookup that follows would say little about the cause.
int rowOf(const FolderTreeView& view, const QString& path) {
  const int row = view.rowOf(path);
  EXPECT_GE(row, 0) << "no row for " << path.toStdString() << " among " << shownPaths(view).join(", ").toStdString();
  return row;
}

// The list is a scroll area, which takes its mouse events on the viewport. The rectangles the view
// gives are used as positions there.
void clickAt(FolderTreeView& view, QPoint at) {
  QTest::mouseClick(view.list()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// The row is looked up anew for each click, because opening, closing or filtering moves the rows
// below.
void clickBox(FolderTreeView& view, const QString& path) { clickAt(view, view.boxRect(rowOf(view, path)).center()); }

void clickExpander(FolderTreeView& view, const QString& path) {
  clickAt(view, view.expanderRect(rowOf(view, path)).center());
}

// The tooltip the pointer gets over a row's expander: empty when none shows.
QString expanderTip(FolderTreeView& view, const QString& path) {
  QWidget* viewport = view.list()->viewport();
  const QPoint at = view.expanderRect(rowOf(view, path)).center();
  // A tip from an earlier call may take a moment to disappear. If it were still up, its text would
  // be read as the answer for this row.
  QToolTip::hideText();
  EXPECT_TRUE(waitUntil([] { return !QToolTip::isVisible(); }));
  // Sending the help event directly skips the time the pointer would have to rest before a tip
  // shows.
  QHelpEvent event(QEvent::ToolTip, at, viewport->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport, &event);
  return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// ---------------------------------------------------------------------------
// The tree view over a fixed tree and an owner that records its taps.

struct TreeHarness {
  // Folders are given as paths with their own file counts. "Work" is not in the list, yet it
  // becomes a folder because two others lie inside it.
  FolderNode root = buildFolderTree({{QStringLiteral("Work/Invoices"), 3},
                                     {QStringLiteral("Work/Notes"), 1},
                                     {QStringLiteral("Home"), 2},
                                     {QStringLiteral("Home/Garden"), 1}},
                                    QStringLiteral("Documents"));
  QStringList tapped;
  QSet<QString> locked;  // folders the owner says may not be ticked
  // The view asks the owner for the tick, reports a tap, and asks for the line under the name and
  // whether the folder may be ticked. The tap here is just recorded, so a change of tick could
  // come only from the view itself. The view is declared last because its callbacks read the
  // members above.
  FolderTreeView view{root, FolderTreeOwner{
                                [](const FolderNode& f) { return f.path() == QLatin1String("Home") ? Tick::on : Tick::off; },
                                [this](const FolderNode& f) { tapped << f.path(); },
                                [](const FolderNode& f, Tick) { return f.path().isEmpty() ? QString() : f.path(); },
                                [this](const FolderNode& f) { return !locked.contains(f.path()); }}};
  TreeHarness() { showScreen(&view, QSize(480, 520)); }
};

TEST(FolderTreeView, OpensAtTheRootAndExpandsAndCollapsesWithTheirTooltips) {
  TreeHarness t;
  EXPECT_EQ(shownPaths(t.view), QStringList({"", "Home", "Work"}));
  EXPECT_EQ(expanderTip(t.view, ""), "Collapse");
  EXPECT_EQ(expanderTip(t.view, "Work"), "Expand");
  clickExpander(t.view, "Work");
  EXPECT_EQ(shownPaths(t.view), QStringList({"", "Home", "Work", "Work/Invoices", "Work/Notes"}));
  EXPECT_EQ(expanderTip(t.view, "Work"), "Collapse");
  EXPECT_EQ(expanderTip(t.view, "Work/Notes"), "") << "a folder without children has no expander";
  // The expander's cell keeps its place on a row without children, so a click there must neither
  // open anything nor fall through to the box.
  clickExpander(t.view, "Work/Notes");
  EXPECT_TRUE(t.tapped.isEmpty()) << "the empty expander cell is no tap on the box";
  // Closing the root hides its branches without forgetting which were open. "Work" is still marked
  // as expanded and returns open with the next click.
  clickExpander(t.view, "");
  EXPECT_EQ(shownPaths(t.view), QStringList({""}));
  clickExpander(t.view, "");
  EXPECT_EQ(shownPaths(t.view), QStringList({"", "Home", "Work", "Work/Invoices", "Work/Notes"}))
      << "a folder opens again with what was open inside it";
}

TEST(FolderTreeView, FilteringOpensEveryBranchToAMatchAndClearingRestoresTheTree) {
  TreeHarness t;
  clickExpander(t.view, "Home");
  // "Home" is open but holds no match, so it goes, while the closed "Work" opens to show the match
  // inside it. What is shown under a filter depends on the matches and not on the expanders.
  typeText(t.view.filterField(), "inv");
  EXPECT_EQ(shownPaths(t.view), QStringList({"", "Work", "Work/Invoices"}));
  EXPECT_EQ(expanderTip(t.view, "Work"), "") << "expanders are disabled while filtering";
  // A click on the expander has to do nothing here, or it would change the expanded folders unseen
  // and the tree would come back different after the filter is cleared.
  clickExpander(t.view, "Work");
  EXPECT_EQ(shownPaths(t.view), QStringList({"", "Work", "Work/Invoices"}));
  ASSERT_NE(findByName(&t.view, "folder-filter-clear"), nullptr);
  EXPECT_TRUE(findByName(&t.view, "folder-filter-clear")->isVisible());

  t.view.filterField()->setText(QStringLiteral("  INV "));
  EXPECT_EQ(shownPaths(t.view), QStringList({"", "Work", "Work/Invoices"})) << "trimmed and in any case";
  // A matching folder does not bring its children along: the root is listed alone, since none of
  // the folders below contains the text.
  t.view.filterField()->setText(QStringLiteral("docu"));
  EXPECT_EQ(shownPaths(t.view), QStringList({""})) << "the root matches by its name";

  t.view.filterField()->setText(QStringLiteral("zzz "));
  EXPECT_TRUE(t.view.visibleRows().isEmpty());
  EXPECT_TRUE(t.view.noMatchLabel()->isVisible());
  EXPECT_FALSE(t.view.list()->isVisible());
  // The message quotes the filter as it is matched, without the blank typed after it.
  EXPECT_EQ(t.view.noMatchLabel()->text(), "No folder matches “zzz”.");

  click(findByName(&t.view, "folder-filter-clear"));
  EXPECT_EQ(t.view.filterField()->text(), "");
  EXPECT_FALSE(findByName(&t.view, "folder-filter-clear")->isVisible());
  EXPECT_TRUE(t.view.list()->isVisible());
  // "Work" is closed again although the filter had shown what is inside it, so the branches a
  // filter opens are not kept as expanded.
  EXPECT_EQ(shownPaths(t.view), QStringList({"", "Home", "Home/Garden", "Work"}))
      << "what was expanded before the filter is expanded again";
}

TEST(FolderTreeView, TapsGoToTheOwnerOnlyForTickableFoldersAndTheBoxNeverChangesByItself) {
  TreeHarness t;
  t.locked = {QStringLiteral("Work")};
  // The owner's answer has changed without a word to the view, so the view is told to draw again
  // and ask once more.
  t.view.redraw();
  clickBox(t.view, "Home");
  EXPECT_EQ(t.view.tickAt(rowOf(t.view, "Home")), Tick::on) << "the owner did not change its tick";
  // The name and its line are part of the tap area too.
  const QRect box = t.view.boxRect(rowOf(t.view, "Home"));
  // A point 80 pixels right of the middle of the box lies on the folder's name, and it counts as a
  // second tap on the same folder.
  clickAt(t.view, box.center() + QPoint(80, 0));
  EXPECT_EQ(t.tapped, QStringList({"Home", "Home"}));

  EXPECT_FALSE(t.view.isTickableAt(rowOf(t.view, "Work")));
  clickBox(t.view, "Work");
  EXPECT_EQ(t.tapped.size(), 2) << "a folder that may not be ticked ignores taps";

  // Read-only overrules the owner, who would still allow "Home" to be ticked. Lifting it has to
  // bring the owner's answer back.
  t.view.setReadOnly(true);
  EXPECT_FALSE(t.view.isTickableAt(rowOf(t.view, "Home")));
  clickBox(t.view, "Home");
  EXPECT_EQ(t.tapped.size(), 2) << "read-only ticks nothing";
  t.view.setReadOnly(false);
  // The key acts on the current row, so that row is set first and not left to whichever was
  // clicked last.
  t.view.list()->setCurrentIndex(t.view.list()->model()->index(rowOf(t.view, "Home"), 0));
  test::pressKey(t.view.list(), Qt::Key_Space);
  EXPECT_EQ(t.tapped.size(), 3) << "Space ticks the current row";
}

TEST(FolderTreeIndex, ListsExpandedBranchesAndMatchesAnywhereBelow) {
  const FolderNode root = buildFolderTree(
      {{QStringLiteral("A/B/C"), 1}, {QStringLiteral("A/X"), 1}, {QStringLiteral("Other"), 1}}, QStringLiteral("Top"));
  FolderTreeIndex index(root);
  // Writes each row as depth and path, such as "3:A/B/C", so one comparison covers the order, the
  // indentation and the choice of rows.
  auto paths = [&](const QSet<QString>& expanded) {
    QStringList out;
    for (const FolderTreeRow& row : index.visible(expanded))
      out << QStringLiteral("%1:%2").arg(row.depth).arg(row.node->path());
    return out;
  };
  EXPECT_EQ(paths({}), QStringList({"0:"})) << "the root is always listed";
  EXPECT_EQ(paths({"", "A/B"}), QStringList({"0:", "1:A", "1:Other"})) << "a closed folder hides what is open inside";
  EXPECT_EQ(paths({"", "A", "A/B"}), QStringList({"0:", "1:A", "2:A/B", "3:A/B/C", "2:A/X", "1:Other"}));
  // Just "A/B/C" contains the letter. Its parents "A" and "A/B" are listed to lead to it, even
  // though nothing is expanded, and "A/X" and "Other" are dropped.
  index.setFilter(QStringLiteral("c"));
  EXPECT_EQ(paths({}), QStringList({"0:", "1:A", "2:A/B", "3:A/B/C"}));
  // No folder name holds a slash, so this can match only against the path.
  index.setFilter(QStringLiteral("a/x"));
  EXPECT_EQ(paths({}), QStringList({"0:", "1:A", "2:A/X"})) << "the path matches, not only the name";
  // Blanks are trimmed away, after which the expanded set counts again, unlike under a real
  // filter.
  index.setFilter(QStringLiteral("   "));
  EXPECT_EQ(paths({""}), QStringList({"0:", "1:A", "1:Other"})) << "a blank filter filters nothing";
}

// ---------------------------------------------------------------------------
// "Choose what is read"

// A grant "Documents": a file at the top, 2 in Work/Notes, 100 in
// Work/Invoices and 20 in Work/Invoices/2024.
struct Grant {
  // The library comes first because the grant is made in it while the members are set up. With the
  // constructor's files the total is 1 + 2 + 100 + 20 = 123, the number the button texts are
  // worked out from.
  LibraryFixture library;
  qint64 grant = library.grant(QStringLiteral("Documents"));
  Grant() {
    library.addFile({.name = QStringLiteral("top.txt")});
    for (int i = 0; i < 2; ++i) library.addFile({.name = QStringLiteral("n%1.txt").arg(i), .dir = QStringLiteral("Work/Notes")});
    for (int i = 0; i < 100; ++i)
      library.addFile({.name = QStringLiteral("i%1.txt").arg(i), .dir = QStringLiteral("Work/Invoices")});
    for (int i = 0; i < 20; ++i)
      library.addFile({.name = QStringLiteral("y%1.txt").arg(i), .dir = QStringLiteral("Work/Invoices/2024")});
  }
  // The condition is pasted into the statement as it stands, so it must be SQL text written by the
  // test.
  qint64 count(const char* where) {
    return library.db().queryInteger(std::string("SELECT count(*) FROM file WHERE ") + where);
  }
};

// Opens the tree down to the folder of the year, since rowOf finds only rows that are shown.
void openAll(FolderTreeView& tree) {
  tree.setExpanded(QStringLiteral("Work"), true);
  tree.setExpanded(QStringLiteral("Work/Invoices"), true);
}

TEST(FolderTreeScreen, StagesAnUntickWithItsLinesAndCostAndTickingBackUndoesIt) {
  Grant g;
  FolderTreeScreen screen(g.library.database(), g.grant, QStringLiteral("Documents"));
  showScreen(&screen);
  FolderTreeView& tree = *screen.tree();
  openAll(tree);
  EXPECT_EQ(findByName(&screen, "folder-title")->property("text").toString(), "Choose what is read");
  // Without stored rules the whole grant is read, so the starting point is a tick on every row
  // shown.
  for (int row = 0; row < tree.visibleRows().size(); ++row) EXPECT_EQ(tree.tickAt(row), Tick::on) << row;
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "")), "123 files");
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Work/Invoices/2024")), "20 files");
  EXPECT_EQ(screen.applyButton()->text(), "Nothing to apply");
  EXPECT_FALSE(screen.applyButton()->isEnabled());

  clickBox(tree, "Work/Invoices");
  // A folder's line counts everything below it: 100 files of its own and 20 in the year make 120.
  // The year has no rule of its own and says that it follows the folder above.
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Work/Invoices")), "120 files · skipped");
  EXPECT_EQ(tree.tickAt(rowOf(tree, "Work/Invoices")), Tick::off);
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Work/Invoices/2024")), "20 files · skipped with the folder above it");
  EXPECT_EQ(tree.tickAt(rowOf(tree, "Work")), Tick::mixed);
  // The count stays at 2 + 120 = 122 when part of the folder is skipped. The words after it tell
  // that not all of it is read.
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Work")), "122 files · some of this is skipped");
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "")), "123 files · some of this is skipped");
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Work/Notes")), "2 files");
  EXPECT_EQ(screen.applyButton()->text(), "Apply · 120 files leave the index");
  EXPECT_TRUE(screen.applyButton()->isEnabled());

  // Ticking back has to leave the staged rules equal to the saved ones. A leftover rule that says
  // the same as its parent would keep the button enabled with nothing to apply.
  clickBox(tree, "Work/Invoices");
  EXPECT_EQ(screen.applyButton()->text(), "Nothing to apply");
  EXPECT_FALSE(screen.applyButton()->isEnabled());
  EXPECT_EQ(screen.staged(), screen.saved());

  // The whole grant off, one folder back: the root is partly read.
  clickBox(tree, "");
  EXPECT_EQ(tree.tickAt(rowOf(tree, "Work/Notes")), Tick::off);
  EXPECT_EQ(screen.applyButton()->text(), "Apply · 123 files leave the index");
  // A folder can be read inside a skipped one. It takes its 2 files out of the cost, which falls
  // from 123 to 121, and turns the root from off to mixed.
  clickBox(tree, "Work/Notes");
  EXPECT_EQ(tree.tickAt(rowOf(tree, "")), Tick::mixed);
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Work/Notes")), "2 files");
  EXPECT_EQ(screen.applyButton()->text(), "Apply · 121 files leave the index");
  EXPECT_EQ(tree.expanded(), QSet<QString>({"", "Work", "Work/Invoices"})) << "redraws keep what is open";
}

struct Applying {
  Grant g;
  // The window is declared after the library and the pending result after the window, so they are
  // destroyed in the opposite order and the pages go before the database they work on.
  MainWindow window;
  Navigator* navigator = window.navigator();
  // Held as an optional because the task may start only after the window is shown, in the body of
  // the constructor.
  std::optional<Started<std::optional<int>>> result;
  Applying() {
    showScreen(&window);
    result.emplace(chooseWhatIsRead(&window, g.library.database(), g.grant, QStringLiteral("Documents")));
    // The folders are read beside the window before the page opens.
    EXPECT_TRUE(waitUntil([&] { return screen() != nullptr; }));
    if (screen()) openAll(*screen()->tree());
  }
  // This and dialog() look at the same top page, so at most one of them is set. Tests wait for one
  // of them to become non-null to learn that the dialog has opened or closed.
  FolderTreeScreen* screen() const { return qobject_cast<FolderTreeScreen*>(navigator->topPage()); }
  MessageDialog* dialog() const { return qobject_cast<MessageDialog*>(navigator->topPage()); }
  // An ASSERT that fails in here ends this method and not the test that called it, so the caller
  // carries on with its next step.
  void untickInvoicesAndApply() {
    ASSERT_NE(screen(), nullptr);
    clickBox(*screen()->tree(), "Work/Invoices");
    click(screen()->applyButton());
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr; }));
  }
};

// The grant's folders and their counts grow with the folder: they are read
// and built into the tree beside the window's thread, and the page shows
// them once they have come.
TEST(FolderTreeScreen, ItsFoldersAreReadBesideTheWindow) {
  Grant g;
  MainWindow window;
  showScreen(&window);
  QStringList onTheWindow;
  // Armed before the page is asked for, so that reading the folders falls within the time watched.
  // Other statements may run on the window's thread; the loop below objects to just the one that
  // groups files by folder.
  sqlite::WorkTripwire::arm([&onTheWindow](const sqlite::StatementWork& work) { onTheWindow << work.sql; });
  Started<std::optional<int>> result(chooseWhatIsRead(&window, g.library.database(), g.grant, QStringLiteral("Documents")));
  FolderTreeScreen* screen = nullptr;
  const bool opened =
      waitUntil([&] { return (screen = qobject_cast<FolderTreeScreen*>(window.navigator()->topPage())); });
  // Disarmed before the first ASSERT, because a failing ASSERT leaves the test and the handler
  // holds a reference to a local list.
  sqlite::WorkTripwire::disarm();
  ASSERT_TRUE(opened);
  for (const QString& sql : onTheWindow)
    EXPECT_FALSE(sql.contains(QStringLiteral("GROUP BY dir_path"))) << "on the window's thread: " << sql.toStdString();
  EXPECT_EQ(screen->root().totalFiles(), 123);
  screen->tree()->setExpanded(QStringLiteral("Work"), true);
  EXPECT_EQ(screen->tree()->subtitleAt(rowOf(*screen->tree(), "Work/Invoices")), "120 files");
  // Leaving the page ends the task that is still waiting for its answer, which is then empty.
  EXPECT_TRUE(window.navigator()->maybePop());
  ASSERT_TRUE(waitUntil([&] { return result.done(); }));
  EXPECT_FALSE(result.value->has_value()) << "left by back";
}

TEST(FolderTreeScreen, TheCostDialogCancelledOrDismissedKeepsTheStagedChange) {
  Applying a;
  a.untickInvoicesAndApply();
  EXPECT_NE(findByText(a.dialog(), "120 files leave the search"), nullptr) << visibleTexts(a.dialog()).join(" | ").toStdString();
  EXPECT_NE(findByText(a.dialog(),
                       "Your files are not touched — only what Cartolan read from them.\n\nKeeping what was read means "
                       "ticking the folder back later is instant. Deleting it means reading them again from scratch."),
            nullptr)
      << visibleTexts(a.dialog()).join(" | ").toStdString();
  // Three choices are too wide for one row of the card: they wrap, whole.
  const QList<QPushButton*> choices = a.dialog()->findChildren<QPushButton*>();
  // No button may be narrower than its text asks for, and no two may overlap. Together this shows
  // that the row was wrapped and not squeezed.
  ASSERT_EQ(choices.size(), 3);
  for (QPushButton* choice : choices) {
    EXPECT_GE(choice->width(), choice->sizeHint().width()) << choice->text().toStdString();
    for (QPushButton* other : choices)
      EXPECT_TRUE(choice == other || !choice->geometry().intersects(other->geometry())) << choice->text().toStdString();
  }
  // Cancelling returns to the page with the untick still staged, so the user need not choose again
  // before a second try.
  click(findByText(a.dialog(), "Cancel"));
  ASSERT_TRUE(waitUntil([&] { return a.screen() != nullptr; }));
  EXPECT_EQ(a.screen()->applyButton()->text(), "Apply · 120 files leave the index");

  click(a.screen()->applyButton());
  ASSERT_TRUE(waitUntil([&] { return a.dialog() != nullptr; }));
  // Dismissing the dialog without pressing a button counts as cancelling. The page must not stay
  // busy, the task must go on waiting, and neither files nor rules may have changed.
  EXPECT_TRUE(a.navigator->maybePop()) << "a click outside or Escape";
  ASSERT_TRUE(waitUntil([&] { return a.screen() != nullptr; }));
  EXPECT_FALSE(a.result->done());
  EXPECT_FALSE(a.screen()->isBusy());
  EXPECT_TRUE(a.screen()->isChanged());
  EXPECT_EQ(a.g.count("searchable = 0"), 0);
  EXPECT_EQ(FolderRules(a.g.library.db()).forGrant(a.g.grant), FolderRuleSet());
}

TEST(FolderTreeScreen, KeepItSetsTheFilesAsideAndDeletingForgetsThem) {
  // Both answers run the same steps on a library of their own, since the second one deletes rows.
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "Keep it" : "Delete what was read");
    Applying a;
    a.untickInvoicesAndApply();
    click(findByText(a.dialog(), keep ? "Keep it" : "Delete what was read"));
    ASSERT_TRUE(waitUntil([&] { return a.result->done(); }));
    EXPECT_EQ(*a.result->value, std::optional<int>(120));
    EXPECT_EQ(a.screen(), nullptr) << "the screen closed";
    // One rule for the unticked folder is enough. The year inside it gets none of its own, as it
    // follows the folder above.
    EXPECT_EQ(FolderRules(a.g.library.db()).forGrant(a.g.grant),
              FolderRuleSet({{QStringLiteral("Work/Invoices"), FolderMode::skip}}));
    if (keep) {
      // Kept files stay as rows that are left out of the search, while deleting removes the rows.
      // Both cover the folder and the year inside it, 100 + 20 files.
      EXPECT_EQ(a.g.count("dir_path LIKE 'Work/Invoices%' AND searchable = 0"), 120);
    } else {
      EXPECT_EQ(a.g.count("dir_path LIKE 'Work/Invoices%'"), 0);
    }
    // The file at the top and the 2 in "Work/Notes" must come through either answer untouched.
    EXPECT_EQ(a.g.count("dir_path NOT LIKE 'Work/Invoices%' AND searchable = 1"), 3);
  }
}

TEST(FolderTreeScreen, AChangeThatCostsNothingAsksToApplyAndClosesWithZero) {
  Grant g;
  // The rule is stored before the page opens, so the page starts with a skipped folder whose 2
  // files are set aside, and ticking it back is the change.
  FolderRules(g.library.db()).apply(g.grant, FolderRuleSet({{QStringLiteral("Work/Notes"), FolderMode::skip}}),
                                    DroppedFiles::setAside);
  MainWindow window;
  showScreen(&window);
  Started<std::optional<int>> result(chooseWhatIsRead(&window, g.library.database(), g.grant, QStringLiteral("Documents")));
  FolderTreeScreen* screen = nullptr;
  // The condition also stores the page it finds, so the pointer is set as soon as the wait
  // succeeds.
  ASSERT_TRUE(waitUntil([&] { return (screen = qobject_cast<FolderTreeScreen*>(window.navigator()->topPage())); }));
  screen->tree()->setExpanded(QStringLiteral("Work"), true);
  EXPECT_EQ(screen->tree()->subtitleAt(rowOf(*screen->tree(), "Work/Notes")), "2 files · skipped");
  clickBox(*screen->tree(), "Work/Notes");
  EXPECT_EQ(screen->applyButton()->text(), "Apply");
  click(screen->applyButton());
  MessageDialog* dialog = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (dialog = qobject_cast<MessageDialog*>(window.navigator()->topPage())); }));
  EXPECT_NE(findByText(dialog, "Apply these folders?"), nullptr);
  EXPECT_NE(findByText(dialog, "Nothing leaves the index. Newly ticked folders are read the next time indexing runs."),
            nullptr);
  click(findByText(dialog, "Apply"));
  ASSERT_TRUE(waitUntil([&] { return result.done(); }));
  // Zero means applied with no files lost. It has to differ from the empty answer, which stands
  // for leaving without applying.
  EXPECT_EQ(*result.value, std::optional<int>(0));
  EXPECT_EQ(FolderRules(g.library.db()).forGrant(g.grant), FolderRuleSet());
  // The 2 files were set aside and not deleted, so applying the rule brings them back at once,
  // without reading them again.
  EXPECT_EQ(g.count("searchable = 0"), 0) << "the set-aside files are back in the search";
}

TEST(FolderTreeScreen, AStoreThatFailsShowsItsTextAndKeepsTheChangeForAnotherTry) {
  Applying a;
  // The trigger makes the insert of a rule fail inside the database with a text of its own, which
  // can then be looked for on the page.
  a.g.library.db().execute(
      "CREATE TRIGGER no_rules BEFORE INSERT ON folder_rule BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  a.untickInvoicesAndApply();
  click(findByText(a.dialog(), "Keep it"));
  // The dialog has to be gone and the page on top again before its failure line means anything,
  // hence both conditions in one wait.
  ASSERT_TRUE(waitUntil([&] { return a.screen() && a.screen()->failureLine()->isVisible(); }));
  EXPECT_TRUE(a.screen()->failureLine()->text().contains("the disk is full")) << a.screen()->failureLine()->text().toStdString();
  EXPECT_FALSE(a.screen()->isBusy());
  EXPECT_TRUE(a.screen()->applyButton()->isEnabled());
  EXPECT_EQ(a.screen()->applyButton()->text(), "Apply · 120 files leave the index");
  EXPECT_TRUE(a.screen()->tree()->isTickableAt(0)) << "the tree is usable again";
  EXPECT_FALSE(a.result->done());
  // The rule could not be stored, so no file may have been set aside either. Otherwise files would
  // be missing from the search with no rule to explain it.
  EXPECT_EQ(a.g.count("searchable = 0"), 0);
  EXPECT_EQ(FolderRules(a.g.library.db()).forGrant(a.g.grant), FolderRuleSet());

  // With the trigger gone the same staged change goes through. That shows the failed try left
  // nothing behind that would hinder a second one.
  a.g.library.db().execute("DROP TRIGGER no_rules");
  click(a.screen()->applyButton());
  ASSERT_TRUE(waitUntil([&] { return a.dialog() != nullptr; }));
  click(findByText(a.dialog(), "Keep it"));
  ASSERT_TRUE(waitUntil([&] { return a.result->done(); }));
  EXPECT_EQ(*a.result->value, std::optional<int>(120));
}

TEST(FolderTreeScreen, BackGivesNothingAndStoresNothing) {
  Applying a;
  clickBox(*a.screen()->tree(), "Work/Invoices");
  click(findByName(a.screen(), "folder-back"));
  ASSERT_TRUE(waitUntil([&] { return a.result->done(); }));
  // The untick was staged but never applied, so the answer is empty and not 120 or 0, and the
  // stored rules stay as they were.
  EXPECT_EQ(*a.result->value, std::nullopt);
  EXPECT_EQ(FolderRules(a.g.library.db()).forGrant(a.g.grant), FolderRuleSet());
}

// ---------------------------------------------------------------------------
// The category folder page

// Two grants: Documents with Work (1 file), Work/Invoices (2), Home (1),
// Letters (1) and a file at the top; Laptop with Letters (1).
struct Folders {
  LibraryFixture library;
  qint64 documents = library.grant(QStringLiteral("Documents"));
  qint64 laptop = library.grant(QStringLiteral("Laptop"));
  qint64 letters = 0;
  Folders() {
    library.addFile({.name = QStringLiteral("top.txt"), .grant = documents});
    library.addFile({.name = QStringLiteral("w.txt"), .dir = QStringLiteral("Work"), .grant = documents});
    library.addFile({.name = QStringLiteral("i1.txt"), .dir = QStringLiteral("Work/Invoices"), .grant = documents});
    library.addFile({.name = QStringLiteral("i2.txt"), .dir = QStringLiteral("Work/Invoices"), .grant = documents});
    library.addFile({.name = QStringLiteral("h.txt"), .dir = QStringLiteral("Home"), .grant = documents});
    library.addFile({.name = QStringLiteral("l1.txt"), .dir = QStringLiteral("Letters"), .grant = documents});
    library.addFile({.name = QStringLiteral("l2.txt"), .dir = QStringLiteral("Letters"), .grant = laptop});
    // Makes a category from the folder "Letters", which from then on counts as taken by it. The id
    // is used without a check, so a failure to create it would end the tests here.
    letters = *CategoryRepository(library.db()).fromFolder(QStringLiteral("Letters"));
  }
};

// Without an id the page serves a new category, so folders held by other categories are taken.
// With an id, the folders of that category stay open to change.
MarkFoldersOptions options(std::optional<qint64> editing = std::nullopt) {
  return {.title = QStringLiteral("Choose folders"),
          .explanation = QStringLiteral("Tick the folders of the new category."),
          .tickedAtStart = {},
          .editing = editing,
          .exclusive = true};
}

TEST(MarkFoldersScreen, ATickedFolderIncludesWhatIsInsideItAndTheButtonCounts) {
  Folders f;
  MarkFoldersScreen screen(f.library.database(), options());
  showScreen(&screen);
  FolderTreeView& tree = *screen.tree();
  tree.setExpanded(QStringLiteral("Work"), true);
  EXPECT_EQ(shownPaths(tree), QStringList({"", "Home", "Letters", "Work", "Work/Invoices"}))
      << "the files at the top of a grant are left out";
  EXPECT_EQ(tree.visibleRows().first().node->name(), "Your folders");
  EXPECT_EQ(tree.subtitleAt(0), "");
  // The root just gathers the folders of the grants under a heading. It stands for no folder of
  // its own, so it shows no count and takes no tick.
  EXPECT_FALSE(tree.isTickableAt(0));
  EXPECT_EQ(screen.useButton()->text(), "Choose at least one folder");
  EXPECT_FALSE(screen.useButton()->isEnabled());
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Work")), "Work · 3 files");

  // The folder inside is ticked first, so that ticking "Work" afterwards has something to replace.
  // Keeping both would count its 2 files twice.
  clickBox(tree, "Work/Invoices");
  EXPECT_EQ(tree.tickAt(rowOf(tree, "Work")), Tick::mixed);
  clickBox(tree, "Work");
  EXPECT_EQ(screen.marks(), FolderMarks({QStringLiteral("Work")})) << "ticking Work replaces the tick inside it";
  EXPECT_EQ(tree.tickAt(rowOf(tree, "Work/Invoices")), Tick::on);
  EXPECT_FALSE(tree.isTickableAt(rowOf(tree, "Work/Invoices")));
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Work/Invoices")), "Work/Invoices · included with “Work”");
  // The tap must not take "Work/Invoices" out again. It is covered by the tick on "Work", and the
  // marks can name a folder to include but none to leave out.
  clickBox(tree, "Work/Invoices");
  EXPECT_EQ(screen.marks(), FolderMarks({QStringLiteral("Work")}));
  // The count is the 1 file in "Work" itself and the 2 in "Work/Invoices".
  EXPECT_EQ(screen.useButton()->text(), "Use 1 folder · 3 files");

  // Removing the tick from "Work" also drops what it had included, so just the 1 file of "Home" is
  // left.
  clickBox(tree, "Work");
  clickBox(tree, "Home");
  EXPECT_EQ(screen.useButton()->text(), "Use 1 folder · 1 file");
  EXPECT_TRUE(screen.useButton()->isEnabled());
}

TEST(MarkFoldersScreen, AFolderAnotherCategoryHoldsIsTakenExceptOnThatCategorysPage) {
  Folders f;
  {
    MarkFoldersScreen screen(f.library.database(), options());
    showScreen(&screen);
    FolderTreeView& tree = *screen.tree();
    EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Letters")), "Letters · already in “Letters”");
    EXPECT_FALSE(tree.isTickableAt(rowOf(tree, "Letters")));
    // The line and the disabled box are not enough; a click on the box must leave the marks empty
    // as well.
    clickBox(tree, "Letters");
    EXPECT_TRUE(screen.marks().isEmpty());
  }
  {
    // A name that came sealed from another device and is not open yet.
    f.library.db().execute("UPDATE category SET name = '' WHERE id = ?", f.letters);
    MarkFoldersScreen screen(f.library.database(), options());
    showScreen(&screen);
    EXPECT_EQ(screen.tree()->subtitleAt(rowOf(*screen.tree(), "Letters")), "Letters · already in “Unnamed category”");
    f.library.db().execute("UPDATE category SET name = 'Letters' WHERE id = ?", f.letters);
  }
  // Now the page belongs to the category that holds the folder, so the same folder can be ticked
  // and starts out ticked.
  MarkFoldersOptions own = options(f.letters);
  own.tickedAtStart = {QStringLiteral("Letters")};
  MarkFoldersScreen screen(f.library.database(), own);
  showScreen(&screen);
  FolderTreeView& tree = *screen.tree();
  EXPECT_EQ(tree.subtitleAt(rowOf(tree, "Letters")), "Letters · 2 files") << "equal paths of two grants count together";
  EXPECT_TRUE(tree.isTickableAt(rowOf(tree, "Letters")));
  EXPECT_EQ(tree.tickAt(rowOf(tree, "Letters")), Tick::on);
  clickBox(tree, "Home");
  // "Letters" brings 2 files, one from each grant, and "Home" brings 1.
  EXPECT_EQ(screen.useButton()->text(), "Use 2 folders · 3 files");
}

TEST(MarkFoldersScreen, GivesBackTheTickedPathsSortedOrNothingOnBack) {
  Folders f;
  MainWindow window;
  showScreen(&window);
  // Both rounds share one window, so the first page has to be closed before the second opens.
  for (const bool use : {true, false}) {
    MarkFoldersOptions own = options(f.letters);
    own.tickedAtStart = {QStringLiteral("Work")};
    Started<std::optional<QStringList>> result(markFolders(&window, f.library.database(), own));
    // The page is on top as soon as markFolders was called, so no wait is needed here, unlike with
    // chooseWhatIsRead.
    auto* screen = qobject_cast<MarkFoldersScreen*>(window.navigator()->topPage());
    ASSERT_NE(screen, nullptr);
    // "Letters" is ticked before "Home", and "Work" was ticked from the start. The expected list
    // has another order, so the sorting really is tested.
    clickBox(*screen->tree(), "Letters");
    clickBox(*screen->tree(), "Home");
    click(use ? static_cast<QWidget*>(screen->useButton()) : findByName(screen, "folder-back"));
    ASSERT_TRUE(waitUntil([&] { return result.done(); }));
    if (use)
      EXPECT_EQ(*result.value, std::optional<QStringList>(QStringList({"Home", "Letters", "Work"})));
    else
      EXPECT_FALSE(result.value->has_value()) << "left by back";
  }
}

}  // namespace
}  // namespace cartolan
