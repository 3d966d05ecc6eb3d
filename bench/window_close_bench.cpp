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
// acted on leaves the program running with its window shown: after 15 s the
// round sends a second close, as a user clicks again, says whether that one
// ended it, and ends the program after 45 s more.
//
// With --book the library is one e-book of about 11.7 MB of text instead,
// read quickly and then in full as the program starts, and each round's close
// comes a few seconds after its full read has ended (--after-deep-ms N, 4000),
// when the run moves on and the screens settle; no round opens the picker.
//
// With --added each round is a first start on an empty library: the folder
// picker opens as below, the library's folder is chosen in it, and the close
// comes at the round's moment after the picker went, while the folder is
// looked through and read.
//
// Every other round the folder picker is open over the window when the close
// comes, as after a click on "+  Add folder": a dialog modal over the window
// is where the toolkit once dropped the manager's close. Those rounds run
// the program's own start (runProgram with the program's parts, this bench
// with --program) that clicks "+  Add folder" in File handling once the
// window is shown; the other rounds run the real program (the build users
// run).
//
// With --paused each round starts on the same library, surveyed and then
// paused by the user: the program shows it and does nothing, and the close
// comes to an idle window.
//
// With --mixed the rounds take the roads on which closes were lost, in turn:
// the program reading its library as it starts, the idle paused library, a
// first start with a folder added through the picker (the close 10 s after
// the folder was chosen), and the picker open over the window; every other
// round with the busy processes beside it, the others on a quiet machine
// (50 rounds unless --rounds says otherwise).
//
// Every round's program logs each client message it reads
// ("cartolan.close"), with its time, into its program.log; the round says
// when the close was sent, so that a close not acted on can be followed.
//
// Prints each round (its moment, whether the picker was open, what was in
// flight, the time to end, the latest ping answer, the machine's load) and
// on its last line the slowest end, its ratio to 5 s and "ok" or "over";
// a close not acted on at once (the round needed a second one) is over
// whatever the time. Exits non-zero when over, or when a round could not
// be made.
// Flags: --rounds N (20; 50 with --mixed), --busy N (2 × cores), --ping-ms N
// (50; 0 sends no pings, only the close), --keep (the work folder stays; its path is printed), --no-dialog (no
// round opens the picker), --book, --after-deep-ms N, --added, --paused,
// --mixed, --through-manager (the close is asked of the window manager,
// _NET_CLOSE_WINDOW, as a taskbar does, rather than sent to the window as the
// manager sends it).
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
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
#include "big_epub.h"
#include "data/cartolan_database.h"
#include "data/index_location.h"
#include "data/settings_repository.h"
#include "diagnostics/program_log.h"
#include "index/indexing_pipeline.h"
#include "net_wm_ping.h"
#include "program_round.h"
#include "real_prose.h"
#include "ui/shell/cartolan_app.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"

