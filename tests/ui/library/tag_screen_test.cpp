// The Tags tab and a tag's page over a real library in a real window: the
// order of the tags, "New tag", the page's files, taking a tag off a file
// through the tag picker, renaming onto another tag's name, deleting, and
// search inside the tag.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/settings_repository.h"
#include "data/sqlite/transaction.h"
#include "data/tag_repository.h"
#include "support/group_screen_fixture.h"
#include "support/library_fixture.h"
#include "support/screen_kit.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/name_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/file_row.h"
#include "ui/library/group_list.h"
#include "ui/library/sort_button.h"
#include "ui/library/tag_picker.h"
#include "ui/library/tag_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::LibraryFixture;
using test::pickSort;
using test::visibleTextOf;
using test::visibleTexts;
using test::waitUntil;

using TabPage = test::GroupTabPage<TagsView>;

// Adds to the shared group screens what the tag tests need. Each test builds its own, so the
// totals read by SQL, such as the one tag left after a delete, count only what that test put in.
struct Library : test::GroupScreens<TagsView, TagScreen> {
  Library() : GroupScreens(QStringLiteral("tag")) {}

  // With present false the file has a record but counts as gone: a tag on it keeps its link, yet
  // the file is left out of the tag's total.
  qint64 file(const QString& name, bool present = true) {
    return library.addFile({.name = name, .dir = QStringLiteral("A"), .present = present});
  }
  // This hides the base's openTab, so the call has to name GroupScreens; a plain openTab(false)
  // would find only this one, which takes no argument.
  TagsView* openTab() { return GroupScreens::openTab(false); }
};

// Joins title and count into one string per row, such as "urgent · 1 file", so that a single
// comparison checks the order, the names and the counts.
QStringList rowsOf(const TagsView& view) {
  QStringList rows;
  for (const GroupRow& row : view.list()->rows()) rows << row.title + " · " + row.subtitle;
  return rows;
}

TEST(TagsView, OrdersTagsByNameOrByFilesAndShowsTheSortButtonFromTwo) {
  Library l;
  const qint64 a = l.file(QStringLiteral("a.txt"));
  const qint64 b = l.file(QStringLiteral("b.txt"));
  const qint64 gone = l.file(QStringLiteral("gone.txt"), false);
  l.library.addTag(QStringLiteral("urgent"), {a});
  {
    // Built directly, without a navigator page, and in a block of its own so that it is gone
    // before more tags are added. With a single tag there is nothing to order, hence no button.
    TagsView view(l.library.database(), nullptr, nullptr, false);
    EXPECT_EQ(view.sortButton(), nullptr);
    EXPECT_EQ(rowsOf(view), QStringList({"urgent · 1 file"}));
  }
  l.library.addTag(QStringLiteral("Archive"), {gone});
  l.library.addTag(QStringLiteral("Übersicht"), {a, b});
  l.library.addTag(QStringLiteral("books"), {a, b});

  TagsView* view = l.openTab();
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->sortButton());
  // "Übersicht" comes last because Ü is not treated as U; if it were, it would stand before
  // "urgent", as b comes before r.
  EXPECT_EQ(rowsOf(*view), QStringList({"Archive · 0 files", "books · 2 files", "urgent · 1 file", "Übersicht · 2 files"}));
  pickSort(view->sortButton(), "Files · most");
  ASSERT_TRUE(waitUntil([&] { return view->sort() == GroupSort::files; }));
  // The counts run 2, 2, 1, 0, and the tie between the two tags with 2 files is settled by name,
  // with "books" first.
  EXPECT_EQ(rowsOf(*view), QStringList({"books · 2 files", "Übersicht · 2 files", "urgent · 1 file", "Archive · 0 files"}));
  // The choice is stored as field and direction. The second view below is given no order, so it
  // can only match by reading this setting.
  EXPECT_EQ(SettingsRepository(l.db()).text("sort.tagList"), "files:desc");
  TagsView again(l.library.database(), nullptr, nullptr, false);
  EXPECT_EQ(rowsOf(again), rowsOf(*view)) << "a new tab starts in the remembered order";

  // A tag only on files that are gone reads 0 files, and its page is empty.
  view->list()->open(3);
  // Rows count from 0 in the order now shown, so row 3 is "Archive"; in the name order it would
  // have been "Übersicht".
  auto* page = l.waitForTop<TagScreen>();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->appBar()->title(), "Archive");
  EXPECT_EQ(visibleTextOf(findByName(page->fileList()->leadingWidget(), "tag-no-files")),
            "Nothing carries this tag yet. Press and hold a file to put it on.");
  EXPECT_EQ(visibleTextOf(findByName(page->fileList()->leadingWidget(), "tag-files-heading")), "Files · 0");
}

