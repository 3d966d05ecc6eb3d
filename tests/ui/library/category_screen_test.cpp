// The Categories tab and a category's page over a real library in a real
// window: the tree and its orders, new categories from ticked folders, a
// folder made a category, and the page's rules, remote-only panels, unnamed
// panel, files, deleting with sub-categories and notes, and search inside it.
#include <gtest/gtest.h>

#include <QTest>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/category_repository.h"
#include "data/settings_repository.h"
#include "model/hash_pass.h"
#include "support/group_screen_fixture.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/app_bar.h"
#include "ui/library/category_screen.h"
#include "ui/library/connect_pickers.h"
#include "ui/kit/guarded.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/file_row.h"
#include "ui/library/folder_tree_view.h"
#include "ui/library/group_list.h"
#include "ui/shell/main_window.h"
#include "ui/library/mark_folders_screen.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/name_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/sort_button.h"

namespace cartolan {
namespace {

using test::click;
using test::FileSpec;
using test::findByName;
using test::findByText;
using test::IndexState;
using test::LibraryFixture;
using test::pickSort;
using test::visibleTextOf;
using test::visibleTexts;
using test::waitUntil;

using TabPage = test::GroupTabPage<CategoriesView>;

// Adds to the shared screen fixture the rows that the category tests need. They are written to the
// library directly and not through the screens, so a tab or page has to read them from the
// database. Each test makes its own, so ids and counts do not carry over.
struct Library : test::GroupScreens<CategoriesView, CategoryScreen> {
  Library() : GroupScreens(QStringLiteral("category")) {}

