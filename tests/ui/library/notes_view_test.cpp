// The notes list: its order and sort button, what each card says a note is
// about and offers, writing, editing, connecting and disconnecting notes, and
// settling notes changed on two devices; over a real library file.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "data/note_repository.h"
#include "data/settings_repository.h"
#include "support/library_fixture.h"
#include "support/qt_printers.h"
#include "support/screen_kit.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/navigator.h"
#include "ui/library/connect_pickers.h"
#include "ui/library/note_editor_screen.h"
#include "ui/library/notes_view.h"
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
using test::typeText;
using test::visibleTexts;
using test::waitUntil;

// The notes list on a page of a window over a real library, as the home
// screen's library tab will hold it.
struct NotesList {
  // Declared before the window so that it is destroyed after it: the pages inside the window work
  // on this library's database until they go.
  LibraryFixture library;
  MainWindow window;
  // Taken from the window, so the window has to be declared above it; members are initialised in
  // the order they are declared.
  Navigator* navigator = window.navigator();
  QList<qint64> openedFiles;
  QList<qint64> openedCategories;
  // Becomes null by itself when the page that owns the view is destroyed, which is how a test can
  // tell that the list is gone.
  QPointer<NotesView> view;

  NotesList() { showScreen(&window); }

  // Opens a page whose builder creates the view, then dereferences the view straight away, so the
  // builder has to run inside open(). The version is the number that later setVersion calls are
  // measured against. The two callbacks only record ids, so a test can see what a card asked to
  // open.
  NotesView& make(int version = 1) {
    navigator->open(Route::page(QStringLiteral("home"), [this, version] {
      auto* page = new Page;
      auto* column = new QVBoxLayout(page);
      view = new NotesView(
          version, library.database(), [this](qint64 id) { openedFiles << id; },
          [this](qint64 id) { openedCategories << id; }, page);
      column->addWidget(view);
      return page;
    }));
    return *view;
  }

  NoteRepository notes() { return library.notes(); }
  // Reads the notes from the database again on each call, so it shows what is stored and not what
  // the view still holds. Gives nullopt when no note has the id.
  std::optional<Note> noteOf(qint64 id) {
    for (const Note& n : notes().all())
      if (n.id == id) return n;
    return std::nullopt;
  }
  // A note left an hour later than the one before, so orders are certain.
  void later() { library.clock.advance(3600 * 1000); }

  // The ids of the cards, top to bottom.
  QList<qint64> cardIds() const {
    QList<qint64> ids;
    QVBoxLayout* cards = static_cast<QVBoxLayout*>(view->list()->widget()->layout());
    // Layout items without a widget, such as a stretch, are skipped. The id is the part of the
    // object name after the first colon: "note-card:12" gives 12.
    for (int i = 0; i < cards->count(); ++i)
      if (QWidget* card = cards->itemAt(i)->widget())
        ids << card->objectName().section(QLatin1Char(':'), 1).toLongLong();
    return ids;
  }
  QWidget* card(qint64 id) const {
    return findByName(view->list()->widget(), QStringLiteral("note-card:%1").arg(id));
  }
  // What the card says its note is about.
  QString anchorOf(qint64 id) const {
    QWidget* c = card(id);
    // A missing card or header comes back as a readable text, so a failed comparison says what was
    // wrong instead of crashing.
    if (!c) return QStringLiteral("(no card)");
    // A sealed card has no disclosure header and carries its anchor in a fixed label; on the other
    // cards the anchor is the header's title. The label is tried first.
    if (auto* fixed = findByName<ClampedText>(c, "note-anchor")) return fixed->text();
    auto* header = c->findChild<DisclosureHeader*>();
    return header ? header->title() : QStringLiteral("(no header)");
  }
  // The buttons of an open card, in order.
  QStringList buttonsOf(qint64 id) {
    // A click on the header toggles the card, so it is pressed only while the card is closed;
    // pressing it on an open card would hide the buttons. The card is left open afterwards.
    if (!view->openCards().contains(id)) click(card(id)->findChild<DisclosureHeader*>());
    QStringList texts;
    for (QPushButton* b : findAll<QPushButton>(findByName(card(id), "note-buttons"))) texts << test::visibleTextOf(b);
    return texts;
  }
  SortButton* sortButton() const {
    // Visibility is asked relative to the view, so the answer depends on whether the view itself
    // hides the button, not on whether the window is on screen. No shown button gives null.
    const QList<SortButton*> shown =
        findAll<SortButton>(view, [this](SortButton* b) { return b->isVisibleTo(view); });
    return shown.isEmpty() ? nullptr : shown.first();
  }
  // Null while any other kind of page is on top, so the tests can wait on it until an editor has
  // come up.
  NoteEditorScreen* editor() const { return qobject_cast<NoteEditorScreen*>(navigator->topPage()); }
};

