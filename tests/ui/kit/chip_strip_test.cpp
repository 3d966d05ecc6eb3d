// The strip of chips: it shows no scroll bar, a drag that starts on a chip
// moves the chips and presses nothing, a click still presses the chip, and
// the trailing control stays at the right end.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "support/screen_kit.h"
#include "ui/kit/chip_strip.h"
#include "ui/kit/pill_chip.h"

namespace cartolan {
namespace {

// A mouse event at a point of the screen, as the window system sends it to `target`.
void sendMouse(QWidget* target, QEvent::Type type, QPoint global, Qt::MouseButtons held) {
  QMouseEvent event(type, QPointF(target->mapFromGlobal(global)), QPointF(global),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST(ChipStripTest, ADragMovesTheChipsAndPressesNothingWhileAClickPressesTheChip) {
  QList<QWidget*> chips;
  for (int i = 0; i < 12; ++i) chips << new PillChip(QStringLiteral("Location %1").arg(i));
  auto* trailing = new QToolButton;
  ChipStrip strip(chips, trailing, QMargins(4, 2, 4, 2));
  test::showScreen(&strip, QSize(300, 60));
  EXPECT_EQ(strip.height(), ChipStrip::kHeight + 4);
  EXPECT_EQ(strip.scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QScrollBar* bar = strip.scrollArea()->horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "the chips overflow";
  EXPECT_EQ(trailing->geometry().right(), strip.width() - 1 - 4) << "pinned at the right";
  const QRect before = trailing->geometry();

  auto* first = qobject_cast<PillChip*>(chips[1]);
  QSignalSpy clicks(first, &PillChip::clicked);
  // The pointer moves on the screen; the chip under it moves with the strip.
  const QPoint middle = first->mapToGlobal(first->rect().center());
  sendMouse(first, QEvent::MouseButtonPress, middle, Qt::LeftButton);
  for (int dx = 10; dx <= 120; dx += 10)
    sendMouse(first, QEvent::MouseMove, middle - QPoint(dx, 0), Qt::LeftButton);
  sendMouse(first, QEvent::MouseButtonRelease, middle - QPoint(120, 0), Qt::NoButton);
  EXPECT_EQ(bar->value(), std::min(120, bar->maximum()));
  EXPECT_EQ(clicks.count(), 0) << "a drag is no click";
  EXPECT_FALSE(first->isDown());
  EXPECT_EQ(trailing->geometry(), before) << "the trailing control does not move with the chips";

  auto* other = qobject_cast<PillChip*>(chips[2]);
  QSignalSpy otherClicks(other, &PillChip::clicked);
  QTest::mouseClick(other, Qt::LeftButton, Qt::NoModifier, other->rect().center());
  EXPECT_EQ(otherClicks.count(), 1);
}

}  // namespace
}  // namespace cartolan
