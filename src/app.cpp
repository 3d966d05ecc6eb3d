#include "app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorotask.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "data/index_location.h"
#include "data/licence_registry.h"
#include "data/long_work_pool.h"
#include "data/user_error.h"
#include "diagnostics/program_log.h"
#include "index/pdf_worker_loop.h"
#include "index/process_end.h"
#include "index/tesseract_ocr_service.h"
#include "runner/end_signals.h"
#include "runner/library_claim.h"
#include "runner/manager_close.h"
#include "ui/kit/theme.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell_places.h"

namespace cartolan {

namespace {

// How long a start on a library that another program holds keeps trying to
// reach that program, or to take the library once that program has closed:
// far above a start's and a close's own time on a loaded machine.
constexpr std::chrono::milliseconds kHeldWait{120000};
// How long one request to that program waits for its answer.
constexpr std::chrono::milliseconds kAnswerWait{5000};

enum class Turn { raised, claimed, gaveUp };

// A start on a library that another program holds: that program brings its
// window to the front and answers (this start then ends), or it is closing
// and answers nothing, and this start takes the library once it has let go.
Turn awaitHolder(LibraryClaim& claim) {
  const QDeadlineTimer deadline(kHeldWait);
  bool told = false;
  for (;;) {
    if (claim.askHolderToRaise(kAnswerWait)) return Turn::raised;
    if (claim.claim() != LibraryClaim::Outcome::HeldElsewhere) return Turn::claimed;
    if (deadline.hasExpired()) return Turn::gaveUp;
    if (!told) {
      std::fprintf(stderr, "cartolan: another Cartolan on this library is starting or closing; waiting for it\n");
      told = true;
    }
    QThread::msleep(100);
  }
}

}  // namespace

int runWorker(int argc, char** argv) {
  installProgramLog();
  // Only a core application: the worker must start where no display exists,
  // and nothing but the PDF protocol runs in this process.
  QCoreApplication app(argc, argv);
  QCoro::waitFor(runPdfWorker());
  return 0;
}

void prepareApplication() {
  QApplication::setApplicationName(QStringLiteral("Cartolan"));
  QApplication::setOrganizationName(QStringLiteral("Cartolan"));
  QApplication::setApplicationVersion(QStringLiteral(CARTOLAN_VERSION));
  applyCartolanTheme(1.0);
  registerBundledFontLicence();
  registerModelLicences();
  registerLibraryLicences();
}

CartolanAppParts programParts() {
  // The system's back gesture belongs to phones; the desktop has the
  // mouse's back button, which the window handles itself.
  CartolanAppParts parts;
  parts.placementFile = MainWindow::standardPlacementFile();
  parts.places = programPlaces();
  return parts;
}

int runApp(int argc, char** argv) {
  installProgramLog();
  QApplication app(argc, argv);
  prepareApplication();
  return runProgram(programParts());
}

int runProgram(CartolanAppParts parts, const std::function<void(CartolanApp&)>& started, LibraryClaim::Locks locks) {
  // One program per library: a second start brings the first one's window
  // to the front and ends before it touches the library. Where the library
  // cannot be named, the app shows why on its failure page.
  std::optional<LibraryClaim> claim;
  try {
    claim.emplace((parts.location ? *parts.location : IndexLocation::standard()).current(), std::move(locks));
  } catch (const UserError&) {
  }
  // A library that cannot be named is not claimed: the failure page says why.
  LibraryClaim::Outcome claimed = claim ? claim->claim() : LibraryClaim::Outcome::NotClaimable;
  if (claimed == LibraryClaim::Outcome::HeldElsewhere) {
    switch (awaitHolder(*claim)) {
      case Turn::raised:
        return 0;
      case Turn::claimed:
        claimed = claim->claim();
        break;
      case Turn::gaveUp:
        std::fprintf(stderr,
                     "cartolan: another Cartolan holds this library and neither answered nor ended within %lld s\n",
                     static_cast<long long>(kHeldWait.count() / 1000));
        return 1;
    }
  }
  // Said once: the lock is weaker than it should be, or missing.
  if (claim && !claim->lockNote().isEmpty()) {
    qWarning("%s", qUtf8Printable(claim->lockNote()));
    parts.shell.lockNote = claim->lockNote();
  }
  // A logout, a shutdown or a `kill` closes the window, as the user would:
  // the runs stop and give back the files they were reading. Taken only now:
  // a start that merely raised another program's window has nothing to close.
  EndSignals ending([](int) {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
  });
  // Pages a killed run was recognising left their folders behind; beside the
  // window, as a real scan leaves megabytes a page.
  const QFuture<int> tidying = QtConcurrent::run(
      longWorkPool(), [tempFolder = QDir::tempPath()] { return TesseractOcrService::removeFoldersOfEndedRuns(tempFolder); });
  Q_UNUSED(tidying);
  // Once the window has closed, a signal asks for the end now.
  QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &ending, [&ending] { ending.closeBegun(); });
  int exitCode = 0;
  {
    // The app closes its library and disposes its speaker as it goes, after
    // the window and every page in it.
    CartolanApp cartolan(std::move(parts));
    // Only the holder of the lock may take over the socket a dead holder left.
    if (claimed == LibraryClaim::Outcome::Claimed) {
      // From the first step of a close on, a later start is not answered: it
      // waits for the lock, which goes as soon as the library is closed.
      const auto stopAnswering = [&claim] { claim->stopListening(); };
      QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &*claim, stopAnswering);
      QObject::connect(qApp, &QCoreApplication::aboutToQuit, &*claim, stopAnswering);
      const bool listening = claim->listen([&ending, window = QPointer<MainWindow>(&cartolan.window())] {
        // An end signal that came first is taken first: its close stops the
        // answering, and the start then waits for the library.
        ending.deliverPending();
        if (!window || !window->isVisible()) return false;
        window->bringToFront();
        return true;
      });
      if (!listening && !claim->socketNote().isEmpty()) qWarning("%s", qUtf8Printable(claim->socketNote()));
    }
    // The window manager's close acts on the window as soon as it is read.
    const ManagerClose managerClose;
    cartolan.window().show();
    if (started) started(cartolan);
    exitCode = QCoreApplication::exec();
  }
  // The library is closed: a start waiting for it may open it now. Reads
  // and pages still being drawn hold neither the exit nor the library.
  if (claim) {
    claim->stopListening();
    claim->release();
  }
  return finishBlockingWork(exitCode);
}

}  // namespace cartolan
