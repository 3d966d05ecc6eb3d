// The main window's failure page for a library that could not be opened.
#include <gtest/gtest.h>

#include <QLabel>

#include "ui/main_window.h"

namespace cartolan {
namespace {

TEST(MainWindow, ShowsWhyTheLibraryCouldNotBeOpened) {
  MainWindow window;
  window.showOpenFailure(QStringLiteral("Database is version 34, newer than this build (33)"));
  auto* page = qobject_cast<QLabel*>(window.centralWidget());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->text(),
            QStringLiteral("Cartolan could not open its index.\n\nDatabase is version 34, newer than this build (33)"));
}

}  // namespace
}  // namespace cartolan