  CategoryRepository categories() { return CategoryRepository(db()); }
  // With the defaults a file is indexed and has no page count, so its row reads just its
  // extension; tests that need a waiting mark or pages say so.
  qint64 file(const QString& name, const QString& dir, IndexState state = IndexState::indexed,
              std::optional<int> pages = std::nullopt) {
    return library.addFile({.name = name, .dir = dir, .state = state, .pages = pages});
  }
  // Written with plain SQL, so that a value no rule understands, such as a bare "Work", can be
  // stored too. The id must be read straight after the insert; it is what the page uses in the
  // names `rule:<id>` and `rule-remove:<id>`.
  qint64 rule(qint64 category, const char* kind, const QString& value) {
    db().execute("INSERT INTO category_rule (category_id, kind, value) VALUES (?, ?, ?)", category, kind, value);
    return db().lastInsertId();
  }
  CategoriesView* openTab() { return GroupScreens::openTab(true); }
};

// Puts one ">" before a title for each level of depth, so a single list of strings checks order
// and nesting together: a category two levels down reads ">>deeper".
QStringList titlesOf(const CategoriesView& view) {
  QStringList titles;
  for (const GroupRow& row : view.list()->rows()) titles << QString(row.depth, QLatin1Char('>')) + row.title;
  return titles;
}

// The texts of a page's blocks above its files, one string.
QString blocksText(CategoryScreen* screen) { return visibleTexts(screen->fileList()->leadingWidget()).join(" | "); }

// ---------------------------------------------------------------------------
// The tab

TEST(CategoriesView, ShowsTheTreeDepthFirstAndSortsSiblingsByCodeUnitsOrByFiles) {
  Library l;
  // The files only serve as counts: Zed and Beta get three each, alpha and Éclair one each. These
  // ties are what the sorting by files is tested on.
  QList<qint64> files;
  for (int i = 0; i < 4; ++i) files << l.file(QStringLiteral("f%1.txt").arg(i), QStringLiteral("A"));
  const qint64 zed = l.library.addCategory(QStringLiteral("Zed"), {files[0], files[1], files[2]});
  const qint64 alpha = l.library.addCategory(QStringLiteral("alpha"), {files[0]});
  l.library.addCategory(QStringLiteral("Éclair"), {files[3]});
  const qint64 beta = l.library.addCategory(QStringLiteral("Beta"), {files[1], files[2], files[3]});
  // The third argument is the parent, so this one sits under Zed and "deeper" under it in turn.
  const qint64 sub = l.library.addCategory(QStringLiteral("sub of zed"), {}, zed);
  l.library.addCategory(QStringLiteral("deeper"), {}, sub);
  l.library.addCategory(QStringLiteral("a sub of zed"), {}, zed);
  // A loop in the stored parents never reaches the top: not listed.
  const qint64 loopA = l.library.addCategory(QStringLiteral("loop a"));
  const qint64 loopB = l.library.addCategory(QStringLiteral("loop b"), {}, loopA);
  // Closes the loop afterwards, because each of the two needs the other's id. Both now have a
  // parent, so a walk from the top level reaches neither, and neither may appear in the lists
  // below.
  l.db().execute("UPDATE category SET parent_id = ? WHERE id = ?", loopB, loopA);

  CategoriesView* view = l.openTab();
  ASSERT_TRUE(view);
  // Lower-cased code units: "É" comes after every ASCII letter, unlike a locale's order.
  EXPECT_EQ(titlesOf(*view), QStringList({"alpha", "Beta", "Zed", ">a sub of zed", ">sub of zed", ">>deeper", "Éclair"}));
  EXPECT_EQ(view->list()->rows()[0].icon, Glyph::label);
  EXPECT_EQ(view->list()->rows()[3].icon, Glyph::subArrow);
  // Rows 2, 4 and 5 are "Zed", "sub of zed" and "deeper", at depths 0, 1 and 2. Laid out at the
  // same width, their icons must be one indent apart per level.
  const qreal top = layoutGroupRow(view->list()->rows()[2], 400).icon.left();
  EXPECT_EQ(layoutGroupRow(view->list()->rows()[4], 400).icon.left(), top + kGroupIndent);
  EXPECT_EQ(layoutGroupRow(view->list()->rows()[5], 400).icon.left(), top + 2 * kGroupIndent);
  EXPECT_EQ(view->rows()[0].subtitle, "1 file");

  // By files: fewer first; Beta and Zed (3 each) stay in name order both ways.
  pickSort(view->sortButton(), "Files · fewest");
  ASSERT_TRUE(waitUntil([&] { return view->sort() == GroupSort::files; }));
  // alpha and Éclair have one file each and Beta three. Within a tie the name decides, so alpha
  // stands before Éclair.
  EXPECT_EQ(titlesOf(*view).first(3), QStringList({"alpha", "Éclair", "Beta"}));
  pickSort(view->sortButton(), "Files · most");
  // The sort key is already `files`, so only the direction can tell that the choice has arrived.
  ASSERT_TRUE(waitUntil([&] { return view->isDescending(); }));
  // Descending turns the counts round but not the ties: Beta still stands before Zed, and the two
  // children of Zed, with no files, keep their name order as well.
  EXPECT_EQ(titlesOf(*view), QStringList({"Beta", "Zed", ">a sub of zed", ">sub of zed", ">>deeper", "alpha", "Éclair"}));
  EXPECT_EQ(SettingsRepository(l.db()).text("sort.categoryList"), "files:desc");
  pickSort(view->sortButton(), "Name · Z to A");
  // Here it is the other way round: the order was descending before, so the wait has to be on the
  // key.
  ASSERT_TRUE(waitUntil([&] { return view->sort() == GroupSort::name; }));
  // The direction holds within each group of siblings. "sub of zed" now precedes "a sub of zed",
  // and both still follow their parent.
  EXPECT_EQ(titlesOf(*view).first(3), QStringList({"Éclair", "Zed", ">sub of zed"}));

  // A new tab starts in the remembered order.
  CategoriesView again(l.library.database(), nullptr, nullptr, false);
  // Nothing was set on this second view; the key and the direction come from the stored setting.
  EXPECT_EQ(again.sort(), GroupSort::name);
  EXPECT_TRUE(again.isDescending());
  (void)alpha;
  (void)beta;
}

TEST(CategoriesView, IsBuiltAgainOnlyWhenWhatItShowsChanged) {
  Library l;
  const qint64 a = l.file(QStringLiteral("a.txt"), QStringLiteral("A"));
  const qint64 b = l.file(QStringLiteral("b.txt"), QStringLiteral("A"));
  const qint64 harbour = l.library.addCategory(QStringLiteral("Harbour"), {a, b});
  l.library.addCategory(QStringLiteral("Ledgers"), {a, b});
  l.library.addCategory(QStringLiteral("Tolls"), {a, b});
  CategoriesView* view = l.openTab();
  ASSERT_TRUE(view);
  int builds = 0;
  // A model reset stands for a rebuilt list, and a rebuild also loses the current row. Row 2 is
  // made current below so that both signs can be checked: 2 means the list was left alone, 0 that
  // it was built anew.
  QObject::connect(view->list()->model(), &QAbstractItemModel::modelReset, view, [&] { ++builds; });
  view->list()->setCurrentIndex(view->list()->model()->index(2, 0));
  SortButton* button = view->sortButton();

  // Back from a category's page: built again only when something changed
  // meanwhile; otherwise the list keeps its current row.
  for (const bool change : {false, true}) {
    SCOPED_TRACE(change ? "changed" : "unchanged");
    view->open(harbour);
    ASSERT_TRUE(l.waitForTop<CategoryScreen>());
    // Taken out behind the open category page, so the tab can learn of it only when it is shown
    // again. Harbour goes from two files to one.
    if (change) l.db().execute("DELETE FROM file_category WHERE file_id = ? AND category_id = ?", a, harbour);
    l.navigator->pop();
    // A fixed wait and not waitUntil(), because in the unchanged round there is nothing to wait
    // for: that no rebuild happened can be seen only after giving it time to happen.
    QTest::qWait(50);
    EXPECT_EQ(builds, change ? 1 : 0);
    EXPECT_EQ(view->rows()[0].subtitle, change ? "1 file" : "2 files");
    EXPECT_EQ(view->list()->currentIndex().row(), change ? 0 : 2);
    // The rows were rebuilt in the second round, yet the sort button is the same object, as the
    // order it offers did not change.
    EXPECT_EQ(view->sortButton(), button);
  }

  // An order that puts the rows as they were (equal counts keep the name
  // order): the sort button offers the new order, the list stays.
  view->list()->setCurrentIndex(view->list()->model()->index(2, 0));
  // Harbour lost a file above, so fewest first gives Harbour, Ledgers, Tolls, which is the name
  // order already shown. The rows match and no reset may follow.
  view->setSort(GroupSort::files, false);  // 1, 2, 2 files
  EXPECT_EQ(titlesOf(*view), QStringList({"Harbour", "Ledgers", "Tolls"}));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(view->list()->currentIndex().row(), 2);
  ASSERT_NE(view->sortButton(), nullptr);
  // The old pointer serves only as an address to compare with; it is not used as a button any
  // more, since it may have been replaced.
  EXPECT_NE(view->sortButton(), button);
  view->setSort(GroupSort::name, true);
  // This time the rows do move, so the count of builds goes from 1 to 2.
  EXPECT_EQ(titlesOf(*view), QStringList({"Tolls", "Ledgers", "Harbour"}));
  EXPECT_EQ(builds, 2);
}

TEST(CategoriesView, ShowsTheSortButtonFromTwoRowsAndTheEmptyStateWithout) {
  Library l;
  CategoryRepository categories = l.categories();
  {
    CategoriesView view(l.library.database(), nullptr, nullptr, false);
    // The view is not shown in a window, so isVisible() would be false for all of its parts.
    // isVisibleTo() asks whether a part would appear if the view did.
    EXPECT_FALSE(view.list()->isVisibleTo(&view));
    EXPECT_TRUE(view.emptyState()->isVisibleTo(&view));
    EXPECT_TRUE(findByText(&view, "A category is a folder you have marked, so you can search inside it alone."));
    EXPECT_TRUE(findByText(&view, "Open a folder and choose “Make a category from this folder” to start with one you "
                                  "already have."));
    EXPECT_TRUE(findByText(&view, "New category"));
  }
  const qint64 top = categories.create(QStringLiteral("Papers"));
  l.rule(top, "glob", QStringLiteral("Papers/**"));
  {
    CategoriesView view(l.library.database(), nullptr, nullptr, false);
    // One row leaves nothing to sort, so the button does not exist at all.
    EXPECT_EQ(view.sortButton(), nullptr);
    // The rule's folder has no files yet; the subtitle says so instead of showing a bare zero that
    // looks like a mistake.
    EXPECT_EQ(view.rows()[0].subtitle, "0 files · nothing in Papers/ yet");
  }
  for (int i = 0; i < 12; ++i) l.file(QStringLiteral("p%1.pdf").arg(i), QStringLiteral("Papers/2024"));
  l.rule(top, "keyword", QStringLiteral("equine, canine"));
  l.library.addCategory(QStringLiteral("Sub"), {}, top);
  // A new view is made for each state, so each one reads the library from the start.
  CategoriesView view(l.library.database(), nullptr, nullptr, false);
  EXPECT_TRUE(view.sortButton()) << "a category and its sub-category are two rows";
  EXPECT_EQ(view.rows()[0].subtitle, "12 files · plus anything added to Papers/ or named equine, canine");
}

TEST(CategoriesView, NewCategoryFromTickedFoldersAsksForItsName) {
  Library l;
  l.file(QStringLiteral("a.pdf"), QStringLiteral("Papers/2024"));
  l.file(QStringLiteral("b.pdf"), QStringLiteral("Papers/2023"));
  l.file(QStringLiteral("c.pdf"), QStringLiteral("Letters"));
  l.file(QStringLiteral("d.pdf"), QStringLiteral("Work"));
  CategoriesView* view = l.openTab();
  ASSERT_TRUE(view);

  // Ticks the folders on the page "New category" opens and gives them back.
  const auto choose = [&](const QStringList& paths) -> PromptDialog* {
    // One round goes through three pages: the tab, the folder tree it opens and the name dialog
    // that follows. The tab must be on top when this starts, so each round below ends by waiting
    // for it.
    click(view->newButton());
    auto* marking = l.waitForTop<MarkFoldersScreen>();
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so a missing
    // page is reported as null and the caller asserts on it.
    if (!marking) return nullptr;
    EXPECT_TRUE(findByText(marking, "Choose folders"));
    // Opens Papers first so that its subfolders have rows for rowOf() to find.
    marking->tree()->setExpanded(QStringLiteral("Papers"), true);
    for (const QString& path : paths) marking->tree()->tap(marking->tree()->rowOf(path));
    click(marking->useButton());
    return l.waitForTop<PromptDialog>();
  };

  PromptDialog* dialog = choose({QStringLiteral("Papers/2024")});
  ASSERT_TRUE(dialog);
  EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-title")), "Name this category");
  // With a single folder, the last part of its path is offered as the name.
  EXPECT_EQ(dialog->field()->text(), "2024");
  click(findByName(dialog, "name-save"));
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; }));
  EXPECT_EQ(view->rows()[0].category.name, "2024");
  EXPECT_EQ(l.categories().categoryForFolder(QStringLiteral("Papers/2024"))->name, "2024");

  dialog = choose({QStringLiteral("Papers/2023"), QStringLiteral("Letters"), QStringLiteral("Work")});
  ASSERT_TRUE(dialog);
  EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-title")), "Name these 3 folders");
  // Several folders have no one name to offer, so the field starts empty.
  EXPECT_EQ(dialog->field()->text(), "");
  click(findByName(dialog, "name-cancel"));
  ASSERT_TRUE(waitUntil([&] { return dynamic_cast<TabPage*>(l.navigator->topPage()) != nullptr; }));

  dialog = choose({QStringLiteral("Letters")});
  ASSERT_TRUE(dialog);
  // Spaces alone count as no name: Save then closes the dialog without making a category.
  dialog->field()->setText(QStringLiteral("   "));
  click(findByName(dialog, "name-save"));
  ASSERT_TRUE(waitUntil([&] { return dynamic_cast<TabPage*>(l.navigator->topPage()) != nullptr; }));
  // Lets pending work finish, so that a category created late would still be seen by the count.
  QCoreApplication::processEvents();
  // The one category is "2024" from the first round; the cancelled round and the blank name added
  // nothing.
  EXPECT_EQ(l.count("SELECT count(*) FROM category"), 1) << "no category without a name";
  EXPECT_EQ(view->rows().size(), 1);
}

