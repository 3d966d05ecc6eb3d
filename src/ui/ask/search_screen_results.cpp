// The search screen's results area: the spinner, the prompt, the empty and
// unreachable panels, and otherwise the tab bar over the answer and sources
// panes; the redraw that builds it all from the screen's state, and the
// choice of the pane shown.
#include "ui/ask/search_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "data/cartolan_database.h"
#include "data/saved_repository.h"
#include "ui/ask/mode_chip.h"
#include "ui/ask/scope_chips.h"
#include "ui/ask/search_tab_bar.h"
#include "ui/kit/dotted_panel.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/panel.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/theme.h"

namespace cartolan {

// Turns the state of a search into one of two views: a placeholder that fills the whole results
// area, or a tab bar over the answer and sources panes. refresh() is the full redraw: it rebuilds
// the controls only when their inputs differ, replaces the placeholder, and otherwise hands the
// panes their state through showResults(). Streamed answer text takes a shorter path through
// showAnswerPiece(), which leaves controls and placeholder alone while the online answer is
// already on show. Both paths end in showPane(), which picks the pane from fields that
// showResults() has to set first.
QWidget* SearchScreen::vantorelUnreachable(const QString& message, bool refused) {
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  const QRgb ink = palette::ink;
  QLabel* icon = glyphLabel(refused ? Glyph::info : Glyph::cloudOff, ink, 20, this);
  icon->setObjectName(refused ? QStringLiteral("icon-info") : QStringLiteral("icon-cloud-off"));
  head->addWidget(icon, 0, Qt::AlignTop);
  QLabel* heading = textLabel(refused ? message : QStringLiteral("Vantorel cannot be reached right now"),
                              TextRole::titleMedium);
  heading->setObjectName(QStringLiteral("unreachable-heading"));
  head->addWidget(heading, 1);
  column->addLayout(head);

  // A refusal already has its message as the heading, so only the other case repeats it as a line
  // of detail.
  if (!refused) {
    QLabel* detail = textLabel(message, TextRole::bodySmall);
    detail->setObjectName(QStringLiteral("unreachable-message"));
    column->addWidget(detail);
  }
  QLabel* own = textLabel(refused ? QStringLiteral("Your own files are on this device and can still be searched.")
                                  : QStringLiteral("Your own files are on this device and can be searched without a "
                                                   "connection."),
                          TextRole::bodySmall);
  own->setObjectName(QStringLiteral("unreachable-own-files"));
  column->addWidget(own);

  auto* instead = new QPushButton(QStringLiteral("Search my files instead"));
  instead->setObjectName(QStringLiteral("search-my-files"));
  makeTextButton(instead);
  connect(instead, &QPushButton::clicked, this,
          guard(this, [this] { setScope(SearchScope({SearchScope::kLocal})); }));
  column->addWidget(instead, 0, Qt::AlignLeft);

  auto* panel = new Panel(inside, QMargins(16, 14, 16, 12));
  panel->setObjectName(QStringLiteral("vantorel-unreachable"));
  return panel;
}

QWidget* SearchScreen::busy() {
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("search-busy"));
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addStretch(1);
  column->addWidget(new RunningMark(QStringLiteral("Searching"), 20), 0, Qt::AlignHCenter);
  // In meaning mode a local run embeds the question before it searches; the extra line accounts
  // for that wait.
  if (m_mode == SearchMode::meaning) {
    QLabel* reading = textLabel(QStringLiteral("Reading your question…"), TextRole::bodySmall);
    reading->setObjectName(QStringLiteral("search-reading"));
    reading->setAlignment(Qt::AlignHCenter);
    column->addWidget(reading);
  }
  column->addStretch(1);
  return holder;
}

