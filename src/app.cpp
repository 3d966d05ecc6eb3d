#include "app.h"

#include <QApplication>

#include "ui/main_window.h"

namespace cartolan {

int runApp(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Cartolan"));
  QApplication::setOrganizationName(QStringLiteral("Cartolan"));
  QApplication::setApplicationVersion(QStringLiteral(CARTOLAN_VERSION));
  MainWindow window;
  window.show();
  return app.exec();
}

}  // namespace cartolan
