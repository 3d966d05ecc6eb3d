// The note editor, new notes on files and categories, and a note's row: what
// is stored for what the user typed, formatted, pasted or left alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <memory>

#include "data/note_repository.h"
#include "model/rich_note.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/anchored_note_row.h"
#include "ui/library/note_editor_screen.h"
#include "ui/library/note_writing.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::LibraryFixture;
using test::pressKey;
using test::showScreen;
using test::Started;
using test::typeText;
using test::visibleTexts;
using test::waitUntil;

// A window over a real library, with a page to open the editor from.
struct Editing {
  // The order of these members matters. The navigator pointer is read from the window, so the
  // window must be built first, and the library is declared before the window so that it outlives
  // it.
  LibraryFixture library;
  MainWindow window;
  Navigator* navigator = window.navigator();
  Page* from = nullptr;

  // Opens an empty page on the navigator before any test starts. It is the page the editor is
  // opened from, and the one that must be on top again once the editor has closed.
  Editing() {
    navigator->open(Route::page(QStringLiteral("file"), [] { return new Page; }));
    from = navigator->topPage();
    showScreen(&window);
  }

  // Looks the top page up on each call and gives null when that page is no note editor, so tests
  // also use it to ask whether the editor is open.
  NoteEditorScreen* editor() const { return qobject_cast<NoteEditorScreen*>(navigator->topPage()); }
  // The widget that takes the keys: the rich editor if there is one, else the plain one. An editor
  // must be open, since its pointer is used unchecked. The casts give both branches of the
  // conditional the same type.
  QWidget* typing() const {
    NoteEditorScreen* e = editor();
    return e->richEditor() ? static_cast<QWidget*>(e->richEditor()) : static_cast<QWidget*>(e->plainEditor());
  }
  QList<Note> fileNotes(qint64 fileId) { return library.notes().onFileId(fileId); }
};


// What the user does in a new note's editor, and what is stored.
struct NewNoteCase {
  // Names the case in the trace of a failed check.
  const char* name;
  std::function<void(Editing&)> act;  // what the user does in the editor
  std::optional<QString> stored;      // none: nothing is stored
};

