// Openable cards and their pages, card buttons, disclosure rows, next-step
// boxes and run buttons.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QApplication>
#include <QToolButton>
#include <QTest>
#include <QVBoxLayout>

#include "support/screen_kit.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/disclosure_slider.h"
#include "ui/kit/glyph.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/navigator.h"
#include "ui/kit/next_box.h"
#include "ui/kit/openable_card.h"
#include "ui/kit/run_button.h"
#include "ui/kit/snack_bar.h"
#include "ui/kit/theme.h"
#include "ui/kit/title_row.h"

namespace cartolan {

// An observable count, as the screens' models are.
class Counter : public QObject {
  Q_OBJECT
 public:
  int value = 0;
  // The value goes up before the signal goes out, so a slot that reads it during the emission
  // already sees the new count.
  void bump() {
    ++value;
    Q_EMIT changed();
  }
 Q_SIGNALS:
  // The signal carries no number. Whoever listens reads the value itself, which lets a card take
  // any such object as its source of changes.
  void changed();
};

namespace {

using test::click;
using test::findByName;

// Whether the label shows the icon, drawn at the label's size.
bool shows(const QLabel* label, const QIcon& icon) {
  // Two icons can't be compared directly, so the expected one is drawn at the logical size and
  // pixel ratio of the label's pixmap and the images are compared. A label without a pixmap counts
  // as not showing the icon; the early return also avoids drawing at an empty size.
  const QPixmap shown = label->pixmap();
  if (shown.isNull()) return false;
  return shown.toImage() == icon.pixmap(shown.deviceIndependentSize().toSize(), shown.devicePixelRatio()).toImage();
}
using test::findByText;
using test::showScreen;
using test::waitUntil;

// A window with a navigator whose bottom page holds one OpenableCard: a
// label showing the count, a disabled button and an enabled one.
struct CardWindow {
  // Members are initialised in this order, so the window exists when the navigator takes it as its
  // parent. The window then owns the navigator and deletes it.
  QWidget window;
  Navigator* navigator = new Navigator(&window);
  Counter counter;
  int closings = 0;
  int enabledPresses = 0;
  // Null until the page builder in the constructor has run; the tests use it only after
  // construction.
  OpenableCard* card = nullptr;

  CardWindow() {
    auto* fill = new QVBoxLayout(&window);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(navigator);
    // The builders and callbacks below capture this, so the fixture has to stay at one address for
    // as long as its window lives.
    navigator->open(Route::page(QStringLiteral("/"), [this] {
      auto* page = new Page;
      auto* column = new QVBoxLayout(page);
      card = new OpenableCard(
          &counter, QStringLiteral("Deep read"),
          [this](QWidget* place) {
            // This runs for the card in place and again for its page, and once more for a change.
            // The count is read while building, so a label keeps the number it was built with:
            // after one bump only newly built content says "Count 1".
            auto* content = new QWidget(place);
            auto* rows = new QVBoxLayout(content);
            auto* count = new QLabel(QStringLiteral("Count %1").arg(counter.value));
            // The label is looked up by this name because its text changes with the count.
            count->setObjectName(QStringLiteral("count"));
            rows->addWidget(count);
            auto* disabled = new QPushButton(QStringLiteral("Repair"));
            // Disabled before it is wrapped here; the CardButton test below disables its button
            // after wrapping, so both orders are covered.
            disabled->setEnabled(false);
            auto* disabledWrap = new CardButton(disabled);
            disabledWrap->setObjectName(QStringLiteral("disabled-wrap"));
            rows->addWidget(disabledWrap);
            auto* enabled = new QPushButton(QStringLiteral("Run"));
            // Presses are counted in the fixture and not in the button, because the content is
            // built anew on a change and the count has to outlive it.
            QObject::connect(enabled, &QPushButton::clicked, [this] { ++enabledPresses; });
            rows->addWidget(new CardButton(enabled));
            return content;
          },
          [this] { ++closings; });
      column->addWidget(card);
      column->addStretch();
      return page;
    }));
    // Shown last, with the card already in its layout: the tests click at real positions and
    // countInPlace() looks at visibility.
    showScreen(&window);
  }

