// The deep indexing panel: how far reading every page of the quick-read files
// has come (within one folder, or the whole library), the deep read's own
// progress, and the button that starts, resumes or pauses it.
//
// The panel only reads the database; the screen that holds it starts and
// stops the deep read through onStart and tells it what changed. It reads its
// counts when it is made, at every notification of the deep read
// (setProgress), and when the scope or the last finished time changes; never
// while painting. User-interface thread only.
#pragma once

#include <QDateTime>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/setup/read_in_turn.h"
#include "data/scope_filter.h"
#include "index/pass_b_runner.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace cartolan {

class CartolanDatabase;
class ClampedText;
class RunButton;
class RunningMark;
class ScopeChip;
class ThinProgressBar;

namespace sqlite {
class Connection;
}

// What the deep read has left, within a scope.
struct DeepReadCounts {
  qint64 files = 0;     // quick-read primary present files with pages
  qint64 runnable = 0;  // those whose deep read has not given up (under 3 attempts)
  qint64 waiting = 0;   // files waiting for the quick read, not failed there
  qint64 started = 0;   // of `files`, those with pages read in full
  qint64 done = 0;      // pages read in full, over quick-read and indexed files
  qint64 total = 0;     // all pages of those files
  qint64 notQuickRead = 0;  // files whose quick read failed for good: nothing of them is read

  friend bool operator==(const DeepReadCounts&, const DeepReadCounts&) = default;
};

class DeepReadPanel : public QWidget {
  Q_OBJECT
 public:
  using OnScope = std::function<void(const std::optional<QString>& label)>;

  // `quickFirstRunning`: the deep chain is running its quick step first.
  // `progress`: the deep read's progress (a default one when there is no
  // runner). `onStart`: the run button's press. `scope`: the folder the
  // counts are limited to (none: the whole library). `scopeChoices`: the
  // folder chip's labels (empty: no chip); a choice comes back to `onScope`.
  // The database is borrowed and must outlive the panel.
  DeepReadPanel(CartolanDatabase& database, bool quickFirstRunning, PassBProgress progress,
                std::optional<QDateTime> lastFinished, std::function<void()> onStart, Scope scope,
                QStringList scopeChoices, OnScope onScope, QWidget* parent = nullptr);

  // A notification of the deep read: reads the counts again and redraws.
  void setProgress(const PassBProgress& progress);
  // Redraws.
  void setQuickFirstRunning(bool running);
  // A pause was asked for (by a button of an earlier visit, or the pipeline)
  // that the read has not yet taken: the button reads "Pausing…". Redraws.
  void setPauseRequested(bool requested);
  // Reads the counts again when the time differs from the one shown.
  void setLastFinished(const std::optional<QDateTime>& lastFinished);
  // Reads the counts again when `scope` is another filter than the one shown.
  void setScope(Scope scope, QStringList scopeChoices);

  const DeepReadCounts& counts() const { return m_counts; }
  // The counts have come once, and none is being read now.
  bool settled() const { return m_turn.settled(); }
  // The deep read or its quick step is running.
  bool busy() const { return m_progress.running || m_quickFirstRunning; }

  // The counts within `scope` (none: the whole library).
  static DeepReadCounts readCounts(sqlite::Connection& connection, const Scope& scope);
  // Of those counts only `runnable`, in one query and without a trace of its
  // own: for a caller that times it under its own label.
  static qint64 runnableCount(sqlite::Connection& connection, const Scope& scope);
  // The status line while the deep read is idle.
  static QString idleStatus(const DeepReadCounts& counts);

 private:
  // Reads the counts beside the window's thread and redraws once they come.
  void read();
  void redraw();
  void placeChip();

  CartolanDatabase& m_database;
  bool m_quickFirstRunning;
  bool m_pauseRequested = false;
  PassBProgress m_progress;
  bool m_deepWasRunning = false;  // as the latest redraw saw it
  std::optional<QDateTime> m_lastFinished;
  std::function<void()> m_onStart;
  Scope m_scope;
  QStringList m_scopeChoices;
  OnScope m_onScope;
  DeepReadCounts m_counts;
  ReadTurn m_turn;  // the counts read beside the window

  QLabel* m_title = nullptr;
  RunningMark* m_mark = nullptr;
  RunButton* m_button = nullptr;
  QWidget* m_chipBox = nullptr;
  QHBoxLayout* m_chipRow = nullptr;
  ScopeChip* m_chip = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_lastBuilt = nullptr;
  ClampedText* m_current = nullptr;
  QLabel* m_message = nullptr;
  ThinProgressBar* m_bar = nullptr;
};

}  // namespace cartolan
