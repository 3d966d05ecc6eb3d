/*
 * Shows one note for editing and gives back the text to store, a request to delete, or nothing.
 * The stored text is parsed into a RichNote, load() fills either the rich or the plain editor from
 * it, and body() turns the document back into stored text when done() closes the page. editNote()
 * opens the page on the navigator and waits for that result. The constructor settles m_readOnly
 * before it builds any widget, creates the editor before the toolbar that connects to it, and
 * loads last. The document's modified flag, cleared by load(), decides whether body() returns the
 * stored text untouched, and m_closed lets just one closing through.
 */
#include "ui/library/note_editor_screen.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextList>
#include <QToolButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "ui/kit/app_bar.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/note_delta.h"
#include "ui/library/note_text_format.h"

namespace cartolan {

namespace {

// The clipboard format of a selection copied from a rich note: its delta, so
// that pasting it into a note keeps everything the delta holds.
const QString kDeltaMime = QStringLiteral("application/x-cartolan-note-delta");

// The style sheet form "#rrggbb"; the alpha is dropped, so 0x80ff0000 gives "#ff0000".
QString css(QRgb colour) { return QColor::fromRgba(colour).name(); }

// A document that holds only what a note can hold, from pasted HTML. Links
// come underlined from HTML by default; that underline is the link's look,
// not the writer's choice.
void keepNoteFormats(QTextDocument& html, QTextDocument& into) {
  // Merging a format that holds the underline alone leaves bold, italic and the address of the
  // link as they are. An underline set on purpose on a link goes too, since the two look the same
  // here.
  for (QTextBlock block = html.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      if (!f.charFormat().isAnchor()) continue;
      QTextCursor range(&html);
      range.setPosition(f.position());
      range.setPosition(f.position() + f.length(), QTextCursor::KeepAnchor);
      QTextCharFormat format;
      format.setFontUnderline(false);
      range.mergeCharFormat(format);
    }
  }
  // The trip through a delta is the filter: what deltaOf() does not write down never reaches the
  // other document, whose former content is replaced.
  fillFromDelta(into, deltaOf(html));
}

// The positions around `position` that carry the same link.
std::pair<int, int> linkAround(QTextDocument* document, int position) {
  // Two passes over the fragments of one block: the first finds the address at the position, the
  // second the whole run of text that carries it. A link never reaches past its line here.
  const QTextBlock block = document->findBlock(position);
  int start = -1, end = -1;
  QString href;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    // Both ends count, so a cursor just before the first letter or just after the last one is
    // still on the link. Between two links that touch, the earlier one wins.
    if (f.position() <= position && position <= f.position() + f.length() && f.charFormat().isAnchor()) {
      href = f.charFormat().anchorHref();
      break;
    }
  }
  // No link here, or one without an address; callers test for a negative start.
  if (href.isEmpty()) return {-1, -1};
  // One link can be several fragments, for instance when a word in it is bold. With plain text at
  // 0 to 5, the link at 5 to 8, its bold part at 8 to 12 and plain text after it, position 9 gives
  // start 5, then end 8, then end 12, and the plain fragment stops the loop: {5, 12}.
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment f = it.fragment();
    const bool same = f.charFormat().isAnchor() && f.charFormat().anchorHref() == href;
    if (same && start < 0) start = f.position();
    if (same) end = f.position() + f.length();
    // The run just passed ended before the position: the same address used earlier in the line.
    // Forget it and look for the next run.
    if (!same && start >= 0 && end < position) start = end = -1;
    if (!same && end >= position && start >= 0) break;
  }
  return {start, end};
}

