// The search screen's frame: its construction and closing, the controls above
// the results, the changes of state they make and the collaborators made on
// first use. The run, the results area, the answer, find and the leaving
// guard are in the search_screen_*.cpp files beside it.
#include "ui/ask/search_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "answer/llama_cpp_llm.h"
#include "answer/vantorel_answer.h"
#include "data/cartolan_database.h"
#include "data/saved_repository.h"
#include "data/settings_repository.h"
#include "index/thumbnail_repository.h"
#include "model/saved_sync.h"
#include "search/service_origin.h"
#include "ui/ask/mic_button.h"
#include "ui/ask/mode_chip.h"
#include "ui/ask/scope_button.h"
#include "ui/ask/scope_picker.h"
#include "ui/ask/scope_toggle.h"
#include "ui/ask/search_tab_bar.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/panel.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/file_detail_screen.h"

namespace cartolan {

// The saved-items exchange with the repositories it runs over: shared by the
// runs under way, so that a run the screen started may end after it. The
// exchange is tied to the library, so that a run resuming after the library
// closed (the program quit while its request was out) leaves the
// repositories alone.
struct SearchScreen::SyncParts {
  SyncParts(CartolanDatabase& database, BearerFunction bearer, QString origin, std::chrono::milliseconds timeout)
      : settings(database.connection()),
        saved(database.connection()),
        sync(std::move(bearer), saved, settings, std::move(origin), timeout) {
    sync.tieTo(database.life());
  }
  // The order of these members matters: sync is built over saved and settings, so they are
  // declared ahead of it and destroyed after it.
  SettingsRepository settings;
  SavedRepository saved;
  SavedSync sync;
  int running = 0;  // runs under way
};

// settings() already runs among the initialisers when the arguments carry no scope, so m_database
// and m_settings have to be declared ahead of m_searchScope. The body builds the controls, then
// the panes with their callbacks; the first refresh and openOnDevice come last, once those parts
// and their connections are in place.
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
  m_find = new FindController(this);
  m_answerPieces = new QTimer(this);
  m_answerPieces->setSingleShot(true);
  connect(m_answerPieces, &QTimer::timeout, this, guard(this, [this] { showAnswerWritten(); }));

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

  // Calling saved() and thumbnails() here makes both repositories. The pane is given plain
  // pointers to them, so it has to be deleted before they are.
  SourcesPaneContext context;
  context.database = &m_database;
  context.saved = &saved();
  context.thumbnails = &thumbnails();
  context.speaker = m_arguments.speaker;
  // Captures live in the lambda object and not in the coroutine's frame, so self is read before
  // the await and not after it: by then the pane, and this callback with it, may be gone.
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
  answers.online = onlineComposer();
  answers.speaker = m_arguments.speaker;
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
  connect(m_find, &FindController::changed, this, [this] {
    m_answerPane->refreshFind();
    guarded(this, [this] { onFind(); });
  });
  refresh();
  startGuarded(this, [self = QPointer(this)] { return openOnDevice(self); });
}

// Qt deletes child widgets in the base destructor, after this class's own members are gone. Left
// to that, the panes would outlive the repositories they borrow, which is why this body deletes
// them by hand. Work under way is stopped and the signals of the field, the find controller and
// the scroll bar are cut before that, so that they do not call into a screen half taken down.
SearchScreen::~SearchScreen() {
  m_closing = true;
  dropRemoteStream();
  stopLocalSearch();
  // What the screen listens to goes quiet before the parts it drew go.
  disconnect(m_field, nullptr, this, nullptr);
  disconnect(m_find, nullptr, this, nullptr);
  disconnect(m_sources->list()->verticalScrollBar(), nullptr, this, nullptr);
  // The panes' cards borrow the repositories below: they go first.
  delete std::exchange(m_sources, nullptr);
  delete std::exchange(m_answerPane, nullptr);
  if (m_answer) {
    // Cutting the connections first keeps signals sent during dispose() from reaching the screen.
    disconnect(m_answer, nullptr, this, nullptr);
    m_answer->dispose();
  }
  // A compose still running holds the model too; closing it stops the compose.
  if (std::shared_ptr<LocalLlm> model = std::exchange(m_onDeviceModel, nullptr)) {
    // The lambda holds its own share of the model, as closing it is a task that may end after the
    // screen. startGuarded gets no owner because this one is going away.
    startGuarded(nullptr, [model]() -> QCoro::Task<> { co_await model->dispose(); });
  }
}
// The controls ----------------------------------------------------------------