  // The bottom page is a plain Page, so the cast gives null while no card page is on top. The
  // tests read null as "the card is closed".
  CardPage* openedPage() const { return qobject_cast<CardPage*>(navigator->topPage()); }
  // The count label in place; the one a change replaced may not be deleted yet.
  QWidget* countInPlace() const {
    // value(0) returns null when no label qualifies, where indexing an empty list would be an
    // error.
    return test::findAll<QLabel>(card, [](QLabel* l) { return l->objectName() == "count" && l->isVisible(); }).value(0);
  }
};

TEST(OpenableCard, ADisabledButtonSwallowsTheClickAndTheRestOfTheCardOpensIt) {
  CardWindow w;
  auto* wrap = findByName<CardButton>(w.card, QStringLiteral("disabled-wrap"));
  ASSERT_NE(wrap, nullptr);
  // A click where the disabled button is: the card stays closed.
  QTest::mouseClick(wrap->button(), Qt::LeftButton, Qt::NoModifier, wrap->button()->rect().center());
  // An opening could be queued for a later turn of the event loop. Running the events first keeps
  // the depth check from passing merely because it came too early.
  QCoreApplication::processEvents();
  // Depth 1 is the bottom page alone; an opened card page would make it 2.
  EXPECT_EQ(w.navigator->depth(), 1);
  // The enabled button does its own work and opens nothing either.
  click(findByText<QPushButton>(w.card, QStringLiteral("Run")));
  EXPECT_EQ(w.enabledPresses, 1);
  EXPECT_EQ(w.navigator->depth(), 1);
  // A click on the label beside them opens the card's page.
  click(w.countInPlace());
  ASSERT_NE(w.openedPage(), nullptr);
  EXPECT_EQ(w.openedPage()->appBar()->title(), QStringLiteral("Deep read"));
  EXPECT_NE(findByText(w.openedPage(), QStringLiteral("Count 0")), nullptr);
}

TEST(OpenableCard, ThePageFollowsTheListenableAndEveryClosingCallsOnClosed) {
  CardWindow w;
  click(w.countInPlace());
  CardPage* page = w.openedPage();
  ASSERT_NE(page, nullptr);
  // Opening builds the content once. This is the base for the next count.
  EXPECT_EQ(page->builds(), 1);
  w.counter.bump();
  // No events run between the bump and this check, so the rebuild has to happen within the signal
  // itself. The text is waited for separately.
  EXPECT_EQ(page->builds(), 2);
  EXPECT_TRUE(waitUntil([&] { return findByText(page, QStringLiteral("Count 1")) != nullptr; }));
  // The card in place follows it too.
  EXPECT_NE(findByText(w.card, QStringLiteral("Count 1")), nullptr);
  // Rebuilding the page is not a closing, so the callback has not run yet.
  EXPECT_EQ(w.closings, 0);
  click(page->appBar()->backButton());
  // The callback may come some turns after the click, so it is waited for. The depth is read after
  // that.
  EXPECT_TRUE(waitUntil([&] { return w.closings == 1; }));
  EXPECT_EQ(w.navigator->depth(), 1);

  // Opened and closed again with nothing changed: on closed all the same.
  click(w.countInPlace());
  ASSERT_NE(w.openedPage(), nullptr);
  // This closing goes through the navigator instead of the back button. The callback has to run
  // for both, and the counter was not bumped in between.
  EXPECT_TRUE(w.navigator->maybePop());
  EXPECT_TRUE(waitUntil([&] { return w.closings == 2; }));
}

TEST(OpenableCard, OpensFromTheKeyboardAndForAssistiveTechnology) {
  // Each entry is a way to open the card that needs no pointer. The name only labels a failure.
  const std::pair<const char*, std::function<void(OpenableCard*)>> ways[] = {
      {"Enter", [](OpenableCard* card) { QTest::keyClick(card, Qt::Key_Return); }},
      {"Space", [](OpenableCard* card) { QTest::keyClick(card, Qt::Key_Space); }},
      {"action",
       [](OpenableCard* card) {
         QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(card);
         // An ASSERT inside a lambda returns from the lambda alone. The loop then still checks for
         // the opened page and reports which way failed.
         ASSERT_NE(accessible, nullptr);
         ASSERT_NE(accessible->actionInterface(), nullptr);
         // The action's name is "Open " and the card's title, and doAction() takes the same
         // string.
         EXPECT_EQ(accessible->actionInterface()->actionNames(), QStringList{QStringLiteral("Open Deep read")});
         EXPECT_EQ(accessible->role(), QAccessible::Button);
         accessible->actionInterface()->doAction(QStringLiteral("Open Deep read"));
       }},
  };
  for (const auto& [name, open] : ways) {
    // A new window for each way: a page left open by the one before would let the next pass
    // without opening anything.
    CardWindow w;
    w.card->setFocus();
    EXPECT_EQ(w.card->focusPolicy(), Qt::StrongFocus);
    open(w.card);
    EXPECT_NE(w.openedPage(), nullptr) << name;
  }
}

TEST(CardButton, IsALayerForAssistiveTechnologyAroundAButtonStillRead) {
  auto* button = new QPushButton(QStringLiteral("Repair"));
  CardButton wrap(button);
  button->setEnabled(false);
  QAccessibleInterface* layer = QAccessible::queryAccessibleInterface(&wrap);
  ASSERT_NE(layer, nullptr);
  // No role and an empty name: the wrapper adds nothing to read out, while the button inside keeps
  // its own name and its disabled state.
  EXPECT_EQ(layer->role(), QAccessible::NoRole);
  EXPECT_TRUE(layer->text(QAccessible::Name).isEmpty());
  QAccessibleInterface* readable = QAccessible::queryAccessibleInterface(button);
  ASSERT_NE(readable, nullptr);
  EXPECT_EQ(readable->text(QAccessible::Name), QStringLiteral("Repair"));
  EXPECT_TRUE(readable->state().disabled);
}

TEST(NextBox, ShowsTheHeadingOfTheStepAndAButtonOnlyWithLabelAndAction) {
  int runs = 0;
  // All the cases share this action, so runs adds up over the table and a press is checked as a
  // difference: the first case takes it from 0 to 1, the last from 1 to 2.
  const std::function<void()> action = [&] { ++runs; };
  const QColor teal = QColor::fromRgba(palette::teal);
  const QIcon arrow = lineIcon(LineIcon::forward, teal);
  const QIcon check = glyphIcon(Glyph::checkCircle, teal, 16);
  // The button needs both a label and an action. The done flag changes the heading and the icon
  // but not that rule, as the last case shows: done, and still with a button.
  const struct {
    const char* name;
    NextStep step;
    QString heading;
    QIcon icon;
    bool button;
  } cases[] = {
      {"label and action", {QStringLiteral("Index your files."), QStringLiteral("Index now"), action, false},
       QStringLiteral("Next"), arrow, true},
      {"label without action", {QStringLiteral("Index your files."), QStringLiteral("Index now"), {}, false},
       QStringLiteral("Next"), arrow, false},
      {"action without label", {QStringLiteral("Wait."), std::nullopt, action, false}, QStringLiteral("Next"),
       arrow, false},
      {"done, whatever the text says", {QStringLiteral("Index now!"), QStringLiteral("Index now"), action, true},
       QStringLiteral("Done — nothing more to do"), check, true},
  };
  for (const auto& c : cases) {
    NextBox box(c.step);
    // Without showing the box, isVisible() would be false for every button and the cases that
    // expect none would prove nothing.
    showScreen(&box, QSize(400, 160));
    EXPECT_EQ(box.heading()->text(), c.heading) << c.name;
    EXPECT_TRUE(shows(box.headingIcon(), c.icon)) << c.name;
    EXPECT_EQ(box.text()->text(), c.step.text) << c.name;
    EXPECT_EQ(box.button()->isVisible(), c.button) << c.name;
    if (c.button) {
      const int before = runs;
      click(box.button());
      EXPECT_EQ(runs, before + 1) << c.name;
    }
  }
}

TEST(NextBox, AStepGivenWhileTheButtonIsHeldShowsOnceThePressHasRunTheStepItWasMadeOn) {
  int indexed = 0;
  NextBox box({QStringLiteral("Index your files."), QStringLiteral("Index now"), [&] { ++indexed; }});
  showScreen(&box, QSize(400, 160));
  QPushButton* button = box.button();
  const QPoint middle = button->rect().center();
  // A press without its release leaves the button down, which is the state the new step arrives
  // in.
  QTest::mousePress(button, Qt::LeftButton, {}, middle);
  // The screen redraws under the press with a step that offers no button.
  box.setStep({QStringLiteral("Nothing — you can use Cartolan meanwhile."), std::nullopt, {}});
  EXPECT_TRUE(button->isVisible()) << "the held button stays";
  // The whole step waits, not just the button: the old text stays beside the old button, so what
  // is pressed and what is read belong together.
  EXPECT_EQ(box.text()->text(), QStringLiteral("Index your files."));
  QTest::mouseRelease(button, Qt::LeftButton, {}, middle);
  EXPECT_EQ(indexed, 1) << "the press runs what it was made on";
  EXPECT_TRUE(test::waitUntil([&] { return box.text()->text() == QStringLiteral("Nothing — you can use Cartolan meanwhile."); }));
  EXPECT_FALSE(button->isVisible());
  // Checked again after the new step has taken over, since applying it must not run the old action
  // a second time.
  EXPECT_EQ(indexed, 1);
}

TEST(NextBox, AStepWithoutAButtonLeavesAPageScrolledWhereItWas) {
  // A tall page in a scroll area with the box in view; its button has the
  // focus (it was just pressed) and the next step offers none.
  QScrollArea area;
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  auto* box = new NextBox({QStringLiteral("Paused by you. Resume when you are ready."), QStringLiteral("Resume"), [] {}});
  column->addWidget(box);
  // The next control is far below, out of view.
  auto* gap = new QWidget;
  // With 900 pixels of gap in a window 300 high, the lower button can't be seen without scrolling.
  gap->setFixedHeight(900);
  column->addWidget(gap);
  column->addWidget(new QPushButton(QStringLiteral("Below")));
  area.setWidget(page);
  area.setWidgetResizable(true);
  showScreen(&area, QSize(400, 300));
  // A widget has the focus only in an active window, so the window is activated before the
  // button's focus is waited for.
  area.activateWindow();
  box->button()->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(test::waitUntil([&] { return box->button()->hasFocus(); }));
  // Read after the focus was given, since taking the focus can itself scroll the area.
  const int scrolled = area.verticalScrollBar()->value();

  // Qt passes the focus on when a focused widget is hidden, and a scroll area brings the next
  // focused control into view. Here that would be the button far below.
  box->setStep({QStringLiteral("Nothing — you can use Cartolan meanwhile."), std::nullopt, {}});
  QApplication::processEvents();
  EXPECT_FALSE(box->button()->isVisible());
  EXPECT_EQ(area.verticalScrollBar()->value(), scrolled) << "the page scrolled to the next control";
}

TEST(RunButton, ReadsItsStateAndHoldsPausingUntilTheRunStops) {
  // Running decides first: a running button says "Pause" whatever paused is. Only when not running
  // does paused choose between "Resume" and "Start".
  const struct {
    bool running, paused;
    const char* label;
  } states[] = {
      {false, false, "Start"}, {true, false, "Pause"}, {false, true, "Resume"}, {true, true, "Pause"}};
  for (const auto& s : states) {
    RunButton button(s.running, s.paused, {});
    EXPECT_EQ(button.text(), QString::fromUtf8(s.label)) << s.running << s.paused;
    EXPECT_TRUE(button.isEnabled());
  }

  int presses = 0;
  RunButton button(true, true, [&] { ++presses; });
  showScreen(&button, QSize(160, 50));
  click(&button);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(button.text(), QStringLiteral("Pausing…"));
  EXPECT_FALSE(button.isEnabled());
  // Still running, and paused as before: still pausing, and no second press.
  button.setRunState(true, true);
  EXPECT_EQ(button.text(), QStringLiteral("Pausing…"));
  QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, button.rect().center());
  EXPECT_EQ(presses, 1);
  // The run has stopped, paused stays set.
  button.setRunState(false, true);
  EXPECT_EQ(button.text(), QStringLiteral("Resume"));
  EXPECT_TRUE(button.isEnabled());
}

TEST(RunButton, APressWhileNotRunningCallsTheOwnerWithoutPausing) {
  for (bool paused : {false, true}) {
    int presses = 0;
    RunButton button(false, paused, [&] { ++presses; });
    showScreen(&button, QSize(160, 50));
    click(&button);
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(button.isPausing());
    EXPECT_TRUE(button.isEnabled());
    // The owner here only counts and does not call setRunState(), so the label stays as it was:
    // the button does not guess the next state.
    EXPECT_EQ(button.text(), paused ? QStringLiteral("Resume") : QStringLiteral("Start"));
  }
}

TEST(DisclosureSlider, TheOwnerFlipsItAndItShowsItsChildrenOnlyWhenExpanded) {
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  auto* child = new QLabel(QStringLiteral("Hidden detail"));
  // Declared before it is created because the callback captures it by reference. The callback runs
  // on a tap, when the pointer has been set.
  DisclosureSlider* slider = nullptr;
  int taps = 0;
  slider = new DisclosureSlider(
      glyphIcon(Glyph::checkCircle, rowIconColour(), 18), QStringLiteral("Details"), QStringLiteral("3 problems"),
      false,
      [&] {
        ++taps;
        slider->setExpanded(!slider->isExpanded());
      },
      {child}, true);
  column->addWidget(slider);
  column->addStretch();
  showScreen(&window, QSize(400, 300));
  ASSERT_NE(slider->divider(), nullptr);
  EXPECT_FALSE(child->isVisible());
  // The cast is needed to reach chevron(). It is not checked at run time, so header() has to keep
  // returning a DisclosureHeader.
  auto* header = static_cast<DisclosureHeader*>(slider->header());
  EXPECT_TRUE(shows(header->chevron(), glyphIcon(Glyph::expand, rowIconColour(), 20)));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(header);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Button);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Details"));
  EXPECT_TRUE(accessible->state().expandable);
  EXPECT_TRUE(accessible->state().collapsed);

  click(header);
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(child->isVisible());
  EXPECT_TRUE(shows(header->chevron(), glyphIcon(Glyph::collapse, rowIconColour(), 20)));
  // The same interface is asked again after the click, so its state has to be worked out at each
  // call and not kept from the first.
  EXPECT_TRUE(accessible->state().expanded);
  // Under the header's text, not under its icon.
  EXPECT_GT(child->mapTo(&window, QPoint(0, 0)).x(), header->mapTo(&window, QPoint(0, 0)).x() + 18);

  // A part without an owner's answer does not flip itself.
  DisclosureSlider still(QIcon(), QStringLiteral("Still"), std::nullopt, false, {}, {});
  showScreen(&still, QSize(300, 80));
  click(still.header());
  EXPECT_FALSE(still.isExpanded());
  EXPECT_EQ(still.divider(), nullptr);
}

}  // namespace
}  // namespace cartolan

#include "cards_test.moc"