TEST(NotesView, ShowsTheSortButtonFromTwoNotesAndOrdersByTitleWithBlankAndSealedNotesLast) {
  NotesList n;
  NoteRepository notes = n.notes();
  const qint64 mango = notes.standalone();
  notes.edit(mango, QStringLiteral("mango chutney"));
  NotesView& view = n.make();
  EXPECT_EQ(n.sortButton(), nullptr);
  EXPECT_EQ(findByText(&view, QStringLiteral("Write a note"))->isVisible(), true);

  n.later();
  const qint64 apple = notes.standalone();
  // Stored in the rich form, as JSON with a plain copy of the words. The title order below expects
  // it to sort as "Apple pie", not by the raw JSON.
  notes.edit(apple, QStringLiteral(R"({"cartolan_note":1,"delta":[{"insert":"Apple pie\n"}],"plain":"Apple pie"})"));
  n.later();
  const qint64 blank = notes.standalone();
  n.later();
  const qint64 sealed = notes.standalone();
  // Written by SQL, past the repository: encrypted text beside an empty plain one makes the note
  // read as sealed, so it has no title to sort by.
  n.library.db().execute("UPDATE note SET enc_text = 'sealed bytes' WHERE id = ?", sealed);
  n.later();
  const qint64 zebra = notes.standalone();
  // The leading spaces and the capital test the title comparison. By raw character codes a space
  // comes before the letters, and "Z" before "m", so from Z to A this note would wrongly fall
  // behind "mango chutney".
  notes.edit(zebra, QStringLiteral("  Zebra crossing"));
  // The view was built at version 1 with one note; the four added since appear only once it is
  // given a new number.
  view.setVersion(2);
  ASSERT_NE(n.sortButton(), nullptr);
  EXPECT_EQ(n.sortButton()->currentLabel(), QStringLiteral("Edited · newest"));
  // The notes were made one hour apart, mango at hour 0 and zebra at hour 4, so newest first is
  // exactly the reverse of the order they were written in.
  EXPECT_EQ(n.cardIds(), (QList<qint64>{zebra, sealed, blank, apple, mango}));

  QAction* byTitle = nullptr;
  for (QAction* action : n.sortButton()->sortMenu()->actions())
    if (action->text() == QStringLiteral("Title · Z to A")) byTitle = action;
  ASSERT_NE(byTitle, nullptr);
  byTitle->trigger();
  ASSERT_TRUE(waitUntil([&] { return view.sortOrder() == SortOrder<NoteSort>{NoteSort::title, true}; }));
  // Reversing the titles does not bring the notes without one to the front: sealed and blank stay
  // last, and of these two the newer, sealed, comes first.
  EXPECT_EQ(n.cardIds(), (QList<qint64>{zebra, mango, apple, sealed, blank}));
  ASSERT_TRUE(waitUntil([&] { return n.sortButton() != nullptr; }));
  EXPECT_EQ(n.sortButton()->currentLabel(), QStringLiteral("Title · Z to A"));
  // Stored as the sort key and the direction, joined by a colon; the true in the SortOrder above
  // is the "desc" here.
  EXPECT_EQ(SettingsRepository(n.library.db()).text(QStringLiteral("sort.notes")), QStringLiteral("title:desc"));

  // The order is remembered for the next view.
  NotesView other(1, n.library.database(), {}, {});
  // This view is handed nothing but the database, a version and two empty callbacks, so the order
  // has to come from the stored setting.
  EXPECT_EQ(other.sortOrder(), (SortOrder<NoteSort>{NoteSort::title, true}));
  QList<qint64> ids;
  for (const Note& note : other.shown()) ids << note.id;
  EXPECT_EQ(ids, (QList<qint64>{zebra, mango, apple, sealed, blank}));
}