// Each case gets its own library and window, so no note is left over from the case before. The
// task's result and the stored rows must agree: true with exactly one note, or false with none.
TEST(WriteNoteOnFile, StoresANewNoteOnlyWhenItHasVisibleWords) {
  const QList<NewNoteCase> cases = {
      {"plain words", [](Editing& e) { typeText(e.typing(), QStringLiteral("abc")); click(findByName(e.editor(), "note-done")); },
       QStringLiteral("abc")},
      {"empty", [](Editing& e) { click(findByName(e.editor(), "note-done")); }, std::nullopt},
      {"spaces and breaks",
       [](Editing& e) {
         // Three spaces, a break and a space are not an empty text, yet they hold no visible word,
         // so nothing is stored.
         typeText(e.typing(), QStringLiteral("   "));
         pressKey(e.typing(), Qt::Key_Return);
         typeText(e.typing(), QStringLiteral(" "));
         click(findByName(e.editor(), "note-done"));
       },
       std::nullopt},
      {"last line empty",
       [](Editing& e) {
         // The break after "abc" is kept, so the text is not trimmed before it is stored. Escape
         // stores the note just as the done button does.
         typeText(e.typing(), QStringLiteral("abc"));
         pressKey(e.typing(), Qt::Key_Return);
         pressKey(e.typing(), Qt::Key_Escape);
       },
       QStringLiteral("abc\n")},
      {"no-break space",
       [](Editing& e) {
         // Inserted through the cursor as the exact character. Reading the editor back with
         // toPlainText would give an ordinary space, so the stored text shows that the character
         // itself survives.
         e.editor()->richEditor()->textCursor().insertText(QStringLiteral("a\u00a0b"));
         click(findByName(e.editor(), "note-done"));
       },
       QStringLiteral("a\u00a0b")},
      {"soft line break", [](Editing& e) {
         typeText(e.typing(), QStringLiteral("a"));
         // Shift+Return puts a line separator in the same block instead of starting a new one; the
         // stored text has a plain "\n" in its place.
         pressKey(e.typing(), Qt::Key_Return, Qt::ShiftModifier);
         typeText(e.typing(), QStringLiteral("b"));
         // The back button is sent to the native window, not to the editor's widget, so the press
         // has to find its own way to the open page. Leaving this way stores the note too.
         QTest::mouseClick(e.window.windowHandle(), Qt::BackButton, Qt::NoModifier, e.window.rect().center());
       },
       QStringLiteral("a\nb")},
      {"deleted",
       [](Editing& e) {
         typeText(e.typing(), QStringLiteral("abc"));
         // Delete wins over the words already typed: a new note that is deleted never reaches the
         // library.
         click(findByName(e.editor(), "note-delete"));
       },
       std::nullopt},
      {"abandoned",
       [](Editing& e) {
         typeText(e.typing(), QStringLiteral("abc"));
         // Takes the editor's route away without going through any of its own ways out. The
         // waiting task must still finish, with false, and must not store the typed words.
         e.navigator->remove(e.navigator->top());
       },
       std::nullopt},
  };
  for (const NewNoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Editing e;
    const qint64 file = e.library.addFile({.name = QStringLiteral("Atlas.pdf")});
    // The task opens the editor and then waits for it to close, so the editor can be checked right
    // after the start. The 12 is the page number that the stored note must carry.
    Started<bool> writing(writeNoteOnFile(e.from, e.library.database(), file, 12));
    ASSERT_NE(e.editor(), nullptr);
    // A missing title is compared as an empty string, so it fails the check instead of passing
    // null to visibleTextOf.
    EXPECT_EQ(findByName(e.editor(), "note-title") ? test::visibleTextOf(findByName(e.editor(), "note-title")) : "",
              QStringLiteral("New note"));
    c.act(e);
    ASSERT_TRUE(waitUntil([&] { return writing.done(); }));
    EXPECT_EQ(*writing.value, c.stored.has_value());
    const QList<Note> notes = e.fileNotes(file);
    if (!c.stored) {
      EXPECT_TRUE(notes.isEmpty());
      continue;
    }
    ASSERT_EQ(notes.size(), 1);
    // Words without formatting are stored as they are, not wrapped in the JSON of a rich note.
    EXPECT_EQ(notes[0].text, *c.stored);
    EXPECT_EQ(notes[0].pageNo, 12);
    EXPECT_EQ(e.navigator->topPage(), e.from);
  }
}

TEST(WriteNoteOnCategory, OneBoldWordStoresTheRichForm) {
  Editing e;
  const qint64 category = e.library.addCategory(QStringLiteral("Maps"));
  Started<bool> writing(writeNoteOnCategory(e.from, category, e.library.database()));
  QTextEdit* words = e.editor()->richEditor();
  ASSERT_NE(words, nullptr);
  typeText(words, QStringLiteral("a bold word"));
  QTextCursor cursor = words->textCursor();
  // In "a bold word" positions 2 to 6 enclose "bold". textCursor() returns a copy, so the
  // selection takes effect only once it is set back on the editor.
  cursor.setPosition(2);
  cursor.setPosition(6, QTextCursor::KeepAnchor);
  words->setTextCursor(cursor);
  click(findByName(e.editor(), "note-bold"));
  // The button must show the state of the selected words after the click, not merely have reacted
  // to it.
  EXPECT_TRUE(findByName<QToolButton>(e.editor(), "note-bold")->isChecked());
  ASSERT_NE(SnackBarHost::maybeOf(e.editor()), nullptr);
  EXPECT_EQ(SnackBarHost::maybeOf(e.editor())->currentText(), std::nullopt) << "the click reported no failure";
  click(findByName(e.editor(), "note-done"));
  ASSERT_TRUE(waitUntil([&] { return writing.done(); }));
  EXPECT_TRUE(*writing.value);
  const QList<Note> notes = e.library.notes().onCategoryId(category);
  ASSERT_EQ(notes.size(), 1);
  // One formatted word is enough to change the stored form to JSON with a delta and the bare words
  // beside it. The delta ends in a break, "plain" does not.
  EXPECT_EQ(notes[0].text,
            QStringLiteral(R"({"cartolan_note":1,"delta":[{"insert":"a "},{"insert":"bold","attributes":{"bold":true}},)"
                           R"({"insert":" word\n"}],"plain":"a bold word"})"));
}

