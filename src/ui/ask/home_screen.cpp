/*
 * Builds the home page with its Ask and Library tabs and keeps it current while the index, the
 * shell and the sync pipeline report changes. Such notices go to refreshSoon, which gathers them
 * into one queued pass. On the Ask tab that pass reads the counts beside the window and redraws
 * once they are in; on the Library tab it redraws at once. refresh draws from the members alone
 * and asks for a new read when the counts held do not fit the present choice. Coroutines watch the
 * page through a QPointer and stop after a wait if it is gone.
 */
#include "ui/ask/home_screen.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "data/cartolan_database.h"
#include "data/library_counts.h"
#include "data/number_format.h"
#include "data/read_beside.h"
#include "data/settings_repository.h"
#include "index/index_controller.h"
#include "model/sync_all.h"
#include "model/sync_pipeline.h"
#include "model/sync_reminder.h"
#include "ui/ask/mic_button.h"
#include "ui/ask/mode_chip.h"
#include "ui/ask/scope_button.h"
#include "ui/ask/scope_chips.h"
#include "ui/ask/scope_picker.h"
#include "ui/ask/scope_toggle.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyph.h"
#include "ui/kit/group_label.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/mono_label.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/quick_guide.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr int kSearchButton = 36;

// The rounded box around the question field: sand border, teal while the
// field has the focus.
class QuestionBox : public QFrame {
 public:
  explicit QuestionBox(QWidget* parent = nullptr) : QFrame(parent) {
    setMinimumHeight(44);
    setAttribute(Qt::WA_StyledBackground, false);
  }
  // The box does not take the focus itself: the field inside does, and an event filter on the
  // field passes the state on through here.
  void setFocused(bool focused) {
    if (m_focused == focused) return;
    m_focused = focused;
    update();
  }
  bool isFocused() const { return m_focused; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(m_focused ? palette::teal : palette::sand), m_focused ? 1.5 : 1));
    painter.setBrush(QColor::fromRgba(palette::paper));
    // Drawn in by half of the thicker pen, so the border stays inside the widget: in a box 44 high
    // the path runs from 0.75 to 43.25, and a stroke of 1.5 reaches exactly 0 and 44.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
  }

 private:
  bool m_focused = false;
};

QLabel* wrappedLabel(const QString& text, TextRole role, QWidget* parent = nullptr) {
  QLabel* label = plainLabel(text, parent);
  label->setWordWrap(true);
  setTextRole(label, role);
  return label;
}

QPushButton* textButton(const QString& text, const QIcon& icon, QWidget* parent = nullptr) {
  auto* button = new QPushButton(icon, text, parent);
  makeTextButton(button);
  button->setIconSize(QSize(18, 18));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

// A small text with a text button under it, for a panel.
QWidget* textOverButton(const QString& text, const QString& name, QPushButton* button) {
  // Made without a parent; the panel that receives it takes it over. The label gets its object
  // name because updateStatistics later finds it by that name to change its text in place.
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  QLabel* label = wrappedLabel(text, TextRole::bodySmall);
  label->setObjectName(name);
  column->addWidget(label);
  column->addWidget(button, 0, Qt::AlignLeft);
  return inside;
}

// Packs tab and view into one number. Two places keep different keys as long as the values of the
// views lie between 0 and 15.
QVariant placeKey(const HomePlace& place) { return int(place.tab) * 16 + int(place.view); }

}  // namespace

// --- Counts and texts

AskCounts AskCounts::read(sqlite::Connection& connection, const Scope& within, bool local, qint64 nowMs) {
  LibraryCounts library(connection);
  AskCounts counts;
  counts.searchable = library.searchableCount();
  counts.passages = library.passageCount();
  counts.pending = library.pendingCount();
  // With nothing pending there is nothing to wait for, so that query is spared and the count is 0.
  counts.waiting = counts.pending > 0 ? library.waitingForRetryCount(nowMs) : 0;
  counts.unreadable = library.unreadableCount();
  // Without a filter the files in scope are all the searchable ones, already counted above.
  counts.inScope = within ? library.searchableCount(within) : counts.searchable;
  // Left unset when local files are not searched. refresh tells "not counted" from "counted, none
  // there" by whether this holds a value.
  if (local) counts.vectors = connection.queryInteger("SELECT count(*) c FROM file_vec");
  counts.hasScopes = cartolan::hasScopes(connection);
  return counts;
}

// The hint for the question field while no count fits the present choice. Both sources are tested
// first, so in the second test a missing library source leaves the user's files alone.
QString askHintUncounted(const SearchScope& scope) {
  if (scope.has(SearchScope::kLocal) && scope.has(SearchScope::kVantorel))
    return QStringLiteral("Ask your files and Vantorel…");
  if (!scope.has(SearchScope::kVantorel)) return QStringLiteral("Ask about your files…");
  return QStringLiteral("Ask the Vantorel library…");
}