// ---------------------------------------------------------------------------
// A folder made a category

TEST(ConfirmFolderAsCategory, RefusesTheTopFolderAndAFolderThatIsOneAndAsksOtherwise) {
  Library l;
  l.file(QStringLiteral("a.pdf"), QStringLiteral("Papers/2024"));
  l.categories().fromFolder(QStringLiteral("Papers"));
  // Renamed after it was made from its folder, so the refusal below must show the category's
  // present name, tags and ampersand included, and not the folder's.
  l.db().execute("UPDATE category SET name = ? WHERE name = 'Papers'", LibraryFixture::kOutsideText);
  QWidget* context = l.navigator->topPage();
  // Would stay for a minute. The refusals must replace it at once and not queue up behind it.
  l.window.snackBars()->show(QStringLiteral("an earlier message"), std::chrono::seconds(60));

  // Runs the task to its end right here, which works because a refusal gives its answer without
  // waiting for the user.
  EXPECT_FALSE(test::runTask(confirmFolderAsCategory(context, l.library.database(), QString())));
  EXPECT_EQ(l.snack(), "The top folder cannot be a category — it is everything.");
  EXPECT_EQ(l.window.snackBars()->currentDuration(), std::chrono::milliseconds(2000));
  EXPECT_FALSE(test::runTask(confirmFolderAsCategory(context, l.library.database(), QStringLiteral("Papers"))));
  EXPECT_EQ(l.snack(), "Already a category — “" + LibraryFixture::kOutsideText + "”.");
  EXPECT_EQ(l.navigator->depth(), 1) << "no dialog was shown";

  // Asks, and makes nothing on Cancel or when dismissed.
  for (const char* how : {"Cancel", "dismiss"}) {
    bool done = false;
    // Starts as true, the opposite of what is expected, so a false at the end was really answered.
    // `done` tells when.
    bool made = true;
    // This call does wait for a choice, so it is started beside the test, which then plays the
    // user. The lambda writes to locals of this loop round, so the round must not end before
    // `done` is set.
    startGuarded(context, [&]() -> QCoro::Task<> {
      made = co_await confirmFolderAsCategory(context, l.library.database(), QStringLiteral("Papers/2024"));
      done = true;
    });
    auto* dialog = l.waitForTop<MessageDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-title")), "Use this folder as a category?");
    EXPECT_EQ(visibleTextOf(findByName(dialog, "folder-path")), "Papers/2024");
    EXPECT_TRUE(findByText(dialog, "You can then search inside it alone."));
    if (std::string_view(how) == "Cancel") click(findByText<QPushButton>(dialog, "Cancel"));
    else l.navigator->maybePop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(made);
  }
  // Only "Papers" from the start of the test; neither way out of the dialog made a second one.
  EXPECT_EQ(l.count("SELECT count(*) FROM category"), 1);

  bool made = false;
  startGuarded(context, [&]() -> QCoro::Task<> {
    made = co_await confirmFolderAsCategory(context, l.library.database(), QStringLiteral("Papers/2024"));
  });
  auto* dialog = l.waitForTop<MessageDialog>();
  ASSERT_TRUE(dialog);
  click(findByText<QPushButton>(dialog, "Use folder"));
  ASSERT_TRUE(waitUntil([&] { return made; }));
  EXPECT_EQ(l.snack(), "“2024” is now a category");
  EXPECT_EQ(l.window.snackBars()->currentDuration(), std::chrono::milliseconds(2000));
  // Looked up by folder, so the new category is tied to Papers/2024 and does not merely bear its
  // name.
  EXPECT_EQ(l.categories().categoryForFolder(QStringLiteral("Papers/2024"))->name, "2024");
}