// A row over a stored note, in the window's page.
struct RowOver {
  // Holds the library's window by reference, so the Editing must outlive this. The row's callback
  // captures this object's address, so it must neither be copied nor moved while the row can still
  // report a change.
  Editing& e;
  qint64 id;
  int changes = 0;
  AnchoredNoteRow* row;

  RowOver(Editing& editing, qint64 noteId) : e(editing), id(noteId) {
    // note() reads the library through e and id, so both must be set before the row is built; the
    // initialiser list sees to that. The row gets a copy of the note as it is stored at this
    // moment.
    row = new AnchoredNoteRow(e.library.database(), note(), [this] { ++changes; }, e.from);
    // No layout places the row on the bare page, so it gets a size by hand for the clicks to land
    // on.
    row->setGeometry(0, 0, 400, 80);
    row->show();
  }
  // Reads from the library on every call, so a test sees what is stored now and not what the row
  // was given. An id that is no longer stored gives a default Note with an empty text.
  Note note() {
    for (const Note& n : e.library.notes().all())
      if (n.id == id) return n;
    return {};
  }
};

const QString kForeign = QStringLiteral(
    R"({"cartolan_note":1,"delta":[{"insert":"red","attributes":{"color":"#e60000"}},{"insert":" words"},)"
    R"({"insert":"\n","attributes":{"header":1}},{"insert":{"image":"https://example.org/p.png"}},)"
    R"({"insert":"\n"}],"plain":"red words\n\ufffc"})");

