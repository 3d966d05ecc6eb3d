// How late the window answers, seen from another process, while a library is
// read, read in full and removed as a user does it. The program's own shell
// is shown in its window with its real screens: File handling while eight
// e-books of about 11.7 MB of text each and four 200-page text PDFs are added
// and read quickly, Ask while they are read in full (the PDFs' full text is
// far more than their quick read took, so their deep read makes big stores),
// and File handling again while the folder is removed.
//
// A second process (this program with --probe) pings the window the way a
// window manager pings with _NET_WM_PING: every 50 ms it sends a byte to a
// local socket that the window's thread answers, and times the answer. It
// prints every answer later than 100 ms with the moment it came, and its
// longest wait at the end. With --busy, twice as many busy processes as the
// computer has cores run beside it all along. With --million nothing is read:
// the folder holds a thousand files of a thousand passages each, as reads
// would have left them, and File handling removes it.
//
// The verdict: "over" (exit 1) when the longest wait is above 100 ms (250 ms
// with --busy), or when not every file was read in full, or the folder was
// not removed. Measure it in the build users run (Release): under the
// sanitizers the allocator alone stops the window's thread for long.
// QT_QPA_PLATFORM chooses where the window shows (offscreen unless set; xcb
// under Xvfb with a window manager is closest to a desktop).
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "big_epub.h"
#include "../tests/support/test_keyring.h"
#include "data/cartolan_database.h"
#include "data/settings_repository.h"
#include "data/upgrade_requeue.h"
#include "index/index_controller.h"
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

// The other process: pings, times the answers, prints them.
int probe(const QString& server) {
  QLocalSocket socket;
  socket.connectToServer(server);
  if (!socket.waitForConnected(30000)) {
    std::printf("probe: no window to ping\n");
    return 2;
  }
  QElapsedTimer clock;
  clock.start();
  double longest = 0;
  qint64 answers = 0;
  qint64 late = 0;
  qint64 nextAt = 0;
  while (true) {
    const qint64 now = clock.elapsed();
    if (now < nextAt) QThread::msleep(quint64(nextAt - now));
    const qint64 sentNs = clock.nsecsElapsed();
    nextAt = sentNs / 1'000'000 + kPingEveryMs;
    socket.write("p");
    if (!socket.waitForBytesWritten(60000)) break;
    bool answered = false;
    while (!answered) {
      if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(60000)) {
        socket.readAll();
        answered = true;
      } else if (socket.state() != QLocalSocket::ConnectedState) {
        break;
      }
    }
    if (!answered) break;
    const double waitedMs = double(clock.nsecsElapsed() - sentNs) / 1e6;
    ++answers;
    longest = std::max(longest, waitedMs);
    if (waitedMs > kQuietTargetMs) {
      ++late;
      std::printf("probe: answered after %.1f ms at %.1f s\n", waitedMs, double(sentNs) / 1e9);
      std::fflush(stdout);
    }
  }
  std::printf("probe: answers %lld, over 100 ms %lld, longest %.1f ms\n", qlonglong(answers), qlonglong(late),
              longest);
  std::printf("longest=%.3f\n", longest);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && QByteArray(argv[1]) == "--probe") {
    QCoreApplication app(argc, argv);
    return probe(QString::fromLocal8Bit(argv[2]));
  }
  if (argc >= 2 && QByteArray(argv[1]) == "--spin") return spin();
  bool busy = false;
  bool million = false;
  const char* stacksTo = nullptr;  // --stacks FILE: where the window's thread is when late (window_stacks.h)
  for (int i = 1; i < argc; ++i) {
    busy = busy || QByteArray(argv[i]) == "--busy";
    million = million || QByteArray(argv[i]) == "--million";
    if (QByteArray(argv[i]) == "--stacks" && i + 1 < argc) stacksTo = argv[++i];
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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

  // The window's end of the pings: each byte is answered on its thread.
  QLocalServer server;
  const QString serverName = QStringLiteral("cartolan-ping-%1").arg(QCoreApplication::applicationPid());
  QLocalServer::removeServer(serverName);
  if (!server.listen(serverName)) {
    std::printf("could not listen for the pings\n");
    return 1;
  }
  QPointer<QLocalSocket> pinged;
  QObject::connect(&server, &QLocalServer::newConnection, &app, [&] {
    pinged = server.nextPendingConnection();
    QObject::connect(pinged, &QLocalSocket::readyRead, pinged, [socket = pinged.data()] {
      socket->write(socket->readAll());
      socket->flush();
    });
  });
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
  prober.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  prober.start(self, {QStringLiteral("--probe"), serverName});
  runUntil([&] { return !pinged.isNull(); }, 30000);
  if (!pinged) {
    std::printf("the probe did not come\n");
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
    const std::optional<GrantRow> row = [&]() -> std::optional<GrantRow> {
      for (const GrantRow& shown : screen->grants())
        if (shown.id == grant) return shown;
      return std::nullopt;
    }();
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

  // The probe ends with the connection and says what it saw.
  pinged->disconnectFromServer();
  server.close();
  prober.waitForFinished(60000);
  for (auto& spinner : spinners) {
    spinner->kill();
    spinner->waitForFinished(5000);
  }
  const QByteArray seen = prober.readAllStandardOutput();
  std::fwrite(seen.constData(), 1, size_t(seen.size()), stdout);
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
  std::printf("longest wait for the window's answer %.1f ms (target %.0f ms) ratio %.2f %s\n", longest, target, ratio,
              over ? "over" : "ok");
  shell->stopAll();
  return over ? 1 : 0;
}
