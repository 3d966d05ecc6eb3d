// The shared screen parts: covers, discs, chips, panels, group labels and
// running marks, and the relative times.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include "support/library_fixture.h"
#include "support/screen_kit.h"
#include "support/settable_clock.h"
#include "ui/ask/work_cover.h"
#include "ui/kit/group_label.h"
#include "ui/kit/number_disc.h"
#include "ui/kit/panel.h"
#include "ui/kit/pill_chip.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/relative_time.h"
#include "ui/kit/running_mark.h"
#include "ui/kit/theme.h"

namespace cartolan {
namespace {

using test::LibraryFixture;
using test::SettableClock;

// Holds tags and an ampersand, characters to which Qt can give a meaning of their own. Its first
// two runs of letters are "b" and "x", hence the initials "BX" below.
const QString kOutside = LibraryFixture::kOutsideText;

TEST(WorkCover, InitialsComeFromTheFirstTwoRunsOfLettersAndDigits) {
  // One character is taken from each run and upper-cased. "42" is a single run and gives only "4";
  // a title without any run gives the middle dot. The emoji is neither letter nor digit, so it is
  // skipped and "smile" supplies the only initial.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("The Art of War"), QStringLiteral("TA")},
      {QStringLiteral("-"), QStringLiteral("·")},
      {QString(), QStringLiteral("·")},
      {QStringLiteral("42"), QStringLiteral("4")},
      {QStringLiteral("élan vital"), QStringLiteral("ÉV")},
      {QStringLiteral("  war--and   peace "), QStringLiteral("WA")},
      {kOutside, QStringLiteral("BX")},
      // A letter outside the basic plane is one character, not two halves.
      {QStringLiteral("\U0001D400lpha beta"), QStringLiteral("\U0001D400B")},
      {QStringLiteral("\U0001F600 smile"), QStringLiteral("S")},
  };
  for (const auto& [title, initials] : cases) EXPECT_EQ(WorkCover::initialsOf(title), initials) << title.toStdString();
}

TEST(WorkCover, HueIsAWarmToneFixedByTheTitle) {
  // The numbers are written out because a title must keep its hue from one run to the next.
  // Different titles may share one: the empty title and "The Art of War" both give 24.
  const std::pair<QString, int> cases[] = {
      {QString(), 24},
      {QStringLiteral("a"), 52},
      {QStringLiteral("The Art of War"), 24},
      // Its hash wraps to exactly -2^31, whose magnitude needs 64 bits.
      {QStringLiteral("syyswwjJ"), 66},
  };
  for (const auto& [title, hue] : cases) EXPECT_EQ(WorkCover::hueOf(title), hue) << title.toStdString();
}

TEST(WorkCover, ShowsAnOutsideTitleOnlyAsItsInitials) {
  WorkCover cover(kOutside);
  // Only the initials are drawn, so the accessible name is where the whole title can still be
  // read.
  EXPECT_EQ(cover.accessibleName(), kOutside);
  EXPECT_EQ(cover.size(), QSize(40, 52));
  EXPECT_DOUBLE_EQ(cover.initialsSize(), 15.08);
}

TEST(RelativeTime, CountsWholeUnitsCutTowardsZero) {
  SettableClock clock;
  constexpr qint64 s = SettableClock::kSecond, min = SettableClock::kMinute, h = SettableClock::kHour,
                   d = SettableClock::kDay;
  // Each first value is an age in milliseconds. Minutes, hours and days are cut: 90 minutes hold
  // one whole hour, 30 hours one whole day. Months and years are rounded instead: 364 / 30 = 12.1
  // gives 12 months, and 548 / 365 = 1.501 gives 2 years.
  const std::pair<qint64, const char*> cases[] = {
      {-5 * d, "moments ago"},  // in the future
      {0, "moments ago"},
      {59 * s + 999, "moments ago"},
      {60 * s, "1 min ago"},
      {59 * min, "59 min ago"},
      {90 * min, "1 hour ago"},
      {2 * h, "2 hours ago"},
      {23 * h + 59 * min, "23 hours ago"},
      {30 * h, "yesterday"},
      {2 * d, "2 days ago"},
      {29 * d, "29 days ago"},
      {30 * d, "1 month ago"},
      {45 * d, "2 months ago"},  // 1.5 rounds away from zero
      {364 * d, "12 months ago"},
      {365 * d, "1 year ago"},
      {548 * d, "2 years ago"},
      {3650 * d, "10 years ago"},
  };
  // Both times are passed in, so no real clock takes part. A negative age puts the first time
  // after `now`, which reads as "moments ago".
  for (const auto& [before, text] : cases)
    EXPECT_EQ(ago(clock.now() - before, clock.now()), QString::fromUtf8(text)) << before;
}

TEST(NumberDisc, DefaultsToTheBodySizeOfTheTheme) {
  NumberDisc disc(7);
  // The diameter is 1.55 times the text size: 15 × 1.55 = 23.25 by default and 12 × 1.55 = 18.6
  // for the small disc below.
  EXPECT_DOUBLE_EQ(disc.diameter(), 23.25);
  EXPECT_DOUBLE_EQ(disc.numberSize(), 11.7);
  // The hint is rounded up to whole pixels, 23.25 to 24, so that the circle is not cut off.
  EXPECT_EQ(disc.sizeHint(), QSize(24, 24));
  NumberDisc small(3, 12.0);
  EXPECT_DOUBLE_EQ(small.diameter(), 18.6);
  EXPECT_EQ(small.accessibleName(), QStringLiteral("3"));
}

TEST(NumberDisc, GrowsWithTheTextScale) {
  NumberDisc disc(12);
  // The disc already exists when the scale changes, so it must follow the theme and not keep the
  // size it was built with. 23.25 × 1.6 = 37.2, rounded up to 38.
  applyCartolanTheme(1.6);
  EXPECT_DOUBLE_EQ(disc.numberSize(), 11.7 * 1.6);
  EXPECT_EQ(disc.sizeHint(), QSize(38, 38));
  // The theme belongs to the whole application, and these are plain tests with no fixture to reset
  // it, so the normal scale is put back here.
  applyCartolanTheme(1.0);
  EXPECT_EQ(disc.sizeHint(), QSize(24, 24));
}

// The panel over a page-coloured background, as a screen shows it.
QImage panelPicture(bool accent, bool warning, QRectF* card) {
  QWidget page;
  page.setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(&page);
  layout->setContentsMargins(10, 10, 10, 10);
  auto* panel = new Panel(new QWidget, QMargins(16, 16, 16, 16), accent, warning);
  // The margins leave 80 of the page's 100 pixels; a panel of 60 keeps some page free beneath it,
  // where the shadow is looked for.
  panel->setFixedHeight(60);
  layout->addWidget(panel);
  page.resize(200, 100);
  // The page is not shown, so its layout has not run yet. It has to run before the panel's
  // position is read, or the returned rectangle would not match the picture.
  layout->activate();
  *card = panel->cardRect().translated(panel->pos());
  return page.grab().toImage();
}

TEST(Panel, WarningWinsOverAccentAndOnlyPlainPanelsCastAShadow) {
  struct Case {
    bool accent, warning;
    Panel::Look look;
    QRgb fill, border;
    bool shadow;
  };
  const Case cases[] = {
      {false, false, Panel::Look::plain, palette::paper, palette::sand, true},
      {true, false, Panel::Look::accent, palette::accentFill, palette::accentBorder, false},
      {false, true, Panel::Look::warning, palette::warningFill, palette::warningBorder, false},
      {true, true, Panel::Look::warning, palette::warningFill, palette::warningBorder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "accent " << c.accent << ", warning " << c.warning);
    // The look depends on the two flags alone, so a panel without content is enough here.
    EXPECT_EQ(Panel(nullptr, {}, c.accent, c.warning).look(), c.look);
    QRectF card;
    const QImage picture = panelPicture(c.accent, c.warning, &card);
    // All samples are taken on the vertical centre line, away from the corners.
    const int middle = int(card.center().x());
    EXPECT_EQ(picture.pixel(middle, int(card.center().y())), c.fill);
    EXPECT_EQ(picture.pixel(middle, int(card.top())), c.border);
    // QRectF::bottom() is top plus height, the first row past the card, unlike QRect's. The last
    // row inside is therefore one less, and the row sampled next lies just outside.
    EXPECT_EQ(picture.pixel(middle, int(card.bottom()) - 1), c.border);
    // Just below the card's edge: the shadow, or the page untouched.
    const QRgb below = picture.pixel(middle, int(card.bottom()));
    if (c.shadow) {
      EXPECT_LT(qRed(below), qRed(palette::page));
      EXPECT_GT(qRed(below), qRed(palette::page) - 12);  // faint
    } else {
      EXPECT_EQ(below, palette::page);
    }
    // The last row of the page shows that a shadow has faded out before it gets there.
    EXPECT_EQ(picture.pixel(middle, picture.height() - 1), palette::page);
  }
}

TEST(PillChip, ColoursFollowSelectedThenMuted) {
  const std::tuple<bool, bool, QRgb> cases[] = {
      {true, false, palette::teal},
      {true, true, palette::teal},
      {false, false, palette::mutedText},
      {false, true, palette::silenced},
  };
  for (const auto& [selected, muted, colour] : cases)
    EXPECT_EQ(PillChip(QStringLiteral("pdf"), selected, {}, muted).foreground(), QColor(colour))
        << selected << muted;
}

TEST(PillChip, TheWholeChipTakesTheTapAndTheSpaceKey) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* chip = new PillChip(QStringLiteral("pdf"));
  chip->setObjectName(QStringLiteral("extchip:pdf"));
  layout->addWidget(chip);
  test::showScreen(&page, QSize(300, 100));
  QSignalSpy taps(chip, &QAbstractButton::clicked);
  test::click(test::findByName<PillChip>(&page, QStringLiteral("extchip:pdf")));
  // Two pixels from the left edge at half height: a hit area limited to the label would miss this
  // one.
  QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(2, chip->height() / 2));  // its rounded edge
  chip->setFocus();
  test::pressKey(chip, Qt::Key_Space);
  // One tap at the button through the kit, one at its edge and one from the key: 3, so none of
  // them was lost or counted twice.
  EXPECT_EQ(taps.count(), 3);
}

