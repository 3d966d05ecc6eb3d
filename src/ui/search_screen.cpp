/*
 * Runs a search over the user's own files and an online service, and shows it as an answer pane
 * and a sources pane. A run searches locally on this thread, stores the results, makes a new
 * answer controller and then follows the online stream, if the scope asks for one. The state lives
 * in fields from which refresh() draws the controls and both panes, so a change sets its fields
 * first and redraws after. Coroutines that touch the screen after a wait hold it by QPointer and
 * test it first; a run number keeps an outdated stream from writing.
 */
#include "ui/search_screen.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QCoroTimer>

#include "answer/answer_controller.h"
#include "answer/llama_cpp_llm.h"
#include "answer/phi4_mini_answer.h"
#include "answer/vantorel_answer.h"
#include "data/cartolan_database.h"
#include "data/iso_time.h"
#include "data/note_repository.h"
#include "index/chunk_repository.h"
#include "index/model_store.h"
#include "index/platform_host.h"
#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "index/thumbnail_repository.h"
#include "data/vector_repository.h"
#include "model/saved_sync.h"
#include "search/local_source.h"
#include "search/query_embedder.h"
#include "search/search_repository.h"
#include "search/service_origin.h"
#include "ui/answer_blocks.h"
#include "ui/app_bar.h"
#include "ui/dotted_panel.h"
#include "ui/file_detail_screen.h"
#include "ui/find_bar.h"
#include "ui/find_controller.h"
#include "ui/flow_layout.h"
#include "ui/glyph.h"
#include "ui/guarded.h"
#include "ui/line_icons.h"
#include "ui/message_dialog.h"
#include "ui/mic_button.h"
#include "ui/mode_chip.h"
#include "ui/note_writing.h"
#include "ui/panel.h"
#include "ui/plain_text.h"
#include "ui/running_mark.h"
#include "ui/scope_button.h"
#include "ui/scope_chips.h"
#include "ui/scope_picker.h"
#include "ui/scope_toggle.h"
#include "ui/scroll_to_key.h"
#include "ui/search_tab_bar.h"
#include "ui/share_preview_screen.h"
#include "ui/share_sheet.h"
#include "ui/snack_bar.h"
#include "ui/spacing.h"
#include "ui/theme.h"

namespace cartolan {

namespace {

using namespace std::chrono_literals;

// The one file of the on-device answer pack.
const QString kAnswerModelFile = QStringLiteral("phi4-mini-q4.gguf");
constexpr int kAnswerModelContext = 8192;

// The parent passed in supplies the pixel ratio; the layout the label is added to then moves it to
// its own widget. Without a parent a ratio of 2.0 is assumed.
QLabel* glyphLabel(Glyph glyph, const QColor& colour, int size, QWidget* parent = nullptr) {
  auto* label = new QLabel(parent);
  label->setPixmap(glyphPixmap(glyph, colour, size, parent ? parent->devicePixelRatioF() : 2.0));
  label->setFixedSize(size, size);
  label->setAlignment(Qt::AlignTop);
  return label;
}

QLabel* textLabel(const QString& text, TextRole role, std::optional<QColor> colour = std::nullopt) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  setTextRole(label, role);
  if (colour) {
    QPalette palette = label->palette();
    // A style sheet's colour wins over the palette's, so both are set and agree whichever is read.
    palette.setColor(QPalette::WindowText, *colour);
    label->setPalette(palette);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour->name()));
  }
  return label;
}

}  // namespace

// The saved-items exchange with the repositories it runs over: shared by the
// runs under way, so that a run the screen started may end after it.
struct SearchScreen::SyncParts {
  SyncParts(CartolanDatabase& database, BearerFunction bearer, QString origin, std::chrono::milliseconds timeout)
      : settings(database.connection()),
        saved(database.connection()),
        sync(std::move(bearer), saved, settings, std::move(origin), timeout) {}
  // The order of declaration matters: sync is given saved and settings, so they must be
  // constructed before it and destroyed after it.
  SettingsRepository settings;
  SavedRepository saved;
  SavedSync sync;
  int running = 0;  // runs under way
};

// The initialiser list may call settings(), which uses m_database and fills m_settings, so both
// have to be declared ahead of m_searchScope. A scope in the arguments wins over the stored one.
SearchScreen::SearchScreen(CartolanDatabase& database, SearchScreenArguments arguments, SearchScreenServices services,
                           QWidget* parent)
    : Page(parent),
      m_database(database),
      m_arguments(std::move(arguments)),
      m_services(std::move(services)),
      m_mode(m_arguments.mode),
      m_searchScope(m_arguments.searchScope ? *m_arguments.searchScope : SearchScope::stored(settings())),
      m_scopeChoice(m_arguments.scopeChoice) {
  setObjectName(QStringLiteral("search"));
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  // Made first, because the find bar, the sources pane and the key bindings below are all given
  // it.
  m_find = new FindController(this);

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  m_appBar = new AppBar(QStringLiteral("Search"), this);
  page->addWidget(m_appBar);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(screenPadding(this, 4));
  column->setSpacing(10);
  page->addWidget(content, 1);
  column->addWidget(searchBar());
  column->addWidget(scopeRow());
  // Holds the part that refresh() throws away and makes again. The search field and the scope
  // toggle sit above it, outside, so a redraw keeps the typed text and the cursor.
  m_bodyLayout = new QVBoxLayout;
  m_bodyLayout->setContentsMargins(0, 0, 0, 0);
  column->addLayout(m_bodyLayout);

  // The tab bar, the find bar and the panes stay for the screen's life, below
  // the redrawn controls: the find field keeps its focus, and a pane's list
  // keeps its place and is made again only when what it shows changed. With
  // the tabs hidden the find bar sits right under the controls.
  auto* results = new QVBoxLayout;
  results->setContentsMargins(0, 0, 0, 0);
  results->setSpacing(0);
  column->addLayout(results, 1);
  m_tabBar = new SearchTabBar;
  m_tabBar->hide();
  connect(m_tabBar, &SearchTabBar::answerChosen, this, guard(this, [this] { choosePane(ResultPane::answer); }));
  connect(m_tabBar, &SearchTabBar::sourcesChosen, this, guard(this, [this] { choosePane(ResultPane::sources); }));
  connect(m_tabBar, &SearchTabBar::findToggled, this, guard(this, [this] {
            if (m_find->isOpen()) m_find->close();
            else m_find->open();
          }));
  results->addWidget(m_tabBar);
  m_findSlot = new QWidget;
  auto* slot = new QVBoxLayout(m_findSlot);
  slot->setContentsMargins(0, 0, 0, 0);
  m_findBar = new FindBar(m_find);
  slot->addWidget(m_findBar);
  results->addWidget(m_findSlot);
  results->addSpacing(6);
  m_area = new QWidget;
  m_area->setObjectName(QStringLiteral("results-area"));
  m_areaLayout = new QVBoxLayout(m_area);
  m_areaLayout->setContentsMargins(0, 0, 0, 0);
  results->addWidget(m_area, 1);

  SourcesPaneContext context;
  context.database = &m_database;
  context.saved = &saved();
  context.thumbnails = &thumbnails();
  context.speaker = m_arguments.speaker;
  // The wait can outlast the screen, so the callback holds it weakly and does nothing once it is
  // gone.
  context.syncSaved = [self = QPointer(this)]() -> QCoro::Task<> {
    if (!self) co_return;
    QCoro::Task<> syncing = self->syncSaved();
    co_await std::move(syncing);
  };
  context.openDetails = [this](qint64 fileId) {
    startGuarded(this, [this, fileId] {
      return openFileDetail(this, m_database, fileId, m_arguments.indexController);
    });
  };
  m_sources = new SourcesPane(std::move(context));
  m_sources->setObjectName(QStringLiteral("sources-pane"));
  m_sources->hide();
  m_sources->setFindController(m_find);
  connect(m_sources, &SourcesPane::typesChanged, this,
          [this](const QSet<QString>& only, const QSet<QString>& notTypes) { setTypes(only, notTypes); });
  connect(m_sources, &SourcesPane::flashClearRequested, this, [this] { setFlashed(std::nullopt); });
  connect(m_sources->list()->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this](int offset) { clearFlashOnScroll(offset); });

  AnswerPaneContext answers;
  // Making the composer also creates the account and reads the install id, so the settings are
  // already used while the screen is being built.
  answers.online = onlineComposer();
  answers.speaker = m_arguments.speaker;
  // The local note is filed under the question handed in, and the answer text in the second
  // argument is not needed. The online note below uses m_lastQuery instead.
  answers.local.note = [self = QPointer(this)](QString question, QString) -> QCoro::Task<> {
    if (self) co_await self->writeNoteOnAnswer(question, false);
  };
  answers.local.share = [self = QPointer(this)](QString answer) -> QCoro::Task<> {
    if (self) co_await self->shareAnswer(answer, self->m_ask, false);
  };
  answers.local.citation = [self = QPointer(this)](const QString& label) {
    if (self) guarded(self, [&] { self->revealLocalCitation(self->m_ask, label); });
  };
  answers.local.getModel = m_arguments.openAnswerModelDownload;
  // The answer's blocks come first among the find blocks.
  const auto ranges = [find = QPointer(m_find)](qsizetype block) {
    return find ? find->rangesIn(block) : FindController::BlockRanges{};
  };
  // Block 0 of the answer is block 0 of the find layout, so the local and the online answer can
  // look up their ranges by their own block numbers, with no offset.
  answers.local.findRanges = ranges;
  answers.findRanges = ranges;
  answers.remoteCitation = [self = QPointer(this)](const QString& label) {
    if (self) guarded(self, [&] { self->revealRemoteCitation(label); });
  };
  answers.remoteNote = [self = QPointer(this)](QString) -> QCoro::Task<> {
    if (self) co_await self->writeNoteOnAnswer(self->m_lastQuery, true);
  };
  answers.remoteShare = [self = QPointer(this)](QString answer) -> QCoro::Task<> {
    if (self) co_await self->shareAnswer(answer, self->askOf(self->visible()), true);
  };
  answers.toggleSaved = [self = QPointer(this)](QString answer) -> QCoro::Task<> {
    if (self) co_await self->toggleSavedAnswer(answer);
  };
  m_answerPane = new AnswerPane(std::move(answers));
  m_answerPane->hide();
  results->addWidget(m_answerPane, 1);
  results->addWidget(m_sources, 1);

  bindFindKeys(this, m_find);
  // The answer's marks are redrawn first; onFind() may then switch panes and scroll to a card.
  connect(m_find, &FindController::changed, this, [this] {
    m_answerPane->refreshFind();
    guarded(this, [this] { onFind(); });
  });
  // The first redraw uses the tab bar, the find slot and both panes, so it has to follow them all.
  // The lookup of the model file runs after it and redraws again if it finds one.
  refresh();
  startGuarded(this, [self = QPointer(this)] { return openOnDevice(self); });
}

