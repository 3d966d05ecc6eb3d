/*
 * Builds the notes list as cards and carries out what their buttons ask. load() reads the notes
 * into m_notes, then redraw() sorts them into m_shown and builds new cards for the pane; only
 * toggleCard changes a card in place. Changes to notes go to the database first and reach the
 * screen through load(). The actions that wait for an editor or a picker share m_busy, so one runs
 * at a time, and they hold a QPointer to the view, which may be destroyed during the wait.
 */
#include "ui/library/notes_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>
#include <array>

#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "model/rich_note.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/drawn_icons.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/connect_pickers.h"
#include "ui/library/note_writing.h"
#include "ui/library/sort_button.h"
#include "ui/library/sorted_list_pane.h"

namespace cartolan {

namespace {

constexpr int kIconSize = 18;
constexpr int kCardGap = 8;
constexpr QMargins kCardPadding(14, 14, 14, 14);

QString colourName(QRgb colour) { return QColor::fromRgba(colour).name(); }

QString mutedStyle(bool italic = false) {
  return QStringLiteral("color: %1;%2")
      .arg(colourName(palette::mutedText), italic ? QStringLiteral(" font-style: italic;") : QString());
}

// There is no default case, so compiler warnings can point here when an icon is added to the
// enumeration; the empty icon at the end covers a value outside it.
QIcon iconOf(NoteAnchor::Icon icon, const QColor& colour) {
  switch (icon) {
    case NoteAnchor::Icon::answer: return lineIcon(LineIcon::answer, colour);
    case NoteAnchor::Icon::note: return lineIcon(LineIcon::note, colour);
    case NoteAnchor::Icon::quote: return lineIcon(LineIcon::quote, colour);
    case NoteAnchor::Icon::elsewhere: return drawnIcon(DrawnIcon::blankFile, colour);
    case NoteAnchor::Icon::category: return glyphIcon(Glyph::folder, colour, kIconSize);
    case NoteAnchor::Icon::document: return drawnIcon(DrawnIcon::textDocument, colour);
  }
  return {};
}

QLabel* iconLabel(const QIcon& icon, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(kIconSize, kIconSize);
  // Drawn at the parent's pixel ratio to stay sharp on dense screens: at ratio 2 the 18-unit icon
  // has 36 device pixels a side. Without a parent the ratio is 1.
  label->setPixmap(icon.pixmap(QSize(kIconSize, kIconSize), parent ? parent->devicePixelRatioF() : 1.0));
  return label;
}

QLabel* textLabel(const QString& text, TextRole role, const QString& style = {}) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  setTextRole(label, role);
  if (!style.isEmpty()) label->setStyleSheet(style);
  return label;
}

// A note's words, or "Empty note" in muted italic type.
QLabel* wordsLabel(const QString& words, bool selectable) {
  // Callers pass trimmed text, so a note made only of spaces also ends here.
  if (words.isEmpty()) return textLabel(QStringLiteral("Empty note"), TextRole::bodyMedium, mutedStyle(true));
  QLabel* label = textLabel(words, TextRole::bodyMedium);
  if (selectable) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
  }
  return label;
}

// QPushButton reads a single ampersand as a shortcut marker, hence literalAmpersands. The button
// starts without a parent and gets one from the layout it is added to.
QPushButton* button(const QString& text, const QString& name, void (*style)(QPushButton*)) {
  auto* b = new QPushButton(literalAmpersands(text));
  b->setObjectName(name);
  style(b);
  return b;
}

QVBoxLayout* column(QWidget* inside, int spacing) {
  auto* c = new QVBoxLayout(inside);
  c->setContentsMargins(0, 0, 0, 0);
  c->setSpacing(spacing);
  return c;
}

// The text of the first column of the row the query finds for the id (NULL
// reads as the empty text); none when there is no such row.
std::optional<QString> textOfRow(sqlite::Connection& db, const char* sql, qint64 id) {
  sqlite::Statement statement = db.prepare(sql);
  statement.bind(1, id);
  if (!statement.step()) return std::nullopt;
  return statement.row().text(0);
}

}  // namespace

QString notePreview(const Note& note) { return RichNote::parse(note.text).plain().trimmed(); }

