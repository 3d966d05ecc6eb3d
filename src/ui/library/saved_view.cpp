/*
 * Shows saved searches, answers and sources in three tabs, each with its own sorted list pane in a
 * stack. Changing tab, sorting, removing an entry and showing the view again all lead to redraw(),
 * which recounts the three tabs and rebuilds only the current tab's rows from the database.
 * Folding a card is the exception: it changes the existing widgets and the set of open cards,
 * which later rebuilds read back. Clicking a past question leads to openSearch(), which replays
 * the stored result when it can and otherwise hands the question to the search callback given at
 * construction.
 */
#include "ui/library/saved_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/cartolan_database.h"
#include "data/iso_time.h"
#include "data/number_format.h"
#include "data/settings_repository.h"
#include "ui/ask/replay_screen.h"
#include "ui/kit/clamped_text.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/navigator.h"
#include "ui/kit/number_disc.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"
#include "ui/library/sort_button.h"
#include "ui/library/sorted_list_pane.h"

namespace cartolan {

namespace {

constexpr int kCardGap = 8;
constexpr int kChevron = 20;
constexpr QMargins kCardPadding(14, 10, 14, 10);
// Caps the figure on the History tab: 730 stored searches read as 500. The rows come from
// historyFor(), which is not passed this limit, so a change here does not change the list.
constexpr int kHistoryLimit = 500;

// The name has the form #rrggbb, so alpha is dropped: 0x80112233 gives #112233, an opaque colour
// in a style sheet.
QString colourName(QRgb colour) { return QColor::fromRgba(colour).name(); }

QLabel* textLabel(const QString& text, TextRole role, const QString& style = {}) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  setTextRole(label, role);
  if (!style.isEmpty()) label->setStyleSheet(style);
  return label;
}

QString mutedStyle() { return QStringLiteral("color: %1;").arg(colourName(palette::mutedText)); }

SortedList listOf(SavedView::Tab tab) {
  switch (tab) {
    case SavedView::Tab::history: return SortedList::savedHistory;
    case SavedView::Tab::answers: return SortedList::savedAnswers;
    case SavedView::Tab::sources: return SortedList::savedSources;
  }
  // Reached only by a value outside the three tabs, since each case above returns.
  return SortedList::savedHistory;
}

// The kind items() is asked for. drawCounts() spells the same two words out for the tab figures,
// so both places must change together. drawPane() does not come here for History, which would be
// taken for answers.
QString kindOf(SavedView::Tab tab) {
  return tab == SavedView::Tab::sources ? QStringLiteral("source") : QStringLiteral("answer");
}

// The header of a saved card: its number, its title with an optional
// subtitle, and a chevron; one button.
class CardHeader : public QAbstractButton {
 public:
  CardHeader(int number, const QString& title, const std::optional<QString>& subtitle, bool open, QWidget* parent)
      : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the header when the pointer enters or leaves, so that paintEvent() can draw
    // its feedback afresh.
    setAttribute(Qt::WA_Hover);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(12);
    row->addWidget(new NumberDisc(number, std::nullopt, this), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* heading = textLabel(title, TextRole::titleMedium);
    heading->setObjectName(QStringLiteral("saved-card-title"));
    texts->addWidget(heading);
    if (subtitle) {
      auto* line = new ClampedText(*subtitle, 1, this);
      line->setObjectName(QStringLiteral("saved-card-subtitle"));
      setTextRole(line, TextRole::bodySmall);
      line->setStyleSheet(mutedStyle());
      texts->addWidget(line);
    }
    row->addLayout(texts, 1);
    m_chevron = new QLabel(this);
    m_chevron->setFixedSize(kChevron, kChevron);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    // Has to follow the making of the chevron, which setOpen() uses without a null check.
    setOpen(open);
    // The title wraps, so a narrower card needs a taller header. The flag here and the two
    // height-for-width overrides let the layout around the header ask for that height.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  // Changes only the chevron and the spoken state. Whoever calls it must show or hide the card's
  // body to match, as toggleCard() does.
  void setOpen(bool open) {
    m_chevron->setPixmap(glyphPixmap(open ? Glyph::collapse : Glyph::expand, rowIconColour(), kChevron,
                                     devicePixelRatioF()));
    setAccessibleDescription(open ? QStringLiteral("Expanded") : QStringLiteral("Collapsed"));
  }

  QSize sizeHint() const override { return layout()->sizeHint(); }
  QSize minimumSizeHint() const override { return layout()->minimumSize(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return layout()->heightForWidth(width); }

 protected:
  // Paints only the row's feedback; the number, texts and chevron are child widgets that paint
  // themselves over it.
  void paintEvent(QPaintEvent*) override { paintRowFeedback(this); }
  bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

 private:
  QLabel* m_chevron = nullptr;
};

}  // namespace

SavedView::SavedView(CartolanDatabase& database, SavedSync* sync, Search search, QWidget* parent)
    : QWidget(parent), m_database(database), m_saved(database.connection()), m_search(std::move(search)) {
  Q_UNUSED(sync);
  setObjectName(QStringLiteral("saved-view"));
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(6);

  m_tabs = new QTabBar(this);
  m_tabs->setObjectName(QStringLiteral("saved-tabs"));
  m_tabs->setDrawBase(false);
  m_tabs->setExpanding(false);
  // Together with the elide mode below, this keeps long counts whole: in a narrow view the tabs
  // scroll instead of being cut short.
  m_tabs->setUsesScrollButtons(true);
  m_tabs->setElideMode(Qt::ElideNone);
  m_tabs->setCursor(Qt::PointingHandCursor);
  setTextRole(m_tabs, TextRole::labelLarge);
  m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { background: transparent; border: none; border-bottom: 2px solid"
                                       " transparent; padding: 8px 12px; margin-right: 4px; color: %1; }"
                                       "QTabBar::tab:selected { color: %2; border-bottom-color: %2; }"
                                       "QTabBar::tab:hover { background: %3; }")
                            .arg(colourName(palette::mutedText), colourName(palette::teal),
                                 colourName(palette::accentFill)));
  // A tab's position is cast straight to Tab, so this order must match the enum, and so must the
  // empty texts and pane names below and the figures in drawCounts().
  for (const QString& name : {QStringLiteral("History"), QStringLiteral("Answers"), QStringLiteral("Sources")})
    m_tabs->addTab(name);
  auto* tabRow = new QHBoxLayout;
  tabRow->setContentsMargins(rowPadding(this, 6, 0));
  tabRow->addWidget(m_tabs, 1);
  page->addLayout(tabRow);