QWidget* SearchScreen::searchBar() {
  auto* inside = new QWidget;
  auto* row = new QHBoxLayout(inside);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(glyphLabel(Glyph::search, palette::mutedText, 18, this), 0, Qt::AlignVCenter);

  // The field gets its text in its constructor, before textChanged is connected, so the starting
  // query sends no signal and m_clear has its first visibility set by hand below. The handler
  // reads m_clear, so the text must not change before that button is made.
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
  m_clear->setVisible(!m_arguments.query.isEmpty());
  connect(m_clear, &QToolButton::clicked, this, guard(this, [this] { clearQuery(); }));
  row->addWidget(m_clear, 0, Qt::AlignVCenter);

  // Dictated text replaces what was in the field. setText() also fires textChanged, which shows
  // the clear button; startRun() then follows as it does on Return.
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

// The switch is built once, from m_searchScope. Later scopes reach it through its setScope() and
// not by making a new one, which is what lets the highlight slide.
QWidget* SearchScreen::scopeRow() {
  m_scopeToggle = new ScopeToggle(m_searchScope);
  connect(m_scopeToggle, &ScopeToggle::changed, this,
          [this](const SearchScope& scope) { guarded(this, [&] { setScope(scope); }); });
  return m_scopeToggle;
}

// Finds out whether something stands in the way of searching by meaning. Without the local source
// the answer is empty and the count is skipped; otherwise meaningUnavailable() weighs the number
// of rows in file_vec together with whether the index is being built and the model is present.
std::optional<MeaningBlock> SearchScreen::meaningBlock() {
  if (!wantsLocal()) return std::nullopt;
  const qint64 vectors = m_database.connection().queryInteger("SELECT count(*) c FROM file_vec");
  return meaningUnavailable(m_arguments.meaningIndexBuilding, m_arguments.meaningModelPresent, vectors);
}

// Builds new chips from the present state, so a change of mode, block or choice needs a redraw to
// show. An empty block gives the Meaning chip neither message nor note. modeChip() looks the chips
// up by the object names set here, so the two have to change together.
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
  // This tap leaves m_mode alone and flips the notice: one tap shows it, the next hides it.
  connect(meaning, &ModeChip::blockedTapped, this, [this] {
    m_showMeaningNotice = !m_showMeaningNotice;
    refresh();
  });
  flow->addWidget(meaning);

  // Whether there are scopes was read for this redraw's shape of the controls.
  if (m_controls && m_controls->hasScopes) {
    auto* filter = new ScopeButton(m_scopeChoice, !wantsLocal());
    filter->setObjectName(QStringLiteral("search-filter"));
    connect(filter, &ScopeButton::pick, this, [this] { startGuarded(this, [this] { return pickScope(); }); });
    // The button is told when the local source is off. These taps flip a notice, which setScope()
    // takes down once the local source is back.
    connect(filter, &ScopeButton::inertTapped, this, [this] {
      m_showFiltersNotice = !m_showFiltersNotice;
      refresh();
    });
    flow->addWidget(filter);
  }
  return holder;
}

QWidget* SearchScreen::meaningNotice() {
  auto* inside = new QWidget;
  auto* row = new QHBoxLayout(inside);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  const QRgb warning = palette::warningText;
  row->addWidget(glyphLabel(Glyph::info, warning, 18, this), 0, Qt::AlignTop);
  QLabel* text = textLabel(*m_meaningMessage, TextRole::bodySmall, warning);
  text->setObjectName(QStringLiteral("meaning-message"));
  row->addWidget(text, 1);
  return new Panel(inside, QMargins(14, 12, 14, 12));
}
// Looks the chip up at each call because modeRow() makes new ones, which would leave a stored
// pointer stale. Gives null while there is no body or when it holds no such chip.
ModeChip* SearchScreen::modeChip(SearchMode mode) const {
  if (!m_body) return nullptr;
  return m_body->findChild<ModeChip*>(mode == SearchMode::keyword ? QStringLiteral("mode-keyword")
                                                                   : QStringLiteral("mode-meaning"));
}

// The opening work belongs to the first show, and m_opened keeps later shows from starting the
// search again. A query of blanks counts as none and puts the cursor in the field.
void SearchScreen::showEvent(QShowEvent* event) {
  Page::showEvent(event);
  if (m_opened) return;
  m_opened = true;
  // The page holds the keys at once, so Ctrl+F works before any click.
  if (m_arguments.query.trimmed().isEmpty()) {
    m_field->setFocus();
  } else {
    setFocus(Qt::OtherFocusReason);
    // The run starts from the event loop, after this show event is done; with the screen as
    // context, the timer is dropped if the screen goes first.
    QTimer::singleShot(0, this, [this] { startRun(); });
  }
}
// Changes of state ------------------------------------------------------------

void SearchScreen::clearQuery() {
  m_field->clear();
  m_results.reset();
  m_onlyTypes.clear();
  m_notTypes.clear();
  refresh();
}

