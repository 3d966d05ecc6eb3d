#include "ui/shell/shell_places.h"

#include <QPointer>
#include <memory>

#include "index/index_controller.h"
#include "ui/ask/home_screen.h"
#include "ui/kit/guarded.h"
#include "ui/setup/indexing_screen.h"
#include "ui/setup/model_download_screen.h"
#include "ui/setup/settings_screen.h"
#include "ui/setup/setup_screen.h"
#include "ui/shell/welcome_page.h"

namespace cartolan {

ShellPlaces programPlaces() {
  ShellPlaces places;
  places.home = [](const HomeArguments& a) -> QWidget* {
    return new HomeScreen(a);
  };
  places.setup = [](const SetupArguments& a) -> QWidget* { return new SetupScreen(a); };
  places.indexing = [](const IndexingArguments& a) -> QWidget* {
    // Resume starts the quick read again through the shell, within the scope
    // of the run it resumes, not waited for; a failure shows on the screen's window.
    auto context = std::make_shared<QPointer<QWidget>>();
    auto* screen = new IndexingScreen(
        a.indexController, a.back,
        [context, start = a.startPassA, controller = QPointer<IndexController>(&a.indexController)] {
          const Scope within = controller ? controller->progress().within : nullptr;
          startGuarded(*context, [start, within]() -> QCoro::Task<> { co_await start(within); });
        });
    *context = screen;
    return screen;
  };
  places.settings = [](const SettingsArguments& a) -> QWidget* { return new SettingsScreen(a); };
  places.modelDownload = [](const ModelDownloadArguments& a) -> Page* { return new ModelDownloadScreen(a); };
  return places;
}

}  // namespace cartolan