  m_stack = new QStackedWidget(this);
  const std::array<QString, 3> emptyTexts = {
      QStringLiteral("Your searches will appear here."),
      QStringLiteral("No saved answers yet."),
      QStringLiteral("No saved sources yet — tap ☆ Save on a passage while searching."),
  };
  const std::array<QString, 3> names = {QStringLiteral("history"), QStringLiteral("answers"),
                                        QStringLiteral("sources")};
  for (int i = 0; i < 3; ++i) {
    auto* pane = new SortedListPane(emptyTexts[size_t(i)], Qt::AlignTop | Qt::AlignLeft, m_stack);
    pane->setObjectName(QStringLiteral("saved-pane:") + names[size_t(i)]);
    m_panes[size_t(i)] = pane;
    m_stack->addWidget(pane);
  }
  page->addWidget(m_stack, 1);

  // Connected only after the tabs and panes exist. Adding the first tab to an empty bar already
  // emits currentChanged, which would otherwise reach drawPane() before there was a pane to fill.
  // The first drawing is therefore asked for explicitly below.
  connect(m_tabs, &QTabBar::currentChanged, this, [this](int at) {
    guarded(this, [this, at] { showTab(Tab(at)); });
  });
  guarded(this, [this] { redraw(); });
}

SavedView::~SavedView() = default;

QScrollArea* SavedView::list(Tab tab) const { return m_panes[size_t(index(tab))]->scroll(); }

void SavedView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, as when a minimised window is restored, and
  // causes no new reading.
  if (event->spontaneous()) return;
  // Shown again (back from a search, say), it reads what may have been saved meanwhile.
  if (m_everShown) guarded(this, [this] { redraw(); });
  // Set after the test, so the first showing relies on what the constructor drew instead of
  // reading everything twice.
  m_everShown = true;
}

