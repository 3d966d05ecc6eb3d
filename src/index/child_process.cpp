#include "index/child_process.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <algorithm>

#include "index/pdf_worker_loop.h"

#if defined(Q_OS_LINUX)
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#endif
#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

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

void endWithProgram(QProcess& process, std::optional<qint64> memoryLimit) {
#if defined(Q_OS_LINUX)
  const QCoreApplication* app = QCoreApplication::instance();
  const bool mainThread = app ? QThread::currentThread() == app->thread() : true;
  if (!mainThread && !memoryLimit) return;
  const pid_t parent = ::getpid();
  const rlim_t limit = memoryLimit && *memoryLimit > 0 ? rlim_t(*memoryLimit) : RLIM_INFINITY;
  // Runs in the child between fork and exec: system calls only.
  process.setChildProcessModifier([parent, mainThread, limit] {
    if (limit != RLIM_INFINITY) {
      struct rlimit data {};
      if (::getrlimit(RLIMIT_DATA, &data) == 0) {
        data.rlim_cur = data.rlim_max == RLIM_INFINITY ? limit : std::min(limit, data.rlim_max);
        ::setrlimit(RLIMIT_DATA, &data);
      }
    }
    if (!mainThread) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A logout signals every process of the session at once, and Ctrl+C
    // every process of the terminal's group: the child must not die of it
    // before the program has stopped its runs, which would take the child's
    // death for the file's fault. It ends with the program all the same.
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    // The program may have died before the request was made: then no signal
    // will come, and the child has been handed to another parent.
    if (::getppid() != parent) ::_exit(127);
  });
#else
  Q_UNUSED(process);
  Q_UNUSED(memoryLimit);
#endif
}

RecognitionShare recognitionShareFor(int cores, std::optional<qint64> physicalBytes) {
  const qint64 physical = physicalBytes && *physicalBytes > 0 ? *physicalBytes : qint64(8) << 30;
  const qint64 quarter = physical / 4;
  RecognitionShare share;
  share.turns = int(std::clamp<qint64>(quarter / RecognitionShare::kRecognitionFloor, 1, std::max(cores, 1)));
  share.memoryLimit = std::clamp(quarter / share.turns, RecognitionShare::kRecognitionFloor,
                                 std::max(pdfWorkerMemoryLimitFor(physical), RecognitionShare::kRecognitionFloor));
  return share;
}

RecognitionShare recognitionShare() { return recognitionShareFor(QThread::idealThreadCount(), physicalMemoryBytes()); }

}  // namespace cartolan
