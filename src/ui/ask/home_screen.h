// The home screen: the shell's home view, where questions are asked and the
// library is reached. Two tabs, Ask and Library, under an app bar ("Quick
// guide", "Settings") and over a bottom navigation bar. Moving between tabs
// and library views goes through go(), which keeps a back history: the user's
// back retraces it, and the screen lets itself be left only once it is empty.
//
// The Ask tab holds the question field (with the mic and the Search button),
// the sources switch, the mode chips, the Filter button and its notices, and
// the library's statistics with the panels for files waiting and files that
// could not be read. Its counts (AskCounts) grow with the library: they are
// read beside the window's thread, when the screen starts, when the Ask tab
// shows again or the scope choice changes, and at most once per kCountsGap
// while the index controller, the shell or the sync run notify, however often
// they do. Until they are read the tab says no number.
//
// The Library tab shows, under the sync reminder when it is due, a strip of
// location chips (one per library view) with "Sync now" pinned at its right,
// and under it the current view: the folders that hold files (narrowed to one
// granted folder and sorted as the user chose; a folder opens its page, a
// long press offers to make it a category), or the categories, tags, saved
// items or notes, each a view of its own that keeps its state while it stays
// current. The folders are read, beside the window's thread, when the user
// comes to them, after a choice of grant or order and after a sync run
// started here.
// The screen also keeps the sync reminder and "Sync now" (state and actions).
//
// User-interface thread only. Every asynchronous step (the reminder check,
// "Sync now", the category and tag picker) re-checks after each wait that the
// screen still exists and changes nothing otherwise.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

#include "data/group_sort.h"
#include "data/scope_filter.h"
#include "search/search_scope.h"
#include "ui/ask/meaning_block.h"
#include "ui/ask/scope_choice.h"
#include "ui/kit/navigator.h"
#include "ui/kit/redo_history.h"
#include "ui/library/library_folders.h"
#include "ui/shell/shell.h"

class QLineEdit;
class QStackedWidget;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace cartolan {

class AppBar;
class MeaningNotice;
class MicButton;
class ModeChip;
class ScopeButton;
class ScopeChips;
class ScopeToggle;
class SettingsRepository;
class SyncAll;

namespace sqlite {
class Connection;
}

enum class HomeTab { ask, library };

// The views of the Library tab, in the order of its location chips.
enum class LibraryView { folders, categories, tags, saved, notes };

// Where the home screen stands: a tab and the library view (kept while the
// Ask tab shows).
struct HomePlace {
  HomeTab tab = HomeTab::ask;
  LibraryView view = LibraryView::folders;
  bool operator==(const HomePlace&) const = default;
};

// The counts one build of the Ask tab shows.
struct AskCounts {
  qint64 searchable = 0;  // files read at least quickly, whole library
  qint64 passages = 0;
  qint64 pending = 0;
  qint64 waiting = 0;     // of the pending files, those waiting for their retry time
  qint64 unreadable = 0;
  qint64 inScope = 0;     // searchable files within the chosen categories and tags
  std::optional<qint64> vectors;  // rows of file_vec; read only when the user's files are searched
  bool hasScopes = false;         // at least one category or tag

  // Reads them all: `within` is the scope choice's filter (null: none).
  // `nowMs` tells which failed files still wait for their retry time.
  static AskCounts read(sqlite::Connection& connection, const Scope& within, bool local, qint64 nowMs);
};

// The question hint for the sources and the number of searchable files in
// scope: "Ask about your 3 files…", "Ask your 1 file and Vantorel…", "Ask the
// Vantorel library…".
QString askHint(const SearchScope& scope, qint64 inScope);
// The same before the files in scope are counted: "Ask about your files…",
// "Ask your files and Vantorel…", "Ask the Vantorel library…".
QString askHintUncounted(const SearchScope& scope);

class HomeScreen : public Page {
  Q_OBJECT
 public:
  explicit HomeScreen(HomeArguments arguments, QWidget* parent = nullptr);
  ~HomeScreen() override;

