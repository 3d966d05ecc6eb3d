// The meaning index panel: how many files have a meaning vector of the ones
// with enough text for one, how long the rest should take, the meaning pass's
// own progress, and the button that starts, resumes or pauses it.
//
// The panel only reads the database. It starts the pass through onStart and
// pauses it through the runner it is given (none while the shell has made no
// runner yet); it reads its counts when it is made, at every notification of
// the runner while it is shown (hidden, once it is shown again) and when it
// is given another runner; never while painting.
// User-interface thread only.
#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "ui/setup/read_in_turn.h"
#include "index/pass_c_runner.h"

class QLabel;
class QPushButton;

namespace cartolan {

class CartolanDatabase;
class ClampedText;
class RunButton;
class RunningMark;
class ThinProgressBar;

namespace sqlite {
class Connection;
}

// What the meaning index holds and lacks.
struct MeaningCounts {
  qint64 vectors = 0;   // stored vectors of the current model
  qint64 eligible = 0;  // read, present, primary, searchable files with a passage
  qint64 setAside = 0;  // of those, files the pass left without a vector: too little text
  std::optional<QDateTime> lastFinished;

  friend bool operator==(const MeaningCounts&, const MeaningCounts&) = default;
};

class MeaningIndexPanel : public QWidget {
  Q_OBJECT
 public:
  // The database is borrowed and must outlive the panel; the runner is not
  // owned and may go first. `lastError` is what the last meaning pass left
  // (shown in amber), `onStart` starts the pass.
  MeaningIndexPanel(CartolanDatabase& database, PassCRunner* runner, std::optional<QString> lastError,
                    std::function<void()> onStart, QWidget* parent = nullptr);

  // Follows another runner (or none); reads the counts again.
  void setRunner(PassCRunner* runner);
  // Redraws with another message of the last pass.
  void setLastError(const std::optional<QString>& lastError);
  // Whether the meaning model is on this computer, and what opens its
  // download. Without the model the panel offers the download, not a Start
  // that could only fail. Present until told otherwise.
  void setModel(bool present, std::function<void()> getModel);

  const MeaningCounts& counts() const { return m_counts; }
  // The counts have come once, and none is being read now.
  bool settled() const { return m_turn.settled(); }

  static MeaningCounts readCounts(sqlite::Connection& connection);
  // How long `files` more vectors should take at 1.415 s a file: "no time at
  // all", "about <m> min", "about <h,h> h" under 3 hours, else "about <h> h".
  static QString estimate(qint64 files);
  // The time left of a running pass: "<m> min" up to 59 whole minutes, then
  // the hours with one decimal and " h".
  static QString hours(std::chrono::milliseconds left);

  static constexpr double kSecondsPerFile = 1.415;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void read();
  void redraw();
  bool running() const;
  void press();

  CartolanDatabase& m_database;
  QPointer<PassCRunner> m_runner;
  QMetaObject::Connection m_listening;
  std::optional<QString> m_lastError;
  bool m_modelPresent = true;
  std::function<void()> m_getModel;
  QPushButton* m_getModelButton = nullptr;
  std::function<void()> m_onStart;
  MeaningCounts m_counts;
  bool m_behind = false;  // a notification came while hidden
  ReadTurn m_turn;  // the counts read beside the window

  QLabel* m_title = nullptr;
  RunningMark* m_mark = nullptr;
  RunButton* m_button = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_lastBuilt = nullptr;
  ThinProgressBar* m_bar = nullptr;
  ClampedText* m_current = nullptr;
  QLabel* m_message = nullptr;
  QLabel* m_error = nullptr;
};

}  // namespace cartolan