QWidget* SearchScreen::emptyPanel() {
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("search-empty"));
  auto* column = new QVBoxLayout(holder);
  column->setContentsMargins(0, 0, 0, 0);
  auto* panel = new DottedPanel;
  auto* icon = new QLabel;
  // Rendered for this screen's pixel ratio: at a ratio of 2 the 28 by 28 icon gets 56 by 56 device
  // pixels and stays sharp.
  icon->setPixmap(lineIcon(LineIcon::searchOff, QColor(palette::mutedText)).pixmap(QSize(28, 28), devicePixelRatioF()));
  panel->column()->addWidget(icon, 0, Qt::AlignHCenter);
  QLabel* heading = textLabel(QStringLiteral("Nothing matched"), TextRole::titleMedium);
  heading->setObjectName(QStringLiteral("empty-heading"));
  heading->setAlignment(Qt::AlignHCenter);
  panel->column()->addWidget(heading);
  QLabel* hint = textLabel(QStringLiteral("Try fewer words, add another folder, or wait for indexing to finish."),
                           TextRole::bodySmall);
  hint->setObjectName(QStringLiteral("empty-hint"));
  hint->setAlignment(Qt::AlignHCenter);
  panel->column()->addWidget(hint);
  column->addWidget(panel);
  column->addStretch(1);
  return holder;
}

// Null means the tabs are to be shown. The order of the tests matters: m_results still holds the
// previous run's results while a new one is searching, so the busy view has to come first, and the
// groups may be read only once m_results is known to exist. The widget has no parent until
// refresh() adds it to the area's layout.
QWidget* SearchScreen::resultsPlaceholder() {
  if (m_searching) return busy();
  if (!m_results) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    QLabel* prompt = textLabel(QStringLiteral("Type a word or phrase to search every indexed file."),
                               TextRole::bodySmall);
    prompt->setObjectName(QStringLiteral("search-prompt"));
    prompt->setAlignment(Qt::AlignCenter);
    column->addStretch(1);
    column->addWidget(prompt);
    column->addStretch(1);
    return holder;
  }
  // The groups are counted before the type filters, so filtering away every file leaves the tabs
  // up without local cards. A pending online part also holds this panel back, since something may
  // still match.
  if (m_results->groups.isEmpty() && !hasRemoteSection()) return emptyPanel();
  // Only a search without local files gives way to the message; with them in scope the tabs stay,
  // so that their cards can be reached.
  if (!wantsLocal() && wantsRemote() && m_onlineResults && m_onlineResults->message) {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(vantorelUnreachable(*m_onlineResults->message, m_onlineResults->refused));
    column->addStretch(1);
    return holder;
  }
  return nullptr;
}

// A wait counts as much as a result, so the online part has its place before the stream delivers
// anything.
bool SearchScreen::hasRemoteSection() const { return wantsRemote() && (m_onlineWaiting || m_onlineResults); }

// Ignores the online message, so it is true even when the unreachable panel stands in for the
// tabs. refresh() recognises that case by finding this true and a placeholder present.
bool SearchScreen::showsTabs() const {
  return !m_searching && m_results && (!m_results->groups.isEmpty() || hasRemoteSection());
}

// Visibility is asked relative to this screen, so the answer is right even while the screen itself
// is hidden.
std::optional<ResultPane> SearchScreen::shownPane() const {
  if (!m_tabBar->isVisibleTo(this)) return std::nullopt;
  return m_answerPane->isVisibleTo(this) ? ResultPane::answer : ResultPane::sources;
}

