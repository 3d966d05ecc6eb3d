// Whether a window manager's close is acted on at once, on a busy machine.
//
// The bench starts its own display (Xvfb) with a real window manager
// (openbox) and, beside them, twice as many busy processes as the computer
// has cores. Each round starts the program on a fresh copy of a surveyed
// library that it reads as it starts (e-books, office files, a scan, a dense
// PDF), finds its window, and from then on pings it every 50 ms with
// _NET_WM_PING, as a window manager does, noting how late each answer comes.
// At the round's moment (from half a second to several seconds after the
// window came, at a different point of the read each round) it sends the
// window WM_DELETE_WINDOW, once, as the manager does when the user closes it,
// and measures the time until the program has ended. A close that is not
// acted on leaves the program running: the round waits up to a minute, then
// ends it.
//
// Every other round the folder picker is open over the window when the close
// comes, as after a click on "+  Add folder": a dialog modal over the window
// is where the toolkit once dropped the manager's close. Those rounds run
// the program's own start (runProgram with the program's parts, this bench
// with --program) that clicks "+  Add folder" in File handling once the
// window is shown; the other rounds run the real program (the build users
// run).
//
// Prints each round (its moment, whether the picker was open, what was in
// flight, the time to end, the latest ping answer, the machine's load) and
// on its last line the slowest end, its ratio to 5 s and "ok" or "over";
// exits non-zero when over, or when a round could not be made.
// Flags: --rounds N (20), --busy N (2 × cores), --ping-ms N (50),
// --keep (the work folder stays; its path is printed), --no-dialog (no round
// opens the picker).
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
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
#include "app.h"
#include "data/index_location.h"
#include "diagnostics/program_log.h"
#include "net_wm_ping.h"
#include "program_round.h"
#include "ui/shell/cartolan_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"

namespace {

using namespace cartolan;
using namespace cartolan::bench;

constexpr qint64 kTargetMs = 5000;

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

// The program's own start, as the real program makes it, on the library of
// this process's environment; once the window is shown, File handling's
// "+  Add folder" is clicked, which opens the folder picker over the window.
int runProgramWithPicker(int argc, char** argv) {
  installProgramLog();
  QApplication app(argc, argv);
  prepareApplication();
  return runProgram(programParts(), [](CartolanApp& cartolan) {
    QObject::connect(&cartolan, &CartolanApp::settled, &cartolan, [&cartolan] {
      if (!cartolan.shell()) return;
      cartolan.shell()->showView(ShellView::setup);
      // Clicked once it shows, as a user clicks it.
      auto* looking = new QTimer(&cartolan);
      QObject::connect(looking, &QTimer::timeout, &cartolan, [&cartolan, looking] {
        for (QPushButton* button : cartolan.window().findChildren<QPushButton*>()) {
          if (button->isVisible() && button->isEnabled() && button->text() == QStringLiteral("+  Add folder")) {
            looking->stop();
            looking->deleteLater();
            button->click();
            return;
          }
        }
      });
      looking->start(50);
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && QByteArray(argv[1]) == "--program") return runProgramWithPicker(argc, argv);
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
  const bool dialogs = !args.contains(QStringLiteral("--no-dialog"));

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

  ManagedDisplay display;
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
    const bool dialog = dialogs && round % 2 == 1;
    if (dialog)
      program.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--program")});
    else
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
    std::optional<Pinger> pinger;
    pinger.emplace(display.name, window, pingMs);
    if (dialog) {
      // The round's moments count from the picker's coming.
      waiting.restart();
      while (findWindow(x, xroot, pidAtom, program.processId(), true) == XCB_WINDOW_NONE &&
             program.state() != QProcess::NotRunning && waiting.elapsed() < 120000)
        program.waitForFinished(50);
      if (findWindow(x, xroot, pidAtom, program.processId(), true) == XCB_WINDOW_NONE) {
        std::printf("round %d: the folder picker did not come (see %s/program.log)\n", round, qPrintable(folder));
        broken = true;
        break;
      }
    }
    // The round's moment: from half a second to six after the window came.
    const qint64 momentMs = 500 + (qint64(round) * 1379) % 5500;
    program.waitForFinished(int(momentMs));
    if (program.state() == QProcess::NotRunning) {
      std::printf("round %d: the program ended by itself (see %s/program.log)\n", round, qPrintable(folder));
      broken = true;
      break;
    }
    const test::BigReads reads = test::bigReadsOf(library);
    const QString load = loadNow();
    const bool dialogOpen = findWindow(x, xroot, pidAtom, program.processId(), true) != XCB_WINDOW_NONE;
    if (dialog && !dialogOpen) {
      std::printf("round %d: the folder picker went before the close (see %s/program.log)\n", round,
                  qPrintable(folder));
      broken = true;
      break;
    }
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
    std::printf("round %d: closed %lld ms after the %s came (%lld of the big files stored); %s in %lld ms%s;"
                " latest ping answer before it %lld ms; load %s\n",
                round, static_cast<long long>(momentMs),
                dialogOpen ? "folder picker over the window" : "window", static_cast<long long>(reads.done),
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
