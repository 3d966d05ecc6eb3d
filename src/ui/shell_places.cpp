#include "ui/shell_places.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "data/cartolan_database.h"
#include "ui/app_scope.h"
#include "ui/guarded.h"
#include "ui/indexing_screen.h"
#include "ui/search_screen.h"
#include "ui/setup_screen.h"
#include "ui/welcome_page.h"

namespace cartolan {

namespace {

// The first page under a bar with the search field and Settings.
QWidget* firstPage(CartolanDatabase& database, IndexController& controller, QueryEmbedder* embedder,
                   Dictation* dictation, const Shell& shell, std::function<void()> openSettings) {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 0);
  auto* field = new QLineEdit(page);
  field->setObjectName(QStringLiteral("question"));
  field->setPlaceholderText(QStringLiteral("Search your library"));
  bar->addWidget(field, 1);
  if (openSettings) {
    auto* settings = new QPushButton(QStringLiteral("Settings"), page);
    settings->setObjectName(QStringLiteral("openSettings"));
    QObject::connect(settings, &QPushButton::clicked, page, openSettings);
    bar->addWidget(settings);
  }
  column->addLayout(bar);
  column->addWidget(new WelcomePage(page), 1);
  QPointer<const Shell> watched(&shell);
  QObject::connect(field, &QLineEdit::returnPressed, page, [page, field, &database, &controller, embedder, dictation, watched] {
    guarded(page, [&] {
      Navigator* navigator = Navigator::maybeOf(page);
      if (!navigator || field->text().trimmed().isEmpty()) return;
      SearchScreenArguments arguments;
      arguments.query = field->text();
      arguments.indexController = &controller;
      arguments.queryEmbedder = embedder;
      arguments.meaningModelPresent = watched && watched->modelPresent();
      arguments.meaningIndexBuilding = watched && watched->meaningRunning();
      arguments.speaker = SpeakerScope::maybeOf(page);
      arguments.dictation = dictation;
      navigator->open(Route::page(QStringLiteral("search"), [&database, arguments] {
        return new SearchScreen(database, arguments);
      }));
    });
  });
  return page;
}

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
    return firstPage(a.database, a.indexController, &a.queryEmbedder, &a.dictation, a.shell, a.openSettings);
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
