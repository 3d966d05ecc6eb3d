// A library of groups (categories or tags) over a real library file in a real
// window: the set-up the tests of the Categories and Tags tabs and of a
// category's and a tag's page share. The library has one granted folder,
// "Documents"; the window is 560 by 620.
//
//   struct Library : test::GroupScreens<TagsView, TagScreen> {
//     Library() : GroupScreens(QStringLiteral("tag")) {}
//     TagsView* openTab() { return GroupScreens::openTab(false); }
//   };
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSize>
#include <QVBoxLayout>

#include <optional>
#include <string_view>

#include "support/library_fixture.h"
#include "support/screen_kit.h"
#include "ui/kit/navigator.h"
#include "ui/kit/snack_bar.h"
#include "ui/library/sort_button.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {

// A page that holds the tab, as the home screen's library does.
template <class View>
class GroupTabPage : public Page {
 public:
  GroupTabPage(CartolanDatabase& database, bool meaningModelReady) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view = new View(database, nullptr, nullptr, meaningModelReady, this);
    column->addWidget(view);
  }
  View* view = nullptr;
};

// View: the tab (CategoriesView, TagsView); Screen: a group's page
// (CategoryScreen, TagScreen). Pages open with no index controller, no query
// embedder and no meaning model.
template <class View, class Screen>
struct GroupScreens {
  LibraryFixture library;
  MainWindow window;
  Navigator* navigator = window.navigator();
  qint64 grant = library.grant(QStringLiteral("Documents"));
  QString pageRoute;  // the name a group's page opens under

  explicit GroupScreens(QString pageRoute) : pageRoute(std::move(pageRoute)) { showScreen(&window, QSize(560, 620)); }

  sqlite::Connection& db() { return library.db(); }
  qint64 count(std::string_view sql) { return db().queryInteger(sql); }

  View* openTab(bool meaningModelReady) {
    CartolanDatabase* database = &library.database();
    navigator->open(Route::page(QStringLiteral("home"), [database, meaningModelReady] {
      return new GroupTabPage<View>(*database, meaningModelReady);
    }));
    auto* page = dynamic_cast<GroupTabPage<View>*>(navigator->topPage());
    EXPECT_TRUE(page);
    return page ? page->view : nullptr;
  }
  // Opens the page of the group `id` (a category or a tag).
  Screen* openPage(qint64 id) {
    CartolanDatabase* database = &library.database();
    navigator->open(Route::page(pageRoute, [database, id] {
      return new Screen(*database, id, nullptr, nullptr, false);
    }));
    return page();
  }
  Screen* page() const { return qobject_cast<Screen*>(navigator->topPage()); }
  template <typename P>
  P* waitForTop() {
    P* top = nullptr;
    EXPECT_TRUE(waitUntil([&] { return (top = qobject_cast<P*>(navigator->topPage())) != nullptr; }))
        << "on top: " << navigator->topPage()->metaObject()->className();
    return top;
  }
  std::optional<QString> snack() const { return window.snackBars()->currentText(); }
};

// Picks the entry `label` of a sort button's menu.
inline void pickSort(SortButton* button, const QString& label) {
  ASSERT_TRUE(button);
  QAction* entry = nullptr;
  for (QAction* action : button->sortMenu()->actions())
    if (action->text() == label) entry = action;
  ASSERT_TRUE(entry) << label.toStdString();
  entry->trigger();
}

}  // namespace cartolan::test
