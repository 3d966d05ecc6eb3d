// The "Auto-index and sync" card of File handling: the one place where the
// user follows and drives the whole indexing run (quick read, sync, reading in
// full, meaning vectors) together with device sync. A header with the title
// and, while a run is active, a busy mark and Pause; five stage rows with a
// state icon and a short status each; notes on the last outcome; the next
// thing to do with its button; the failed reads with their reasons and "Try
// them again", below it, where a run's new failures come under what the user
// looks at; and when the last sync was.
//
// The card counts what is left itself and reads those counts again when the
// runs it watches move: at once on every change of the indexing or the sync
// run, and on the step notifications of the passes (one for each file read)
// at most once every 2 s. It never counts while painting, nor on the
// window's thread: the counts are read beside it and the card redraws once
// they come (before the first, it shows none).
//
// User-interface thread only. Nothing is owned: the runs, the sync, the
// database and the step notifier are the shell's and the screen's, and must
// outlive the card (the card stops listening when it goes).
#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

#include "ui/setup/stage_row.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

class QAbstractButton;

namespace cartolan {

class CartolanDatabase;
class ClampedText;
class IndexingPipeline;
class NextBox;
class RunButton;
class RunningMark;
class SyncAll;
class SyncPipeline;
class ThinProgressBar;
struct NextStep;

namespace sqlite {
class Connection;
}

// What the card reads at once, in one synchronous step.
struct IndexLibraryStatus {
  qint64 libraryFiles = 0;    // present primary files, set-aside ones included
  qint64 quickWaiting = 0;    // searchable files waiting for the quick read, not failed there
  qint64 quickRetryWaiting = 0;  // of those, files that failed once and wait for their retry time
  qint64 pagesRead = 0;       // pages read in full
  qint64 pagesTotal = 0;      // pages of the quick-read and fully read files
  qint64 deepLeft = 0;        // quick-read files whose full reading may still run
  qint64 deepUnreadable = 0;  // quick-read files whose full reading gave up
  qint64 deepStarted = 0;     // quick-read files whose full reading stopped partway
  qint64 vectors = 0;         // files with a meaning vector of the current model
  qint64 vectorsWaiting = 0;  // files still waiting for one
  qint64 retryable = 0;       // failed reads another try may mend
  qint64 retryableQuick = 0;  // of those, quick reads: nothing of the file could be read
  qint64 unreadable = 0;      // files whose quick read failed for good (LibraryCounts), password ones too
  qint64 readInPart = 0;      // files stored only in part: their text went past a reader's budget
  // Why files could not be read (read in part included), most frequent first,
  // at most kReasonsShown; the failures that need a password are told apart.
  QList<std::pair<QString, qint64>> reasons;
  qint64 needPassword = 0;    // failed reads that need a password: no retry can mend them
  qint64 toFingerprint = 0;   // present files without a content fingerprint
  qint64 requeued = 0;        // files queued again after the last program update

  friend bool operator==(const IndexLibraryStatus&, const IndexLibraryStatus&) = default;
};

class IndexLibraryCard : public QWidget {
  Q_OBJECT
 public:
  // `stepProgress` (may be null) is an object with a changed() signal: the
  // merged notifier of the quick read, the deep read and the meaning pass.
  // `otherPassRunning`: a pass started by hand runs while the pipeline is
  // idle. `clock` gives milliseconds for the 2 s between reads (a monotonic
  // clock when empty); `now` the time that the files waiting for their retry
  // are compared with, the index controller's (the system's when empty).
  // Reads the counts and asks whether this device is signed in.
  IndexLibraryCard(SyncPipeline& syncPipeline, SyncAll& syncAll, CartolanDatabase& database,
                   IndexingPipeline& pipeline, bool meaningModelReady, std::function<void()> onGetModel,
                   bool otherPassRunning, QObject* stepProgress, std::function<qint64()> clock = {},
                   std::function<qint64()> now = {}, QWidget* parent = nullptr);

  // The screen built the card again with these values: listening moves to
  // another pipeline or notifier, the counts are read unless read within the
  // last 2 s, and the card redraws.
  void rebuild(IndexingPipeline& pipeline, bool meaningModelReady, std::function<void()> onGetModel,
               bool otherPassRunning, QObject* stepProgress);

  // Reads the counts now, however recently they were read, and redraws once
  // they come: the folders changed under the card.
  void readNow();

  const IndexLibraryStatus& status() const { return m_status; }
  // A read of the counts beside the window's thread is under way.
  bool readingBeside() const { return m_readingBeside; }
  // The counts have been read once: before, the card shows none.
  bool known() const { return m_known; }
  // When the counts were last read, by the card's clock; none before.
  std::optional<qint64> lastRead() const { return m_lastRead; }
  // Whether this device holds a device token; none until the first check answers.
  std::optional<bool> signedIn() const { return m_signedIn; }
  // "Try them again" is at work.
  bool retrying() const { return m_retrying; }
  // How often the card has redrawn itself.
  int redraws() const { return m_redraws; }