TEST(NotesView, EachCardSaysWhatItsNoteIsAboutAndOffersWhatFits) {
  NotesList n;
  NoteRepository notes = n.notes();
  // The tags in the name have to appear on the card as they are written, not be taken as
  // formatting.
  const qint64 file = n.library.addFile({.name = QStringLiteral("Harbour <b>ledger</b>.pdf")});
  const qint64 category = n.library.addCategory(QStringLiteral("Maps"));
  const qint64 gone = n.library.addCategory(QStringLiteral("Gone soon"));

  const qint64 onFile = notes.onFile(file, QStringLiteral("on the ledger"), 3);
  const qint64 onCategory = notes.onCategory(category, QStringLiteral("on maps"));
  const qint64 onGone = notes.onCategory(gone, QStringLiteral("on a deleted category"));
  // The category goes while its note stays. The card then falls back to the general "A category",
  // as there is no name left to show.
  n.library.db().execute("DELETE FROM category WHERE id = ?", gone);
  const qint64 elsewhere = notes.onFile(file, QStringLiteral("on a file of another device"));
  // A target key without a local id is the state of a note whose file is not on this device: there
  // is nothing to open, but it can still be disconnected.
  n.library.db().execute("UPDATE note SET target_id = NULL, target_key = 'not-here' WHERE id = ?", elsewhere);
  const qint64 question = notes.aboutAnswer(QStringLiteral("  Where was the ship built?  "), QStringLiteral("Leith"));
  const qint64 loose = notes.standalone();
  // Without a title the card shows a general name; the next note has a title and shows that.
  // Neither offers to connect or disconnect.
  const qint64 online = notes.onVantorel(QStringLiteral("answer:key"), QStringLiteral("online"), std::nullopt);
  const qint64 cited = notes.onVantorel(QStringLiteral("source:key"), QStringLiteral("cited"),
                                        QStringLiteral("Moby Dick, ch. 1"), true);

  NotesView& view = n.make();
  Q_UNUSED(view);
  const struct {
    qint64 id;
    QString anchor;
    QStringList buttons;
  } cases[] = {
      {onFile, QStringLiteral("Harbour <b>ledger</b>.pdf"),
       {QStringLiteral("Open to edit"), QStringLiteral("Open the document"), QStringLiteral("Disconnect")}},
      {onCategory, QStringLiteral("Maps"),
       {QStringLiteral("Open to edit"), QStringLiteral("Open the category"), QStringLiteral("Disconnect")}},
      {onGone, QStringLiteral("A category"),
       {QStringLiteral("Open to edit"), QStringLiteral("Open the category"), QStringLiteral("Disconnect")}},
      {elsewhere, QStringLiteral("A file not on this device"),
       {QStringLiteral("Open to edit"), QStringLiteral("Disconnect")}},
      {question, QStringLiteral("Where was the ship built?"),
       {QStringLiteral("Open to edit"), QStringLiteral("Connect to a document")}},
      {loose, QStringLiteral("On its own"), {QStringLiteral("Open to edit"), QStringLiteral("Connect to a document")}},
      {online, QStringLiteral("A Vantorel answer"), {QStringLiteral("Open to edit")}},
      {cited, QStringLiteral("Moby Dick, ch. 1"), {QStringLiteral("Open to edit")}},
  };
  // buttonsOf leaves each card open, and the clicks after the loop rely on that to reach the
  // buttons inside.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.anchor.toStdString());
    EXPECT_EQ(n.anchorOf(c.id), c.anchor);
    EXPECT_EQ(n.buttonsOf(c.id), c.buttons);
  }
  EXPECT_NE(findByText(n.card(onFile), QStringLiteral("p. 3")), nullptr);

  click(findByName(n.card(onFile), QStringLiteral("note-open-file:%1").arg(onFile)));
  click(findByName(n.card(onCategory), QStringLiteral("note-open-category:%1").arg(onCategory)));
  EXPECT_EQ(n.openedFiles, QList<qint64>{file});
  EXPECT_EQ(n.openedCategories, QList<qint64>{category});

  // Disconnecting needs no confirmation: the note is then on nothing.
  click(findByName(n.card(elsewhere), QStringLiteral("note-disconnect:%1").arg(elsewhere)));
  // Read from the database, so this checks the stored note; the two lines after it check that the
  // card has followed.
  EXPECT_EQ(n.noteOf(elsewhere)->target, NoteTarget::none);
  EXPECT_EQ(n.anchorOf(elsewhere), QStringLiteral("On its own"));
  EXPECT_EQ(n.buttonsOf(elsewhere), (QStringList{QStringLiteral("Open to edit"), QStringLiteral("Connect to a document")}));
}

