/*
 * Shows the library's categories and tags as selectable rows in a sheet and hands back the edited
 * choice. pickScope() makes a shared working choice, opens the sheet on it and waits. A press on a
 * row replaces the working value through setWorking(), and refresh() then derives the selection of
 * the rows and the counts in the headings from it. Rows are built unselected, so the constructor
 * has to end with refresh() to show the starting choice. The edits reach the caller only when the
 * sheet closes with true.
 */
#include "ui/ask/scope_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <stdexcept>

#include "data/category_repository.h"
#include "data/number_format.h"
#include "data/sqlite/connection.h"
#include "data/tag_repository.h"
#include "ui/kit/group_label.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/shrinking_list.h"
#include "ui/kit/theme.h"
#include "ui/library/category_subtitle.h"

namespace cartolan {

namespace {

constexpr int kIconSize = 20;
constexpr int kLeftMargin = 16;
constexpr int kIndentStep = 16;

// name() gives the form #rrggbb, so an alpha value in the colour is dropped: 0xff336699 becomes
// "#336699".
QString colourCss(QRgb colour) { return QColor::fromRgba(colour).name(); }

}  // namespace

ScopeTile::ScopeTile(Glyph icon, const QString& title, const std::optional<QString>& subtitle, bool selected,
                     int indent, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_title(title), m_selected(selected) {
  setAccessibleName(title);
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  // The indent widens the left margin only, moving icon and texts together: a category at depth 2
  // starts at 16 + 32 = 48 pixels.
  row->setContentsMargins(kLeftMargin + indent, 6, 12, 6);
  row->setSpacing(14);
  m_iconLabel = new QLabel(this);
  m_iconLabel->setFixedSize(kIconSize, kIconSize);
  row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  m_titleLabel = plainLabel(title, this);
  m_titleLabel->setWordWrap(true);
  texts->addWidget(m_titleLabel);
  if (subtitle) {
    QLabel* sub = plainLabel(*subtitle, this);
    sub->setWordWrap(true);
    // Only the font is taken from mono(); the label's colour comes from the style sheet below.
    sub->setFont(mono(QColor::fromRgba(palette::mutedText), 10).font());
    sub->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(palette::mutedText)));
    texts->addWidget(sub);
  }
  row->addLayout(texts, 1);
  // The labels cover most of the button, so they let mouse events through and a press on them
  // reaches the tile. This has to follow the creation of all the labels, because findChildren()
  // finds only those that already exist.
  for (QLabel* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
  refresh();
}

void ScopeTile::setSelected(bool selected) {
  if (m_selected == selected) return;
  m_selected = selected;
  refresh();
}

void ScopeTile::refresh() {
  setChecked(m_selected);
  const QRgb colour = m_selected ? palette::teal : palette::mutedText;
  // A selected tile shows the check mark in place of its own icon.
  m_iconLabel->setPixmap(
      glyphPixmap(m_selected ? Glyph::check : m_icon, QColor::fromRgba(colour), kIconSize, devicePixelRatioF()));
  m_titleLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: %2;")
                                  .arg(colourCss(m_selected ? palette::teal : palette::ink),
                                       m_selected ? QStringLiteral("600") : QStringLiteral("400")));
  update();
}

