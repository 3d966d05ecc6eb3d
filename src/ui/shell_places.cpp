/*
 * Fills the shell's places with factories that each make a new screen from the arguments handed
 * in. Four of them pass the arguments straight on; the indexing one also builds the resume
 * callback that its screen needs.
 */
#include "ui/shell_places.h"

#include <QPointer>
#include <memory>

#include "ui/guarded.h"
#include "ui/home_screen.h"
#include "ui/indexing_screen.h"
#include "ui/model_download_screen.h"
#include "ui/settings_screen.h"
#include "ui/setup_screen.h"
#include "ui/welcome_page.h"

namespace cartolan {

ShellPlaces programPlaces() {
  ShellPlaces places;
  places.home = [](const HomeArguments& a) -> QWidget* {
    return new HomeScreen(a);
  };
  places.setup = [](const SetupArguments& a) -> QWidget* { return new SetupScreen(a); };
  places.indexing = [](const IndexingArguments& a) -> QWidget* {
    // Resume starts the quick read again through the shell, not waited for;
    // a failure shows on the screen's window.
    auto context = std::make_shared<QPointer<QWidget>>();
    // The callback must exist before the screen it reports on, so it shares a slot that is filled
    // once the constructor has returned. The slot holds a QPointer, which turns null when the
    // screen is deleted.
    auto* screen = new IndexingScreen(a.indexController, a.back, [context, start = a.startPassA] {
      startGuarded(*context, [start]() -> QCoro::Task<> { co_await start(nullptr); });
    });
    *context = screen;
    return screen;
  };
  places.settings = [](const SettingsArguments& a) -> QWidget* { return new SettingsScreen(a); };
  places.modelDownload = [](const ModelDownloadArguments& a) -> Page* { return new ModelDownloadScreen(a); };
  return places;
}

}  // namespace cartolan