QString askHint(const SearchScope& scope, qint64 inScope) {
  // One file takes the singular, so a count of 1 gives "Ask about your 1 file…" and 0 gives "0
  // files".
  const QString files = formatCount(inScope) + (inScope == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
  if (scope.has(SearchScope::kLocal) && scope.has(SearchScope::kVantorel))
    return QStringLiteral("Ask your ") + files + QStringLiteral(" and Vantorel…");
  if (!scope.has(SearchScope::kVantorel)) return QStringLiteral("Ask about your ") + files + QStringLiteral("…");
  return QStringLiteral("Ask the Vantorel library…");
}

// --- The frame

HomeScreen::HomeScreen(HomeArguments arguments, QWidget* parent)
    : Page(parent), m_arguments(std::move(arguments)), m_forgetsForward(this) {
  setObjectName(QStringLiteral("home"));
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  m_appBar = new AppBar(QStringLiteral("Ask"), this);
  m_appBar->hideBack();
  QToolButton* guide = appBarButton(m_appBar, lineIcon(LineIcon::help), QStringLiteral("home-guide"),
                                    QStringLiteral("Quick guide"));
  connect(guide, &QToolButton::clicked, this, [this] { startGuarded(this, [this] { return QuickGuide::open(this); }); });
  m_appBar->addAction(guide);
  QToolButton* settingsButton = appBarButton(m_appBar, lineIcon(LineIcon::settings),
                                             QStringLiteral("home-settings"), QStringLiteral("Settings"));
  connect(settingsButton, &QToolButton::clicked, this, guard(this, [this] {
            if (m_arguments.openSettings) m_arguments.openSettings();
          }));
  m_appBar->addAction(settingsButton);
  column->addWidget(m_appBar);

  m_tabs = new QStackedWidget(this);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("ask-tab"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_askPage = new QWidget;
  // Runs within the constructor and already reads the stored search scope, so the database
  // connection must be usable by now.
  buildAskTab(m_askPage);
  scroll->setWidget(m_askPage);
  // The Ask tab goes in first and the Library tab second: refresh selects them by the indexes 0
  // and 1.
  m_tabs->addWidget(scroll);
  m_libraryPage = new QWidget;
  m_libraryPage->setObjectName(QStringLiteral("library-tab"));
  buildLibraryTab(m_libraryPage);
  m_tabs->addWidget(m_libraryPage);
  column->addWidget(m_tabs, 1);

  // The bottom navigation: Ask and Library.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("home-navigation"));
  bar->setAutoFillBackground(true);
  QPalette barPalette = bar->palette();
  barPalette.setColor(QPalette::Window, QColor::fromRgba(palette::paper));
  bar->setPalette(barPalette);
  auto* barColumn = new QVBoxLayout(bar);
  barColumn->setContentsMargins(0, 0, 0, 0);
  barColumn->setSpacing(0);
  barColumn->addWidget(makeDivider(bar));
  auto* row = new QHBoxLayout;
  // The system's bottom inset is added to the margin, so the buttons stay above the area the
  // system keeps for itself.
  row->setContentsMargins(0, 4, 0, 4 + systemInsets(this).bottom());
  for (const HomeTab tab : {HomeTab::ask, HomeTab::library}) {
    auto* destination = new QToolButton(bar);
    const QString label = tab == HomeTab::ask ? QStringLiteral("Ask") : QStringLiteral("Library");
    destination->setObjectName(tab == HomeTab::ask ? QStringLiteral("nav-ask") : QStringLiteral("nav-library"));
    destination->setText(label);
    destination->setAccessibleName(label);
    destination->setAutoRaise(true);
    destination->setCursor(Qt::PointingHandCursor);
    destination->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    destination->setIconSize(QSize(24, 24));
    destination->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    destination->setMinimumHeight(56);
    connect(destination, &QToolButton::clicked, this, guard(this, [this, tab] { go(tab); }));
    row->addWidget(destination);
    // The order matters: refresh takes index 0 for Ask and any other for Library when it sets
    // icons and colours.
    m_destinations << destination;
  }
  barColumn->addLayout(row);
  column->addWidget(bar);

  connect(&m_arguments.indexController, &IndexController::changed, this, [this] { refreshSoon(); });
  connect(&m_arguments.shell, &Shell::changed, this, [this] { refreshSoon(); });
  connect(&m_arguments.syncPipeline, &SyncPipeline::changed, this, [this] { onSyncPipeline(); });

  m_forgetsForward.watch(placeKey(m_place));
  // The Ask tab's first frame waits for no count: they are read beside it.
  refresh();
  startGuarded(this, [this] { return checkReminder(); });
}

HomeScreen::~HomeScreen() = default;

// Puts `fresh` in the place of the widget in `slot`. The old one is hidden now but deleted later,
// because the call often comes from a signal of one of its own children: a tap on the blocked
// Meaning chip rebuilds the very row that holds the chip. The layout holds just this one widget,
// so adding at the end keeps the position.
void HomeScreen::replaceIn(QVBoxLayout* layout, QPointer<QWidget>& slot, QWidget* fresh, QWidget* owner) {
  if (slot) {
    slot->hide();
    layout->removeWidget(slot);
    slot->deleteLater();
  }
  slot = fresh;
  layout->addWidget(fresh);
  // Under an owner already on screen the new widget is shown at once; otherwise it appears
  // together with the owner.
  if (owner->isVisible()) fresh->show();
}

SettingsRepository& HomeScreen::settings() {
  // Made at the first use and then kept, so callers share one repository on the page's own
  // connection.
  if (!m_settings) m_settings = std::make_unique<SettingsRepository>(m_arguments.database.connection());
  return *m_settings;
}

SyncAll& HomeScreen::homeSync() {
  if (!m_sync) m_sync = std::make_unique<SyncAll>(m_arguments.database.connection(), m_arguments.shell.syncOptions());
  return *m_sync;
}

const SearchScope& HomeScreen::searchScope() {
  // Read from the settings once. After that setScope replaces the value held here before it stores
  // it, so the page does not read its own change back.
  if (!m_scope) m_scope = SearchScope::stored(settings());
  return *m_scope;
}

// Moves to another place; a part left out stays as it is. m_history holds the places to go back to
// and no place twice. With A and B in it and C showing, going to D makes it A, B, C, while going
// to A empties it, because returning to a place already visited cuts the list there instead of
// growing it.
void HomeScreen::go(std::optional<HomeTab> tab, std::optional<LibraryView> view) {
  const HomePlace target{tab.value_or(m_place.tab), view.value_or(m_place.view)};
  // Choosing the place already showing must not add it to the history, or going back would seem to
  // do nothing.
  if (target == m_place) return;
  if (const qsizetype at = m_history.indexOf(target); at >= 0) {
    m_history.erase(m_history.begin() + at, m_history.end());
  } else {
    m_history << m_place;
  }
  m_place = target;
  // The folders are read before placeChanged redraws the page, so the first drawing of that view
  // has them.
  if (m_place == HomePlace{HomeTab::library, LibraryView::folders}) readFolders();
  placeChanged();
}

// Steps back within the page first: as long as there is an earlier place it goes there and answers
// false. Only an empty history answers true.
bool HomeScreen::allowsBack() {
  if (m_history.isEmpty()) return true;
  m_place = m_history.takeLast();
  placeChanged();
  return false;
}

void HomeScreen::placeChanged() {
  m_forgetsForward.watch(placeKey(m_place));
  refresh();
  // What changed while another place showed is counted again.
  if (m_place.tab == HomeTab::ask) refreshSoon();
}

// Asks for a redraw soon, however many notices arrive. The wish to redraw the library is gathered
// over all of them, so a plain notice after one that asked for it does not lose it.
void HomeScreen::refreshSoon(bool library) {
  m_refreshLibrary = m_refreshLibrary || library;
  // Tested before m_refreshQueued, which also stays set until the counts are in. The other way
  // round, a notice during a read would be dropped instead of being remembered for another read.
  if (m_countsReading) {
    m_refreshAgain = true;
    return;
  }
  if (m_refreshQueued) return;
  m_refreshQueued = true;
  // An interval of 0 waits for the events already there, so a burst of notices makes one pass.
  // Which tab shows is looked at when the timer fires, not when the notice came.
  QTimer::singleShot(0, this, [this] {
    if (m_place.tab == HomeTab::ask) {
      m_countsReading = true;
      startGuarded(this, [this] { return refreshBeside(); });
      return;
    }
    m_refreshQueued = false;
    // Taken and cleared before the redraw, so a wish that arises during it is kept for the next
    // pass.
    const bool library = std::exchange(m_refreshLibrary, false);
    guarded(this, [this, library] { refresh(library); });
  });
}

QCoro::Task<> HomeScreen::refreshBeside() {
  QPointer<HomeScreen> self(this);
  std::exception_ptr failure;
  // A copy, since the user may pick another choice while the read runs. It is stored with the
  // counts, so refresh can tell which choice they answer.
  const ScopeChoice choice = m_scopeChoice;
  try {
    // The choice's filter as SQL now: its maker stays on this thread.
    const SearchScope& scope = searchScope();
    // The reading function takes the filter, the flag and the time by value. It works on the
    // connection handed to it and touches no member of the page.
    QCoro::Task<AskCounts> reading = readBeside(
        m_arguments.database.connection(),
        [within = fixedScope(choice.filter(), QStringLiteral("fi")), local = scope.has(SearchScope::kLocal),
         now = m_arguments.indexController.now()](sqlite::Connection& connection) {
          return AskCounts::read(connection, within, local, now);
        });
    AskCounts counts = co_await std::move(reading);
    if (!self) co_return;
    m_counts = counts;
    m_countsChoice = choice;
    m_countsKnown = true;
  } catch (...) {
    // Only kept here: the page may be gone, and that has to be checked before the failure is shown
    // or a member is set.
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A read that failed is said once; the next notice or change reads again.
  m_countsFailed = failure != nullptr;
  if (failure) showFailure(this, failure);
  // Cleared while m_countsReading is still set. If the choice changed during the read, the refresh
  // below calls refreshSoon again, which then just sets m_refreshAgain, and the timer after the
  // gap starts the new read. Reads therefore neither overlap nor follow each other without a
  // pause.
  m_refreshQueued = false;
  const bool library = std::exchange(m_refreshLibrary, false);
  guarded(this, [this, library] { refresh(library); });
  if (!self) co_return;
  // Notices that came meanwhile are read once more, after a gap.
  QTimer::singleShot(kCountsGap, this, [this] {
    // From here on notices may start a read again; those that came during the read or the gap are
    // answered together by one.
    m_countsReading = false;
    if (std::exchange(m_refreshAgain, false)) refreshSoon();
  });
}

// Redraws the page from what the members hold. `library` matters for the Library tab alone:
// without it that tab is drawn just when it has no head yet.
void HomeScreen::refresh(bool library) {
  const bool ask = m_place.tab == HomeTab::ask;
  m_appBar->setTitle(ask ? QStringLiteral("Ask") : QStringLiteral("Library"));
  const QColor selected = QColor::fromRgba(palette::teal);
  const QColor unselected = QColor::fromRgba(palette::mutedText);
  for (int i = 0; i < m_destinations.size(); ++i) {
    QToolButton* destination = m_destinations[i];
    // True for the button of the tab showing: with Library open, index 1 compares false with false
    // and is the current one, index 0 compares true with false and is not.
    const bool current = (i == 0) == ask;
    destination->setProperty("selected", current);
    const QColor colour = current ? selected : unselected;
    destination->setIcon(i == 0 ? lineIcon(LineIcon::ask, colour) : glyphIcon(Glyph::folder, colour, 24));
    destination->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: %1; "
                                              "font-weight: %2; }")
                                   .arg(colour.name(), current ? QStringLiteral("600") : QStringLiteral("400")));
  }
  m_tabs->setCurrentIndex(ask ? 0 : 1);

  if (!ask) {
    if (library || !m_libraryHead) drawLibrary();
    return;
  }

  // The Ask tab, from the counts last read beside the window; what they do
  // not tell yet is left unsaid until they are read again.
  const SearchScope& scope = searchScope();
  const bool local = scope.has(SearchScope::kLocal);
  // Counts of an earlier choice do not count as known, so their number of files is not shown for
  // the new one.
  const bool inScopeKnown = m_countsKnown && m_countsChoice == m_scopeChoice;
  const bool vectorsKnown = m_countsKnown && m_counts.vectors.has_value();
  // Asks for a read when a needed count is missing. After a failed read the flag holds back one
  // such request; otherwise each failure would redraw, find the counts missing and read again
  // without end. The flag is cleared only when it is looked at, that is, when something is
  // missing.
  if ((!inScopeKnown || (local && !vectorsKnown)) && !std::exchange(m_countsFailed, false)) refreshSoon();
  ++m_askBuilds;
  const bool building = m_arguments.shell.meaningRunning();
  const bool model = m_arguments.shell.modelPresent();
  // Whether the meaning index has vectors matters only with the model there
  // and no pass building it: until counted, no block is claimed.
  m_block = local && (vectorsKnown || building || !model)
                ? meaningUnavailable(building, model, m_counts.vectors.value_or(0))
                : std::nullopt;

  // The number of files appears only if it was counted for this choice; until then the hint does
  // without it.
  m_field->setPlaceholderText(inScopeKnown ? askHint(scope, m_counts.inScope) : askHintUncounted(scope));
  if (!(m_chips->choice() == m_scopeChoice)) m_chips->setChoice(m_scopeChoice);
  m_chips->setInert(!local);
  m_toggle->setScope(scope);

  // What changes shape is made again; the rest is updated where it stands, so
  // that a chip or button under the pointer outlives the index's notifications.
  const AskShape shape = askShape();
  // An equal shape means the same set of widgets, so new texts and states are enough. The controls
  // and the statistics are compared apart, and a change in one leaves the other standing.
  if (m_controls && shape.controls == m_shape.controls) {
    updateControls();
  } else {
    replaceIn(m_controlsLayout, m_controls, makeControls(), m_askPage);
  }
  if (m_stats && shape.stats == m_shape.stats) {
    updateStatistics();
  } else {
    replaceIn(m_statsLayout, m_stats, statistics(), m_askPage);
  }
  m_shape = shape;
}

// Gathers everything that decides which widgets makeControls and statistics create. A new optional
// widget there needs its condition here as well, or it will not appear or go until something else
// changes the shape.
HomeScreen::AskShape HomeScreen::askShape() {
  const SearchScope& scope = searchScope();
  const bool local = scope.has(SearchScope::kLocal);
  AskShape shape;
  shape.controls.filter = m_counts.hasScopes;
  // The action is part of the shape because it decides the notice's button. The message is not:
  // updateControls changes it in place.
  if (m_showMeaningNotice && m_block) shape.controls.meaningNotice = m_block->action;
  shape.controls.localOnlyNotice = m_showLocalOnlyNotice && !local;
  shape.controls.bothNote = local && scope.has(SearchScope::kVantorel) && !m_scopeChoice.isEmpty();
  shape.stats.pending = m_counts.pending > 0;
  shape.stats.unreadable = m_counts.unreadable > 0;
  // Also true with 0 waiting and 0 pending, which does no harm, as no pending panel is made then.
  shape.stats.allWaiting = m_counts.waiting >= m_counts.pending;
  shape.stats.indexing = indexingNow();
  return shape;
}

QWidget* HomeScreen::makeControls() {
  const SearchScope& scope = searchScope();
  const bool local = scope.has(SearchScope::kLocal);
  // Both widgets are optional. The pointers are cleared before modeRow runs, which may set the
  // filter again, so updateControls does not work on widgets of the row being replaced.
  m_filter = nullptr;
  m_meaningNotice = nullptr;
  auto* controls = new QWidget(m_askPage);
  auto* controlColumn = new QVBoxLayout(controls);
  controlColumn->setContentsMargins(0, 0, 0, 0);
  controlColumn->setSpacing(10);
  controlColumn->addWidget(modeRow());
  if (m_showMeaningNotice && m_block) {
    MeaningNotice* notice = nullptr;
    switch (m_block->action) {
      case MeaningAction::downloadModel:
        notice = new MeaningNotice(m_block->message, QStringLiteral("Download"), [this] { startMeaningDownload(); });
        break;
      case MeaningAction::buildIndex:
        notice = new MeaningNotice(m_block->message, QStringLiteral("Settings"), [this] {
          guarded(this, [this] {
            if (m_arguments.openSettings) m_arguments.openSettings();
          });
        });
        break;
      case MeaningAction::wait:
        notice = new MeaningNotice(m_block->message);
        break;
    }
    // Used without a check, so each case above has to make a notice; a new action needs a case of
    // its own.
    notice->setObjectName(QStringLiteral("meaning-notice"));
    controlColumn->addWidget(notice);
    m_meaningNotice = notice;
  }
  if (m_showLocalOnlyNotice && !local) {
    auto* notice = new MeaningNotice(kScopeIsLocalOnly);
    notice->setObjectName(QStringLiteral("local-only-notice"));
    controlColumn->addWidget(notice);
  }
  if (local && scope.has(SearchScope::kVantorel) && !m_scopeChoice.isEmpty()) {
    auto* note = new ScopeBothNote;
    note->setObjectName(QStringLiteral("scope-both-note"));
    controlColumn->addWidget(note);
  }
  return controls;
}

// Brings the standing controls up to date. It relies on an unchanged shape: it neither adds nor
// removes a widget.
void HomeScreen::updateControls() {
  const bool local = searchScope().has(SearchScope::kLocal);
  if (m_keywordChip) m_keywordChip->setState(m_mode == SearchMode::keyword, std::nullopt, std::nullopt);
  if (m_meaningChip)
    m_meaningChip->setState(m_mode == SearchMode::meaning, m_block ? std::optional(m_block->message) : std::nullopt,
                            m_block ? std::optional(m_block->note()) : std::nullopt);
  if (m_filter) {
    if (!(m_filter->choice() == m_scopeChoice)) m_filter->setChoice(m_scopeChoice);
    // The filter should be inert exactly when local files are not searched. Being equal to `local`
    // therefore means it is wrong: inert with local files searched, or active without them.
    if (m_filter->isInert() == local) m_filter->setInert(!local);
  }
  if (m_meaningNotice && m_block) m_meaningNotice->textLabel()->setText(m_block->message);
}

// --- The Ask tab

void HomeScreen::buildAskTab(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(screenPadding(this));
  column->setSpacing(0);

  auto* inside = new QWidget;
  auto* panelColumn = new QVBoxLayout(inside);
  panelColumn->setContentsMargins(0, 0, 0, 0);
  panelColumn->setSpacing(0);
  auto* boxRow = new QVBoxLayout;
  boxRow->setContentsMargins(12, 12, 12, 10);
  boxRow->addWidget(questionBox());
  panelColumn->addLayout(boxRow);

  // The chips and the toggle are made once and stay for the life of the page. refresh sets their
  // state, while the controls and the statistics may be replaced.
  m_chips = new ScopeChips(m_scopeChoice, !searchScope().has(SearchScope::kLocal), QMargins(14, 0, 14, 10));
  connect(m_chips, &ScopeChips::changed, this,
          [this](const ScopeChoice& choice) { guarded(this, [&] { setScopeChoice(choice); }); });
  panelColumn->addWidget(m_chips);
  panelColumn->addWidget(makeDivider());

  auto* toggleRow = new QVBoxLayout;
  toggleRow->setContentsMargins(12, 12, 12, 10);
  m_toggle = new ScopeToggle(searchScope());
  m_toggle->setObjectName(QStringLiteral("ask-sources"));
  connect(m_toggle, &ScopeToggle::changed, this,
          [this](const SearchScope& scope) { guarded(this, [&] { setScope(scope); }); });
  toggleRow->addWidget(m_toggle);
  panelColumn->addLayout(toggleRow);

  // Left empty here, as is the layout for the statistics below. The constructor's first refresh
  // finds no widgets in them and makes both.
  m_controlsLayout = new QVBoxLayout;
  m_controlsLayout->setContentsMargins(12, 0, 12, 12);
  panelColumn->addLayout(m_controlsLayout);
  auto* panel = new Panel(inside, QMargins());
  panel->setObjectName(QStringLiteral("ask-panel"));
  column->addWidget(panel);

  column->addSpacing(18);
  auto* label = new GroupLabel(QStringLiteral("Your library"));
  label->setContentsMargins(4, 0, 4, 8);
  column->addWidget(label);
  m_statsLayout = new QVBoxLayout;
  m_statsLayout->setContentsMargins(0, 0, 0, 0);
  column->addLayout(m_statsLayout);
  column->addStretch();
}

QWidget* HomeScreen::questionBox() {
  auto* box = new QuestionBox;
  box->setObjectName(QStringLiteral("question-box"));
  m_fieldBox = box;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(14, 4, 5, 4);
  row->setSpacing(8);

  auto* icon = new QLabel(box);
  icon->setObjectName(QStringLiteral("question-icon"));
  icon->setFixedSize(20, 20);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  // Captures the two pointers by value, because the focus filter keeps a copy and calls it long
  // after this function has returned.
  auto paintIcon = [icon, box] {
    const QColor colour = QColor::fromRgba(box->isFocused() ? palette::teal : palette::mutedText);
    icon->setPixmap(glyphPixmap(Glyph::search, colour, 20, icon->devicePixelRatioF()));
  };
  paintIcon();

  m_field = new QLineEdit(box);
  m_field->setObjectName(QStringLiteral("question"));
  m_field->setFrame(false);
  m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
  row->addWidget(m_field, 1);
  connect(m_field, &QLineEdit::returnPressed, this, guard(this, [this] { search(m_field->text()); }));
  // The box follows the field's focus.
  class FocusFollower : public QObject {
   public:
    FocusFollower(QuestionBox* box, std::function<void()> repaint, QObject* parent)
        : QObject(parent), m_box(box), m_repaint(std::move(repaint)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        // The box learns its new state first, since the repaint that follows reads isFocused to
        // choose the icon's colour.
        m_box->setFocused(event->type() == QEvent::FocusIn);
        m_repaint();
      }
      // The event is passed on, so the field still handles its own focus.
      return QObject::eventFilter(watched, event);
    }

   private:
    QuestionBox* m_box;
    std::function<void()> m_repaint;
  };
  // The field is the filter's parent and so deletes it.
  m_field->installEventFilter(new FocusFollower(box, paintIcon, m_field));

  m_mic = new MicButton(
      &m_arguments.dictation,
      [self = QPointer(this)](const QString& text) {
        // Dictation may deliver its text after the page has been closed, so the page is looked up
        // through the QPointer each time.
        if (!self) return;
        self->m_field->setText(text);
        guarded(self, [&] { self->search(text); });
      },
      20, box);
  m_mic->setObjectName(QStringLiteral("question-mic"));
  row->addWidget(m_mic, 0, Qt::AlignVCenter);

  auto* go = new QToolButton(box);
  go->setObjectName(QStringLiteral("question-search"));
  go->setToolTip(QStringLiteral("Search"));
  go->setAccessibleName(QStringLiteral("Search"));
  go->setIcon(lineIcon(LineIcon::forward, Qt::white));
  go->setIconSize(QSize(20, 20));
  go->setFixedSize(kSearchButton, kSearchButton);
  go->setCursor(Qt::PointingHandCursor);
  // A radius of half the side, 18 for 36 pixels, makes the button a circle.
  go->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: %2px; }")
                        .arg(QColor::fromRgba(palette::teal).name())
                        .arg(kSearchButton / 2));
  connect(go, &QToolButton::clicked, this, guard(this, [this] { search(m_field->text()); }));
  row->addWidget(go, 0, Qt::AlignVCenter);
  return box;
}