void SearchScreen::refresh() {
  if (m_closing) return;
  ++m_redraws;
  const std::optional<MeaningBlock> block = meaningBlock();
  // The inputs of the controls, compared as a whole. A new condition in drawControls() has to be
  // added here too, or a change in it leaves the old controls standing until another input
  // differs.
  const ControlsShape controls{m_mode,         block,         m_showMeaningNotice, m_scopeChoice,
                               wantsLocal(),   wantsRemote(), m_showFiltersNotice, m_meaningMessage,
                               hasScopes(m_database.connection())};
  if (!m_body || controls != m_controls) {
    m_controls = controls;
    drawControls(block);
  }

  // Deleted later because the button in the unreachable panel lives inside this widget, and its
  // click may be what led here. Losing its parent also takes it out of the layout, so it does not
  // share the area with its successor.
  if (m_placeholder) {
    m_placeholder->hide();
    m_placeholder->setParent(nullptr);
    m_placeholder->deleteLater();
  }
  // Has to be settled before showResults() runs, since showPane() does nothing while a placeholder
  // is set.
  m_placeholder = resultsPlaceholder();
  const bool tabs = showsTabs();
  if (m_placeholder) {
    m_areaLayout->addWidget(m_placeholder);
    m_area->show();
    if (isVisible()) m_placeholder->show();
    m_tabBar->hide();
    m_answerPane->hide();
    m_sources->hide();
    // An empty layout takes the hidden panes' blocks out of the find, so no match points at a card
    // that is out of view.
    scheduleFind(FindLayout());
  } else {
    m_area->hide();
    // The answer first: the controller it makes holds the answer text.
    showResults(answerState());
  }
  // With the unreachable panel in place of the tabs there is nothing to find.
  m_findSlot->setVisible(!(tabs && m_placeholder));
  // allowsBack() decides from this stored copy, so it is taken again once the redraw is done.
  m_unsaved = currentUnsavedAnswer();
}

void SearchScreen::drawControls(const std::optional<MeaningBlock>& block) {
  if (m_body) {
    // A control of the old body may be what asked for this redraw: it goes
    // once its signal has returned, out of the screen already.
    m_body->hide();
    m_body->setParent(nullptr);
    m_body->deleteLater();
  }
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  column->addWidget(modeRow(block));
  // The flag alone is not enough: once nothing blocks meaning search any more, the notice goes
  // even if the flag is still set.
  if (m_showMeaningNotice && block) {
    const bool offerDownload = block->action == MeaningAction::downloadModel && m_arguments.openMeaningModelDownload;
    auto* notice = offerDownload ? new MeaningNotice(block->message, QStringLiteral("Download"),
                                                     m_arguments.openMeaningModelDownload)
                                 : new MeaningNotice(block->message);
    notice->setObjectName(QStringLiteral("meaning-block-notice"));
    column->addWidget(notice);
  }
  if (!m_scopeChoice.isEmpty()) {
    auto* chips = new ScopeChips(m_scopeChoice, !wantsLocal(), QMargins());
    connect(chips, &ScopeChips::changed, this,
            [this](const ScopeChoice& choice) { guarded(this, [&] { setScopeChoice(choice); }); });
    column->addWidget(chips);
  }
  // This notice and the note below exclude each other: this one needs local files out of the
  // search, that one needs them in it beside the online part.
  if (m_showFiltersNotice && !wantsLocal()) {
    auto* notice = new MeaningNotice(kScopeIsLocalOnly);
    notice->setObjectName(QStringLiteral("filters-notice"));
    column->addWidget(notice);
  }
  if (wantsLocal() && wantsRemote() && !m_scopeChoice.isEmpty()) column->addWidget(new ScopeBothNote());
  if (m_meaningMessage) column->addWidget(meaningNotice());

  m_body = body;
  m_bodyLayout->addWidget(body);
  if (isVisible()) body->show();  // at once, not at the layout's next turn
}