TEST(AnchoredNoteRow, AnEditKeepsAnotherDevicesFormattingAndAnUnchangedNoteWritesNothing) {
  Editing e;
  const qint64 file = e.library.addFile({.name = QStringLiteral("Atlas.pdf")});
  const qint64 id = e.library.notes().onFile(file, kForeign);
  RowOver over(e, id);
  // Kept from before the first opening, to show that closing without a change does not touch the
  // time stamp either.
  const qint64 updated = over.note().updatedAt;

  // Opened and closed unchanged: nothing is written, and the owner reads again.
  click(over.row);
  ASSERT_NE(e.editor(), nullptr);
  EXPECT_EQ(test::visibleTextOf(findByName(e.editor(), "note-title")), QStringLiteral("Note"));
  pressKey(e.typing(), Qt::Key_Escape);
  // The callback runs although nothing was written, so the count tells that the editor was closed,
  // not that the note changed.
  ASSERT_TRUE(waitUntil([&] { return over.changes == 1; }));
  EXPECT_EQ(over.note().text, kForeign);
  EXPECT_EQ(over.note().updatedAt, updated);

  // One word changed: the colour, the heading and the image stay.
  e.library.clock.advance(60'000);
  click(over.row);
  QTextEdit* words = e.editor()->richEditor();
  QTextCursor cursor = words->textCursor();
  // Position 4 is just after "red ", so typing "more " gives "red more words". The character
  // before the cursor is the plain space, so the new word does not take the colour of "red".
  cursor.setPosition(4);
  words->setTextCursor(cursor);
  typeText(words, QStringLiteral("more "));
  click(findByName(e.editor(), "note-done"));
  ASSERT_TRUE(waitUntil([&] { return over.changes == 2; }));
  // The new word has joined the plain run, while the header, the image and the colour stand where
  // they were. Here "plain" holds the real U+FFFC character, spliced in between the raw strings,
  // because the body has been written anew.
  EXPECT_EQ(over.note().text.toStdString(),
            QStringLiteral(
                R"({"cartolan_note":1,"delta":[{"insert":"red","attributes":{"color":"#e60000"}},{"insert":" more words"},)"
                R"({"insert":"\n","attributes":{"header":1}},{"insert":{"image":"https://example.org/p.png"}},)"
                R"({"insert":"\n"}],"plain":"red more words\n)" u"\ufffc" R"("})").toStdString());
}

TEST(AnchoredNoteRow, AnUnreadableDeltaOpensAsItsWordsAndDoneStoresThem) {
  Editing e;
  const qint64 file = e.library.addFile({.name = QStringLiteral("Atlas.pdf")});
  // The body is sound JSON of the known version, but its delta holds a retain, which fillFromDelta
  // refuses. Only the "plain" words are left to show.
  const qint64 id = e.library.notes().onFile(
      file, QStringLiteral(R"({"cartolan_note":1,"delta":[{"retain":4}],"plain":"kept words"})"));
  RowOver over(e, id);
  click(over.row);
  // Unlike a note of a newer version, this one stays editable in the rich editor.
  ASSERT_TRUE(e.editor()->isRichMode());
  EXPECT_EQ(e.editor()->richEditor()->toPlainText(), QStringLiteral("kept words"));
  click(findByName(e.editor(), "note-done"));
  ASSERT_TRUE(waitUntil([&] { return over.changes == 1; }));
  // Nothing was typed, yet done replaces the unreadable body with the bare words. This differs
  // from a readable note, which is left as it is when closed unchanged.
  EXPECT_EQ(over.note().text, QStringLiteral("kept words"));
}

// Emptying and deleting are different acts on a stored note. A new note without words is never
// stored, but one that already exists keeps its row with an empty text, and only the delete button
// removes it.
TEST(AnchoredNoteRow, DeleteDeletesAndAnEmptiedNoteStays) {
  Editing e;
  const qint64 file = e.library.addFile({.name = QStringLiteral("Atlas.pdf")});
  const qint64 emptied = e.library.notes().onFile(file, QStringLiteral("gone soon"));
  const qint64 deleted = e.library.notes().onFile(file, QStringLiteral("delete me"));

  RowOver first(e, emptied);
  click(first.row);
  // Select all and Delete leave the editor without a single character, so the done button has an
  // empty text to store.
  e.editor()->richEditor()->selectAll();
  pressKey(e.typing(), Qt::Key_Delete);
  click(findByName(e.editor(), "note-done"));
  ASSERT_TRUE(waitUntil([&] { return first.changes == 1; }));
  EXPECT_EQ(first.note().text, QString());

  RowOver second(e, deleted);
  click(second.row);
  click(findByName(e.editor(), "note-delete"));
  ASSERT_TRUE(waitUntil([&] { return second.changes == 1; }));
  // The one note left is the emptied one. The count is needed because note() also gives an empty
  // text for an id that is gone.
  EXPECT_EQ(e.fileNotes(file).size(), 1);
}

// The owner's screen went while the editor was open: the edit is stored all
// the same, and no one is told.
TEST(AnchoredNoteRow, TheEditIsStoredWhenTheRowIsGone) {
  Editing e;
  const qint64 file = e.library.addFile({.name = QStringLiteral("Atlas.pdf")});
  const qint64 id = e.library.notes().onFile(file, QStringLiteral("old"));
  int changes = 0;
  // Built by hand rather than through RowOver, because the test deletes the row itself and the
  // counter has to live on after it.
  auto* row = new AnchoredNoteRow(e.library.database(), e.library.notes().onFileId(file)[0], [&] { ++changes; }, e.from);
  row->setGeometry(0, 0, 400, 80);
  row->show();
  click(row);
  // The cursor of a freshly opened editor is at the start, so the words become "new old".
  typeText(e.typing(), QStringLiteral("new "));
  // The row goes while the editor it opened is still on top, so the rest of the work must not
  // depend on the row being alive.
  delete row;
  click(findByName(e.editor(), "note-done"));
  // The library itself is polled, since no callback is expected that could signal the end.
  ASSERT_TRUE(waitUntil([&] { return e.library.notes().onFileId(file)[0].text == QStringLiteral("new old"); }));
  // Lets events that are already queued run first, so that a late callback would still be counted
  // by the check below.
  QTest::qWait(0);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(e.library.notes().onFileId(file)[0].id, id);
}

TEST(AnchoredNoteRow, ShowsItsWordsAndASealedOneCannotBeOpened) {
  Editing e;
  const qint64 file = e.library.addFile({.name = QStringLiteral("Atlas.pdf")});
  NoteRepository notes = e.library.notes();
  const qint64 paged = notes.onFile(file, QStringLiteral("  on the map  "), 4);
  const qint64 blank = notes.onFile(file, QStringLiteral("   "));
  const qint64 sealed = notes.onFile(file, QString());
  // The sealed state is written straight into the table. The text of this note stays empty like
  // that of a note without words, so the row has to tell the two apart by the encrypted column.
  e.library.db().execute("UPDATE note SET enc_text = 'sealed bytes' WHERE id = ?", sealed);

  RowOver pagedRow(e, paged);
  // The spaces around the stored words are dropped for display only; the note was stored with
  // them.
  EXPECT_EQ(test::visibleTextOf(findByName(pagedRow.row, "note-row-text")), QStringLiteral("on the map"));
  EXPECT_EQ(test::visibleTextOf(findByName(pagedRow.row, "note-row-page")), QStringLiteral("p. 4"));
  RowOver blankRow(e, blank);
  // A text of nothing but spaces counts as empty for the label, and without a page number the row
  // has no page label at all.
  EXPECT_EQ(test::visibleTextOf(findByName(blankRow.row, "note-row-text")), QStringLiteral("Empty note"));
  EXPECT_EQ(findByName(blankRow.row, "note-row-page"), nullptr);

  RowOver sealedRow(e, sealed);
  EXPECT_EQ(test::visibleTextOf(findByName(sealedRow.row, "note-row-text")),
            QStringLiteral("Sealed — this device does not have the sync key."));
  EXPECT_EQ(findByName(sealedRow.row, "note-row-icon")->accessibleName(), QStringLiteral("Sealed note"));
  // Neither the mouse nor the keyboard may open a sealed note. The short wait runs queued events,
  // so an editor opened late would be on top when the page is checked.
  click(sealedRow.row);
  pressKey(sealedRow.row, Qt::Key_Space);
  QTest::qWait(0);
  EXPECT_EQ(e.navigator->topPage(), e.from);
}

// A body of a newer version: read-only, and every way out gives no result.
TEST(NoteEditorScreen, ANewerVersionsNoteIsReadOnlyAndClosesWithoutAResult) {
  // The delta inside would be readable, so it is the version number 2 alone that makes this note
  // read-only.
  const QString newer = QStringLiteral(R"({"cartolan_note":2,"delta":[{"insert":"x\n"}],"plain":"future words"})");
  const std::pair<const char*, std::function<void(Editing&)>> exits[] = {
      {"escape", [](Editing& e) { pressKey(e.typing(), Qt::Key_Escape); }},
      {"back arrow", [](Editing& e) { click(findByName(e.editor(), "note-done")); }},
      {"mouse back",
       [](Editing& e) {
         QTest::mouseClick(e.window.windowHandle(), Qt::BackButton, Qt::NoModifier, e.window.rect().center());
       }},
  };
  for (const auto& [name, leave] : exits) {
    SCOPED_TRACE(name);
    Editing e;
    // The last argument allows rich text; even so the editor falls back to the plain widget for
    // this body.
    Started<std::optional<NoteEditorResult>> editing(editNote(e.from, newer, QStringLiteral("Note"), true));
    NoteEditorScreen* editor = e.editor();
    ASSERT_TRUE(editor->isReadOnly());
    EXPECT_NE(findByText(editor,
                         QStringLiteral("This note was formatted by a newer version of Cartolan. Its words are here; "
                                        "editing it would flatten the formatting, so it is read-only until this device "
                                        "catches up.")),
              nullptr);
    // What would change the note is absent, not just disabled: there is neither a toolbar nor a
    // delete button. The words come from "plain", not from the delta.
    EXPECT_EQ(findByName(editor, "note-toolbar"), nullptr);
    EXPECT_EQ(findByName(editor, "note-delete"), nullptr);
    ASSERT_NE(editor->plainEditor(), nullptr);
    EXPECT_TRUE(editor->plainEditor()->isReadOnly());
    EXPECT_EQ(editor->plainEditor()->toPlainText(), QStringLiteral("future words"));
    leave(e);
    ASSERT_TRUE(waitUntil([&] { return editing.done(); }));
    // Two layers of optional meet here. The outer one is filled when the task is done, and the
    // inner one is empty because closing a read-only note gives no result for a caller to store.
    EXPECT_EQ(*editing.value, std::nullopt);
    EXPECT_EQ(e.navigator->topPage(), e.from);
  }
}

TEST(NoteEditorScreen, WhatOpensReadOnly) {
  // An opening brace is not enough to lock a note: "{not json at all" is ordinary text and can be
  // edited. The broken body above it starts like a rich note, so it is locked rather than treated
  // as typed words.
  const std::pair<QString, bool> cases[] = {
      {QStringLiteral(R"({"cartolan_note":2,"delta":[],"plain":"p"})"), true},
      {QStringLiteral(R"({"cartolan_note": 1, "delta": [)"), true},  // looks rich, is no JSON
      {QStringLiteral("{not json at all"), false},
      {QStringLiteral(R"({"cartolan_note":1,"delta":[{"insert":"a\n"}],"plain":"a"})"), false},
      {QStringLiteral("plain"), false},
  };
  for (const auto& [stored, readOnly] : cases) {
    // The mode is settled in the constructor, so these screens need neither a window nor a
    // navigator. With rich text allowed, a note is either read-only or in rich mode, never both.
    NoteEditorScreen rich(stored, QStringLiteral("Note"), true);
    EXPECT_EQ(rich.isReadOnly(), readOnly) << stored.toStdString();
    EXPECT_EQ(rich.isRichMode(), !readOnly) << stored.toStdString();
    // With rich text not allowed, the same five bodies all open for editing, even the one of a
    // newer version.
    NoteEditorScreen plain(stored, QStringLiteral("Note"), false);
    EXPECT_FALSE(plain.isReadOnly()) << "a plain editor is never read-only";
  }
  NoteEditorScreen words(QStringLiteral("{not json at all"), QStringLiteral("Note"), true);
  EXPECT_EQ(words.richEditor()->toPlainText(), QStringLiteral("{not json at all"));
}

TEST(NoteEditorScreen, TwoQuickEscapesPopTheEditorOnce) {
  Editing e;
  Started<std::optional<NoteEditorResult>> editing(editNote(e.from, QStringLiteral("x"), QStringLiteral("Note"), true));
  // Fetched once, before the first key: after that key the editor may no longer be the top page,
  // and typing() would have nothing to look in.
  QWidget* typing = e.typing();
  QTest::keyClick(typing, Qt::Key_Escape);
  QTest::keyClick(typing, Qt::Key_Escape);
  // The third key goes to whatever has the focus by now, or to the window if nothing has, so it
  // can reach the page below as a real key press would.
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &e.window, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return editing.done(); }));
  EXPECT_EQ(e.navigator->topPage(), e.from);
  // Depth 2 is the depth before the editor was opened. If a second Escape popped again, the page
  // under the editor would be lost with it.
  EXPECT_EQ(e.navigator->depth(), 2);
  // Closing an unchanged but editable note still gives a result that carries its text, unlike the
  // read-only note, which gives none.
  ASSERT_TRUE(editing.value->has_value());
  EXPECT_EQ((*editing.value)->text, QStringLiteral("x"));
}