// The dialog of the link button: the address of the selected words.
class LinkDialog : public Page {
 public:
  // Closes with one of three results that editLink() tells apart: a text is the new address, an
  // empty string removes the link, and no value at all (Cancel) changes nothing.
  LinkDialog(const QString& href, bool hasLink) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* heading = plainLabel(QStringLiteral("Link"));
    setTextRole(heading, TextRole::titleLarge);
    column->addWidget(heading);
    m_field = new QLineEdit(href);
    m_field->setObjectName(QStringLiteral("link-address"));
    m_field->setPlaceholderText(QStringLiteral("Web address"));
    column->addWidget(m_field);
    // At the right, wrapping on to a second line when the texts are too wide.
    auto* choices = new QWidget;
    auto* row = new FlowLayout(choices, 8, 4);
    row->setRightAligned(true);
    // Offered only when the words already have a link to remove.
    if (hasLink) {
      auto* remove = new QPushButton(QStringLiteral("Remove link"));
      remove->setFlat(true);
      connect(remove, &QPushButton::clicked, this, [this] { close(QString()); });
      row->addWidget(remove);
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setFlat(true);
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    row->addWidget(cancel);
    auto* apply = new QPushButton(QStringLiteral("Apply"));
    makeFilledButton(apply);
    apply->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(apply, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(); });
    row->addWidget(apply);
    column->addWidget(choices);
  }

 private:
  void submit() {
    const QString href = m_field->text().trimmed();
    // Applying an emptied field means the same as "Remove link".
    if (href.isEmpty()) close(QString());
    else close(href);
  }
  QLineEdit* m_field;
};

}  // namespace

// The rich editing area: pastes keep only what a note can hold, and a soft
// line break (Shift+Enter) is a line like any other.
class RichNoteEdit : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ShiftModifier)) {
      // QTextEdit answers Shift+Enter with a line separator inside the same block. A delta line is
      // a block, so the key is passed on without Shift and starts a new block instead. Other
      // modifiers are kept.
      QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text());
      QTextEdit::keyPressEvent(&plain);
      // The base class marked the copy, not the event Qt is delivering; carrying the flag over
      // keeps the key from being handled again by a parent, or lost when it was ignored.
      event->setAccepted(plain.isAccepted());
      return;
    }
    QTextEdit::keyPressEvent(event);
  }

  QMimeData* createMimeDataFromSelection() const override {
    // The usual formats stay for other programs; the delta is added beside them.
    QMimeData* data = QTextEdit::createMimeDataFromSelection();
    QTextDocument selected;
    // deltaOf() reads whole documents, so the selection is first put into one of its own.
    QTextCursor(&selected).insertFragment(textCursor().selection());
    data->setData(kDeltaMime, deltaOf(selected).toUtf8());
    return data;
  }

  bool canInsertFromMimeData(const QMimeData* source) const override {
    // Lets a paste through when the clipboard offers the delta, whatever else it holds.
    return source->hasFormat(kDeltaMime) || QTextEdit::canInsertFromMimeData(source);
  }

  void insertFromMimeData(const QMimeData* source) override {
    QTextDocument clean;
    // The delta is tried before HTML because a copy from a rich note carries both, and only the
    // delta keeps the formatting this editor cannot show.
    if (source->hasFormat(kDeltaMime)) {
      try {
        fillFromDelta(clean, QString::fromUtf8(source->data(kDeltaMime)));
      } catch (const std::invalid_argument&) {
        // A delta that cannot be built leaves the document empty, so the plain words from the same
        // clipboard take its place.
        clean.setPlainText(source->text());
      }
    } else if (source->hasHtml()) {
      QTextDocument html;
      html.setHtml(source->html());
      keepNoteFormats(html, clean);
    } else if (source->hasText()) {
      // Plain text needs no cleaning and goes straight in, with the format in force at the cursor.
      textCursor().insertText(source->text());
      ensureCursorVisible();
      return;
    } else {
      return;
    }
    // The pasted delta ends with a line break of its own; a paste of part of
    // one line must not end the line.
    QTextCursor end(&clean);
    end.movePosition(QTextCursor::End);
    // A block's length counts its separator, so 1 means an empty last block. Deleting backwards
    // joins it to the block before: "one", "two" and an empty block are pasted as two lines. Just
    // one empty block is dropped, and a document of a single block is left alone.
    if (clean.blockCount() > 1 && end.block().length() == 1) {
      end.deletePreviousChar();
    }
    textCursor().insertFragment(QTextDocumentFragment(&clean));
    ensureCursorVisible();
  }
};

