// The search screen: one question run against the user's own files and, when
// the chosen sources include it, against Vantorel's online library. This file
// holds what the screen is given, the state a run keeps, the controls above
// the results (question field, sources switch, mode and filter chips, notices)
// and the run itself; the panes that show the results build on the state and
// the derived lists here.
//
// A run (run()) starts on submit, on dictated text, after the first show when
// the screen opens with a question, and, only while results are shown, after
// a change of sources, mode or filters. The local part is synchronous SQLite on
// this thread; the online part is a stream tied to its run's number, so a newer
// run's online results always win, and at most one stream is open at a time.
// Every wait re-checks that the screen is still open and drops what arrives
// otherwise. User-interface thread only.
//
// The answer pane turns the results into an answer: the passages chosen from
// the user's files go to the answer controller of the question, composed on
// this computer by the on-device model (opened when the screen is made, without
// holding it up, and closed with the screen) or online; an online search whose
// service writes its own answer shows that one. From an answer the user saves
// it, writes a note on it, shares it and follows its citations to the cards.
//
// Below the controls the results area shows, in turn, a prompt before any
// run, a spinner while one runs, an empty panel when nothing matched and
// otherwise the results: a tab bar over the answer pane or the sources pane.
// Find in page runs over the answer's blocks, then each card's title and
// passages (FindLayout), and brings the card of the current match into view.
// An answer the user has neither saved nor left behind yet holds back a
// request to leave with the question "Keep this answer?".
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "answer/answer_controller.h"
#include "answer/answer_event.h"
#include "model/vantorel_account.h"
#include "search/citation_groups.h"
#include "search/rank_fusion.h"
#include "search/retrieved_results.h"
#include "search/search_repository.h"
#include "search/search_results.h"
#include "search/search_scope.h"
#include "search/share_link.h"
#include "search/vantorel_source.h"
#include "ui/ask/answer_ask.h"
#include "ui/ask/answer_blocks.h"
#include "ui/ask/answer_pane.h"
#include "ui/ask/meaning_block.h"
#include "ui/ask/scope_choice.h"
#include "ui/ask/sources_pane.h"
#include "ui/kit/navigator.h"

class QLineEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace cartolan {

class AppBar;
class CartolanDatabase;
class Dictation;
class FindBar;
class FindController;
class IndexController;
class LocalLlm;
class MicButton;
class ModeChip;
class QueryEmbedder;
class SavedRepository;
class SavedSync;
class ScopeToggle;
class SearchTabBar;
class SettingsRepository;
class Speaker;
class ThumbnailRepository;

// What the screen is opened with; it keeps them unchanged. The pointers are
// borrowed and may be null where the opener has none.
struct SearchScreenArguments {
  QString query;  // the question as typed; may be empty
  ScopeChoice scopeChoice;
  IndexController* indexController = nullptr;  // handed on to the file details page
  SearchMode mode = SearchMode::keyword;
  QueryEmbedder* queryEmbedder = nullptr;
  bool meaningIndexBuilding = false;
  std::optional<SearchScope> searchScope;  // none: the stored setting
  bool meaningModelPresent = false;
  std::function<void()> openMeaningModelDownload;
  std::function<void()> openAnswerModelDownload;
  Speaker* speaker = nullptr;
  Dictation* dictation = nullptr;
};

// Where the screen's service clients go; the defaults are the app's own, tests
// point them at the stand-in service.
struct SearchScreenServices {
  QString origin;                   // empty: serviceOrigin()
  VantorelAccountOptions account;   // the account's transport and token store
  std::chrono::milliseconds timeout = IoHttpTransport::kServiceTimeout;
  // Finds a model file by name; empty: ModelStore::locateNamed.
  std::function<QCoro::Task<std::optional<QString>>(QString name)> locateModel;
};

// The two panes of the results, in tab order.
enum class ResultPane { answer, sources };

// The find blocks of the page for one redraw.
struct FindLayout {
  QStringList blocks;                       // in page order
  QList<std::optional<RankedRef>> refs;     // per block: the card it belongs to; none for the answer's
  QHash<QString, int> starts;               // a card's key (RankedRef::text) → the index of its first block