// Call only without a placeholder; otherwise the tab bar would appear while showPane() left the
// panes as they were.
void SearchScreen::showResults(const AnswerPaneState& answer) {
  m_answerAvailable = showsAnswer(answer);
  // An online answer opens on its own pane, but a local offer does so only when nothing online is
  // wanted. With both in scope and no online answer on show, the sources come first. This counts
  // only while m_chosenPane is empty, as run() leaves it.
  m_defaultPane =
      answer.remoteShown || (answer.localOffered && !wantsRemote()) ? ResultPane::answer : ResultPane::sources;
  SourcesPaneState sources = sourcesState();
  // onFind() compares this with the current text to tell whether the answer has outgrown the
  // layout.
  m_findAnswer = answerText();
  FindLayout layout = findLayoutFor(m_findDisplay.read(m_findAnswer), sources.visible, sources.remote, sources.order);
  // The cards count their find blocks from the first card's: blocks added to
  // the answer before them move them all at once.
  int answerBlocks = 0;
  while (answerBlocks < layout.refs.size() && !layout.refs[answerBlocks]) ++answerBlocks;
  sources.cardBlocksFrom = answerBlocks;
  // With 3 answer blocks and a first card of one title and two passages, the second card's title
  // is block 6 and is stored as 3. When the answer grows to 4 blocks the title becomes block 7,
  // and the stored 3 still holds.
  for (auto start = layout.starts.cbegin(); start != layout.starts.cend(); ++start)
    sources.titleBlocks.insert(start.key(), start.value() - answerBlocks);
  m_sources->setState(sources);
  // Without an answer the pane keeps its old state, which is why showAnswerPiece() tests
  // m_answerAvailable before reading it.
  if (m_answerAvailable) m_answerPane->setState(answer);
  m_cardCount = sources.order.size();
  showPane();
  m_tabBar->show();
  scheduleFind(std::move(layout));
}

// showAnswerWritten() times this call and waits at least twice as long before the next one: a
// showing of 30 ms is followed by a pause of 60 ms. Slow work added here makes the text arrive in
// larger steps.
void SearchScreen::showAnswerPiece() {
  if (m_closing) return;
  // In these cases the view itself has to change, not just the text in it, so the full redraw is
  // needed.
  if (m_placeholder || !m_answerAvailable || !m_answerPane->state().remoteShown) {
    refresh();
    return;
  }
  // The saved mark is carried over from the pane instead of being worked out again for each piece.
  showResults(answerStateFor(m_ask, m_answerPane->state().answerSaved));
  m_unsaved = currentUnsavedAnswer();
}

void SearchScreen::showPane() {
  if (m_placeholder) return;  // no tabs, no panes
  // A choice wins over the default, but a missing answer wins over both. The choice is kept all
  // the same, so the answer pane comes up once an answer is available.
  const bool answerShown = m_answerAvailable && m_chosenPane.value_or(m_defaultPane) == ResultPane::answer;
  m_answerPane->setVisible(answerShown);
  m_sources->setVisible(!answerShown);
  m_tabBar->setState(m_answerAvailable, answerShown, m_cardCount, m_find->isOpen());
}

SourcesPaneState SearchScreen::sourcesState() const {
  SourcesPaneState state;
  state.wantsLocal = wantsLocal();
  state.wantsRemote = wantsRemote();
  state.mode = m_mode;
  state.results = m_results;
  state.visible = visible();
  state.remote = groupedRemote();
  // The order refers to groups by their index in the two lists just stored, so it must be made
  // from their sizes and not from lists filtered differently.
  state.order = fuseByRank(int(state.visible.size()), int(state.remote.groups.size()));
  // Results of an earlier online search may remain after the scope changes; they are withheld
  // while the online part is not wanted.
  state.online = wantsRemote() ? m_onlineResults : std::nullopt;
  state.onlineWaiting = m_onlineWaiting;
  state.elapsed = m_elapsed;
  state.embeddingTime = m_embeddingTime;
  state.onlyTypes = m_onlyTypes;
  state.notTypes = m_notTypes;
  // The question these results answer, which may differ from what the field holds by now.
  state.lastQuery = m_lastQuery;
  state.flashed = m_flashed;
  state.run = m_runNumber;
  return state;
}
// Changes only which pane is visible, without a redraw. The choice lasts until the next run clears
// it or a reveal or find match replaces it.
void SearchScreen::choosePane(ResultPane pane) {
  m_chosenPane = pane;
  showPane();
}

}  // namespace cartolan
