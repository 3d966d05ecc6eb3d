// Screen states of the note editor, a note's rows and the pickers that connect
// notes and files.
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "data/note_repository.h"
#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "ui/kit/group_label.h"
#include "ui/kit/navigator.h"
#include "ui/kit/spacing.h"
#include "ui/library/anchored_note_row.h"
#include "ui/library/connect_pickers.h"
#include "ui/library/note_editor_screen.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

// Prepares the note editor, the rows of a file's notes and the picker dialogs as named states. The
// editor states differ in the stored text and the flag they pass to editorWindow, which opens the
// screen as a navigator page; the pickers go through pickerWindow, which opens a dialog route
// instead. Neither helper sizes or shows its window. States that need rows write them to the
// library first, and the page or dialog is built from them afterwards. What a builder lambda
// captures is copied into it or points into the library, which has to outlive the window.
const QString kOutside = LibraryFixture::kOutsideText;

std::unique_ptr<QWidget> editorWindow(const QString& stored, const QString& title, bool rich) {
  auto window = std::make_unique<MainWindow>();
  window->navigator()->open(Route::page(QStringLiteral("note-editor"), [stored, title, rich] {
    return new NoteEditorScreen(stored, title, rich);
  }));
  // The move turns the MainWindow pointer into a QWidget one; the object stays a MainWindow, which
  // the link dialog state relies on when it casts back.
  return std::unique_ptr<QWidget>(std::move(window));
}

// A stored note as JSON: the delta carries the formatting and "plain" repeats the same words
// without it. Alignment and list kind sit on the "\n" that ends a line, not on its words, so "Ask
// the archive" is a list item through the newline after it. These are raw strings, so each \n
// reaches the JSON parser as an escape. When the words change, change both the delta and "plain".
const QString kRich = QStringLiteral(
    R"({"cartolan_note":1,"delta":[{"insert":"Harbour ledger"},{"insert":"\n","attributes":{"align":"center"}},)"
    R"({"insert":"The ship is named "},{"insert":"twice","attributes":{"bold":true}},{"insert":", once "},)"
    R"({"insert":"in pencil","attributes":{"italic":true}},{"insert":" and once "},)"
    R"({"insert":"crossed out","attributes":{"strike":true}},{"insert":".\n"},)"
    R"({"insert":"Check the 1788 register"},{"insert":"\n","attributes":{"list":"ordered"}},)"
    R"({"insert":"Ask the archive"},{"insert":"\n","attributes":{"list":"ordered"}},)"
    R"({"insert":"A colour from another device","attributes":{"color":"#e60000","underline":true}},)"
    R"({"insert":"\n","attributes":{"list":"bullet"}},{"insert":"See "},)"
    R"({"insert":"the catalogue","attributes":{"link":"https://example.org/catalogue"}},{"insert":"\n"}],)"
    R"("plain":"Harbour ledger\nThe ship is named twice, once in pencil and once crossed out.\n)"
    R"(Check the 1788 register\nAsk the archive\nA colour from another device\nSee the catalogue"})");

const ScreenState kNew{"notes/editor-new", [](ScreenContext&) {
  return editorWindow(QString(), QStringLiteral("New note"), true);
}, QSize(560, 620)};

const ScreenState kRichNote{"notes/editor-rich", [](ScreenContext&) {
  return editorWindow(kRich, QStringLiteral("Note"), true);
}, QSize(560, 620)};

// The stored text here is not JSON but two plain lines, passed with the same `rich` flag as the
// formatted note.
const ScreenState kOutsideNote{"notes/editor-outside-text", [](ScreenContext&) {
  return editorWindow(kOutside + QStringLiteral("\n") + kOutside, QStringLiteral("Note"), true);
}, QSize(560, 620)};

// The format number is 2, where the rich note above has 1, and the delta is empty, so the words
// can come only from "plain".
const ScreenState kReadOnly{"notes/editor-read-only", [](ScreenContext&) {
  return editorWindow(QStringLiteral(R"({"cartolan_note":2,"delta":[],"plain":"Words written on a newer device, )"
                                     R"(kept here to read."})"),
                      QStringLiteral("Note"), true);
}, QSize(560, 620)};

const ScreenState kVantorel{"notes/editor-vantorel", [](ScreenContext&) {
  return editorWindow(QStringLiteral("Worth comparing with the harbour master's notes."), QStringLiteral("Note"),
                      false);
}, QSize(560, 620)};

// Reaches the dialog through the editor's own button, as a user would, with the cursor resting in
// a linked word.
const ScreenState kLinkDialog{"notes/editor-link-dialog", [](ScreenContext& c) {
  auto window = editorWindow(kRich, QStringLiteral("Note"), true);
  auto* main = static_cast<MainWindow*>(window.get());
  auto* editor = qobject_cast<NoteEditorScreen*>(main->navigator()->topPage());
  QTextCursor cursor = editor->richEditor()->textCursor();
  cursor.movePosition(QTextCursor::End);
  // Three characters back from the end lies inside "catalogue", the last linked word, whether or
  // not the document keeps an empty line after it. At the very end the cursor could be outside the
  // link.
  cursor.movePosition(QTextCursor::Left, QTextCursor::MoveAnchor, 3);
  editor->richEditor()->setTextCursor(cursor);
  main->show();
  // The button is found by its object name and clicked by slot name, so its class need not be
  // known here.
  QMetaObject::invokeMethod(editor->findChild<QWidget*>(QStringLiteral("note-link")), "click");
  // The dialog counts as a level of its own on the navigator, above the editor's page; returning
  // before it is there would show the editor alone.
  c.waitUntil([&] { return main->navigator()->depth() == 3; });
  return window;
}, QSize(560, 620)};

