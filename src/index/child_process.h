// Child processes that must not outlive the application object.
//
// A run that still waits for a child process when the program closes (its
// window went before the run could stop) is never resumed, so whatever would
// end the process (the waiting coroutine's frame, the PDF worker's channel)
// is never destroyed either, and the process would run on after the program
// has ended its own part.
#pragma once

class QObject;
class QProcess;

namespace cartolan {

// Ends `process` when `owner` is destroyed, unless the process goes first:
// killed and waited for, with its signals first disconnected from every
// listener, so that nothing that waits for it resumes while the owner is being
// destroyed. A null owner arranges nothing. The program passes the application
// object.
void endWithOwner(QProcess& process, QObject* owner);

}  // namespace cartolan