// Notes on nothing, answers and citations return inside the switch, from their stored label alone.
// Files, images and categories break out of it and are looked up by targetId. A category note with
// targetId 7 whose row is named "Trips" gives the category icon and "Trips"; without a targetId it
// gets the muted "A file not on this device", although it is about a category.
NoteAnchor anchorOf(sqlite::Connection& db, const Note& note) {
  using Icon = NoteAnchor::Icon;
  const QString label = note.contextLabel.value_or(QString()).trimmed();
  switch (note.target) {
    case NoteTarget::none:
      if (!label.isEmpty()) return {Icon::answer, label, false};
      return {Icon::note, QStringLiteral("On its own"), true};
    case NoteTarget::answer:
      return {Icon::answer, label.isEmpty() ? QStringLiteral("A Vantorel answer") : label, false};
    case NoteTarget::citation:
      return {Icon::quote, label.isEmpty() ? QStringLiteral("A Vantorel source") : label, false};
    case NoteTarget::file:
    case NoteTarget::image:
    case NoteTarget::category:
      break;
  }
  if (!note.targetId) return {Icon::elsewhere, QStringLiteral("A file not on this device"), true};
  if (note.target == NoteTarget::category) {
    const std::optional<QString> name = textOfRow(db, "SELECT name FROM category WHERE id = ?", *note.targetId);
    if (!name) return {Icon::category, QStringLiteral("A category"), false};
    // A synced category whose sealed name this device has not opened yet.
    if (name->trimmed().isEmpty()) return {Icon::category, QStringLiteral("Unnamed category"), false};
    return {Icon::category, *name, false};
  }
  // Images come this way too: their targetId is looked up in the file table like a file's.
  const std::optional<QString> name = textOfRow(db, "SELECT display_name FROM file WHERE id = ?", *note.targetId);
  if (!name || name->isEmpty()) return {Icon::document, QStringLiteral("A document"), false};
  return {Icon::document, *name, false};
}

// load() comes last because redraw() fills m_pane, which must exist by then. Either callback may
// be empty, as the buttons test it before calling.
NotesView::NotesView(int version, CartolanDatabase& database, OpenById openFile, OpenById openCategory,
                     QWidget* parent)
    : QWidget(parent),
      m_database(database),
      m_openFile(std::move(openFile)),
      m_openCategory(std::move(openCategory)),
      m_version(version) {
  setObjectName(QStringLiteral("notes-view"));
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(8);

  m_pane = new SortedListPane(
      QStringLiteral("Notes you write on a document, on a category, or on nothing in particular, all end up here."),
      Qt::AlignCenter, this);
  m_pane->setObjectName(QStringLiteral("notes-list"));
  page->addWidget(m_pane, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(rowPadding(this, 4, 14));
  m_write = button(QStringLiteral("Write a note"), QStringLiteral("notes-write"), makeOutlinedButton);
  m_write->setIcon(lineIcon(LineIcon::add, QColor::fromRgba(palette::teal)));
  m_write->setIconSize(QSize(18, 18));
  connect(m_write, &QPushButton::clicked, this, guard(this, [this] { writeNote(); }));
  bottom->addWidget(m_write);
  bottom->addStretch(1);
  page->addLayout(bottom);

  load();
}

NotesView::~NotesView() = default;

QScrollArea* NotesView::list() const { return m_pane->scroll(); }

// The number is recorded before the read, so a read that fails is not tried again until a
// different number arrives.
void NotesView::setVersion(int version) {
  if (version == m_version) return;
  m_version = version;
  guarded(this, [this] { load(); });
}

// attach() runs before all(), so the list already reflects what it did.
void NotesView::load() {
  NoteRepository notes(m_database.connection());
  notes.attach();
  m_notes = notes.all();
  redraw();
}

// Rebuilds all cards from m_notes without reading the notes again, which is enough when only the
// order changed. The new cards take their open or closed state from m_open, so it survives the
// rebuild.
void NotesView::redraw() {
  sqlite::Connection& db = m_database.connection();
  static constexpr std::array<NoteSort, 3> kChoices = kNoteSorts;
  m_sort = SortMemory(SettingsRepository(db)).read<NoteSort>(SortedList::notes, kChoices, {NoteSort::edited, true});
  // Supplies the text a sort can compare. By document it is the anchor's label, which may cost a
  // query on each call; otherwise it is the preview. A sealed note counts as empty text, so its
  // unreadable content does not decide its place.
  m_shown = sortNotes(m_notes, m_sort.choice, m_sort.descending, [&](const Note& note) -> QString {
    if (m_sort.choice == NoteSort::document) return anchorOf(db, note).label;
    return note.sealed ? QString() : notePreview(note);
  });

  // The sort button, from two notes on.
  SortButton* button = nullptr;
  if (m_notes.size() >= 2) {
    button = new SortButton(
        QList<NoteSort>(kNoteSorts.begin(), kNoteSorts.end()), m_sort.choice, m_sort.descending,
        SortButton::Label<NoteSort>([](NoteSort choice, bool down) { return labelOf(choice, down); }),
        SortButton::Change<NoteSort>([this](NoteSort choice, bool down) { chooseSort(choice, down); }));
  }
  m_pane->setSortButton(button);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("notes-cards"));
  QVBoxLayout* cards = column(content, kCardGap);
  cards->setContentsMargins(rowPadding(this, 4, 12));
  for (const Note& note : m_shown) cards->addWidget(card(note));
  // The stretch takes up spare height, so a few cards stay together at the top instead of
  // spreading over the pane.
  cards->addStretch(1);
  m_pane->setContent(content, m_notes.isEmpty());
}

