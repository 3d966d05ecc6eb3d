// The theme: its palette, its text styles and their sizes at each text scale.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "support/screen_kit.h"
#include "ui/kit/group_label.h"
#include "ui/kit/theme.h"

namespace cartolan {
namespace {

// Puts the theme back to the normal scale whatever a test did.
class ThemeTest : public ::testing::Test {
 protected:
  // The theme is set on the whole application, so a scale of 2.0 left behind would reach the next
  // test. GoogleTest runs TearDown also after a failed assertion has ended a test early.
  void TearDown() override { applyCartolanTheme(1.0); }
};

TEST_F(ThemeTest, PaletteRolesTakeTheThemeColours) {
  // Builds the theme without applying it. The checks on QApplication further down look at what is
  // in force, which this test does not set itself, so the theme must have been applied before it
  // runs.
  const CartolanTheme theme = buildCartolanTheme();
  EXPECT_EQ(theme.palette.color(QPalette::Window), QColor(palette::page));
  EXPECT_EQ(theme.palette.color(QPalette::Base), QColor(palette::paper));
  EXPECT_EQ(theme.palette.color(QPalette::Text), QColor(palette::bodyText));
  EXPECT_EQ(theme.palette.color(QPalette::Highlight), QColor(palette::teal));
  EXPECT_EQ(theme.palette.color(QPalette::Link), QColor(palette::teal));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(palette::page));
  EXPECT_NEAR(pixelSizeOf(QApplication::font()), 15.0, 0.01);
}

TEST_F(ThemeTest, MonoIsTwoLargerWithItsFallbacksInOrder) {
  const TextStyle style = mono(QColor(palette::ink), 13);
  // The given size is raised by two, 13 to 15, before any text scale is applied.
  EXPECT_EQ(style.size, 15);
  EXPECT_EQ(style.colour, QColor(palette::ink));
  EXPECT_EQ(style.weight, QFont::Normal);
  EXPECT_DOUBLE_EQ(style.letterSpacing, 0.1);
  // Order matters, as Qt tries the families from first to last.
  const QStringList families = {"monospace", "Consolas", "Roboto Mono", "DejaVu Sans Mono", "Menlo", "Courier New"};
  const QFont font = style.font();
  EXPECT_EQ(font.families(), families);
  EXPECT_TRUE(font.fixedPitch());
  EXPECT_EQ(font.styleHint(), QFont::Monospace);
  EXPECT_NEAR(pixelSizeOf(font), 15.0, 0.01);
  // The scale multiplies the raised size: (13 + 2) × 1.6 = 24, not 13 × 1.6 + 2 = 22.8.
  EXPECT_NEAR(pixelSizeOf(mono(QColor(palette::ink), 13, QFont::Bold).font(1.6)), 24.0, 0.01);
  EXPECT_EQ(mono(QColor(palette::ink), 13, QFont::Bold).font().weight(), QFont::Bold);
}

// Labels keep the style of their role at every text scale; the sheet cannot
// carry letter spacing, which must survive its polishing.
TEST_F(ThemeTest, TextRolesFollowTheTextScale) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* headline = new QLabel(QStringLiteral("Headline"));
  setTextRole(headline, TextRole::headlineSmall);
  auto* small = new QLabel(QStringLiteral("Small"));
  setTextRole(small, TextRole::bodySmall);
  auto* group = new GroupLabel(QStringLiteral("Folders"));
  // Has no role on purpose: it shows that a plain label follows the application's font.
  auto* body = new QLabel(QStringLiteral("Body"));
  for (QWidget* w : {static_cast<QWidget*>(headline), static_cast<QWidget*>(small), static_cast<QWidget*>(group),
                     static_cast<QWidget*>(body)})
    layout->addWidget(w);
  test::showScreen(&page, QSize(300, 200));

