// How late the window answers a window manager, while a library is read,
// read in full and removed as a user does it. The program's own shell is
// shown in its window with its real screens: File handling while eight
// e-books of about 11.7 MB of text each and four 200-page text PDFs are added
// and read quickly, Ask while they are read in full (the PDFs' full text is
// far more than their quick read took, so their deep read makes big stores),
// and File handling again while the folder is removed.
//
// The bench starts a display of its own (Xvfb) with a real window manager on
// it (openbox), and shows the window there (this program again, with
// --window). A third process (this program with --probe) pings the window
// as the manager does: every 50 ms it sends the window _NET_WM_PING from an X
// connection of its own, which the toolkit answers on the window's thread,
// and times each answer. It prints each hold of the window's thread that
// kept an answer waiting over 100 ms (the longest wait in it and when it
// began), and at the end its longest wait. With --busy, twice as many busy
// processes as the computer has cores run beside it all along. With
// --million nothing is read: the folder holds a thousand files of a thousand
// passages each, as reads would have left them, and File handling removes it.
//
// The verdict: "over" (exit 1) when the longest wait is above 100 ms (250 ms
// with --busy), or when not every file was read in full, or the folder was
// not removed, or no display with a window manager could be had (Xvfb and
// openbox are needed). Measure it in the build users run (Release): under
// the sanitizers the allocator alone stops the window's thread for long.
// With --stacks FILE the stack of the window's thread is written whenever it
// is still for 80 ms (scripts/window-stacks FILE counts and names them).
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "big_epub.h"
#include "../tests/support/test_keyring.h"
#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
#include "net_wm_ping.h"
#include "real_prose.h"
#include "ui/kit/guarded.h"
#include "ui/setup/setup_screen.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell.h"
#include "ui/shell/shell_places.h"
#include "window_stacks.h"

using namespace cartolan;

namespace {

constexpr int kBooks = 8;
constexpr qsizetype kTextPerBook = 11'700'000;
constexpr qsizetype kChapters = 40;
constexpr int kPdfs = 4;
constexpr int kPdfPages = 200;
constexpr int kPingEveryMs = 50;
constexpr double kQuietTargetMs = 100;
constexpr double kBusyTargetMs = 250;

// A PDF of text pages, each a page of prose.
bool writeTextPdf(const QString& path, const QStringList& prose, int pdf) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setResolution(72);
  QPainter painter;
  if (!painter.begin(&writer)) return false;
  QFont font = painter.font();
  font.setPointSize(9);
  painter.setFont(font);
  qsizetype next = qsizetype(pdf) * 104729;
  const QRect area = painter.viewport().adjusted(36, 36, -36, -36);
  for (int page = 0; page < kPdfPages; ++page) {
    if (page > 0) writer.newPage();
    QString text;
    while (text.size() < 3200) text += prose[next++ % prose.size()] + QStringLiteral("\n\n");
    painter.drawText(area, Qt::TextWordWrap, text);
  }
  return painter.end();
}

// The other process: pings the window as its manager does, times the
// answers and prints the late ones, until its standard input closes.
int probe(const QByteArray& display, xcb_window_t window) {
  xcb_connection_t* x = xcb_connect(display.constData(), nullptr);
  if (xcb_connection_has_error(x)) {
    std::printf("probe: no display %s\n", display.constData());
    return 2;
  }
  // Pinged once the manager has shown it.
  QElapsedTimer waiting;
  waiting.start();
  while (!bench::viewable(x, window) && waiting.elapsed() < 60000) QThread::msleep(20);
  const bool shown = bench::viewable(x, window);
  xcb_disconnect(x);
  if (!shown) {
    std::printf("probe: the window was not shown\n");
    return 2;
  }
  bench::Pinger pinger(display, window, kPingEveryMs, kQuietTargetMs);
  if (!pinger.connected()) {
    std::printf("probe: no connection to %s\n", display.constData());
    return 2;
  }
  std::printf("probe: pinging window 0x%x with _NET_WM_PING every %d ms\n", unsigned(window), kPingEveryMs);
  std::fflush(stdout);

  // The late answers of one hold of the window's thread come together: a
  // ping sent before the previous late one was answered waited in the same
  // hold. Each hold is said once, with its longest wait.
  qint64 late = 0;
  qint64 holds = 0;
  double longest = 0;
  std::optional<bench::PingAnswer> hold;  // its first ping, and its longest wait
  double holdEnds = 0;                    // when its latest answer came
  int holdPings = 0;
  QElapsedTimer sinceLate;  // since the latest late answer was taken
  sinceLate.start();
  const auto sayHold = [&] {
    if (!hold) return;
    std::printf("probe: answered after %.1f ms at %.1f s (%d pings waited over 100 ms in this hold)\n",
                hold->waitedMs, hold->sentMs / 1000, holdPings);
    std::fflush(stdout);
    hold.reset();
  };
  const auto take = [&] {
    for (const bench::PingAnswer& answer : pinger.takeLate()) {
      ++late;
      longest = std::max(longest, answer.waitedMs);
      if (hold && answer.sentMs < holdEnds) {
        hold->waitedMs = std::max(hold->waitedMs, answer.waitedMs);
        holdEnds = std::max(holdEnds, answer.sentMs + answer.waitedMs);
        ++holdPings;
        sinceLate.restart();
        continue;
      }
      sayHold();
      sinceLate.restart();
      ++holds;
      hold = answer;
      holdEnds = answer.sentMs + answer.waitedMs;
      holdPings = 1;
    }
  };
  for (bool open = true; open;) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 100) > 0) {
      char buffer[64];
      open = ::read(STDIN_FILENO, buffer, sizeof buffer) > 0;
    }
    take();
    // A hold is said once no late answer of it came for a while.
    if (hold && sinceLate.elapsed() > 500) sayHold();
  }
  // The pings sent are answered before the probe says what it saw.
  const bool settled = pinger.settle(60000);
  take();
  sayHold();
  longest = std::max(longest, pinger.longestMs());
  std::printf("probe: answers %lld, over 100 ms %lld in %lld holds, longest %.1f ms%s\n",
              qlonglong(pinger.answered()), qlonglong(late), qlonglong(holds), longest,
              settled ? "" : ", some pings never answered");
  std::printf("longest=%.3f\n", settled ? longest : -1.0);
  return 0;
}