// ---------------------------------------------------------------------------
// The page

TEST(CategoryScreen, ShowsEachRuleWithItsFilesAndRemovingOneDropsWhatOnlyItGathered) {
  Library l;
  // Each file gets in by one way alone: the report and the scan through the Papers rule, the horse
  // file through the word in its name, the last one by hand. That makes four, and shows which file
  // leaves with which rule.
  const qint64 report = l.file(QStringLiteral("report.pdf"), QStringLiteral("Papers/2024"), IndexState::indexed, 12);
  const qint64 waiting = l.file(QStringLiteral("scan.txt"), QStringLiteral("Papers"), IndexState::pending);
  const qint64 horse = l.file(QStringLiteral("Equine care.txt"), QStringLiteral("Other"));
  const qint64 picked = l.file(QStringLiteral("picked.txt"), QStringLiteral("Other"));
  const qint64 id = l.library.addCategory(QStringLiteral("Papers"), {picked});
  const qint64 papers = l.rule(id, "glob", QStringLiteral("Papers/**"));
  const qint64 empty = l.rule(id, "glob", QStringLiteral("Nowhere/*"));
  const qint64 equine = l.rule(id, "keyword", QStringLiteral("equine"));
  const qint64 nothing = l.rule(id, "keyword", QStringLiteral("zebra, okapi"));
  // Has no wildcard, so it is not read as a rule. It must be reported on the page and gather
  // nothing.
  l.rule(id, "glob", QStringLiteral("Work"));

  CategoryScreen* screen = l.openPage(id);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->appBar()->title(), "Papers");
  // Looks the panel up afresh at each call, because the blocks are built again after a change. A
  // missing panel gets its own text, so it cannot be mistaken for an empty one.
  const auto ruleTexts = [&](qint64 rule) {
    QWidget* panel = findByName(screen->fileList()->leadingWidget(), QStringLiteral("rule:%1").arg(rule));
    return panel ? visibleTexts(panel).join(" | ") : QString("(no panel)");
  };
  EXPECT_EQ(ruleTexts(papers), "Papers/** | this folder and everything under it");
  EXPECT_EQ(ruleTexts(empty), "Nowhere/* | this folder only | no files in this folder");
  EXPECT_EQ(ruleTexts(equine), "equine | files whose name, title or author uses these words — not their contents");
  EXPECT_EQ(ruleTexts(nothing), "zebra, okapi | files whose name, title or author uses these words — not their contents"
                                " | no files match these words");
  const QString blocks = blocksText(screen);
  EXPECT_TRUE(blocks.contains("“Work” is not a rule this version understands, so it gathers nothing. Folder rules look "
                              "like “Science/**”; keyword rules look like “equine, canine”."))
      << blocks.toStdString();
  EXPECT_TRUE(blocks.contains("1 chosen by hand, the rest gathered by the rules below.")) << blocks.toStdString();
  EXPECT_TRUE(blocks.contains("Files · 4"));
  // The summary leaves the unreadable rule out of the folders it lists and counts it at the end
  // instead.
  EXPECT_EQ(visibleTextOf(findByName(screen->fileList()->leadingWidget(), "category-subtitle")),
            "4 files · plus anything added to Papers/, Nowhere/ or named equine, zebra, okapi · 1 rule this version "
            "cannot read");

  QStringList lines;
  for (const FileRow& row : screen->fileList()->rows()->rows()) lines << row.displayName + " / " + row.subtitle;
  // In name order without regard to case or to how a file got in. The pending file shows that it
  // is waiting, and only the report has pages to count.
  EXPECT_EQ(lines, QStringList({"Equine care.txt / txt", "picked.txt / txt", "report.pdf / pdf · 12 p",
                                "scan.txt / txt · not yet indexed"}));

  click(findByName(screen, QStringLiteral("rule-remove:%1").arg(empty)));
  // Two folder rules were readable, Papers and Nowhere, so one is left. The unreadable "Work" is
  // not among them.
  ASSERT_TRUE(waitUntil([&] { return screen->data()->summary.folderRules.size() == 1; }));
  EXPECT_EQ(ruleTexts(empty), "(no panel)");
  // Five rules were stored and one is gone; the unreadable one stays in the table.
  EXPECT_EQ(l.count("SELECT count(*) FROM category_rule"), 4);

  // The keyword rule alone gathered the horse file: it leaves at the same re-read.
  QWidget* remove = nullptr;
  // The removal above rebuilt the blocks, so the button is looked up again on each try and used
  // only once it is visible.
  ASSERT_TRUE(waitUntil([&] {
    remove = findByName(screen, QStringLiteral("rule-remove:%1").arg(equine));
    return remove && remove->isVisible();
  })) << "the new blocks are shown once the list is laid out";
  click(remove);
  // Four files less the horse file, which no other rule and no hand had put there. The rule and
  // the file go in one step, without a reload from the test.
  ASSERT_TRUE(waitUntil([&] { return screen->data()->files.size() == 3; }));
  for (const FileLine& line : screen->data()->files) EXPECT_NE(line.id, horse);
  EXPECT_TRUE(blocksText(screen).contains("Files · 3"));
  (void)report;
  (void)waiting;
}

