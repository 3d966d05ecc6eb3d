#include "ui/main_window.h"

#include <QLabel>

namespace cartolan {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Cartolan"));
  setMinimumSize(560, 620);
  auto* placeholder = new QLabel(QStringLiteral("Cartolan"), this);
  placeholder->setAlignment(Qt::AlignCenter);
  setCentralWidget(placeholder);
}

}  // namespace cartolan
