// "File handling": where the user grants folders to the library, sees what is
// read from them and finds what went wrong. The shell shows it as its setup
// view and hands it the shell's services and callbacks (SetupArguments).
//
// Top to bottom: Back (only with a back target), the app mark, the title and
// the promise that nothing is copied; where the library's drive takes no
// whole-file lock, the note of what keeps a second Cartolan off the library
// (or that nothing does); the granted folders, each with
// "Choose", "Look again" and "Remove folder"; the scanning row while a folder
// is walked; "+  Add folder"; the card "What gets indexed" with the cover
// switch; the warning panel of the last failed folder action; the indexing and
// sync sections ("Sync key", "Auto-index and sync", and "Manual index and
// sync" ending with "Sync now"); and "Problems and fixes" with the set-aside,
// read-again and failed-read cards. Both sync cards open the Sync key page,
// where the key panel moves the filing key between devices; a key that
// arrives there opens at once the category names, descriptions and notes
// that came sealed before it.
//
// Reading: everything that grows with a folder or the library (the folder
// rows with their counts, the counts below, the remove dialog's figures) is
// read beside the window's thread, on a connection of its own; the screen
// shows what it read last meanwhile (no figure before the first read), and a
// read asked for later wins over one that ends later. The folder list is
// read at every redraw of the screen's own (a change of its state), and at a notification of the index
// controller or the deep runner only where a survey may have changed it (the
// quick read's phase moved, or a pass ended): the notices come with every
// file read, and cost the window's connection no read of the folders. Never
// while painting. The counts (problems, top folders,
// last runs, pending files) are read only when the screen opens, when a pass
// stops running, when a card page is closed, when the folder tree gives back
// a count and when a problem panel reports a change: a plain redraw does not
// read them. The cards under "Manual index and sync" count for themselves:
// they are made while the section is open and nothing else, at once after a
// redraw the user asked for, and after the notifications of the passes at
// most once per gap: at the first notification after a quiet gap, else once
// the gap is over (the meaning card follows its own runner).
//
// Folder actions run one at a time: the busy flag disables every folder
// control until the action ends. A failed action shows its text in the warning
// panel until the next action clears it.
//
// User-interface thread only. The database and the services in the arguments
// are borrowed; the screen owns its change counter.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "data/scope_filter.h"
#include "ui/shell/shell.h"

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace cartolan {

class CeremonyRelay;
class ChangeCounter;
class DisclosureSlider;
class IndexLibraryCard;
class KeyRelay;
class OpenableCard;
class Panel;
class SyncDevicesCard;
class SyncKeyCard;

// One row of folder_grant.
struct GrantRow {
  qint64 id = 0;
  QString uri;
  QString displayName;
  bool enabled = true;
  qint64 fileCount = 0;
  qint64 missing = 0;  // files gone from it at the last look, kept in the library
  qint64 duplicates = 0;  // files on disk that are other formats of a title in the library

  friend bool operator==(const GrantRow&, const GrantRow&) = default;
};

class SetupScreen : public QWidget {
  Q_OBJECT
 public:
  explicit SetupScreen(SetupArguments arguments, QWidget* parent = nullptr);
  ~SetupScreen() override;

  // --- State.
  bool isBusy() const { return m_busy; }
  const std::optional<QString>& errorText() const { return m_error; }
  bool problemsOpen() const { return m_problemsOpen; }
  bool manualOpen() const { return m_manualOpen; }
  qint64 problemsCount() const { return m_problems; }
  // The first segments of the folders of present files, for the folder chips.
  const QStringList& topFolders() const { return m_topFolders; }
  const std::optional<QString>& quickFolder() const { return m_quickFolder; }
  const std::optional<QString>& deepFolder() const { return m_deepFolder; }
  const std::optional<QDateTime>& lastQuickFinish() const { return m_lastQuickFinish; }
  const std::optional<QDateTime>& lastDeepFinish() const { return m_lastDeepFinish; }
  // Files still waiting for the quick read within the quick folder.
  qint64 pendingCount() const { return m_pending; }
  // Moves at every change of the screen; the card pages follow it.
  ChangeCounter& changes() const { return *m_changes; }
  // How often the counts have been read.
  int reads() const { return m_reads; }
  // A read of the folders or the counts beside the window's thread is under way.
  bool readingBeside() const { return m_besideUnderWay > 0; }
  // The cards under "Manual index and sync" wait for their gap to be made again.
  bool manualDue() const;

  // --- Derived, from the folders as last read (none before the first read).
  QList<GrantRow> grants() const;
  // The files of the enabled grants.
  qint64 totalFiles() const;
  // A survey or quick read under way, or the deep read running.
  bool passRunning() const;
  // The setting cover_images (on when absent).
  bool coverImages() const;
  Scope quickScope() const;
  Scope deepScope() const;
  // A pause of the deep read (or of the quick step its chain runs first) was
  // asked for and the read goes on until it takes it.
  bool deepPauseRequested() const;
  // Start of the quick indexing card: something is pending (as counted
  // within the folder chosen now) and no folder action is under way.
  bool startAllowed() const;
  // The counts have come, counted within the quick folder chosen now.
  bool countedInQuickFolder() const;
  // For "Auto-index and sync": a pass started by hand runs while the
  // indexing run is idle (false whenever the run has a stage).
  bool otherPassRunning() const;
  // The quick card's bar: the progress has a total and runs or has done files.
  bool quickProgressVisible() const;
  // One notifier for the quick read, the deep read and the meaning pass (the
  // runners the shell has now). Made again only when one of the three is
  // another object, so that a listener keeps its subscription across redraws.
  QObject* stepProgress();

  // The time the quick read of `files` files takes, at 0.44 s a file: empty
  // for none, "about a minute" under 90 s, "about <m> min" under 90 minutes,
  // then "about <h> h" with one decimal under 3 hours and none from there.
  static QString estimate(qint64 files);

  // The shortest time between two makings of the manual cards that follow
  // the passes' notifications: kManualGap unless a test sets another.
  static constexpr std::chrono::milliseconds kManualGap{250};
  void setManualGap(std::chrono::milliseconds gap);

  // --- The folder actions; each catches its own failure.
  QCoro::Task<> addFolder();
  QCoro::Task<> rescanGrant(GrantRow grant);
  QCoro::Task<> confirmRemoveGrant(GrantRow grant);
  QCoro::Task<> openTree(GrantRow grant);

  // Start of the quick indexing card: asks for the notification permission
  // and starts the shell's quick read within the quick folder, waiting for
  // neither; the shell switches to its indexing view.
  void startQuick();
  // Asks for the permission to notify when it is not given yet; every
  // failure is ignored.
  static QCoro::Task<> askAboutNotifications();

  // Applies `change` (none: nothing) and redraws; the change counter moves.
  // A failed read of the library passes on.
  void redraw(const std::function<void()>& change = {});
  // The same, but a failed read shows its text in the warning panel.
  void safeRedraw(const std::function<void()>& change = {});
  // Reads the counts again beside the window's thread, and redraws once they
  // come; a read asked for later wins over one that ends later.
  void refreshReads();
  // After a folder was added, removed, looked at again or its reading chosen.
  void afterFolderChange();

  // The Sync key page: the key panel on a page of its own; completes once the
  // page has closed.
  QCoro::Task<> openSyncKey();
  // The Account page; once it has closed, the counts are read again.
  QCoro::Task<> signIn();
  // The relays the key panel moves the key through, each over an account of
  // its own for the device token: made at the first opening of the Sync key
  // page and kept for the life of the screen (null until then).
  const std::shared_ptr<CeremonyRelay>& ceremonyRelay() const { return m_ceremonyRelay; }
  const std::shared_ptr<KeyRelay>& keyRelay() const { return m_keyRelay; }

  // Where the indexing and sync sections are, between the warning panel and
  // "Problems and fixes", and their cards.
  QVBoxLayout* syncSections() const { return m_syncSections; }
  IndexLibraryCard* libraryCard() const { return m_libraryCard; }
  SyncKeyCard* syncKeyCard() const { return m_syncKeyCard; }
  SyncDevicesCard* syncDevicesCard() const { return m_syncDevicesCard; }
  DisclosureSlider* manualSection() const { return m_manualSection; }

  // What the screen shows, for tests.
  QLabel* scanningLine() const { return m_scanningLine; }
  QPushButton* addButton() const { return m_add; }
  DisclosureSlider* problemsSection() const { return m_problemsSection; }

 private:
  // Runs `work`; a failure shows its text in the warning panel.
  void safely(const std::function<void()>& work);
  // How a redraw refreshes the cards under "Manual index and sync".
  enum class ManualRefresh {
    now,             // asked for by the user: at once
    soon,            // a pass moved: once no making is nearer than the gap
    soonButMeaning,  // the same, but not the meaning card, which follows its runner itself
  };
  void onProgress(ManualRefresh refresh);
  void onShellChanged();
  // Reads the folder rows from the library when `folders`, else shows them
  // as last read.
  void rebuild(ManualRefresh refresh, bool folders = true);
  void refreshManual(ManualRefresh refresh);
  void makeManualCards();
  struct FolderLine;
  // The folders' rows with their counts, as read on any connection.
  static QList<FolderLine> readFolders(sqlite::Connection& connection);
  // Reads them beside the window's thread and redraws with them; a read
  // asked for later wins over one that ends later.
  void readFoldersBeside();
  void showFolders(const QList<FolderLine>& lines);
  QWidget* folderRow(const GrantRow& grant, int skipped);
  // The folder as its row shows it now.
  std::optional<GrantRow> shownGrant(qint64 id) const;
  QWidget* whatGetsRead(QWidget* place);
  void buildSyncSections();
  QWidget* quickIndexingPanel(QWidget* place);
  QWidget* deepCard(QWidget* place);
  QWidget* meaningCard(QWidget* place);
  QWidget* fingerprintCard(QWidget* place);
  void followRunners();
  void rebuildSyncCards(ManualRefresh refresh);
  void openModelDownload();
  QWidget* filingKeyPanel(QWidget* place);
  // After the key panel stored a new key: opens what came sealed before it.
  QCoro::Task<> openWithNewKey();
  OpenableCard* openable(const QString& title, std::function<QWidget*(QWidget*)> body, QObject* listenable);
  // What refreshReads reads, as values: read on any connection.
  struct Reads {
    std::optional<QString> quickFolder;  // what the quick counts were counted within
    qint64 problems = 0;
    bool nothingUnderProblems = true;
    QStringList topFolders;
    std::optional<QDateTime> lastQuickFinish;
    std::optional<QDateTime> lastDeepFinish;
    qint64 pending = 0;
    qint64 waitingRetry = 0;
    qint64 unreadable = 0;
    qint64 deepLeft = 0;
  };
  static Reads readAll(sqlite::Connection& connection, const std::optional<QString>& quickFolder, qint64 nowMs);
  void apply(Reads reads);
  // Reads the counts again beside the window's thread, then redraws with
  // them; a read asked for later wins over one that ends later.
  QCoro::Task<> refreshReadsBeside();
  // Runs `work` with the busy flag on and the warning cleared; its failure
  // becomes the warning; the busy flag goes off while the screen exists.
  QCoro::Task<> folderAction(QString fallback, std::function<QCoro::Task<>()> work);
  // Starts a folder action, with its failure caught by the action itself.
  void start(std::function<QCoro::Task<>()> action);

  SetupArguments m_arguments;
  ChangeCounter* m_changes = nullptr;
  // Moves at every reading of the counts: the problem cards follow it.
  ChangeCounter* m_readings = nullptr;
  // The manual cards follow these; each is stale while the section is folded
  // or a making is due.
  ChangeCounter* m_manualChanges = nullptr;
  ChangeCounter* m_meaningChanges = nullptr;
  bool m_manualStale = true;
  bool m_meaningStale = true;
  QTimer* m_manualTimer = nullptr;
  QElapsedTimer m_lastManual;
  std::chrono::milliseconds m_manualGap = kManualGap;

  bool m_busy = false;
  std::optional<QString> m_error;
  bool m_manualOpen = false;
  bool m_problemsOpen = false;
  qint64 m_problems = 0;
  QStringList m_topFolders;
  std::optional<QString> m_quickFolder;
  std::optional<QString> m_deepFolder;
  std::optional<QDateTime> m_lastQuickFinish;
  std::optional<QDateTime> m_lastDeepFinish;
  std::optional<QString> m_countedFolder;  // the quick folder of the counts below
  qint64 m_pending = 0;
  qint64 m_waitingRetry = 0;           // of m_pending, files waiting for their retry time
  qint64 m_deepLeft = 0;               // files of the quick folder whose deep read may still run
  qint64 m_unreadable = 0;             // files of the quick folder whose quick read failed for good
  bool m_nothingUnderProblems = true;  // no panel under "Problems and fixes" has anything to show
  bool m_wasRunning = false;
  IndexPhase m_folderPhase{};
  bool m_deepChain = false;
  int m_reads = 0;
  int m_readsAsked = 0;   // reads beside the window asked for
  int m_readsShown = 0;   // the latest of them applied
  int m_foldersAsked = 0;  // readings of the folders beside the window asked for
  int m_foldersShown = 0;  // the latest of them shown
  int m_besideUnderWay = 0;  // readings beside the window not ended yet

  // What the folder rows were last built from.
  struct FolderLine {
    GrantRow grant;
    int skipped = 0;
    friend bool operator==(const FolderLine&, const FolderLine&) = default;
  };
  std::optional<std::pair<QList<FolderLine>, bool>> m_folderLines;
  // The folders as last read beside the window; none before the first read.
  std::optional<QList<FolderLine>> m_knownLines;
  // The parts of each folder row that change where they stand, and the
  // folders the rows were made for, in order.
  struct FolderRowParts {
    QPointer<QLabel> name;
    QPointer<QLabel> detail;
    QPointer<QPushButton> choose;
    QPointer<QToolButton> more;
  };
  QHash<qint64, FolderRowParts> m_folderRows;
  QList<qint64> m_folderRowIds;

  QPushButton* m_back = nullptr;
  QWidget* m_folderBox = nullptr;
  QVBoxLayout* m_folderColumn = nullptr;
  QWidget* m_folders = nullptr;
  QLabel* m_noFolders = nullptr;
  Panel* m_scanning = nullptr;
  QLabel* m_scanningLine = nullptr;
  QPushButton* m_add = nullptr;
  Panel* m_errorPanel = nullptr;
  QLabel* m_errorLine = nullptr;
  QVBoxLayout* m_syncSections = nullptr;
  SyncKeyCard* m_syncKeyCard = nullptr;
  IndexLibraryCard* m_libraryCard = nullptr;
  SyncDevicesCard* m_syncDevicesCard = nullptr;
  std::shared_ptr<CeremonyRelay> m_ceremonyRelay;
  std::shared_ptr<KeyRelay> m_keyRelay;
  DisclosureSlider* m_manualSection = nullptr;
  // The runners the screen listens to, as the shell had them last.
  QPointer<QObject> m_deepRunner;
  QPointer<QObject> m_meaningRunner;
  // The step-progress merge and the objects it was made from.
  ChangeCounter* m_stepMerge = nullptr;
  QList<QPointer<QObject>> m_stepSources;
  std::optional<QString> m_meaningMessage;
  DisclosureSlider* m_problemsSection = nullptr;
  QLabel* m_nothingToFix = nullptr;
};

}  // namespace cartolan