// Unlike a new mode, scope or choice, new types redraw the screen and start no run.
void SearchScreen::setTypes(const QSet<QString>& onlyTypes, const QSet<QString>& notTypes) {
  m_onlyTypes = onlyTypes;
  m_notTypes = notTypes;
  refresh();
}

// An empty ref takes the mark away. The scroll origin belongs to the former mark and goes with it;
// the check for an equal ref keeps a repeated call from resetting it.
void SearchScreen::setFlashed(const std::optional<RankedRef>& ref) {
  if (ref == m_flashed) return;
  m_flashed = ref;
  m_flashOrigin.reset();
  refresh();
}
// Going from both sources to the local one alone drops the remote stream, its results and the
// waiting flag, slides the switch from 2 to 0, stores the scope and, if there are results,
// searches again. The state is changed before refresh(), which would otherwise draw the old one.
// Handing the scope to the switch emits no changed(), so the call does not come back here.
void SearchScreen::setScope(const SearchScope& scope) {
  if (scope == m_searchScope) return;
  m_searchScope = scope;
  if (!scope.has(SearchScope::kVantorel)) {
    dropRemoteStream();
    m_onlineResults.reset();
    m_onlineWaiting = false;
  }
  if (scope.has(SearchScope::kLocal)) m_showFiltersNotice = false;
  m_scopeToggle->setScope(scope);
  refresh();
  scope.store(settings());
  if (m_results) startRun();
}

// Setting the same mode again is not filtered out: with results present it searches once more.
// Without them it redraws and waits for the user to search.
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

// The picker takes the choice by value, so the screen's own stays as it was until a new one comes
// back. The screen may be gone after the await, hence self; an empty result changes nothing. The
// call is qualified because this method hides the free function of the same name.
QCoro::Task<> SearchScreen::pickScope() {
  QPointer<SearchScreen> self = this;
  const std::optional<ScopeChoice> picked =
      co_await cartolan::pickScope(this, m_scopeChoice, m_database.connection());
  if (!self || !picked) co_return;
  setScopeChoice(*picked);
}
// Collaborators ---------------------------------------------------------------

SettingsRepository& SearchScreen::settings() {
  // Made on first use, which may be as early as the constructor's initialisers. The accessors
  // below work the same way and call one another for what they need.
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
    if (options.origin.isEmpty()) options.origin = m_services.origin;
    m_account = std::make_unique<VantorelAccount>(settings(), std::move(options));
  }
  return *m_account;
}

ThumbnailRepository& SearchScreen::thumbnails() {
  if (!m_thumbnails) m_thumbnails = std::make_unique<ThumbnailRepository>(m_database.connection());
  return *m_thumbnails;
}

// The result refers into m_syncParts, so a run that may outlast the screen has to hold the shared
// pointer as well, as syncSaved() does.
SavedSync& SearchScreen::savedSync() {
  if (!m_syncParts) {
    m_syncParts = std::make_shared<SyncParts>(m_database, account().bearerFunction(),
                                              m_services.origin.isEmpty() ? serviceOrigin() : m_services.origin,
                                              m_services.timeout);
  }
  return m_syncParts->sync;
}

namespace {
int g_savedSyncsUnderWay = 0;  // user-interface thread only
}  // namespace

QCoro::Task<> SearchScreen::syncSaved() {
  savedSync();
  const std::shared_ptr<SyncParts> parts = m_syncParts;  // kept by this run, whatever becomes of the screen
  // Counts the run until the coroutine ends, also when it ends by an exception. It is declared
  // after parts and so destroyed before it, while the count it refers to still exists.
  struct Running {
    explicit Running(int& count) : count(count) {
      ++count;
      ++g_savedSyncsUnderWay;
    }
    ~Running() {
      --count;
      --g_savedSyncsUnderWay;
    }
    int& count;
  } running(parts->running);
  QCoro::Task<SyncOutcome> syncing = parts->sync.run();
  // Nothing after this await touches the screen, which may be gone by then.
  co_await std::move(syncing);
}

bool SearchScreen::isSyncingSaved() const { return m_syncParts && m_syncParts->running > 0; }

// Takes in the runs of all screens, also those whose screen has closed and can no longer be asked
// through isSyncingSaved().
int SearchScreen::savedSyncsUnderWay() { return g_savedSyncsUnderWay; }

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

// The install id is asked for through a function that may be called after the screen has gone, so
// it goes through a QPointer and then gives an empty string.
VantorelSource& SearchScreen::vantorelSource() {
  if (!m_vantorel) {
    m_vantorel = std::make_unique<VantorelSource>(
        account().bearerFunction(), [self = QPointer(this)] { return self ? self->settings().installId() : QString(); },
        m_services.origin.isEmpty() ? serviceOrigin() : m_services.origin, m_services.timeout);
  }
  return *m_vantorel;
}

}  // namespace cartolan
