// The answer's text laid out: citations as links, text as typed, item
// markers, find highlights per block, and copying what is shown.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "support/qt_printers.h"
#include "support/screen_kit.h"
#include "ui/ask/cited_text.h"
#include "ui/kit/theme.h"

namespace cartolan {
namespace {

using test::showScreen;

// The point in the middle of the character at `position` of the view.
QPoint pointAt(CitedText& view, int position) {
  QTextCursor at(view.document());
  at.setPosition(position);
  const QRect before = view.cursorRect(at);
  at.setPosition(position + 1);
  const QRect after = view.cursorRect(at);
  return QPoint((before.center().x() + after.center().x()) / 2, before.center().y());
}

int positionOf(CitedText& view, const QString& text) { return int(view.document()->toPlainText().indexOf(text)); }

TEST(CitedText, ClickedOrEnteredCitationsCallTheActionWithTheirLabel) {
  QStringList called;
  CitedText view(QStringLiteral("See [2] and [3b]."), [&](const QString& label) { called << label; },
                 textStyle(TextRole::bodyMedium));
  showScreen(&view, QSize(400, 80));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(view, positionOf(view, "[2]") + 1));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(view, positionOf(view, "[3b]") + 2));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(view, positionOf(view, "and")));
  EXPECT_EQ(called, QStringList({QStringLiteral("2"), QStringLiteral("3b")}));

  // Tab reaches the links in order; Enter follows the one reached.
  called.clear();
  QApplication::setActiveWindow(&view);
  view.setFocus();
  view.moveCursor(QTextCursor::Start);
  QTest::keyClick(&view, Qt::Key_Tab);
  QTest::keyClick(&view, Qt::Key_Tab);
  QTest::keyClick(&view, Qt::Key_Return);
  EXPECT_EQ(called, QStringList({QStringLiteral("3b")}));
}

TEST(CitedText, ShowsMarkupOfTheTextAsTyped) {
  CitedText view(QStringLiteral("<b>x</b> &amp; <img src=\"a.png\">"), {}, textStyle(TextRole::bodyMedium));
  EXPECT_EQ(view.shownText(), QStringLiteral("<b>x</b> &amp; <img src=\"a.png\">"));
  QTextCursor x(view.document());
  x.setPosition(4);
  EXPECT_NE(x.charFormat().fontWeight(), int(QFont::Bold)) << "no markup was read";
  EXPECT_EQ(view.toPlainText(), view.shownText()) << "no image went in";
}

TEST(CitedText, FormatsBoldAndCitationRunsAndKeepsBoldCitationsPlain) {
  CitedText view(QStringLiteral("A **strong** claim [4] and **[5]**"), {}, textStyle(TextRole::bodyMedium));
  const auto formatAt = [&](const QString& text) {
    QTextCursor at(view.document());
    at.setPosition(positionOf(view, text) + 1);
    return at.charFormat();
  };
  EXPECT_EQ(formatAt(QStringLiteral("strong")).fontWeight(), int(QFont::Bold));
  EXPECT_EQ(formatAt(QStringLiteral("strong")).foreground().color(), QColor::fromRgba(palette::ink));
  EXPECT_EQ(formatAt(QStringLiteral("[4]")).fontWeight(), 600);
  EXPECT_EQ(formatAt(QStringLiteral("[4]")).foreground().color(), QColor::fromRgba(palette::teal));
  EXPECT_EQ(formatAt(QStringLiteral("[4]")).anchorHref(), QStringLiteral("4"));
  EXPECT_EQ(formatAt(QStringLiteral("[5]")).fontWeight(), int(QFont::Bold));
  EXPECT_FALSE(formatAt(QStringLiteral("[5]")).isAnchor());
}

TEST(CitedText, ItemsHangBehindTheirMarkersAndCopyAsShown) {
  CitedText view(QStringLiteral("Intro [1]\n1. Alpha\n2. **Beta** long enough to wrap onto a second line of the view\n- dot"),
                 {}, textStyle(TextRole::bodyMedium));
  showScreen(&view, QSize(240, 200));
  QTextBlock block = view.document()->begin();
  ASSERT_EQ(view.document()->blockCount(), 4);
  EXPECT_EQ(block.blockFormat().leftMargin(), 0) << "a paragraph has no marker";
  EXPECT_GT(block.blockFormat().bottomMargin(), 0);
  block = block.next();
  const qreal disc = block.blockFormat().leftMargin();
  EXPECT_NEAR(disc, (1.55 + 0.8) * 15, 0.01);
  EXPECT_EQ(block.blockFormat().textIndent(), -disc);
  block = block.next();
  ASSERT_GT(block.layout()->lineCount(), 1);
  EXPECT_NEAR(block.layout()->lineAt(1).x(), disc, 0.5) << "wrapped lines start under the text, not the disc";
  block = block.next();
  EXPECT_NEAR(block.blockFormat().leftMargin(), (0.34 + 0.9) * 15, 0.01);
  EXPECT_EQ(block.blockFormat().bottomMargin(), 0) << "no space after the last block";

  const QString shown =
      QStringLiteral("Intro [1]\n1. Alpha\n2. Beta long enough to wrap onto a second line of the view\n• dot");
  EXPECT_EQ(view.shownText(), shown);
  view.selectAll();
  view.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), shown);
}

