// A finding aid for the window benches: where the window's thread is when it
// is late. A timer on the window's thread beats every 10 ms; a watcher thread
// that sees no beat for 80 ms stops the window's thread with a signal whose
// handler writes its stack (raw frames, as backtrace_symbols_fd writes them)
// to a file, and again every 60 ms while the stall lasts. Each sample is
// headed by the stall's number and how long the thread has been still; the
// process's maps close the file. A sample whose innermost frames are in
// poll() is of a thread that was woken but given no core.
// scripts/window-stacks turns the file into counted, named stacks.
//
// Only for benches: it changes nothing of what they measure but the few
// microseconds each sample takes.
#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace cartolan::bench {

class WindowStacks {
 public:
  // Starts watching the calling thread (the window's); samples go to `path`.
  explicit WindowStacks(const char* path) {
    s_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (s_fd < 0) return;
    void* warm[4];
    backtrace(warm, 4);  // loads the unwinder now, not inside the handler
    s_window = pthread_self();
    struct sigaction action {};
    action.sa_handler = &WindowStacks::sample;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, nullptr);
    beat();
    m_beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_beat, &QTimer::timeout, [] { beat(); });
    m_beat.start(10);
    m_watcher = std::thread([this] { watch(); });
  }
  ~WindowStacks() {
    m_stop = true;
    if (m_watcher.joinable()) m_watcher.join();
    if (s_fd < 0) return;
    // Where each library lay, to name the frames' addresses.
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
      [[maybe_unused]] auto wrote = ::write(s_fd, "maps\n", 5);
      char buffer[65536];
      for (ssize_t n; (n = ::read(maps, buffer, sizeof buffer)) > 0;) wrote = ::write(s_fd, buffer, size_t(n));
      ::close(maps);
    }
    ::close(s_fd);
  }
  WindowStacks(const WindowStacks&) = delete;
  WindowStacks& operator=(const WindowStacks&) = delete;

 private:
  static qint64 nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  static void beat() { s_lastBeat = nowUs(); }

  static void sample(int) {
    void* frames[96];
    const int n = backtrace(frames, 96);
    backtrace_symbols_fd(frames, n, s_fd);
    static const char end[] = "--\n";
    [[maybe_unused]] const auto wrote = ::write(s_fd, end, sizeof end - 1);
    s_sampled = true;
  }

  void watch() {
    qint64 stall = 0;
    qint64 lastStallBeat = -1;
    qint64 lastSample = 0;
    const qint64 start = nowUs();
    while (!m_stop) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const qint64 now = nowUs();
      const qint64 beatAt = s_lastBeat;
      const qint64 still = now - beatAt;
      if (still < 80'000) continue;
      if (beatAt != lastStallBeat) {
        lastStallBeat = beatAt;
        ++stall;
      } else if (now - lastSample < 60'000) {
        continue;
      }
      lastSample = now;
      char head[128];
      const int size = std::snprintf(head, sizeof head, "stall %lld at %.3f s still %lld ms\n", (long long)stall,
                                     double(now - start) / 1e6, (long long)(still / 1000));
      [[maybe_unused]] const auto wrote = ::write(s_fd, head, size_t(size));
      s_sampled = false;
      pthread_kill(s_window, SIGUSR2);
      for (int i = 0; i < 400 && !s_sampled && !m_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static inline int s_fd = -1;
  static inline pthread_t s_window{};
  static inline std::atomic<qint64> s_lastBeat{0};
  static inline std::atomic<bool> s_sampled{false};
  QTimer m_beat;
  std::atomic<bool> m_stop{false};
  std::thread m_watcher;
};

}  // namespace cartolan::bench
