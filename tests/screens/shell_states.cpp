// Screen states of the window before and around the shell: the waiting page
// while the library opens, the failure page, and the shell's home and setup
// views as the program fills them today.
#include "index/index_controller.h"
#include "support/library_fixture.h"
#include "support/recording_host.h"
#include "support/screen_catalogue.h"
#include "ui/main_window.h"
#include "ui/navigator.h"
#include "ui/opening_pages.h"
#include "ui/shell.h"
#include "ui/shell_places.h"

namespace cartolan::test {
namespace {

std::unique_ptr<QWidget> windowShowing(Page* page) {
  auto window = std::make_unique<MainWindow>();
  window->showHome(page);
  return std::unique_ptr<QWidget>(std::move(window));
}

// The window with the shell over the context's library, in the program's places.
std::unique_ptr<QWidget> shellWindow(ScreenContext& c) {
  auto window = std::make_unique<MainWindow>();
  auto* controller = new IndexController(c.library().db(), nullptr, nullptr, nullptr,
                                         std::make_shared<RecordingHost>(), window.get());
  ShellParts parts;
  parts.refreshAccount = false;
  parts.host = std::make_shared<RecordingHost>();
  parts.locateModel = []() -> QCoro::Task<std::pair<std::optional<QString>, QStringList>> {
    co_return std::pair(std::optional<QString>(), QStringList());
  };
  window->showHome(new Shell(c.library().database(), *controller, programPlaces(), parts));
  return std::unique_ptr<QWidget>(std::move(window));
}

const ScreenState kOpening{"shell/opening", [](ScreenContext&) { return windowShowing(new OpeningPage); },
                           QSize(560, 620)};

const ScreenState kFailed{"shell/failed", [](ScreenContext&) {
  return windowShowing(new FailedPage(QStringLiteral("Database is version 34, newer than this build (33)")));
}, QSize(560, 620)};

const ScreenState kHome{"shell/home", [](ScreenContext& c) {
  c.library().fill();
  return shellWindow(c);
}, QSize(560, 620)};

const ScreenState kSetup{"shell/setup-new-library", [](ScreenContext& c) { return shellWindow(c); }, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