TEST(CategoryScreen, ACategoryOnlyElsewhereSaysWhereItsFilesAre) {
  struct Case {
    // How many filings from elsewhere wait for a file, and whether the local files have been
    // fingerprinted. Together the two decide the heading.
    int waiting;
    bool allFingerprinted;
    QString heading;
    QString noFiles;
  };
  const QList<Case> cases{
      {3, true, "3 files belong here, but none of them are on this device", "The category is here; its files are not."},
      {3, false, "3 files belong here, waiting to be matched", "The category is here; its files are not."},
      {1, true, "1 file belongs here, but it is not on this device", "The category is here; its files are not."},
      {1, false, "1 file belongs here, waiting to be matched", "The category is here; its files are not."},
      {0, false, "Its files stay on the other device", "Its files are on your other device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading.toStdString());
    Library l;
    // A local file whose fingerprint state can be known or not. Once it has one that matches no
    // waiting filing, the page can say that the files are not on this device; until then they may
    // still be matched.
    l.file(QStringLiteral("here.txt"), QStringLiteral("A"));
    const qint64 id = l.library.addCategory(QStringLiteral("From the laptop"));
    // The sync time and the uid mark the category as known to another device. The uid also links
    // it to the waiting rows inserted next.
    l.db().execute("UPDATE category SET synced_at = '2026-01-01T00:00:00.000Z', uid = 'cat-1' WHERE id = ?", id);
    for (int i = 0; i < c.waiting; ++i)
      l.db().execute("INSERT INTO filing_inbox (entity, content_hash, category_uid, arrived_at)"
                     " VALUES ('file_category', ?, 'cat-1', datetime('now'))",
                     QStringLiteral("hash%1").arg(i));
    // The value "h" differs from "hash0", "hash1" and so on, so the local file is fingerprinted
    // but matches nothing. The recipe is stored with it, so that the fingerprint counts as a
    // current one.
    if (c.allFingerprinted)
      l.db().execute("UPDATE file SET content_hash = 'h', content_hash_recipe = ?", kFingerprintRecipe);
    CategoryScreen* screen = l.openPage(id);
    ASSERT_TRUE(screen);
    QWidget* blocks = screen->fileList()->leadingWidget();
    EXPECT_EQ(visibleTextOf(findByName(blocks, "category-elsewhere-heading")), c.heading);
    EXPECT_EQ(visibleTextOf(findByName(blocks, "category-no-files")), c.noFiles);
    EXPECT_EQ(visibleTextOf(findByName(blocks, "category-no-rules")),
              "This category holds exactly the files you put in it, and will not change on its own.");
  }
}

TEST(CategoryScreen, AnUnnamedCategoryAsksForItsNameAndAMissingOneIsNotFound) {
  Library l;
  // Two spaces, not an empty string: a name that is blank once trimmed is treated as none, and the
  // page puts its own title in place.
  const qint64 id = l.library.addCategory(QStringLiteral("  "));
  CategoryScreen* screen = l.openPage(id);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->appBar()->title(), "Unnamed category");
  EXPECT_TRUE(blocksText(screen).contains("This category has no name here"));
  EXPECT_TRUE(blocksText(screen).contains(
      "No files in this category yet. Make a category from a folder to gather files into it."));
  click(findByName(screen->fileList()->leadingWidget(), "category-name-it"));
  auto* dialog = l.waitForTop<PromptDialog>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-title")), "Name this category");
  // The spaces around it must be gone from the title below, so the name is trimmed when it is
  // saved.
  dialog->field()->setText(QStringLiteral(" Horses "));
  click(findByName(dialog, "name-save"));
  // Asks for the page again on each try, as the dialog is still on top until it has closed.
  ASSERT_TRUE(waitUntil([&] { return l.page() && l.page()->appBar()->title() == "Horses"; }));
  EXPECT_FALSE(blocksText(l.page()).contains("This category has no name here"));

  // Gone (deleted on another device): the next re-read shows only "Category not found".
  l.categories().deleteCategory(id);
  l.page()->reload();
  // The page stays open but hides its bar and its list, so nothing can be done to a category that
  // is gone.
  EXPECT_FALSE(l.page()->appBar()->isVisibleTo(l.page()));
  EXPECT_FALSE(l.page()->fileList()->isVisibleTo(l.page()));
  EXPECT_TRUE(findByName(l.page(), "category-not-found")->isVisibleTo(l.page()));
  // An id that was never there gets the same message as one that was deleted.
  CategoryScreen* missing = l.openPage(999);
  EXPECT_EQ(visibleTextOf(findByName(missing, "category-not-found")), "Category not found");
}