  // Returning to 1.0 after 1.6 shows that sizes are worked out from the base each time. Scaling
  // the current size again would leave the headline at 36.8 and not bring it back to 23.
  for (qreal scale : {1.0, 1.6, 1.0}) {
    SCOPED_TRACE(scale);
    applyCartolanTheme(scale);
    EXPECT_NEAR(pixelSizeOf(headline->font()), 23 * scale, 0.01);
    EXPECT_EQ(headline->font().weight(), QFont::DemiBold);
    // The spacing is not multiplied by the scale; the same -0.21 is expected at 1.0 and at 1.6.
    EXPECT_NEAR(headline->font().letterSpacing(), -0.21, 1.0 / 64);  // kept in 64ths
    EXPECT_EQ(headline->palette().color(QPalette::WindowText), QColor(palette::ink));
    EXPECT_NEAR(pixelSizeOf(small->font()), 13 * scale, 0.01);
    EXPECT_EQ(small->palette().color(QPalette::WindowText), QColor(palette::mutedText));
    EXPECT_NEAR(pixelSizeOf(group->font()), 13 * scale, 0.01);
    EXPECT_EQ(group->font().weight(), QFont::DemiBold);
    EXPECT_NEAR(group->font().letterSpacing(), 1.1, 1.0 / 64);
    EXPECT_EQ(group->palette().color(QPalette::WindowText), QColor(palette::faintText));
    EXPECT_NEAR(pixelSizeOf(body->font()), 15 * scale, 0.01);
    EXPECT_DOUBLE_EQ(appliedTextScale(), scale);
  }
}

// A style sheet of the widget's own has the last word over its role, before
// and after the text scale changes, and a text under such a sheet, or inside
// a widget with one, still follows the scale.
TEST_F(ThemeTest, SheetsOfTheirOwnOutlastTheRoleAndFollowTheTextScale) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* sheetFirst = new QLabel(QStringLiteral("Sheet, then role"));
  sheetFirst->setStyleSheet(QStringLiteral("color: %1;").arg(QColor(palette::teal).name()));
  // The role set last brings its size of 13, but its own muted colour must not replace the teal of
  // the sheet already there.
  setTextRole(sheetFirst, TextRole::bodySmall);
  auto* roleFirst = new QLabel(QStringLiteral("Role, then sheet"));
  setTextRole(roleFirst, TextRole::labelLarge);
  // The opposite order: the sheet comes after the role. It names a colour and a weight, where 600
  // is DemiBold, but no size, so the 14 of the role must still be in force.
  roleFirst->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(QColor(palette::teal).name()));
  auto* text = new QPushButton(QStringLiteral("Text button"));
  makeTextButton(text);
  auto* framed = new QWidget;
  // This sheet says nothing of fonts, yet a sheet on a parent changes how Qt settles the fonts of
  // its children. The label inside must still get 15 times the scale.
  framed->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
  auto* inside = new QLabel(QStringLiteral("Inside"), framed);
  auto* filled = new QPushButton(QStringLiteral("Start"));
  makeFilledButton(filled);
  for (QWidget* w : {static_cast<QWidget*>(sheetFirst), static_cast<QWidget*>(roleFirst), static_cast<QWidget*>(text),
                     framed, static_cast<QWidget*>(filled)})
    layout->addWidget(w);
  test::showScreen(&page, QSize(300, 300));

  // Up and back again, as above: the role of 13 becomes 26 and then 13, with the sheet's colour
  // unchanged at each step.
  for (qreal scale : {1.0, 2.0, 1.0}) {
    SCOPED_TRACE(scale);
    applyCartolanTheme(scale);
    EXPECT_NEAR(pixelSizeOf(sheetFirst->font()), 13 * scale, 0.01);
    EXPECT_EQ(sheetFirst->palette().color(QPalette::WindowText), QColor(palette::teal));
    EXPECT_NEAR(pixelSizeOf(roleFirst->font()), 14 * scale, 0.01);
    EXPECT_EQ(roleFirst->font().weight(), QFont::DemiBold);
    EXPECT_EQ(roleFirst->palette().color(QPalette::WindowText), QColor(palette::teal));
    EXPECT_NEAR(pixelSizeOf(text->font()), 15 * scale, 0.01);
    EXPECT_NEAR(pixelSizeOf(inside->font()), 15 * scale, 0.01);
    EXPECT_NEAR(pixelSizeOf(filled->font()), 14 * scale, 0.01);
  }
}