// m_opened is parsed from m_stored and not from storedText, which has been moved from by then.
// This relies on m_stored being declared before m_opened in the class.
NoteEditorScreen::NoteEditorScreen(QString storedText, QString title, bool rich, QWidget* parent)
    : Page(parent), m_stored(std::move(storedText)), m_opened(RichNote::parse(m_stored)), m_rich(rich) {
  setObjectName(QStringLiteral("note-editor"));
  const bool looksNewer = m_stored.startsWith(QLatin1Char('{')) && m_stored.contains(QLatin1String("cartolan_note"));
  // Must be known before the widgets are made: the app bar, the notice and isRichMode() all read
  // it.
  m_readOnly = m_rich && !m_opened.delta() && looksNewer;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(makeAppBar(title));
  if (QWidget* notice = makeNotice()) column->addWidget(notice);
  if (isRichMode()) {
    // Exactly one of m_editor and m_plain is created, and the rest of the class tells the mode by
    // which one is set. The editor has to exist before makeToolbar(), which connects to its
    // signals.
    m_editor = new RichNoteEdit;
    m_editor->setObjectName(QStringLiteral("note-rich"));
    column->addWidget(makeToolbar());
  } else {
    m_plain = new QPlainTextEdit;
    m_plain->setObjectName(QStringLiteral("note-plain"));
  }
  column->addWidget(makeDivider());
  QWidget* area = m_editor ? static_cast<QWidget*>(m_editor) : static_cast<QWidget*>(m_plain);
  if (m_editor) {
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->setPlaceholderText(QStringLiteral("Write a note"));
    m_editor->setAcceptRichText(true);
    m_editor->viewport()->setCursor(Qt::IBeamCursor);
  } else {
    m_plain->setFrameShape(QFrame::NoFrame);
    m_plain->setPlaceholderText(QStringLiteral("Write a note"));
    // The plain field serves two cases: notes that are plain text by choice, which can be edited,
    // and rich notes opened read-only.
    m_plain->setReadOnly(m_readOnly);
  }
  area->setStyleSheet(QStringLiteral("background: %1;").arg(css(palette::paper)));
  // The words keep the page's side padding and scroll under nothing.
  (m_editor ? m_editor->document() : m_plain->document())->setDocumentMargin(rowPadding(this).left());
  column->addWidget(area, 1);
  setFocusProxy(area);
  load();
  // Key events go to the widget with the focus, usually the text area, so Escape is caught on the
  // application before that widget sees it; see eventFilter().
  qApp->installEventFilter(this);
}

// Pairs with the installation in the constructor.
NoteEditorScreen::~NoteEditorScreen() { qApp->removeEventFilter(this); }

void NoteEditorScreen::load() {
  if (m_plain) {
    m_plain->setPlainText(m_opened.plain());
    // body() takes a modified document for an edited one, so loading must not count as a change.
    m_plain->document()->setModified(false);
    return;
  }
  QTextDocument* document = m_editor->document();
  bool built = false;
  if (m_opened.delta()) {
    try {
      fillFromDelta(*document, *m_opened.delta());
      built = true;
    } catch (const std::exception&) {
      // Makes body() return the words even when nothing was edited, in place of the stored text
      // that could not be built.
      m_fallback = true;
    }
  }
  // Reached without a delta, when the body is plain words, and after a delta that failed.
  if (!built) {
    // Undo is off while the words go in, so that the first Undo cannot empty the note. The
    // modified flag is cleared afterwards for the same reason as in plain mode.
    document->setUndoRedoEnabled(false);
    document->clear();
    if (!m_opened.plain().isEmpty()) QTextCursor(document).insertText(m_opened.plain());
    document->setUndoRedoEnabled(true);
    document->setModified(false);
  }
  QTextCursor start(document);
  m_editor->setTextCursor(start);
  updateToolbar();
}

