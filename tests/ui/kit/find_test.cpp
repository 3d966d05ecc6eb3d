// Find in page: the controller's matches and notifications, the matches drawn
// into a block's runs, the find bar, and bringing a row of a list into view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include "support/run_task.h"
#include "support/screen_kit.h"
#include "ui/kit/find_bar.h"
#include "ui/kit/find_controller.h"
#include "ui/kit/find_highlight.h"
#include "ui/kit/scroll_to_key.h"
#include "ui/kit/theme.h"

namespace cartolan {
namespace {

using test::findByAccessibleName;
using test::findByName;
using test::pressKey;
using test::runTask;
using test::showScreen;
using test::typeText;

// The end is one past the last letter: hit(0, 2, 4) covers letters 2 and 3 of block 0.
FindHit hit(qsizetype block, qsizetype start, qsizetype end) { return FindHit{block, FoundRange{start, end}}; }

// An open controller over the blocks, searching for the query.
std::unique_ptr<FindController> finding(const QStringList& blocks, const QString& query) {
  // Blocks and query are stored while the controller is closed, and open() does the search. The
  // caller gets it with the hits found and the first one current.
  auto find = std::make_unique<FindController>();
  find->setBlocks(blocks);
  find->query(query);
  find->open();
  return find;
}

TEST(FindController, FindsFoldedLettersWithoutOverlapAndMapsBackToTheBlock) {
  struct Case {
    QStringList blocks;
    QString query;
    QList<FindHit> hits;
  };
  // Positions count letters of the block as written, not of its folded form. "Æ" is one letter
  // that folds to two, so "ae" finds 0 to 1 there but 15 to 17 in "aeble". Blank queries find
  // nothing, and an empty block still takes up an index, so "x" is in block 1.
  const Case cases[] = {
      {{QStringLiteral("aaaa")}, QStringLiteral("aa"), {hit(0, 0, 2), hit(0, 2, 4)}},
      {{QStringLiteral("Æble, æble and aeble")}, QStringLiteral("ae"), {hit(0, 0, 1), hit(0, 6, 7), hit(0, 15, 17)}},
      {{QStringLiteral("café"), QStringLiteral("Emma")}, QStringLiteral("e"), {hit(0, 3, 4), hit(1, 0, 1)}},
      {{QStringLiteral("a b")}, QStringLiteral("   "), {}},
      {{QString(), QStringLiteral("x")}, QStringLiteral("x"), {hit(1, 0, 1)}},
  };
  for (const Case& c : cases) {
    const auto find = finding(c.blocks, c.query);
    EXPECT_EQ(find->hits(), c.hits) << c.query.toStdString();
    // The index is 0 for the blank query too, so it can't tell "first match" from "no match";
    // current() can.
    EXPECT_EQ(find->currentIndex(), 0);
  }
}

TEST(FindController, StepsWrapAtBothEndsAndDoNothingWithoutMatches) {
  // Three hits: 0 to 3 and 8 to 11 in block 0, then 0 to 3 in block 1. Stepping back from index 0
  // gives index 2, and stepping on returns to 0.
  const auto find = finding({QStringLiteral("one two one"), QStringLiteral("one")}, QStringLiteral("one"));
  QSignalSpy changed(find.get(), &FindController::changed);
  find->previous();
  EXPECT_EQ(find->current(), hit(1, 0, 3)) << "previous on the first goes to the last";
  find->next();
  EXPECT_EQ(find->current(), hit(0, 0, 3)) << "next on the last goes to the first";
  EXPECT_EQ(changed.size(), 2);

  find->query(QStringLiteral("three"));
  // Drops the notification of the new query, so that only the steps are counted.
  changed.clear();
  find->next();
  find->previous();
  EXPECT_EQ(changed.size(), 0);
  EXPECT_EQ(find->current(), std::nullopt);
  EXPECT_EQ(find->currentIndex(), 0);
}

TEST(FindController, NewBlocksKeepTheCurrentMatchWhereTheyCan) {
  // The hits are at 0 and 4 in block 0 and at 0 in block 1. The step below makes the middle one
  // current, which leaves a hit on either side for the changes that follow.
  const auto find = finding({QStringLiteral("a x a"), QStringLiteral("a")}, QStringLiteral("a"));
  find->next();
  ASSERT_EQ(find->current(), hit(0, 4, 5));
  QSignalSpy changed(find.get(), &FindController::changed);

  find->setBlocks({QStringLiteral("a x a"), QStringLiteral("a")});
  EXPECT_EQ(changed.size(), 0) << "the same blocks change nothing";

  // The first hit is gone, so the current one moves from index 1 to index 0. The hit is kept by
  // its place, not by its number.
  find->setBlocks({QStringLiteral("b x a"), QStringLiteral("a")});
  EXPECT_EQ(find->current(), hit(0, 4, 5)) << "the same hit";
  EXPECT_EQ(find->currentIndex(), 0);
  EXPECT_EQ(changed.size(), 1);

  // Nothing is left at 4 in block 0. The hit at 0 lies before that place, so the one in block 1 is
  // taken.
  find->setBlocks({QStringLiteral("a b"), QStringLiteral("a")});
  EXPECT_EQ(find->current(), hit(1, 0, 1)) << "the first hit after its place";

  // The only hit left lies before the old place. With none after it, the last of the list is used.
  find->setBlocks({QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_EQ(find->current(), hit(0, 0, 1)) << "the last hit";

  find->setBlocks({QStringLiteral("a"), QStringLiteral("b")}, 3);
  EXPECT_EQ(find->unloaded(), 3);
  // Three changed lists of blocks and one changed unloaded count make four. The identical list at
  // the start added none.
  EXPECT_EQ(changed.size(), 4) << "another unloaded count searches again";
}

TEST(FindController, ClosedItHighlightsNothingStoresQuietlyAndReopensOnTheSameQuery) {
  const auto find = finding({QStringLiteral("red and red")}, QStringLiteral("red"));
  find->next();
  QSignalSpy changed(find.get(), &FindController::changed);
  QSignalSpy selectAll(find.get(), &FindController::selectAllRequested);

  find->close();
  EXPECT_EQ(changed.size(), 1);
  EXPECT_TRUE(find->rangesIn(0).ranges.isEmpty());
  find->close();
  // While closed the new blocks are only stored: no search, no signal and no hits until open() is
  // called.
  find->setBlocks({QStringLiteral("red, red and red")});
  EXPECT_EQ(changed.size(), 1) << "nothing notifies while closed";
  EXPECT_TRUE(find->hits().isEmpty());

  find->open();
  EXPECT_EQ(find->text(), QStringLiteral("red"));
  EXPECT_EQ(find->hits().size(), 3);
  // The second match was current before closing. Reopening starts at the first again.
  EXPECT_EQ(find->current(), hit(0, 0, 3));
  EXPECT_EQ(selectAll.size(), 0);
  find->open();
  EXPECT_EQ(selectAll.size(), 1) << "open while open selects the query";
  // One for closing, and two more from the two calls of open().
  EXPECT_EQ(changed.size(), 3);

  find->next();
  const FindController::BlockRanges ranges = find->rangesIn(0);
  // The text is now "red, red and red", with matches at 0, 5 and 13. next() has moved the current
  // one from the first to the second.
  EXPECT_EQ(ranges.ranges, QList<FoundRange>({{0, 3}, {5, 8}, {13, 16}}));
  EXPECT_EQ(ranges.current, FoundRange({5, 8}));
  // Asking for a block past the last gives no ranges instead of failing.
  EXPECT_EQ(find->rangesIn(1).ranges.size(), 0);
}

QTextCharFormat bold() {
  QTextCharFormat format;
  format.setFontWeight(QFont::Bold);
  return format;
}

TEST(HighlightRuns, AMatchAcrossBoldAndPlainIsTwoPiecesTheFirstStillBold) {
  const QList<TextRun> runs = {{QStringLiteral("Hello wor"), bold(), std::nullopt},
                               {QStringLiteral("ld again"), {}, std::nullopt}};
  // Positions run on through all the runs. The first has 9 letters, so 6 to 11 covers its last
  // three, "wor", and the first two of the next, "ld". With the text before and after, that makes
  // four pieces.
  const FoundRange world{6, 11};
  const QList<TextRun> out = highlightRuns(runs, {world}, world);
  ASSERT_EQ(out.size(), 4);
  EXPECT_EQ(out[0].text, QStringLiteral("Hello "));
  EXPECT_EQ(out[0].format, bold());
  EXPECT_EQ(out[1].text, QStringLiteral("wor"));
  EXPECT_EQ(out[1].format.fontWeight(), int(QFont::Bold));
  EXPECT_EQ(out[1].format.background().color(), QColor::fromRgba(palette::warningBorder));
  EXPECT_EQ(out[2].text, QStringLiteral("ld"));
  // The highlight makes plain text semi-bold but leaves heavier text as it is, so the bold piece
  // above does not get lighter.
  EXPECT_EQ(out[2].format.fontWeight(), int(QFont::DemiBold));
  EXPECT_EQ(out[2].format.foreground().color(), QColor::fromRgba(palette::ink));
  EXPECT_EQ(out[3].text, QStringLiteral(" again"));
  EXPECT_EQ(out[3].format, QTextCharFormat());

  // The same range without a current match: it gets another background and an underline in place
  // of the look of the current one.
  const QList<TextRun> other = highlightRuns(runs, {world}, std::nullopt);
  EXPECT_EQ(other[1].format.background().color(), QColor::fromRgba(0xFFF8E9C8));
  EXPECT_TRUE(other[2].format.fontUnderline());
  EXPECT_EQ(other[2].format.underlineColor(), QColor::fromRgba(0xFFC08F2A));

  EXPECT_EQ(highlightRuns(runs, {}, std::nullopt), runs);
  // The empty run is dropped and moves no positions, so the first piece is the same as without it.
  EXPECT_EQ(highlightRuns({{QString(), bold(), std::nullopt}, runs[0]}, {world}, world).first().text,
            QStringLiteral("Hello ")) << "a run without text gives nothing";
}

TEST(HighlightRuns, PlainTextInAStyle) {
  QTextCharFormat style;
  style.setForeground(QColor(Qt::darkGreen));
  const QList<TextRun> none = highlightedSpans(QStringLiteral("plain"), {}, std::nullopt, style);
  ASSERT_EQ(none.size(), 1);
  EXPECT_EQ(none[0].format, style);
  const QList<TextRun> some = highlightedSpans(QStringLiteral("a plain text"), {{2, 7}}, std::nullopt, style);
  ASSERT_EQ(some.size(), 3);
  EXPECT_EQ(some[0].format.foreground().color(), QColor(Qt::darkGreen));
  EXPECT_EQ(some[1].text, QStringLiteral("plain"));
  EXPECT_TRUE(some[1].format.fontUnderline());
  // The starts are the summed lengths of the pieces before: "a " has 2 letters, so "plain" starts
  // at 2 and is 5 long.
  const QList<QTextLayout::FormatRange> ranges = formatRanges(some);
  ASSERT_EQ(ranges.size(), 3);
  EXPECT_EQ(ranges[1].start, 2);
  EXPECT_EQ(ranges[1].length, 5);
}

// A citation link split by a match: every piece is still the link.
TEST(HighlightRuns, AHighlightedPieceOfALinkStillOpensIt) {
  // The first run is 19 letters long, so the range from 14 to 20 takes "says " from it and one
  // letter, "[", from the link. The link falls into two pieces, and the whole into five.
  const QList<TextRun> runs = {{QStringLiteral("as the ledger says "), {}, std::nullopt},
                               {QStringLiteral("[3]"), {}, QStringLiteral("3")},
                               {QStringLiteral(" and more"), {}, std::nullopt}};
  const FoundRange says{14, 20};  // "says [" ends inside the link
  const QList<TextRun> out = highlightRuns(runs, {says}, says);
  ASSERT_EQ(out.size(), 5);
  EXPECT_EQ(out[2].text, QStringLiteral("["));
  EXPECT_EQ(out[2].anchor, QStringLiteral("3"));
  EXPECT_EQ(out[3].text, QStringLiteral("3]"));
  EXPECT_EQ(out[3].anchor, QStringLiteral("3"));

  QTextBrowser view;
  // Otherwise the browser would try to load "3" as a document. The signal comes either way.
  view.setOpenLinks(false);
  QTextCursor cursor(view.document());
  appendRuns(cursor, out);
  QStringList opened;
  QObject::connect(&view, &QTextBrowser::anchorClicked, [&](const QUrl& url) { opened << url.toString(); });
  showScreen(&view, QSize(400, 120));
  QTextCursor at(view.document());
  at.setPosition(19);  // just before the highlighted "["
  // The rectangle at a text position is the thin cursor before the letter. Three pixels to the
  // right puts the click on the bracket itself.
  const QPoint point = view.cursorRect(at).center() + QPoint(3, 0);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, point);
  EXPECT_EQ(opened, QStringList({QStringLiteral("3")}));
}

TEST(FindBar, CountsMatchesStepsWithEnterAndFollowsTheController) {
  FindController find;
  find.setBlocks({QStringLiteral("one two one"), QStringLiteral("one")}, 3);
  QWidget host;
  auto* bar = new FindBar(&find, &host);
  (new QVBoxLayout(&host))->addWidget(bar);
  showScreen(&host, QSize(560, 60));
  EXPECT_FALSE(bar->isVisible()) << "closed";

  find.open();
  EXPECT_TRUE(bar->isVisible());
  auto* counter = findByName<QLabel>(bar, QStringLiteral("find-counter"));
  auto* notLoaded = findByName<QLabel>(bar, QStringLiteral("find-not-loaded"));
  auto* previous = findByAccessibleName<QToolButton>(bar, QStringLiteral("Previous match"));
  auto* next = findByAccessibleName<QToolButton>(bar, QStringLiteral("Next match"));
  ASSERT_TRUE(counter && notLoaded && previous && next);
  EXPECT_EQ(bar->field()->placeholderText(), QStringLiteral("Find on this page"));
  // The host's focus widget is asked for because, unlike hasFocus(), it does not depend on the
  // window being active.
  EXPECT_EQ(host.focusWidget(), bar->field()) << "it takes the focus when shown";

  // A query of blanks counts as no query: no "not found", no note on unloaded passages and nothing
  // to step through.
  typeText(bar->field(), QStringLiteral("   "));
  EXPECT_EQ(counter->text(), QString());
  EXPECT_FALSE(notLoaded->isVisible());
  EXPECT_FALSE(previous->isEnabled());
  EXPECT_FALSE(next->isEnabled());

  bar->field()->clear();
  typeText(bar->field(), QStringLiteral("one"));
  EXPECT_EQ(find.text(), QStringLiteral("one"));
  EXPECT_EQ(counter->text(), QStringLiteral("1/3"));
  EXPECT_TRUE(next->isEnabled());
  EXPECT_EQ(notLoaded->text(), QStringLiteral("+3 not loaded"));
  EXPECT_TRUE(notLoaded->toolTip().contains(QStringLiteral("3 more passages are not loaded into this page yet, so they were not searched.")));

  pressKey(bar->field(), Qt::Key_Return);
  EXPECT_EQ(counter->text(), QStringLiteral("2/3"));
  pressKey(bar->field(), Qt::Key_Enter);
  EXPECT_EQ(counter->text(), QStringLiteral("3/3"));
  pressKey(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(counter->text(), QStringLiteral("2/3"));
  // The last argument marks the event as an automatic repeat, as sent while a key is held down.
  QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
  QApplication::sendEvent(bar->field(), &repeated);
  EXPECT_EQ(counter->text(), QStringLiteral("3/3")) << "a held key steps on";
  test::click(previous);
  EXPECT_EQ(counter->text(), QStringLiteral("2/3"));

  // Neither block has an x, so the query can't match.
  typeText(bar->field(), QStringLiteral("x"));
  EXPECT_EQ(counter->text(), QStringLiteral("not found"));

  test::click(findByAccessibleName<QToolButton>(bar, QStringLiteral("Close (Esc)")));
  EXPECT_FALSE(find.isOpen());
  EXPECT_FALSE(bar->isVisible());
}

TEST(FindBar, TheHostsKeysOpenSelectAndClose) {
  FindController find;
  find.setBlocks({QStringLiteral("alpha")});
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  auto* bar = new FindBar(&find, &host);
  auto* body = new QLineEdit;
  column->addWidget(bar);
  column->addWidget(body);
  // The keys are bound to the host, so they have to work while the focus is in any field inside
  // it. That is why they are sent to the body and not to the bar.
  bindFindKeys(&host, &find);
  showScreen(&host, QSize(560, 120));
  QApplication::setActiveWindow(&host);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  body->setFocus();

  QTest::keyClick(body, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(find.isOpen());
  typeText(bar->field(), QStringLiteral("alp"));
  // The focus leaves the bar again, so the second key press comes from outside while the bar is
  // already open.
  body->setFocus();
  QTest::keyClick(body, Qt::Key_F, Qt::MetaModifier);
  EXPECT_EQ(bar->field()->selectedText(), QStringLiteral("alp"));
  QTest::keyClick(bar->field(), Qt::Key_Escape);
  EXPECT_FALSE(find.isOpen());
  // Closing keeps the query, so that the bar can be opened on it again.
  EXPECT_EQ(find.text(), QStringLiteral("alp"));
}

TEST(FindBar, ItsTextsFollowTheTextScale) {
  FindController find;
  QWidget host;
  auto* bar = new FindBar(&find, &host);
  (new QVBoxLayout(&host))->addWidget(bar);
  find.open();
  showScreen(&host, QSize(560, 60));
  auto* counter = findByName<QLabel>(bar, QStringLiteral("find-counter"));
  ASSERT_NE(counter, nullptr);
  EXPECT_NEAR(pixelSizeOf(bar->field()->font()), 15, 0.05);
  applyCartolanTheme(1.6);
  // 15 pixels times 1.6 is 24.
  EXPECT_NEAR(pixelSizeOf(bar->field()->font()), 24, 0.05);
  EXPECT_NEAR(pixelSizeOf(counter->font()), 12 * 1.6, 0.05) << "mono 10 is drawn at 12";
  // The theme applies to the whole application. It is set back so that the tests after this one
  // start from the normal scale.
  applyCartolanTheme(1.0);
  EXPECT_NEAR(pixelSizeOf(bar->field()->font()), 15, 0.05);
}

// A list whose rows are made as they scroll into view: rows of 40 pixels,
// made for the part of the list shown (and a screen more).
class LazyList : public QScrollArea {
 public:
  explicit LazyList(int rows) {
    auto* content = new QWidget;
    content->setFixedSize(300, rows * kRow);
    setWidget(content);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The signal comes only when the value really changes, so scrolls counts movements and not
    // calls of setValue().
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
      ++scrolls;
      // The rows are made in a later turn of the event loop, not during the scroll. A search that
      // does not give way to the events after a step would not find them.
      QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
    });
  }

  static constexpr int kRow = 40;
  // A row that is deleted elsewhere turns null here, but its key stays, so build() does not make
  // it again.
  QMap<int, QPointer<QWidget>> made;
  int scrolls = 0;

  // With a viewport 200 high at the top, first is 0 and last is 400 / 40 = 10. The height check in
  // the loop stops at the end of the content. Rows already made are kept, so pointers to them stay
  // good.
  void build() {
    const int first = verticalScrollBar()->value() / kRow;
    const int last = (verticalScrollBar()->value() + 2 * viewport()->height()) / kRow;
    for (int i = first; i <= last && i * kRow < widget()->height(); ++i) {
      if (made.contains(i)) continue;
      auto* row = new QLabel(QStringLiteral("Row %1").arg(i), widget());
      row->setGeometry(0, i * kRow, 300, kRow);
      row->show();
      made.insert(i, row);
    }
  }
};

TEST(ScrollToKey, FindsARowThatExistsAtOnce) {
  LazyList list(100);
  showScreen(&list, QSize(320, 200));
  list.build();
  list.verticalScrollBar()->setValue(40);
  // Called directly because the build queued by the scroll has not run yet.
  list.build();
  QWidget* wanted = list.made.value(3);
  ASSERT_NE(wanted, nullptr);
  EXPECT_EQ(runTask(scrollToKey(&list, [&] { return list.made.value(3).data(); })), wanted);
  EXPECT_EQ(list.verticalScrollBar()->value(), 40) << "nothing scrolled";
}

TEST(ScrollToKey, StepsThroughALazyListAtMostFortyTimes) {
  LazyList list(10000);
  showScreen(&list, QSize(320, 200));
  // Starting away from the top makes the jump to the start a real movement, which is then counted.
  list.verticalScrollBar()->setValue(2000);
  QCoreApplication::processEvents();
  list.scrolls = 0;
  int looks = 0;
  QWidget* far = runTask(scrollToKey(&list, [&] {
    ++looks;
    // Row 9000 begins at 360000 pixels, much further than the allowed steps reach, so the search
    // has to give up.
    return list.made.value(9000).data();
  }));
  EXPECT_EQ(far, nullptr);
  EXPECT_EQ(list.scrolls, 1 + kScrollToKeySteps) << "the jump to the start, then forty steps";
  // One look before the jump to the start, one after it and one after each step.
  EXPECT_EQ(looks, 2 + kScrollToKeySteps);

  list.scrolls = 0;
  QWidget* near = runTask(scrollToKey(&list, [&] { return list.made.value(30).data(); }));
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(near, list.made.value(30).data());
  EXPECT_LT(list.scrolls, 10);
}

TEST(ScrollToKey, AListThatCannotScrollIsLookedAtTwice) {
  LazyList list(2);
  showScreen(&list, QSize(320, 200));
  // Two rows are 80 pixels high and fit in the window. The bar can't move, so no scroll is counted
  // and the search must end by itself.
  ASSERT_EQ(list.verticalScrollBar()->maximum(), 0);
  int looks = 0;
  EXPECT_EQ(runTask(scrollToKey(&list, [&]() -> QWidget* {
              ++looks;
              return nullptr;
            })),
            nullptr);
  EXPECT_EQ(looks, 2);
  EXPECT_EQ(list.scrolls, 0);
}

TEST(RevealWithGap, PutsTheRowTenPixelsBelowTheTopUnlessAtTheStart) {
  LazyList list(100);
  showScreen(&list, QSize(320, 200));
  list.build();
  list.verticalScrollBar()->setValue(1200);
  QCoreApplication::processEvents();
  list.build();
  QWidget* row = list.made.value(35);
  ASSERT_NE(row, nullptr);
  runTask(revealWithGap(row, &list, std::chrono::milliseconds(30)));
  // Row 35 begins at 1400, so the bar stops at 1390.
  EXPECT_EQ(list.verticalScrollBar()->value(), 35 * LazyList::kRow - 10);

  list.build();
  runTask(revealWithGap(list.made.value(0), &list, std::chrono::milliseconds(30)));
  // For row 0 the gap would ask for -10, and the bar can't go below 0.
  EXPECT_EQ(list.verticalScrollBar()->value(), 0);
}

TEST(RevealWithGap, StopsWhereItIsWhenTheRowLeavesTheListOnTheWay) {
  LazyList list(100);
  showScreen(&list, QSize(320, 200));
  list.build();
  QPointer<QWidget> row = list.made.value(8);
  ASSERT_NE(row, nullptr);
  bool done = false;
  // The lambda is a temporary that is gone after this statement, while the coroutine goes on. Its
  // values are therefore passed as parameters, which the coroutine keeps, and not captured.
  QCoro::Task<> revealing = [](QWidget* row, QAbstractScrollArea* list, bool& done) -> QCoro::Task<> {
    // Two minutes is far longer than the test waits, so reaching done can only mean that the
    // scroll was broken off.
    co_await revealWithGap(row, list, std::chrono::seconds(120));
    done = true;
  }(row, &list, done);
  QScrollBar* bar = list.verticalScrollBar();
  ASSERT_TRUE(test::waitUntil([&] { return isScrollingToRow(&list); }));
  QTest::qWait(30);

  // The list is made anew: the row is no longer in it.
  row->setParent(nullptr);
  ASSERT_TRUE(test::waitUntil([&] { return done; })) << "the scroll ran on";
  const int stopped = bar->value();
  // Row 8 begins at 320. The bar has stopped short of it, and the wait below shows that it stays
  // there.
  EXPECT_LT(stopped, 8 * LazyList::kRow);
  EXPECT_FALSE(isScrollingToRow(&list));
  QTest::qWait(50);
  EXPECT_EQ(bar->value(), stopped);
  // Without a parent the row is no longer deleted with the list, so the test deletes it.
  delete row.data();
}

}  // namespace
}  // namespace cartolan