// Selecting another tab takes two passes. With History current, showTab(sources) only moves the
// tab bar; its signal calls this method again, the indexes now agree, and that second pass sets
// m_tab and draws. Asking for the tab already current goes straight to the redraw.
void SavedView::showTab(Tab tab) {
  if (m_tabs->currentIndex() != index(tab)) {
    m_tabs->setCurrentIndex(index(tab));  // comes back here through currentChanged
    return;
  }
  m_tab = tab;
  redraw();
}

// Read from the settings the first time a tab needs it, then kept in m_sorts. A setting changed
// elsewhere is not noticed while this view lives; chooseSort() updates both copies.
SortOrder<SavedSort> SavedView::sortOrder(Tab tab) {
  std::optional<SortOrder<SavedSort>>& order = m_sorts[size_t(index(tab))];
  if (!order) {
    order = SortMemory(SettingsRepository(m_database.connection()))
                .read<SavedSort>(listOf(tab), kSavedSorts, {SavedSort::saved, true});
  }
  return *order;
}

// Descending means newest first for dates but Z to A for names. Sources sorted by name with
// descending false give "Document · A to Z".
QString SavedView::sortLabel(Tab tab, SavedSort sort, bool descending) {
  if (sort == SavedSort::saved) {
    return (tab == Tab::history ? QStringLiteral("Date asked · ") : QStringLiteral("Date saved · ")) +
           (descending ? QStringLiteral("newest") : QStringLiteral("oldest"));
  }
  return (tab == Tab::sources ? QStringLiteral("Document · ") : QStringLiteral("Question · ")) +
         (descending ? QStringLiteral("Z to A") : QStringLiteral("A to Z"));
}

void SavedView::redraw() {
  drawCounts();
  drawPane();
}

void SavedView::drawCounts() {
  const qint64 history = std::min<qint64>(m_saved.historyCount(), kHistoryLimit);
  const std::array<std::pair<QString, qint64>, 3> tabs = {{
      {QStringLiteral("History"), history},
      {QStringLiteral("Answers"), m_saved.count(QStringLiteral("answer"))},
      {QStringLiteral("Sources"), m_saved.count(QStringLiteral("source"))},
  }};
  for (int i = 0; i < 3; ++i) {
    const QString text = tabs[size_t(i)].first + QStringLiteral(" · ") + formatCount(tabs[size_t(i)].second);
    m_tabs->setTabText(i, literalAmpersands(text));
    m_tabs->setTabToolTip(i, QString());
  }
}

// Only the current pane is rebuilt. The others may hold old rows until their tab is chosen, when
// showTab() redraws them.
void SavedView::drawPane() {
  const Tab tab = m_tab;
  SortedListPane* pane = m_panes[size_t(index(tab))];
  m_stack->setCurrentWidget(pane);
  const SortOrder<SavedSort> order = sortOrder(tab);

  // At most one of the two lists is filled at a time. The click handlers of the rows hold copies
  // of what they need, so they do not depend on these lists after a redraw.
  m_history.clear();
  m_items.clear();
  qsizetype count = 0;
  if (tab == Tab::history) {
    m_history = m_saved.historyFor(order.descending, order.choice);
    count = m_history.size();
  } else {
    m_items = m_saved.items(kindOf(tab), order.descending, order.choice);
    count = m_items.size();
  }

  // Fewer than two rows have no order to choose, so the pane is then given null in place of a
  // button.
  SortButton* button = nullptr;
  if (count >= 2) {
    // The callbacks hold the tab this button was made for, not m_tab, so a choice is stored for
    // that tab whichever is current when it arrives.
    button = new SortButton(
        QList<SavedSort>(kSavedSorts.begin(), kSavedSorts.end()), order.choice, order.descending,
        SortButton::Label<SavedSort>([tab](SavedSort choice, bool down) { return sortLabel(tab, choice, down); }),
        SortButton::Change<SavedSort>([this, tab](SavedSort choice, bool down) { chooseSort(tab, choice, down); }));
  }
  pane->setSortButton(button);

  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("saved-rows"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(rowPadding(this, 4, 12));
  column->setSpacing(tab == Tab::history ? 0 : kCardGap);
  if (tab == Tab::history) {
    for (const SavedSearch& entry : m_history) column->addWidget(historyRow(entry));
  } else {
    // Numbers follow the present order, starting at 1, so the same item can bear another number
    // after a new sort or a removal. Nothing may use them to identify an item.
    int number = 0;
    for (const SavedItem& item : m_items) column->addWidget(itemCard(item, ++number));
  }
  // Takes up the spare height, so a few rows stay at the top instead of spreading out.
  column->addStretch(1);
  pane->setContent(content, count == 0);
}

QWidget* SavedView::historyRow(const SavedSearch& entry) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("history-row"));
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(4);
  // In an ISO time the first ten characters are the date, so the time of day is left out. Shorter
  // text is shown whole.
  const QString date = entry.createdAt.size() >= 10 ? entry.createdAt.left(10) : entry.createdAt;
  auto* open = new RowButton(std::nullopt, entry.query, date, std::nullopt, row);
  open->setObjectName(QStringLiteral("history-open"));
  // The subtitle is the date and is muted; every other label in the row gets the link colour.
  for (QLabel* label : open->findChildren<QLabel*>()) {
    if (label == open->row()->subtitleLabel()) label->setStyleSheet(mutedStyle());
    else label->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(colourName(palette::teal)));
  }
  const QString query = entry.query;
  connect(open, &QAbstractButton::clicked, this, guard(this, [this, query] { openSearch(query); }));
  line->addWidget(open, 1);
  // A sibling of the opening button, not a child, so a click on it does not also open the search.
  auto* remove = new QToolButton(row);
  remove->setObjectName(QStringLiteral("history-delete"));
  remove->setAutoRaise(true);
  remove->setCursor(Qt::PointingHandCursor);
  remove->setIcon(lineIcon(LineIcon::remove, rowIconColour()));
  remove->setIconSize(QSize(20, 20));
  remove->setToolTip(QStringLiteral("Delete from History"));
  remove->setAccessibleName(QStringLiteral("Delete from History"));
  connect(remove, &QToolButton::clicked, this, guard(this, [this, entry] { deleteHistory(entry); }));
  line->addWidget(remove, 0, Qt::AlignVCenter);
  return row;
}