QWidget* NoteEditorScreen::makeAppBar(const QString& title) {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("note-app-bar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QStringLiteral("#note-app-bar { background: %1; }").arg(css(palette::page)));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(4);
  auto iconButton = [bar](LineIcon icon, const QString& name, const QString& tip) {
    return appBarButton(bar, lineIcon(icon), name, tip);
  };
  QToolButton* back = iconButton(LineIcon::back, QStringLiteral("note-done"), QStringLiteral("Done"));
  connect(back, &QToolButton::clicked, this, guard(this, [this] { done(); }));
  row->addWidget(back);
  QLabel* heading = plainLabel(title);
  heading->setObjectName(QStringLiteral("note-title"));
  setTextRole(heading, TextRole::appBarTitle);
  row->addWidget(heading, 1);
  // A read-only note cannot be deleted from here either; leaving is all it offers.
  if (!m_readOnly) {
    QToolButton* remove = iconButton(LineIcon::remove, QStringLiteral("note-delete"), QStringLiteral("Delete"));
    connect(remove, &QToolButton::clicked, this, guard(this, [this] { deleteNote(); }));
    row->addWidget(remove);
  }
  return bar;
}

QWidget* NoteEditorScreen::makeNotice() {
  QString text;
  bool warning = false;
  // Tested first, because a read-only note also has m_rich set. An editable rich note gets no
  // notice, and the constructor then adds no row for it.
  if (m_readOnly) {
    text = QStringLiteral(
        "This note was formatted by a newer version of Cartolan. Its words are here; editing it would flatten the "
        "formatting, so it is read-only until this device catches up.");
    warning = true;
  } else if (!m_rich) {
    text = QStringLiteral("Notes kept with Vantorel travel in the clear so they can be read on the web, so they stay "
                          "plain text.");
  } else {
    return nullptr;
  }
  QLabel* notice = plainLabel(text);
  notice->setObjectName(QStringLiteral("note-notice"));
  notice->setWordWrap(true);
  setTextRole(notice, TextRole::bodySmall);
  const QMargins pad = rowPadding(this, 10, 10);
  notice->setContentsMargins(pad);
  notice->setAttribute(Qt::WA_StyledBackground);
  notice->setStyleSheet(QStringLiteral("#note-notice { background: %1; border-bottom: 1px solid %2; }")
                            .arg(css(warning ? palette::warningFill : palette::accentFill),
                                 css(warning ? palette::warningBorder : palette::accentBorder)));
  return notice;
}

QWidget* NoteEditorScreen::makeToolbar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("note-toolbar"));
  auto* row = new QHBoxLayout(bar);
  const QMargins pad = rowPadding(this, 4, 4);
  row->setContentsMargins(pad.left() - 6, pad.top(), pad.right(), pad.bottom());
  row->setSpacing(2);
  // Adds each button to the row as it is made, so the order of the calls below is the order on
  // screen. The object names matter too: updateToolbar() and the shortcuts find the buttons by
  // them.
  auto button = [&](const QString& name, const QString& tip, std::function<void()> action) {
    auto* b = new QToolButton(bar);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);  // the words keep the focus and the selection
    b->setMinimumSize(32, 32);
    b->setIconSize(QSize(18, 18));
    // The format toggles act on toggled() and have no click action.
    if (action) connect(b, &QToolButton::clicked, this, guard(this, std::move(action)));
    row->addWidget(b);
    return b;
  };
  auto iconButton = [&](LineIcon icon, const QString& name, const QString& tip, std::function<void()> action) {
    QToolButton* b = button(name, tip, std::move(action));
    b->setIcon(lineIcon(icon));
    return b;
  };
  // Bold, italic, underline and strikethrough show their own look as a letter.
  auto toggle = [&](const QString& letter, const QString& name, const QString& tip, QFont look,
                    std::function<void(QTextCharFormat&, bool)> apply) {
    QToolButton* b = button(name, tip, {});
    b->setText(letter);
    b->setFont(look);
    b->setCheckable(true);
    // Listens to toggled(), which setChecked() emits as well as a click; updateToolbar() therefore
    // has to block signals. The lambda holds its own copy of apply, since it outlives this method.
    connect(b, &QToolButton::toggled, this, [this, apply](bool on) {
      if (!m_editor || m_closed) return;
      QTextCharFormat format;
      apply(format, on);
      // The merged format holds just the one property that apply() set, so turning on bold leaves
      // italic or a link alone. It applies to the selection, or to the words typed next when there
      // is none.
      m_editor->mergeCurrentCharFormat(format);
    });
    return b;
  };

  QToolButton* undo = iconButton(LineIcon::undo, QStringLiteral("note-undo"), QStringLiteral("Undo"),
                                 [this] { m_editor->undo(); });
  QToolButton* redo = iconButton(LineIcon::redo, QStringLiteral("note-redo"), QStringLiteral("Redo"),
                                 [this] { m_editor->redo(); });
  // A freshly loaded note has nothing to undo; from then on the editor's signals switch both
  // buttons.
  undo->setEnabled(false);
  redo->setEnabled(false);
  connect(m_editor, &QTextEdit::undoAvailable, undo, &QToolButton::setEnabled);
  connect(m_editor, &QTextEdit::redoAvailable, redo, &QToolButton::setEnabled);

  QFont look = textStyle(TextRole::titleMedium).font();
  look.setFamilies({QStringLiteral("Georgia"), QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
  QFont bold = look;
  bold.setWeight(QFont::Bold);
  toggle(QStringLiteral("B"), QStringLiteral("note-bold"), QStringLiteral("Bold"), bold,
         [](QTextCharFormat& f, bool on) { f.setFontWeight(on ? QFont::Bold : QFont::Normal); });
  QFont italic = look;
  italic.setItalic(true);
  toggle(QStringLiteral("I"), QStringLiteral("note-italic"), QStringLiteral("Italic"), italic,
         [](QTextCharFormat& f, bool on) { f.setFontItalic(on); });
  QFont underline = look;
  underline.setUnderline(true);
  toggle(QStringLiteral("U"), QStringLiteral("note-underline"), QStringLiteral("Underline"), underline,
         [](QTextCharFormat& f, bool on) { f.setFontUnderline(on); });
  QFont strike = look;
  strike.setStrikeOut(true);
  toggle(QStringLiteral("S"), QStringLiteral("note-strike"), QStringLiteral("Strikethrough"), strike,
         [](QTextCharFormat& f, bool on) { f.setFontStrikeOut(on); });
  iconButton(LineIcon::clearFormat, QStringLiteral("note-clear"), QStringLiteral("Clear formatting"),
             [this] { clearFormatting(); });

  QToolButton* align = iconButton(LineIcon::align, QStringLiteral("note-align"), QStringLiteral("Text alignment"), {});
  auto* menu = new QMenu(align);
  const std::pair<QString, Qt::Alignment> alignments[] = {
      {QStringLiteral("Left"), Qt::AlignLeft},
      {QStringLiteral("Centre"), Qt::AlignHCenter},
      {QStringLiteral("Right"), Qt::AlignRight},
      {QStringLiteral("Justify"), Qt::AlignJustify},
  };
  for (const auto& [label, alignment] : alignments) {
    QAction* action = menu->addAction(label);
    // Applies to each paragraph the selection touches, or to the one with the cursor.
    connect(action, &QAction::triggered, this, [this, alignment] {
      if (m_editor) m_editor->setAlignment(alignment);
    });
  }
  align->setMenu(menu);
  align->setPopupMode(QToolButton::InstantPopup);
  align->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));

  QToolButton* numbered = iconButton(LineIcon::numberedList, QStringLiteral("note-numbered"),
                                     QStringLiteral("Numbered list"), [this] { toggleList(true); });
  QToolButton* bulleted = iconButton(LineIcon::bulletList, QStringLiteral("note-bulleted"),
                                     QStringLiteral("Bulleted list"), [this] { toggleList(false); });
  // A click flips the check mark before toggleList() runs; the updateToolbar() at its end then
  // sets both list buttons to the list the cursor is really in.
  numbered->setCheckable(true);
  bulleted->setCheckable(true);
  iconButton(LineIcon::link, QStringLiteral("note-link"), QStringLiteral("Link"), [this] { editLink(); });
  row->addStretch();

  // The usual keys of a word processor for the four letter buttons.
  const std::pair<QKeySequence, const char*> keys[] = {
      {QKeySequence::Bold, "note-bold"},
      {QKeySequence::Italic, "note-italic"},
      {QKeySequence::Underline, "note-underline"},
      {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_X), "note-strike"},
  };
  for (const auto& [sequence, name] : keys) {
    // Active only while the text area itself has the focus. The key clicks the button, so its
    // check mark and the format change together just as with the mouse.
    auto* shortcut = new QShortcut(sequence, m_editor, nullptr, nullptr, Qt::WidgetShortcut);
    QToolButton* target = bar->findChild<QToolButton*>(QString::fromLatin1(name));
    connect(shortcut, &QShortcut::activated, target, &QToolButton::click);
  }
  connect(m_editor, &QTextEdit::currentCharFormatChanged, this, [this] { updateToolbar(); });
  // Needed beside the format signal: moving from a list item to an ordinary line can change the
  // list buttons while the character format stays the same.
  connect(m_editor, &QTextEdit::cursorPositionChanged, this, [this] { updateToolbar(); });
  bar->setStyleSheet(QStringLiteral("QToolButton { border-radius: 6px; color: %1; padding: 2px; }"
                                    "QToolButton:checked { background: %2; color: %3; }"
                                    "QToolButton:hover { background: %4; }")
                         .arg(css(palette::ink), css(palette::accentFill), css(palette::teal),
                              css(palette::lightSand)));
  return bar;
}

