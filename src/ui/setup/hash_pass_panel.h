// The fingerprint panel ("Fingerprint your files"): how many files still need
// a content fingerprint, the category and tag links from another device that
// wait for one and where they belong, the progress of the program's one
// fingerprint runner, and Start, Pause, Resume and "Do it again".
//
// The runner belongs to the whole program: the panel shows a run that sync
// started, and a run started here goes on when the panel closes. The panel
// reads its counts when it is made, when a run ends or is stopped, and after
// "Do it again" (its one write: every present file's fingerprint recipe is
// cleared, so the next run fingerprints everything again). User-interface
// thread only.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/setup/read_in_turn.h"
#include "model/filing_inbox.h"

class QLabel;
class QPushButton;

namespace cartolan {

class CartolanDatabase;
class HashPassRunner;
class RunButton;
class RunningMark;
class ThinProgressBar;

class HashPassPanel : public QWidget {
  Q_OBJECT
 public:
  // The database is borrowed and must outlive the panel and any run it
  // starts; so must the runner (the program's own unless a test gives one).
  explicit HashPassPanel(CartolanDatabase& database, HashPassRunner* runner = nullptr, QWidget* parent = nullptr);

  // Reads the counts again beside the window's thread, as when the panel was
  // made (during a run, only the run's progress moves), and redraws once
  // they come.
  void recount() { onRunner(); }

  // What was read at the last count.
  qint64 pending() const { return m_pending; }
  qint64 present() const { return m_present; }
  qint64 inboxWaiting() const { return m_inboxWaiting; }
  // The counts have come once, and none is being read now.
  bool settled() const { return m_turn.settled(); }

  // Where the held links belong, from their categories (most first) and the
  // number of held links; empty when the list is.
  static QString whereBlurb(const QList<UnmatchedLinks>& where, qint64 waiting);

 private:
  void countPending();
  void onRunner();
  void redraw();
  void start();
  void stop();
  void redo();

  CartolanDatabase& m_database;
  HashPassRunner& m_runner;
  qint64 m_pending = 0;
  qint64 m_present = 0;
  qint64 m_inboxWaiting = 0;
  QList<UnmatchedLinks> m_inboxWhere;
  std::optional<QDateTime> m_lastFinished;
  ReadTurn m_turn;  // the counts read beside the window

  QLabel* m_title = nullptr;
  RunningMark* m_mark = nullptr;
  RunButton* m_button = nullptr;
  QPushButton* m_redo = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_waiting = nullptr;
  QLabel* m_where = nullptr;
  QLabel* m_released = nullptr;
  QLabel* m_error = nullptr;
  QLabel* m_failed = nullptr;
  QLabel* m_pace = nullptr;
  QLabel* m_lastRun = nullptr;
  ThinProgressBar* m_bar = nullptr;
};

}  // namespace cartolan
