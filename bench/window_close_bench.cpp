// Whether a window manager's close is acted on at once, on a busy machine.
//
// The bench starts its own display (Xvfb) with a real window manager
// (openbox) and, beside them, twice as many busy processes as the computer
// has cores. Each round starts the real program (the build users run) on a
// fresh copy of a surveyed library that it reads as it starts (e-books,
// office files, a scan, a dense PDF), finds its window, and from then on
// pings it every 50 ms with _NET_WM_PING, as a window manager does, noting
// how late each answer comes. At the round's moment (from half a second to
// several seconds after the window came, at a different point of the read
// each round) it sends the window WM_DELETE_WINDOW, once, as the manager does
// when the user closes it, and measures the time until the program has
// ended. A close that is not acted on leaves the program running: the round
// waits up to a minute, then ends it.
//
// Prints each round (its moment, what was in flight, the time to end, the
// latest ping answer, the machine's load) and on its last line the slowest
// end, its ratio to 5 s and "ok" or "over"; exits non-zero when over, or when
// a round could not be made.
// Flags: --rounds N (20), --busy N (2 × cores), --ping-ms N (50),
// --keep (the work folder stays; its path is printed).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "../tests/support/in_flight_library.h"
#include "data/index_location.h"
#include "program_round.h"

namespace {

using namespace cartolan;

constexpr qint64 kTargetMs = 5000;

QString loadNow() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  return QString::fromLatin1(file.readAll().split(' ').value(0));
}

// Busy loops, each in a process of its own, ended with this program.
std::vector<pid_t> startBusy(int count) {
  std::vector<pid_t> busy;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) busy.push_back(pid);
  }
  return busy;
}

xcb_atom_t atomOf(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

std::optional<uint32_t> cardinalOf(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  std::optional<uint32_t> value;
  if (reply && xcb_get_property_value_length(reply) >= 4)
    value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return value;
}

bool viewable(xcb_connection_t* x, xcb_window_t window) {
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr);
  const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return shown;
}

// The program's shown top-level window: the window with its process id among
// the root's children and theirs (the manager puts each in a frame).
xcb_window_t findWindow(xcb_connection_t* x, xcb_window_t root, xcb_atom_t pidAtom, qint64 pid, int depth = 0) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  xcb_window_t found = XCB_WINDOW_NONE;
  for (int i = 0; i < count && found == XCB_WINDOW_NONE; ++i) {
    const std::optional<uint32_t> owner = cardinalOf(x, children[i], pidAtom);
    if (owner && qint64(*owner) == pid && viewable(x, children[i])) found = children[i];
    else if (depth < 2) found = findWindow(x, children[i], pidAtom, pid, depth + 1);
  }
  std::free(tree);
  return found;
}

// Pings one window every `intervalMs` on a connection of its own, as a
// window manager does, and notes the latest answer.
class Pinger {
 public:
  Pinger(const QByteArray& display, xcb_window_t window, int intervalMs)
      : m_window(window), m_interval(intervalMs) {
    m_x = xcb_connect(display.constData(), nullptr);
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    // The answers go to the root window, for its structure's listeners.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &mask);
    m_protocols = atomOf(m_x, "WM_PROTOCOLS");
    m_ping = atomOf(m_x, "_NET_WM_PING");
    m_delete = atomOf(m_x, "WM_DELETE_WINDOW");
    xcb_flush(m_x);
    m_clock.start();
    m_thread = std::thread([this] { run(); });
  }
  ~Pinger() {
    m_stop = true;
    m_thread.join();
    xcb_disconnect(m_x);
  }

  // Sends the close a window manager sends when the user closes the window;
  // the answers are timed only until then (a program that ends answers none).
  void close() {
    m_timing = false;
    m_closeAsked = true;
  }
  qint64 latestAnswerMs() const { return m_latest; }
  int unanswered() const { return m_unanswered; }