QWidget* HomeScreen::modeRow() {
  auto* holder = new QWidget;
  auto* flow = new FlowLayout(holder, 8, 8);
  flow->setContentsMargins(0, 0, 0, 0);
  const QColor muted = QColor::fromRgba(palette::mutedText);
  const bool local = searchScope().has(SearchScope::kLocal);

  auto* keyword = new ModeChip(QStringLiteral("Keyword"), m_mode == SearchMode::keyword,
                               lineIcon(LineIcon::align, muted));
  keyword->setObjectName(QStringLiteral("mode-keyword"));
  m_keywordChip = keyword;
  connect(keyword, &ModeChip::tapped, this, guard(this, [this] { setMode(SearchMode::keyword); }));
  flow->addWidget(keyword);

  auto* meaning = new ModeChip(QStringLiteral("Meaning"), m_mode == SearchMode::meaning,
                               glyphIcon(Glyph::sparkle, muted, 13),
                               m_block ? std::optional(m_block->message) : std::nullopt,
                               m_block ? std::optional(m_block->note()) : std::nullopt);
  meaning->setObjectName(QStringLiteral("mode-meaning"));
  m_meaningChip = meaning;
  connect(meaning, &ModeChip::tapped, this, guard(this, [this] { setMode(SearchMode::meaning); }));
  // A blocked chip does not change the mode: it shows or hides the notice with the reason. That
  // changes the shape, so the refresh rebuilds the controls with or without the notice.
  connect(meaning, &ModeChip::blockedTapped, this, guard(this, [this] {
            m_showMeaningNotice = !m_showMeaningNotice;
            refresh();
          }));
  flow->addWidget(meaning);

  // Known from the counts, so the button can appear only once they have been read; the shape's
  // filter flag then brings about the rebuild that adds it.
  if (m_counts.hasScopes) {
    auto* filter = new ScopeButton(m_scopeChoice, !local);
    filter->setObjectName(QStringLiteral("ask-filter"));
    m_filter = filter;
    connect(filter, &ScopeButton::pick, this, [this] { startGuarded(this, [this] { return pickScope(); }); });
    // Tapped while local files are not searched, the button explains itself through a notice
    // instead of opening the picker.
    connect(filter, &ScopeButton::inertTapped, this, guard(this, [this] {
              m_showLocalOnlyNotice = !m_showLocalOnlyNotice;
              refresh();
            }));
    flow->addWidget(filter);
  }
  return holder;
}