  // The counts of the library as the card shows them.
  // `nowMs` tells which failed files still wait for their retry time.
  static IndexLibraryStatus readStatus(sqlite::Connection& connection, qint64 nowMs);
  // done × 100 / total rounded down; 0 when total is 0 or less.
  static int floorPercent(qint64 done, qint64 total);
  // The first line of a failure text, trimmed; beyond 140 characters the
  // first 140 and "…".
  static QString shortenedFailure(const QString& text);

  // How many reasons the failure block lists.
  static constexpr int kReasonsShown = 3;
  // The counts are read again at most this often on step notifications.
  static constexpr qint64 kReadEveryMs = 2000;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private Q_SLOTS:
  void onPipeline();
  void onProgress();

 private:
  void listen(IndexingPipeline& pipeline, QObject* stepProgress);
  // Reads the counts beside the window's thread; the card redraws once they
  // come.
  void read();
  // Reads unless the last read is under 2 s old or a read is under way.
  void maybeRead();
  void readAccount();
  void retry();
  void startPipeline();
  void redraw();
  // While the pointer rests on the card, the parts a redraw hides keep their
  // room and the card its height, so that nothing under the pointer moves;
  // all is let go once the pointer leaves.
  QList<QWidget*> partsShown() const;
  void holdStill(const QList<QWidget*>& shownBefore);
  void letGoOfRoom();
  // While a run is on, and after it for as long as the pointer rests on the
  // card: the block of files that could not be read keeps room for what it
  // shows during a run, hidden or not; the deep bar keeps its room, taken
  // where that moves nothing under the pointer; and the notes above the next
  // step keep the height they had, so that what the run finds and says as it
  // goes moves nothing the user may aim at. Let go when `keep` is false.
  // `shownBefore`: the parts shown before the redraw under way, if one is.
  void keepRunRoom(bool keep, const QList<QWidget*>& shownBefore = {});
  // The height of the failed reads' block as a run shows it: its line in its
  // longest wording, and one line of the first reason.
  int runFailedBlockHeight() const;
  // Shows the deep bar when it is wanted, unless it has no room yet and its
  // coming would push down what lies under the resting pointer (the card
  // `appearing` with its first counts pushes down everything anyway).
  void placeBar(bool appearing = false);
  // Gives the focus the card held during a redraw back to `had` when it
  // stays (`hadStays`) and can take it, or else to the control that stands
  // in for it when that starts nothing the user did not ask for; otherwise
  // the card keeps it.
  void handFocusOn(QAbstractButton* had, bool hadStays);
  // The next thing to do, first match.
  NextStep next();

  SyncPipeline& m_syncPipeline;
  SyncAll& m_syncAll;
  CartolanDatabase& m_database;
  QPointer<IndexingPipeline> m_pipeline;
  bool m_meaningModelReady;
  std::function<void()> m_onGetModel;
  bool m_otherPassRunning;
  QPointer<QObject> m_stepProgress;
  std::function<qint64()> m_clock;
  std::function<qint64()> m_now;
  QMetaObject::Connection m_pipelineListener;
  QMetaObject::Connection m_progressListener;

  IndexLibraryStatus m_status;
  std::optional<qint64> m_lastRead;
  bool m_readingBeside = false;  // a read of the counts beside the window is under way
  bool m_known = false;          // the counts were read once
  int m_readsAsked = 0;          // reads beside the window asked for
  int m_readsShown = 0;          // the latest of them shown
  int m_readsUnderWay = 0;
  bool m_retrying = false;
  std::optional<bool> m_signedIn;
  int m_redraws = 0;
  bool m_redrawHeld = false;  // a redraw waits for a held button to be let go
  bool m_pointerOn = false;     // the pointer rests on the card, or pressed a button of it
  QList<QPointer<QWidget>> m_keptRoom;  // hidden parts that keep their room meanwhile
  bool m_runRoom = false;               // keepRunRoom holds its room
  bool m_barWanted = false;             // the deep bar has a percent to show
  int m_columnWidth = 0;                // the width of the card's lines, once laid out

  QWidget* m_body = nullptr;  // everything under the header
  QLabel* m_title = nullptr;
  RunningMark* m_mark = nullptr;
  RunButton* m_pause = nullptr;
  QLabel* m_intro = nullptr;
  QWidget* m_quickRow = nullptr;
  QWidget* m_fingerprintRow = nullptr;
  QWidget* m_syncRow = nullptr;
  QWidget* m_deepRow = nullptr;
  ThinProgressBar* m_deepBar = nullptr;
  QWidget* m_meaningRow = nullptr;
  QLabel* m_updateNote = nullptr;
  QLabel* m_incompleteNote = nullptr;
  QLabel* m_failureNote = nullptr;
  QLabel* m_modelNote = nullptr;
  QPushButton* m_getModel = nullptr;
  QWidget* m_failedBlock = nullptr;
  QLabel* m_failedLine = nullptr;
  QList<ClampedText*> m_reasons;  // kReasonsShown lines, the first named "failed-reason"
  QLabel* m_passwordLine = nullptr;
  QPushButton* m_retry = nullptr;
  NextBox* m_next = nullptr;
  QLabel* m_lastSynced = nullptr;
};

}  // namespace cartolan
