/*
 * Builds the clickable note rows and the section that lists them. A row lays out icon, words and
 * page number once, in its constructor, from its own copy of the note, so a changed note shows
 * only when the owner builds new rows. A click runs open(), which waits for the editor and then
 * calls the owner's callback. notesSection() puts a heading and two buttons above a panel of such
 * rows and wraps each callback in a guard tied to the owner.
 */
#include "ui/library/anchored_note_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QStyleOption>

#include "data/cartolan_database.h"
#include "data/number_format.h"
#include "model/rich_note.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"
#include "ui/library/note_writing.h"

namespace cartolan {

namespace {

// name() gives the colour as #rrggbb, so any transparency in the palette value is dropped here.
QString muted(bool italic) {
  return QStringLiteral("color: %1;%2")
      .arg(QColor::fromRgba(palette::mutedText).name(), italic ? QStringLiteral(" font-style: italic;") : QString());
}

}  // namespace

AnchoredNoteRow::AnchoredNoteRow(CartolanDatabase& database, Note note, std::function<void()> onChanged,
                                 QWidget* parent)
    : QAbstractButton(parent), m_database(database), m_note(std::move(note)), m_onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("note-row:%1").arg(m_note.id));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(10);

  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("note-row-icon"));
  const int side = 18;
  // The pixmap is drawn for the screen's pixel ratio at this moment, so on a display with ratio 2
  // the 18-pixel icon stays sharp.
  icon->setPixmap(lineIcon(m_note.sealed ? LineIcon::lock : LineIcon::note, QColor::fromRgba(palette::mutedText))
                      .pixmap(QSize(side, side), devicePixelRatioF()));
  icon->setFixedSize(side, side);
  icon->setAccessibleName(m_note.sealed ? QStringLiteral("Sealed note") : QStringLiteral("Note"));
  row->addWidget(icon, 0, Qt::AlignTop);

  QString text;
  QString look;
  if (m_note.sealed) {
    text = QStringLiteral("Sealed — this device does not have the sync key.");
    look = muted(false);
  } else {
    // The rich text is reduced to plain words and trimmed, so a note holding only spaces or blank
    // lines also counts as empty.
    text = RichNote::parse(m_note.text).plain().trimmed();
    if (text.isEmpty()) {
      text = QStringLiteral("Empty note");
      look = muted(true);
    }
  }
  auto* words = new ClampedText(text, 3);
  words->setObjectName(QStringLiteral("note-row-text"));
  if (!look.isEmpty()) words->setStyleSheet(look);
  row->addWidget(words, 1);

  if (m_note.pageNo) {
    QLabel* page = plainLabel(QStringLiteral("p. %1").arg(*m_note.pageNo));
    page->setObjectName(QStringLiteral("note-row-page"));
    setTextRole(page, TextRole::bodySmall);
    row->addWidget(page, 0, Qt::AlignTop);
  }

  // The button has no text of its own, as the words sit in a child label, so screen readers need
  // them set here.
  setAccessibleName(text);
  if (isTappable()) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse() test in
    // paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] { open(); });
  } else {
    setFocusPolicy(Qt::NoFocus);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void AnchoredNoteRow::open() {
  startGuarded(this, [this]() -> QCoro::Task<> {
    QPointer<AnchoredNoteRow> self = this;
    // What the user decided is stored even when the row has gone meanwhile:
    // the database outlives the screens, and the edit would be lost.
    QCoro::Task<bool> editing = editStoredNote(this, m_database, m_note, true);
    const bool decided = co_await std::move(editing);
    if (!decided || !self) co_return;
    // The callback may destroy the row and m_onChanged with it, so a local copy keeps the function
    // alive until its call returns.
    const std::function<void()> changed = m_onChanged;  // it may delete this row
    if (changed) changed();
  });
}

QSize AnchoredNoteRow::sizeHint() const { return layout()->sizeHint(); }
QSize AnchoredNoteRow::minimumSizeHint() const { return layout()->minimumSize(); }
bool AnchoredNoteRow::hasHeightForWidth() const { return true; }
int AnchoredNoteRow::heightForWidth(int width) const { return layout()->heightForWidth(width); }

bool AnchoredNoteRow::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void AnchoredNoteRow::paintEvent(QPaintEvent*) {
  // A resting row and a sealed one paint no background. The child labels draw themselves
  // afterwards, on top of whatever is painted here.
  if (!isTappable() || !(underMouse() || hasFocus() || isDown())) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(hasFocus() ? QPen(QColor::fromRgba(palette::accentBorder), 1.5) : Qt::NoPen);
  painter.setBrush(QColor::fromRgba(isDown() ? palette::lightSand : palette::accentFill));
  // The inset of 1 pixel keeps the focus border whole: half of the 1.5 pen, 0.75, falls outside
  // the rectangle's edge.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
}

QWidget* notesSection(CartolanDatabase& database, const QList<Note>& notes, const QString& prefix,
                      const QString& emptyText, const NotesSectionActions& actions, QWidget* owner, QWidget* parent) {
  auto* section = new QWidget(parent);
  QVBoxLayout* column = panelColumn(section, 4);
  const QString heading =
      notes.isEmpty() ? QStringLiteral("Notes") : QStringLiteral("Notes · ") + formatCount(notes.size());
  column->addWidget(headingRow(heading, prefix + QStringLiteral("-notes-heading"), nullptr, section));
  auto* buttons = new QWidget(section);
  auto* flow = new FlowLayout(buttons, 4, 0);
  flow->setContentsMargins(0, 0, 0, 0);
  QPushButton* write = textButton(QStringLiteral("Write a note"), prefix + QStringLiteral("-write-note"));
  // With owner as the connection's context, Qt drops the connection when the owner is destroyed.
  QObject::connect(write, &QPushButton::clicked, owner, guard(owner, actions.write));
  flow->addWidget(write);
  QPushButton* connectNote = textButton(QStringLiteral("Connect an existing note"), prefix + QStringLiteral("-connect-note"));
  QObject::connect(connectNote, &QPushButton::clicked, owner, guard(owner, actions.connect));
  flow->addWidget(connectNote);
  column->addWidget(buttons);
  auto* inside = new QWidget;
  QVBoxLayout* rows = panelColumn(inside, 2);
  if (notes.isEmpty()) {
    QLabel* text = textLabel(emptyText, TextRole::bodyMedium, palette::mutedText);
    text->setObjectName(prefix + QStringLiteral("-no-notes"));
    rows->addWidget(text);
  } else {
    for (const Note& note : notes) {
      auto* row = new AnchoredNoteRow(database, note, guard(owner, actions.changed), inside);
      // Replaces the "note-row:<id>" name the constructor gave the row, so rows in this section
      // are found as "note:<id>".
      row->setObjectName(QStringLiteral("note:") + QString::number(note.id));
      rows->addWidget(row);
    }
  }
  column->addWidget(new Panel(inside, QMargins(14, 12, 14, 12)));
  return section;
}

}  // namespace cartolan
