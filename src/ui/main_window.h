// The main window, titled "Cartolan", which hosts the shell.
#pragma once

#include <QMainWindow>

namespace cartolan {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
  // Replaces the window's contents with the failure page for a library that
  // could not be opened; error is the failure's own text.
  void showOpenFailure(const QString& error);
};

}  // namespace cartolan
