// The main window, titled "Cartolan", which hosts the shell. It opens where it
// was last closed, or centred on the screen under the mouse pointer, and is
// never smaller than 560 × 620.
#pragma once

#include <QMainWindow>
#include <QString>

namespace cartolan {

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // placementFile is the INI file whose group "Window" holds the placement
  // (X, Y, Width, Height, Maximized): read now, written when the window
  // closes. Empty: the default placement, and nothing is written.
  explicit MainWindow(const QString& placementFile = QString(), QWidget* parent = nullptr);

  // The INI file of the user's settings, where the program keeps its placement.
  static QString standardPlacementFile();

  // Replaces the window's contents with the failure page for a library that
  // could not be opened; error is the failure's own text.
  void showOpenFailure(const QString& error);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void restorePlacement();
  void savePlacement();

  QString m_placementFile;
  bool m_everShown = false;  // a window never shown saves nothing
};

}  // namespace cartolan