// A note in conflict or sealed gets a fixed card, which offers no editing; the others can be
// opened. toggleCard finds the panel again by its object name, for example "note-card:5", so both
// places must build that name in the same way.
QWidget* NotesView::card(const Note& note) {
  QWidget* inside = note.conflicted() || note.sealed ? fixedCard(note) : openableCard(note);
  auto* panel = new Panel(inside, kCardPadding, false, note.conflicted());
  panel->setObjectName(QStringLiteral("note-card:%1").arg(note.id));
  return panel;
}

// Makes the header row of a fixed card; an openable card gets its header from the slider instead.
// The label is held to one line and takes the spare width, with the page number, if the note has
// one, at the right.
QWidget* NotesView::anchorLine(const Note& note, const NoteAnchor& anchor) {
  auto* line = new QWidget;
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(iconLabel(iconOf(anchor.icon, rowIconColour()), line), 0, Qt::AlignVCenter);
  auto* label = new ClampedText(anchor.label, 1, line);
  label->setObjectName(QStringLiteral("note-anchor"));
  setTextRole(label, TextRole::labelLarge);
  if (anchor.muted) label->setStyleSheet(mutedStyle());
  row->addWidget(label, 1);
  if (note.pageNo) {
    QLabel* page = textLabel(QStringLiteral("p. %1").arg(*note.pageNo), TextRole::bodySmall);
    page->setObjectName(QStringLiteral("note-page"));
    // textLabel turns wrapping on, and beside the stretching label a text such as "p. 12" could
    // then break at its space.
    page->setWordWrap(false);
    row->addWidget(page, 0, Qt::AlignVCenter);
  }
  return line;
}

QWidget* NotesView::fixedCard(const Note& note) {
  auto* inside = new QWidget;
  QVBoxLayout* c = column(inside, 10);
  c->setContentsMargins(6, 4, 6, 4);  // in line with the headers of the other cards
  c->addWidget(anchorLine(note, anchorOf(m_database.connection(), note)));
  // Conflict is tested first, so a note that is both in conflict and sealed shows its two versions
  // and the buttons to settle them, not the lock text.
  if (note.conflicted()) {
    c->addWidget(conflictBox(note));
    return inside;
  }
  auto* sealed = new QWidget(inside);
  auto* row = new QHBoxLayout(sealed);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(iconLabel(lineIcon(LineIcon::lock, rowIconColour()), sealed), 0, Qt::AlignTop);
  QLabel* text = textLabel(QStringLiteral("Sealed — this device does not have the sync key, so the words cannot be "
                                          "read here. They are not lost: add the key and they open."),
                           TextRole::bodySmall, mutedStyle());
  text->setObjectName(QStringLiteral("note-sealed"));
  row->addWidget(text, 1);
  c->addWidget(sealed);
  return inside;
}