// Takes the kind of card from m_tab, so it must be called only while the tab that owns the item is
// being drawn. The object names set here are how toggleCard() finds the card, its header and its
// body again; renaming one breaks folding.
QWidget* SavedView::itemCard(const SavedItem& item, int number) {
  const bool answer = m_tab == Tab::answers;
  // Keyed by the item's own key, not its number, so a card stays open through sorting, changing
  // tabs and redrawing.
  const bool open = m_open.contains(item.dedup);
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  std::optional<QString> subtitle;
  if (!answer) {
    // Empty parts are dropped before joining: no author and the chapter "Roots" give "Roots"
    // without a stray dot. With both empty the subtitle stays unset and the header has no second
    // line.
    QStringList parts;
    for (const QString& part : {item.author, item.chapter})
      if (!part.isEmpty()) parts << part;
    if (!parts.isEmpty()) subtitle = parts.join(QStringLiteral(" · "));
  }
  auto* header = new CardHeader(number, answer ? item.query : item.title, subtitle, open, inside);
  header->setObjectName(QStringLiteral("saved-card-header"));
  const QString dedup = item.dedup;
  connect(header, &QAbstractButton::clicked, this, guard(this, [this, dedup] { toggleCard(dedup); }));
  column->addWidget(header);

  auto* body = new QWidget(inside);
  body->setObjectName(QStringLiteral("saved-card-body"));
  auto* words = new QVBoxLayout(body);
  words->setContentsMargins(4, 0, 4, 0);
  words->setSpacing(8);
  const auto selectable = [](QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
  };
  if (answer) {
    words->addWidget(selectable(textLabel(item.answer, TextRole::bodyMedium)));
  } else {
    if (!item.query.isEmpty()) {
      // Buttons read a single ampersand as a shortcut mark, so a question such as "law & order"
      // needs its ampersand made literal.
      auto* from = new QPushButton(literalAmpersands(QStringLiteral("from: “%1”").arg(item.query)), body);
      from->setObjectName(QStringLiteral("saved-from"));
      from->setFlat(true);
      from->setCursor(Qt::PointingHandCursor);
      from->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 2px 0;"
                                         " text-align: left; }"
                                         "QPushButton:hover { text-decoration: underline; }"
                                         "QPushButton:focus { border: 1px solid %2; }")
                              .arg(colourName(palette::teal), colourName(palette::accentBorder)));
      const QString query = item.query;
      connect(from, &QPushButton::clicked, this, guard(this, [this, query] { openSearch(query); }));
      words->addWidget(from, 0, Qt::AlignLeft);
    }
    if (!item.passage.isEmpty()) words->addWidget(selectable(textLabel(item.passage, TextRole::bodyMedium)));
  }
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  auto* remove = new QPushButton(QStringLiteral("remove"), body);
  remove->setObjectName(QStringLiteral("saved-remove"));
  makeTextButton(remove);
  // The member is called through this because the local button named remove hides it.
  connect(remove, &QPushButton::clicked, this, guard(this, [this, dedup] { this->remove(dedup); }));
  footer->addWidget(remove);
  words->addLayout(footer);
  // The body is built in full even when folded, so opening the card later needs no reading. It
  // already has a parent, so making it visible here does not open it as a window of its own.
  body->setVisible(open);
  column->addWidget(body);

  auto* panel = new Panel(inside, kCardPadding);
  panel->setObjectName(QStringLiteral("saved-card:") + item.dedup);
  return panel;
}

