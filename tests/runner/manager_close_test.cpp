// A window manager's close (WM_DELETE_WINDOW, sent as a manager sends it) ends
// the program the first time, also while a dialog of its own (the folder
// picker's kind, modal over the window) is open and while the manager pings
// the window. The program is this test binary run as a child, through the
// program's own start (runProgram), on a display of the test's own (Xvfb).
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/prctl.h>
#include <signal.h>

#include "app.h"
#include "data/index_location.h"
#include "index/process_end.h"
#include "support/quiet_app_parts.h"
#include "ui/shell/cartolan_app.h"
#include "ui/shell/main_window.h"

#if defined(CARTOLAN_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace cartolan {
namespace {

constexpr const char* kFolderVariable = "CARTOLAN_MANAGER_CLOSE_TEST_FOLDER";
constexpr const char* kDialogVariable = "CARTOLAN_MANAGER_CLOSE_TEST_DIALOG";

// The program on a library of its own; with the dialog variable set, a
// dialog modal over the window is open once the window is shown.
TEST(ManagerCloseChild, DISABLED_RunsUntilClosed) {
  const QString folder = qEnvironmentVariable(kFolderVariable);
  if (folder.isEmpty()) GTEST_SKIP() << "run by the tests that close the program";
  CartolanAppParts parts = test::quietAppParts(IndexLocation(folder + QStringLiteral("/support")));
  const bool dialog = qEnvironmentVariableIsSet(kDialogVariable);
  const int code = runProgram(std::move(parts), [dialog](CartolanApp& app) {
    QObject::connect(&app, &CartolanApp::settled, &app, [&app, dialog] {
      if (dialog) {
        auto* shown = new QDialog(&app.window());
        shown->setWindowTitle(QStringLiteral("Choose a folder"));
        shown->resize(300, 200);
        shown->open();
      }
      // Said once the window and its dialog had their turn to be shown.
      QTimer::singleShot(500, &app, [] {
        std::printf("the window is up\n");
        std::fflush(stdout);
      });
    });
  });
  std::printf("the program ended with %d\n", code);
  endProcessNow(code);
}

#if defined(CARTOLAN_HAVE_XCB)

xcb_atom_t atomOf(xcb_connection_t* x, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// The child's top-level window titled "Cartolan": its process id and name
// are on it.
xcb_window_t programWindow(xcb_connection_t* x, qint64 pid) {
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const xcb_atom_t pidAtom = atomOf(x, "_NET_WM_PID");
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr);
  if (!tree) return XCB_WINDOW_NONE;
  xcb_window_t found = XCB_WINDOW_NONE;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
    xcb_get_property_reply_t* owner =
        xcb_get_property_reply(x, xcb_get_property(x, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    const bool ours = owner && xcb_get_property_value_length(owner) >= 4 &&
                      qint64(*static_cast<const uint32_t*>(xcb_get_property_value(owner))) == pid;
    std::free(owner);
    if (!ours) continue;
    xcb_get_property_reply_t* name =
        xcb_get_property_reply(x, xcb_get_property(x, 0, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 64), nullptr);
    const QByteArray title = name ? QByteArray(static_cast<const char*>(xcb_get_property_value(name)),
                                               xcb_get_property_value_length(name))
                                  : QByteArray();
    std::free(name);
    if (title == "Cartolan") found = children[i];
  }
  std::free(tree);
  return found;
}

void sendProtocol(xcb_connection_t* x, xcb_window_t window, const char* protocol, uint32_t stamp) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = atomOf(x, "WM_PROTOCOLS");
  message.data.data32[0] = atomOf(x, protocol);
  message.data.data32[1] = stamp;
  message.data.data32[2] = window;
  xcb_send_event(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(x);
}

// A display of the test's own, gone with the test.
struct Display {
  QProcess server;
  QByteArray name;

  bool start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (program.isEmpty()) return false;
    for (int n = 150 + int(QCoreApplication::applicationPid() % 50); n < 260 && name.isEmpty(); ++n) {
      if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) ||
          QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
        continue;
      server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
      server.setProcessChannelMode(QProcess::ForwardedChannels);
      server.start(program, {QStringLiteral(":%1").arg(n), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
      if (!server.waitForStarted(30000)) return false;
      // Limits far above a start on a busy machine.
      for (int i = 0; i < 1200 && server.state() == QProcess::Running &&
                      !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n));
           ++i)
        QThread::msleep(50);
      if (server.state() == QProcess::Running) name = ":" + QByteArray::number(n);
    }
    return !name.isEmpty();
  }
  ~Display() {
    if (server.state() == QProcess::NotRunning) return;
    // Ended as asked, the server takes its socket and lock file with it.
    server.terminate();
    if (server.waitForFinished(30000)) return;
    server.kill();
    server.waitForFinished(30000);
  }
};

TEST(ManagerClose, TheFirstCloseEndsTheProgramWithADialogOpenOrNot) {
  Display display;
  if (!display.start()) GTEST_SKIP() << "no Xvfb to show the program on";
  xcb_connection_t* x = xcb_connect(display.name.constData(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(x));
  for (const bool dialog : {false, true}) {
    SCOPED_TRACE(dialog ? "a dialog open over the window" : "the window alone");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kFolderVariable), dir.path());
    if (dialog) environment.insert(QString::fromLatin1(kDialogVariable), QStringLiteral("1"));
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString runtime = dir.filePath(QStringLiteral("run"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--gtest_also_run_disabled_tests"),
                   QStringLiteral("--gtest_filter=ManagerCloseChild.DISABLED_RunsUntilClosed")});
    ASSERT_TRUE(program.waitForStarted(120000));
    QByteArray output;
    for (int i = 0; i < 3000 && !output.contains("the window is up") && program.state() != QProcess::NotRunning; ++i) {
      program.waitForReadyRead(100);
      output += program.readAll();
    }
    ASSERT_TRUE(output.contains("the window is up")) << output.toStdString();
    const xcb_window_t window = programWindow(x, program.processId());
    ASSERT_NE(window, xcb_window_t(XCB_WINDOW_NONE)) << output.toStdString();

    // Pinged as a manager pings, then closed once.
    uint32_t stamp = 1;
    for (int i = 0; i < 10; ++i, QThread::msleep(50)) sendProtocol(x, window, "_NET_WM_PING", stamp++);
    sendProtocol(x, window, "WM_DELETE_WINDOW", stamp++);
    // A limit far above a close on a busy machine; the pings go on meanwhile.
    QElapsedTimer waiting;
    waiting.start();
    while (program.state() != QProcess::NotRunning && waiting.elapsed() < 120000) {
      sendProtocol(x, window, "_NET_WM_PING", stamp++);
      program.waitForFinished(50);
    }
    output += program.readAll();
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(30000);
      FAIL() << "the close was not acted on\n" << output.toStdString();
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_TRUE(output.contains("the program ended with 0")) << output.toStdString();
  }
  xcb_disconnect(x);
}

#endif

}  // namespace
}  // namespace cartolan