void NoteEditorScreen::updateToolbar() {
  if (!m_editor) return;
  // The toolbar keeps no state of its own; it is read afresh from the cursor's format and list.
  const QTextCharFormat format = m_editor->currentCharFormat();
  const QTextList* list = m_editor->textCursor().currentList();
  const std::pair<const char*, bool> states[] = {
      {"note-bold", format.fontWeight() >= QFont::Bold},
      {"note-italic", format.fontItalic()},
      {"note-underline", format.fontUnderline()},
      {"note-strike", format.fontStrikeOut()},
      {"note-numbered", list && list->format().style() == QTextListFormat::ListDecimal},
      {"note-bulleted", list && list->format().style() == QTextListFormat::ListDisc},
  };
  for (const auto& [name, on] : states) {
    if (auto* b = findChild<QToolButton*>(QString::fromLatin1(name))) {
      // Without this, setChecked() would emit toggled() and write the format back into the text:
      // merely selecting words could reformat all of them.
      const QSignalBlocker quiet(b);
      b->setChecked(on);
    }
  }
}

void NoteEditorScreen::toggleList(bool ordered) {
  const QTextListFormat::Style style = ordered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc;
  QTextCursor cursor = m_editor->textCursor();
  QTextDocument* document = m_editor->document();
  QList<QTextBlock> blocks;
  // Without a selection both ends are the cursor, and the loop collects its one block.
  const QTextBlock last = document->findBlock(cursor.selectionEnd());
  for (QTextBlock b = document->findBlock(cursor.selectionStart()); b.isValid(); b = b.next()) {
    blocks << b;
    if (b == last) break;
  }
  // Decides between taking the list away and making one. If the first of three lines is numbered
  // and the others are not, the numbered button puts all three in one new list; pressed again, it
  // finds all of them numbered and takes them out.
  bool allInStyle = true;
  for (const QTextBlock& b : blocks) allInStyle = allInStyle && b.textList() && b.textList()->format().style() == style;

  // Groups the changes below into a single undo step.
  cursor.beginEditBlock();
  for (const QTextBlock& b : blocks) {
    if (QTextList* list = b.textList()) {
      list->remove(b);
      QTextCursor at(b);
      // Read after the removal, so that it no longer ties the block to the old list. Taking a
      // block out of a list leaves it indented, which the zero undoes; alignment and the other
      // block properties are written back as they were.
      QTextBlockFormat format = b.blockFormat();
      format.setIndent(0);
      at.setBlockFormat(format);
    }
  }
  if (!allInStyle) {
    QTextCursor at(blocks.first());
    QTextListFormat format;
    format.setStyle(style);
    QTextList* list = at.createList(format);
    // createList() has already made the first block an item, so the loop starts at the second.
    for (qsizetype i = 1; i < blocks.size(); ++i) list->add(blocks[i]);
  }
  cursor.endEditBlock();
  updateToolbar();
}