  // --- State, read-only.
  HomeTab tab() const { return m_place.tab; }
  LibraryView libraryView() const { return m_place.view; }
  HomePlace place() const { return m_place; }
  // The places to return to, oldest first.
  const QList<HomePlace>& backHistory() const { return m_history; }
  SearchMode mode() const { return m_mode; }
  const SearchScope& searchScope();
  const ScopeChoice& scopeChoice() const { return m_scopeChoice; }
  bool showsMeaningNotice() const { return m_showMeaningNotice; }
  bool showsLocalOnlyNotice() const { return m_showLocalOnlyNotice; }
  bool reminderDue() const { return m_reminderDue; }
  bool isSyncing() const { return m_syncing; }
  int syncCount() const { return m_syncCount; }
  // The counts of the last Ask-tab build, and how many builds there were.
  // All 0 until read (countsKnown()).
  const AskCounts& counts() const { return m_counts; }
  // Whether the counts shown were read, for the scope choice of now.
  bool countsKnown() const { return m_countsKnown && m_countsChoice == m_scopeChoice; }
  int askBuilds() const { return m_askBuilds; }
  // The meaning block of the last build; none when meaning search can run.
  const std::optional<MeaningBlock>& meaningBlock() const { return m_block; }
  // The folders view: the grant chosen (none: all locations), its order, and
  // the grants and folders as last read.
  std::optional<qint64> chosenGrant() const { return m_chosenGrant; }
  GroupSort folderSort() const { return m_folderSort; }
  bool isFolderSortDescending() const { return m_folderDescending; }
  const QList<FolderGrant>& folderGrants() const { return m_grants; }
  const QList<FolderCount>& folderRows() const { return m_folders; }
  // False while the folders are being read again, beside the window.
  bool foldersRead() const { return !m_foldersReading; }
  // The widget of the current library view (the folders view or an embedded one).
  QWidget* libraryViewWidget() const;

  QLineEdit* questionField() const { return m_field; }
  AppBar* appBar() const { return m_appBar; }

  // --- Actions.
  // Moves to the tab and/or view given (the current one for what is not),
  // recording the place left in the back history, or cutting the history
  // back when the target is in it already. Nothing when it is the current place.
  void go(std::optional<HomeTab> tab, std::optional<LibraryView> view = std::nullopt);
  // Steps back through the history while it has places; allows only once it is empty.
  bool allowsBack() override;
  // Opens the search screen on the trimmed question with the screen's mode,
  // sources and choice; nothing for a blank question. Not awaited.
  void search(const QString& question);
  // Switches the sources and stores them; nothing when they are the same.
  void setScope(const SearchScope& scope);
  void setMode(SearchMode mode);
  void setScopeChoice(const ScopeChoice& choice);
  // The category and tag picker; its choice replaces the screen's.
  QCoro::Task<> pickScope();
  // Puts the reminder off for three days and hides it.
  void reminderNotNow();
  // One sync run at the user's request, at most one from this screen at a
  // time. Its failure is the pipeline's to show; the flag always clears.
  QCoro::Task<> syncNow();
  // Checks whether the sync reminder is due; run once when the screen starts.
  QCoro::Task<> checkReminder();

  // The reminder banner ("Sync your devices?" with "Not now" and "Sync now").
  QWidget* reminderBanner();

  // The folders view's actions, as its controls start them.
  void chooseGrant(std::optional<qint64> grant);
  void setFolderSort(GroupSort sort, bool descending);
  // Pushes the page of the folder, within the chosen grant when there is one.
  void openFolder(const QString& dirPath);
  // Asks to make the folder a category; reads the folders again afterwards.
  QCoro::Task<> makeFolderCategory(QString dirPath);

 private:
  void buildAskTab(QWidget* page);
  QWidget* questionBox();
  QWidget* modeRow();
  QWidget* statistics();
  QWidget* pendingPanel(qint64 pending, qint64 waiting, bool indexing);
  // A run reads the waiting files now: the indexing run, or a quick read.
  bool indexingNow() const;
  QWidget* unreadablePanel(qint64 unreadable);
  static QString pendingText(qint64 pending, qint64 waiting, bool indexing = false);
  static QString unreadableText(qint64 unreadable);
  // A statistic's number; nothing until the counts are read.
  QString countText(qint64 n) const;

  // What decides which widgets the Ask tab's controls and statistics are
  // made of; a redraw that keeps it updates their texts and states only.
  struct AskShape {
    struct Controls {
      bool filter = false;
      std::optional<MeaningAction> meaningNotice;
      bool localOnlyNotice = false;
      bool bothNote = false;
      bool operator==(const Controls&) const = default;
    } controls;
    struct Stats {
      bool pending = false;
      bool unreadable = false;
      bool allWaiting = false;
      bool indexing = false;  // a run is reading files now: nothing to start
      bool operator==(const Stats&) const = default;
    } stats;
  };
  AskShape askShape();
  // The mode chips, the Filter button and the notices under the sources switch.
  QWidget* makeControls();
  void updateControls();
  void updateStatistics();
  // Builds the Library tab's lasting parts: the head's place and the views' stack.
  void buildLibraryTab(QWidget* page);
  // Draws the Library tab's head (reminder, chips, "Sync now") for the
  // current state and shows the current view, making it when it is new.
  void drawLibrary();
  QWidget* syncButton();
  QWidget* makeLibraryView(LibraryView view);
  // Reads the grants and the folders again, beside the window's thread, and
  // shows them once read; a later read wins over one still under way.
  void readFolders();
  QCoro::Task<> readFoldersBeside(int generation);
  // Shows the folders view for the grants and folders as read.
  void drawFolders();

