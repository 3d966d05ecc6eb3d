#include "app.h"

#include <QApplication>
#include <exception>
#include <optional>

#include "data/cartolan_database.h"
#include "data/index_location.h"
#include "data/settings_repository.h"
#include "data/user_error.h"
#include "ui/app_scope.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace cartolan {

namespace {

// The library lives in the per-user application data folder, where a library
// of an earlier build is first moved over; it is created, configured and
// migrated on the way.
CartolanDatabase openLibrary() {
  const IndexLocation location = IndexLocation::standard();
  location.adoptRenamedLibrary();
  CartolanDatabase database = CartolanDatabase::open(location.current());
  if (!database.hasFts5()) throw UserError(QStringLiteral("bundled SQLite has no FTS5; search cannot work"));
  return database;
}

}  // namespace

int runApp(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Cartolan"));
  QApplication::setOrganizationName(QStringLiteral("Cartolan"));
  QApplication::setApplicationVersion(QStringLiteral(CARTOLAN_VERSION));
  applyCartolanTheme(1.0);
  std::optional<CartolanDatabase> database;
  int exitCode = 0;
  {
    MainWindow window(MainWindow::standardPlacementFile());
    try {
      database.emplace(openLibrary());
      window.scope()->textScale()->set(
          textScaleFromSetting(SettingsRepository(database->connection()).text(QStringLiteral("text_scale"))));
      window.setTextScaleStore([&database](qreal scale) {
        SettingsRepository(database->connection()).setText(QStringLiteral("text_scale"), textScaleSettingText(scale));
      });
    } catch (const UserError& e) {
      window.showOpenFailure(e.message());
    } catch (const std::exception& e) {
      window.showOpenFailure(QString::fromUtf8(e.what()));
    }
    window.show();
    exitCode = app.exec();
  }  // The window and its pages go before the library closes: a page may write on its way out.
  if (database) database->close();
  return exitCode;
}

}  // namespace cartolan
