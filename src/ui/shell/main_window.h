// The main window, titled "Cartolan", which hosts the shell: the page
// navigator with the app-wide scopes around it (text scale, speaker, forward
// history), the snack-bar host over it, pinch and Ctrl or Meta with the wheel
// for the text scale, and the mouse's back and forward buttons. It opens where
// it was last closed, or centred on the screen under the mouse pointer, and is
// never smaller than 560 × 620.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>

namespace cartolan {

class AppScope;
class Navigator;
class Page;
class SnackBarHost;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  // placementFile is the INI file whose group "Window" holds the placement
  // (X, Y, Width, Height, Maximized): read now, written when the window
  // closes. Empty: the default placement, and nothing is written.
  // `textScale` is the user's text scale to start with.
  explicit MainWindow(const QString& placementFile = QString(), qreal textScale = 1.0, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The INI file of the user's settings, where the program keeps its placement.
  static QString standardPlacementFile();

  // Puts `page` (taken) in place of every page of the navigator, as its one
  // page, and empties the way forward.
  void showHome(Page* page);

  // Called with every new text scale the user chooses, after it took effect
  // (the app stores it).
  void setTextScaleStore(std::function<void(qreal)> store) { m_storeTextScale = std::move(store); }

  // Brings the window to the front as it was before it was minimised or
  // hidden: a maximised window comes back maximised.
  void bringToFront();

  AppScope* scope() const { return m_scope; }
  Navigator* navigator() const { return m_navigator; }
  SnackBarHost* snackBars() const { return m_snackBars; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void restorePlacement();
  void savePlacement();
  void setTextScale(qreal scale);

  QString m_placementFile;
  bool m_everShown = false;  // a window never shown saves nothing
  // Maximised or full screen, as the window last was when not minimised:
  // a window manager may report a minimised window as minimised only.
  Qt::WindowStates m_shownState;
  AppScope* m_scope = nullptr;
  Navigator* m_navigator = nullptr;
  SnackBarHost* m_snackBars = nullptr;
  std::function<void(qreal)> m_storeTextScale;
};

}  // namespace cartolan
