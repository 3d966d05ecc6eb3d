#include "index/child_process.h"

#include <QProcess>

namespace cartolan {

namespace {

// Long enough for any killed process to be reaped; bounded so that a process
// the system cannot reap never holds up the program's end.
constexpr int kReapMs = 5000;

}  // namespace

void endWithOwner(QProcess& process, QObject* owner) {
  if (!owner) return;
  // The process is the connection's context: its destruction removes the
  // connection, so a process that ended normally is never touched here.
  QObject::connect(owner, &QObject::destroyed, &process, [&process] {
    process.disconnect();
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(kReapMs);
  });
}

}  // namespace cartolan