TEST(NotesView, ConnectsANoteAboutAnAnswerToTheDocumentChosenInTheFilePicker) {
  NotesList n;
  const qint64 atlas = n.library.addFile({.name = QStringLiteral("Atlas.pdf")});
  const qint64 question = n.notes().aboutAnswer(QStringLiteral("Where was the ship built?"), QStringLiteral("Leith"));
  n.make();
  click(n.card(question)->findChild<DisclosureHeader*>());
  click(findByName(n.card(question), QStringLiteral("note-connect:%1").arg(question)));
  auto* picker = qobject_cast<PickerDialog*>(n.navigator->topPage());
  ASSERT_NE(picker, nullptr);
  // The picker is on top at once, but its rows may come later, so the row has to be there and
  // visible before it is clicked.
  ASSERT_TRUE(waitUntil([&] {
    QWidget* row = findByName(picker, QStringLiteral("pick:%1").arg(atlas));
    return row && row->isVisible();
  }));
  click(findByName(picker, QStringLiteral("pick:%1").arg(atlas)));
  ASSERT_TRUE(waitUntil([&] { return n.noteOf(question)->target == NoteTarget::file; }));
  EXPECT_EQ(n.noteOf(question)->targetId, atlas);
  // Waited for separately from the stored note: the list may read the change only after it has
  // been written.
  ASSERT_TRUE(waitUntil([&] { return n.anchorOf(question) == QStringLiteral("Atlas.pdf"); }));
  // The card stayed open across the re-read.
  EXPECT_TRUE(n.view->openCards().contains(question));
  // The set of open ids and the slider are checked apart, because a card that is built anew has to
  // be expanded again from that set.
  EXPECT_TRUE(n.card(question)->findChild<DisclosureSlider*>()->isExpanded());
}

TEST(NotesView, ReadsAgainOnlyForANewVersionAndOpenCardsStayOpen) {
  NotesList n;
  const qint64 first = n.notes().standalone();
  NotesView& view = n.make(7);
  click(n.card(first)->findChild<DisclosureHeader*>());
  EXPECT_TRUE(findByName(n.card(first), "note-buttons")->isVisible());
  EXPECT_FALSE(findByName(n.card(first), "note-preview")->isVisible());

  n.later();
  const qint64 second = n.notes().standalone();
  // The second note is already in the database, but the number is the one the view was made with,
  // so it must not read again and the list stays at one card.
  view.setVersion(7);
  EXPECT_EQ(n.cardIds(), QList<qint64>{first});
  view.setVersion(8);
  EXPECT_EQ(n.cardIds(), (QList<qint64>{second, first}));
  EXPECT_TRUE(findByName(n.card(first), "note-buttons")->isVisible());
  EXPECT_FALSE(n.card(second)->findChild<DisclosureSlider*>()->isExpanded());

  // Closed again, the card shows its preview.
  click(n.card(first)->findChild<DisclosureHeader*>());
  EXPECT_FALSE(view.openCards().contains(first));
  EXPECT_TRUE(findByName(n.card(first), "note-preview")->isVisible());
  EXPECT_NE(findByText(n.card(first), QStringLiteral("Empty note")), nullptr);
}