namespace {

using namespace cartolan;
using namespace cartolan::bench;

constexpr qint64 kTargetMs = 5000;
// The one e-book of --book: as big as the lateness bench's.
constexpr qsizetype kBookText = 11'700'000;
constexpr qsizetype kBookChapters = 40;

// Whether the library's e-books are all read in full (their full read done).
bool deepReadDone(const QString& libraryPath) {
  try {
    sqlite::Connection db = sqlite::Connection::open(libraryPath);
    db.setBusyTimeout(1000);
    const qint64 books = db.queryInteger("SELECT count(*) FROM file WHERE ext = 'epub'");
    const qint64 done = db.queryInteger(
        "SELECT count(*) FROM index_job j JOIN file f ON f.id = j.file_id"
        " WHERE j.pass = 'B' AND f.ext = 'epub' AND j.state = 'done'");
    return books > 0 && done == books;
  } catch (const std::exception&) {
    return false;  // the program may hold the file while it writes: asked again
  }
}

// Where the picker rounds of --added choose the folder to add.
constexpr const char* kChosenFolderVariable = "CARTOLAN_CLOSE_BENCH_CHOSEN_FOLDER";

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

void stopBusy(std::vector<pid_t>& busy) {
  for (const pid_t pid : busy) ::kill(pid, SIGKILL);
  for (const pid_t pid : busy) ::waitpid(pid, nullptr, 0);
  busy.clear();
}

// The roads a round takes to its close.
enum class Road { reading, paused, added, picker };

const char* nameOf(Road road) {
  switch (road) {
    case Road::reading: return "reading its library as it starts";
    case Road::paused: return "an idle library paused by the user";
    case Road::added: return "a first start, a folder added through the picker";
    case Road::picker: return "the picker open over the window";
  }
  return "";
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
            // With a folder named, it is chosen in the picker a second after
            // the picker came, as a user chooses one.
            const QString chosen = qEnvironmentVariable(kChosenFolderVariable);
            if (!chosen.isEmpty()) {
              auto* picking = new QTimer(&cartolan);
              QObject::connect(picking, &QTimer::timeout, &cartolan, [&cartolan, chosen, picking] {
                for (QFileDialog* picker : cartolan.window().findChildren<QFileDialog*>()) {
                  if (!picker->isVisible()) continue;
                  picking->stop();
                  picking->deleteLater();
                  QTimer::singleShot(1000, picker, [picker, chosen] {
                    picker->setDirectory(QFileInfo(chosen).path());
                    picker->selectFile(chosen);
                    static_cast<QDialog*>(picker)->accept();  // as its Choose button does
                  });
                  return;
                }
              });
              picking->start(50);
            }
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
  const bool book = args.contains(QStringLiteral("--book"));
  const bool mixed = !book && args.contains(QStringLiteral("--mixed"));
  const bool added = !book && !mixed && args.contains(QStringLiteral("--added"));
  const bool paused = !book && !mixed && !added && args.contains(QStringLiteral("--paused"));
  const bool dialogs = !book && !paused && !args.contains(QStringLiteral("--no-dialog"));
  const int rounds = int(number("--rounds", mixed ? 50 : 20));
  const int busyCount = int(number("--busy", 2 * QThread::idealThreadCount()));
  const int pingMs = int(number("--ping-ms", 50));
  const qint64 afterDeepMs = number("--after-deep-ms", 4000);
  const bool throughManager = args.contains(QStringLiteral("--through-manager"));

  QTemporaryDir work;
  work.setAutoRemove(!args.contains(QStringLiteral("--keep")));
  if (!work.isValid()) return 1;
  if (!work.autoRemove()) std::printf("work folder: %s\n", qPrintable(work.path()));

  // A library the program reads as it starts: big e-books and office files,
  // a scan and a dense PDF, as a user's first folder may hold; or one big
  // e-book alone (--book).
  const QString root = work.filePath(QStringLiteral("Library"));
  QDir().mkpath(root);
  if (book) {
    const QStringList prose = realProse(2'000'000);
    QFile file(root + QStringLiteral("/book.epub"));
    if (prose.isEmpty() || !file.open(QIODevice::WriteOnly) ||
        file.write(bigEpub(prose, 0, kBookText, kBookChapters)) < 0) {
      std::printf("could not make the book\n");
      return 1;
    }
  } else {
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
  }
  const QString model = work.filePath(QStringLiteral("model.db"));
  try {
    test::surveyInFlightLibrary(model, root);
  } catch (const std::exception& e) {
    std::printf("could not survey the library: %s\n", e.what());
    return 1;
  }

  // The first start of a folder added through the picker: a library that
  // holds nothing yet.
  const QString empty = work.filePath(QStringLiteral("empty.db"));
  if (added || mixed) CartolanDatabase::open(empty).close();
  // The same library, paused by the user: nothing runs when it opens.
  const QString pausedModel = work.filePath(QStringLiteral("paused.db"));
  if (paused || mixed) {
    QFile::copy(model, pausedModel);
    CartolanDatabase library = CartolanDatabase::open(pausedModel);
    SettingsRepository settings(library.connection());
    settings.setFlag(IndexingPipeline::kWantedKey, false);
    settings.setFlag(IndexingPipeline::kPausedByYouKey, true);
    CartolanDatabase::checkpointWal(library.connection());
    library.close();
  }

  ManagedDisplay display;
  if (!display.start(work.path())) {
    std::printf("could not start a display with a window manager (Xvfb and openbox)\n");
    return 1;
  }
  std::vector<pid_t> busy;
  std::printf("display %s, openbox, %d busy processes%s on %d cores, pings every %d ms\n", display.name.constData(),
              busyCount, mixed ? " in every other round" : "", QThread::idealThreadCount(), pingMs);
  std::fflush(stdout);
  xcb_connection_t* x = xcb_connect(display.name.constData(), nullptr);
  const xcb_window_t xroot = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
  const xcb_atom_t pidAtom = atomOf(x, "_NET_WM_PID");

  qint64 slowest = 0;
  int over = 0;
  int lost = 0;
  int ran = 0;
  bool broken = false;
  constexpr Road kMixedRoads[] = {Road::reading, Road::paused, Road::added, Road::picker};
  for (int round = 0; round < rounds && !broken; ++round) {
    const Road road = mixed    ? kMixedRoads[(round / 2) % 4]
                      : added  ? Road::added
                      : paused ? Road::paused
                      : (dialogs && round % 2 == 1) ? Road::picker
                                                     : Road::reading;
    const bool busyNow = !mixed || round % 2 == 0;
    if (busyNow && busy.empty()) busy = startBusy(busyCount);
    if (!busyNow) stopBusy(busy);
    const QString folder = work.filePath(QStringLiteral("round%1").arg(round));
    std::optional<QProcessEnvironment> prepared = bench::programRound(
        folder, road == Road::added ? empty : road == Road::paused ? pausedModel : model);
    if (!prepared) return 1;
    const QString library = IndexLocation::standard().current();
    QProcess program;
    QProcessEnvironment& environment = *prepared;
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.name));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Every client message the program reads, in its log.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("cartolan.close.info=true"));
    if (road == Road::added) environment.insert(QString::fromLatin1(kChosenFolderVariable), root);
    program.setProcessEnvironment(environment);
    program.setStandardOutputFile(folder + "/program.log");
    program.setStandardErrorFile(folder + "/program.log", QIODevice::Append);
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    const bool dialog = road == Road::added || road == Road::picker;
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
      if (road == Road::added) {
        // The folder is chosen in it: the moments count from its going.
        while (findWindow(x, xroot, pidAtom, program.processId(), true) != XCB_WINDOW_NONE &&
               program.state() != QProcess::NotRunning && waiting.elapsed() < 120000)
          program.waitForFinished(20);
        if (findWindow(x, xroot, pidAtom, program.processId(), true) != XCB_WINDOW_NONE) {
          std::printf("round %d: the folder was not chosen in the picker (see %s/program.log)\n", round,
                      qPrintable(folder));
          broken = true;
          break;
        }
        waiting.restart();
      }
    }
    // The round's moment: from half a second to six after the window came;
    // with --book, a few seconds after the book's full read ended; on the
    // mixed road's first start, 10 s after the folder was chosen.
    qint64 momentMs = 500 + (qint64(round) * 1379) % 5500;
    if (mixed && road == Road::added) momentMs = 10000;
    qint64 deepEndMs = -1;
    if (book) {
      waiting.restart();
      while (!deepReadDone(library) && program.state() != QProcess::NotRunning && waiting.elapsed() < 900000)
        program.waitForFinished(100);
      if (!deepReadDone(library)) {
        std::printf("round %d: the book was not read in full within 15 minutes (see %s/program.log)\n", round,
                    qPrintable(folder));
        broken = true;
        break;
      }
      deepEndMs = waiting.elapsed();
      momentMs = afterDeepMs;
    }
    program.waitForFinished(int(momentMs));
    if (program.state() == QProcess::NotRunning) {
      std::printf("round %d: the program ended by itself (see %s/program.log)\n", round, qPrintable(folder));
      broken = true;
      break;
    }
    const test::BigReads reads = test::bigReadsOf(library);
    const QString load = loadNow();
    const bool dialogOpen = findWindow(x, xroot, pidAtom, program.processId(), true) != XCB_WINDOW_NONE;
    if (road == Road::picker && !dialogOpen) {
      std::printf("round %d: the folder picker went before the close (see %s/program.log)\n", round,
                  qPrintable(folder));
      broken = true;
      break;
    }
    const QString sentAt = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    QElapsedTimer closing;
    closing.start();
    if (throughManager) pinger->closeThroughManager();
    else pinger->close();
    while (program.state() != QProcess::NotRunning && closing.elapsed() < 15000) program.waitForFinished(5);
    // A close not acted on: the manager's second close, as a user clicks again.
    const bool stillShown = program.state() != QProcess::NotRunning && viewable(x, window);
    qint64 secondMs = -1;
    QString secondAt;
    if (stillShown) {
      // Where the program's threads stand, for the round's log: gdb's
      // backtraces when gdb is there.
      const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
      if (!gdb.isEmpty()) {
        QProcess stacks;
        stacks.setStandardOutputFile(folder + QStringLiteral("/stacks.txt"));
        stacks.setStandardErrorFile(folder + QStringLiteral("/stacks.txt"), QIODevice::Append);
        stacks.start(gdb, {QStringLiteral("-p"), QString::number(program.processId()), QStringLiteral("-batch"),
                           QStringLiteral("-ex"), QStringLiteral("thread apply all bt")});
        stacks.waitForFinished(60000);
      }
      secondAt = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
      QElapsedTimer again;
      again.start();
      if (throughManager) pinger->closeThroughManager();
      else pinger->close();
      while (program.state() != QProcess::NotRunning && again.elapsed() < 45000) program.waitForFinished(5);
      if (program.state() == QProcess::NotRunning) secondMs = again.elapsed();
    } else {
      while (program.state() != QProcess::NotRunning && closing.elapsed() < 60000) program.waitForFinished(5);
    }
    const qint64 endMs = closing.elapsed();
    const bool ended = program.state() == QProcess::NotRunning;
    const qint64 latest = pinger->latestAnswerMs();
    pinger.reset();
    if (!ended) {
      program.kill();
      program.waitForFinished();
    }
    ++ran;
    slowest = std::max(slowest, endMs);
    if (endMs > kTargetMs) ++over;
    if (stillShown) ++lost;
    if (book)
      std::printf("round %d: the book was read in full %.1f s after the window came\n", round,
                  double(deepEndMs) / 1000);
    std::printf("round %d (%s, %s): closed at %s, %lld ms after %s (%lld of the big files stored); %s in %lld ms%s;"
                " latest ping answer before it %lld ms; load %s\n",
                round, nameOf(road), busyNow ? "busy" : "quiet", qPrintable(sentAt), static_cast<long long>(momentMs),
                dialogOpen ? "the folder picker came over the window"
                : book     ? "the full read ended"
                : road == Road::added ? "the folder was chosen in the picker"
                                      : "the window came",
                static_cast<long long>(reads.done),
                ended ? "ended" : "still running", static_cast<long long>(endMs),
                stillShown ? ", its window still shown 15 s after the close: the close was not acted on" : "",
                static_cast<long long>(latest), qPrintable(load));
    if (stillShown)
      std::printf("round %d: a second close at %s %s (see %s/program.log)\n", round, qPrintable(secondAt),
                  secondMs >= 0 ? qPrintable(QStringLiteral("ended it in %1 ms").arg(secondMs))
                                : "did not end it either",
                  qPrintable(folder));
    std::fflush(stdout);
  }
  xcb_disconnect(x);
  stopBusy(busy);
  const bool failed = broken || ran < rounds || over > 0 || lost > 0;
  std::printf("window_close: slowest end %lld ms of %d closes, ratio %.2f to %lld ms, %d over, %d not acted on at"
              " the first close, load %s %s\n",
              static_cast<long long>(slowest), ran, double(slowest) / double(kTargetMs),
              static_cast<long long>(kTargetMs), over, lost, qPrintable(loadNow()), failed ? "over" : "ok");
  return failed ? 1 : 0;
}