// Shows the two texts of a note one below the other, both selectable so that words can be copied
// from either, and then the three ways to settle them. Each button only passes its choice to
// settle(), which writes it and reloads.
QWidget* NotesView::conflictBox(const Note& note) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("note-conflict"));
  QVBoxLayout* c = column(box, 8);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(10);
  heading->addWidget(iconLabel(lineIcon(LineIcon::callSplit, QColor::fromRgba(palette::warningText)), box));
  heading->addWidget(textLabel(QStringLiteral("Edited in two places"), TextRole::titleMedium), 1);
  c->addLayout(heading);
  c->addWidget(textLabel(QStringLiteral("Both versions are kept. Nothing has been thrown away."), TextRole::bodySmall));

  const auto version = [&](const QString& title, const QString& body, const QString& name) {
    auto* side = new QWidget(box);
    side->setObjectName(name);
    QVBoxLayout* words = column(side, 2);
    QLabel* heading = textLabel(title, TextRole::bodySmall,
                                QStringLiteral("color: %1; font-weight: 600;").arg(colourName(palette::ink)));
    words->addWidget(heading);
    words->addWidget(wordsLabel(RichNote::parse(body).plain().trimmed(), true));
    c->addWidget(side);
  };
  version(QStringLiteral("This device"), note.text, QStringLiteral("note-version-mine"));
  // A missing conflict text is treated as an empty one instead of being left out, so the box has
  // two sides in every case.
  version(QStringLiteral("Your other device"), note.conflictText.value_or(QString()),
          QStringLiteral("note-version-theirs"));

  auto* buttons = new QWidget(box);
  auto* flow = new FlowLayout(buttons, 8, 8);
  flow->setContentsMargins(0, 4, 0, 0);
  // Copied because the click handlers run long after this method returns, while `note` refers to
  // an element of m_shown, which the next redraw replaces.
  const qint64 id = note.id;
  const auto add = [&](const QString& text, const QString& name, Settle choice) {
    QPushButton* b = button(text, QStringLiteral("%1:%2").arg(name).arg(id), makeOutlinedButton);
    connect(b, &QPushButton::clicked, this, guard(this, [this, id, choice] { settle(id, choice); }));
    flow->addWidget(b);
  };
  add(QStringLiteral("Keep this device’s"), QStringLiteral("note-keep-mine"), Settle::mine);
  add(QStringLiteral("Keep the other"), QStringLiteral("note-keep-theirs"), Settle::theirs);
  add(QStringLiteral("Keep both"), QStringLiteral("note-keep-both"), Settle::both);
  c->addWidget(buttons);
  return box;
}

// Builds the open and the closed look at once: the slider's body holds the full words, the page
// and the buttons, and a separate widget below it holds the short preview. m_open decides which of
// them shows at first, and toggleCard later switches both together, so the card need not be
// rebuilt.
QWidget* NotesView::openableCard(const Note& note) {
  const NoteAnchor anchor = anchorOf(m_database.connection(), note);
  const QString preview = notePreview(note);
  const bool open = m_open.contains(note.id);
  const qint64 id = note.id;

  auto* inside = new QWidget;
  QVBoxLayout* c = column(inside, 0);

  QList<QWidget*> opened;
  opened << wordsLabel(preview, true);
  opened.last()->setObjectName(QStringLiteral("note-words"));
  if (note.pageNo) {
    QLabel* page = textLabel(QStringLiteral("p. %1").arg(*note.pageNo), TextRole::bodySmall);
    page->setObjectName(QStringLiteral("note-page"));
    opened << page;
  }
  opened << buttonsOf(note);

  auto* slider = new DisclosureSlider(iconOf(anchor.icon, rowIconColour()), anchor.label, std::nullopt, open,
                                      guard(this, [this, id] { toggleCard(id); }), opened, false, inside);
  // The slider makes its own header labels, so the one to mute is found by comparing its text with
  // the anchor's; other labels in the header keep their colour.
  if (anchor.muted) {
    for (QLabel* label : slider->header()->findChildren<QLabel*>())
      if (label->text() == anchor.label) label->setStyleSheet(mutedStyle());
  }
  c->addWidget(slider);

  // Closed, two muted lines of the words sit under the header's text.
  auto* closed = new QWidget(inside);
  closed->setObjectName(QStringLiteral("note-preview"));
  auto* closedColumn = new QVBoxLayout(closed);
  // Borrows the side margins of the slider's body, so the preview stands in line with the words
  // that take its place when the card opens. The body must have its layout by now.
  const QMargins body = slider->body()->layout()->contentsMargins();
  closedColumn->setContentsMargins(body.left(), 0, body.right(), 6);
  if (preview.isEmpty()) {
    closedColumn->addWidget(textLabel(QStringLiteral("Empty note"), TextRole::bodyMedium, mutedStyle(true)));
  } else {
    auto* lines = new ClampedText(preview, 2, closed);
    setTextRole(lines, TextRole::bodyMedium);
    lines->setStyleSheet(mutedStyle());
    closedColumn->addWidget(lines);
  }
  closed->setVisible(!open);
  c->addWidget(closed);
  return inside;
}

