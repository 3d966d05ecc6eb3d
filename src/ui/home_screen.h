// The home screen: the shell's home view, where questions are asked and the
// library is reached. Two tabs, Ask and Library, under an app bar ("Quick
// guide", "Settings") and over a bottom navigation bar. Moving between tabs
// and library views goes through go(), which keeps a back history: the user's
// back retraces it, and the screen lets itself be left only once it is empty.
//
// The Ask tab holds the question field (with the mic and the Search button),
// the sources switch, the mode chips, the Filter button and its notices, and
// the library's statistics with the panels for files waiting and files that
// could not be read. Its counts are plain synchronous queries (AskCounts),
// read again on every change of the screen's state and once per event-loop
// turn while the index controller, the shell or the sync run notify, however
// often they do.
//
// The screen also keeps the sync reminder and "Sync now" (state and actions);
// the Library tab shows them.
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

#include "data/scope_filter.h"
#include "search/search_scope.h"
#include "ui/meaning_block.h"
#include "ui/navigator.h"
#include "ui/redo_history.h"
#include "ui/scope_choice.h"
#include "ui/shell.h"

class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace cartolan {

class AppBar;
class MicButton;
class ModeChip;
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
  qint64 unreadable = 0;
  qint64 inScope = 0;     // searchable files within the chosen categories and tags
  std::optional<qint64> vectors;  // rows of file_vec; read only when the user's files are searched
  bool hasScopes = false;         // at least one category or tag

  // Reads them all: `within` is the scope choice's filter (null: none).
  static AskCounts read(sqlite::Connection& connection, const Scope& within, bool local);
};

// The question hint for the sources and the number of searchable files in
// scope: "Ask about your 3 files…", "Ask your 1 file and Vantorel…", "Ask the
// Vantorel library…".
QString askHint(const SearchScope& scope, qint64 inScope);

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
  const AskCounts& counts() const { return m_counts; }
  int askBuilds() const { return m_askBuilds; }
  // The meaning block of the last build; none when meaning search can run.
  const std::optional<MeaningBlock>& meaningBlock() const { return m_block; }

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

 private:
  void buildAskTab(QWidget* page);
  QWidget* questionBox();
  QWidget* modeRow();
  QWidget* statistics();
  QWidget* pendingPanel(qint64 pending);
  QWidget* unreadablePanel(qint64 unreadable);
  // Builds the Library tab's content for the current state.
  QWidget* libraryTab();
  // Reads the folder list of the Library tab again.
  void readFolders();

  // Redraws now: the bars and the current tab (the Ask tab with fresh
  // counts; the Library tab only when `library`, so that what it shows keeps
  // its state through the index's notifications).
  void refresh(bool library = true);
  // Redraws once at the next turn of the event loop, however often asked
  // before it; the Library tab when any of the requests asked for it.
  void refreshSoon(bool library = false);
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
  QVBoxLayout* m_statsLayout = nullptr;
  QPointer<QWidget> m_stats;
  QVBoxLayout* m_libraryLayout = nullptr;
  QPointer<QWidget> m_library;
  QList<QToolButton*> m_destinations;
};

}  // namespace cartolan