// Escape closes the link dialog, not the editor under it; the link is kept.
TEST(NoteEditorScreen, LinksGoThroughTheirDialog) {
  Editing e;
  Started<std::optional<NoteEditorResult>> editing(editNote(e.from, QString(), QStringLiteral("New note"), true));
  QTextEdit* words = e.editor()->richEditor();
  typeText(words, QStringLiteral("see the map"));
  QTextCursor cursor = words->textCursor();
  // Positions 8 to 11 enclose "map" in "see the map"; the link dialog works on this selection.
  cursor.setPosition(8);
  cursor.setPosition(11, QTextCursor::KeepAnchor);
  words->setTextCursor(cursor);

  click(findByName(e.editor(), "note-link"));
  // The dialog is looked for under the navigator, as it does not belong to the editor's own
  // widgets, and it is waited for because it need not be there as soon as the click returns.
  ASSERT_TRUE(waitUntil([&] { return findByName(e.navigator, "link-address"); }));
  pressKey(findByName(e.navigator, "link-address"), Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return !findByName(e.navigator, "link-address"); }));
  ASSERT_NE(e.editor(), nullptr) << "the editor is still open";

  // The words are not selected again: the cancelled dialog must have left the selection as it was,
  // or the link would not land on "map".
  click(findByName(e.editor(), "note-link"));
  ASSERT_TRUE(waitUntil([&] { return findByName(e.navigator, "link-address"); }));
  typeText(findByName(e.navigator, "link-address"), QStringLiteral("https://example.org/map"));
  click(findByText(e.navigator, QStringLiteral("Apply")));
  // The done button is looked up through the top page, so the editor has to be on top again before
  // it can be clicked.
  ASSERT_TRUE(waitUntil([&] { return e.editor() != nullptr; }));
  click(findByName(e.editor(), "note-done"));
  ASSERT_TRUE(waitUntil([&] { return editing.done(); }));
  ASSERT_TRUE(editing.value->has_value());
  // The address is kept only as an attribute in the delta; "plain" holds just the words. The last
  // break stands alone because it does not share the link of "map".
  EXPECT_EQ((*editing.value)->text,
            QStringLiteral(R"({"cartolan_note":1,"delta":[{"insert":"see the "},)"
                           R"({"insert":"map","attributes":{"link":"https://example.org/map"}},{"insert":"\n"}],)"
                           R"("plain":"see the map"})"));
}