// The setting is written first: if that throws, m_sorts and the list keep the former order. The
// redraw comes last because it takes the order from m_sorts.
void SavedView::chooseSort(Tab tab, SavedSort sort, bool descending) {
  SortMemory(SettingsRepository(m_database.connection())).write(listOf(tab), sort, descending);
  m_sorts[size_t(index(tab))] = SortOrder<SavedSort>{sort, descending};
  redraw();
}

// Works on the existing widgets instead of redrawing, so the other cards are left untouched. The
// set of open cards is updated before the card is looked for, so even when none is found the next
// redraw shows the new state.
void SavedView::toggleCard(const QString& dedup) {
  const bool open = !m_open.contains(dedup);
  if (open) m_open.insert(dedup);
  else m_open.remove(dedup);
  QWidget* content = list(m_tab)->widget();
  QWidget* card = content ? content->findChild<QWidget*>(QStringLiteral("saved-card:") + dedup) : nullptr;
  if (!card) return;
  if (QWidget* body = card->findChild<QWidget*>(QStringLiteral("saved-card-body"))) body->setVisible(open);
  // CardHeader has no Q_OBJECT, so qobject_cast cannot tell it apart. The static cast is valid
  // only because this object name is given to no other kind of button in a card; keep it so.
  if (auto* header = static_cast<CardHeader*>(card->findChild<QAbstractButton*>(QStringLiteral("saved-card-header"))))
    header->setOpen(open);
}

// A full redraw is needed, as more than one card changes. Removing the first of two items lowers
// the tab's figure to 1, renumbers the other card from 2 to 1 and leaves the pane without a sort
// button.
void SavedView::remove(const QString& dedup) {
  m_saved.remove(dedup, isoUtcNow());
  redraw();
}

void SavedView::deleteHistory(const SavedSearch& entry) {
  m_saved.deleteHistory(entry);
  redraw();
}

// A replay needs three things: a stored entry for the question, one that can be replayed, and a
// navigator around this view. Lacking any of them, the question goes to the search callback, and
// nothing happens if that is unset.
void SavedView::openSearch(const QString& query) {
  const std::optional<SavedSearch> entry = m_saved.searchFor(query);
  Navigator* navigator = Navigator::maybeOf(this);
  if (!entry || !entry->canReplay() || !navigator) {
    if (m_search) m_search(query);
    return;
  }
  // The replay screen keeps the callback below and may outlive this view or the navigator. These
  // pointers turn null when their object is destroyed, and the callback tests each before using
  // it.
  QPointer<SavedView> self = this;
  QPointer<Navigator> on = navigator;
  // Closes the replay before searching, but only if it is still the top page; any other page there
  // is left open.
  const ReplayScreen::AskAgain askAgain = [self, on](const QString& question) {
    if (on) {
      if (auto* replay = qobject_cast<ReplayScreen*>(on->topPage())) replay->close();
    }
    if (self && self->m_search) self->m_search(question);
  };
  // Copied so that the page builder holds the entry itself and does not rely on this method's
  // locals.
  const SavedSearch shown = *entry;
  navigator->open(Route::page(QStringLiteral("replay"), [shown, askAgain] { return new ReplayScreen(shown, askAgain); }));
}

}  // namespace cartolan
