#include "app.h"

#include <QApplication>
#include <QStandardPaths>
#include <exception>
#include <optional>

#include "data/cartolan_database.h"
#include "data/user_error.h"
#include "ui/main_window.h"

namespace cartolan {

namespace {

// The library lives in the per-user application data folder; it is created,
// configured and migrated on the way.
CartolanDatabase openLibrary() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  if (folder.isEmpty()) throw UserError(QStringLiteral("This system names no folder for application data."));
  CartolanDatabase database = CartolanDatabase::open(folder + QStringLiteral("/cartolan-index.db"));
  if (!database.hasFts5()) throw UserError(QStringLiteral("bundled SQLite has no FTS5; search cannot work"));
  return database;
}

}  // namespace

int runApp(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Cartolan"));
  QApplication::setOrganizationName(QStringLiteral("Cartolan"));
  QApplication::setApplicationVersion(QStringLiteral(CARTOLAN_VERSION));
  MainWindow window;
  std::optional<CartolanDatabase> database;
  try {
    database.emplace(openLibrary());
  } catch (const UserError& e) {
    window.showOpenFailure(e.message());
  } catch (const std::exception& e) {
    window.showOpenFailure(QString::fromUtf8(e.what()));
  }
  window.show();
  const int exitCode = app.exec();
  if (database) database->close();
  return exitCode;
}

}  // namespace cartolan
