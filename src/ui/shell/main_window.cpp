/*
 * Builds the window's widget tree in the constructor, with the navigator filling the central
 * widget and the snack-bar host lying over it, then places the window from the INI file or by
 * default. Showing marks the window as worth saving, and closing writes its placement back.
 * Text-scale changes come in through the callback given to the scope, and a changed value goes to
 * the scope's text scale and then to the store. State changes are watched so that a minimised
 * window can return as it was.
 */
#include "ui/shell/main_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include "runner/window_placement.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/shell/pointer_gestures.h"
#include "ui/shell/prompt_turns.h"
#include "ui/shell/welcome_page.h"

namespace cartolan {

namespace {

// A stored number when it is one and fits in 32 bits; none otherwise.
std::optional<std::int32_t> storedInt(const QSettings& settings, const QString& key) {
  bool ok = false;
  const int value = settings.value(key).toInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// Overlap by part of the window is enough. Edges 100 and 900 give a width of 800; the rectangle is
// built from a size because QRect's own right edge lies one pixel inside.
bool onSomeScreen(const PixelEdges& edges) {
  const QRect rect(QPoint(int(edges.left), int(edges.top)), QSize(int(edges.right - edges.left), int(edges.bottom - edges.top)));
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->geometry().intersects(rect)) return true;
  return false;
}

// The work area of the screen under the mouse pointer, else of the primary.
std::optional<PixelRect> defaultWorkArea() {
  const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QRect area = screen->availableGeometry();
  return PixelRect{area.x(), area.y(), area.width(), area.height()};
}

}  // namespace

MainWindow::MainWindow(const QString& placementFile, qreal textScale, QWidget* parent)
    : QMainWindow(parent), m_placementFile(placementFile) {
  // The window's thread is woken soon on a busy computer.
  askForPromptTurns();
  setWindowTitle(QStringLiteral("Cartolan"));
  setMinimumSize(kMinimumWindowWidth, kMinimumWindowHeight);
  m_scope = new AppScope(textScale, [this](qreal scale) { setTextScale(scale); }, this);
  auto* root = new QWidget(this);
  auto* fill = new QVBoxLayout(root);
  fill->setContentsMargins(0, 0, 0, 0);
  m_navigator = new Navigator(root);
  fill->addWidget(m_navigator);
  // Not added to the layout, so it takes no room from the navigator; made after it, so it stacks
  // above.
  m_snackBars = new SnackBarHost(root);
  setCentralWidget(root);
  m_scope->setNavigator(m_navigator);
  m_navigator->open(Route::page(QStringLiteral("/"), [] { return new WelcomePage; }));
  new PinchTextScale(
      this, [this] { return m_scope->textScale()->scale(); }, [this](qreal scale) { m_scope->textScale()->set(scale); },
      this);
  new MouseBackButtons(
      this, [this] { m_navigator->maybePop(); }, [this] { m_scope->history()->forward(); }, this);
  // After the minimum size is set, since setGeometry raises a smaller stored size to it.
  restorePlacement();
}

MainWindow::~MainWindow() = default;

QString MainWindow::standardPlacementFile() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Cartolan"), QStringLiteral("Cartolan"))
      .fileName();
}

void MainWindow::restorePlacement() {
  std::optional<SavedPlacement> placement;
  if (!m_placementFile.isEmpty()) {
    QSettings settings(m_placementFile, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Window"));
    StoredPlacementValues values;
    values.x = storedInt(settings, QStringLiteral("X"));
    values.y = storedInt(settings, QStringLiteral("Y"));
    values.width = storedInt(settings, QStringLiteral("Width"));
    values.height = storedInt(settings, QStringLiteral("Height"));
    values.maximized = storedInt(settings, QStringLiteral("Maximized")).value_or(0);
    placement = acceptStoredPlacement(values, onSomeScreen);
  }
  if (!placement) placement = defaultPlacement(defaultWorkArea());
  setGeometry(placement->left, placement->top, placement->width, placement->height);
  // Maximised only after the geometry is set, so that un-maximising returns to the stored
  // rectangle.
  if (placement->maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::savePlacement() {
  if (m_placementFile.isEmpty() || !m_everShown) return;
  // The rectangle the window has when not maximised or full screen, so a maximised window does not
  // save the screen's size as its own. Like setGeometry it leaves out the window frame, so both
  // speak of the same rectangle.
  const QRect normal = normalGeometry();
  QSettings settings(m_placementFile, QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("Window"));
  settings.setValue(QStringLiteral("X"), normal.x());
  settings.setValue(QStringLiteral("Y"), normal.y());
  settings.setValue(QStringLiteral("Width"), normal.width());
  settings.setValue(QStringLiteral("Height"), normal.height());
  settings.setValue(QStringLiteral("Maximized"), isMaximized() ? 1 : 0);
  settings.endGroup();
  settings.sync();
}

void MainWindow::showEvent(QShowEvent* event) {
  m_everShown = true;
  QMainWindow::showEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  savePlacement();
  QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  // Minimising leaves the remembered state alone: maximised, then minimised, still holds maximised
  // for bringToFront.
  if (event->type() == QEvent::WindowStateChange && !(windowState() & Qt::WindowMinimized))
    m_shownState = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
  QMainWindow::changeEvent(event);
}

void MainWindow::bringToFront() {
  if (isMinimized() || !isVisible())
    setWindowState((windowState() & ~Qt::WindowMinimized) | m_shownState | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::setTextScale(qreal scale) {
  if (scale == m_scope->textScale()->scale()) return;
  withTextScale(scale);
  m_scope->textScale()->setScale(scale);
  if (m_storeTextScale) m_storeTextScale(scale);
}

void MainWindow::showHome(Page* page) {
  const QList<RouteHandle> routes = m_navigator->routes();
  // Goes from the top down over a copy of the list and stops above index 0, which is replaced
  // afterwards. The call to first() needs at least one route, and the constructor opened one.
  for (qsizetype i = routes.size() - 1; i > 0; --i) m_navigator->remove(routes[i]);
  m_navigator->replace(routes.first(), Route::page(QStringLiteral("/"), [page] { return page; }));
  m_scope->history()->clear();
}

}  // namespace cartolan
