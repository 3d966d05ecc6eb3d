#include "ui/shell_places.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "ui/guarded.h"
#include "ui/home_screen.h"
#include "ui/indexing_screen.h"
#include "ui/setup_screen.h"
#include "ui/welcome_page.h"

namespace cartolan {

namespace {

// A page with a row of buttons at its top, each running its action, over `body`
// (none: nothing below the row).
QWidget* withButtons(const QList<std::pair<QString, std::function<void()>>>& buttons, QWidget* body) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 0);
  for (const auto& [label, action] : buttons) {
    auto* button = new QPushButton(label, page);
    QObject::connect(button, &QPushButton::clicked, page, action);
    bar->addWidget(button);
  }
  bar->addStretch();
  column->addLayout(bar);
  if (body) column->addWidget(body, 1);
  else column->addStretch();
  return page;
}

}  // namespace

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
    auto* screen = new IndexingScreen(a.indexController, a.back, [context, start = a.startPassA] {
      startGuarded(*context, [start]() -> QCoro::Task<> { co_await start(nullptr); });
    });
    *context = screen;
    return screen;
  };
  places.settings = [](const SettingsArguments& a) -> QWidget* {
    QWidget* page = withButtons({{QStringLiteral("Back"), a.back}, {QStringLiteral("File handling"), a.openFileHandling}},
                                nullptr);
    page->setObjectName(QStringLiteral("settings"));
    return page;
  };
  return places;
}

}  // namespace cartolan