void NoteEditorScreen::clearFormatting() {
  QTextCursor cursor = m_editor->textCursor();
  if (!cursor.hasSelection()) {
    // With nothing selected only the words typed next lose their formatting; text already there is
    // untouched.
    m_editor->setCurrentCharFormat(QTextCharFormat());
    updateToolbar();
    return;
  }
  const int from = cursor.selectionStart(), to = cursor.selectionEnd();
  QTextDocument* document = m_editor->document();
  cursor.beginEditBlock();
  // Clears characters only: links and inline attributes go, while alignment and lists belong to
  // the blocks and stay.
  for (QTextBlock b = document->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      // The part of the fragment inside the selection. With 3 to 10 selected, a fragment at 6 of
      // length 9 gives 6 to 10; one that starts at 10 gives an empty range and is skipped.
      const int start = std::max(from, f.position()), end = std::min(to, f.position() + f.length());
      if (start >= end) continue;
      QTextCharFormat plain;
      const QString embed = f.charFormat().stringProperty(kNoteEmbed);
      // setCharFormat() replaces the whole format, and an embed lives in a property of its
      // character. Unless carried over, clearing the formatting would destroy it.
      if (!embed.isEmpty()) plain.setProperty(kNoteEmbed, embed);
      QTextCursor range(document);
      range.setPosition(start);
      range.setPosition(end, QTextCursor::KeepAnchor);
      range.setCharFormat(plain);
    }
  }
  cursor.endEditBlock();
  updateToolbar();
}

