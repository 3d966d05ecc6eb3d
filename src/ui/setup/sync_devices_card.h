// The "Sync now" card of File handling: where device sync stands and what to
// do next. It follows the shell's sync run and the fingerprint runner: a
// title with, while a run is under way, a busy mark and Pause; three stage
// rows (fingerprints, send and receive, category names); notes that explain
// the last outcome; the files that could not be fingerprinted with "Try them
// again"; the next step with its button; and when the last sync was.
//
// The card counts what is left itself: at once on every change of the sync
// run, on the fingerprint runner's notifications at most once every 2 s while
// a pass runs, and after the sign-in and key pages it opened have closed.
// Whether the device is signed in and holds the filing key is asked again
// whenever the run is idle. It only reads: every change goes through the run,
// the callbacks it is given, or the retry of unfingerprintable files.
//
// User-interface thread only. Nothing is owned: the database, the runs, the
// sync and the key store must outlive the card.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/setup/read_in_turn.h"

class QLabel;
class QPushButton;

namespace cartolan {

class CartolanDatabase;
class FilingKeyStore;
class HashPassRunner;
class NextBox;
class RunButton;
class RunningMark;
class StageRow;
class SyncAll;
class SyncPipeline;
struct NextStep;

// Opens a page and completes once it has closed.
using OpenPage = std::function<QCoro::Task<>()>;

class SyncDevicesCard : public QWidget {
  Q_OBJECT
 public:
  // `onOpenKey` opens the Sync key page and `onSignIn` the Account page; a
  // step whose callback is empty shows no button. `clock` gives milliseconds
  // for the 2 s between counts (the system clock when empty); `runner` is
  // the fingerprint runner followed (HashPassRunner::instance() when null).
  SyncDevicesCard(CartolanDatabase& database, SyncPipeline& pipeline, SyncAll& syncAll, FilingKeyStore& keyStore,
                  OpenPage onOpenKey = {}, OpenPage onSignIn = {}, std::function<qint64()> clock = {},
                  HashPassRunner* runner = nullptr, QWidget* parent = nullptr);

  // The counts as last read.
  qint64 toFingerprint() const { return m_toFingerprint; }
  qint64 unfingerprintable() const { return m_unfingerprintable; }
  qint64 waitingChanges() const { return m_waiting; }
  // How often the card's counts have come.
  int counts() const { return m_counts; }
  // The counts have come once, and none is being read now.
  bool settled() const { return m_turn.settled(); }
  // What the last asking gave; none until it answered.
  std::optional<bool> signedIn() const { return m_signedIn; }
  std::optional<bool> holdsKey() const { return m_holdsKey; }

  // While fingerprinting runs, the counts are read at most this often.
  static constexpr qint64 kCountEveryMs = 2000;

 private Q_SLOTS:
  void onPipeline();
  void onRunner();

 private:
  void read();
  QCoro::Task<> readAsync();
  void ask();
  void then(const OpenPage& open);
  void startSync();
  void retry();
  NextStep next() const;
  void redraw();

  CartolanDatabase& m_database;
  QPointer<SyncPipeline> m_pipeline;
  SyncAll& m_syncAll;
  FilingKeyStore& m_keyStore;
  OpenPage m_onOpenKey;
  OpenPage m_onSignIn;
  std::function<qint64()> m_clock;
  QPointer<HashPassRunner> m_runner;

  qint64 m_toFingerprint = 0;
  qint64 m_unfingerprintable = 0;
  qint64 m_waiting = 0;
  std::optional<qint64> m_countedAt;
  ReadTurn m_turn;  // the counts read beside the window
  int m_counts = 0;
  std::optional<bool> m_signedIn;
  std::optional<bool> m_holdsKey;
  quint64 m_asking = 0;  // the newest asking; older answers are dropped

  QLabel* m_title = nullptr;
  RunningMark* m_mark = nullptr;
  RunButton* m_pause = nullptr;
  QLabel* m_signInNote = nullptr;
  QWidget* m_rows = nullptr;
  StageRow* m_fingerprintRow = nullptr;
  StageRow* m_exchangeRow = nullptr;
  StageRow* m_namesRow = nullptr;
  QLabel* m_introNote = nullptr;
  QLabel* m_carryOnNote = nullptr;
  QLabel* m_offlineNote = nullptr;
  QLabel* m_refusedNote = nullptr;
  QLabel* m_failureNote = nullptr;
  QLabel* m_heldNote = nullptr;
  QLabel* m_unfingerprintableNote = nullptr;
  QPushButton* m_retry = nullptr;
  NextBox* m_next = nullptr;
  QLabel* m_lastSynced = nullptr;
};

}  // namespace cartolan