QWidget* HomeScreen::statistics() {
  auto* holder = new QWidget(m_askPage);
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* rows = new QWidget;
  auto* rowColumn = new QVBoxLayout(rows);
  rowColumn->setContentsMargins(0, 0, 0, 0);
  rowColumn->setSpacing(8);
  auto addRow = [&](const QString& label, qint64 n) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(wrappedLabel(label, TextRole::bodyMedium), 1);
    auto* number = new MonoLabel(countText(n), QColor::fromRgba(palette::ink), 13);
    // The name is built from the label, and updateStatistics looks the number up by the same
    // words. A label changed here must be changed there too.
    number->setObjectName(QStringLiteral("stat:") + label);
    number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(number);
    rowColumn->addLayout(row);
  };
  addRow(QStringLiteral("Files indexed"), m_counts.searchable);
  addRow(QStringLiteral("Passages indexed"), m_counts.passages);
  // The rows for waiting and unreadable files exist only above 0. Crossing 0 either way changes
  // the shape and makes the statistics anew.
  if (m_counts.pending > 0) addRow(QStringLiteral("Waiting to be indexed"), m_counts.pending);
  if (m_counts.unreadable > 0) addRow(QStringLiteral("Could not be read"), m_counts.unreadable);
  auto* panel = new Panel(rows, QMargins(16, 14, 16, 14));
  panel->setObjectName(QStringLiteral("library-statistics"));
  column->addWidget(panel);

  if (m_counts.pending > 0) column->addWidget(pendingPanel(m_counts.pending, m_counts.waiting, indexingNow()));
  if (m_counts.unreadable > 0) column->addWidget(unreadablePanel(m_counts.unreadable));
  return holder;
}

