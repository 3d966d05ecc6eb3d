// The page navigator, its forward history, dialogs, snack bars, guarded
// actions, and the mouse's back and forward buttons of the main window.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <stdexcept>

#include "data/user_error.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/guarded.h"
#include "ui/kit/message_dialog.h"
#include "ui/kit/navigator.h"
#include "ui/kit/redo_history.h"
#include "ui/kit/snack_bar.h"
#include "ui/shell/main_window.h"

namespace cartolan {
namespace {

using test::click;
using test::findByName;
using test::findByText;
using test::pressKey;
using test::showScreen;
using test::waitUntil;

// A page that shows its name.
class NamedPage : public Page {
 public:
  explicit NamedPage(const QString& name) {
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->addWidget(new QLabel(name));
  }
};

// A page that refuses to be popped and counts how often it was asked.
class GuardedPage : public NamedPage {
 public:
  using NamedPage::NamedPage;
  int refusals = 0;
  // Returning false keeps the page open. maybePop still reports true then, since the page has
  // dealt with the request itself.
  bool allowsBack() override {
    ++refusals;
    return false;
  }
};

// A navigator with its forward history, in a window of its own; counts how
// often each page was built.
struct Pages {
  QWidget window;
  // Owned by window as its child, so it dies with window. The history is declared later and is
  // therefore destroyed before the navigator it is attached to.
  Navigator* navigator = new Navigator(&window);
  RedoHistory history;
  QMap<QString, int> builds;

  Pages() {
    auto* fill = new QVBoxLayout(&window);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(navigator);
    // A is opened before the history is attached, so it is the bottom page of each test and the
    // history follows only what happens above it.
    navigator->open(route(QStringLiteral("A")));
    history.attach(navigator);
    showScreen(&window);
  }