  bool operator==(const FindLayout&) const = default;
};

// The blocks of a page showing `answer` above the cards of `order`: each of
// the answer's display blocks (none for a blank answer), then per card its
// title and, for a file, the excerpt of each hit, for an online work the text
// of each passage (empty without one).
FindLayout findLayoutFor(const QString& answer, const QList<FileGroup>& visible,
                         const GroupedSources<RetrievedItem>& remote, const QList<RankedRef>& order);
// The same, given the answer's display blocks.
FindLayout findLayoutFor(const QStringList& answerBlocks, const QList<FileGroup>& visible,
                         const GroupedSources<RetrievedItem>& remote, const QList<RankedRef>& order);

// The numbers an answer that grows at its end cites in brackets ("[5]",
// "[2, 5]"): a text that holds the text read before reads only what it
// added (from a "[" still open at its end).
class GrowingCitedNumbers {
 public:
  const std::set<int>& read(const QString& text);

 private:
  QString m_text;
  qsizetype m_done = 0;  // read up to here
  std::set<int> m_numbers;
};

class SearchScreen : public Page {
  Q_OBJECT
 public:
  // `database` must outlive the screen. The saved-items exchanges it starts
  // may end after it (the one after "Save it" on leaving); one that resumes
  // after the library closed ends there without touching it.
  SearchScreen(CartolanDatabase& database, SearchScreenArguments arguments, SearchScreenServices services = {},
               QWidget* parent = nullptr);
  ~SearchScreen() override;

  const SearchScreenArguments& arguments() const { return m_arguments; }

  // The state of the runs, read-only.
  const std::optional<SearchResults>& results() const { return m_results; }
  const QString& lastQuery() const { return m_lastQuery; }
  bool isSearching() const { return m_searching; }
  qint64 elapsed() const { return m_elapsed; }
  qint64 embeddingTime() const { return m_embeddingTime; }
  const std::optional<QString>& meaningMessage() const { return m_meaningMessage; }
  quint64 runNumber() const { return m_runNumber; }
  const std::optional<RetrievedResults>& onlineResults() const { return m_onlineResults; }
  bool isOnlineWaiting() const { return m_onlineWaiting; }
  bool hasOnlineStream() const { return m_onlineHangup != nullptr; }
  SearchMode mode() const { return m_mode; }
  const SearchScope& searchScope() const { return m_searchScope; }
  const ScopeChoice& scopeChoice() const { return m_scopeChoice; }
  bool showsMeaningNotice() const { return m_showMeaningNotice; }
  bool showsFiltersNotice() const { return m_showFiltersNotice; }
  const QSet<QString>& onlyTypes() const { return m_onlyTypes; }
  const QSet<QString>& notTypes() const { return m_notTypes; }
  AnswerController* answerController() const { return m_answer; }
  // The card drawn on a pale teal ground after a citation revealed it.
  const std::optional<RankedRef>& flashed() const { return m_flashed; }
  // The scroll offset of the sources list the last reveal reached; moving
  // 24 pixels or more away from it clears the flash.
  const std::optional<int>& flashOrigin() const { return m_flashOrigin; }
  static constexpr int kFlashScrollTolerance = 24;

  // The layout of the results.
  // The pane the user, a citation or the current find match chose; none
  // until then in each run.
  const std::optional<ResultPane>& chosenPane() const { return m_chosenPane; }
  // Whether the results area shows the tabs: results after a run that found
  // files or searched Vantorel too.
  bool showsTabs() const;
  // Vantorel is searched and its part is waiting or came.
  bool hasRemoteSection() const;
  // The pane on screen now; none while the tabs are not shown.
  std::optional<ResultPane> shownPane() const;
  SearchTabBar* tabBar() const { return m_tabBar; }
  FindController* findController() const { return m_find; }
  FindBar* findBar() const { return m_findBar; }
  const FindLayout& findLayout() const { return m_findLayout; }
  // How many times the screen redrew its controls and results from its state;
  // a piece of an online answer is no redraw.
  int redraws() const { return m_redraws; }
  // Chooses a pane and shows it.
  void choosePane(ResultPane pane);

