#include "runner/end_signals.h"

#include "data/cartolan_database.h"

#include <QSocketNotifier>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace cartolan {

#if defined(Q_OS_UNIX)

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, for the handler; -1 while no object is installed.
volatile sig_atomic_t g_writeEnd = -1;
int g_readEnd = -1;
// Set once the program's close has begun, by an end signal or otherwise.
volatile sig_atomic_t g_closing = 0;

void onEndSignal(int signal) {
  // A terminal that goes may send its hang-up more than once: only a term or
  // an interrupt asks for the end now.
  if (g_closing && g_writeEnd >= 0 && signal != SIGHUP) {
    // A close is under way and the user or the session asks again: the
    // program ends now, as a kill ends it. The library stays whole (every
    // write is a transaction of its own), and the lock goes with the process.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    // Delivered as soon as this handler returns, which blocks it meanwhile.
    ::raise(signal);
    return;
  }
  g_closing = 1;
  const int saved = errno;
  // At once, not when the window's thread takes the signal: that thread may
  // be waiting for a long write beside it, which this ends.
  CartolanDatabase::cutEveryWriteBeside();
  const int fd = g_writeEnd;
  if (fd >= 0) {
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
  }
  errno = saved;
}

}  // namespace

EndSignals::EndSignals(std::function<void(int)> end, QObject* parent) : QObject(parent), m_end(std::move(end)) {
  if (g_writeEnd >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_readEnd = fds[0];
  g_writeEnd = fds[1];
  m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] { takeSignals(); });
  struct sigaction action {};
  action.sa_handler = &onEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
}

void EndSignals::takeSignals() {
  if (!m_notifier) return;
  unsigned char number = 0;
  int last = 0;
  while (::read(g_readEnd, &number, 1) == 1) last = number;
  if (last == 0 || m_ended) return;
  m_ended = true;
  if (m_end) m_end(last);
}

void EndSignals::deliverPending() { takeSignals(); }

void EndSignals::closeBegun() { g_closing = 1; }

EndSignals::~EndSignals() {
  if (!m_notifier) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndSignals) ::sigaction(signal, &action, nullptr);
  g_closing = 0;
  delete m_notifier;
  m_notifier = nullptr;
  const int writeEnd = g_writeEnd;
  g_writeEnd = -1;
  ::close(writeEnd);
  ::close(g_readEnd);
  g_readEnd = -1;
}

#else

EndSignals::EndSignals(std::function<void(int)> end, QObject* parent) : QObject(parent), m_end(std::move(end)) {}
EndSignals::~EndSignals() = default;
void EndSignals::takeSignals() {}
void EndSignals::deliverPending() {}
void EndSignals::closeBegun() {}

#endif

}  // namespace cartolan
