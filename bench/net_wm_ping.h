// What the window benchmarks need to stand where a window manager stands: a
// display of their own (Xvfb) with a real window manager on it (openbox), the
// program's window found among the screen's windows, and a pinger that sends
// it _NET_WM_PING every few milliseconds from a connection of its own, as a
// manager does, and times each answer; it also sends the manager's close
// (WM_DELETE_WINDOW). Header-only; needs xcb.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <xcb/xcb.h>

namespace cartolan::bench {

// The machine's load over the last minute, as /proc/loadavg gives it.
inline QString loadNow() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("?");
  return QString::fromLatin1(file.readAll().split(' ').value(0));
}

inline xcb_atom_t atomOf(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

inline std::optional<uint32_t> cardinalOf(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  std::optional<uint32_t> value;
  if (reply && xcb_get_property_value_length(reply) >= 4)
    value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
  std::free(reply);
  return value;
}

inline bool viewable(xcb_connection_t* x, xcb_window_t window) {
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, window), nullptr);
  const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return shown;
}

// Whether the window stands over another one (a dialog over its window).
inline bool isTransient(xcb_connection_t* x, xcb_window_t window) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      x, xcb_get_property(x, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
  const bool transient = reply && xcb_get_property_value_length(reply) >= 4 &&
                         *static_cast<const uint32_t*>(xcb_get_property_value(reply)) != XCB_WINDOW_NONE;
  std::free(reply);
  return transient;
}

// A shown window of the process `pid` among the root's children and theirs
// (the manager puts each in a frame): its main window (`dialog` false) or a
// window standing over it (`dialog` true).
inline xcb_window_t findWindow(xcb_connection_t* x, xcb_window_t root, xcb_atom_t pidAtom, qint64 pid,
                               bool dialog = false, int depth = 0) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int count = xcb_query_tree_children_length(tree);
  xcb_window_t found = XCB_WINDOW_NONE;
  for (int i = 0; i < count && found == XCB_WINDOW_NONE; ++i) {
    const std::optional<uint32_t> owner = cardinalOf(x, children[i], pidAtom);
    if (owner && qint64(*owner) == pid && viewable(x, children[i]) && isTransient(x, children[i]) == dialog)
      found = children[i];
    else if (depth < 2)
      found = findWindow(x, children[i], pidAtom, pid, dialog, depth + 1);
  }
  std::free(tree);
  return found;
}

// One ping and its answer, in milliseconds of the pinger's clock.
struct PingAnswer {
  double sentMs = 0;
  double waitedMs = 0;
};