  // Leaving.
  // The answer that leaving would lose, as of the last redraw: the online
  // answer unless it was cut short, else the finished local one; none when
  // blank, while the online part is still coming, or once saved.
  const std::optional<QString>& unsavedAnswer() const { return m_unsaved; }
  bool isLeavingConfirmed() const { return m_leavingConfirmed; }
  // Lets the page go when leaving was confirmed or nothing would be lost;
  // otherwise asks "Keep this answer?" and holds the page.
  bool allowsBack() override;
  // The on-device composer; none until the answer model has opened, and for
  // good when it is not on this computer.
  const std::shared_ptr<AnswerSource>& onDeviceComposer() const { return m_onDevice; }

  // Whether a saved-items exchange the screen started is under way.
  bool isSyncingSaved() const;
  // How many saved-items exchanges are under way in this process, started by
  // open screens and closed ones alike.
  static int savedSyncsUnderWay();

  // Derived values.
  bool wantsLocal() const { return m_searchScope.has(SearchScope::kLocal); }
  bool wantsRemote() const { return m_searchScope.has(SearchScope::kVantorel); }
  // The result's file groups that pass the type narrowing; empty unless the
  // user's files are searched.
  QList<FileGroup> visible() const;
  // The online items, when Vantorel is searched and its results carry no message.
  std::optional<QList<RetrievedItem>> onlineItems() const;
  // The online items as many as asked, grouped by work.
  GroupedSources<RetrievedItem> groupedRemote() const;
  // One ref per card: the visible groups and the online citation groups by rank.
  QList<RankedRef> mergedOrder() const;
  // Setting "account_email" is present and not empty.
  bool signedIn();

  // The passages an answer from the user's files is composed from, chosen
  // from `groups` (the visible ones).
  AnswerAsk askOf(const QList<FileGroup>& groups);
  // The ask of the last redraw.
  const AnswerAsk& ask() const { return m_ask; }
  // Whether an answer from the user's files is offered for `ask`: they are
  // searched, something matched, and no online answer is coming or came.
  bool localAnswerOffered(const AnswerAsk& ask) const;
  // Whether the online results carry an answer, or one is being written.
  bool onlineAnswerShown() const;
  // The answer text on the page: the online answer when shown, citations
  // relabelled, else the answer controller's.
  QString answerText() const;
  // The scope choice's filter for the local search; null for the empty choice.
  Scope scopeFilter() const { return m_scopeChoice.filter(); }

  // How many online items take part in grouping: every item without a shown
  // number, or with one at least the item count or not above 0; otherwise the
  // first `shown`, raised to the highest number the answer cites in brackets
  // ("[5]", "[2, 5]") that is within the list.
  static QList<RetrievedItem> asManyAsAsked(const QList<RetrievedItem>& items, std::optional<int> shown,
                                            const std::optional<QString>& answer);

  // The controls, for tests and the panes.
  QLineEdit* queryField() const { return m_field; }
  QToolButton* clearButton() const { return m_clear; }
  MicButton* micButton() const { return m_mic; }
  ScopeToggle* scopeToggle() const { return m_scopeToggle; }
  // The chip of the mode in the mode row shown now, or null.
  ModeChip* modeChip(SearchMode mode) const;
  // The sources pane; shown while there are results to list.
  SourcesPane* sourcesPane() const { return m_sources; }
  // The answer pane; shown while there is an answer to offer or show.
  AnswerPane* answerPane() const { return m_answerPane; }