 private:
  void send(xcb_atom_t protocol, uint32_t stamp) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_window;
    message.type = m_protocols;
    message.data.data32[0] = protocol;
    message.data.data32[1] = stamp;
    message.data.data32[2] = m_window;
    xcb_send_event(m_x, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_x);
  }

  void run() {
    qint64 next = 0;
    std::vector<std::pair<uint32_t, qint64>> waiting;  // stamp, sent at
    uint32_t stamp = 1;
    while (!m_stop) {
      const qint64 now = m_clock.elapsed();
      if (m_closeAsked.exchange(false)) send(m_delete, XCB_CURRENT_TIME);
      if (now >= next) {
        send(m_ping, stamp);
        waiting.emplace_back(stamp++, now);
        next = now + m_interval;
      }
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_x)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
          const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event);
          if (reply->type == m_protocols && reply->data.data32[0] == m_ping) {
            const uint32_t answered = reply->data.data32[1];
            const auto it = std::find_if(waiting.begin(), waiting.end(),
                                         [answered](const auto& w) { return w.first == answered; });
            if (it != waiting.end()) {
              if (m_timing) m_latest = std::max(m_latest.load(), m_clock.elapsed() - it->second);
              waiting.erase(waiting.begin(), it + 1);
            }
          }
        }
        std::free(event);
      }
      if (m_timing)
        for (const auto& w : waiting) m_latest = std::max(m_latest.load(), m_clock.elapsed() - w.second);
      m_unanswered = int(waiting.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  xcb_connection_t* m_x = nullptr;
  xcb_window_t m_root = 0;
  xcb_window_t m_window;
  int m_interval;
  xcb_atom_t m_protocols = 0, m_ping = 0, m_delete = 0;
  QElapsedTimer m_clock;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_closeAsked{false};
  std::atomic<bool> m_timing{true};
  std::atomic<qint64> m_latest{0};
  std::atomic<int> m_unanswered{0};
  std::thread m_thread;
};

// A display of its own with a window manager on it; stopped with the bench.
struct Display {
  QProcess server;
  QProcess manager;
  QByteArray name;