TEST(TagsView, NewTagWithAnExistingNameInOtherLettersMakesNone) {
  Library l;
  TagsView* view = l.openTab();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->emptyState()->isVisibleTo(view));
  EXPECT_TRUE(findByText(view, "A tag is a label you put on files yourself — anything you want to gather that a folder "
                               "does not."));
  EXPECT_TRUE(findByText(view, "Press and hold a file to tag it."));
  // The first entry makes the tag with its trailing space trimmed, the second matches it
  // regardless of case, and the third is blank once trimmed. That leaves one tag, in the spelling
  // typed first.
  for (const QString& typed : {QStringLiteral("To Read "), QStringLiteral("to read"), QStringLiteral("   ")}) {
    click(view->newButton());
    auto* dialog = l.waitForTop<PromptDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-title")), "New tag");
    dialog->field()->setText(typed);
    click(findByName(dialog, "name-save"));
    // The dialog closes for a refused name as well, so the tab being on top again says nothing
    // about the outcome; the count after the loop does.
    ASSERT_TRUE(waitUntil([&] { return dynamic_cast<TabPage*>(l.navigator->topPage()) != nullptr; }));
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(l.count("SELECT count(*) FROM tag"), 1);
  EXPECT_EQ(rowsOf(*view), QStringList({"To Read · 0 files"}));
}

TEST(TagScreen, DeletingSaysWhatItIsTakenOffAndKeepItChangesNothing) {
  Library l;
  // 2,500 present files in one transaction (no files on disk: the page only lists them).
  const qint64 many = l.library.addTag(QStringLiteral("scans"));
  // One transaction spares a commit for each of the 2,500 inserts, and Immediate takes SQLite's
  // write lock at the start instead of at the first write.
  sqlite::inTransaction(l.db(), sqlite::Transaction::Kind::Immediate, [&] {
    sqlite::Statement insert = l.db().prepare(
        "INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status)"
        " VALUES (1, ?, ?, 'S', ?, ?, 'pdf', 1, 1, 1, 1, 'indexed')");
    for (int i = 0; i < 2500; ++i) {
      // Padding to four digits, from "scan 0000.pdf" to "scan 2499.pdf", keeps the names distinct
      // and makes name order the same as number order.
      const QString name = QStringLiteral("scan %1.pdf").arg(i, 4, 10, QLatin1Char('0'));
      insert.bindAll(QStringLiteral("file:///S/") + name, QStringLiteral("S/") + name, name, name);
      insert.execute();
      // The statement is prepared once and reused; SQLite accepts new bindings only after a reset.
      insert.reset();
    }
    // Selecting from the whole file table is enough because these are the only files in this
    // library, so the tag gets exactly 2,500 links.
    l.db().execute("INSERT INTO file_tag (file_id, tag_id) SELECT id, ? FROM file", many);
  });
  const qint64 none = l.library.addTag(QStringLiteral("empty"));

  TagScreen* page = l.openPage(none);
  ASSERT_TRUE(page);
  // This only asks; the tag goes when the dialog's Delete is pressed. A tag on no files gets its
  // own sentence instead of a count of 0.
  page->confirmDelete();
  auto* dialog = l.waitForTop<MessageDialog>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-text")), "Nothing carries it.");
  click(findByText<QPushButton>(dialog, "Keep it"));
  ASSERT_TRUE(waitUntil([&] { return l.navigator->topPage() == page; }));
  EXPECT_EQ(l.count("SELECT count(*) FROM tag"), 2);

  page = l.openPage(many);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->files().size(), 2500);
  // Counts are grouped with a dot, here and in the dialog, so 2500 reads "2.500".
  EXPECT_EQ(visibleTextOf(findByName(page->fileList()->leadingWidget(), "tag-files-heading")), "Files · 2.500");
  page->confirmDelete();
  dialog = l.waitForTop<MessageDialog>();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-title")), "Delete “scans”?");
  EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-text")),
            "It will be taken off 2.500 files. The files themselves are not touched.");
  click(findByText<QPushButton>(dialog, "Delete"));
  // The old pointer is only compared, never followed, since the page may be destroyed once its tag
  // is deleted.
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<TagScreen*>(l.navigator->topPage()) != page; }));
  EXPECT_EQ(l.count("SELECT count(*) FROM tag"), 1);
  EXPECT_EQ(l.count("SELECT count(*) FROM file_tag"), 0);
  EXPECT_EQ(l.count("SELECT count(*) FROM file"), 2500) << "the files themselves are not touched";
}