  // A whole run of the question in the field; nothing for a blank question.
  // The local search's failure ends it with that failure, searching switched
  // off and the last results kept.
  QCoro::Task<> run();
  // Starts a run as a guarded action: a failure goes to the snack bar.
  void startRun();
  // Changes the sources; runs again when results are shown.
  void setScope(const SearchScope& scope);
  // Sets the mode; runs again when results are shown.
  void setMode(SearchMode mode);
  // Replaces the categories and tags; runs again when results are shown.
  void setScopeChoice(const ScopeChoice& choice);
  // Empties the field, the results and the type narrowing.
  void clearQuery();
  // Replaces the type narrowing and redraws; the search does not run again.
  void setTypes(const QSet<QString>& onlyTypes, const QSet<QString>& notTypes);
  // Flashes a card (none: no card) in a redraw.
  void setFlashed(const std::optional<RankedRef>& ref);

  // The answer's actions.
  // "Save answer" and "Saved": removes the answer saved for the last query,
  // or saves `answer` for it; redraws, then syncs the saved items.
  QCoro::Task<> toggleSavedAnswer(QString answer);
  // Stores `answer` as the saved answer of the last query at `now` (ISO text).
  void saveAnswer(const QString& answer, const QString& now);
  // Opens the note editor and stores a note on the answer to `question` (one
  // kept with Vantorel when `online`) unless it comes back blank.
  QCoro::Task<> writeNoteOnAnswer(QString question, bool online);
  // Asks how to share `answer` and shares it so.
  QCoro::Task<> shareAnswer(QString answer, AnswerAsk ask, bool online);
  // The sources listed under a shared answer.
  QList<SharedSource> sharedSources(const AnswerAsk& ask, bool online) const;
  // A citation "[n]" of an answer from `ask`: reveals the card of its n-th
  // file; nothing for a label that is not a number or out of range.
  void revealLocalCitation(const AnswerAsk& ask, const QString& label);
  // A citation of the online answer ("3b"): reveals the card of its work.
  void revealRemoteCitation(const QString& label);
  // Chooses the sources, flashes the card of `ref` and scrolls it to the top
  // of the sources list.
  QCoro::Task<> reveal(RankedRef ref);
  // Brings the card of `ref` to the top of the sources list without a flash;
  // a newer reveal stops an older one before its last scroll.
  QCoro::Task<> revealCard(RankedRef ref);

 protected:
  void showEvent(QShowEvent* event) override;

  // Redraws everything below the sources switch from the state.
  virtual void refresh();
  // What the results area shows in place of the tabs, or null for the tabs:
  // the spinner, the prompt, the empty panel or the unreachable panel.
  QWidget* resultsPlaceholder();
  QWidget* busy();
  QWidget* emptyPanel();
  // What the sources pane shows now.
  virtual SourcesPaneState sourcesState() const;
  // What the answer pane shows now; sets the controller's passages (making
  // the controller when there is none) and remembers the ask.
  virtual AnswerPaneState answerState();
  // The same for `ask`, reading nothing from the library: the saved mark is
  // `answerSaved`.
  AnswerPaneState answerStateFor(const AnswerAsk& ask, bool answerSaved);
  // Whether the results area holds the answer pane.
  bool showsAnswer(const AnswerPaneState& state) const;
  // Hands the panes their states, the answer pane's being `answer`, and
  // shows the tabs and the pane; makes the find layout and schedules it.
  void showResults(const AnswerPaneState& answer);
  // The online answer grew by a piece and nothing else changed: the panes
  // take the new text where they stand; the controls above, the cards and
  // the scroll positions stay, and nothing is read from the library.
  void showAnswerPiece();
  // Shows the chosen pane, or the default one, and sets the tab bar, from
  // what the last redraw found; the panes' contents stay as they are.
  void showPane();
  // The answer controller of the current question changed: a finished answer
  // redraws the screen.
  virtual void answerChanged();
  // The answer leaving would lose now (see unsavedAnswer()).
  std::optional<QString> currentUnsavedAnswer();
  // Asks whether to keep `answer` and leaves, saving it first when asked to.
  QCoro::Task<> confirmLeaving(QString answer);
  // Leaves for good: confirmed, then off the navigator after this turn.
  void leave();

