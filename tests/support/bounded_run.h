// Runs a piece of a test in a child process whose address space may grow only
// so far, and measures how much memory it took at its peak. A reader that
// would take gigabytes then fails in the child (which cannot take the machine
// down with it) instead of in the test run, and a reader that stays small
// shows by how much.
//
// The peak is the growth of the child's heap: under AddressSanitizer the live
// bytes counted by its allocation hooks (freed memory waits in its quarantine,
// so resident memory would count it too), otherwise the growth of the peak
// resident size (VmHWM), reset when the child starts.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace cartolan::test {

struct BoundedRun {
  bool finished = false;       // the child ran the body to its end
  qint64 peakGrowthBytes = 0;  // the heap's growth at its highest
  std::string failure;         // what the body reported, or why the child died
};

namespace bounded_detail {

// A line of /proc/self/status (or of another process's status file), in KiB;
// -1 when missing.
inline qint64 statusKiB(const char* key, const QString& path = QStringLiteral("/proc/self/status")) {
  QFile status(path);
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').first().toLongLong();
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
inline std::atomic<qint64> live{0};
inline std::atomic<qint64> peak{0};
inline void onMalloc(const volatile void*, size_t size) {
  const qint64 now = live.fetch_add(qint64(size)) + qint64(size);
  qint64 seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
inline void onFree(const volatile void* p) { live.fetch_sub(qint64(__sanitizer_get_allocated_size(p))); }
// Once per process: a child forked after it keeps the hooks it inherits.
inline void installHooks() {
  static const bool installed = [] {
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return true;
  }();
  (void)installed;
}
#endif

}  // namespace bounded_detail

// The bytes this process's heap holds for live allocations: under
// AddressSanitizer what its allocator counts as in use (freed memory waiting in
// its quarantine is not), otherwise what malloc counts as in use.
inline qint64 heapInUseBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return qint64(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return qint64(info.uordblks + info.hblkhd);
#endif
}

// The resident size of process `pid` in bytes; -1 when it cannot be read.
inline qint64 residentBytesOf(qint64 pid) {
  const qint64 kib = bounded_detail::statusKiB("VmRSS:", QStringLiteral("/proc/%1/status").arg(pid));
  return kib < 0 ? -1 : kib * 1024;
}

// Runs `body` in a forked child whose address space may grow by at most
// `addressSpaceBytes`. The body runs alone in the child (no other thread is
// there: it must not use thread pools or an event loop) and returns an empty
// text when it is content, otherwise what went wrong.
inline BoundedRun runBounded(qint64 addressSpaceBytes, const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {false, 0, "no pipe"};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return {false, 0, "no fork"};
  if (pid == 0) {
    close(fds[0]);
    const qint64 vmSize = bounded_detail::statusKiB("VmSize:") * 1024;
    const rlimit limit{rlim_t(vmSize + addressSpaceBytes), rlim_t(vmSize + addressSpaceBytes)};
    setrlimit(RLIMIT_AS, &limit);
#if defined(__SANITIZE_ADDRESS__)
    bounded_detail::installHooks();
    const qint64 start = bounded_detail::live.load();
    bounded_detail::peak.store(start);
    const std::string failure = body();
    const qint64 growth = bounded_detail::peak.load() - start;
#else
    {
      QFile clear(QStringLiteral("/proc/self/clear_refs"));
      if (clear.open(QIODevice::WriteOnly)) clear.write("5");  // the peak resident size starts again from here
    }
    const qint64 before = bounded_detail::statusKiB("VmRSS:");
    const std::string failure = body();
    const qint64 growth = (bounded_detail::statusKiB("VmHWM:") - before) * 1024;
#endif
    const std::string report = std::to_string(growth) + "\n" + failure;
    ssize_t written = write(fds[1], report.data(), report.size());
    (void)written;
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, size_t(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  BoundedRun run;
  const size_t newline = report.find('\n');
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || newline == std::string::npos) {
    run.failure = "the child did not finish (out of its address space, or crashed): status " + std::to_string(status);
    return run;
  }
  run.finished = true;
  run.peakGrowthBytes = std::stoll(report.substr(0, newline));
  run.failure = report.substr(newline + 1);
  return run;
}

// Measures, in this process, how far the heap grows from construction on, the
// same way runBounded does: for code that needs the event loop and its
// threads (network replies), which cannot run in a forked child. Every
// thread's allocations count, so a test measures one thing at a time.
class HeapGrowth {
 public:
  HeapGrowth() {
#if defined(__SANITIZE_ADDRESS__)
    bounded_detail::installHooks();
    m_start = bounded_detail::live.load();
    bounded_detail::peak.store(m_start);
#else
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    m_start = bounded_detail::statusKiB("VmRSS:") * 1024;
#endif
  }

  // The growth at its highest so far.
  qint64 peakBytes() const {
#if defined(__SANITIZE_ADDRESS__)
    return bounded_detail::peak.load() - m_start;
#else
    return bounded_detail::statusKiB("VmHWM:") * 1024 - m_start;
#endif
  }

 private:
  qint64 m_start = 0;
};

}  // namespace cartolan::test
