// The main window, titled "Cartolan", which hosts the shell.
#pragma once

#include <QMainWindow>

namespace cartolan {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace cartolan