TEST(CategoryScreen, DeletingWarnsOfSubCategoriesAndNotesAndTheTabReadsAgain) {
  Library l;
  const qint64 id = l.library.addCategory(QStringLiteral("Stable"));
  l.library.addCategory(QStringLiteral("Horses"), {}, id);
  // The note below goes on this sub-category and not on Stable itself, so the warning is right
  // only if notes are counted through the whole subtree.
  const qint64 ponies = l.library.addCategory(QStringLiteral("Ponies"), {}, id);
  l.library.notes().onCategory(ponies, QStringLiteral("Shetland first"));
  l.library.addCategory(QStringLiteral("Other"));
  CategoriesView* view = l.openTab();
  ASSERT_TRUE(view);
  ASSERT_EQ(view->rows().size(), 4);
  view->open(id);
  CategoryScreen* screen = l.waitForTop<CategoryScreen>();
  ASSERT_TRUE(screen);

  // Declines first and deletes second. The same warnings must appear both times, and the counts in
  // between show that "Keep it" left all four categories and the note in place.
  for (const bool remove : {false, true}) {
    screen->confirmDelete();
    auto* dialog = l.waitForTop<MessageDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-title")), "Delete “Stable”?");
    EXPECT_EQ(visibleTextOf(findByName(dialog, "delete-subcategories")), "2 sub-categories will be deleted with it.");
    EXPECT_EQ(visibleTextOf(findByName(dialog, "delete-notes")), "If you delete this category its 1 note will be deleted too.");
    EXPECT_EQ(visibleTextOf(findByName(dialog, "delete-untouched")), "Your files are not touched — only the category.");
    click(findByText<QPushButton>(dialog, remove ? "Delete" : "Keep it"));
    if (!remove) {
      ASSERT_TRUE(waitUntil([&] { return l.page() == screen; }));
      EXPECT_EQ(l.count("SELECT count(*) FROM category"), 4);
      EXPECT_EQ(l.count("SELECT count(*) FROM note"), 1);
    }
  }
  // Four rows become one, since both sub-categories go with their parent. Nothing here tells the
  // tab to reload.
  ASSERT_TRUE(waitUntil([&] { return view->rows().size() == 1; })) << "the page closed and the tab read again";
  EXPECT_EQ(view->rows()[0].category.name, "Other");
  EXPECT_EQ(l.count("SELECT count(*) FROM category"), 1);
  EXPECT_EQ(l.count("SELECT count(*) FROM note"), 0);
}

