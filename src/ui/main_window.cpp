/*
 * Shows a centred label in a window of at least 560 × 620 until showOpenFailure() puts the error
 * page in its place; QMainWindow owns the central widget and deletes the one it replaces.
 */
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

void MainWindow::showOpenFailure(const QString& error) {
  auto* failure = new QLabel(QStringLiteral("Cartolan could not open its index.\n\n") + error, this);
  failure->setObjectName(QStringLiteral("openFailure"));
  failure->setAlignment(Qt::AlignCenter);
  // Wrapped and selectable, so a long error can be copied.
  failure->setWordWrap(true);
  failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failure->setMargin(24);
  setCentralWidget(failure);
}

}  // namespace cartolan