void NoteEditorScreen::editLink() {
  // The words the link is about: the selection, else the link at the cursor.
  QTextCursor cursor = m_editor->textCursor();
  // Widened on a copy of the cursor, so the selection on screen does not change.
  if (!cursor.hasSelection()) {
    const auto [start, end] = linkAround(m_editor->document(), cursor.position());
    if (start >= 0) {
      cursor.setPosition(start);
      cursor.setPosition(end, QTextCursor::KeepAnchor);
    }
  }
  QTextCharFormat current = m_editor->currentCharFormat();
  if (cursor.hasSelection()) {
    QTextCursor first = cursor;
    // charFormat() describes the character before the position, so one past the start gives the
    // first selected character.
    first.setPosition(cursor.selectionStart() + 1);
    current = first.charFormat();
  }
  const QString href = current.isAnchor() ? current.anchorHref() : QString();
  startGuarded(this, [this, cursor, href]() -> QCoro::Task<> {
    // The page may be destroyed while the dialog is open. After the wait, self is tested before
    // m_closed or any other member is touched.
    QPointer<NoteEditorScreen> self = this;
    Navigator* navigator = this->navigator();
    if (!navigator) co_return;
    RouteResult result =
        navigator->open(Route::dialog(QStringLiteral("note-link"), [href] { return new LinkDialog(href, !href.isEmpty()); }));
    const std::optional<QVariant> chosen = co_await result;
    if (!self || m_closed || !chosen) co_return;
    const QString address = chosen->toString();
    // The captured cursor is const inside the lambda; editing needs a copy.
    QTextCursor edit = cursor;
    if (address.isEmpty()) {
      // Nothing selected and no address: only the format for the words typed next drops its link.
      if (!edit.hasSelection()) {
        QTextCharFormat format = m_editor->currentCharFormat();
        clearNoteLink(format);
        m_editor->setCurrentCharFormat(format);
        co_return;
      }
      edit.beginEditBlock();
      const int from = edit.selectionStart(), to = edit.selectionEnd();
      // One character at a time, because merging cannot take a property away and setCharFormat()
      // replaces everything: set over the whole range, it would give every character the same
      // format and lose a bold word in the middle.
      for (int at = from; at < to; ++at) {
        QTextCursor one(m_editor->document());
        one.setPosition(at);
        one.setPosition(at + 1, QTextCursor::KeepAnchor);
        QTextCharFormat format = one.charFormat();
        clearNoteLink(format);
        one.setCharFormat(format);
      }
      edit.endEditBlock();
    } else if (edit.hasSelection()) {
      QTextCharFormat format;
      setNoteLink(format, address);
      // A merge adds the link and leaves the rest of each character's format as it is.
      edit.mergeCharFormat(format);
    } else {
      QTextCharFormat format = m_editor->currentCharFormat();
      setNoteLink(format, address);
      // With no words to link, the address itself is inserted as the text.
      edit.insertText(address, format);
      QTextCharFormat after = format;
      // Otherwise the words typed after the address would become part of the link.
      clearNoteLink(after);
      edit.setCharFormat(after);
      m_editor->setTextCursor(edit);
      m_editor->setCurrentCharFormat(after);
    }
    m_editor->setFocus();
  });
}