SearchScreen::~SearchScreen() {
  // From here refresh(), onFind() and clearFlashOnScroll() return at once, so a signal sent during
  // the teardown cannot redraw parts that are half gone.
  m_closing = true;
  dropRemoteStream();
  // What the screen listens to goes quiet before the parts it drew go.
  disconnect(m_field, nullptr, this, nullptr);
  disconnect(m_find, nullptr, this, nullptr);
  disconnect(m_sources->list()->verticalScrollBar(), nullptr, this, nullptr);
  // The panes' cards borrow the repositories below: they go first.
  delete std::exchange(m_sources, nullptr);
  delete std::exchange(m_answerPane, nullptr);
  if (m_answer) {
    disconnect(m_answer, nullptr, this, nullptr);
    m_answer->dispose();
  }
  // A compose still running holds the model too; closing it stops the compose.
  if (std::shared_ptr<LocalLlm> model = std::exchange(m_onDeviceModel, nullptr)) {
    // Started without an owner, since the screen is going; the lambda's own copy of the pointer
    // keeps the model until its disposal ends.
    startGuarded(nullptr, [model]() -> QCoro::Task<> { co_await model->dispose(); });
  }
}

// The controls ----------------------------------------------------------------

QWidget* SearchScreen::searchBar() {
  auto* inside = new QWidget;
  auto* row = new QHBoxLayout(inside);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(glyphLabel(Glyph::search, QColor(palette::mutedText), 18, this), 0, Qt::AlignVCenter);

  m_field = new QLineEdit(m_arguments.query);
  m_field->setObjectName(QStringLiteral("search-field"));
  m_field->setPlaceholderText(QStringLiteral("Search your library"));
  m_field->setFrame(false);
  m_field->setClearButtonEnabled(false);
  row->addWidget(m_field, 1);
  connect(m_field, &QLineEdit::returnPressed, this, [this] { startRun(); });
  connect(m_field, &QLineEdit::textChanged, this, [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });

  m_clear = new QToolButton;
  m_clear->setObjectName(QStringLiteral("search-clear"));
  m_clear->setAccessibleName(QStringLiteral("Clear"));
  m_clear->setAutoRaise(true);
  m_clear->setIcon(glyphIcon(Glyph::close, QColor(palette::mutedText), 18));
  m_clear->setIconSize(QSize(18, 18));
  // The field got its first text in its constructor, before textChanged was connected, so the
  // button's first state has to be set by hand.
  m_clear->setVisible(!m_arguments.query.isEmpty());
  connect(m_clear, &QToolButton::clicked, this, guard(this, [this] { clearQuery(); }));
  row->addWidget(m_clear, 0, Qt::AlignVCenter);

  // Dictated text replaces what was typed and is searched at once, without waiting for Return.
  m_mic = new MicButton(
      m_arguments.dictation,
      [self = QPointer(this)](const QString& text) {
        if (!self) return;
        self->m_field->setText(text);
        self->startRun();
      },
      18);
  m_mic->setObjectName(QStringLiteral("search-mic"));
  row->addWidget(m_mic, 0, Qt::AlignVCenter);

  return new Panel(inside, QMargins(14, 6, 8, 6));
}

// Made once and kept. When the scope changes elsewhere, as by "Search my files instead",
// setScope() hands the new value back to the toggle.
QWidget* SearchScreen::scopeRow() {
  m_scopeToggle = new ScopeToggle(m_searchScope);
  connect(m_scopeToggle, &ScopeToggle::changed, this,
          [this](const SearchScope& scope) { guarded(this, [&] { setScope(scope); }); });
  return m_scopeToggle;
}

// A search of the online service alone needs no local vectors, so nothing is blocked then.
// Otherwise the vectors are counted anew at each call, and an index filled in the meantime shows
// at the next redraw.
std::optional<MeaningBlock> SearchScreen::meaningBlock() {
  if (!wantsLocal()) return std::nullopt;
  const qint64 vectors = m_database.connection().queryInteger("SELECT count(*) c FROM file_vec");
  return meaningUnavailable(m_arguments.meaningIndexBuilding, m_arguments.meaningModelPresent, vectors);
}