  Route route(const QString& name) {
    // The builder runs when the page is made, not when the route is, so builds counts real
    // constructions. It captures this, so a route must not be built after its Pages is gone.
    return Route::page(name, [this, name] {
      ++builds[name];
      return new NamedPage(name);
    });
  }
  void open(const QString& name) { navigator->open(route(name)); }
  QString top() const { return navigator->top()->settings.name; }
};

// Records the outcome of a pushed route when it comes.
QCoro::Task<> record(QCoro::Task<std::optional<QVariant>> pushed, std::optional<std::optional<QVariant>>* into) {
  *into = co_await std::move(pushed);
}

TEST(RedoHistory, ForwardBringsBackThePageWentBackFromBuiltAfresh) {
  Pages pages;
  pages.open(QStringLiteral("B"));
  // Kept only to compare addresses later; the page must not be used through this pointer after the
  // pop.
  Page* first = pages.navigator->topPage();
  ASSERT_TRUE(pages.navigator->maybePop());
  EXPECT_EQ(pages.top(), QStringLiteral("A"));
  ASSERT_TRUE(pages.history.forward());
  EXPECT_EQ(pages.top(), QStringLiteral("B"));
  EXPECT_NE(pages.navigator->topPage(), first);
  EXPECT_EQ(pages.builds.value(QStringLiteral("B")), 2);
  EXPECT_TRUE(pages.navigator->topPage()->isVisible());
  EXPECT_FALSE(pages.history.forward()) << "nothing more was parked";
}

TEST(RedoHistory, OpeningAnotherPageEndsTheWayForward) {
  Pages pages;
  pages.open(QStringLiteral("B"));
  pages.navigator->maybePop();
  // Opening C drops the parked B. Going back from C then parks C alone, so the later forward leads
  // to C and not to B.
  pages.open(QStringLiteral("C"));
  EXPECT_FALSE(pages.history.forward());
  pages.navigator->maybePop();
  ASSERT_TRUE(pages.history.forward());
  EXPECT_EQ(pages.top(), QStringLiteral("C"));
}

TEST(RedoHistory, BackTwiceThenForwardTwiceRetracesTheWay) {
  Pages pages;
  pages.open(QStringLiteral("B"));
  pages.open(QStringLiteral("C"));
  // C is parked first, over B, and then B, over A. Forward takes the newest first, so B returns
  // and then C, giving a depth of 3 again.
  pages.navigator->maybePop();
  pages.navigator->maybePop();
  EXPECT_EQ(pages.top(), QStringLiteral("A"));
  // Forward opens a page too, but unlike an opening by the user it must keep the rest of the
  // history, or C would be lost here.
  ASSERT_TRUE(pages.history.forward());
  EXPECT_EQ(pages.top(), QStringLiteral("B"));
  ASSERT_TRUE(pages.history.forward());
  EXPECT_EQ(pages.top(), QStringLiteral("C"));
  EXPECT_EQ(pages.navigator->depth(), 3);
  EXPECT_FALSE(pages.history.forward());
}

TEST(RedoHistory, ForwardOnlyFromThePageItWentBackTo) {
  Pages pages;
  pages.open(QStringLiteral("B"));
  pages.open(QStringLiteral("C"));
  pages.navigator->maybePop();  // C parked over B
  pages.navigator->remove(pages.navigator->top());  // B goes: C has nowhere to come back to
  EXPECT_EQ(pages.top(), QStringLiteral("A"));
  EXPECT_FALSE(pages.history.forward());

  pages.open(QStringLiteral("D"));
  pages.navigator->maybePop();  // D parked over A
  pages.navigator->replace(pages.navigator->top(), pages.route(QStringLiteral("E")));
  EXPECT_FALSE(pages.history.forward()) << "a replacement forgets the way forward";
}

TEST(RedoHistory, DialogsKeepTheWayForward) {
  Pages pages;
  pages.open(QStringLiteral("B"));
  pages.navigator->maybePop();
  // Unlike a page, a dialog or sheet opened over A leaves the parked B in place; forward merely
  // refuses while one of them is on top.
  pages.navigator->open(Route::dialog(QStringLiteral("ask"), [] { return new NamedPage(QStringLiteral("ask")); }));
  pages.navigator->open(Route::sheet(QStringLiteral("more"), [] { return new NamedPage(QStringLiteral("more")); }));
  EXPECT_FALSE(pages.history.forward()) << "not from over a sheet";
  // The sheet goes first, then the dialog with a result. Neither is parked, so with A on top again
  // the next forward still finds B.
  pages.navigator->pop();
  pages.navigator->pop(QVariant(1));
  ASSERT_TRUE(pages.history.forward());
  EXPECT_EQ(pages.top(), QStringLiteral("B"));
}

// Three kinds of route leave nothing to go forward to: one that gives a result, one that is not
// standard, and one with the one-shot name. Each must still deliver its result to whoever pushed
// it.
TEST(RedoHistory, PagesThatAreNotParked) {
  const auto picker = [](Pages& p) {
    Route route = p.route(QStringLiteral("picker"));
    route.givesResult = true;
    return route;
  };
  const auto preview = [](Pages& p) {
    Route route = p.route(QStringLiteral("preview"));
    route.standard = false;
    return route;
  };
  const auto oneShot = [](Pages& p) { return p.route(QString::fromLatin1(RedoHistory::kOneShotName)); };
  // Each lambda has a type of its own, so all three are wrapped in std::function to fit into one
  // list.
  for (const auto& make : {std::function<Route(Pages&)>(picker), std::function<Route(Pages&)>(preview),
                           std::function<Route(Pages&)>(oneShot)}) {
    Pages pages;
    const Route route = make(pages);
    // The outer optional stays empty until the push has ended; the inner one is the result, empty
    // when the page closed without any. The two levels tell "still waiting" from "ended with
    // none".
    std::optional<std::optional<QVariant>> outcome;
    // A QCoro task starts running when it is called, so the page is already open on the next line
    // and only the wait for its result is pending.
    auto waiting = record(pages.navigator->push(route), &outcome);
    pages.navigator->topPage()->close(QStringLiteral("chosen"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, std::optional<QVariant>(QStringLiteral("chosen")));
    EXPECT_EQ(pages.history.parkedCount(), 0) << route.settings.name.toStdString();
    EXPECT_FALSE(pages.history.forward());
  }
}

// Going back from P51 down to P1 parks 51 pages, P51 being the oldest. Parking P1 exceeds the
// limit of 50 and drops P51, so forward gives P1 to P50 and then stops.
TEST(RedoHistory, KeepsTheFiftyNewestParkedPages) {
  Pages pages;
  for (int i = 1; i <= 51; ++i) pages.open(QStringLiteral("P%1").arg(i));
  for (int i = 1; i <= 51; ++i) pages.navigator->maybePop();
  EXPECT_EQ(pages.history.parkedCount(), 50);
  for (int i = 1; i <= 50; ++i) {
    ASSERT_TRUE(pages.history.forward()) << i;
    EXPECT_EQ(pages.top(), QStringLiteral("P%1").arg(i));
  }
  EXPECT_FALSE(pages.history.forward()) << "P51 was dropped";
}

TEST(RedoHistory, AFailingBuilderPassesItsFailureOnAndEndsForwarding) {
  Pages pages;
  bool fail = false;
  // The flag is captured by reference, so the same parked builder succeeds on the first opening
  // and throws when forward runs it again.
  pages.navigator->open(Route::page(QStringLiteral("B"), [&fail]() -> Page* {
    if (fail) throw UserError(QStringLiteral("The page could not be made."));
    return new NamedPage(QStringLiteral("B"));
  }));
  pages.navigator->maybePop();
  fail = true;
  EXPECT_THROW(pages.history.forward(), UserError);
  EXPECT_EQ(pages.top(), QStringLiteral("A"));
  // Forward's own opening is exempt from clearing the history, and a failure must end that
  // exemption. C is parked, opening D drops it, and so only D can come forward afterwards.
  pages.open(QStringLiteral("C"));
  pages.navigator->maybePop();
  pages.open(QStringLiteral("D"));  // a push by the user again clears the way forward
  pages.navigator->maybePop();
  ASSERT_TRUE(pages.history.forward());
  EXPECT_EQ(pages.top(), QStringLiteral("D"));
  EXPECT_FALSE(pages.history.forward());
}

TEST(ForgetsForwardOnChange, ClearsTheHistoryWhenTheViewChanges) {
  QWidget window;
  AppScope scope(1.0, {}, &window);
  auto* navigator = new Navigator(&window);
  scope.setNavigator(navigator);
  navigator->open(Route::page(QStringLiteral("A"), [] { return new NamedPage(QStringLiteral("A")); }));
  const auto parkOne = [&] {
    navigator->open(Route::page(QStringLiteral("B"), [] { return new NamedPage(QStringLiteral("B")); }));
    navigator->maybePop();
  };
  auto* screen = new QWidget(&window);
  ForgetsForwardOnChange forgets(screen);
  parkOne();
  // The first watch only notes the view and the second sees the same one, so the parked page
  // survives both. Only a different value empties the history.
  forgets.watch(QStringLiteral("library"));
  forgets.watch(QStringLiteral("library"));
  EXPECT_EQ(scope.history()->parkedCount(), 1);
  forgets.watch(QStringLiteral("ask"));
  EXPECT_EQ(scope.history()->parkedCount(), 0);
}

TEST(Navigator, DialogGivesTheResultOfItsButtonAndNoneWhenDismissed) {
  Pages pages;
  const auto ask = [&] {
    return askInDialog(pages.navigator->topPage(), QStringLiteral("Keep this answer?"), QStringLiteral("It is not written down."),
                       {{QStringLiteral("Leave it"), true}, {QStringLiteral("Save it"), false, true}});
  };
  // One outcome for each way to end the dialog: its button, the Escape key, and a click beside it.
  std::optional<std::optional<QVariant>> pressed, escaped, besides;

  // Closed overlays linger until deleted later; the one shown is visible.
  const auto shownDialog = [&]() -> QWidget* {
    const QList<QWidget*> shown = test::findAll<QWidget>(pages.navigator, [](QWidget* w) {
      return w->objectName() == QLatin1String("dialog") && w->isVisible();
    });
    return shown.isEmpty() ? nullptr : shown.first();
  };
  auto one = record(ask(), &pressed);
  QWidget* dialog = shownDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(pages.navigator->pageOf(pages.navigator->routes().first())->isVisible()) << "the page stays under it";
  click(findByText<QPushButton>(pages.navigator, QStringLiteral("Save it")));
  ASSERT_TRUE(pressed.has_value());
  // The button's value is false, which is an answer and not the lack of one, so the whole optional
  // is compared instead of its truth.
  EXPECT_EQ(*pressed, std::optional<QVariant>(false));

  auto two = record(ask(), &escaped);
  QWidget* open = shownDialog();
  ASSERT_NE(open, nullptr);
  ASSERT_NE(open->focusWidget(), nullptr) << "the dialog takes the focus";
  EXPECT_EQ(test::visibleTextOf(open->focusWidget()), QStringLiteral("Leave it"));
  pressKey(open->focusWidget(), Qt::Key_Escape);
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(*escaped, std::nullopt);

  auto three = record(ask(), &besides);
  QWidget* overlay = shownDialog();
  ASSERT_NE(overlay, nullptr);
  // The overlay covers more than the box with the question; the point (4, 4) lies in its corner,
  // outside the box, so the click counts as a dismissal.
  QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  ASSERT_TRUE(besides.has_value());
  EXPECT_EQ(*besides, std::nullopt);
  EXPECT_EQ(pages.navigator->depth(), 1);
}

TEST(Navigator, AnAwaitedResultEndsWithNoneWhenTheNavigatorGoes) {
  std::optional<std::optional<QVariant>> outcome;
  // The task and its outcome are declared outside the block to outlive the navigator. Its
  // destruction at the closing brace has to resume the waiting coroutine, which then writes to
  // outcome.
  QCoro::Task<> waiting;
  {
    Pages pages;
    waiting = record(pages.navigator->push(pages.route(QStringLiteral("B"))), &outcome);
    EXPECT_FALSE(outcome.has_value());
  }
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, std::nullopt);
}

TEST(Navigator, BackAtTheBottomPageAsksItButPopsNothing) {
  QWidget window;
  auto* navigator = new Navigator(&window);
  navigator->open(Route::page(QStringLiteral("shell"), [] { return new GuardedPage(QStringLiteral("shell")); }));
  EXPECT_TRUE(navigator->maybePop()) << "the page handled its back itself";
  EXPECT_EQ(static_cast<GuardedPage*>(navigator->topPage())->refusals, 1);
  navigator->replace(navigator->top(), Route::page(QStringLiteral("A"), [] { return new NamedPage(QStringLiteral("A")); }));
  // A plain page allows going back, but there is nothing beneath it, so maybePop reports false and
  // the page stays.
  EXPECT_FALSE(navigator->maybePop());
  EXPECT_EQ(navigator->depth(), 1);
}

TEST(SnackBarHost, ShowsOneAtATimeAndGoesAfterItsDuration) {
  QWidget window;
  auto* host = new SnackBarHost(&window);
  // Durations run at a hundredth of their length: 100 seconds last about one second, long enough
  // for the checks, and the default 4 seconds about 40 milliseconds.
  host->setTimeScale(0.01);
  showScreen(&window);
  host->show(QStringLiteral("first"), std::chrono::seconds(100));
  int pressed = 0;
  host->show(QStringLiteral("second"), std::chrono::seconds(100), SnackBarAction{QStringLiteral("Undo"), [&] { ++pressed; }});
  EXPECT_EQ(host->currentText(), QStringLiteral("second"));
  // QRect::bottom is top plus height minus one, hence the extra 1 beside the margin of 12. In a
  // window 600 high the last row of the bar is 587.
  EXPECT_EQ(host->geometry().bottom(), window.height() - 12 - 1) << "at the bottom of the window";
  click(findByText<QPushButton>(host, QStringLiteral("Undo")));
  EXPECT_EQ(pressed, 1);
  // Pressing the action also closes the bar, and the first message does not return: it was
  // replaced, not queued.
  EXPECT_EQ(host->currentText(), std::nullopt);

  host->show(QStringLiteral("third"));
  // The duration is reported unscaled, so the time scale does not show here.
  EXPECT_EQ(host->currentDuration(), std::chrono::milliseconds(4000));
  EXPECT_TRUE(waitUntil([&] { return !host->currentText(); }));
}

// A window with a snack-bar host and a button whose slot fails.
TEST(Guarded, AFailingSlotShowsItsMessageAndTheWindowCarriesOn) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* user = new QPushButton(QStringLiteral("Fails for the user"));
  auto* other = new QPushButton(QStringLiteral("Fails otherwise"));
  column->addWidget(user);
  column->addWidget(other);
  auto* host = new SnackBarHost(&window);
  host->setTimeScale(0.01);
  // Qt does not support exceptions leaving a slot, so guard has to catch them inside it. The
  // widget passed along tells it where to show the message.
  QObject::connect(user, &QPushButton::clicked, &window, guard(&window, [] { throw UserError(QStringLiteral("x")); }));
  QObject::connect(other, &QPushButton::clicked, &window, guard(&window, [] { throw std::runtime_error("disk full"); }));
  showScreen(&window);

