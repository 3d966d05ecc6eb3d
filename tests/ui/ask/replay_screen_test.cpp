// The replay of a saved answer: citations that reveal their source, find over
// the question, the answer and the sources, the keys, and "Ask again".
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/ask/cited_text.h"
#include "ui/ask/replay_screen.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/scroll_to_key.h"

namespace cartolan {
namespace {

using test::findByName;
using test::showScreen;
using test::waitUntil;

// A saved entry with three sources (the second without author and chapter)
// and an answer long enough that the sources start below a small window.
SavedSearch entry() {
  SavedSearch saved;
  saved.query = QStringLiteral("Who kept the harbour ledger?");
  saved.createdAt = QStringLiteral("2025-03-14T10:00:00Z");
  QString answer = QStringLiteral("The harbour master kept it [3], not the clerk [3b] nor the mayor [9].\n\n");
  // Each pass adds one list item with "panel" and "[1]" in it, so the answer has nine blocks: the
  // opening paragraph and eight items. The block counts and hit counts in the tests below depend
  // on this.
  for (int i = 1; i <= 8; ++i)
    answer += QStringLiteral("%1. A point of the answer that takes a line or two of the panel [1].\n").arg(i);
  saved.answer = answer;
  // The ranks 1 to 3 are what a citation label is matched against. The missing authors and
  // chapters cover three bylines: both parts, none, and author alone.
  saved.sources = {{1, QStringLiteral("Port records"), QStringLiteral("A. Lind"), QStringLiteral("Chapter 2")},
                   {2, QStringLiteral("Customs book"), QString(), QString()},
                   {3, QStringLiteral("The ledger of 1788"), QStringLiteral("B. Holm"), QString()}};
  return saved;
}

// Where the row stands when revealed at 0.3 of the list's free height.
int revealedOffset(ReplayScreen& screen, QWidget* row) {
  QScrollBar* bar = screen.list()->verticalScrollBar();
  // Measured in the list's content widget, not its viewport, so the result doesn't change with the
  // current scroll position.
  const int top = row->mapTo(screen.list()->widget(), QPoint(0, 0)).y();
  const int free = screen.list()->viewport()->height() - row->height();
  // With a viewport of 300 and a row of 50, 250 is free and the row should stand 75 below the top,
  // so a row at 400 gives 325. The clamp covers rows too near either end for the bar to reach that
  // value.
  return std::clamp(top - int(std::lround(0.3 * free)), bar->minimum(), bar->maximum());
}

// The callback captures this, so a Replay must stay where it was built. askedAgain is declared
// before screen so that it exists first and is destroyed last.
struct Replay {
  QStringList askedAgain;
  ReplayScreen screen{entry(), [this](const QString& question) { askedAgain << question; }};
  QScrollBar* bar() { return screen.list()->verticalScrollBar(); }
  Replay() { showScreen(&screen, QSize(480, 360)); }
};

TEST(ReplayScreen, ShowsTheQuestionTheDayTheAnswerAndTheSources) {
  Replay replay;
  auto* date = findByName<QLabel>(&replay.screen, QStringLiteral("replay-date"));
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(date->text(), QStringLiteral("Answered 2025-03-14"));
  EXPECT_TRUE(test::findByText(&replay.screen, QStringLiteral("Saved answer")));
  EXPECT_TRUE(test::findByText(&replay.screen, QStringLiteral("Saved copy")));
  EXPECT_TRUE(test::findByText(&replay.screen, QStringLiteral("[3]")));
  EXPECT_EQ(test::visibleTextOf(findByName(&replay.screen, QStringLiteral("replay-question"))),
            QStringLiteral("Who kept the harbour ledger?"));
  EXPECT_EQ(replay.screen.sourceRow(2)->findChild<QWidget*>(QStringLiteral("source-byline")), nullptr)
      << "no second line without author and chapter";

  // The find blocks: the question, the answer's blocks, two per source.
  const QStringList blocks = replay.screen.find()->blocks();
  // Block 0 is the question, 1 the opening paragraph, 2 to 9 the list items and 10 to 15 the
  // sources. Block 2 holds the item's text without its "1." marker.
  ASSERT_EQ(blocks.size(), 1 + 9 + 6);
  EXPECT_EQ(blocks[0], entry().query);
  EXPECT_EQ(blocks[2], QStringLiteral("A point of the answer that takes a line or two of the panel [1]."));
  // A source without a byline still takes two blocks, the second empty, so the title of rank r is
  // always at 10 + 2 * (r - 1).
  EXPECT_EQ(blocks.mid(10), QStringList({QStringLiteral("Port records"), QStringLiteral("A. Lind · Chapter 2"),
                                         QStringLiteral("Customs book"), QString(),
                                         QStringLiteral("The ledger of 1788"), QStringLiteral("B. Holm")}));

  // A stored time shorter than a full date is shown as it stands.
  SavedSearch shortDate = entry();
  shortDate.createdAt = QStringLiteral("2025-03");
  ReplayScreen other(shortDate, {});
  EXPECT_EQ(findByName<QLabel>(&other, QStringLiteral("replay-date"))->text(), QStringLiteral("Answered 2025-03"));
}

TEST(ReplayScreen, ACitationScrollsToItsSourceAndTintsItOthersDoNothing) {
  Replay replay;
  ASSERT_EQ(replay.bar()->value(), 0);
  QWidget* third = replay.screen.sourceRow(3);
  ASSERT_NE(third, nullptr);
  // Were the target 0, the bar would already be there and the scroll check below would pass
  // without any scrolling.
  ASSERT_GT(revealedOffset(replay.screen, third), 0) << "the window is small enough to scroll";

  // Clicked as the reader does: the "[3]" of the first line.
  auto* answer = replay.screen.findChild<CitedText*>();
  // One past the match puts the cursor between "[" and "3", inside the citation and not at its
  // edge.
  const int at = int(answer->document()->toPlainText().indexOf(QStringLiteral("[3]"))) + 1;
  QTextCursor cursor(answer->document());
  cursor.setPosition(at);
  // cursorRect is in viewport coordinates, so the click goes to the viewport. The two pixels to
  // the right move it off the cursor line onto the digit.
  QTest::mouseClick(answer->viewport(), Qt::LeftButton, Qt::NoModifier, answer->cursorRect(cursor).center() + QPoint(2, 0));
  EXPECT_EQ(replay.screen.revealedRank(), 3);
  EXPECT_TRUE(waitUntil([&] { return !isScrollingToRow(replay.screen.list()); }));
  EXPECT_EQ(replay.bar()->value(), revealedOffset(replay.screen, third));
  EXPECT_TRUE(third->property("tinted").toBool());

  // Back at the top, so that a scroll wrongly started by one of the labels below would show.
  replay.bar()->setValue(0);
  // "9" is a number without a source, and the others aren't whole numbers. The revealed rank must
  // stay 3 from the click, so "3b" must not be read as 3 with a tail.
  for (const QString& label : {QStringLiteral("3b"), QStringLiteral("9"), QStringLiteral("x"), QString()}) {
    replay.screen.revealCitation(label);
    EXPECT_EQ(replay.screen.revealedRank(), 3) << label.toStdString();
  }
  test::runTask(nextFrame());
  EXPECT_EQ(replay.bar()->value(), 0);

  // A new reveal moves the tint: the earlier row loses it.
  replay.screen.revealCitation(QStringLiteral("1"));
  EXPECT_EQ(replay.screen.revealedRank(), 1);
  EXPECT_TRUE(replay.screen.sourceRow(1)->property("tinted").toBool());
  EXPECT_FALSE(third->property("tinted").toBool());
}

TEST(ReplayScreen, FindScrollsOnlyToMatchesInTheSources) {
  Replay replay;
  FindController* find = replay.screen.find();
  find->open();
  auto* bar = replay.screen.findChild<FindBar*>();
  ASSERT_TRUE(bar && bar->isVisible());
  test::typeText(bar->field(), QStringLiteral("panel"));
  // One hit per list item, in blocks 2 to 9; the opening paragraph has none. The first hit is
  // current at once, and next() moves on to another block of the answer.
  EXPECT_EQ(find->hits().size(), 8);
  EXPECT_EQ(find->current()->block, 2);
  find->next();
  test::runTask(nextFrame());
  test::runTask(nextFrame());
  EXPECT_EQ(replay.bar()->value(), 0) << "a match in the answer leaves the page where it is";

  bar->field()->clear();
  test::typeText(bar->field(), QStringLiteral("1788"));
  ASSERT_EQ(find->hits().size(), 1);
  // Block 14 is the third source's title, 10 + 2 * 2.
  EXPECT_EQ(find->current()->block, 1 + 9 + 4);
  QWidget* third = replay.screen.sourceRow(3);
  // Both conditions are needed: before the scroll starts nothing is scrolling yet, and a bar above
  // 0 may still be on its way.
  EXPECT_TRUE(waitUntil([&] {
    return replay.bar()->value() > 0 && !isScrollingToRow(replay.screen.list());
  }));
  EXPECT_EQ(replay.bar()->value(), revealedOffset(replay.screen, third));
  // The visible part is as high as the row itself, so the row isn't cut off by the list's edge.
  EXPECT_EQ(third->visibleRegion().boundingRect().height(), third->height());

  // The highlight is drawn in the title.
  auto* title = third->findChild<TextRunsView*>(QStringLiteral("source-title"));
  QTextCursor at(title->document());
  // charFormat() gives the format of the character before the cursor, so the position is one past
  // the start of the match, to read the "1".
  at.setPosition(title->document()->toPlainText().indexOf(QStringLiteral("1788")) + 1);
  EXPECT_EQ(at.charFormat().background().color(), QColor::fromRgba(palette::warningBorder));
}

TEST(ReplayScreen, KeysOpenAndCloseFindAndTheButtonFollowsIt) {
  Replay replay;
  // Key focus needs an active window, so the test waits for activation before it checks focus or
  // sends keys.
  QApplication::setActiveWindow(&replay.screen);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&replay.screen));
  EXPECT_EQ(replay.screen.focusWidget(), replay.screen.list()) << "the list has the keys on open";
  FindController* find = replay.screen.find();
  auto* button = findByName<QToolButton>(&replay.screen, QStringLiteral("replay-find"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Find on this page"));

  QTest::keyClick(replay.screen.list(), Qt::Key_Escape);
  EXPECT_FALSE(find->isOpen()) << "Escape while closed does nothing";
  QTest::keyClick(replay.screen.list(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find->isOpen());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Close find"));
  auto* bar = replay.screen.findChild<FindBar*>();
  test::typeText(bar->field(), QStringLiteral("ledger"));
  // Pressed again with find open, the shortcut selects the query, so typing would replace it. Meta
  // is tried here and Control above; both must work.
  QTest::keyClick(bar->field(), Qt::Key_F, Qt::MetaModifier);
  EXPECT_EQ(bar->field()->selectedText(), QStringLiteral("ledger"));
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  EXPECT_FALSE(find->isOpen());
  EXPECT_FALSE(bar->isVisible());

  test::click(button);
  EXPECT_TRUE(find->isOpen());
  // Closing keeps the query, so find opens again with "ledger" in place.
  EXPECT_EQ(find->text(), QStringLiteral("ledger"));
  test::click(button);
  EXPECT_FALSE(find->isOpen());
}

TEST(ReplayScreen, AskAgainHandsBackTheQuestion) {
  Replay replay;
  test::click(findByName(&replay.screen, QStringLiteral("replay-ask-again")));
  // Comparing the whole list checks both that the callback ran exactly once and that the question
  // came back unchanged.
  EXPECT_EQ(replay.askedAgain, QStringList({entry().query}));
}

}  // namespace
}  // namespace cartolan