QWidget* SearchScreen::modeRow(const std::optional<MeaningBlock>& block) {
  auto* holder = new QWidget;
  auto* flow = new FlowLayout(holder, 8, 8);
  const QColor muted(palette::mutedText);

  auto* keyword = new ModeChip(QStringLiteral("Keyword"), m_mode == SearchMode::keyword,
                               glyphIcon(Glyph::search, muted, 13));
  keyword->setObjectName(QStringLiteral("mode-keyword"));
  connect(keyword, &ModeChip::tapped, this, guard(this, [this] { setMode(SearchMode::keyword); }));
  flow->addWidget(keyword);

  auto* meaning = new ModeChip(QStringLiteral("Meaning"), m_mode == SearchMode::meaning,
                               glyphIcon(Glyph::sparkle, muted, 13),
                               block ? std::optional(block->message) : std::nullopt,
                               block ? std::optional(block->note()) : std::nullopt);
  meaning->setObjectName(QStringLiteral("mode-meaning"));
  connect(meaning, &ModeChip::tapped, this, guard(this, [this] { setMode(SearchMode::meaning); }));
  // Only turns a flag over: refresh() draws the notice while the flag is set and a block still
  // exists, so a flag left on shows nothing once the block is gone.
  connect(meaning, &ModeChip::blockedTapped, this, [this] {
    m_showMeaningNotice = !m_showMeaningNotice;
    refresh();
  });
  flow->addWidget(meaning);

  if (hasScopes(m_database.connection())) {
    // The filter narrows the user's own files only, so without them in the scope the button is
    // made inert, and a tap on it then shows or hides the notice that says why.
    auto* filter = new ScopeButton(m_scopeChoice, !wantsLocal());
    filter->setObjectName(QStringLiteral("search-filter"));
    connect(filter, &ScopeButton::pick, this, [this] { startGuarded(this, [this] { return pickScope(); }); });
    connect(filter, &ScopeButton::inertTapped, this, [this] {
      m_showFiltersNotice = !m_showFiltersNotice;
      refresh();
    });
    flow->addWidget(filter);
  }
  return holder;
}

// Reads m_meaningMessage without a test, so it may be called only while a message is set, as
// refresh() does.
QWidget* SearchScreen::meaningNotice() {
  auto* inside = new QWidget;
  auto* row = new QHBoxLayout(inside);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  const QColor warning(palette::warningText);
  row->addWidget(glyphLabel(Glyph::info, warning, 18, this), 0, Qt::AlignTop);
  QLabel* text = textLabel(*m_meaningMessage, TextRole::bodySmall, warning);
  text->setObjectName(QStringLiteral("meaning-message"));
  row->addWidget(text, 1);
  return new Panel(inside, QMargins(14, 12, 14, 12));
}