TEST(CategoryScreen, SortsItsFilesInTheRememberedOrderAndOpensThemAndSearchesInside) {
  Library l;
  const qint64 small = l.file(QStringLiteral("b small.txt"), QStringLiteral("Papers"));
  const qint64 large = l.file(QStringLiteral("a large.txt"), QStringLiteral("Papers"));
  // The sizes run against the names: "a large" comes first by name and "b small" first by size, so
  // the first row tells which order is in force.
  l.db().execute("UPDATE file SET size_bytes = 10 WHERE id = ?", small);
  l.db().execute("UPDATE file SET size_bytes = 99 WHERE id = ?", large);
  const qint64 id = *l.categories().fromFolder(QStringLiteral("Papers"));
  CategoryScreen* screen = l.openPage(id);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->data()->files.first().id, large);
  auto* sortButton = findByName<SortButton>(screen->fileList()->leadingWidget(), "sort-button");
  pickSort(sortButton, "Size · smallest");
  ASSERT_TRUE(waitUntil([&] { return screen->sort() == FileSort::size; }));
  EXPECT_EQ(screen->data()->files.first().id, small);
  EXPECT_EQ(SettingsRepository(l.db()).text("sort.categoryFiles"), "size:asc");
  // Reads everything again to show that the chosen order survives a reload and does not fall back
  // to names.
  screen->reload();
  EXPECT_EQ(screen->fileList()->rows()->rows().first().fileId, small);

  // A tap opens the file's page; the page reads again when it comes back.
  screen->fileList()->rows()->rowAt(1)->onTap();
  auto* detail = l.waitForTop<FileDetailScreen>();
  ASSERT_TRUE(detail);
  // Row 1 is the second row, which is the large file while the smallest stands first.
  EXPECT_EQ(detail->fileId(), large);
  // Changed while the file's page covers this one, so the category page can notice it only on its
  // return.
  l.db().execute("UPDATE file SET present = 0 WHERE id = ?", small);
  l.navigator->pop();
  ASSERT_TRUE(waitUntil([&] { return screen->data()->files.size() == 1; }));
  EXPECT_EQ(findByName<SortButton>(screen->fileList()->leadingWidget(), "sort-button"), nullptr)
      << "no sort button for one file";

  // Search inside: an empty question in keyword mode, scoped to the category alone.
  click(findByName(screen, "category-search"));
  auto* search = l.waitForTop<SearchScreen>();
  ASSERT_TRUE(search);
  EXPECT_EQ(search->arguments().query, "");
  EXPECT_EQ(search->arguments().mode, SearchMode::keyword);
  EXPECT_FALSE(search->arguments().searchScope.has_value());
  ASSERT_EQ(search->arguments().scopeChoice.categories().size(), 1u);
  // The category alone makes up the scope, so the search must carry exactly this id and no tags.
  EXPECT_EQ(search->arguments().scopeChoice.categories()[0]->id(), id);
  EXPECT_TRUE(search->arguments().scopeChoice.tags().empty());
  EXPECT_FALSE(search->results().has_value()) << "nothing runs until the user asks";
}