TEST(TagScreen, HoldingAFileAndUntickingTheTagTakesItOffThePage) {
  Library l;
  const qint64 a = l.file(QStringLiteral("a.txt"));
  const qint64 b = l.file(QStringLiteral("b.txt"));
  const qint64 tag = l.library.addTag(QStringLiteral("to read"), {a, b});
  TagScreen* page = l.openPage(tag);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->files().size(), 2);
  EXPECT_TRUE(findByName<SortButton>(page->fileList()->leadingWidget(), "sort-button"));
  // Row 0 is a.txt, which is why b.txt must be the one left at the end.
  page->fileList()->rows()->rowAt(0)->onLongPress();
  auto* sheet = l.waitForTop<TagPickerSheet>();
  ASSERT_TRUE(sheet);
  auto* tick = findByName<QCheckBox>(sheet, QStringLiteral("tag:%1").arg(tag));
  ASSERT_TRUE(tick);
  click(tick);
  // The tick is written to the database while the sheet is still open; the page's own list lags
  // behind until the sheet closes.
  ASSERT_TRUE(waitUntil([&] { return l.count("SELECT count(*) FROM file_tag") == 1; }));
  EXPECT_EQ(page->files().size(), 2) << "the page reads again when the sheet closes";
  l.navigator->maybePop();
  ASSERT_TRUE(waitUntil([&] { return page->files().size() == 1; }));
  EXPECT_EQ(page->files().first().id, b);
  // The button was there with two files and goes with the second, the same threshold as for the
  // list of tags.
  EXPECT_EQ(findByName<SortButton>(page->fileList()->leadingWidget(), "sort-button"), nullptr);
}

TEST(TagScreen, RenamingOntoAnotherTagsNameSaysSoAndKeepsTheOldName) {
  Library l;
  const qint64 tag = l.library.addTag(QStringLiteral("drafts"));
  l.library.addTag(QStringLiteral("Final"));
  TagScreen* page = l.openPage(tag);
  ASSERT_TRUE(page);
  // A failed ASSERT in here leaves only the lambda, not the test. The dialog closes whether or not
  // the name was taken, so each caller checks the outcome itself.
  const auto rename = [&](const QString& typed) {
    page->rename();
    auto* dialog = l.waitForTop<PromptDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(visibleTextOf(findByName(dialog, "dialog-title")), "Rename tag");
    dialog->field()->setText(typed);
    click(findByName(dialog, "name-save"));
    ASSERT_TRUE(waitUntil([&] { return l.navigator->topPage() == page; }));
    QCoreApplication::processEvents();
  };
  // The spaces are trimmed before the comparison, so this collides with "Final", and the message
  // quotes the trimmed name.
  rename(QStringLiteral(" Final "));
  ASSERT_TRUE(waitUntil([&] { return l.snack() == "There is already a tag called “Final”."; })) << l.snack()->toStdString();
  EXPECT_EQ(page->appBar()->title(), "drafts");
  EXPECT_EQ(TagRepository(l.db()).byId(tag)->name, "drafts");
  rename(QStringLiteral("Drafts 2"));
  ASSERT_TRUE(waitUntil([&] { return page->appBar()->title() == "Drafts 2"; }));

  // Search inside: an empty question in keyword mode, scoped to the tag alone.
  click(findByName(page, "tag-search"));
  auto* search = l.waitForTop<SearchScreen>();
  ASSERT_TRUE(search);
  EXPECT_EQ(search->arguments().query, "");
  EXPECT_EQ(search->arguments().mode, SearchMode::keyword);
  ASSERT_EQ(search->arguments().scopeChoice.tags().size(), 1u);
  EXPECT_EQ(search->arguments().scopeChoice.tags()[0]->id(), tag);
  EXPECT_TRUE(search->arguments().scopeChoice.categories().empty());

  // Gone meanwhile: the next re-read shows only "Tag not found".
  l.navigator->pop();
  // Deleted through the repository, behind the page's back, so the page learns of it only from the
  // reload that follows.
  TagRepository(l.db()).deleteTag(tag);
  page->reload();
  // isVisibleTo asks whether the bar would show if the page did, so the answer does not depend on
  // the page being on screen at this moment.
  EXPECT_FALSE(page->appBar()->isVisibleTo(page));
  EXPECT_EQ(visibleTextOf(findByName(page, "tag-not-found")), "Tag not found");
  EXPECT_TRUE(findByName(page, "tag-not-found")->isVisibleTo(page));
}

}  // namespace
}  // namespace cartolan