TEST(CitedText, OneParagraphOrNothingIsJustProse) {
  for (const QString& text : {QStringLiteral("Just one line."), QString(), QStringLiteral("  \n ")}) {
    CitedText view(text, {}, textStyle(TextRole::bodyMedium));
    EXPECT_EQ(view.document()->blockCount(), 1);
    EXPECT_EQ(view.document()->begin().blockFormat().bottomMargin(), 0);
    EXPECT_EQ(view.shownText(), text.trimmed());
  }
}

TEST(CitedText, BlockIAsksForTheRangesOfBlockIAndAMatchKeepsTheLinkWorking) {
  QList<qsizetype> asked;
  QStringList called;
  // The second block holds "so [2] too": the match "so [" ends inside the link.
  const FoundRange match{0, 4};
  CitedText view(
      QStringLiteral("First.\n\n1. so [2] too"), [&](const QString& label) { called << label; },
      textStyle(TextRole::bodyMedium), [&](qsizetype block) {
        asked << block;
        FindController::BlockRanges ranges;
        if (block == 1) ranges = {{match}, match};
        return ranges;
      });
  EXPECT_EQ(asked, QList<qsizetype>({0, 1}));
  const int start = positionOf(view, QStringLiteral("so [2]"));
  QTextCursor at(view.document());
  at.setPosition(start + 4);  // inside "[", highlighted
  EXPECT_EQ(at.charFormat().background().color(), QColor::fromRgba(palette::warningBorder));
  EXPECT_EQ(at.charFormat().anchorHref(), QStringLiteral("2"));
  at.setPosition(start + 5);  // "2", not highlighted
  EXPECT_EQ(at.charFormat().anchorHref(), QStringLiteral("2"));
  EXPECT_EQ(at.charFormat().background().style(), Qt::NoBrush);

  showScreen(&view, QSize(400, 120));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, pointAt(view, start + 3));
  EXPECT_EQ(called, QStringList({QStringLiteral("2")})) << "the highlighted piece of the link opens it";
}

// Each block of the document: its format, then each fragment's text and format.
QList<QTextFormat> layoutOf(const QTextDocument& document) {
  QList<QTextFormat> out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    out << block.blockFormat();
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      QTextCharFormat format = it.fragment().charFormat();
      format.setProperty(QTextFormat::UserProperty + 100, it.fragment().text());
      out << format;
    }
  }
  return out;
}

TEST(CitedText, AGrowingTextIsLaidOutAsTheWholeTextAndKeepsWhatCameBefore) {
  // Texts whose later characters change blocks drawn before them: a line that
  // becomes a list item, bare numbers that become a list once a second one
  // comes, a run-in list split once its second item comes, bold and
  // citations closed, an item's text continued after a blank line.
  const QStringList texts = {
      QStringLiteral("Intro [1]\n1. Alpha\n2. **Beta** and more\n- dot\n\nClosing paragraph [2b]."),
      QStringLiteral("1 Alpha\n2 Beta\n3 Gamma"),
      QStringLiteral("Steps: 1. Open the settings screen first 2. Press it"),
      QStringLiteral("A **bold [3] claim** and [12].\n\n1. item\n\nstill the item"),
  };
  for (const QString& whole : texts) {
    SCOPED_TRACE(whole.toStdString());
    CitedText grown(QString(), {}, textStyle(TextRole::bodyMedium));
    for (qsizetype n = 1; n <= whole.size(); ++n) grown.setAnswerText(whole.left(n));
    const CitedText laidOut(whole, {}, textStyle(TextRole::bodyMedium));
    EXPECT_EQ(grown.shownText(), laidOut.shownText());
    EXPECT_TRUE(layoutOf(*grown.document()) == layoutOf(*laidOut.document()));
    // Shrinking back lays out as the shorter text.
    grown.setAnswerText(whole.left(whole.size() / 2));
    const CitedText half(whole.left(whole.size() / 2), {}, textStyle(TextRole::bodyMedium));
    EXPECT_TRUE(layoutOf(*grown.document()) == layoutOf(*half.document()));
  }

  // A selection in the blocks already shown stays while the text grows.
  CitedText view(QStringLiteral("First paragraph [1].\n\nSecond"), {}, textStyle(TextRole::bodyMedium));
  QTextCursor selection(view.document());
  selection.setPosition(6);
  selection.setPosition(15, QTextCursor::KeepAnchor);
  view.setTextCursor(selection);
  view.setAnswerText(QStringLiteral("First paragraph [1].\n\nSecond and third.\n\n1. An item"));
  EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("paragraph"));
  EXPECT_EQ(view.shownText(), QStringLiteral("First paragraph [1].\nSecond and third.\n1. An item"));
}

