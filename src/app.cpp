#include "app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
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
#include "runner/library_claim.h"
#include "ui/kit/theme.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell_places.h"

namespace cartolan {

namespace {

// How long a second start keeps trying to reach the first program, which may
// itself be starting: far above a start's own time on a loaded machine.
constexpr std::chrono::milliseconds kRaiseWait{60000};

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
  // One program per library: a second start brings the first one's window
  // to the front and ends before it touches the library. Where the library
  // cannot be named, the app shows why on its failure page.
  std::optional<LibraryClaim> claim;
  try {
    claim.emplace(IndexLocation::standard().current());
  } catch (const UserError&) {
  }
  const std::optional<LibraryClaim::Outcome> claimed =
      claim ? std::optional(claim->claim()) : std::nullopt;
  if (claimed == LibraryClaim::Outcome::HeldElsewhere) {
    // A program that does not answer (it is ending, or hangs) is not joined.
    if (claim->askHolderToRaise(kRaiseWait)) return 0;
    std::fprintf(stderr, "cartolan: another Cartolan is running on this library and did not answer\n");
    return 1;
  }
  // Pages a killed run was recognising left their folders behind; beside the
  // window, as a real scan leaves megabytes a page.
  const QFuture<int> tidying = QtConcurrent::run(
      longWorkPool(), [tempFolder = QDir::tempPath()] { return TesseractOcrService::removeFoldersOfEndedRuns(tempFolder); });
  Q_UNUSED(tidying);
  int exitCode = 0;
  {
    // The app closes its library and disposes its speaker as it goes, after
    // the window and every page in it.
    CartolanApp cartolan(programParts());
    // Only the holder of the lock may take over the socket a dead holder left.
    if (claimed == LibraryClaim::Outcome::Claimed) {
      claim->listen([window = QPointer<MainWindow>(&cartolan.window())] {
        if (!window) return;
        if (window->isMinimized()) window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
      });
    }
    cartolan.window().show();
    exitCode = app.exec();
  }
  // Reads and pages still being drawn hold neither the exit nor the library,
  // which is closed by now.
  return finishBlockingWork(exitCode);
}

}  // namespace cartolan