TEST(CategoryScreen, WritesAndConnectsNotesAndChangesItsFolders) {
  Library l;
  l.file(QStringLiteral("a.txt"), QStringLiteral("Papers"));
  l.file(QStringLiteral("b.txt"), QStringLiteral("Letters"));
  const qint64 id = *l.categories().fromFolder(QStringLiteral("Papers"));
  const qint64 loose = l.library.notes().standalone();
  // Gives the note some text, as it was created without any.
  l.db().execute("UPDATE note SET text = ? WHERE id = ?", QStringLiteral("A loose thought"), loose);
  CategoryScreen* screen = l.openPage(id);
  ASSERT_TRUE(screen);
  EXPECT_TRUE(blocksText(screen).contains("No notes on this category yet."));

  click(findByName(screen->fileList()->leadingWidget(), "category-connect-note"));
  auto* picker = l.waitForTop<PickerDialog>();
  ASSERT_TRUE(picker);
  // The picker names each entry after the note's id, so the right one can be clicked whatever its
  // place in the list.
  click(findByName(picker, QStringLiteral("pick:%1").arg(loose)));
  ASSERT_TRUE(waitUntil([&] { return screen->data()->notes.size() == 1; }));
  EXPECT_TRUE(blocksText(screen).contains("Notes · 1"));

  click(findByName(screen->fileList()->leadingWidget(), "category-edit-folders"));
  auto* marking = l.waitForTop<MarkFoldersScreen>();
  ASSERT_TRUE(marking);
  EXPECT_TRUE(findByText(marking, "Folders in this category"));
  // The page opens with the existing folder rule already ticked. The next tap therefore adds
  // Letters beside Papers and does not replace it.
  EXPECT_EQ(marking->marks(), FolderMarks({QStringLiteral("Papers")}));
  marking->tree()->tap(marking->tree()->rowOf(QStringLiteral("Letters")));
  click(marking->useButton());
  // One file from each folder. A second folder rule was added for the second one, as the next
  // check shows.
  ASSERT_TRUE(waitUntil([&] { return screen->data()->files.size() == 2; }));
  EXPECT_EQ(screen->data()->summary.folderRules.size(), 2);
}

TEST(FileLineSubtitle, JoinsTheExtensionThePagesAndTheWaitingMark) {
  // The members with defaults come last, so a case names only what differs from a readable pdf
  // that is in its folder.
  struct Case {
    std::optional<qint64> pages;
    QString status;
    QString expected;
    QString ext = QStringLiteral("pdf");
    bool quickFailed = false;
    bool missing = false;
  };
  // Zero pages and no count at all both leave the page part out. Thousands are set apart with
  // dots, 1234567 as 1.234.567. A single page is counted for pdf and png but not for txt, odt or
  // epub.
  const QList<Case> cases{
      {std::nullopt, "indexed", "pdf"},
      {0, "indexed", "pdf"},
      {1, "indexed", "pdf · 1 p"},
      {999, "indexed", "pdf · 999 p"},
      {1000, "indexed", "pdf · 1.000 p"},
      {1234567, "indexed", "pdf · 1.234.567 p"},
      {std::nullopt, "pending", "pdf · not yet indexed"},
      {12, "pending", "pdf · 12 p · not yet indexed"},
      // A file read as one page that is the whole file has no pages to count.
      {1, "indexed", "txt", QStringLiteral("txt")},
      {1, "passA", "odt", QStringLiteral("odt")},
      {1, "indexed", "epub", QStringLiteral("epub")},
      {1, "indexed", "png · 1 p", QStringLiteral("png")},
      // A pending file whose read failed for good is not waiting; a gone one is gone.
      {std::nullopt, "pending", "pdf · could not be read", QStringLiteral("pdf"), true},
      {std::nullopt, "pending", "pdf · not in its folder", QStringLiteral("pdf"), false, true},
      {3, "indexed", "pdf · 3 p · not in its folder", QStringLiteral("pdf"), false, true},
  };
  for (const Case& c : cases) {
    FileLine line;
    line.ext = c.ext;
    line.pageCount = c.pages;
    line.indexStatus = c.status;
    line.quickFailed = c.quickFailed;
    line.missing = c.missing;
    // The -1 appears only in the failure message, where it stands for a case without a page count.
    EXPECT_EQ(fileLineSubtitle(line), c.expected) << c.pages.value_or(-1) << " " << c.status.toStdString();
  }
}

}  // namespace
}  // namespace cartolan