// Offers both forms of the same content, as a browser does, so the editor under test decides which
// one it takes. The clipboard takes ownership of the data, so it is not deleted here.
void pasteHtml(QWidget* into, const QString& html, const QString& text) {
  auto* data = new QMimeData;
  data->setHtml(html);
  data->setText(text);
  QApplication::clipboard()->setMimeData(data);
  pressKey(into, Qt::Key_V, Qt::ControlModifier);
}

TEST(NoteEditorScreen, PastesKeepOnlyWhatANoteCanHold) {
  const QString html = QStringLiteral(
      "<p><b><span style=\"color:#ff0000; font-size:30px\">Bold</span></b> and <a href=\"https://example.org\">"
      "linked</a> <img src=\"x.png\"></p>");
  {
    // A note kept with Vantorel stays plain text, with its notice.
    Editing e;
    Started<std::optional<NoteEditorResult>> editing(editNote(e.from, QString(), QStringLiteral("Note"), false));
    EXPECT_NE(findByText(e.editor(), QStringLiteral("Notes kept with Vantorel travel in the clear so they can be read "
                                                    "on the web, so they stay plain text.")),
              nullptr);
    EXPECT_EQ(findByName(e.editor(), "note-toolbar"), nullptr);
    pasteHtml(e.typing(), html, QStringLiteral("Bold and linked"));
    click(findByName(e.editor(), "note-done"));
    ASSERT_TRUE(waitUntil([&] { return editing.done(); }));
    // The plain editor takes the text form, so no trace of the markup is left.
    EXPECT_EQ((*editing.value)->text, QStringLiteral("Bold and linked"));
  }
  {
    // A rich note keeps bold and the link, and drops the colour, the size and the picture.
    Editing e;
    Started<std::optional<NoteEditorResult>> editing(editNote(e.from, QString(), QStringLiteral("New note"), true));
    pasteHtml(e.typing(), html, QStringLiteral("Bold and linked"));
    click(findByName(e.editor(), "note-done"));
    ASSERT_TRUE(waitUntil([&] { return editing.done(); }));
    // The picture goes but the space before it stays, hence the " \n" at the end of the delta and
    // the space that closes "plain". A result without a text is compared as an empty string, so it
    // fails the check instead of being read while empty.
    EXPECT_EQ((*editing.value)->text.value_or(QString()).toStdString(),
              QStringLiteral(R"({"cartolan_note":1,"delta":[{"insert":"Bold","attributes":{"bold":true}},)"
                             R"({"insert":" and "},{"insert":"linked","attributes":{"link":"https://example.org"}},)"
                             R"({"insert":" \n"}],"plain":"Bold and linked "})").toStdString());
  }
}

