// Screen states of the window's own layers: a dialog and a sheet over a page,
// and snack bars at the bottom.
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/library_fixture.h"
#include "support/screen_catalogue.h"
#include "ui/kit/group_label.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/shell/main_window.h"

namespace cartolan::test {
namespace {

const QString kOutside = LibraryFixture::kOutsideText;

// A page with a heading and a few panels, to be covered.
Page* samplePage() {
  // Made without a parent, since this function is handed to the route as the builder of its page.
  auto* page = new Page;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(screenPadding(page));
  column->setSpacing(10);
  column->addWidget(new GroupLabel(QStringLiteral("Answer")));
  for (const QString& text : {QStringLiteral("The ledger of 1788 names the ship twice [1]."),
                              QStringLiteral("A second passage, from the harbour master's notes [2].")}) {
    QLabel* label = plainLabel(text);
    label->setWordWrap(true);
    column->addWidget(new Panel(label, QMargins(16, 14, 16, 14)));
  }
  // Takes up the height left over, so the panels keep to the top and are not spread down the
  // window.
  column->addStretch();
  return page;
}

// Opens the sample page first, so whatever a state opens next lies over it. It returns the
// window's own type because the states still need its navigator and snack bars; they turn it into
// a plain widget when they return it.
std::unique_ptr<MainWindow> windowWithPage() {
  auto window = std::make_unique<MainWindow>();
  window->navigator()->open(Route::page(QStringLiteral("sample"), samplePage));
  return window;
}

const ScreenState kDialog{"navigation/dialog", [](ScreenContext&) {
  auto window = windowWithPage();
  window->navigator()->open(Route::dialog(QStringLiteral("dialog"), [] {
    // Each choice is a label with the value it stands for, and the third field marks one of them.
    // Here the values are true and false; the next state uses 1 and 2.
    return new MessageDialog(
        QStringLiteral("Keep this answer?"),
        QStringLiteral("It is not written down anywhere yet, so leaving this screen ends it. Saving keeps it in your "
                       "Library, where it can be read again without asking for it a second time."),
        {{QStringLiteral("Leave it"), true}, {QStringLiteral("Save it"), false, true}});
  }));
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 620)};

const ScreenState kDialogOutside{"navigation/dialog-outside-text", [](ScreenContext&) {
  auto window = windowWithPage();
  window->navigator()->open(Route::dialog(QStringLiteral("dialog"), [] {
    // The outside text is title, message and button label at once, so a single picture shows how
    // each of them copes with it. The short "OK" beside it shows what a long label does to its
    // neighbour.
    return new MessageDialog(kOutside, kOutside, {{kOutside, 1}, {QStringLiteral("OK"), 2, true}});
  }));
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 620)};

const ScreenState kSheet{"navigation/sheet", [](ScreenContext&) {
  auto window = windowWithPage();
  window->navigator()->open(Route::sheet(QStringLiteral("sheet"), [] {
    // The sheet's content is a page like any other, with its own margins set to zero, so the space
    // around the rows is what the sheet itself gives.
    auto* sheet = new Page;
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new GroupLabel(QStringLiteral("Share")));
    for (const QString& text : {QStringLiteral("Copy the text"), QStringLiteral("Send by e-mail"),
                                QStringLiteral("Publish a share page")})
      column->addWidget(new QPushButton(text));
    return sheet;
  }));
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 620)};

const ScreenState kSnackBar{"navigation/snack-bar", [](ScreenContext&) {
  auto window = windowWithPage();
  // An hour is far longer than taking the picture needs, so the bar can't time out before it is
  // drawn. The action does nothing; it is there for its button.
  window->snackBars()->show(QStringLiteral("No new positions will be saved."), std::chrono::hours(1),
                            SnackBarAction{QStringLiteral("Forget saved"), [] {}});
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 620)};

const ScreenState kSnackBarLong{"navigation/snack-bar-long", [](ScreenContext&) {
  auto window = windowWithPage();
  // A long path followed by the outside text, and no action, so the bar has to find room for
  // several lines. The hour keeps it on screen here too.
  window->snackBars()->show(
      QStringLiteral("No program on this device opened the Quick Guide. Its copy is at /home/someone/.cache/Cartolan/"
                     "guide/Cartolan Quick Guide.pdf — open it from there. ") + kOutside,
      std::chrono::hours(1));
  return std::unique_ptr<QWidget>(std::move(window));
}, QSize(560, 620)};

}  // namespace
}  // namespace cartolan::test