// With `refused` the service's message is itself the heading. Otherwise the heading says that the
// service cannot be reached and the message follows as a detail line.
QWidget* SearchScreen::vantorelUnreachable(const QString& message, bool refused) {
  auto* inside = new QWidget;
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* head = new QHBoxLayout;
  head->setSpacing(10);
  const QColor ink(palette::ink);
  QLabel* icon = glyphLabel(refused ? Glyph::info : Glyph::cloudOff, ink, 20, this);
  icon->setObjectName(refused ? QStringLiteral("icon-info") : QStringLiteral("icon-cloud-off"));
  head->addWidget(icon, 0, Qt::AlignTop);
  QLabel* heading = textLabel(refused ? message : QStringLiteral("Vantorel cannot be reached right now"),
                              TextRole::titleMedium);
  heading->setObjectName(QStringLiteral("unreachable-heading"));
  head->addWidget(heading, 1);
  column->addLayout(head);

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
  // The panel is shown only when a run has left results, so setScope() runs the question again at
  // once over the own files, after dropping the online part.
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

// Picks what stands in place of the tabs; the first case that fits wins: a run under way, no run
// yet, nothing found, or an online-only search that failed. Null means that the tabs and panes are
// to be shown.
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
  // Tests the groups before the type filters. When the filters hide every file the tabs stay, and
  // with them the sources pane, whose typesChanged signal can lift the filters again.
  if (m_results->groups.isEmpty() && !hasRemoteSection()) return emptyPanel();
  // With the own files in the scope too, a failure online does not take over the screen: it goes
  // to the sources pane along with the local results.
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

// True already while the service is awaited, so the tabs can appear before its first item, even
// when no file matched.
bool SearchScreen::hasRemoteSection() const { return wantsRemote() && (m_onlineWaiting || m_onlineResults); }

// Can be true while resultsPlaceholder() also returns a widget: an online-only search that failed.
// refresh() knows that case by the two together and hides the find bar in it.
bool SearchScreen::showsTabs() const {
  return !m_searching && m_results && (!m_results->groups.isEmpty() || hasRemoteSection());
}

std::optional<ResultPane> SearchScreen::shownPane() const {
  // isVisibleTo() tells whether a part would show along with the screen, so the answer is right
  // even while the screen itself is hidden.
  if (!m_tabBar->isVisibleTo(this)) return std::nullopt;
  return m_answerPane->isVisibleTo(this) ? ResultPane::answer : ResultPane::sources;
}

// Draws the whole state: the mode row, notices and chips are made anew, while the tab bar, the
// find bar and the panes stay and are handed new state. Callers set all their fields before
// calling it, or a mixture of old and new would show. It also renews m_ask and m_unsaved, which
// citations, sharing and leaving rely on.
void SearchScreen::refresh() {
  if (m_closing) return;
  ++m_redraws;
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

  const std::optional<MeaningBlock> block = meaningBlock();
  column->addWidget(modeRow(block));
  if (m_showMeaningNotice && block) {
    // The button is offered only when a missing model is the cause and the caller gave a way to
    // open the download; otherwise the notice is text alone.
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
  if (m_showFiltersNotice && !wantsLocal()) {
    auto* notice = new MeaningNotice(kScopeIsLocalOnly);
    notice->setObjectName(QStringLiteral("filters-notice"));
    column->addWidget(notice);
  }
  // The filter leaves the online results as they are, so a note is added when both sources are
  // searched with a filter set.
  if (wantsLocal() && wantsRemote() && !m_scopeChoice.isEmpty()) column->addWidget(new ScopeBothNote());
  if (m_meaningMessage) column->addWidget(meaningNotice());

  m_body = body;
  m_bodyLayout->addWidget(body);
  if (isVisible()) body->show();  // at once, not at the layout's next turn

  // Removed with the same care as the body, since the placeholder can hold the very button whose
  // click led here, "Search my files instead".
  if (m_placeholder) {
    m_placeholder->hide();
    m_placeholder->setParent(nullptr);
    m_placeholder->deleteLater();
  }
  m_placeholder = resultsPlaceholder();
  const bool tabs = showsTabs();
  if (m_placeholder) {
    m_areaLayout->addWidget(m_placeholder);
    m_area->show();
    if (isVisible()) m_placeholder->show();
    m_tabBar->hide();
    m_answerPane->hide();
    m_sources->hide();
    // An empty layout takes the blocks of the earlier results out of find, as their panes are
    // hidden now.
    scheduleFind(FindLayout());
  } else {
    m_area->hide();
    // The answer first: the controller it makes holds the answer text.
    const AnswerPaneState answer = answerState();
    m_answerAvailable = showsAnswer(answer);
    // An online answer opens the answer pane, and so does a local one when only the own files were
    // searched. A local answer standing in for an online one leaves the sources in front. A pane
    // chosen by tab or by find overrides this until the next run.
    m_defaultPane =
        answer.remoteShown || (answer.localOffered && !wantsRemote()) ? ResultPane::answer : ResultPane::sources;
    SourcesPaneState sources = sourcesState();
    // Find, the sources pane and the card count are all given this one order, so they agree on
    // which card a number means.
    FindLayout layout = findLayoutFor(answerText(), sources.visible, sources.remote, sources.order);
    sources.titleBlocks = layout.starts;
    m_sources->setState(sources);
    // Without an answer the pane keeps its old state, and showPane() keeps it hidden.
    if (m_answerAvailable) m_answerPane->setState(answer);
    m_cardCount = sources.order.size();
    showPane();
    m_tabBar->show();
    scheduleFind(std::move(layout));
  }
  // With the unreachable panel in place of the tabs there is nothing to find.
  m_findSlot->setVisible(!(tabs && m_placeholder));
  m_unsaved = currentUnsavedAnswer();
}

// Switches panes without a redraw, so both keep their scroll position. If the answer was chosen
// but there is none now, the sources are shown.
void SearchScreen::showPane() {
  if (m_placeholder) return;  // no tabs, no panes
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
  // The refs in `order` are indexes into `visible` and `remote.groups` as they are now, so the
  // three have to be computed together and replaced together.
  state.remote = groupedRemote();
  state.order = fuseByRank(int(state.visible.size()), int(state.remote.groups.size()));
  state.online = wantsRemote() ? m_onlineResults : std::nullopt;
  state.onlineWaiting = m_onlineWaiting;
  state.elapsed = m_elapsed;
  state.embeddingTime = m_embeddingTime;
  state.onlyTypes = m_onlyTypes;
  state.notTypes = m_notTypes;
  state.lastQuery = m_lastQuery;
  state.flashed = m_flashed;
  return state;
}

// Looks the chip up in the present body. Each redraw makes new chips, so the pointer must not be
// kept past the next refresh(). Null before the first one.
ModeChip* SearchScreen::modeChip(SearchMode mode) const {
  if (!m_body) return nullptr;
  return m_body->findChild<ModeChip*>(mode == SearchMode::keyword ? QStringLiteral("mode-keyword")
                                                                   : QStringLiteral("mode-meaning"));
}

void SearchScreen::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  // Only the first showing counts: a later one, after the page was hidden, must not run the
  // question again or move the focus.
  if (m_opened) return;
  m_opened = true;
  // The page holds the keys at once, so Ctrl+F works before any click.
  if (m_arguments.query.trimmed().isEmpty()) {
    m_field->setFocus();
  } else {
    setFocus(Qt::OtherFocusReason);
    // Queued, so that the show event has been dealt with before the run redraws the page.
    QTimer::singleShot(0, this, [this] { startRun(); });
  }
}

// Changes of state ------------------------------------------------------------

void SearchScreen::clearQuery() {
  m_field->clear();
  // Without results the prompt comes back, and a change of scope, mode or filter no longer starts
  // a run.
  m_results.reset();
  m_onlyTypes.clear();
  m_notTypes.clear();
  refresh();
}

// Filters the results in hand and starts no new search. The redraw chooses the answer's passages
// again from the files still visible, so the local answer's basis changes too.
void SearchScreen::setTypes(const QSet<QString>& onlyTypes, const QSet<QString>& notTypes) {
  m_onlyTypes = onlyTypes;
  m_notTypes = notTypes;
  refresh();
}

void SearchScreen::setFlashed(const std::optional<RankedRef>& ref) {
  if (ref == m_flashed) return;
  m_flashed = ref;
  // Without an origin scrolling cannot clear the flash; reveal() sets one when its own scrolling
  // has ended.
  m_flashOrigin.reset();
  refresh();
}

void SearchScreen::choosePane(ResultPane pane) {
  m_chosenPane = pane;
  showPane();
}

void SearchScreen::setScope(const SearchScope& scope) {
  // Also stops an echo, should the toggle signal the value that is handed to it below.
  if (scope == m_searchScope) return;
  m_searchScope = scope;
  if (!scope.has(SearchScope::kVantorel)) {
    // Hung up before the results are cleared, so nothing more is asked of a service that has just
    // left the scope.
    dropRemoteStream();
    m_onlineResults.reset();
    m_onlineWaiting = false;
  }
  if (scope.has(SearchScope::kLocal)) m_showFiltersNotice = false;
  m_scopeToggle->setScope(scope);
  refresh();
  // Kept in the settings, where the next search screen opened without a scope of its own finds it.
  scope.store(settings());
  // The new run reads the field, so an edit not yet submitted is searched as well.
  if (m_results) startRun();
}

void SearchScreen::setMode(SearchMode mode) {
  m_mode = mode;
  refresh();
  if (m_results) startRun();
}

void SearchScreen::setScopeChoice(const ScopeChoice& choice) {
  m_scopeChoice = choice;
  refresh();
  if (m_results) startRun();
}

QCoro::Task<> SearchScreen::pickScope() {
  QPointer<SearchScreen> self = this;
  // The qualified name is needed: inside the class a plain pickScope would mean this method. An
  // empty result leaves the filter as it was.
  const std::optional<ScopeChoice> picked =
      co_await cartolan::pickScope(this, m_scopeChoice, m_database.connection());
  if (!self || !picked) co_return;
  setScopeChoice(*picked);
}

// The run ---------------------------------------------------------------------

void SearchScreen::startRun() {
  startGuarded(this, [this] { return run(); });
}

// Searches for the text now in the field; blank text does nothing and leaves the old results. What
// is found collects in local variables and goes into the fields only after the last wait, so
// redraws during the run never show half of a result. The online part starts last, from the
// finished local state.
QCoro::Task<> SearchScreen::run() {
  const QString question = m_field->text().trimmed();
  if (question.isEmpty()) co_return;
  // Makes streams of earlier runs outdated: once run 3 has begun, followRemote() for run 2 stops
  // at its next item instead of writing it.
  const quint64 runNumber = ++m_runNumber;
  dropRemoteStream();

  m_searching = true;
  m_meaningMessage.reset();
  m_embeddingTime = 0;
  // Lets the new results choose their pane again; a tab picked for the last question does not
  // carry over.
  m_chosenPane.reset();
  m_flashed.reset();
  m_flashOrigin.reset();
  refresh();
  QElapsedTimer stopwatch;
  stopwatch.start();

  QPointer<SearchScreen> self = this;
  SearchResults local;
  std::optional<QString> meaningMessage;
  qint64 embeddingTime = 0;
  try {
    // The local search blocks this thread: let the busy mark paint first.
    co_await QCoro::sleepFor(0ms);
    if (!self) co_return;

    const bool searchLocal = wantsLocal();
    // A repeat of the last question, as after a change of mode or filter, is not recorded again,
    // nor is a search of the online service alone.
    if (searchLocal && question != m_lastQuery) saved().recordSearch(question);

    QList<VectorHit> meaningHits;
    // Trouble with the meaning search does not end the run: it leaves a message and no meaning
    // hits, and the local search below still takes place.
    if (searchLocal && m_mode == SearchMode::meaning) {
      if (std::optional<MeaningBlock> block = meaningBlock()) meaningMessage = block->message;
      else if (!m_arguments.queryEmbedder) meaningMessage = QStringLiteral("Meaning search is not available in this view.");
      if (!meaningMessage) {
        QPointer<QueryEmbedder> embedder = m_arguments.queryEmbedder;
        QElapsedTimer embedding;
        embedding.start();
        const std::optional<std::vector<float>> vector = co_await embedder->embed(question);
        embeddingTime = embedding.elapsed();
        if (!self) co_return;
        if (!vector) {
          // The embedder may have gone during the wait, so it is asked for its error only if it is
          // still there.
          const std::optional<QString> reason = embedder ? embedder->lastError() : std::nullopt;
          meaningMessage = reason.value_or(QStringLiteral("The query could not be embedded."));
        } else {
          meaningHits = VectorRepository(m_database.connection()).nearest(*vector, scopeFilter());
        }
      }
      if (meaningMessage) meaningHits.clear();
    }

    // Runs in either mode; in keyword mode the list of meaning hits is simply empty.
    if (searchLocal) {
      LocalSource source(SearchRepository(m_database.connection()), meaningHits, scopeFilter());
      RetrievedResults found = co_await source.search(question);
      if (!self) co_return;
      if (found.localResults) local = std::move(*found.localResults);
    }
  } catch (...) {
    // Ends the busy mark and passes the failure on to the guard. m_results has not been touched
    // yet, so the results of the run before are shown again.
    if (self) {
      m_searching = false;
      refresh();
    }
    throw;
  }
  if (!self) co_return;

  // No wait from here to the redraw, so the results, their question, the mode and the answer
  // controller change together.
  m_results = std::move(local);
  m_lastQuery = question;
  m_elapsed = stopwatch.elapsed();
  m_embeddingTime = embeddingTime;
  m_meaningMessage = meaningMessage;
  // The chip goes back to Keyword, and because runRemote() reads the mode afterwards, the online
  // search is sent as a keyword search too.
  if (meaningMessage) m_mode = SearchMode::keyword;
  m_searching = false;
  m_onlineResults.reset();
  // Set before the redraw, so the tabs show the online part as awaited and no local answer is
  // offered too early.
  m_onlineWaiting = wantsRemote();
  replaceAnswerController(question);
  refresh();

  if (wantsRemote()) runRemote(question, runNumber);
}

void SearchScreen::replaceAnswerController(const QString& question) {
  // Disconnected before its disposal, so a last signal from the old controller cannot redraw the
  // screen with the wrong answer; deleteLater() allows for one of its signals still being under
  // way.
  if (m_answer) {
    disconnect(m_answer, nullptr, this, nullptr);
    m_answer->dispose();
    m_answer->deleteLater();
  }
  m_answer = new AnswerController(question, this);
  connect(m_answer, &AnswerController::changed, this, [this] { answerChanged(); });
}

void SearchScreen::runRemote(const QString& question, quint64 runNumber) {
  dropRemoteStream();
  VantorelSource::Stream stream = vantorelSource().searchStream(question, m_mode == SearchMode::meaning);
  // Kept apart from the results, which belong to the coroutine: this handle lets the stream be cut
  // off while that coroutine is waiting.
  m_onlineHangup = stream.hangup;
  auto results = std::make_shared<QCoro::AsyncGenerator<RetrievedResults>>(std::move(stream.results));
  startGuarded(this, [self = QPointer(this), results, runNumber] { return followRemote(self, results, runNumber); });
}

// Each item replaces the online results as a whole, so the pane shows the latest state of a
// growing answer. The screen and the run number are tested after each wait, before anything is
// written. It shares ownership of the results, so they last as long as it does.
QCoro::Task<> SearchScreen::followRemote(QPointer<SearchScreen> self,
                                         std::shared_ptr<QCoro::AsyncGenerator<RetrievedResults>> results,
                                         quint64 runNumber) {
  const auto current = [&] { return self && self->m_runNumber == runNumber; };
  auto starting = results->begin();
  auto at = co_await starting;
  while (at != results->end()) {
    if (!current()) co_return;  // superseded: letting the results go hangs up
    self->m_onlineResults = *at;
    self->m_onlineWaiting = (*at).answerComing;
    self->refresh();
    auto advancing = ++at;
    co_await advancing;
  }
  if (!current()) co_return;
  // The end of the stream ends the waiting, even if the last item still promised an answer. From
  // then on localAnswerOffered() can let the local answer step in.
  self->m_onlineWaiting = false;
  self->refresh();
}

// The handle is taken out of the field before it is used, so a repeated call finds nothing to do;
// with no stream it has no effect.
void SearchScreen::dropRemoteStream() {
  std::shared_ptr<VantorelSource::Hangup> hangup = std::exchange(m_onlineHangup, nullptr);
  if (hangup) hangup->hangUp();
}

// Derived values --------------------------------------------------------------

QList<FileGroup> SearchScreen::visible() const {
  QList<FileGroup> groups;
  if (!wantsLocal() || !m_results) return groups;
  for (const FileGroup& group : m_results->groups) {
    // An empty "only" set means no limit, and an exclusion beats an inclusion: only {pdf, txt}
    // with not {txt} leaves the pdf files. Positions in the returned list are what a local
    // RankedRef counts.
    if (!m_onlyTypes.isEmpty() && !m_onlyTypes.contains(group.ext)) continue;
    if (m_notTypes.contains(group.ext)) continue;
    groups.append(group);
  }
  return groups;
}

std::optional<QList<RetrievedItem>> SearchScreen::onlineItems() const {
  // A message stands for a failure, so whatever items came with it are not used.
  if (!wantsRemote() || !m_onlineResults || m_onlineResults->message) return std::nullopt;
  return m_onlineResults->items;
}

GroupedSources<RetrievedItem> SearchScreen::groupedRemote() const {
  const std::optional<QList<RetrievedItem>> items = onlineItems();
  if (!items) return {};
  return groupSources<RetrievedItem>(
      asManyAsAsked(*items, m_onlineResults->shown, m_onlineResults->answer),
      [](const RetrievedItem& item) { return item.title; }, [](const RetrievedItem& item) { return item.author; },
      [](const RetrievedItem& item) { return item.authors; },
      [](const RetrievedItem& item) { return item.translators; }, [](const RetrievedItem& item) { return item.year; });
}

QList<RankedRef> SearchScreen::mergedOrder() const {
  return fuseByRank(int(visible().size()), int(groupedRemote().groups.size()));
}

// Judged by the stored e-mail address alone; no request is made.
bool SearchScreen::signedIn() {
  const std::optional<QString> email = settings().text(VantorelAccount::kEmailKey);
  return email && !email->isEmpty();
}

// Keeps the number of items asked for, but stretches it to the highest one the answer cites, so
// that no citation is left without its source. Of 10 items with 4 asked for, an answer citing [2,
// 7] keeps 7; a [12] is passed over, as there is no such item. No number, one below 1, or one not
// below the count keeps them all.
QList<RetrievedItem> SearchScreen::asManyAsAsked(const QList<RetrievedItem>& items, std::optional<int> shown,
                                                 const std::optional<QString>& answer) {
  const int count = int(items.size());
  if (!shown || *shown >= count || *shown <= 0) return items;
  int n = *shown;
  if (answer && !answer->isEmpty()) {
    // ASCII digits only: the service numbers its passages so.
    static const QRegularExpression citation(QStringLiteral("\\[([0-9]+(?:\\s*,\\s*[0-9]+)*)\\]"));
    for (auto match = citation.globalMatch(*answer); match.hasNext();) {
      for (const QString& piece : match.next().captured(1).split(QLatin1Char(','))) {
        bool ok = false;
        const int d = piece.trimmed().toInt(&ok);
        if (ok && d > n && d <= count) n = d;
      }
    }
  }
  return items.mid(0, n);
}

// The answer ------------------------------------------------------------------

AnswerAsk SearchScreen::askOf(const QList<FileGroup>& groups) {
  ChunkRepository chunks(m_database.connection());
  return chooseAnswerPassages(groups, chunks);
}

// With both sources in the scope the local answer waits until the online one is known not to come.
// Passages that were all skipped still count as an offer, so the panel can say that they were.
bool SearchScreen::localAnswerOffered(const AnswerAsk& ask) const {
  if (!wantsLocal() || (ask.passages.isEmpty() && ask.skipped == 0)) return false;
  if (!wantsRemote()) return true;
  return !m_onlineWaiting && !(m_onlineResults && m_onlineResults->answer);
}

// True from the moment an answer is announced, before its first words; the text is then empty.
bool SearchScreen::onlineAnswerShown() const {
  return m_onlineResults && !m_onlineResults->message && (m_onlineResults->answer || m_onlineResults->answerComing);
}

QString SearchScreen::answerText() const {
  // The service cites items by position while the sources are labelled by group, so the citations
  // are rewritten to match. Find searches this same text.
  if (onlineAnswerShown()) return relabelCitations(m_onlineResults->answer.value_or(QString()), groupedRemote());
  return m_answer ? m_answer->answer() : QString();
}

AnswerPaneState SearchScreen::answerState() {
  // Kept in a field because the citation and share callbacks use it later: a label is then
  // resolved against the passages the answer was offered from.
  m_ask = askOf(visible());
  AnswerPaneState state;
  state.localOffered = localAnswerOffered(m_ask);
  if (state.localOffered) {
    const QString narrowing = typeNarrowing(m_onlyTypes, m_notTypes);
    if (!narrowing.isEmpty()) state.narrowing = narrowing + QStringLiteral(" — the answer is computed from those only.");
    state.skipped = skippedSentence(m_ask.passages.size(), m_ask.skipped);
    // The controller normally comes from the run; this makes one if there is none, as the next
    // line needs it.
    if (!m_answer) replaceAnswerController(m_lastQuery);
    m_answer->setPassages(m_ask.passages);
    state.controller = m_answer;
    state.onDevice = m_onDevice;
    state.panelKey = QStringLiteral("ask:") + m_lastQuery;
    state.passages = m_ask.passages;
  } else if (m_onlineResults && !m_onlineResults->answer && m_onlineResults->extraNote) {
    state.extraNote = m_onlineResults->extraNote;
  }
  // The local answer has the first claim, so at most one of the two is shown.
  if (!state.localOffered && onlineAnswerShown()) {
    state.remoteShown = true;
    state.remoteAnswer = m_onlineResults->answer.value_or(QString());
    state.remoteLabelled = answerText();
    state.cutShort = m_onlineResults->cutShort;
    state.writing = m_onlineResults->answerComing;
    state.answerSaved = saved().isSaved(SavedRepository::dedupKeyFor(QStringLiteral("answer"), m_lastQuery));
  }
  return state;
}

bool SearchScreen::showsAnswer(const AnswerPaneState& state) const {
  if (state.localOffered || state.remoteShown) return true;
  // The third case has no answer at all, just the service's note on why, which still deserves the
  // pane once the waiting is over.
  return wantsRemote() && !m_onlineWaiting && m_onlineResults && !m_onlineResults->answer &&
         m_onlineResults->extraNote;
}

void SearchScreen::answerChanged() {
  if (!m_answer) return;
  // A finished answer adds text to find and can be lost on leaving, so everything is redrawn.
  // Earlier phases only renew what leaving would lose, which spares a redraw for each step of the
  // writing.
  if (m_answer->phase() == AnswerPhase::finished) refresh();
  else m_unsaved = currentUnsavedAnswer();  // "Ask again" leaves nothing to lose
}

// Static, with a weak pointer, because the lookup and the opening can outlast the screen. Without
// a model file the screen works on with no on-device source.
QCoro::Task<> SearchScreen::openOnDevice(QPointer<SearchScreen> self) {
  std::optional<QString> path;
  try {
    // A locator given by the caller takes the place of the model store's own lookup.
    auto locate = self->m_services.locateModel ? self->m_services.locateModel
                                               : [](QString name) { return ModelStore::locateNamed(std::move(name)); };
    QCoro::Task<std::optional<QString>> finding = locate(kAnswerModelFile);
    path = co_await std::move(finding);
  } catch (const std::exception&) {
    // Not found, or nowhere to look: the panel offers the download.
    co_return;
  }
  if (!path) co_return;
  LlamaCppLlm::Options options;
  options.contextLength = kAnswerModelContext;
  auto model = std::make_shared<LlamaCppLlm>(*path, options);
  // The screen went during the lookup, so no destructor will dispose of the model and it has to be
  // done here.
  if (!self) {
    co_await model->dispose();
    co_return;
  }
  // Held beside the answer source that shares it, so that the destructor can dispose of it
  // directly.
  self->m_onDeviceModel = model;
  self->m_onDevice = std::make_shared<Phi4MiniAnswer>(model);
  self->refresh();
}

// The key is made from the question, so a question has one saved answer. m_lastQuery must still be
// the question this answer belongs to.
void SearchScreen::saveAnswer(const QString& answer, const QString& now) {
  SavedItem item;
  item.dedup = SavedRepository::dedupKeyFor(QStringLiteral("answer"), m_lastQuery);
  item.kind = QStringLiteral("answer");
  item.query = m_lastQuery;
  item.answer = answer;
  saved().save(item, now);
}

// The change is written here and drawn before the exchange with the service begins, so a failed
// exchange does not undo it. The answer is taken by value because the coroutine lives on after its
// caller's string.
QCoro::Task<> SearchScreen::toggleSavedAnswer(QString answer) {
  const QString key = SavedRepository::dedupKeyFor(QStringLiteral("answer"), m_lastQuery);
  const QString now = isoUtcNow();
  if (saved().isSaved(key)) saved().remove(key, now);
  else saveAnswer(answer, now);
  refresh();
  QCoro::Task<> syncing = syncSaved();
  co_await std::move(syncing);
}

QCoro::Task<> SearchScreen::writeNoteOnAnswer(QString question, bool online) {
  QPointer<SearchScreen> self = this;
  QCoro::Task<std::optional<QString>> composing = composeNote(this);
  const std::optional<QString> body = co_await std::move(composing);
  if (!self || !body) co_return;
  NoteRepository notes(m_database.connection());
  // An online note is stored under the key a saved answer to the same question has; a local one
  // goes by the question itself.
  if (online) {
    notes.onVantorel(SavedRepository::dedupKeyFor(QStringLiteral("answer"), question), *body, question.trimmed());
  } else {
    notes.aboutAnswer(question, *body);
  }
  if (SnackBarHost* snacks = SnackBarHost::maybeOf(this)) snacks->show(QStringLiteral("Saved to your notes"));
}

// Labels have to match the citations in the text. Online they are the group labels; for a local
// answer they are the passage's place counted from 1, so index 0 becomes "1".
QList<SharedSource> SearchScreen::sharedSources(const AnswerAsk& ask, bool online) const {
  QList<SharedSource> sources;
  if (online) {
    for (const SourceGroup<RetrievedItem>& group : groupedRemote().groups)
      for (const GroupedPassage<RetrievedItem>& passage : group.passages)
        sources.append(SharedSource{passage.label, group.title, passage.item.chapter});
  } else {
    for (qsizetype i = 0; i < ask.passages.size(); ++i)
      sources.append(SharedSource{QString::number(i + 1), ask.passages[i].title, ask.passages[i].chapter});
  }
  return sources;
}

QCoro::Task<> SearchScreen::shareAnswer(QString answer, AnswerAsk ask, bool online) {
  QPointer<SearchScreen> self = this;
  // Tells the picker and the preview page whether the answer rests on the user's own files; an
  // online answer does not count as such.
  const bool ownFiles = !online && anyPassageIsLocal(ask.passages);
  QCoro::Task<std::optional<ShareVia>> picking = pickShareVia(this, signedIn(), ownFiles);
  const std::optional<ShareVia> via = co_await std::move(picking);
  if (!self || !via) co_return;
  // Read after the picker has closed, so it is the question shown at that moment.
  const QString question = m_lastQuery;
  // The online answer cites its items by position; the plain text lists them
  // by their labels, so it cites them so too.
  const QString cited = online ? relabelCitations(answer, groupedRemote()) : answer;
  const QString text = shareableAnswer(cited, question, sharedSources(ask, online));
  const std::optional<QString> subject = shareSubject(question);
  switch (*via) {
    case ShareVia::link: {
      Navigator* navigator = Navigator::maybeOf(this);
      if (!navigator) co_return;
      // The preview page is given the answer as it came, not the relabelled text. Source lines go
      // along for a local answer only.
      const QList<ShareSourceLine> lines = online ? QList<ShareSourceLine>() : shareLinesFrom(ask.passages);
      const ShareMode mode = online ? ShareMode::vantorel : ShareMode::device;
      RouteResult closed = navigator->open(
          Route::page(QStringLiteral("share-preview"), [question, answer, lines, ownFiles, link = shareLink(), mode] {
            return new SharePreviewScreen(question, answer, lines, ownFiles, link, mode);
          }));
      co_await closed;
      break;
    }
    case ShareVia::email: {
      QCoro::Task<bool> opening = PlatformHost::openUri(mailtoFor(text, subject).toString(QUrl::FullyEncoded));
      const bool opened = co_await std::move(opening);
      if (!opened && self) {
        if (SnackBarHost* snacks = SnackBarHost::maybeOf(this))
          snacks->show(QStringLiteral("No mail program is set up on this computer"));
      }
      break;
    }
    case ShareVia::sheet:
      shareToApp(this, text, subject);
      break;
  }
}

// A label counts the files the answer was asked with, from 1, so "3" is ask.groups[2]. That file
// is then looked for among the visible ones, whose order may differ; if it is filtered out,
// nothing happens.
void SearchScreen::revealLocalCitation(const AnswerAsk& ask, const QString& label) {
  bool ok = false;
  const int n = label.toInt(&ok);
  if (!ok || n < 1 || n > ask.groups.size()) return;
  const qint64 fileId = ask.groups[n - 1].fileId;
  const QList<FileGroup> groups = visible();
  for (int i = 0; i < groups.size(); ++i) {
    if (groups[i].fileId != fileId) continue;
    startGuarded(this, [this, i] { return reveal(RankedRef{SourceOrigin::local, i}); });
    return;
  }
}

void SearchScreen::revealRemoteCitation(const QString& label) {
  const std::optional<int> group = groupedRemote().groupOfLabel(label);
  if (!group) return;
  startGuarded(this, [this, index = *group] { return reveal(RankedRef{SourceOrigin::vantorel, index}); });
}

// Brings the cited card to the front: chooses the sources pane, marks the card, waits for a
// layout, scrolls until the card's row exists and glides to it. If the row is never found, the
// pane stays open with the mark set.
QCoro::Task<> SearchScreen::reveal(RankedRef ref) {
  QPointer<SearchScreen> self = this;
  m_chosenPane = ResultPane::sources;
  m_flashed = ref;
  // The scrolling below must not clear the new flash.
  m_flashOrigin.reset();
  refresh();
  // The pane may only now have become visible; without this wait its rows would have no proper
  // positions yet.
  co_await nextFrame();
  if (!self || !m_sources) co_return;
  QPointer<SourcesPane> pane = m_sources;
  QScrollArea* list = pane->list();
  QCoro::Task<QWidget*> finding = scrollToKey(list, [pane, ref]() -> QWidget* { return pane ? pane->rowOf(ref) : nullptr; });
  QPointer<QWidget> row = co_await std::move(finding);
  if (!self || !pane) co_return;
  if (row) {
    QCoro::Task<> scrolling = revealWithGap(row, list);
    co_await std::move(scrolling);
    if (!self || !pane) co_return;
  }
  // Measured after the glide, so only scrolling from here on can clear the flash. If another card
  // was marked meanwhile, that one's own call sets the origin.
  if (m_flashed == ref) m_flashOrigin = pane->list()->verticalScrollBar()->value();
}

// Like reveal(), but without a flash, for stepping through find hits. Quick steps start several of
// these at once; the counter lets only the latest make the final glide, so the list does not run
// back to an older hit.
QCoro::Task<> SearchScreen::revealCard(RankedRef ref) {
  QPointer<SearchScreen> self = this;
  const int mine = ++m_revealCounter;
  // The pane may have been shown by the redraw that chose it: laid out first.
  co_await nextFrame();
  if (!self || !m_sources) co_return;
  QPointer<SourcesPane> pane = m_sources;
  QCoro::Task<QWidget*> finding =
      scrollToKey(pane->list(), [pane, ref]() -> QWidget* { return pane ? pane->rowOf(ref) : nullptr; });
  QPointer<QWidget> row = co_await std::move(finding);
  if (!self || !pane || !row || m_revealCounter != mine) co_return;
  QCoro::Task<> scrolling = revealWithGap(row, pane->list());
  co_await std::move(scrolling);
}

// Find -------------------------------------------------------------------------

FindLayout findLayoutFor(const QString& answer, const QList<FileGroup>& visible,
                         const GroupedSources<RetrievedItem>& remote, const QList<RankedRef>& order) {
  // `blocks` and `refs` run side by side, a block without a ref being part of the answer. An
  // answer of 2 blocks, then a file with 2 hits: the answer has blocks 0 and 1, the file's name is
  // 2, its hits are 3 and 4, and the next card starts at 5. `starts` keeps the 2 and the 5.
  FindLayout layout;
  const auto add = [&layout](const QString& text, const std::optional<RankedRef>& ref) {
    layout.blocks << text;
    layout.refs << ref;
  };
  if (!answer.trimmed().isEmpty()) {
    for (const QString& block : answerDisplayBlocks(answer)) add(block, std::nullopt);
  }
  for (const RankedRef& ref : order) {
    layout.starts.insert(ref.text(), int(layout.blocks.size()));
    if (ref.origin == SourceOrigin::local) {
      if (ref.index < 0 || ref.index >= visible.size()) continue;
      const FileGroup& group = visible[ref.index];
      add(group.displayName, ref);
      for (const SearchHit& hit : group.hits) add(hit.excerpt, ref);
    } else {
      if (ref.index < 0 || ref.index >= remote.groups.size()) continue;
      const SourceGroup<RetrievedItem>& group = remote.groups[ref.index];
      add(group.title, ref);
      // A passage without text still adds an empty block, which keeps the block numbers in step
      // with the passages of the card.
      for (const GroupedPassage<RetrievedItem>& passage : group.passages) add(passage.item.text.value_or(QString()), ref);
    }
  }
  return layout;
}

void SearchScreen::scheduleFind(FindLayout layout) {
  m_findLayout = std::move(layout);
  // The timer reads the field when it fires, so several redraws in one turn lead to a single
  // setBlocks(), with the newest layout.
  if (std::exchange(m_findPending, true)) return;
  // After this turn: the controller's listeners redraw, which must not
  // happen inside the redraw that made the layout.
  QTimer::singleShot(0, this, [this] {
    m_findPending = false;
    if (m_closing) return;
    m_find->setBlocks(m_findLayout.blocks);
  });
}

void SearchScreen::onFind() {
  if (m_closing) return;
  const std::optional<FindHit> hit = m_find->current();
  std::optional<RankedRef> ref;
  // Until the queued setBlocks() has run, m_findLayout can be newer than the blocks the controller
  // searched, so a hit's number may lie outside it.
  const bool inLayout = hit && hit->block >= 0 && hit->block < m_findLayout.refs.size();
  if (inLayout) ref = m_findLayout.refs[hit->block];
  // A hit in the answer brings the answer forward, any other hit the sources; with no hit the pane
  // stays as chosen.
  if (hit) m_chosenPane = inLayout && !ref ? ResultPane::answer : ResultPane::sources;
  showPane();
  if (ref) startGuarded(this, [this, card = *ref] { return revealCard(card); });
}

void SearchScreen::clearFlashOnScroll(int offset) {
  // During reveal()'s own scrolling there is no origin, so the list's movement towards the card
  // does not put its flash out.
  if (m_closing || !m_flashed || !m_flashOrigin) return;
  // The distance counts from the origin in either direction, so small movements, however many,
  // keep the flash while the list stays near it.
  if (std::abs(offset - *m_flashOrigin) < kFlashScrollTolerance) return;
  m_flashed.reset();
  m_flashOrigin.reset();
  refresh();
}

// Leaving ----------------------------------------------------------------------

std::optional<QString> SearchScreen::currentUnsavedAnswer() {
  // An answer still being awaited is not whole, so there is nothing to offer for saving yet.
  if (m_onlineWaiting) return std::nullopt;
  std::optional<QString> text;
  // A cut-short online answer is not whole, and the local answer, when one
  // was offered, stands in place of an online one that never came.
  if (m_onlineResults && !m_onlineResults->cutShort && m_onlineResults->answer) text = m_onlineResults->answer;
  else if (m_answer && m_answer->phase() == AnswerPhase::finished) text = m_answer->answer();
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  if (saved().isSaved(SavedRepository::dedupKeyFor(QStringLiteral("answer"), m_lastQuery))) return std::nullopt;
  return text;
}

// With an unsaved answer it refuses and opens the question instead. If the user agrees to go,
// leave() closes the page again, and m_leavingConfirmed then lets it through.
bool SearchScreen::allowsBack() {
  if (m_leavingConfirmed || !m_unsaved) return true;
  startGuarded(this, [this, answer = *m_unsaved] { return confirmLeaving(answer); });
  return false;
}

QCoro::Task<> SearchScreen::confirmLeaving(QString answer) {
  QPointer<SearchScreen> self = this;
  QCoro::Task<std::optional<QVariant>> asking = askInDialog(
      this, QStringLiteral("Keep this answer?"),
      QStringLiteral("It is not written down anywhere yet, so leaving this screen ends it. Saving keeps it in your "
                     "Library, where it can be read again without asking for it a second time."),
      {DialogButton{QStringLiteral("Leave it"), true}, DialogButton{QStringLiteral("Save it"), false, true}});
  const std::optional<QVariant> choice = co_await std::move(asking);
  if (!self || !choice) co_return;  // gone already, or the dialog was dismissed: stay
  // The value true belongs to "Leave it", so false means that the answer is to be saved first.
  if (!choice->toBool()) {
    saveAnswer(answer, isoUtcNow());
    // Not awaited: the exchange keeps its own parts and outlives the screen.
    startGuarded(this, [this] { return syncSaved(); });
  }
  leave();
}

void SearchScreen::leave() {
  m_leavingConfirmed = true;
  // Queued, so that confirmLeaving() has returned before the page is closed.
  QTimer::singleShot(0, this, [this] { close(); });
}

// Collaborators ---------------------------------------------------------------

SettingsRepository& SearchScreen::settings() {
  // Made on first use, like the other collaborators below, and kept for the screen's life; callers
  // may hold the reference no longer than that.
  if (!m_settings) m_settings = std::make_unique<SettingsRepository>(m_database.connection());
  return *m_settings;
}

SavedRepository& SearchScreen::saved() {
  if (!m_saved) m_saved = std::make_unique<SavedRepository>(m_database.connection());
  return *m_saved;
}

VantorelAccount& SearchScreen::account() {
  if (!m_account) {
    VantorelAccountOptions options = m_services.account;
    // An origin set for the account itself wins; otherwise it takes the one given to the screen.
    if (options.origin.isEmpty()) options.origin = m_services.origin;
    m_account = std::make_unique<VantorelAccount>(settings(), std::move(options));
  }
  return *m_account;
}

ThumbnailRepository& SearchScreen::thumbnails() {
  if (!m_thumbnails) m_thumbnails = std::make_unique<ThumbnailRepository>(m_database.connection());
  return *m_thumbnails;
}

// The parts bring repositories of their own instead of borrowing the screen's, because a run can
// go on after the screen and its members are destroyed.
SavedSync& SearchScreen::savedSync() {
  if (!m_syncParts) {
    m_syncParts = std::make_shared<SyncParts>(m_database, account().bearerFunction(),
                                              m_services.origin.isEmpty() ? serviceOrigin() : m_services.origin,
                                              m_services.timeout);
  }
  return m_syncParts->sync;
}

QCoro::Task<> SearchScreen::syncSaved() {
  // Called only to make sure that m_syncParts exists.
  savedSync();
  const std::shared_ptr<SyncParts> parts = m_syncParts;  // kept by this run, whatever becomes of the screen
  // Counts the run down again however it ends, by return or by exception. Declared after `parts`,
  // it is destroyed first, while the counter it refers to still exists.
  struct Running {
    explicit Running(int& count) : count(count) { ++count; }
    ~Running() { --count; }
    int& count;
  } running(parts->running);
  QCoro::Task<SyncOutcome> syncing = parts->sync.run();
  co_await std::move(syncing);
}

bool SearchScreen::isSyncingSaved() const { return m_syncParts && m_syncParts->running > 0; }

// Shared, because the answer pane is given it as well. The install id is read once, here.
std::shared_ptr<AnswerSource> SearchScreen::onlineComposer() {
  if (!m_onlineComposer) {
    m_onlineComposer = std::make_shared<VantorelAnswer>(
        settings().installId(), account().bearerFunction(),
        m_services.origin.isEmpty() ? serviceOrigin() : m_services.origin, m_services.timeout);
  }
  return m_onlineComposer;
}

std::shared_ptr<ShareLink> SearchScreen::shareLink() {
  if (!m_shareLink) {
    m_shareLink = std::make_shared<ShareLink>(account().bearerFunction(),
                                              m_services.origin.isEmpty() ? serviceOrigin() : m_services.origin,
                                              m_services.timeout);
  }
  return m_shareLink;
}

VantorelSource& SearchScreen::vantorelSource() {
  if (!m_vantorel) {
    // The install id is fetched through a callback, by way of a weak pointer; if the screen has
    // gone by then, the id is empty.
    m_vantorel = std::make_unique<VantorelSource>(
        account().bearerFunction(), [self = QPointer(this)] { return self ? self->settings().installId() : QString(); },
        m_services.origin.isEmpty() ? serviceOrigin() : m_services.origin, m_services.timeout);
  }
  return *m_vantorel;
}

}  // namespace cartolan
