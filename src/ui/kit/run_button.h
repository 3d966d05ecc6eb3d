// The start, pause and resume button of a long run. The owner tells it
// whether its run is running and whether it is paused, and decides what a
// press means; the button only keeps whether a pause is under way.
//
// Its label, first match: "Pausing…" while pausing, "Pause" while running,
// "Resume" while paused, else "Start". A press while running enters pausing
// (disabled, "Pausing…") before on pressed runs; pausing ends only when the
// owner reports the run no longer running, so a second press cannot come
// before the run has really stopped.
#pragma once

#include <QPushButton>
#include <QPointer>
#include <functional>
#include <optional>

namespace cartolan {

class RunButton : public QPushButton {
  Q_OBJECT
 public:
  // Outlined: an outlined button, else a text button. `styleSheet`, when
  // given, is added to the button's own look.
  RunButton(bool running, bool paused, std::function<void()> onPressed, bool outlined = false,
            std::optional<QString> styleSheet = std::nullopt, QWidget* parent = nullptr);

  // What the owner reports of its run; ends pausing when running is cleared.
  // `pausing`: a pause asked for elsewhere (a button of an earlier visit,
  // another screen) that the run has not yet taken: the button reads
  // "Pausing…" as if it had been pressed.
  void setRunState(bool running, bool paused, bool pausing = false);
  // setRunState, then shown or hidden (`shown`), for an owner whose button
  // comes and goes with its run. When the run ends by itself, or the button
  // goes, while it holds its window's focus, `holder` takes the focus first:
  // Start or Resume under the focus would start a run at a press of Space,
  // and a button that goes hands the focus to the next control in line,
  // whatever that starts. After a pause the user asked for, the focus stays
  // on the button, now Resume. Whether the run ended by itself is the
  // owner's to say (`endedByItself`), or else: it ran until now and no pause
  // was asked for.
  void setRunStateAndShown(QWidget* holder, bool running, bool paused, bool pausing, bool shown,
                           std::optional<bool> endedByItself = std::nullopt);

  bool isRunning() const { return m_running; }
  bool isPaused() const { return m_paused; }
  bool isPausing() const { return m_pausing; }

 private:
  void press();
  void refresh();

  bool m_running = false;
  bool m_paused = false;
  bool m_pausing = false;
  std::function<void()> m_onPressed;
  QPointer<QWidget> m_focusHeld;  // holds the focus while the button is disabled
};

}  // namespace cartolan