TEST(PillChip, CutsALongLabelWithAnEllipsis) {
  PillChip chip(QStringLiteral("A label far too long for the space it is given"));
  chip.resize(120, chip.sizeHint().height());
  EXPECT_TRUE(chip.shownLabel().endsWith(QStringLiteral("…"))) << chip.shownLabel().toStdString();
  // The hint must be measured from the full label, not from the shortened one; otherwise a chip
  // once squeezed could not ask for its room back.
  chip.resize(chip.sizeHint());
  EXPECT_EQ(chip.shownLabel(), chip.label());
}

TEST(RunningMark, TurnsWhileShownAndNamesItsWork) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* mark = new RunningMark(QStringLiteral("Indexing"));
  layout->addWidget(mark);
  EXPECT_EQ(mark->sizeHint(), QSize(13, 13));
  // Built but not yet shown, so nothing is animated. Showing and hiding drive the turning; no call
  // starts it.
  EXPECT_FALSE(mark->isTurning());
  test::showScreen(&page, QSize(100, 60));
  EXPECT_TRUE(mark->isTurning());

  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(mark);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Animation);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Indexing"));
  mark->setLabel(QStringLiteral("Syncing"));
  // The same interface object is asked again, so the name has to be read from the mark each time
  // and not copied when the interface was made.
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Syncing"));

  // Hiding the page hides the mark with it, although hide() is not called on the mark itself.
  page.hide();
  EXPECT_FALSE(mark->isTurning());
}

