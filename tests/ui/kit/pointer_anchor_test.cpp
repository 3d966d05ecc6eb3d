// The control under a resting pointer stays where it is on the screen while
// the page around it changes, also when the pointer rested there before the
// page was first shown and has not moved since.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QVBoxLayout>

#include "ui/kit/pointer_anchor.h"

namespace cartolan {
namespace {

// The layouts a change asks for run in rounds of posted events; the frame
// is drawn once they are all done.
void laidOut() {
  for (int round = 0; round < 10; ++round) QCoreApplication::processEvents();
}

// A window of two pages: a plain one, and a scrolled one whose button has a
// note above it that can grow.
struct TwoPages {
  TwoPages() {
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(&stack);
    stack.addWidget(plain);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* page = new QWidget;
    auto* list = new QVBoxLayout(page);
    note = new QLabel(QStringLiteral("A note"));
    note->setFixedHeight(20);
    list->addWidget(note);
    button = new QPushButton(QStringLiteral("Pause"));
    button->setFixedHeight(40);
    list->addWidget(button);
    for (int i = 0; i < 30; ++i) list->addWidget(new QLabel(QStringLiteral("Row %1").arg(i)));
    list->addStretch();
    area->setWidget(page);
    anchor = new PointerAnchor(area, list);
    scrolled = area;
    stack.addWidget(area);
    window.resize(400, 300);
  }

  QPoint buttonOnScreen() const { return button->mapToGlobal(button->rect().center()); }

  QWidget window;
  QStackedWidget stack;
  QWidget* plain = new QWidget;
  QScrollArea* scrolled = nullptr;
  QLabel* note = nullptr;
  QPushButton* button = nullptr;
  PointerAnchor* anchor = nullptr;
};

TEST(PointerAnchor, APointerRestingWhereThePageComesHoldsItsControlFromTheFirstFrame) {
  TwoPages pages;
  pages.stack.setCurrentWidget(pages.scrolled);
  pages.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages.window));
  const QPoint where = pages.buttonOnScreen();

  // The plain page is shown, and the pointer comes to rest over the place
  // where the button will be; then the scrolled page is shown under it.
  pages.stack.setCurrentWidget(pages.plain);
  QCoreApplication::processEvents();
  QCursor::setPos(where);
  QCoreApplication::processEvents();
  pages.stack.setCurrentWidget(pages.scrolled);
  laidOut();
  ASSERT_EQ(QApplication::widgetAt(QCursor::pos()), pages.button);
  EXPECT_EQ(pages.anchor->anchor(), pages.button) << "held from the first frame";

  // Content above it grows, shrinks and grows again: the button stays put
  // under the pointer, which has not moved.
  for (const int height : {118, 20, 60}) {
    pages.note->setFixedHeight(height);
    laidOut();
    QScrollBar* bar = pages.scrolled->verticalScrollBar();
    EXPECT_EQ(pages.buttonOnScreen(), where) << "with the note " << height << " px high; bar " << bar->value() << " of " << bar->maximum() << " anchor " << (pages.anchor->anchor() == pages.button);
    EXPECT_EQ(QApplication::widgetAt(QCursor::pos()), pages.button);
  }
}

TEST(PointerAnchor, APointerOutsideThePageHoldsNothing) {
  TwoPages pages;
  pages.stack.setCurrentWidget(pages.plain);
  pages.window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages.window));
  QCursor::setPos(pages.window.frameGeometry().bottomRight() + QPoint(50, 50));
  QCoreApplication::processEvents();
  pages.stack.setCurrentWidget(pages.scrolled);
  laidOut();
  const QPoint before = pages.buttonOnScreen();
  pages.note->setFixedHeight(118);
  laidOut();
  EXPECT_EQ(pages.buttonOnScreen(), before + QPoint(0, 98)) << "the page follows its content when no pointer rests on it";
}

}  // namespace
}  // namespace cartolan