// A long paragraph and a long item that grow a few words at a time while
// shown: drawn in pieces so that only their last lines are laid out again,
// they look, copy and link exactly as the whole text laid out at once, and
// at a new width too.
TEST(CitedText, ALongGrowingParagraphLooksAndCopiesAsTheWholeTextLaidOutAtOnce) {
  const QString words = QStringLiteral("The harbour master kept the ledger [1] and the **clerk** copied it [2b]. ");
  const QString whole = QStringLiteral("Intro.\n\n") + words.repeated(110) + QStringLiteral("\n\n1. ") +
                        words.repeated(90) + QStringLiteral("\n\n- last");
  CitedText grown(QString(), {}, textStyle(TextRole::bodyMedium));
  showScreen(&grown, QSize(420, 300));
  for (qsizetype n = 0; n < whole.size(); n += 23) grown.setAnswerText(whole.left(n));
  grown.setAnswerText(whole);
  EXPECT_GT(grown.document()->blockCount(), 8) << "the long blocks were drawn in pieces";

  CitedText atOnce(whole, {}, textStyle(TextRole::bodyMedium));
  showScreen(&atOnce, QSize(420, 300));
  ASSERT_EQ(atOnce.document()->blockCount(), 4);
  const auto sameLook = [&] {
    QCoreApplication::processEvents();
    return grown.size() == atOnce.size() && grown.grab().toImage() == atOnce.grab().toImage();
  };
  EXPECT_TRUE(sameLook());
  EXPECT_EQ(grown.shownText(), atOnce.shownText());
  grown.selectAll();
  grown.copy();
  EXPECT_EQ(QApplication::clipboard()->text(), atOnce.shownText()) << "no break where a piece starts";
  // Every link of the pieces calls with its label.
  QStringList links;
  for (QTextBlock block = grown.document()->begin(); block.isValid(); block = block.next())
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isAnchor()) links << it.fragment().charFormat().anchorHref();
  EXPECT_EQ(links.count(QStringLiteral("1")), 200);
  EXPECT_EQ(links.count(QStringLiteral("2b")), 200);

  // Narrower: laid out whole again, as the text at once is.
  grown.resize(300, grown.height());
  atOnce.resize(300, atOnce.height());
  EXPECT_EQ(grown.document()->blockCount(), 4);
  EXPECT_TRUE(sameLook());
}

// A text far longer than one step is drawn a step at a time between the
// window's events, and once drawn whole is the text laid out.
TEST(CitedText, ALongTextIsDrawnAStepAtATimeUntilWhole) {
  const QString paragraph = QStringLiteral("The harbour master kept the ledger [1] for the whole period. ").repeated(40);
  QString whole;
  for (int i = 0; i < 40; ++i) whole += paragraph + QStringLiteral("\n\n");
  whole += QStringLiteral("x ").repeated(60'000);  // one paragraph longer than a step
  CitedText view(whole, {}, textStyle(TextRole::bodyMedium));
  EXPECT_FALSE(view.isWhole());
  const qsizetype first = view.shownText().size();
  EXPECT_GT(first, 0);
  EXPECT_LT(first, whole.size() / 3);
  ASSERT_TRUE(test::waitUntil([&] { return view.isWhole(); }));
  const QString expected = answerDisplayBlocks(whole).join(QLatin1Char('\n'));
  EXPECT_EQ(view.shownText(), expected);
  // Growing it by a little draws the little at once.
  view.setAnswerText(whole + QStringLiteral("end [2b]"));
  EXPECT_TRUE(view.isWhole());
  EXPECT_EQ(view.shownText(), expected + QStringLiteral(" end [2b]"));
}

TEST(CitedText, GrowsWithTheTextAndTheTextScale) {
  QWidget host;
  auto* column = new QVBoxLayout(&host);
  auto* view = new CitedText(QStringLiteral("Short."), {}, textStyle(TextRole::bodyMedium));
  column->addWidget(view);
  column->addStretch();
  showScreen(&host, QSize(300, 400));
  const int oneLine = view->height();
  view->setAnswerText(QStringLiteral("A much longer text that needs several lines at this width, then more.\n1. And an item."));
  ASSERT_TRUE(test::waitUntil([&] { return view->height() > 2 * oneLine; }));
  const int before = view->height();
  applyCartolanTheme(1.6);
  EXPECT_TRUE(test::waitUntil([&] { return view->height() > before; }));
  EXPECT_NEAR(view->document()->begin().next().blockFormat().leftMargin(), (1.55 + 0.8) * 15 * 1.6, 0.01);
  applyCartolanTheme(1.0);
}

}  // namespace
}  // namespace cartolan
