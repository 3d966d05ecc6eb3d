// The note and file pickers: which rows they offer, and what a choice gives.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "data/note_repository.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/navigator.h"
#include "ui/library/connect_pickers.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::FileSpec;
using test::LibraryFixture;
using test::pressKey;
using test::showScreen;
using test::Started;
using test::typeText;
using test::waitUntil;


// Members are built in this order and torn down in reverse, so the window with its pages goes
// before the library they read from, and navigator can be taken from a window that already exists.
// dialog() looks at the top page on each call and gives null when that page is not a picker.
struct Picking {
  LibraryFixture library;
  MainWindow window;
  Navigator* navigator = window.navigator();
  Picking() { showScreen(&window); }
  PickerDialog* dialog() const { return qobject_cast<PickerDialog*>(navigator->topPage()); }
};

TEST(PickNoteToConnect, ListsNotesOnNothingByTheirWords) {
  Picking p;
  NoteRepository notes = p.library.notes();
  const qint64 file = p.library.addFile({.name = QStringLiteral("Atlas.pdf")});
  notes.onFile(file, QStringLiteral("connected, never offered"));
  const qint64 blank = notes.standalone();
  // Moving the clock between notes gives them different times. The expected list runs from the
  // last written to the first: answer, lines, sealed, blank.
  p.library.clock.advance(1000);
  const qint64 sealed = notes.standalone();
  // Writes the sealed column straight into the row, with the current clock so the note keeps its
  // place in the order. The text is not real sealed data; the row needs just the fixed title and
  // the lock flag.
  p.library.db().execute("UPDATE note SET enc_text = 'sealed bytes', updated_at = ? WHERE id = ?",
                         p.library.clock.now(), sealed);
  p.library.clock.advance(1000);
  const qint64 lines = notes.standalone();
  // Holds each kind of break the title has to flatten: a leading and a trailing space, a bare
  // newline and a carriage return with newline. They come out as single spaces, or as nothing at
  // the ends.
  notes.edit(lines, QStringLiteral(" first line\nsecond\r\nthird "));
  p.library.clock.advance(1000);
  const qint64 answer = notes.aboutAnswer(QStringLiteral("Where was the ship built?"), QStringLiteral("In Leith\nI think"));

  const QList<PickerRow> expected = {
      {answer, QStringLiteral("Where was the ship built?"), QStringLiteral("In Leith I think"), false},
      {lines, QStringLiteral("first line second third"), std::nullopt, false},
      {sealed, QStringLiteral("Sealed note"), std::nullopt, true},
      {blank, QStringLiteral("Empty note"), std::nullopt, false},
  };
  const QList<PickerRow> rows = noteRowsToConnect(p.library.database());
  // Stops here on a different count, because the loop below indexes both lists by the same i.
  ASSERT_EQ(rows.size(), expected.size());
  for (qsizetype i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << "row " << i;

  // The task runs until it waits for the user, so the dialog is already on top when the next line
  // asks for it.
  Started<std::optional<qint64>> picking(pickNoteToConnect(&p.window, p.library.database()));
  ASSERT_NE(p.dialog(), nullptr);
  EXPECT_NE(findByText(p.dialog(), QStringLiteral("Connect an existing note")), nullptr);
  EXPECT_EQ(findByName(p.dialog(), "picker-search"), nullptr) << "the note picker has no search";
  // The lock is searched inside one row, not in the whole dialog, so the sealed note's lock cannot
  // be mistaken for one on the blank note.
  EXPECT_NE(findByName(findByName(p.dialog(), QStringLiteral("pick:%1").arg(sealed)), "pick-lock"), nullptr);
  EXPECT_EQ(findByName(findByName(p.dialog(), QStringLiteral("pick:%1").arg(blank)), "pick-lock"), nullptr);
  EXPECT_NE(findByText(p.dialog(), QStringLiteral("In Leith I think")), nullptr);
  click(findByName(p.dialog(), QStringLiteral("pick:%1").arg(answer)));
  ASSERT_TRUE(waitUntil([&] { return picking.done(); }));
  // Dereferencing value gives the task's own result, which is itself an optional: an id for a
  // choice, nullopt for none. It may be read once done() is true.
  EXPECT_EQ(*picking.value, answer);
}

TEST(PickNoteToConnect, SaysSoWhenEveryNoteIsConnectedAndCancelGivesNothing) {
  Picking p;
  // The single note in this library sits on a file, so the picker has no row to offer and shows
  // its sentence instead.
  p.library.notes().onFile(p.library.addFile({.name = QStringLiteral("Atlas.pdf")}), QStringLiteral("on a file"));
  Started<std::optional<qint64>> picking(pickNoteToConnect(&p.window, p.library.database()));
  ASSERT_NE(p.dialog(), nullptr);
  EXPECT_NE(findByText(p.dialog(), QStringLiteral("Every note you have is already connected to something. A note "
                                                  "written on its own would appear here.")),
            nullptr);
  click(findByText(p.dialog(), QStringLiteral("Cancel")));
  ASSERT_TRUE(waitUntil([&] { return picking.done(); }));
  EXPECT_EQ(*picking.value, std::nullopt);
}

TEST(FileRowsToConnect, FindsPresentFilesByAnyPartOfTheirName) {
  LibraryFixture library;
  const qint64 invoice = library.addFile({.name = QStringLiteral("tax-invoice.pdf")});
  const qint64 abc = library.addFile({.name = QStringLiteral("abc.txt")});
  const qint64 percent = library.addFile({.name = QStringLiteral("100% done.txt")});
  // Its name contains "invoice" too, so the searches below would return two ids if absent files
  // were not left out.
  library.addFile({.name = QStringLiteral("old invoice.pdf"), .present = false});
  library.db().execute("UPDATE file SET display_name = '' WHERE id = ?", abc);

  auto ids = [&](const QString& typed) {
    QList<qint64> found;
    for (const PickerRow& row : fileRowsToConnect(library.db(), typed)) found << row.id;
    return found;
  };
  // "0%d" finds "100% done.txt" although a space stands between the "%" and the "d", which a
  // literal match would miss. "t_x" finds the "tax" of "tax-invoice.pdf"; the "txt" ending of the
  // other file does not fit it.
  const std::pair<QString, QList<qint64>> cases[] = {
      {QStringLiteral("INV"), {invoice}},       // any ASCII case, anywhere in the name
      {QStringLiteral("  invoice "), {invoice}},
      {QStringLiteral("nothing like it"), {}},
      {QStringLiteral("0%d"), {percent}},       // "%" keeps its pattern meaning
      {QStringLiteral("t_x"), {invoice}},       // and so does "_"
  };
  for (const auto& [typed, expected] : cases) EXPECT_EQ(ids(typed), expected) << typed.toStdString();
  // Text of nothing but spaces counts as no search, so the files that are present all come back.
  const QList<PickerRow> all = fileRowsToConnect(library.db(), QStringLiteral("   "));
  ASSERT_EQ(all.size(), 3) << "never the absent file";
  // The order does not follow the shown titles: "Untitled" stands before "100% done.txt", where
  // sorting by title would put the digit first.
  EXPECT_EQ(all[0].title, QStringLiteral("Untitled")) << "a file without a display name";
  EXPECT_EQ(all[1].title, QStringLiteral("100% done.txt"));
  EXPECT_EQ(all[2].title, QStringLiteral("tax-invoice.pdf"));
}

TEST(PickFileToConnect, ShowsTheFirst200UntilTheUserTypesAndGivesTheChoice) {
  Picking p;
  // Padding to three digits makes name order equal number order, so the first 200 of these 210
  // files run from "scan 000.txt" to "scan 199.txt".
  for (int i = 0; i < 210; ++i) p.library.addFile({.name = QStringLiteral("scan %1.txt").arg(i, 3, 10, QLatin1Char('0'))});
  // Sorts after the scans and so lies beyond the first 200 rows; typing is what brings it into the
  // list.
  const qint64 invoice = p.library.addFile({.name = QStringLiteral("tax-invoice.pdf")});

  Started<std::optional<qint64>> picking(pickFileToConnect(&p.window, p.library.database()));
  PickerDialog* dialog = p.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_NE(findByText(dialog, QStringLiteral("Connect to a document")), nullptr);
  ASSERT_EQ(dialog->rows().size(), 200);
  EXPECT_EQ(dialog->rows().front().title, QStringLiteral("scan 000.txt"));
  EXPECT_EQ(dialog->rows().back().title, QStringLiteral("scan 199.txt"));

  auto* search = findByName<QLineEdit>(dialog, "picker-search");
  ASSERT_NE(search, nullptr);
  EXPECT_TRUE(search->hasFocus());
  typeText(search, QStringLiteral("zz"));
  EXPECT_NE(findByText(dialog, QStringLiteral("No document here matches that.")), nullptr);
  // Typing adds to what the field holds. Without clearing it the search would be "zzINV" and match
  // nothing.
  search->clear();
  typeText(search, QStringLiteral("INV"));
  ASSERT_EQ(dialog->rows().size(), 1);
  // The dialog's row list is already down to one, but the click needs the row's widget to exist
  // and be visible, so wait for that.
  ASSERT_TRUE(waitUntil([&] {
    QWidget* row = findByName(dialog, QStringLiteral("pick:%1").arg(invoice));
    return row && row->isVisible();
  }));
  click(findByName(dialog, QStringLiteral("pick:%1").arg(invoice)));
  ASSERT_TRUE(waitUntil([&] { return picking.done(); }));
  EXPECT_EQ(*picking.value, invoice);

  // Escape closes it with no choice.
  Started<std::optional<qint64>> again(pickFileToConnect(&p.window, p.library.database()));
  // Asks for the dialog again: the earlier pointer belongs to the picker that closed with the
  // first choice.
  pressKey(findByName(p.dialog(), "picker-search"), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return again.done(); }));
  EXPECT_EQ(*again.value, std::nullopt);
}

}  // namespace
}  // namespace cartolan