// Defined here and not in the header, where RichNoteEdit is only declared and cannot be converted
// to its base. Null in plain mode.
QTextEdit* NoteEditorScreen::richEditor() const { return m_editor; }

QString NoteEditorScreen::body() const {
  if (m_plain) {
    if (!m_plain->document()->isModified()) return m_stored;
    return textOf(*m_plain->document());
  }
  const QTextDocument& document = *m_editor->document();
  if (!m_fallback && !document.isModified()) return m_stored;
  const QString plain = textOf(document);
  // Blanks and line breaks alone count as an empty note. One that holds just an image does not,
  // because textOf() gives a character for each embed.
  if (plain.trimmed().isEmpty()) return QString();
  return RichNote::fromEditor(plain, deltaOf(document)).encode();
}

void NoteEditorScreen::done() {
  if (m_closed) return;
  // Set before closing, so that a second click or an Escape arriving meanwhile finds the page
  // already closed.
  m_closed = true;
  if (m_readOnly) {
    close();
    return;
  }
  close(QVariant::fromValue(NoteEditorResult{body(), false}));
}

void NoteEditorScreen::deleteNote() {
  if (m_closed) return;
  m_closed = true;
  // The text is left out, so a caller has to look at deleted before it reads the text.
  close(QVariant::fromValue(NoteEditorResult{std::nullopt, true}));
}

bool NoteEditorScreen::allowsBack() {
  // done() closes the page with its result; returning false then keeps the navigator from popping
  // it as well.
  done();
  return false;
}

bool NoteEditorScreen::eventFilter(QObject* watched, QEvent* event) {
  // Sees the events of the whole application, so everything but a plain Escape for this page is
  // let through with false.
  if (event->type() != QEvent::KeyPress || m_closed) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  // A key also passes through objects that are no widgets, such as the native window; those, and
  // widgets in other windows, are not ours.
  if (!target || target->window() != window() || !isVisible()) return false;
  // With a dialog over the editor, Escape is the dialog's.
  Navigator* nav = navigator();
  if (!nav || nav->topPage() != this) return false;
  done();
  return true;
}

void NoteEditorScreen::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  // Only the first showing takes the focus; later ones leave it where the user had it.
  if (m_focused) return;
  m_focused = true;
  if (m_editor) m_editor->setFocus(Qt::OtherFocusReason);
  else m_plain->setFocus(Qt::OtherFocusReason);
}

QCoro::Task<std::optional<NoteEditorResult>> editNote(QWidget* context, QString storedText, QString title,
                                                      bool rich) {
  // context is used only before the wait, so it need not outlive the editor. The strings are taken
  // by value because they are still needed after the caller has moved on.
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) throw std::logic_error("the note editor opened outside any navigator");
  Route route = Route::page(QStringLiteral("note-editor"), [storedText, title, rich] {
    return new NoteEditorScreen(storedText, title, rich);
  });
  route.givesResult = true;
  RouteResult result = navigator->open(std::move(route));
  const std::optional<QVariant> value = co_await result;
  // A page closed without a value, as a read-only one is, ends here and the note stays as it is.
  if (!value || !value->canConvert<NoteEditorResult>()) co_return std::nullopt;
  co_return value->value<NoteEditorResult>();
}

}  // namespace cartolan
