/*
 * Shows the tags as tick rows and writes each change straight to the database. A tick runs
 * toggle(), "New" runs addNew(), and both end in rebuild(), which reads the tags again and
 * replaces the whole body below the header. showTagPicker() wraps the sheet in a route and waits
 * for it to close, so a caller can reload after awaiting it.
 */
#include "ui/library/tag_picker.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

#include "data/sqlite/connection.h"
#include "data/tag_repository.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/name_dialog.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/shrinking_list.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

QString rowName(qint64 tagId) { return QStringLiteral("tag:") + QString::number(tagId); }

// A tick row: a click anywhere on it, not only on its box and name, ticks it.
class TickRow : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

TagPickerSheet::TagPickerSheet(sqlite::Connection& connection, qint64 fileId, QWidget* parent)
    : Page(parent), m_connection(connection), m_fileId(fileId) {
  setObjectName(QStringLiteral("tag-picker"));
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
  m_column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(0, 0, 0, 0);
  QLabel* heading = plainLabel(QStringLiteral("Tags"));
  heading->setObjectName(QStringLiteral("tag-picker-title"));
  setTextRole(heading, TextRole::titleLarge);
  header->addWidget(heading, 1);
  auto* add = new QPushButton(lineIcon(LineIcon::add, QColor::fromRgba(palette::teal)), QStringLiteral("New"));
  add->setObjectName(QStringLiteral("tag-picker-new"));
  makeTextButton(add);
  add->setIconSize(QSize(18, 18));
  connect(add, &QPushButton::clicked, this, guard(this, [this] { addNew(); }));
  header->addWidget(add);
  m_column->addLayout(header);
  rebuild();
}

// Builds the new body completely before touching the old one, so a failing read leaves the rows
// shown as they were. The header with "New" lies outside the body and is kept.
void TagPickerSheet::rebuild() {
  const QList<Tag> tags = TagRepository(m_connection).all();
  QSet<qint64> carried;
  for (const Tag& tag : TagRepository(m_connection).tagsOf(m_fileId)) carried.insert(tag.id);

  // The row that had the keys keeps them in the new rows.
  QString focused;
  // The focus is remembered by object name, such as "tag:7", because the widget itself is about to
  // be replaced. It must be read before the old body is hidden, which moves the focus away.
  if (m_body && m_body->isAncestorOf(QApplication::focusWidget())) focused = QApplication::focusWidget()->objectName();

  QWidget* body = nullptr;
  if (tags.isEmpty()) {
    QLabel* none = plainLabel(QStringLiteral("No tags yet — make the first one."));
    none->setObjectName(QStringLiteral("tag-picker-empty"));
    none->setWordWrap(true);
    setTextRole(none, TextRole::bodyMedium);
    body = none;
  } else {
    auto* rows = new QWidget;
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    for (const Tag& tag : tags) {
      auto* tick = new TickRow(literalAmpersands(tag.name));
      tick->setObjectName(rowName(tag.id));
      tick->setAccessibleName(tag.name);
      // Setting the tick here starts nothing: clicked comes from a click, not from setChecked.
      tick->setChecked(carried.contains(tag.id));
      tick->setMinimumHeight(40);
      tick->setCursor(Qt::PointingHandCursor);
      setTextRole(tick, TextRole::bodyMedium);
      // Queued: the rebuild that follows replaces the box that sent the signal.
      connect(tick, &QCheckBox::clicked, this, [this, id = tag.id] { guarded(this, [this, id] { toggle(id); }); },
              Qt::QueuedConnection);
      list->addWidget(tick);
    }
    auto* scroller = new ShrinkingList;
    scroller->setObjectName(QStringLiteral("tag-picker-list"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroller->setWidget(rows);
    // On the sheet's own fill: setWidget gave the rows a background.
    scroller->viewport()->setAutoFillBackground(false);
    rows->setAutoFillBackground(false);
    body = scroller;
  }

  if (m_body) {
    // replaceWidget hands back the old layout item, which is ours to delete; the old widget itself
    // is not deleted with it and is dealt with below.
    delete m_column->replaceWidget(m_body, body);
    // Later, and out of the sheet at once: a row of it may have sent the
    // signal that led here.
    m_body->hide();
    m_body->setParent(nullptr);
    m_body->deleteLater();
  } else {
    m_column->addWidget(body, 1);
  }
  m_body = body;
  // Shown before the focus is given back, as a hidden widget cannot take it at once.
  m_body->show();
  if (!focused.isEmpty()) {
    // A tag that has gone since the last build has no row of that name, and the focus is then left
    // where it is.
    if (auto* again = m_body->findChild<QWidget*>(focused)) again->setFocus(Qt::OtherFocusReason);
  }
}

// Flips the tag in the database without looking at the box; the tick shown afterwards comes from
// what rebuild() reads back.
void TagPickerSheet::toggle(qint64 tagId) {
  TagRepository(m_connection).toggle(tagId, m_fileId);
  rebuild();
}

void TagPickerSheet::addNew() {
  // The sheet can be closed while the name is being asked for, hence the QPointer and the test
  // after the wait. Without a name nothing is written.
  startGuarded(this, [self = QPointer<TagPickerSheet>(this)]() -> QCoro::Task<> {
    QCoro::Task<std::optional<QString>> asking = askForName(self, QStringLiteral("New tag"));
    const std::optional<QString> name = co_await std::move(asking);
    if (!name || !self) co_return;
    TagRepository tags(self->m_connection);
    // Applied, not toggled: entering the name of a tag the file already carries must not take it
    // off.
    tags.apply(tags.create(*name), self->m_fileId);
    self->rebuild();
  });
}

// As this is a coroutine, the exception for a missing navigator is kept in the task and reaches
// the caller when it awaits it.
QCoro::Task<> showTagPicker(QWidget* context, sqlite::Connection& connection, qint64 fileId) {
  Navigator* navigator = Navigator::maybeOf(context);
  if (!navigator) throw std::logic_error("the tag picker asked for outside any navigator");
  sqlite::Connection* db = &connection;
  // The builder holds only a pointer to the connection, so the connection must live as long as the
  // route.
  Route route = Route::sheet(QStringLiteral("tag-picker"), [db, fileId] { return new TagPickerSheet(*db, fileId); });
  RouteResult result = navigator->open(std::move(route));
  co_await result;
}

}  // namespace cartolan