void ScopeTile::paintEvent(QPaintEvent*) {
  // The child labels draw the icon and texts themselves, so a plain tile needs nothing here.
  // Otherwise selection gives the fill and focus the outline, independently: a focused but
  // unselected tile gets the outline alone.
  if (!m_selected && !hasFocus()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(hasFocus() ? QPen(QColor::fromRgba(palette::teal), 1) : Qt::NoPen);
  painter.setBrush(m_selected ? QBrush(QColor::fromRgba(palette::accentFill)) : Qt::NoBrush);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

AxisHeading::AxisHeading(const QString& title, int chosen, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kLeftMargin, 14, 12, 4);
  column->setSpacing(2);
  column->addWidget(new GroupLabel(title, this));
  m_count = plainLabel(QString(), this);
  setTextRole(m_count, TextRole::bodySmall);
  m_count->setStyleSheet(QStringLiteral("color: %1;").arg(colourCss(palette::teal)));
  column->addWidget(m_count);
  setChosen(chosen);
}

void AxisHeading::setChosen(int chosen) {
  m_count->setText(QString::number(chosen) + QStringLiteral(" chosen · any of these"));
  // With fewer than two chosen there is nothing for "any of these" to choose between, so the line
  // is hidden at 0 and 1.
  m_count->setVisible(chosen >= 2);
}

// Walks depth first, so each category comes directly before its descendants, as the indented rows
// need. A top category A with child B, followed by a top category C, gives A at 0, B at 1, C at 0.
// The children are queried once for the top level and once more for each category found.
QList<ScopePickerSheet::FlatCategory> ScopePickerSheet::flatCategories(sqlite::Connection& connection) {
  const CategoryRepository categories(connection);
  QList<FlatCategory> out;
  // Every category has one parent, so no walk down from the top meets itself.
  const std::function<void(const Category&, int)> walk = [&](const Category& category, int depth) {
    out.append({category.id, category.name, depth});
    for (const Category& child : categories.children(category.id)) walk(child, depth + 1);
  };
  for (const Category& top : categories.children(std::nullopt)) walk(top, 0);
  return out;
}

ScopePickerSheet::ScopePickerSheet(std::shared_ptr<ScopeChoice> working, sqlite::Connection& connection,
                                   QWidget* parent)
    : Page(parent), m_working(std::move(working)), m_connection(connection) {
  setObjectName(QStringLiteral("scope-picker"));
  const QList<FlatCategory> categories = flatCategories(connection);
  const QList<Tag> tags = TagRepository(connection).all();
  const CategoryRepository categoryRepository(connection);

  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("scope-picker-list"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);

  // Without categories neither the heading nor the "All categories" row is made, which is why
  // refresh() tests those pointers. The tags below work the same way.
  if (!categories.isEmpty()) {
    m_categoryHeading = new AxisHeading(QStringLiteral("Categories"), 0);
    rows->addWidget(m_categoryHeading);
    m_allCategories = new ScopeTile(Glyph::allInclusive, QStringLiteral("All categories"), std::nullopt, false);
    // Clears this axis alone; the chosen tags stay.
    connect(m_allCategories, &QAbstractButton::clicked, this,
            [this] { setWorking(m_working->cleared(ScopeKind::category)); });
    rows->addWidget(m_allCategories);
    for (const FlatCategory& category : categories) {
      const QString title =
          category.name.trimmed().isEmpty() ? QStringLiteral("Unnamed category") : category.name;
      auto* tile = new ScopeTile(Glyph::folder, title, categorySubtitle(categoryRepository.summarise(category.id)),
                                 false, category.depth * kIndentStep);
      // The id is copied because the list looped over is gone once the constructor returns. The
      // filter is looked up at each press, so it reflects the library as it is then.
      connect(tile, &QAbstractButton::clicked, this, [this, id = category.id] {
        // A category deleted meanwhile gives no filter, and nothing happens.
        if (Scope filter = CategoryRepository(m_connection).scope(id)) setWorking(m_working->toggled(filter));
      });
      rows->addWidget(tile);
      // A key for holds() only: sameness rests on kind and id, so the label is left blank. It is
      // never put into the working choice, which gets the filter looked up at the press.
      m_rows.push_back({tile, ScopeFilter(QString(), {}, ScopeKind::category, category.id)});
    }
  }

  if (!tags.isEmpty()) {
    m_tagHeading = new AxisHeading(QStringLiteral("Tags"), 0);
    rows->addWidget(m_tagHeading);
    m_allTags = new ScopeTile(Glyph::allInclusive, QStringLiteral("All tags"), std::nullopt, false);
    connect(m_allTags, &QAbstractButton::clicked, this, [this] { setWorking(m_working->cleared(ScopeKind::tag)); });
    rows->addWidget(m_allTags);
    for (const Tag& tag : tags) {
      const QString subtitle =
          formatCount(tag.fileCount) + (tag.fileCount == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
      auto* tile = new ScopeTile(Glyph::priceTag, tag.name, subtitle, false);
      connect(tile, &QAbstractButton::clicked, this, [this, id = tag.id] {
        if (Scope filter = TagRepository(m_connection).scope(id)) setWorking(m_working->toggled(filter));
      });
      rows->addWidget(tile);
      m_rows.push_back({tile, ScopeFilter(QString(), {}, ScopeKind::tag, tag.id)});
    }
  }

  auto* scroller = new ShrinkingList;
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setWidgetResizable(true);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setWidget(list);
  scroller->viewport()->setAutoFillBackground(false);
  // Has to come after setWidget(), which turns the background filling of its widget on.
  list->setAutoFillBackground(false);

  auto* search = new QPushButton(QStringLiteral("Search here"));
  search->setObjectName(QStringLiteral("scope-search-here"));
  makeFilledButton(search);
  // This true is what pickScope() tests before it returns the edited choice.
  connect(search, &QPushButton::clicked, this, [this] { close(true); });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(scroller, 1);
  column->addWidget(search);
  refresh();
}

// Writes through the shared pointer, so pickScope() sees the edit in its own copy of the pointer.
void ScopePickerSheet::setWorking(const ScopeChoice& choice) {
  *m_working = choice;
  refresh();
}

void ScopePickerSheet::refresh() {
  const ScopeChoice& working = *m_working;
  if (m_categoryHeading) m_categoryHeading->setChosen(int(working.categories().size()));
  if (m_tagHeading) m_tagHeading->setChosen(int(working.tags().size()));
  // "All" is not a filter of its own: it is selected exactly when its axis has nothing chosen.
  if (m_allCategories) m_allCategories->setSelected(working.categories().empty());
  if (m_allTags) m_allTags->setSelected(working.tags().empty());
  for (const Row& row : m_rows) row.tile->setSelected(working.holds(row.key));
}

// The choice is taken by value, so the edits never touch the caller's own. The connection is not
// copied: the sheet queries it when a category or tag is pressed, so it must outlive the sheet.
QCoro::Task<std::optional<ScopeChoice>> pickScope(QWidget* context, ScopeChoice choice,
                                                  sqlite::Connection& connection) {
  Navigator* navigator = Navigator::maybeOf(context);
  // Thrown inside a coroutine, so it reaches the caller when the task is awaited.
  if (!navigator) throw std::logic_error("the scope picker asked for outside any navigator");
  auto working = std::make_shared<ScopeChoice>(std::move(choice));
  sqlite::Connection* db = &connection;
  // The route and its result are named here: a temporary in an awaited
  // expression is not safe from every compiler's coroutine code.
  Route route = Route::sheet(QStringLiteral("scope-picker"),
                             [working, db] { return new ScopePickerSheet(working, *db); });
  RouteResult result = navigator->open(std::move(route));
  const std::optional<QVariant> answer = co_await result;
  // An empty choice is a real answer, distinct from none: clearing everything and pressing "Search
  // here" returns an empty ScopeChoice, while closing without a true result returns nullopt.
  if (answer && answer->toBool()) co_return *working;
  co_return std::nullopt;
}

}  // namespace cartolan