  // Find.
  // Makes `layout` the current one and hands its blocks to the find
  // controller after this turn of the event loop.
  void scheduleFind(FindLayout layout);
  // Follows the find controller: chooses the pane of the current match and
  // reveals its card. The results, the panes and the layout stay: the panes
  // draw their highlights by themselves.
  void onFind();
  // Clears the flash once the sources list moved far enough from its origin.
  void clearFlashOnScroll(int offset);

  // The controls above the results.
  // Draws the controls between the sources switch and the results anew.
  void drawControls(const std::optional<MeaningBlock>& block);
  QWidget* searchBar();
  QWidget* scopeRow();
  QWidget* modeRow(const std::optional<MeaningBlock>& block);
  QWidget* meaningNotice();
  // The panel shown instead of results when Vantorel alone was searched and failed.
  QWidget* vantorelUnreachable(const QString& message, bool refused);

  // The online part of run `runNumber`.
  void runRemote(const QString& question, quint64 runNumber);
  // Forgets the online stream and hangs it up.
  void dropRemoteStream();
  void stopLocalSearch();
  // Opens the category and tag picker and takes its choice.
  QCoro::Task<> pickScope();

  // The meaning block for the sources and the library now; none unless the
  // user's files are searched.
  std::optional<MeaningBlock> meaningBlock();

  // Collaborators, made on first use.
  SettingsRepository& settings();
  SavedRepository& saved();
  VantorelAccount& account();
  ThumbnailRepository& thumbnails();
  SavedSync& savedSync();
  // Runs the saved-items exchange; it keeps its own repositories, so it may
  // outlive the screen.
  QCoro::Task<> syncSaved();
  VantorelSource& vantorelSource();
  std::shared_ptr<AnswerSource> onlineComposer();
  std::shared_ptr<ShareLink> shareLink();

  CartolanDatabase& m_database;
  const SearchScreenArguments m_arguments;
  const SearchScreenServices m_services;

  std::unique_ptr<SettingsRepository> m_settings;
  std::unique_ptr<SavedRepository> m_saved;
  std::unique_ptr<VantorelAccount> m_account;
  std::unique_ptr<VantorelSource> m_vantorel;
  std::unique_ptr<ThumbnailRepository> m_thumbnails;
  struct SyncParts;
  std::shared_ptr<SyncParts> m_syncParts;
  std::shared_ptr<AnswerSource> m_onlineComposer;
  std::shared_ptr<ShareLink> m_shareLink;
  // The on-device answer model and its composer; shared with the composes
  // and the panel that run on them.
  std::shared_ptr<LocalLlm> m_onDeviceModel;
  std::shared_ptr<AnswerSource> m_onDevice;

  SearchMode m_mode;
  SearchScope m_searchScope;
  ScopeChoice m_scopeChoice;

