#include "app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorotask.h>

#include "data/licence_registry.h"
#include "index/pdf_worker_loop.h"
#include "index/tesseract_ocr_service.h"
#include "ui/kit/theme.h"
#include "ui/shell/main_window.h"
#include "ui/shell/shell_places.h"

namespace cartolan {

int runWorker(int argc, char** argv) {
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
  QApplication app(argc, argv);
  prepareApplication();
  // Pages a killed run was recognising left their folders behind; beside the
  // window, as a real scan leaves megabytes a page.
  const QFuture<int> tidying =
      QtConcurrent::run([tempFolder = QDir::tempPath()] { return TesseractOcrService::removeFoldersOfEndedRuns(tempFolder); });
  Q_UNUSED(tidying);
  // The app closes its library and disposes its speaker as it goes, after the
  // window and every page in it.
  CartolanApp cartolan(programParts());
  cartolan.window().show();
  return app.exec();
}

}  // namespace cartolan