  // Takes the widget in `slot` out of the layout and out of sight, to go once
  // the signal that may have asked for the change has returned; puts `fresh`
  // in its place.
  static void replaceIn(QVBoxLayout* layout, QPointer<QWidget>& slot, QWidget* fresh, QWidget* owner);

  // Redraws now: the bars and the current tab (the Ask tab with the counts
  // last read, asking for them to be read again when they are not for the
  // current choice; the Library tab only when `library`, so that what it
  // shows keeps its state through the index's notifications).
  void refresh(bool library = true);
  // Redraws once at the next turn of the event loop, however often asked
  // before it; the Library tab when any of the requests asked for it.
  // The Ask tab's counts are then read beside the window's thread (the
  // index's notices come with every file read, and the counts grow with the
  // library), at most once per kCountsGap.
  void refreshSoon(bool library = false);
  QCoro::Task<> refreshBeside();
  void placeChanged();
  void onSyncPipeline();
  void startMeaningDownload();

  SettingsRepository& settings();
  SyncAll& homeSync();

  HomeArguments m_arguments;
  ForgetsForwardOnChange m_forgetsForward;
  std::unique_ptr<SettingsRepository> m_settings;
  std::unique_ptr<SyncAll> m_sync;

  HomePlace m_place;
  QList<HomePlace> m_history;
  SearchMode m_mode = SearchMode::keyword;
  std::optional<SearchScope> m_scope;  // read from the settings when first needed
  ScopeChoice m_scopeChoice;
  bool m_showMeaningNotice = false;
  bool m_showLocalOnlyNotice = false;
  bool m_reminderDue = false;
  bool m_syncing = false;
  int m_syncCount = 0;

  AskCounts m_counts;
  std::optional<MeaningBlock> m_block;
  int m_askBuilds = 0;
  bool m_refreshQueued = false;
  bool m_refreshLibrary = false;
  // The counts are read beside the window's thread, never on it: until the
  // first read ends they are unknown, and they were read for this choice.
  bool m_countsKnown = false;
  ScopeChoice m_countsChoice;
  bool m_countsReading = false;
  bool m_countsFailed = false;  // the last read failed: the next redraw asks for none
  bool m_refreshAgain = false;
  static constexpr int kCountsGap = 200;  // milliseconds

  AppBar* m_appBar = nullptr;
  QStackedWidget* m_tabs = nullptr;
  QWidget* m_askPage = nullptr;
  QWidget* m_libraryPage = nullptr;
  QLineEdit* m_field = nullptr;
  QWidget* m_fieldBox = nullptr;
  MicButton* m_mic = nullptr;
  ScopeChips* m_chips = nullptr;
  ScopeToggle* m_toggle = nullptr;
  QVBoxLayout* m_controlsLayout = nullptr;  // under the sources switch
  QPointer<QWidget> m_controls;
  AskShape m_shape;
  QPointer<ModeChip> m_keywordChip;
  QPointer<ModeChip> m_meaningChip;
  QPointer<ScopeButton> m_filter;
  QPointer<MeaningNotice> m_meaningNotice;
  QVBoxLayout* m_statsLayout = nullptr;
  QPointer<QWidget> m_stats;
  QVBoxLayout* m_libraryHeadLayout = nullptr;
  QPointer<QWidget> m_libraryHead;
  QStackedWidget* m_libraryViews = nullptr;
  // The folders view lives as long as the screen (its list keeps its place);
  // an embedded view lives while it is the current one.
  QWidget* m_foldersView = nullptr;
  QVBoxLayout* m_folderStripLayout = nullptr;
  QPointer<QWidget> m_folderStrip;
  FolderListView* m_folderList = nullptr;
  QPointer<QWidget> m_embedded;
  LibraryView m_embeddedView = LibraryView::folders;
  bool m_embeddedMeaning = false;

  std::optional<qint64> m_chosenGrant;
  GroupSort m_folderSort = GroupSort::name;
  bool m_folderDescending = false;
  int m_foldersGeneration = 0;
  bool m_foldersReading = false;
  QList<FolderGrant> m_grants;
  QList<FolderCount> m_folders;
  QList<QToolButton*> m_destinations;
};

}  // namespace cartolan
