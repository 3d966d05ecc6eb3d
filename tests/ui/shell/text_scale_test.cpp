// The text scale (its steps, its setting, pinch and Ctrl or Meta with the
// wheel) and the main window taking a new scale.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include "support/screen_kit.h"
#include "ui/kit/app_scope.h"
#include "ui/kit/navigator.h"
#include "ui/kit/theme.h"
#include "ui/shell/main_window.h"
#include "ui/shell/pointer_gestures.h"

namespace cartolan {
namespace {

using test::findByName;
using test::showScreen;

// The result is the first step above the given scale, so 1.1 and 1.0 both give 1.15, and from the
// largest step it wraps round to 1.0. 1.999 wraps as 2.0 does, although 2.0 is still above it.
TEST(TextScale, NextStepOfTheTextSizeButton) {
  const std::pair<qreal, qreal> cases[] = {{1.0, 1.15}, {1.1, 1.15}, {1.15, 1.32}, {1.32, 1.6},
                                           {1.6, 2.0},  {1.999, 1.0}, {2.0, 1.0},  {0.8, 1.0}};
  for (const auto& [scale, next] : cases) EXPECT_EQ(nextTextScaleStep(scale), next) << scale;
}

TEST(TextScale, StoredSettingIsSnappedAndHeldAndWrittenWithTwoDecimals) {
  // A stored number goes to the nearest 0.05 and is held between 0.8 and 2.0: 1.37 is 27.4 steps
  // of 0.05 and 1.33 is 26.6, so both become 27 steps, 1.35. Qt's number parsing accepts "nan" and
  // "inf", so a successful parse is not enough: not-a-number has to fall back to 1.0 as a plain
  // word does, while an infinity ends at the limit on its side.
  const std::pair<std::optional<QString>, qreal> cases[] = {
      {QStringLiteral("1.37"), 1.35}, {QStringLiteral("1.33"), 1.35}, {QStringLiteral("0.5"), 0.8},
      {QStringLiteral("2.5"), 2.0},   {QStringLiteral("1.5"), 1.5},   {QStringLiteral("big"), 1.0},
      {QString(), 1.0},               {std::nullopt, 1.0},            {QStringLiteral("nan"), 1.0},
      {QStringLiteral("inf"), 2.0},   {QStringLiteral("-inf"), 0.8}};
  // The comparison lets the last bits differ, since a multiple of 0.05 need not be the very double
  // the literal gives.
  for (const auto& [text, scale] : cases)
    EXPECT_DOUBLE_EQ(textScaleFromSetting(text), scale) << text.value_or(QStringLiteral("<none>")).toStdString();
  EXPECT_EQ(textScaleSettingText(1.2), QStringLiteral("1.20"));
  EXPECT_EQ(textScaleSettingText(0.8), QStringLiteral("0.80"));
  EXPECT_EQ(textScaleSettingText(1.15), QStringLiteral("1.15"));
}

// A window with a long list, the pinch and wheel filter over it, and a setter
// that records what it is given.
struct ScaledWindow {
  // Members are destroyed in reverse order, so the filter goes before the window it was given, and
  // the window, being the list's parent, deletes the list.
  QWidget window;
  QListWidget* list = new QListWidget(&window);
  // Read by the filter through its getter; a test sets it before a gesture to choose where the
  // gesture starts.
  qreal scale = 1.0;
  QList<qreal> stored;
  // The setter writes the value back to scale as well, so the next gesture starts from the last
  // one's result.
  PinchTextScale pinch{&window, [this] { return scale; }, [this](qreal s) {
                         stored << s;
                         scale = s;
                       }};

  ScaledWindow() {
    auto* fill = new QVBoxLayout(&window);
    fill->addWidget(list);
    for (int i = 0; i < 300; ++i) list->addItem(QStringLiteral("Row %1").arg(i));
    // Shown before the scroll bar is asked for its maximum, which is known once the list has been
    // laid out.
    showScreen(&window);
    // Halfway down, so that the wheel can move the list either way.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
  }