// Offers what the note's target allows. Note 5 on file 12 gets "Open to edit", "Open the document"
// and "Disconnect"; the object names carry the note's id 5, while the document callback receives
// 12. A note on nothing gets "Open to edit" and "Connect to a document", and one about an answer,
// a citation or an image gets only "Open to edit".
QWidget* NotesView::buttonsOf(const Note& note) {
  auto* buttons = new QWidget;
  buttons->setObjectName(QStringLiteral("note-buttons"));
  auto* flow = new FlowLayout(buttons, 6, 6);
  flow->setContentsMargins(0, 4, 0, 0);
  const qint64 id = note.id;
  const auto add = [&](QPushButton* b, std::function<void()> action) {
    connect(b, &QPushButton::clicked, this, guard(this, std::move(action)));
    flow->addWidget(b);
  };
  add(button(QStringLiteral("Open to edit"), QStringLiteral("note-edit:%1").arg(id), makeTonalButton),
      [this, id] { openNote(id); });
  const bool onFile = note.target == NoteTarget::file;
  const bool onCategory = note.target == NoteTarget::category;
  if (onFile && note.targetId) {
    const qint64 file = *note.targetId;
    add(button(QStringLiteral("Open the document"), QStringLiteral("note-open-file:%1").arg(id), makeTextButton),
        [this, file] {
          // Calling an empty std::function would throw, so without a callback the click does
          // nothing.
          if (m_openFile) m_openFile(file);
        });
  }
  if (onCategory && note.targetId) {
    const qint64 category = *note.targetId;
    add(button(QStringLiteral("Open the category"), QStringLiteral("note-open-category:%1").arg(id), makeTextButton),
        [this, category] {
          if (m_openCategory) m_openCategory(category);
        });
  }
  if (note.target == NoteTarget::none) {
    add(button(QStringLiteral("Connect to a document"), QStringLiteral("note-connect:%1").arg(id), makeTextButton),
        [this, id] { connectToDocument(id); });
  }
  // Asks for no targetId, unlike the two buttons above, so a note whose file or category has no id
  // here can still be detached.
  if (onFile || onCategory) {
    add(button(QStringLiteral("Disconnect"), QStringLiteral("note-disconnect:%1").arg(id), makeTextButton),
        [this, id] { disconnect(id); });
  }
  return buttons;
}

// Searches the notes as last read, not the database. It gives a copy because a pointer into
// m_notes would not survive the next load().
std::optional<Note> NotesView::find(qint64 noteId) const {
  for (const Note& note : m_notes)
    if (note.id == noteId) return note;
  return std::nullopt;
}

// The order must be stored before the redraw: redraw() reads m_sort back from the settings, so
// setting only the member would have no effect.
void NotesView::chooseSort(NoteSort sort, bool descending) {
  SortMemory(SettingsRepository(m_database.connection())).write(SortedList::notes, sort, descending);
  redraw();
}

// Records the new state in m_open first, then adjusts the existing widgets. Rebuilding the list
// here would replace the slider whose own callback is running. If the card is not found, the
// record stays and the next redraw uses it; a fixed card has neither a slider nor a preview, so
// nothing on it changes.
void NotesView::toggleCard(qint64 noteId) {
  const bool open = !m_open.contains(noteId);
  if (open) m_open.insert(noteId);
  else m_open.remove(noteId);
  QWidget* content = list()->widget();
  QWidget* card = content ? content->findChild<QWidget*>(QStringLiteral("note-card:%1").arg(noteId)) : nullptr;
  if (!card) return;
  if (auto* slider = card->findChild<DisclosureSlider*>()) slider->setExpanded(open);
  if (QWidget* closed = card->findChild<QWidget*>(QStringLiteral("note-preview"))) closed->setVisible(!open);
}