  bool start(const QString& folder) {
    for (int n = 90; n < 140 && name.isEmpty(); ++n) {
      if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
          QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
        continue;
      server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      server.setStandardOutputFile(folder + QStringLiteral("/xvfb.log"));
      server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
      server.start(QStringLiteral("Xvfb"), {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp")});
      if (!server.waitForStarted(10000)) return false;
      for (int i = 0; i < 200 && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++i) QThread::msleep(50);
      if (server.state() == QProcess::Running && QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
        name = QByteArrayLiteral(":") + QByteArray::number(n);
      else
        server.kill(), server.waitForFinished();
    }
    if (name.isEmpty()) return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(name));
    manager.setProcessEnvironment(environment);
    manager.setStandardOutputFile(folder + QStringLiteral("/openbox.log"));
    manager.setStandardErrorFile(folder + QStringLiteral("/openbox.log"));
    manager.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    if (!manager.waitForStarted(10000)) return false;
    // The manager has taken the screen once it owns its selection.
    xcb_connection_t* x = xcb_connect(name.constData(), nullptr);
    if (xcb_connection_has_error(x)) return false;
    const xcb_atom_t selection = atomOf(x, "WM_S0");
    bool owned = false;
    for (int i = 0; i < 400 && !owned; ++i) {
      xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr);
      owned = reply && reply->owner != XCB_WINDOW_NONE;
      std::free(reply);
      if (!owned) QThread::msleep(50);
    }
    xcb_disconnect(x);
    return owned;
  }

  ~Display() {
    // Ended as asked, the server takes its socket and lock file with it.
    for (QProcess* p : {&manager, &server}) {
      if (p->state() == QProcess::NotRunning) continue;
      p->terminate();
      if (p->waitForFinished(10000)) continue;
      p->kill();
      p->waitForFinished(10000);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Cartolan"));
  QCoreApplication::setOrganizationName(QStringLiteral("Cartolan"));
  const QStringList args = app.arguments();
  const auto number = [&args](const char* flag, qint64 fallback) {
    const qsizetype at = args.indexOf(QLatin1String(flag));
    return at >= 0 && at + 1 < args.size() ? args[at + 1].toLongLong() : fallback;
  };
  const int rounds = int(number("--rounds", 20));
  const int busyCount = int(number("--busy", 2 * QThread::idealThreadCount()));
  const int pingMs = int(number("--ping-ms", 50));

  QTemporaryDir work;
  work.setAutoRemove(!args.contains(QStringLiteral("--keep")));
  if (!work.isValid()) return 1;
  if (!work.autoRemove()) std::printf("work folder: %s\n", qPrintable(work.path()));

  // A library the program reads as it starts: big e-books and office files,
  // a scan and a dense PDF, as a user's first folder may hold.
  const QString root = work.filePath(QStringLiteral("Library"));
  QDir().mkpath(root);
  test::InFlightSizes sizes;
  sizes.books = 2;
  sizes.documents = 1;
  sizes.charsPerFile = 3000000;
  sizes.scans = 1;
  sizes.densePages = 600;
  if (test::makeInFlightLibrary(root, sizes).isEmpty()) {
    std::printf("could not make the library\n");
    return 1;
  }
  const QString model = work.filePath(QStringLiteral("model.db"));
  try {
    test::surveyInFlightLibrary(model, root);
  } catch (const std::exception& e) {
    std::printf("could not survey the library: %s\n", e.what());
    return 1;
  }

  Display display;
  if (!display.start(work.path())) {
    std::printf("could not start a display with a window manager (Xvfb and openbox)\n");
    return 1;
  }
  const std::vector<pid_t> busy = startBusy(busyCount);
  std::printf("display %s, openbox, %d busy processes on %d cores, pings every %d ms\n", display.name.constData(),
              int(busy.size()), QThread::idealThreadCount(), pingMs);
  std::fflush(stdout);
  xcb_connection_t* x = xcb_connect(display.name.constData(), nullptr);
  const xcb_window_t xroot = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const xcb_atom_t pidAtom = atomOf(x, "_NET_WM_PID");

  qint64 slowest = 0;
  int over = 0;
  int ran = 0;
  bool broken = false;
  for (int round = 0; round < rounds && !broken; ++round) {
    const QString folder = work.filePath(QStringLiteral("round%1").arg(round));
    std::optional<QProcessEnvironment> prepared = bench::programRound(folder, model);
    if (!prepared) return 1;
    const QString library = IndexLocation::standard().current();
    QProcess program;
    QProcessEnvironment& environment = *prepared;
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(folder + "/program.log");
    program.setStandardErrorFile(folder + "/program.log", QIODevice::Append);
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    program.start(QStringLiteral(CARTOLAN_EXE), {});
    if (!program.waitForStarted(30000)) {
      std::printf("the program did not start\n");
      return 1;
    }
    xcb_window_t window = XCB_WINDOW_NONE;
    QElapsedTimer waiting;
    waiting.start();
    while (window == XCB_WINDOW_NONE && program.state() != QProcess::NotRunning && waiting.elapsed() < 120000) {
      window = findWindow(x, xroot, pidAtom, program.processId());
      if (window == XCB_WINDOW_NONE) program.waitForFinished(50);
    }
    if (window == XCB_WINDOW_NONE) {
      std::printf("round %d: the program's window did not come (see %s/program.log)\n", round, qPrintable(folder));
      broken = true;
      break;
    }
    // The round's moment: from half a second to six after the window came.
    const qint64 momentMs = 500 + (qint64(round) * 1379) % 5500;
    std::optional<Pinger> pinger;
    pinger.emplace(display.name, window, pingMs);
    program.waitForFinished(int(momentMs));
    if (program.state() == QProcess::NotRunning) {
      std::printf("round %d: the program ended by itself (see %s/program.log)\n", round, qPrintable(folder));
      broken = true;
      break;
    }
    const test::BigReads reads = test::bigReadsOf(library);
    const QString load = loadNow();
    QElapsedTimer closing;
    closing.start();
    pinger->close();
    while (program.state() != QProcess::NotRunning && closing.elapsed() < 60000) program.waitForFinished(5);
    const qint64 endMs = closing.elapsed();
    const bool ended = program.state() == QProcess::NotRunning;
    const bool stillShown = !ended && viewable(x, window);
    const qint64 latest = pinger->latestAnswerMs();
    pinger.reset();
    if (!ended) {
      program.kill();
      program.waitForFinished();
    }
    ++ran;
    slowest = std::max(slowest, endMs);
    if (endMs > kTargetMs) ++over;
    std::printf("round %d: closed %lld ms after the window came (%lld of the big files stored); %s in %lld ms%s;"
                " latest ping answer before it %lld ms; load %s\n",
                round, static_cast<long long>(momentMs), static_cast<long long>(reads.done),
                ended ? "ended" : "still running", static_cast<long long>(endMs),
                stillShown ? ", its window still shown: the close was not acted on" : "",
                static_cast<long long>(latest), qPrintable(load));
    std::fflush(stdout);
  }
  xcb_disconnect(x);
  for (const pid_t pid : busy) ::kill(pid, SIGKILL);
  for (const pid_t pid : busy) ::waitpid(pid, nullptr, 0);
  const bool failed = broken || ran < rounds || over > 0;
  std::printf("window_close: slowest end %lld ms of %d closes, ratio %.2f to %lld ms, %d over, load %s %s\n",
              static_cast<long long>(slowest), ran, double(slowest) / double(kTargetMs),
              static_cast<long long>(kTargetMs), over, qPrintable(loadNow()), failed ? "over" : "ok");
  return failed ? 1 : 0;
}
