/*
 * Orders groups, turns file lines into list rows, fills a page's bar and builds the frame of a
 * group tab. The GroupTab constructor only lays the parts out; a subclass then hands its rows to
 * showRows, which picks between list and empty state and makes a new sort button. Clicks travel
 * back through onOpen, onNew and onSort, and a subclass that changes its rows or order has to call
 * showRows again.
 */
#include "ui/group_tab.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/number_format.h"
#include "ui/app_bar.h"
#include "ui/guarded.h"
#include "ui/line_icons.h"
#include "ui/page_parts.h"
#include "ui/sort_button.h"
#include "ui/spacing.h"
#include "ui/theme.h"

namespace cartolan {

bool groupComesBefore(const GroupOrderKey& a, const GroupOrderKey& b, GroupSort sort, bool descending) {
  // Both names are already lower-cased, so a case-sensitive compare is a plain code unit order.
  const int byName = QString::compare(a.folded, b.folded, Qt::CaseSensitive);
  if (sort == GroupSort::files) {
    if (a.count != b.count) return descending ? a.count > b.count : a.count < b.count;
    // The direction is ignored for ties: counts b 3, a 3, c 5 descending give c, a, b. Equal keys
    // give false both ways, as a sort's comparison must.
    return byName < 0;
  }
  return descending ? byName > 0 : byName < 0;
}

QString fileLineSubtitle(const FileLine& line) {
  QString subtitle = line.ext;
  // An unknown or zero page count adds nothing; 12 pages on a waiting pdf read "pdf · 12 p · not
  // yet indexed".
  if (line.pageCount && *line.pageCount > 0) subtitle += QStringLiteral(" · ") + formatCount(*line.pageCount) + QStringLiteral(" p");
  if (line.pending()) subtitle += QStringLiteral(" · not yet indexed");
  return subtitle;
}

QList<FileRow> fileRowsOf(const QList<FileLine>& lines, const std::function<void(FileRow&)>& actions) {
  QList<FileRow> rows;
  rows.reserve(lines.size());
  for (const FileLine& line : lines) {
    FileRow row;
    row.displayName = line.displayName;
    row.subtitle = fileLineSubtitle(line);
    row.fileId = line.id;
    row.extension = line.ext;
    row.thumbSize = QSizeF(32, 42);
    // Runs last, so the callback can read the filled row, such as its fileId, and may override any
    // field.
    if (actions) actions(row);
    rows.append(std::move(row));
  }
  return rows;
}

void addPageActions(AppBar* bar, QWidget* page, const QString& prefix, const QString& searchTip,
                    std::function<void()> search, const QList<BarEntry>& menu) {
  const QColor muted = QColor::fromRgba(palette::mutedText);
  QToolButton* searchButton = appBarButton(bar, lineIcon(LineIcon::search, muted), prefix + QStringLiteral("-search"),
                                           searchTip);
  // With the page as context object, Qt drops the connection when the page is destroyed, even if
  // the button outlives it.
  QObject::connect(searchButton, &QToolButton::clicked, page, guard(page, std::move(search)));
  bar->addAction(searchButton);
  QToolButton* more = appBarButton(bar, glyphIcon(Glyph::moreVertical, muted, 22), prefix + QStringLiteral("-menu"),
                                   QStringLiteral("More"));
  more->setPopupMode(QToolButton::InstantPopup);
  more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  // Parented to the button because setMenu does not take ownership.
  auto* entries = new QMenu(more);
  for (const BarEntry& entry : menu) {
    QAction* action = entries->addAction(entry.label);
    action->setObjectName(prefix + QStringLiteral("-") + entry.key);
    QObject::connect(action, &QAction::triggered, page, guard(page, entry.action));
  }
  more->setMenu(entries);
  bar->addAction(more);
}

GroupTab::GroupTab(const Texts& texts, QWidget* parent) : QWidget(parent) {
  setObjectName(texts.name);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_sortRow = new QWidget(this);
  auto* sortLine = new QHBoxLayout(m_sortRow);
  sortLine->setContentsMargins(rowPadding(this, 8, 4));
  sortLine->addStretch(1);
  column->addWidget(m_sortRow);

  m_list = new GroupListView(this);
  m_list->setObjectName(texts.name + QStringLiteral("-list"));
  // The virtual handlers are reached only from lambdas run after construction, when the subclass's
  // overrides are in place.
  m_list->setOnOpen([this](const GroupRow& row) { onOpen(row.id); });
  column->addWidget(m_list, 1);

  m_empty = new QWidget(this);
  m_empty->setObjectName(texts.name + QStringLiteral("-empty"));
  auto* empty = new QVBoxLayout(m_empty);
  empty->setContentsMargins(screenPadding(this, 24, 24));
  empty->setSpacing(10);
  empty->addStretch(1);
  empty->addWidget(glyphLabel(texts.icon, palette::faintText, 40, m_empty), 0, Qt::AlignHCenter);
  QLabel* about = textLabel(texts.emptyText, TextRole::bodyMedium);
  about->setAlignment(Qt::AlignHCenter);
  empty->addWidget(about);
  QLabel* hint = textLabel(texts.emptyHint, TextRole::bodySmall, palette::faintText);
  hint->setAlignment(Qt::AlignHCenter);
  empty->addWidget(hint);
  empty->addStretch(1);
  // The same stretch as the list: whichever of the two is visible fills the height and keeps the
  // button row at the bottom.
  column->addWidget(m_empty, 1);

  auto* bottom = new QWidget(this);
  auto* bottomLine = new QHBoxLayout(bottom);
  bottomLine->setContentsMargins(rowPadding(this, 8, 12));
  m_button = new QPushButton(lineIcon(LineIcon::add, QColor::fromRgba(palette::teal)), texts.buttonText);
  m_button->setObjectName(texts.buttonName);
  makeOutlinedButton(m_button);
  m_button->setIconSize(QSize(18, 18));
  connect(m_button, &QPushButton::clicked, this, guard(this, [this] { onNew(); }));
  bottomLine->addWidget(m_button);
  bottomLine->addStretch(1);
  column->addWidget(bottom);
}

void GroupTab::showRows(QList<GroupRow> rows, GroupSort sort, bool descending) {
  if (m_sortButton) {
    // Hidden at once because deleteLater leaves it in the row until control returns to the event
    // loop, where it would show beside its successor.
    m_sortButton->hide();
    m_sortButton->deleteLater();  // it may hold the menu whose choice led here
    m_sortButton = nullptr;
  }
  if (rows.size() >= 2) {
    m_sortButton = new GroupSortButton(sort, descending, [this](GroupSort s, bool d) { onSort(s, d); });
    // Adding it to the layout gives the button its parent; the stretch put there first keeps it at
    // the right edge.
    static_cast<QHBoxLayout*>(m_sortRow->layout())->addWidget(m_sortButton);
  }
  m_sortRow->setVisible(m_sortButton != nullptr);
  // Taken before the move below, after which rows can no longer be relied on to tell.
  const bool none = rows.isEmpty();
  m_list->setRows(std::move(rows));
  m_list->setVisible(!none);
  m_empty->setVisible(none);
}

}  // namespace cartolan
