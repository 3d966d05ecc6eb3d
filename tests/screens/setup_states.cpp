// Screen states of "File handling" in the program's window: granted folders
// with problems to fix, and a folder action that failed. The new library's
// empty screen is "shell/setup-new-library".
#include <QDir>

#include "index/index_controller.h"
#include "index/library_scanner.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/screen_catalogue.h"
#include "ui/disclosure_slider.h"
#include "ui/guarded.h"
#include "ui/main_window.h"
#include "ui/setup_screen.h"
#include "ui/shell.h"
#include "ui/shell_places.h"

namespace cartolan::test {
namespace {

// The window with the shell on File handling; its folder dialog answers `picked`.
std::pair<std::unique_ptr<MainWindow>, SetupScreen*> setupWindow(ScreenContext& c, std::optional<QString> picked) {
  auto window = std::make_unique<MainWindow>();
  auto scanner = std::make_shared<DesktopScanner>([picked]() -> QCoro::Task<std::optional<QString>> { co_return picked; });
  auto* controller = new IndexController(c.library().db(), nullptr, nullptr, scanner,
                                         std::make_shared<RecordingHost>(), window.get());
  ShellParts parts;
  parts.refreshAccount = false;
  parts.host = std::make_shared<RecordingHost>();
  parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
    co_return std::pair(std::optional<QString>(), QStringList());
  };
  auto* shell = new Shell(c.library().database(), *controller, programPlaces(), parts);
  window->showHome(shell);
  shell->showView(ShellView::setup);
  return {std::move(window), qobject_cast<SetupScreen*>(shell->screen())};
}

const ScreenState kFolders{"setup/folders-and-problems", [](ScreenContext& c) {
  c.library().fill();
  c.library().grant(QStringLiteral("Scans from the office with a long name that does not fit"));
  auto [window, screen] = setupWindow(c, std::nullopt);
  screen->problemsSection()->header()->click();
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 1100)};

const ScreenState kFailed{"setup/add-failed", [](ScreenContext& c) {
  auto [window, screen] = setupWindow(c, QDir(c.library().root()).filePath(QStringLiteral("Gone")));
  startGuarded(screen, [screen = screen]() { return screen->addFolder(); });
  c.waitUntil([screen = screen] { return !screen->isBusy(); });
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