// Outside text is shown character for character: no markup, no shortcut.
TEST(SharedParts, ShowOutsideTextAsItStands) {
  PillChip chip(kOutside);
  chip.resize(chip.sizeHint());
  EXPECT_EQ(chip.label(), kOutside);
  EXPECT_EQ(chip.shownLabel(), kOutside);
  EXPECT_EQ(chip.accessibleName(), kOutside);
  // QAbstractButton turns an ampersand in its text into a shortcut, which would make this chip
  // answer to a key and lose a character.
  EXPECT_TRUE(chip.shortcut().isEmpty());
  EXPECT_EQ(test::visibleTextOf(&chip), kOutside);

  GroupLabel label(kOutside);
  // The label upper-cases what it draws, while the accessible name checked below keeps the text as
  // given.
  EXPECT_EQ(label.text(), QStringLiteral("<B>X</B> & Y"));
  EXPECT_EQ(label.textFormat(), Qt::PlainText);
  // Rendered as markup, the tags would take no room.
  EXPECT_GE(label.sizeHint().width(), label.fontMetrics().horizontalAdvance(label.text()));
  EXPECT_EQ(label.accessibleName(), kOutside);

  WorkCover cover(kOutside);
  EXPECT_EQ(cover.accessibleName(), kOutside);
}

TEST(SharedParts, PlainTextHelpersKeepOutsideTextWhole) {
  // The label has no parent here, so the test deletes it itself.
  QLabel* label = plainLabel(kOutside);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), kOutside);
  delete label;

  // A tooltip is read as markup when it looks like markup: its escaped text
  // inside <qt> shows the characters, escaped text alone its entities.
  const QString tip = plainToolTip(kOutside);
  EXPECT_TRUE(Qt::mightBeRichText(tip));
  // Lays the tip out as rich text and reads the characters back, which shows that the escaping is
  // undone exactly once.
  QTextDocument shown;
  shown.setHtml(tip);
  EXPECT_EQ(shown.toPlainText(), kOutside);

  // Each ampersand has to reach the button doubled for Qt to draw it. The text read back is the
  // original, and no shortcut is left behind.
  QPushButton button(literalAmpersands(QStringLiteral("Save & close & go")));
  EXPECT_EQ(test::visibleTextOf(&button), QStringLiteral("Save & close & go"));
  EXPECT_TRUE(button.shortcut().isEmpty());
}

}  // namespace
}  // namespace cartolan