  click(user);
  EXPECT_EQ(host->currentText(), QStringLiteral("x"));
  click(other);
  EXPECT_EQ(host->currentText(), QStringLiteral("disk full"));
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(waitUntil([&] { return !host->currentText(); }));
}

TEST(Guarded, ADetachedCoroutineThatFailsAfterAWaitShowsItsMessage) {
  QWidget window;
  auto* host = new SnackBarHost(&window);
  auto* navigator = new Navigator(&window);
  navigator->open(Route::page(QStringLiteral("A"), [] { return new NamedPage(QStringLiteral("A")); }));
  showScreen(&window);
  startGuarded(navigator, [navigator]() -> QCoro::Task<> {
    // The captures live in the lambda and not in the coroutine's frame, so the pointer is copied
    // to a local before the first wait. QPointer turns null if the navigator is destroyed
    // meanwhile, and the coroutine then ends quietly.
    QPointer<Navigator> self = navigator;
    const auto answer = co_await navigator->push(
        Route::dialog(QStringLiteral("ask"), [] { return new NamedPage(QStringLiteral("ask")); }));
    if (!self) co_return;
    if (!answer) throw UserError(QStringLiteral("Nothing was chosen."));
  });
  EXPECT_EQ(host->currentText(), std::nullopt) << "still waiting for the dialog";
  // Dismissing the dialog resumes the coroutine with no answer, and it throws long after
  // startGuarded returned. The message is expected at once, with no events processed in between.
  navigator->maybePop();
  EXPECT_EQ(host->currentText(), QStringLiteral("Nothing was chosen."));
}

// The main window with a page that refuses to go back, pressed with the
// mouse's back button; the forward button brings back a page that allowed it.
TEST(MouseBackButtons, BackAsksThePageAndForwardBringsItBack) {
  MainWindow window;
  showScreen(&window);
  Navigator* navigator = window.navigator();
  navigator->open(Route::page(QStringLiteral("search"), [] { return new GuardedPage(QStringLiteral("search")); }));
  const QPoint middle = window.rect().center();

  // The click goes to the native window and not to a chosen widget, so it takes the usual delivery
  // path and the main window must catch it whichever widget lies under the pointer.
  QTest::mouseClick(window.windowHandle(), Qt::BackButton, Qt::NoModifier, middle);
  ASSERT_EQ(navigator->depth(), 2);
  EXPECT_EQ(static_cast<GuardedPage*>(navigator->topPage())->refusals, 1) << "its own back handling ran";

  // The refusing page is swapped for one that allows going back. The same button now pops it to
  // depth 1, and the forward button builds B again at depth 2.
  navigator->replace(navigator->top(), Route::page(QStringLiteral("B"), [] { return new NamedPage(QStringLiteral("B")); }));
  QTest::mouseClick(window.windowHandle(), Qt::BackButton, Qt::NoModifier, middle);
  EXPECT_EQ(navigator->depth(), 1);
  QTest::mouseClick(window.windowHandle(), Qt::ForwardButton, Qt::NoModifier, middle);
  ASSERT_EQ(navigator->depth(), 2);
  EXPECT_EQ(navigator->top()->settings.name, QStringLiteral("B"));
}

}  // namespace
}  // namespace cartolan