// Shows the rows on a bare widget without a main window, and gives no size of its own. The notes
// cover a text of one line, one of only spaces, a sealed one, one too long for its row and one
// with outside text.
const ScreenState kRows{"notes/rows", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  const auto& ids = library.fill();
  NoteRepository notes = library.notes();
  notes.onFile(ids.artOfWar, QStringLiteral("The passage on terrain, worth reading again."), 12);
  notes.onFile(ids.artOfWar, QStringLiteral("  "));
  // The sealed note has no readable text at all: it is created empty and then given only enc_text.
  const qint64 sealed = notes.onFile(ids.artOfWar, QString());
  library.db().execute("UPDATE note SET enc_text = 'sealed' WHERE id = ?", sealed);
  notes.onFile(
      ids.artOfWar, QStringLiteral("A long note that goes on past three lines of the row, so that its end is cut "
                                   "with an ellipsis: the ledger, the register, the harbour master's notes, the "
                                   "letters of the owners and the insurance papers all name the ship, and each "
                                   "of them spells it in its own way.\nAnd a second paragraph."),
      3);
  auto page = std::make_unique<QWidget>();
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(screenPadding(page.get()));
  column->setSpacing(2);
  column->addWidget(new GroupLabel(QStringLiteral("Notes")));
  notes.onFile(ids.artOfWar, kOutside);
  // The list is read after the last insert, so the outside text added just above gets a row too.
  for (const Note& note : notes.onFileId(ids.artOfWar))
    column->addWidget(new AnchoredNoteRow(library.database(), note, [] {}));
  // Takes up the spare height, so that the rows stay together at the top instead of spreading out.
  column->addStretch();
  return page;
}};

// Takes a builder rather than a finished dialog, so that the navigator decides when the page is
// made.
std::unique_ptr<QWidget> pickerWindow(std::function<Page*()> builder) {
  auto window = std::make_unique<MainWindow>();
  window->navigator()->open(Route::dialog(QStringLiteral("picker"), std::move(builder)));
  return std::unique_ptr<QWidget>(std::move(window));
}

// Offers three notes of different kinds: a sealed one, one with no text and one about an answer,
// whose text runs over two lines.
const ScreenState kPickNote{"notes/pick-note", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  library.fill();
  NoteRepository notes = library.notes();
  const qint64 sealed = notes.standalone();
  library.db().execute("UPDATE note SET enc_text = 'sealed' WHERE id = ?", sealed);
  notes.standalone();
  notes.aboutAnswer(QStringLiteral("Where was the ship built, and who paid for the timber and the rigging?"),
                    QStringLiteral("In Leith, by the look of the ledger.\nThe owners paid in two parts."));
  // The rows are gathered once, after all three notes are written, and copied into the builder, so
  // the dialog itself needs no database.
  const QList<PickerRow> rows = noteRowsToConnect(library.database());
  return pickerWindow([rows] {
    return new PickerDialog(QStringLiteral("Connect an existing note"),
                            QStringLiteral("Every note you have is already connected to something. A note written on "
                                           "its own would appear here."),
                            rows, {});
  });
}, QSize(560, 620)};

// An empty list is passed, not a missing one: the picker has its rows, and there are none, so the
// message is shown in their place.
const ScreenState kPickNoteEmpty{"notes/pick-note-empty", [](ScreenContext&) {
  return pickerWindow([] {
    return new PickerDialog(QStringLiteral("Connect an existing note"),
                            QStringLiteral("Every note you have is already connected to something. A note written on "
                                           "its own would appear here."),
                            QList<PickerRow>{}, {});
  });
}, QSize(560, 620)};

const ScreenState kPickFile{"notes/pick-file", [](ScreenContext& c) {
  LibraryFixture& library = c.library();
  library.fill();
  // The search runs again for typed text long after this function has returned, so it holds a
  // pointer to the library's connection and not to a local.
  sqlite::Connection* db = &library.db();
  return pickerWindow([db] {
    // With nullopt there are no fixed rows, and the picker asks the function for them; the note
    // picker above does the opposite and passes rows with no function.
    return new PickerDialog(QStringLiteral("Connect to a document"), QStringLiteral("No document here matches that."),
                            std::nullopt, [db](const QString& typed) { return fileRowsToConnect(*db, typed); });
  });
}, QSize(560, 620)};

// The search gives back nothing whatever is typed, so the message appears without any files being
// set up.
const ScreenState kPickFileNone{"notes/pick-file-none", [](ScreenContext&) {
  return pickerWindow([] {
    return new PickerDialog(QStringLiteral("Connect to a document"), QStringLiteral("No document here matches that."),
                            std::nullopt, [](const QString&) { return QList<PickerRow>{}; });
  });
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