  std::optional<SearchResults> m_results;
  QString m_lastQuery;
  bool m_searching = false;
  qint64 m_elapsed = 0;
  qint64 m_embeddingTime = 0;
  std::optional<QString> m_meaningMessage;
  quint64 m_runNumber = 0;
  // Stops the local search of the latest run, which runs off this thread.
  SearchRepository::StopFlag m_localSearchStop;
  // The online results as the screen shows them.
  std::optional<RetrievedResults> m_onlineResults;
  // The online answer as far as its stream has written it: ahead of
  // m_onlineResults while the latest pieces wait to be shown.
  std::optional<QString> m_answerWritten;
  bool m_onlineWaiting = false;
  std::shared_ptr<VantorelSource::Hangup> m_onlineHangup;
  bool m_showMeaningNotice = false;
  bool m_showFiltersNotice = false;
  QSet<QString> m_onlyTypes;
  QSet<QString> m_notTypes;
  QPointer<AnswerController> m_answer;
  std::optional<RankedRef> m_flashed;
  std::optional<int> m_flashOrigin;
  AnswerAsk m_ask;
  std::optional<ResultPane> m_chosenPane;
  FindLayout m_findLayout;
  // The answer text m_findLayout was made from.
  QString m_findAnswer;
  // The online answer relabelled, and the answer's find blocks, read again
  // only where the answer grew.
  mutable GrowingRelabel m_labelledAnswer;
  mutable GrowingCitedNumbers m_citedOnline;
  GrowingAnswerDisplay m_findDisplay;
  int m_revealCounter = 0;
  std::optional<QString> m_unsaved;
  bool m_leavingConfirmed = false;

 private:
  static QCoro::Task<> followRemote(QPointer<SearchScreen> self,
                                    std::shared_ptr<QCoro::AsyncGenerator<RetrievedResults>> results,
                                    quint64 runNumber);
  // Takes `next` when it only adds to the answer being written: its new text
  // is appended and shown within a frame. Costs the length of the piece, not
  // of the answer, so a long answer of short tokens streams in linear time.
  bool takeAnswerPiece(const RetrievedResults& next);
  // Takes `next` whole, dropping pieces still to be shown.
  void takeOnlineResults(const RetrievedResults& next);
  // Makes the answer written so far the one shown, without drawing it.
  void catchUpAnswerWritten();
  // Shows the answer written so far (a piece), then waits at least a frame,
  // and twice as long as the showing took, before the next.
  void showAnswerWritten();
  void replaceAnswerController(const QString& question);
  // Looks for the answer model and opens it; a redraw gives the panel the composer.
  static QCoro::Task<> openOnDevice(QPointer<SearchScreen> self);

  // What the controls between the sources switch and the results are drawn
  // from: a redraw draws them again only when it changed, so a control under
  // the pointer stays through the redraws that leave it as it is.
  struct ControlsShape {
    SearchMode mode = SearchMode::keyword;
    std::optional<MeaningBlock> block;
    bool meaningNotice = false;
    ScopeChoice scopeChoice;
    bool wantsLocal = false;
    bool wantsRemote = false;
    bool filtersNotice = false;
    std::optional<QString> meaningMessage;
    bool hasScopes = false;

    bool operator==(const ControlsShape&) const = default;
  };
  std::optional<ControlsShape> m_controls;

  AppBar* m_appBar = nullptr;
  QLineEdit* m_field = nullptr;
  QToolButton* m_clear = nullptr;
  MicButton* m_mic = nullptr;
  ScopeToggle* m_scopeToggle = nullptr;
  QVBoxLayout* m_bodyLayout = nullptr;
  QPointer<QWidget> m_body;
  FindController* m_find = nullptr;
  SearchTabBar* m_tabBar = nullptr;
  QWidget* m_findSlot = nullptr;  // holds the find bar
  FindBar* m_findBar = nullptr;
  QVBoxLayout* m_areaLayout = nullptr;
  QWidget* m_area = nullptr;      // holds the placeholder
  QPointer<QWidget> m_placeholder;
  SourcesPane* m_sources = nullptr;
  AnswerPane* m_answerPane = nullptr;
  bool m_findPending = false;
  int m_redraws = 0;
  // What the last redraw with the tabs found: whether the answer tab is
  // available, the pane shown when none is chosen, and the number of cards.
  bool m_answerAvailable = false;
  ResultPane m_defaultPane = ResultPane::sources;
  qsizetype m_cardCount = 0;
  bool m_opened = false;
  bool m_closing = false;
  // Shows the pieces of the online answer that came since it last fired.
  QTimer* m_answerPieces = nullptr;
  std::chrono::steady_clock::time_point m_nextAnswerPiece;
};

}  // namespace cartolan
