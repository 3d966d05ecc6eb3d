#include "app.h"

#include <QApplication>

#include "data/licence_registry.h"
#include "ui/cartolan_app.h"
#include "ui/main_window.h"
#include "ui/shell_places.h"
#include "ui/theme.h"

namespace cartolan {

int runApp(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Cartolan"));
  QApplication::setOrganizationName(QStringLiteral("Cartolan"));
  QApplication::setApplicationVersion(QStringLiteral(CARTOLAN_VERSION));
  applyCartolanTheme(1.0);
  registerBundledFontLicence();
  registerModelLicences();
  registerLibraryLicences();
  // The system's back gesture belongs to phones; the desktop has the
  // mouse's back button, which the window handles itself.
  CartolanAppParts parts;
  parts.placementFile = MainWindow::standardPlacementFile();
  parts.places = programPlaces();
  // The app closes its library and disposes its speaker as it goes, after the
  // window and every page in it.
  CartolanApp cartolan(std::move(parts));
  cartolan.window().show();
  return app.exec();
}

}  // namespace cartolan