TEST(NoteEditorScreen, ToolbarFormatsLinesAndClearsFormatting) {
  Editing e;
  Started<std::optional<NoteEditorResult>> editing(editNote(e.from, QString(), QStringLiteral("New note"), true));
  QTextEdit* words = e.editor()->richEditor();
  typeText(words, QStringLiteral("one"));
  // The button turns the line that already holds "one" into the first item; Return then carries
  // the list on to "two".
  click(findByName(e.editor(), "note-numbered"));
  pressKey(words, Qt::Key_Return);
  typeText(words, QStringLiteral("two"));
  pressKey(words, Qt::Key_Return);
  pressKey(words, Qt::Key_Return);  // an empty item ends the list
  // With nothing selected, the shortcut sets the format for the words typed next, and the button
  // has to show that.
  pressKey(words, Qt::Key_I, Qt::ControlModifier);
  EXPECT_TRUE(findByName<QToolButton>(e.editor(), "note-italic")->isChecked());
  typeText(words, QStringLiteral("it"));
  words->selectAll();
  // Clearing takes the italics from "it" but leaves the two list items, as the expected delta
  // shows: it is the characters that lose their formatting here, not the lines.
  click(findByName(e.editor(), "note-clear"));
  // Moving to the end also drops the selection. Without this the "!" would replace the whole note.
  words->moveCursor(QTextCursor::End);
  typeText(words, QStringLiteral("!"));
  // One undo takes back only the "!". The clearing before it is a step of its own and stays, so
  // "it" is stored without italics.
  click(findByName(e.editor(), "note-undo"));
  click(findByName(e.editor(), "note-done"));
  ASSERT_TRUE(waitUntil([&] { return editing.done(); }));
  EXPECT_EQ((*editing.value)->text,
            QStringLiteral(R"({"cartolan_note":1,"delta":[{"insert":"one"},{"insert":"\n","attributes":{"list":"ordered"}},)"
                           R"({"insert":"two"},{"insert":"\n","attributes":{"list":"ordered"}},{"insert":"it\n"}],)"
                           R"("plain":"one\ntwo\nit"})"));
}

}  // namespace
}  // namespace cartolan