int spin() {
  volatile unsigned long long n = 0;
  while (true) n = n + 1;
  return 0;
}

// Runs the window's event loop until `done` holds, looked at every
// `everyMs`, or `waitMs` have passed; whether it holds. Between events the
// thread sleeps, as the program's own loop does: a loop of processEvents()
// would keep it running a whole core, and a busy machine then gives it a
// core as late as any other process that never sleeps.
bool runUntil(const std::function<bool()>& done, int waitMs, int everyMs = 20) {
  QElapsedTimer waited;
  waited.start();
  if (done()) return true;
  QEventLoop loop;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done() || waited.elapsed() >= waitMs) loop.quit();
  });
  look.start(everyMs);
  loop.exec();
  return done();
}

// Clicks the button labelled `label` in `window` once it shows; false after `waitMs`.
bool clickWhenShown(QWidget& window, const QString& label, int waitMs) {
  QPointer<QAbstractButton> shown;
  const bool found = runUntil(
      [&] {
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
          if (button->isVisible() && button->text() == label) shown = button;
        return !shown.isNull();
      },
      waitMs);
  if (!found || !shown) return false;
  shown->click();
  return true;
}

// The bench itself: a display of its own with a window manager, and the
// window shown on it (this program with --window and the bench's flags).
int launch(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir logs;
  bench::ManagedDisplay display;
  if (!logs.isValid() || !display.start(logs.path())) {
    std::printf("could not start a display with a window manager (Xvfb and openbox): nothing measured, over\n");
    return 1;
  }
  std::printf("display %s with openbox; the window is pinged with _NET_WM_PING from another process; load %s\n",
              display.name.constData(), qPrintable(bench::loadNow()));
  std::fflush(stdout);
  QProcess window;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.name));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  window.setProcessEnvironment(environment);
  window.setProcessChannelMode(QProcess::ForwardedChannels);
  window.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  window.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--window")} + app.arguments().mid(1));
  if (!window.waitForStarted(30000) || !window.waitForFinished(-1) || window.exitStatus() != QProcess::NormalExit) {
    std::printf("the window's process did not end as it should: over\n");
    return 1;
  }
  return window.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && QByteArray(argv[1]) == "--probe") {
    QCoreApplication app(argc, argv);
    return probe(QByteArray(argv[2]), xcb_window_t(QByteArray(argv[3]).toULongLong()));
  }
  if (argc >= 2 && QByteArray(argv[1]) == "--spin") return spin();
  if (argc < 2 || QByteArray(argv[1]) != "--window") return launch(argc, argv);
  bool busy = false;
  bool million = false;
  const char* stacksTo = nullptr;  // --stacks FILE: where the window's thread is when late (window_stacks.h)
  for (int i = 1; i < argc; ++i) {
    busy = busy || QByteArray(argv[i]) == "--busy";
    million = million || QByteArray(argv[i]) == "--million";
    if (QByteArray(argv[i]) == "--stacks" && i + 1 < argc) stacksTo = argv[++i];
  }
  QApplication app(argc, argv);
  const QString self = QCoreApplication::applicationFilePath();

  QTemporaryDir home;
  const QString folder = home.filePath(QStringLiteral("Books"));
  QDir().mkpath(folder);
  const QStringList prose = bench::realProse(2'000'000);
  if (!home.isValid() || prose.isEmpty()) {
    std::printf("could not make the books\n");
    return 1;
  }
  for (int b = 0; b < (million ? 0 : kBooks); ++b) {
    QFile file(QDir(folder).filePath(QStringLiteral("book%1.epub").arg(b)));
    if (!file.open(QIODevice::WriteOnly) || file.write(bench::bigEpub(prose, qsizetype(b) * 7919, kTextPerBook, kChapters)) < 0) {
      std::printf("could not write a book\n");
      return 1;
    }
  }
  for (int p = 0; p < (million ? 0 : kPdfs); ++p) {
    if (!writeTextPdf(QDir(folder).filePath(QStringLiteral("report%1.pdf").arg(p)), prose, p)) {
      std::printf("could not write a PDF\n");
      return 1;
    }
  }

  CartolanDatabase database = CartolanDatabase::open(home.filePath(QStringLiteral("cartolan-index.db")));
  sqlite::Connection& db = database.connection();
  // Read the current way by this build: nothing is queued again at start.
  SettingsRepository(db).setText(QStringLiteral("requeued_for_build"), QString::fromLatin1(kBuildIdentity));
  qint64 millionGrant = 0;
  if (million) {
    // A folder of a thousand files of a thousand passages each, as reads
    // would have left it, to be removed.
    db.execute("INSERT INTO folder_grant (uri, display_name, granted_at, file_count) VALUES (?, 'Books', 1, 1000)",
               folder);
    millionGrant = db.lastInsertId();
    db.exec("BEGIN");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 1000)"
        " INSERT INTO file (folder_grant_id, uri, rel_path, dir_path, base_name, display_name, ext, size_bytes,"
        " modified_at, first_seen_at, last_seen_at, index_status)"
        " SELECT ?1, ?2 || '/f' || i || '.txt', 'f' || i || '.txt', '', 'f' || i, 'f' || i || '.txt', 'txt', 1, 1, 1, 1,"
        " 'indexed' FROM n",
        millionGrant, folder);
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 1000)"
        " INSERT INTO chunk (file_id, ord, source, text_gz, n_chars) SELECT f.id, n.i, 'text', x'1f8b', 40"
        " FROM file f, n WHERE f.folder_grant_id = ?",
        millionGrant);
    db.exec("INSERT INTO chunk_fts (rowid, text) SELECT id, 'harbour tide ledger ' || (id % 997) FROM chunk");
    db.exec("COMMIT");
  }
  IndexController controller(db);
  ShellParts parts;
  parts.refreshAccount = false;
  parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
    co_return std::pair(std::optional<QString>(), QStringList());
  };
  if (test::TestKeyring::start()) parts.sync.storage = SecureStorage(test::TestKeyring::freshService());
  MainWindow window;
  auto* shell = new Shell(database, controller, programPlaces(), parts);
  window.showHome(shell);
  shell->showView(ShellView::setup);
  window.resize(900, 1000);
  window.show();

  // The manager's pings come once the window is shown, from another process.
  runUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 60000);
  // The busy processes first: starting them (a fork and an exec each, on
  // this thread) is the bench's doing, not the window's, and is not timed.
  std::vector<std::unique_ptr<QProcess>> spinners;
  if (busy) {
    for (int i = 0; i < 2 * QThread::idealThreadCount(); ++i) {
      spinners.push_back(std::make_unique<QProcess>());
      spinners.back()->start(self, {QStringLiteral("--spin")});
    }
  }
  QProcess prober;
  QByteArray seen;
  QObject::connect(&prober, &QProcess::readyReadStandardOutput, &app, [&prober, &seen] {
    // Said as it comes; kept for the verdict.
    const QByteArray more = prober.readAllStandardOutput();
    seen += more;
    for (const QByteArray& line : more.split('\n'))
      if (line.startsWith("probe: answered")) std::printf("%s\n", line.constData());
    std::fflush(stdout);
  });
  prober.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  prober.start(self, {QStringLiteral("--probe"), qEnvironmentVariable("DISPLAY"), QString::number(window.winId())});
  runUntil([&] { return seen.contains("probe: pinging") || prober.state() == QProcess::NotRunning; }, 60000);
  if (!seen.contains("probe: pinging")) {
    std::printf("the probe did not ping the window: %s\n", seen.constData());
    return 1;
  }

  std::unique_ptr<bench::WindowStacks> stacks;
  if (stacksTo) stacks = std::make_unique<bench::WindowStacks>(stacksTo);
  QElapsedTimer whole;
  whole.start();
  const auto step = [&](const char* what) {
    std::printf("%.1f s: %s\n", double(whole.elapsed()) / 1000, what);
    std::fflush(stdout);
  };
  bool done = false;
  int books = 0;
  int pdfs = 0;
  bool removed = false;
  qint64 grant = 0;
  if (million) {
    grant = millionGrant;
    books = kBooks;
    pdfs = kPdfs;
    done = true;
  } else {
    startGuarded(&window, [&]() -> QCoro::Task<> {
      // Added as File handling adds a folder, and read quickly with it shown.
      step("folder added, quick read with File handling shown");
      db.execute("INSERT INTO folder_grant (uri, display_name, granted_at) VALUES (?, 'Books', 1)", folder);
      grant = db.lastInsertId();
      // Each task named before it is awaited: GCC 12 destroys temporaries of
      // an awaited expression twice.
      QCoro::Task<LibrarySurvey> surveying = controller.surveyGrant(grant, folder);
      co_await std::move(surveying);
      QCoro::Task<> quick = controller.startIndexing();
      co_await std::move(quick);
      // Read in full with Ask shown.
      step("deep read with Ask shown");
      shell->showView(ShellView::home);
      QCoro::Task<bool> deep = shell->runDeep();
      co_await std::move(deep);
      books = int(db.queryInteger("SELECT count(*) FROM file WHERE ext = 'epub' AND index_status = 'indexed'"));
      std::printf("stored: %lld characters of the books, %lld of the PDFs, %lld passages\n",
                  qlonglong(db.queryInteger("SELECT sum(total_chars) FROM file WHERE ext = 'epub'")),
                  qlonglong(db.queryInteger("SELECT sum(total_chars) FROM file WHERE ext = 'pdf'")),
                  qlonglong(db.queryInteger("SELECT count(*) FROM chunk")));
      pdfs = int(db.queryInteger(
          "SELECT count(*) FROM file WHERE ext = 'pdf' AND index_status = 'indexed' AND deep_pages = ?", kPdfPages));
      done = true;
    });
  }
  runUntil([&] { return done; }, std::numeric_limits<int>::max(), 50);

  // Removed from File handling, as a user removes it.
  step("folder removed from File handling");
  shell->showView(ShellView::setup);
  QApplication::processEvents();
  if (auto* screen = qobject_cast<SetupScreen*>(shell->screen())) {
    const auto shownRow = [&]() -> std::optional<GrantRow> {
      for (const GrantRow& shown : screen->grants())
        if (shown.id == grant) return shown;
      return std::nullopt;
    };
    // The folder rows are read beside the window: the row comes once read.
    runUntil([&] { return shownRow().has_value(); }, 60000, 50);
    const std::optional<GrantRow> row = shownRow();
    if (row) {
      startGuarded(screen, [screen, grantRow = *row]() -> QCoro::Task<> {
        QCoro::Task<> removing = screen->confirmRemoveGrant(grantRow);
        co_await std::move(removing);
      });
      if (clickWhenShown(window, QStringLiteral("Remove"), 30000)) {
        runUntil([&] { return db.queryInteger("SELECT count(*) FROM folder_grant WHERE id = ?", grant) == 0; },
                 600000, 50);
        removed = db.queryInteger("SELECT count(*) FROM folder_grant WHERE id = ?", grant) == 0 &&
                  db.queryInteger("SELECT count(*) FROM chunk") == 0;
      }
    }
  }
  step("done");

  // The probe ends with its input and says what it saw; the window answers
  // its last pings meanwhile.
  prober.closeWriteChannel();
  runUntil([&] { return prober.state() == QProcess::NotRunning; }, 120000);
  seen += prober.readAllStandardOutput();
  for (auto& spinner : spinners) {
    spinner->kill();
    spinner->waitForFinished(5000);
  }
  for (const QByteArray& line : seen.split('\n'))
    if (line.startsWith("probe: answers")) std::printf("%s\n", line.constData());
  double longest = -1;
  for (const QByteArray& line : seen.split('\n'))
    if (line.startsWith("longest=")) longest = line.mid(8).toDouble();
  const double target = busy ? kBusyTargetMs : kQuietTargetMs;
  const bool allRead = books == kBooks && pdfs == kPdfs;
  if (million)
    std::printf("a folder of a million passages, removed: %s, took %.1f s, %d busy processes\n",
                removed ? "yes" : "no", double(whole.elapsed()) / 1000, int(spinners.size()));
  else
    std::printf("books read in full %d of %d, PDFs %d of %d, folder removed: %s, took %.1f s, %d busy processes\n",
                books, kBooks, pdfs, kPdfs, removed ? "yes" : "no", double(whole.elapsed()) / 1000,
                int(spinners.size()));
  const double ratio = longest / target;
  const bool over = longest < 0 || ratio > 1.0 || !allRead || !removed;
  std::printf("longest wait for the window's answer to _NET_WM_PING %.1f ms (target %.0f ms), load %s, ratio %.2f %s\n",
              longest, target, qPrintable(bench::loadNow()), ratio, over ? "over" : "ok");
  shell->stopAll();
  return over ? 1 : 0;
}