TEST(NotesView, WritingANoteKeepsItOnlyWhenItHasWords) {
  const struct {
    const char* name;
    const char* typed;     // nothing typed when null
    const char* closeWith; // the editor's control
    bool kept;
  } cases[] = {
      {"done on an empty editor", nullptr, "note-done", false},
      {"delete", "words to throw away", "note-delete", false},
      {"only spaces", "   ", "note-done", false},
      {"words", "A note on nothing", "note-done", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh library for each case, so a note kept by one cannot be counted in the next.
    NotesList n;
    NotesView& view = n.make();
    EXPECT_NE(findByName(&view, "list-empty"), nullptr);
    click(findByText(&view, QStringLiteral("Write a note")));
    ASSERT_TRUE(waitUntil([&] { return n.editor() != nullptr; }));
    EXPECT_TRUE(n.editor()->isRichMode());
    // The new note is already listed under the editor.
    EXPECT_EQ(n.cardIds().size(), 1);
    if (c.typed) typeText(n.editor()->richEditor(), QString::fromUtf8(c.typed));
    click(findByName(n.editor(), c.closeWith));
    // Storing or removing the note may still be under way after the editor's button is pressed;
    // the database is read only once the view has finished.
    ASSERT_TRUE(waitUntil([&] { return !view.isBusy(); }));
    const QList<Note> left = n.notes().all();
    ASSERT_EQ(left.size(), c.kept ? 1 : 0);
    EXPECT_EQ(n.cardIds().size(), left.size());
    if (c.kept) {
      // Typed in the rich editor, yet the note's text compares equal to the plain words.
      EXPECT_EQ(left[0].text, QString::fromUtf8(c.typed));
      EXPECT_EQ(left[0].target, NoteTarget::none);
    }
  }
}

TEST(NotesView, AnEditIsStoredAlsoWhenTheListIsGoneAndAVantorelNoteStaysPlain) {
  NotesList n;
  const qint64 online = n.notes().onVantorel(QStringLiteral("answer:key"), QStringLiteral("kept online"),
                                             QStringLiteral("A question"));
  const qint64 mine = n.notes().standalone();
  n.notes().edit(mine, QStringLiteral("first words"));
  NotesView& view = n.make();

  click(n.card(online)->findChild<DisclosureHeader*>());
  click(findByName(n.card(online), QStringLiteral("note-edit:%1").arg(online)));
  ASSERT_NE(n.editor(), nullptr);
  EXPECT_FALSE(n.editor()->isRichMode());
  click(findByName(n.editor(), "note-done"));
  // The first edit is finished before the second starts, so the two editors cannot overlap.
  ASSERT_TRUE(waitUntil([&] { return !view.isBusy(); }));

  click(n.card(mine)->findChild<DisclosureHeader*>());
  click(findByName(n.card(mine), QStringLiteral("note-edit:%1").arg(mine)));
  ASSERT_NE(n.editor(), nullptr);
  EXPECT_TRUE(n.editor()->isRichMode());
  QTextEdit* words = n.editor()->richEditor();
  // Puts the caret behind the stored words, so that the typed ones are appended.
  words->moveCursor(QTextCursor::End);
  typeText(words, QStringLiteral(", then more"));
  // The page that holds the list goes while the editor is open.
  const QList<RouteHandle> routes = n.navigator->routes();
  // The editor is the last route and the list's page the one just beneath it: with two routes,
  // index 0. The editor itself stays open.
  n.navigator->remove(routes[routes.size() - 2]);
  // The page may be destroyed some time after its route is removed. Pressing Done before that
  // would not test saving without the view.
  ASSERT_TRUE(waitUntil([&] { return n.view.isNull(); }));
  click(findByName(n.editor(), "note-done"));
  ASSERT_TRUE(waitUntil([&] { return n.noteOf(mine)->text == QStringLiteral("first words, then more"); }));
}

TEST(NotesView, AConflictShowsBothVersionsAlsoWhenSealedAndKeepBothLeavesTwoNotes) {
  NotesList n;
  const qint64 file = n.library.addFile({.name = QStringLiteral("Atlas.pdf")});
  NoteRepository notes = n.notes();
  const qint64 conflicted = notes.onFile(file, QString());
  // Builds the conflict by SQL: the other device's words with their time, beside encrypted text
  // and an empty text of this device. That empty text is why this device's side reads "Empty note"
  // below.
  n.library.db().execute("UPDATE note SET enc_text = 'sealed bytes', conflict_text = ?, conflict_updated_at = ?"
                         " WHERE id = ?",
                         QStringLiteral("Their words"), n.library.clock.now(), conflicted);
  const qint64 sealed = notes.onFile(file, QString());
  n.library.db().execute("UPDATE note SET enc_text = 'sealed bytes' WHERE id = ?", sealed);
  ASSERT_TRUE(n.noteOf(conflicted)->sealed);
  NotesView& view = n.make();

  QWidget* box = findByName(n.card(conflicted), "note-conflict");
  ASSERT_NE(box, nullptr) << visibleTexts(n.card(conflicted)).join(" | ").toStdString();
  // The whole box is compared in order, so a missing, extra or misplaced line fails as well as a
  // wrong one.
  EXPECT_EQ(visibleTexts(box),
            (QStringList{QStringLiteral("Edited in two places"),
                         QStringLiteral("Both versions are kept. Nothing has been thrown away."),
                         QStringLiteral("This device"), QStringLiteral("Empty note"),
                         QStringLiteral("Your other device"), QStringLiteral("Their words"),
                         QStringLiteral("Keep this device’s"), QStringLiteral("Keep the other"),
                         QStringLiteral("Keep both")}));
  // This note is sealed too, but the conflict takes the place of the lock sentence, so both
  // versions can still be settled.
  EXPECT_EQ(findByName(n.card(conflicted), "note-sealed"), nullptr);

  // Sealed without a conflict: the lock sentence, nothing to open or press.
  QWidget* card = n.card(sealed);
  EXPECT_NE(findByName(card, "note-sealed"), nullptr);
  EXPECT_EQ(card->findChild<DisclosureHeader*>(), nullptr);
  EXPECT_TRUE(findAll<QPushButton>(card).isEmpty());
  EXPECT_EQ(n.anchorOf(sealed), QStringLiteral("Atlas.pdf"));

  click(findByName(n.card(conflicted), QStringLiteral("note-keep-both:%1").arg(conflicted)));
  const QList<Note> onAtlas = notes.onFileId(file);
  ASSERT_EQ(onAtlas.size(), 3);  // the sealed one, and both versions of the other
  // No new version was set: the view has to read the notes again by itself once the conflict is
  // settled, and within the click, as nothing here waits.
  EXPECT_EQ(view.notes().size(), 3);
  EXPECT_FALSE(n.noteOf(conflicted)->conflicted());
  int theirs = 0;
  // Each comparison adds 0 or 1. Exactly one match means the other device's words were neither
  // lost nor stored twice.
  for (const Note& note : onAtlas) theirs += note.text == QStringLiteral("Their words");
  EXPECT_EQ(theirs, 1);
  // Searched in the whole list, so neither of the two resulting notes may still show a conflict.
  EXPECT_EQ(findByName(view.list()->widget(), "note-conflict"), nullptr);
}

}  // namespace
}  // namespace cartolan