// Empty until the first counts are in, so the page does not claim a library of 0 files.
QString HomeScreen::countText(qint64 n) const { return m_countsKnown ? formatCount(n) : QString(); }

bool HomeScreen::indexingNow() const {
  // Either sign is enough: a run the shell knows of, or the controller's own progress.
  return m_arguments.shell.indexingRunning() ||
         m_arguments.indexController.progress().phase == IndexPhase::indexing;
}

QString HomeScreen::pendingText(qint64 pending, qint64 waiting, bool indexing) {
  // Every pending file has failed and waits for its next try, so the text speaks of retrying. With
  // 3 pending and 2 waiting one file can still be read, and the text below is used.
  if (waiting >= pending)
    return (pending == 1 ? QStringLiteral("%1 file could not be read and will be tried again in a minute — File "
                                          "handling says why.")
                         : QStringLiteral("%1 files could not be read and will be tried again in a minute — File "
                                          "handling says why."))
        .arg(formatCount(pending));
  return formatCount(pending) +
         (pending == 1 ? QStringLiteral(" file has not been indexed yet") : QStringLiteral(" files have not been indexed yet")) +
         (indexing ? QStringLiteral(" — indexing is under way, and results may be incomplete until it finishes.")
                   : QStringLiteral(" — results may be incomplete until indexing finishes."));
}

