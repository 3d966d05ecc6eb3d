// The desktop's ways of ending a program: at logout and shutdown the session
// sends SIGTERM (or SIGHUP when the terminal goes), `kill` sends SIGTERM and
// Ctrl+C in a terminal SIGINT. Each of them ends the program as a window close
// does, through its normal quit path, instead of the system's default of
// ending it on the spot: a file being read is given back, not taken for the
// cause of a crash.
//
// The handler only writes the signal's number into a pipe (all a signal
// handler may safely do); the read end wakes the event loop, which runs the
// program's own code. Asked again while the program closes, it ends the
// program on the spot.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace cartolan {

class EndSignals : public QObject {
 public:
  // From now on SIGTERM, SIGHUP and SIGINT call `end` once, on this thread's
  // event loop. A SIGTERM or SIGINT that comes once the close has begun (a
  // second signal, or a first one after closeBegun) ends the program at
  // once, as a kill does: a close that hangs can be ended the way a user or
  // a session tries next. One object at a time; on systems without these signals it
  // arranges nothing.
  explicit EndSignals(std::function<void(int signal)> end, QObject* parent = nullptr);
  // Gives the three signals back their default action.
  ~EndSignals() override;

  // Takes a signal that came but has not been handled yet, now: before the
  // program answers anything that a close would change.
  void deliverPending();

  // The program's close has begun by another way (its window closed): an
  // end signal from now on ends the program at once.
  void closeBegun();

 private:
  void takeSignals();

  std::function<void(int)> m_end;
  QSocketNotifier* m_notifier = nullptr;  // child of this object
  bool m_ended = false;
};

}  // namespace cartolan