// Does nothing for an unknown id, a sealed note, or while another waiting action runs. m_busy is
// set before the coroutine starts, so a second click cannot open a second editor.
void NotesView::openNote(qint64 noteId) {
  const std::optional<Note> note = find(noteId);
  if (!note || note->sealed || m_busy) return;
  m_busy = true;
  startGuarded(this, [this, note = *note]() -> QCoro::Task<> {
    QPointer<NotesView> self = this;
    // Clears the flag on every way out of the coroutine, including an exception; otherwise one
    // failed edit would leave these actions refused for as long as the view lives. The view may be
    // gone by then, hence the test of `self`.
    const auto settle = qScopeGuard([self] {
      if (self) self->m_busy = false;
    });
    // The last argument turns rich editing off for notes of the vantorel scope and on for the
    // others.
    QCoro::Task<bool> editing = editStoredNote(this, m_database, note, note.scope != NoteScope::vantorel);
    const bool decided = co_await std::move(editing);
    if (decided && self) self->load();
  });
}

// Stores an empty standalone note first, then edits it like any stored note and deletes it again
// if it ends up blank. The row therefore exists, and the list is reloaded with it, before the
// editor opens.
void NotesView::writeNote() {
  if (m_busy) return;
  m_busy = true;
  startGuarded(this, [this]() -> QCoro::Task<> {
    QPointer<NotesView> self = this;
    const auto settle = qScopeGuard([self] {
      if (self) self->m_busy = false;
    });
    // Taken before the wait, because m_database can no longer be reached through `this` once the
    // view is gone, and the cleanup below still has to run then.
    CartolanDatabase* database = &m_database;
    const qint64 id = NoteRepository(database->connection()).standalone();
    load();
    // Asks the database instead of m_notes, since the view may be gone or its list out of date. It
    // gives none once the note has been deleted.
    const auto lookUp = [database, id]() -> std::optional<Note> {
      for (const Note& note : NoteRepository(database->connection()).all())
        if (note.id == id) return note;
      return std::nullopt;
    };
    if (const std::optional<Note> note = lookUp()) {
      QCoro::Task<bool> editing = editStoredNote(this, *database, *note, true);
      const bool decided = co_await std::move(editing);
      if (decided && self) self->load();
    }
    // A note left empty, or closed without a result, is not kept.
    const std::optional<Note> after = lookUp();
    // Stops when the editor's "Delete" has already removed the row or when the note has content.
    // What is left is a blank note, which is deleted even if the view has gone.
    if (!after || !RichNote::parse(after->text).isEmpty()) co_return;
    NoteRepository(database->connection()).deleteNote(id);
    if (self) self->load();
  });
}

void NotesView::connectToDocument(qint64 noteId) {
  if (m_busy) return;
  m_busy = true;
  startGuarded(this, [this, noteId]() -> QCoro::Task<> {
    QPointer<NotesView> self = this;
    const auto settle = qScopeGuard([self] {
      if (self) self->m_busy = false;
    });
    QCoro::Task<std::optional<qint64>> picking = pickFileToConnect(this, m_database);
    const std::optional<qint64> file = co_await std::move(picking);
    // Unlike writing a note, connecting is given up when the view has gone: a file picked by then
    // is not stored, because both the database member and load() need the view.
    if (!file || !self) co_return;
    NoteRepository(m_database.connection()).connectToFile(noteId, *file);
    load();
  });
}

// Within this class the name hides QObject::disconnect, so code here that wants to drop a signal
// connection must write the qualified name.
void NotesView::disconnect(qint64 noteId) {
  NoteRepository(m_database.connection()).disconnect(noteId);
  load();
}

// Writes the choice and reloads, so the card is built again from the note's new state instead of
// being patched.
void NotesView::settle(qint64 noteId, Settle choice) {
  NoteRepository notes(m_database.connection());
  switch (choice) {
    case Settle::mine: notes.keepMine(noteId); break;
    case Settle::theirs: notes.keepTheirs(noteId); break;
    case Settle::both: notes.keepBoth(noteId); break;
  }
  load();
}

}  // namespace cartolan