QString HomeScreen::unreadableText(qint64 unreadable) {
  // The count sets both the noun and the pronoun: 1 gives "1 file could not be read. Indexing will
  // not try it again", 2 gives "files" and "them".
  const bool one = unreadable == 1;
  return formatCount(unreadable) + QStringLiteral(" file") + (one ? QString() : QStringLiteral("s")) +
         QStringLiteral(" could not be read. Indexing will not try ") +
         (one ? QStringLiteral("it") : QStringLiteral("them")) +
         QStringLiteral(" again on its own — File handling says why, and can try again.");
}

void HomeScreen::updateStatistics() {
  const auto setText = [this](const QString& name, const QString& text) {
    // A name without a label is passed over, so the calls below need not ask which rows and panels
    // exist. Equal text is not set again, which spares the label needless work.
    if (auto* label = m_stats->findChild<QLabel*>(name); label && label->text() != text) label->setText(text);
  };
  setText(QStringLiteral("stat:Files indexed"), countText(m_counts.searchable));
  setText(QStringLiteral("stat:Passages indexed"), countText(m_counts.passages));
  setText(QStringLiteral("stat:Waiting to be indexed"), formatCount(m_counts.pending));
  setText(QStringLiteral("stat:Could not be read"), formatCount(m_counts.unreadable));
  setText(QStringLiteral("pending-text"), pendingText(m_counts.pending, m_counts.waiting, indexingNow()));
  setText(QStringLiteral("unreadable-text"), unreadableText(m_counts.unreadable));
}

