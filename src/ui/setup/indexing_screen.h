// The indexing view of the shell: the full-screen view of a quick read of the
// library. It follows the index controller alone: a title by phase, the
// percent and a bar, what was read this time, the failures waiting for their
// retry, how many files of the library are read, the time left and the file
// being read; then Pause during the run, Resume when paused, and "Back to
// folders".
//
// The view is one of the shell's own and cannot be popped: its back arrow
// calls onBack, and the window's back reaches the shell, which goes to the
// same place. User-interface thread only; the controller must outlive the
// screen.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace cartolan {

class AppBar;
class ClampedText;
class IndexController;
struct IndexProgress;
class Panel;
class RunButton;
class ThinProgressBar;

class IndexingScreen : public QWidget {
  Q_OBJECT
 public:
  // `onBack` leaves the view; `onStart` starts the quick read again. `clock`
  // gives milliseconds since the epoch for the time left (the system clock
  // when empty).
  IndexingScreen(IndexController& controller, std::function<void()> onBack, std::function<void()> onStart,
                 std::function<qint64()> clock = {}, QWidget* parent = nullptr);

  AppBar* appBar() const { return m_appBar; }

  // The time left as the screen writes it: the whole minutes, "under a
  // minute" below 1, "<m> min" up to 89, then the hours with one decimal and
  // " h" (90 minutes give "1,5 h").
  static QString duration(std::chrono::milliseconds left);
  // "<duration> remaining at the current rate" at `nowMs` (milliseconds since
  // the epoch); none while the progress gives no estimate.
  static std::optional<QString> timeLeft(const IndexProgress& progress, qint64 nowMs);

 private:
  void redraw();

  QPointer<IndexController> m_controller;
  std::function<void()> m_onBack;
  std::function<void()> m_onStart;
  std::function<qint64()> m_clock;

  AppBar* m_appBar = nullptr;
  QLabel* m_title = nullptr;
  QLabel* m_percent = nullptr;
  ThinProgressBar* m_bar = nullptr;
  QLabel* m_readNow = nullptr;
  QLabel* m_retrying = nullptr;
  QLabel* m_library = nullptr;
  QLabel* m_timeLeft = nullptr;
  ClampedText* m_current = nullptr;
  QLabel* m_advice = nullptr;
  // Pause and Resume share one place, and once shown, it and the waiting
  // note keep their room: what the pointer rests on stays where it is.
  QWidget* m_runPlace = nullptr;
  RunButton* m_pause = nullptr;
  QPushButton* m_resume = nullptr;
  QLabel* m_waiting = nullptr;
  QPushButton* m_backOutlined = nullptr;
  QPushButton* m_backFilled = nullptr;
};

}  // namespace cartolan
