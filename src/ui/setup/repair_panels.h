// The repair panels of the file handling screen, each under its own group
// heading and shown only when it has something to show:
//
// - FailedReadPanel ("Could not be read"): the failed reads, the most frequent
//   reasons and "Try them again", which queues every failure another read can
//   mend;
// - ReadAgainPanels ("Read again"): one panel for each way a file can have
//   been read poorly that matches a file, each with "Queue them" after a
//   confirmation;
// - SetAsidePanel ("Set aside"): the folders whose files were read but are out
//   of the search, each with "Bring back".
//
// Each reads its counts itself when it is made and after each of its actions,
// and writes what an action changes beside the window's thread too,
// never while painting: beside the window's thread (they go over every file
// of the library), one read at a time, a read asked for meanwhile following
// the one under way; a panel shows nothing until its first read has come.
// After a change it calls onChanged so that the screen can read its own
// summary again. None of them starts
// indexing: what they queue waits for Quick indexing. The database is
// borrowed and must outlive the panels. User-interface thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <functional>
#include <utility>

#include "data/reindex_sweep.h"
#include "ui/setup/read_in_turn.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace cartolan {

class CartolanDatabase;
class RunningMark;

class FailedReadPanel : public QWidget {
  Q_OBJECT
 public:
  FailedReadPanel(CartolanDatabase& database, std::function<void()> onChanged, QWidget* parent = nullptr);

  qint64 retryable() const { return m_retryable; }
  qint64 permanent() const { return m_permanent; }
  qint64 willRetry() const { return m_willRetry; }
  qint64 readInPart() const { return m_readInPart; }
  // The counts have come once, and none is being read or written now.
  bool settled() const { return m_turn.settled(); }

  // How many reasons are shown at most.
  static constexpr int kReasons = 3;

 private:
  void readCounts();
  void endRetry();
  void redraw();
  void retry();

  CartolanDatabase& m_database;
  std::function<void()> m_onChanged;
  ReadTurn m_turn;
  bool m_retrying = false;
  qint64 m_retryable = 0;
  qint64 m_permanent = 0;
  qint64 m_willRetry = 0;
  qint64 m_readInPart = 0;
  QList<std::pair<QString, qint64>> m_reasons;
  QList<QStringList> m_reasonFiles;  // the files of each reason, by name

  QLabel* m_heading = nullptr;
  RunningMark* m_mark = nullptr;
  QWidget* m_retryBox = nullptr;
  QPushButton* m_retry = nullptr;
  QLabel* m_willRetryLine = nullptr;
  QLabel* m_passwordLine = nullptr;
  QVBoxLayout* m_reasonRows = nullptr;
  QWidget* m_reasonBox = nullptr;
};

class ReadAgainPanels : public QWidget {
  Q_OBJECT
 public:
  ReadAgainPanels(CartolanDatabase& database, std::function<void()> onChanged, QWidget* parent = nullptr);

  // The criteria that match at least one file, with their counts, in the
  // order they are shown.
  const QList<std::pair<SweepCriterion, qint64>>& matches() const { return m_matches; }
  // The counts have come once, and none is being read or written now.
  bool settled() const { return m_turn.settled(); }

 private:
  void read();
  void redraw();
  void run(const SweepCriterion& criterion, qint64 count);

  CartolanDatabase& m_database;
  std::function<void()> m_onChanged;
  ReadTurn m_turn;
  bool m_queueing = false;
  QList<std::pair<SweepCriterion, qint64>> m_matches;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_panels = nullptr;
};

// One folder of set-aside files: its grant, its path inside the grant ("" for
// the grant's top folder) and how many present files in it are set aside.
struct SetAsideFolder {
  qint64 grantId = 0;
  QString path;
  qint64 count = 0;

  friend bool operator==(const SetAsideFolder&, const SetAsideFolder&) = default;
};

class SetAsidePanel : public QWidget {
  Q_OBJECT
 public:
  SetAsidePanel(CartolanDatabase& database, std::function<void()> onChanged, QWidget* parent = nullptr);

  // Grant by grant (in order of id), most files first within a grant.
  const QList<SetAsideFolder>& folders() const { return m_folders; }
  // The folders have come once, and none is being read or written now.
  bool settled() const { return m_turn.settled(); }

  // How long the snack bar after "Bring back" stays.
  static constexpr std::chrono::milliseconds kRestoredDuration{5000};

 private:
  void read();
  void redraw();
  void restore(const SetAsideFolder& folder);

  CartolanDatabase& m_database;
  std::function<void()> m_onChanged;
  ReadTurn m_turn;
  QList<SetAsideFolder> m_folders;
  QVBoxLayout* m_column = nullptr;
  QWidget* m_content = nullptr;
};

}  // namespace cartolan