// A tool button that opens a menu but hides the menu's arrow looks as the
// same button without a menu.
TEST_F(ThemeTest, AHiddenMenuArrowIsNotDrawn) {
  QMenu menu;
  menu.addAction(QStringLiteral("Write"));
  QToolButton withMenu;
  QToolButton plain;
  // Same text, same size and same raising, so the menu is the only thing that can make the two
  // pictures differ.
  for (QToolButton* button : {&withMenu, &plain}) {
    button->setText(QStringLiteral("Notes"));
    button->setAutoRaise(true);
    button->resize(60, 40);
  }
  withMenu.setMenu(&menu);
  withMenu.setPopupMode(QToolButton::InstantPopup);
  const QImage arrowed = withMenu.grab().toImage();
  // Confirms that an arrow is drawn at first. Without this the final comparison would pass even if
  // hideMenuArrow() did nothing.
  EXPECT_NE(arrowed, plain.grab().toImage());
  hideMenuArrow(&withMenu);
  EXPECT_EQ(withMenu.grab().toImage(), plain.grab().toImage());
}

TEST_F(ThemeTest, FilledButtonsAreTallAndAsWideAsTheirSpace) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  auto* button = new QPushButton(QStringLiteral("Start"));
  makeFilledButton(button);
  layout->addWidget(button);
  test::showScreen(&page, QSize(400, 120));
  EXPECT_GE(button->height(), 46);
  // The button takes all the width the layout has, 400 less its left and right margins, and not
  // just the width of its text.
  EXPECT_EQ(button->width(), 400 - layout->contentsMargins().left() - layout->contentsMargins().right());
  const QImage picture = button->grab().toImage();
  // Row 6 is above the label: in a button at least 46 tall, centred text of 14 pixels starts near
  // row 16. The pixel is therefore fill and not part of a letter.
  EXPECT_EQ(picture.pixel(button->width() / 2, 6), palette::teal);
  EXPECT_NEAR(pixelSizeOf(button->font()), 14, 0.01);
  EXPECT_EQ(button->font().weight(), QFont::DemiBold);
}

TEST_F(ThemeTest, TallScrollBarsLookAsFusionDrawsThem) {
  // The application's style paints a tall bar a band of rows at a time; the
  // bar beside it is drawn by Fusion at once, through a proxy that passes
  // everything on, as the application's is.
  const auto fusion = std::make_unique<QProxyStyle>(QStyleFactory::create(QStringLiteral("Fusion")));
  for (const int height : {40, 97, 620, 1333}) {
    SCOPED_TRACE(height);
    QScrollBar styled(Qt::Vertical);
    QScrollBar plain(Qt::Vertical);
    // setStyle() does not take ownership, so the proxy is declared outside the loop and outlives
    // each bar. The proxy in turn owns the Fusion style it was given.
    plain.setStyle(fusion.get());
    // Both bars get the same range, page step and value, which puts the slider in the same place;
    // a difference in the pictures can then only come from the style.
    for (QScrollBar* bar : {&styled, &plain}) {
      bar->setRange(0, 5000);
      bar->setPageStep(600);
      bar->setValue(1200);
      bar->resize(14, height);
    }
    const QImage picture = styled.grab().toImage();
    // Two pictures that were both cut short could still be equal, so the height is checked on its
    // own.
    EXPECT_EQ(picture.height(), height);
    EXPECT_EQ(picture, plain.grab().toImage());
  }
}

TEST_F(ThemeTest, LineHeightIsAMultipleOfTheFontSize) {
  for (qreal factor : {1.0, 1.6}) {
    QTextDocument document;
    document.setDocumentMargin(0);
    document.setDefaultFont(textStyle(TextRole::bodyMedium).font());
    // setPlainText makes one block of each line, so the distance between the tops of the two
    // blocks is the height of one line.
    document.setPlainText(QStringLiteral("one line\nanother line"));
    setLineHeight(&document, factor);
    const QTextBlock first = document.firstBlock();
    const QTextBlock second = first.next();
    document.documentLayout()->documentSize();  // lays it out
    const qreal gap = document.documentLayout()->blockBoundingRect(second).top() -
                      document.documentLayout()->blockBoundingRect(first).top();
    // The font is 15 pixels, so the gap should be 15 at a factor of 1.0 and 24 at 1.6, with one
    // pixel allowed either way.
    EXPECT_NEAR(gap, 15 * factor, 1.0) << factor;
  }
}

}  // namespace
}  // namespace cartolan