// Pings one window every `intervalMs` on a connection of its own, as a
// window manager does, and times each answer; sends no ping at all when
// `intervalMs` is 0 (its closes still go). The window's toolkit answers
// on its own thread, to the root window, for the root's listeners.
class Pinger {
 public:
  Pinger(const QByteArray& display, xcb_window_t window, int intervalMs, double lateMs = 100)
      : m_window(window), m_interval(intervalMs), m_lateMs(lateMs) {
    m_x = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(m_x)) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_x)).data->root;
    // (The toolkit sends its answer to the root's structure listeners.)
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_x, m_root, XCB_CW_EVENT_MASK, &mask);
    m_protocols = atomOf(m_x, "WM_PROTOCOLS");
    m_ping = atomOf(m_x, "_NET_WM_PING");
    m_delete = atomOf(m_x, "WM_DELETE_WINDOW");
    m_netClose = atomOf(m_x, "_NET_CLOSE_WINDOW");
    xcb_flush(m_x);
    m_clock.start();
    m_connected = true;
    m_thread = std::thread([this] { run(); });
  }
  ~Pinger() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    xcb_disconnect(m_x);
  }
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  bool connected() const { return m_connected; }

  // Sends the close a window manager sends when the user closes the window;
  // the answers are timed only until then (a program that ends answers none).
  void close() {
    m_timing = false;
    m_closeAsked = true;
  }
  // The close a taskbar or `wmctrl -c` asks of the window manager
  // (_NET_CLOSE_WINDOW to the root), which the manager then sends the window
  // as its own WM_DELETE_WINDOW, as when the user clicks the close button.
  void closeThroughManager() {
    m_timing = false;
    m_managerCloseAsked = true;
  }
  // The longest wait so far, counting the pings still waiting, while timed.
  qint64 latestAnswerMs() const { return qint64(m_latest.load()); }
  double longestMs() const { return m_latest.load(); }
  int unanswered() const { return m_unanswered; }
  qint64 answered() const { return m_answered; }
  // The answers later than `lateMs` since the last call, in order.
  std::vector<PingAnswer> takeLate() {
    const std::lock_guard lock(m_lateMutex);
    std::vector<PingAnswer> late(m_late.begin(), m_late.end());
    m_late.clear();
    return late;
  }
  // Sends no more pings and waits up to `waitMs` for the answers to those
  // sent; false when some stay unanswered.
  bool settle(int waitMs) {
    m_sending = false;
    QElapsedTimer waited;
    waited.start();
    while (m_unanswered > 0 && waited.elapsed() < waitMs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return m_unanswered == 0;
  }

 private:
  double now() const { return double(m_clock.nsecsElapsed()) / 1e6; }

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

  void askManagerToClose() {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = m_window;
    message.type = m_netClose;
    message.data.data32[0] = XCB_CURRENT_TIME;
    message.data.data32[1] = 2;  // from a pager or taskbar, as the user's own
    xcb_send_event(m_x, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(m_x);
  }

  void run() {
    double next = 0;
    std::vector<std::pair<uint32_t, double>> waiting;  // stamp, sent at
    uint32_t stamp = 1;
    while (!m_stop) {
      if (m_closeAsked.exchange(false)) send(m_delete, XCB_CURRENT_TIME);
      if (m_managerCloseAsked.exchange(false)) askManagerToClose();
      if (m_sending && now() >= next) {
        const double at = now();
        send(m_ping, stamp);
        waiting.emplace_back(stamp++, at);
        next = at + m_interval;
      }
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_x)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
          const auto* reply = reinterpret_cast<const xcb_client_message_event_t*>(event);
          if (reply->type == m_protocols && reply->data.data32[0] == m_ping) {
            const uint32_t answered = reply->data.data32[1];
            const auto it = std::find_if(waiting.begin(), waiting.end(),
                                         [answered](const auto& w) { return w.first == answered; });
            if (it != waiting.end()) {
              // The answers come in the order of the pings: the earlier
              // ones are answered by now too.
              const double at = now();
              for (auto w = waiting.begin(); w != it + 1; ++w) {
                const double waited = at - w->second;
                if (m_timing) m_latest = std::max(m_latest.load(), waited);
                ++m_answered;
                if (m_timing && waited > m_lateMs) {
                  const std::lock_guard lock(m_lateMutex);
                  m_late.push_back(PingAnswer{w->second, waited});
                }
              }
              waiting.erase(waiting.begin(), it + 1);
            }
          }
        }
        std::free(event);
      }
      if (m_timing)
        for (const auto& w : waiting) m_latest = std::max(m_latest.load(), now() - w.second);
      m_unanswered = int(waiting.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  xcb_connection_t* m_x = nullptr;
  xcb_window_t m_root = 0;
  xcb_window_t m_window;
  int m_interval;
  double m_lateMs;
  xcb_atom_t m_protocols = 0, m_ping = 0, m_delete = 0, m_netClose = 0;
  QElapsedTimer m_clock;
  bool m_connected = false;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_sending{m_interval > 0};
  std::atomic<bool> m_closeAsked{false};
  std::atomic<bool> m_managerCloseAsked{false};
  std::atomic<bool> m_timing{true};
  std::atomic<double> m_latest{0};
  std::atomic<int> m_unanswered{0};
  std::atomic<qint64> m_answered{0};
  std::mutex m_lateMutex;
  std::deque<PingAnswer> m_late;
  std::thread m_thread;
};

// A display of its own with a window manager on it; stopped with it.
struct ManagedDisplay {
  QProcess server;
  QProcess manager;
  QByteArray name;

  // Logs go to `folder`.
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
    if (xcb_connection_has_error(x)) {
      xcb_disconnect(x);
      return false;
    }
    const xcb_atom_t selection = atomOf(x, "WM_S0");
    bool owned = false;
    for (int i = 0; i < 400 && !owned; ++i) {
      xcb_get_selection_owner_reply_t* reply =
          xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, selection), nullptr);
      owned = reply && reply->owner != XCB_WINDOW_NONE;
      std::free(reply);
      if (!owned) QThread::msleep(50);
    }
    xcb_disconnect(x);
    return owned;
  }

  ~ManagedDisplay() {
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

}  // namespace cartolan::bench