QWidget* HomeScreen::pendingPanel(qint64 pending, qint64 waiting, bool indexing) {
  // While a run reads them, or when a run started now could read none of
  // them, there is no button: it would do nothing.
  if (waiting >= pending || indexing) {
    // The controller's retry timer and the run's notifications redraw this.
    auto* text = wrappedLabel(pendingText(pending, waiting, indexing), TextRole::bodyMedium);
    text->setObjectName(QStringLiteral("pending-text"));
    auto* panel = new Panel(text, QMargins(16, 12, 16, 12), false, true);
    panel->setObjectName(QStringLiteral("pending-panel"));
    return panel;
  }
  QPushButton* index = textButton(QStringLiteral("Index now"), lineIcon(LineIcon::play, QColor::fromRgba(palette::teal)));
  index->setObjectName(QStringLiteral("index-now"));
  // Reads the callback at the time of the click and hands a copy of it to the run; without a
  // callback the click does nothing.
  connect(index, &QPushButton::clicked, this, [this] {
    const StartQuickRead start = m_arguments.startPassA;
    if (start) startGuarded(this, [start] { return start(nullptr); });
  });
  auto* panel = new Panel(textOverButton(pendingText(pending, waiting), QStringLiteral("pending-text"), index),
                          QMargins(16, 12, 16, 8), false, true);
  panel->setObjectName(QStringLiteral("pending-panel"));
  return panel;
}

QWidget* HomeScreen::unreadablePanel(qint64 unreadable) {
  QPushButton* open = textButton(QStringLiteral("Open Settings"), lineIcon(LineIcon::tune, QColor::fromRgba(palette::teal)));
  open->setObjectName(QStringLiteral("open-settings"));
  connect(open, &QPushButton::clicked, this, guard(this, [this] {
            if (m_arguments.openSettings) m_arguments.openSettings();
          }));
  auto* panel = new Panel(textOverButton(unreadableText(unreadable), QStringLiteral("unreadable-text"), open),
                          QMargins(16, 12, 16, 8));
  panel->setObjectName(QStringLiteral("unreadable-panel"));
  return panel;
}

// --- Changes of state

void HomeScreen::setScope(const SearchScope& scope) {
  // Setting the scope already in force neither redraws nor writes to the settings.
  if (scope == searchScope()) return;
  m_scope = scope;
  // The notice explains why the filter has no effect without local files. Once they are searched
  // again it is dropped, so it does not come back by itself the next time they are switched off.
  if (scope.has(SearchScope::kLocal)) m_showLocalOnlyNotice = false;
  refresh();
  // Stored last, so the page already shows the new scope if writing it throws.
  scope.store(settings());
}

// The mode is held by the page alone and not written to the settings; a search takes it along when
// it starts.
void HomeScreen::setMode(SearchMode mode) {
  m_mode = mode;
  refresh();
}

void HomeScreen::setScopeChoice(const ScopeChoice& choice) {
  // From here the counts held belong to another choice. refresh notices this, shows the hint
  // without a number and has them read again.
  m_scopeChoice = choice;
  refresh();
}

