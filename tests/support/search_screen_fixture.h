// The search screen in a window over a real library file, its service clients
// pointed at the stand-in service on 127.0.0.1: the fixture the tests of the
// search screen's layout and panes share.
//
//   class AnswerPaneTest : public test::SearchScreenFixture {
//    protected:
//     AnswerPaneTest() : SearchScreenFixture(QSize(640, 1000)) {}
//   };
//   SearchScreen* screen = openScreen(arguments, services, token);
//
// A saved-items exchange a screen starts may end after the screen (the one
// after "Save it" on leaving): each test waits at its end until none is under
// way, while the library and the service it talks to are still there.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSize>

#include <memory>
#include <optional>

#include "support/given_token.h"
#include "support/library_fixture.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "support/stand_in_service.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {

class SearchScreenFixture : public ::testing::Test {
 protected:
  // Shows the window at `size`.
  explicit SearchScreenFixture(QSize size) { showScreen(&window, size); }

  void TearDown() override {
    EXPECT_TRUE(waitUntil([] { return SearchScreen::savedSyncsUnderWay() == 0; }))
        << "a saved-items exchange is still under way";
  }

  // Opens a search screen on top of the window's pages, its clients on the
  // stand-in service, signed in with `token` when one is given. Without a
  // model finder of the test's own, no answer model is found.
  SearchScreen* openScreen(SearchScreenArguments arguments, SearchScreenServices services = {},
                           std::optional<QString> token = std::nullopt) {
    services.origin = service.origin();
    services.account.tokens = std::make_shared<GivenToken>(token);
    if (!services.locateModel) services.locateModel = [](QString) -> QCoro::Task<std::optional<QString>> {
      co_return std::nullopt;
    };
    CartolanDatabase* database = &library.database();
    window.navigator()->open(Route::page(QStringLiteral("search"), [=] {
      return new SearchScreen(*database, arguments, services);
    }));
    return qobject_cast<SearchScreen*>(window.navigator()->topPage());
  }
  // Runs the question to its end.
  static void ask(SearchScreen* screen, const QString& question) {
    screen->queryField()->setText(question);
    runTask(screen->run());
  }
  static bool settled(SearchScreen* screen) { return !screen->isSearching() && !screen->isOnlineWaiting(); }
  std::optional<QString> snack() const { return window.snackBars()->currentText(); }

  LibraryFixture library;
  MainWindow window;
  StandInService service;
};

// Whether the widget `name` under `root` is shown, and its text: "<none>"
// when it is missing or hidden.
inline QString shown(QWidget* root, const QString& name) {
  QWidget* found = findByName(root, name);
  if (!found || !found->isVisibleTo(root)) return QStringLiteral("<none>");
  if (auto* label = qobject_cast<QLabel*>(found)) return label->text();
  return visibleTextOf(found);
}

}  // namespace cartolan::test
