/*
 * Lets the user choose one note or one file from a dialog and gives back its id. Two readers turn
 * database rows into PickerRow values; the dialog shows either a list read beforehand or, for
 * files, the result of a search run again whenever the typed text changes. Both entry points go
 * through pick, which opens the dialog on the navigator and waits for the value it closes with.
 * Nothing is written to the database here, so a cancelled dialog leaves nothing to undo.
 */
#include "ui/library/connect_pickers.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "data/cartolan_database.h"
#include "data/note_repository.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "model/rich_note.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

// One row of the list: a lock for a sealed note, the title in up to two lines
// and the subtitle in one muted line.
class PickerRowButton : public QAbstractButton {
 public:
  explicit PickerRowButton(const PickerRow& row) {
    setObjectName(QStringLiteral("pick:%1").arg(row.id));
    setAccessibleName(row.title);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the mouse enters or leaves; paintEvent reads underMouse and
    // would otherwise show a stale highlight.
    setAttribute(Qt::WA_Hover);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(8, 7, 8, 7);
    line->setSpacing(8);
    if (row.sealed) {
      auto* lock = new QLabel;
      lock->setObjectName(QStringLiteral("pick-lock"));
      lock->setAccessibleName(QStringLiteral("Sealed"));
      lock->setPixmap(lineIcon(LineIcon::lock, QColor::fromRgba(palette::mutedText)).pixmap(QSize(16, 16),
                                                                                             devicePixelRatioF()));
      lock->setFixedSize(16, 16);
      line->addWidget(lock, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new ClampedText(row.title, 2);
    title->setObjectName(QStringLiteral("pick-title"));
    texts->addWidget(title);
    if (row.subtitle) {
      auto* subtitle = new ClampedText(*row.subtitle, 1);
      subtitle->setObjectName(QStringLiteral("pick-subtitle"));
      setTextRole(subtitle, TextRole::bodySmall);
      texts->addWidget(subtitle);
    }
    line->addLayout(texts, 1);
    // Fixed together with height-for-width: the row takes exactly the height its texts need at the
    // list's current width, so a title wrapped to two lines gets a taller row.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
  // A row at rest paints nothing and lets the dialog's background through. Pressed wins over
  // hovered or focused when both hold.
  void paintEvent(QPaintEvent*) override {
    if (!(underMouse() || hasFocus() || isDown())) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(isDown() ? palette::lightSand : palette::accentFill));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

}  // namespace

QList<PickerRow> noteRowsToConnect(CartolanDatabase& database) {
  QList<PickerRow> rows;
  for (const Note& note : NoteRepository(database.connection()).connectable()) {
    QString preview = RichNote::parse(note.text).plain().trimmed();
    // The pair goes first so that a Windows line end becomes one space: "a\r\nb" gives "a b",
    // while replacing the single characters first would give two spaces.
    preview.replace(QLatin1String("\r\n"), QLatin1String(" "));
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    preview.replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (preview.isEmpty()) preview = note.sealed ? QStringLiteral("Sealed note") : QStringLiteral("Empty note");
    PickerRow row;
    row.id = note.id;
    row.sealed = note.sealed;
    if (note.contextLabel) {
      row.title = *note.contextLabel;
      row.subtitle = preview;
    } else {
      row.title = preview;
    }
    rows << row;
  }
  return rows;
}

QList<PickerRow> fileRowsToConnect(sqlite::Connection& db, const QString& typed) {
  const QString text = typed.trimmed();
  // A negative enabled marks a folder being removed; its files are left out although their rows
  // may still say present. The blank-text statement has no placeholder, which is why there are
  // two.
  sqlite::Statement query =
      text.isEmpty()
          ? db.prepare("SELECT id, display_name FROM file WHERE present = 1"
                       " AND folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)"
                       " ORDER BY display_name LIMIT 200")
          : db.prepare("SELECT id, display_name FROM file WHERE present = 1 AND display_name LIKE ?"
                       " AND folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0)"
                       " ORDER BY display_name LIMIT 200");
  // Bound only for the statement that has a placeholder. Typing "tax" binds "%tax%", which matches
  // the text anywhere in the name.
  if (!text.isEmpty()) query.bind(1, QLatin1Char('%') + text + QLatin1Char('%'));
  QList<PickerRow> rows;
  while (query.step()) {
    PickerRow row;
    row.id = query.row().integer(0);
    row.title = query.row().text(1);
    if (row.title.isEmpty()) row.title = QStringLiteral("Untitled");
    rows << row;
  }
  return rows;
}

PickerDialog::PickerDialog(QString title, QString emptyText, std::optional<QList<PickerRow>> rows, Search search,
                           QWidget* parent)
    : Page(parent), m_emptyText(std::move(emptyText)), m_fixed(std::move(rows)), m_search(std::move(search)) {
  setObjectName(QStringLiteral("picker"));
  setProperty("dialogWidth", kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(dialogHeading(title));

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("picker-content"));
  content->setFixedHeight(kHeight);
  content->setMaximumWidth(kWidth);
  auto* inside = new QVBoxLayout(content);
  inside->setContentsMargins(0, 0, 0, 0);
  inside->setSpacing(10);
  // Whether a search function was given decides the mode: with one the dialog gets its field and
  // ignores the fixed rows, without one it has no field.
  if (m_search) {
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("picker-search"));
    m_field->setPlaceholderText(QStringLiteral("Search the library"));
    m_field->addAction(lineIcon(LineIcon::search, QColor::fromRgba(palette::mutedText)), QLineEdit::LeadingPosition);
    m_field->setClearButtonEnabled(false);
    connect(m_field, &QLineEdit::textChanged, this, [this] { refresh(); });
    inside->addWidget(m_field);
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("picker-list"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_list = new QWidget;
  m_list->setAutoFillBackground(false);
  m_listColumn = new QVBoxLayout(m_list);
  m_listColumn->setContentsMargins(0, 0, 4, 0);
  m_listColumn->setSpacing(0);
  scroll->setWidget(m_list);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  inside->addWidget(scroll, 1);
  column->addWidget(content);

  auto* actions = new QHBoxLayout;
  actions->addStretch();
  auto* cancel = new QPushButton(QStringLiteral("Cancel"));
  cancel->setObjectName(QStringLiteral("picker-cancel"));
  cancel->setFlat(true);
  cancel->setCursor(Qt::PointingHandCursor);
  cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                                       " padding: 10px 14px; font-weight: 600; }"
                                       "QPushButton:hover { background: %2; border-radius: 8px; }")
                            .arg(QColor::fromRgba(palette::teal).name(),
                                 QColor::fromRgba(palette::accentFill).name()));
  connect(cancel, &QPushButton::clicked, this, [this] { close(); });
  actions->addWidget(cancel);
  column->addLayout(actions);
  // The first fill, done last because refresh needs the list's column and, in search mode, the
  // field.
  refresh();
}

void PickerDialog::refresh() {
  // With neither a search nor fixed rows the list is simply empty and the empty text shows.
  m_shown = m_search ? m_search(m_field ? m_field->text() : QString()) : m_fixed.value_or(QList<PickerRow>());
  // takeAt only detaches the layout item, so the widget and the item are deleted separately. For a
  // stretch the widget is null, and deleting null does nothing.
  while (QLayoutItem* item = m_listColumn->takeAt(0)) {
    delete item->widget();  // refreshed on typing, never from a row's own signal
    delete item;
  }
  if (m_shown.isEmpty()) {
    QLabel* empty = plainLabel(m_emptyText);
    empty->setObjectName(QStringLiteral("picker-empty"));
    empty->setWordWrap(true);
    empty->setAlignment(Qt::AlignCenter);
    setTextRole(empty, TextRole::bodySmall);
    // Equal stretches above and below hold the message in the middle of the list.
    m_listColumn->addStretch();
    m_listColumn->addWidget(empty);
    m_listColumn->addStretch();
    return;
  }
  for (const PickerRow& row : m_shown) {
    auto* button = new PickerRowButton(row);
    // The id is captured by value because the next refresh replaces m_shown, and with it the row
    // referred to here.
    connect(button, &QAbstractButton::clicked, this, [this, id = row.id] { close(id); });
    m_listColumn->addWidget(button);
  }
  // Takes up the spare height, so a few rows stay together at the top.
  m_listColumn->addStretch();
}

void PickerDialog::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  if (m_field) m_field->setFocus(Qt::OtherFocusReason);
}

namespace {

// The name and the builder are taken by value because the coroutine outlives the call that starts
// it. Having no navigator is an error here, not a cancelled choice.
QCoro::Task<std::optional<qint64>> pick(QWidget* context, QString name, std::function<Page*()> builder) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) throw std::logic_error("a picker opened outside any navigator");
  RouteResult result = navigator->open(Route::dialog(std::move(name), std::move(builder)));
  const std::optional<QVariant> chosen = co_await result;
  // Closing without a value, as Cancel does, ends here as none.
  if (!chosen || !chosen->canConvert<qint64>()) co_return std::nullopt;
  co_return chosen->toLongLong();
}

}  // namespace

QCoro::Task<std::optional<qint64>> pickNoteToConnect(QWidget* context, CartolanDatabase& database) {
  // Read once before the dialog opens. This function is no coroutine itself, so a database error
  // leaves it directly and no dialog appears.
  QList<PickerRow> rows = noteRowsToConnect(database);
  return pick(context, QStringLiteral("pick-note"), [rows = std::move(rows)] {
    return new PickerDialog(
        QStringLiteral("Connect an existing note"),
        QStringLiteral("Every note you have is already connected to something. A note written on its own would "
                       "appear here."),
        rows, {});
  });
}

QCoro::Task<std::optional<qint64>> pickFileToConnect(QWidget* context, CartolanDatabase& database) {
  // The dialog searches through this pointer on every refresh, so the database must outlive the
  // dialog.
  sqlite::Connection* db = &database.connection();
  return pick(context, QStringLiteral("pick-file"), [db] {
    return new PickerDialog(QStringLiteral("Connect to a document"), QStringLiteral("No document here matches that."),
                            std::nullopt, [db](const QString& typed) { return fileRowsToConnect(*db, typed); });
  });
}

}  // namespace cartolan