QCoro::Task<> HomeScreen::pickScope() {
  QPointer<HomeScreen> self(this);
  // The qualified name is needed: inside the class the plain one would find this member instead of
  // the free function.
  const std::optional<ScopeChoice> picked =
      co_await cartolan::pickScope(this, m_scopeChoice, m_arguments.database.connection());
  // Nothing changes when the page closed during the picking or the picker gave no choice.
  if (!self || !picked) co_return;
  setScopeChoice(*picked);
}

void HomeScreen::startMeaningDownload() {
  if (const OpenModelDownload open = m_arguments.openModelDownload) startGuarded(this, open);
}

// Opens the search screen for the question. A question of nothing but spaces, or a page outside a
// navigator, does nothing.
void HomeScreen::search(const QString& question) {
  const QString trimmed = question.trimmed();
  if (trimmed.isEmpty()) return;
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  SearchScreenArguments arguments;
  arguments.query = trimmed;
  arguments.scopeChoice = m_scopeChoice;
  // A pointer, like the embedder and the dictation below: what they point to has to last as long
  // as the search screen does.
  arguments.indexController = &m_arguments.indexController;
  arguments.mode = m_mode;
  arguments.queryEmbedder = &m_arguments.queryEmbedder;
  // A snapshot, like the model's presence below: both tell how things stood when the search was
  // opened.
  arguments.meaningIndexBuilding = m_arguments.shell.meaningRunning();
  arguments.searchScope = searchScope();
  arguments.meaningModelPresent = m_arguments.shell.modelPresent();
  // The search screen may outlive this one: its downloads go through the
  // shell's callbacks, which do nothing once the shell is gone.
  if (const OpenModelDownload open = m_arguments.openModelDownload)
    arguments.openMeaningModelDownload = [open] { startGuarded(nullptr, open); };
  if (const OpenModelDownload open = m_arguments.openAnswerModelDownload)
    arguments.openAnswerModelDownload = [open] { startGuarded(nullptr, open); };
  arguments.speaker = m_arguments.speaker ? m_arguments.speaker() : nullptr;
  arguments.dictation = &m_arguments.dictation;
  CartolanDatabase& database = m_arguments.database;
  // The arguments are copied into the function that makes the page, so it does not depend on this
  // screen. The database is held by reference and must outlive the route.
  navigator->open(Route::page(QStringLiteral("search"), [&database, arguments]() -> Page* {
    return new SearchScreen(database, arguments);
  }));
}

// --- The sync reminder and "Sync now"

QCoro::Task<> HomeScreen::checkReminder() {
  QPointer<HomeScreen> self(this);
  SyncPipeline& pipeline = m_arguments.syncPipeline;
  const bool signedIn = co_await pipeline.isSignedIn();
  if (!self) co_return;
  // A pipeline at some stage shows by itself that sync is wanted; otherwise the stored flag
  // decides, taken as false when it was never set.
  const bool wanted = pipeline.stage() ? true : settings().flag(SyncPipeline::kWantedKey, false);
  const bool due = SyncReminder(settings()).due(homeSync().lastRun(), wanted, signedIn, homeSync().waitingToSend());
  // The answer is usually what the page already shows, and then no redraw is needed.
  if (due == m_reminderDue) co_return;
  m_reminderDue = due;
  refresh();
}

void HomeScreen::onSyncPipeline() {
  // A run under way makes the reminder pointless. The library is asked to redraw in any case,
  // whatever the pipeline reported.
  if (m_arguments.syncPipeline.stage()) m_reminderDue = false;
  refreshSoon(true);
}

void HomeScreen::reminderNotNow() {
  // The answer is recorded before the flag is cleared, so if recording it throws, the reminder
  // stays due.
  SyncReminder(settings()).notNow();
  m_reminderDue = false;
  refresh();
}

QCoro::Task<> HomeScreen::syncNow() {
  // A second call during a run ends here. The flag is set before the first wait, so no other call
  // can slip in between the test and the setting.
  if (m_syncing) co_return;
  QPointer<HomeScreen> self(this);
  m_syncing = true;
  refresh();
  try {
    co_await m_arguments.syncPipeline.start();
  } catch (...) {
    // The pipeline keeps and shows how its run ended.
  }
  if (!self) co_return;
  m_syncing = false;
  ++m_syncCount;
  // The run may have brought in changes, so the folders are read again before the redraw. This
  // happens after a failed run too, as the catch above lets it go on.
  readFolders();
  refresh();
}

QWidget* HomeScreen::reminderBanner() {
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  QLabel* title = wrappedLabel(QStringLiteral("Sync your devices?"), TextRole::titleMedium);
  column->addWidget(title);
  column->addWidget(wrappedLabel(QStringLiteral("This device has not been synced for a while."), TextRole::bodySmall));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* notNow = new QPushButton(QStringLiteral("Not now"));
  notNow->setObjectName(QStringLiteral("reminder-not-now"));
  makeTextButton(notNow);
  connect(notNow, &QPushButton::clicked, this, guard(this, [this] { reminderNotNow(); }));
  buttons->addWidget(notNow);
  auto* now = new QPushButton(QStringLiteral("Sync now"));
  now->setObjectName(QStringLiteral("reminder-sync-now"));
  makeTextButton(now);
  connect(now, &QPushButton::clicked, this, guard(this, [this] {
            // Cleared before the sync starts, so the redraw that follows already finds no reminder
            // due.
            m_reminderDue = false;
            refresh();
            startGuarded(this, [this] { return syncNow(); });
          }));
  buttons->addWidget(now);
  column->addLayout(buttons);
  auto* panel = new Panel(inside, QMargins(16, 14, 12, 6), true);
  panel->setObjectName(QStringLiteral("sync-reminder"));
  return panel;
}

}  // namespace cartolan