  // deltaY is in eighths of a degree, so 120 is one notch of a common wheel.
  void wheel(int deltaY, Qt::KeyboardModifiers modifiers) {
    const QPoint at = list->viewport()->mapTo(&window, list->viewport()->rect().center());
    // As the window system delivers it: to the window, which hands it to the
    // widget under the pointer.
    QWheelEvent event(QPointF(at), QPointF(window.mapToGlobal(at)), QPoint(), QPoint(0, deltaY), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window.windowHandle(), &event);
    QCoreApplication::processEvents();
  }
};

TEST(PinchTextScale, CtrlOrMetaWithTheWheelStepsTheScaleInsteadOfScrolling) {
  struct Case {
    const char* what;
    Qt::KeyboardModifiers modifiers;
    int delta;  // Qt's sign: above 0 is the wheel rolled away from the user
    qreal start;
    QList<qreal> stored;
    // At a limit nothing is stored and the list stays still too: the filter takes the wheel with
    // Ctrl even when the scale cannot change.
    bool scrolls;
  };
  const Case cases[] = {
      {"ctrl towards the user", Qt::ControlModifier, -120, 1.0, {0.95}, false},
      {"ctrl away", Qt::ControlModifier, 120, 1.0, {1.05}, false},
      {"ctrl towards at the smallest", Qt::ControlModifier, -120, 0.8, {}, false},
      {"ctrl away at the largest", Qt::ControlModifier, 120, 2.0, {}, false},
      {"meta towards the user", Qt::MetaModifier, -120, 1.0, {0.95}, false},
      {"no modifier", Qt::NoModifier, -120, 1.0, {}, true},
      {"shift", Qt::ShiftModifier, -120, 1.0, {}, true},
  };
  for (const Case& c : cases) {
    // A window for each case, so that stored values and the scroll position start afresh.
    ScaledWindow w;
    w.scale = c.start;
    const int before = w.list->verticalScrollBar()->value();
    w.wheel(c.delta, c.modifiers);
    EXPECT_EQ(w.stored, c.stored) << c.what;
    EXPECT_EQ(w.list->verticalScrollBar()->value() != before, c.scrolls) << c.what;
  }
}

TEST(PinchTextScale, TwoFingersPinchTheScaleAndAThirdChangesNothing) {
  ScaledWindow w;
  QPointingDevice* device = QTest::createTouchDevice();
  QWidget* on = &w.window;
  // The sequence is sent when the temporary ends with the statement, so each statement is one
  // touch event. The fingers start 100 apart at 1.0.
  QTest::touchEvent(on, device).press(0, QPoint(100, 100), on).press(1, QPoint(200, 100), on);
  // 150 apart against 100 at the start gives 1.0 * 150 / 100 = 1.5. The resting finger is named
  // too, so that the event still carries both.
  QTest::touchEvent(on, device).stationary(0).move(1, QPoint(250, 100), on);
  EXPECT_EQ(w.stored, QList<qreal>({1.5}));
  QTest::touchEvent(on, device).stationary(0).move(1, QPoint(400, 100), on);
  EXPECT_EQ(w.stored, QList<qreal>({1.5, 2.0})) << "held at 2.0";

  // Lifted and put down again: the pinch starts from that moment's distance and scale.
  QTest::touchEvent(on, device).stationary(0).release(1, QPoint(400, 100), on);
  QTest::touchEvent(on, device).stationary(0).press(1, QPoint(300, 100), on);
  // From 200 apart at 2.0 to 100 apart: 2.0 * 100 / 200 = 1.0.
  QTest::touchEvent(on, device).stationary(0).move(1, QPoint(200, 100), on);
  EXPECT_EQ(w.stored, QList<qreal>({1.5, 2.0, 1.0}));

  // A third finger: nothing while three are down; the two left start again.
  QTest::touchEvent(on, device).stationary(0).stationary(1).press(2, QPoint(100, 300), on);
  // The first two are now 300 apart, which would change the scale if the third finger were
  // ignored.
  QTest::touchEvent(on, device).move(0, QPoint(50, 100), on).move(1, QPoint(350, 100), on).stationary(2);
  EXPECT_EQ(w.stored.size(), 3);
  QTest::touchEvent(on, device).stationary(0).stationary(1).release(2, QPoint(100, 300), on);
  // 1.0 * 150 / 300 is 0.5, below the smallest scale.
  QTest::touchEvent(on, device).move(0, QPoint(200, 100), on).stationary(1);
  EXPECT_EQ(w.stored, QList<qreal>({1.5, 2.0, 1.0, 0.8})) << "from 300 apart to 150 apart at 1.0, held at 0.8";
  QTest::touchEvent(on, device).release(0, QPoint(200, 100), on).release(1, QPoint(350, 100), on);
}

TEST(MainWindow, ANewTextScaleRestylesTheTextsAndIsStored) {
  MainWindow window;
  QList<qreal> stored;
  window.setTextScaleStore([&](qreal scale) { stored << scale; });
  QSignalSpy changed(window.scope()->textScale(), &TextScaleScope::changed);
  auto* label = new QLabel(QStringLiteral("Body"));
  setTextRole(label, TextRole::bodyMedium);
  // The label is made outside the builder so that the test can keep hold of it; the page's layout
  // makes it the page's child.
  window.navigator()->open(Route::page(QStringLiteral("text"), [label] {
    auto* page = new Page;
    (new QVBoxLayout(page))->addWidget(label);
    return page;
  }));
  showScreen(&window);
  // Measured while the scale is still 1.0, as the base for the comparison below.
  const qreal before = pixelSizeOf(label->font());

  TextScaleScope::maybeOf(label)->set(1.6);
  EXPECT_EQ(TextScaleScope::maybeOf(label)->scale(), 1.6);
  EXPECT_NEAR(pixelSizeOf(label->font()), before * 1.6, 0.05);
  TextScaleScope::maybeOf(label)->set(1.6);
  EXPECT_EQ(stored, QList<qreal>({1.6})) << "the same scale again stores nothing";
  // One signal for two calls: setting the scale it already has does not announce a change either.
  EXPECT_EQ(changed.size(), 1);
  // The theme is applied without naming a window, so it is put back to 1.0 for tests that run
  // later in this process.
  applyCartolanTheme(1.0);
}

}  // namespace
}  // namespace cartolan
