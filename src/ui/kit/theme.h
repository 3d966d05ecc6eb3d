// The one light theme of every screen: the palette, the text styles, and the
// application style (Fusion with a palette and a default font; no
// application style sheet, which would put every widget through the style
// sheet style).
//
// Sizes are device-independent pixels. Every text size is multiplied by the
// text scale the theme was applied with; nothing else grows with it. A widget
// takes a text style by its role (setTextRole), kept as a dynamic property, so
// applying the theme again at another scale resizes every such text at once.
// Custom-painted parts read appliedTextScale() when they lay out and paint;
// they hear a new scale as a StyleChange event.
#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <optional>

class QPushButton;
class QToolButton;
class QFrame;
class QTextDocument;
class QWidget;

namespace cartolan {

// The palette; each colour is used for its role everywhere in the program.
namespace palette {
inline constexpr QRgb teal = 0xFF0F6F74;         // primary: filled buttons, selected chips, spinners
inline constexpr QRgb paper = 0xFFFFFDF8;        // surfaces, plain panels
inline constexpr QRgb page = 0xFFF4EFE4;         // page background, app bar
inline constexpr QRgb ink = 0xFF3A3733;          // headings, titles, numbers in discs
inline constexpr QRgb bodyText = 0xFF57534D;     // body text
inline constexpr QRgb mutedText = 0xFF6F6B65;    // small text, unselected chips
inline constexpr QRgb faintText = 0xFF9C9891;    // group labels
inline constexpr QRgb silenced = 0xFFA8A49D;     // text and icon of a muted chip
inline constexpr QRgb sand = 0xFFE4D9C1;         // borders of plain panels and chips, number discs
inline constexpr QRgb lightSand = 0xFFEFE8DA;    // dividers, fill of unselected chips
inline constexpr QRgb darkSand = 0xFFDBCFB4;     // switch outline when off
inline constexpr QRgb accentFill = 0xFFEAF4F3;   // accent panels, selected chips, the next-step box
inline constexpr QRgb accentBorder = 0xFFB9D6D8;
inline constexpr QRgb warningFill = 0xFFFBEFD4;  // warning panels
inline constexpr QRgb warningBorder = 0xFFD9AE5C;
inline constexpr QRgb warningText = 0xFF7A5A15;  // text on the start-up failure page
// Switches.
inline constexpr QRgb switchThumbOn = 0xFFFFFFFF;
inline constexpr QRgb switchThumbOff = 0xFFFDFDFC;
inline constexpr QRgb switchTrackOn = teal;
inline constexpr QRgb switchTrackOff = sand;
inline constexpr QRgb switchOutlineOn = teal;
inline constexpr QRgb switchOutlineOff = darkSand;
}  // namespace palette

// The text styles the theme defines; every other text keeps the body style.
// groupLabel is the style of GroupLabel: 13/600, spacing 1.1, faint.
enum class TextRole {
  bodyMedium,
  bodySmall,
  headlineSmall,
  titleLarge,
  titleMedium,
  labelLarge,
  appBarTitle,
  groupLabel
};

// A text style in device-independent pixels at text scale 1.
struct TextStyle {
  qreal size = 15;
  int weight = QFont::Normal;         // CSS weights: 400 normal, 600 semi-bold, 700 bold
  std::optional<qreal> lineHeight;    // a multiple of the size; none: the font's own
  QColor colour = QColor(palette::bodyText);
  qreal letterSpacing = 0;            // added between characters, in pixels
  QStringList families;               // first found wins; empty: the application's family
  bool fixedPitch = false;

  // The font of this style at size × scale pixels; scale defaults to the
  // applied text scale.
  QFont font(std::optional<qreal> scale = std::nullopt) const;
};

// The label of chips, switches and their kin: 11, weight 600, in the
// application's family, at the applied text scale.
QFont chipLabelFont();

// The style of a role: body 15/400/1.6, body small 13/400/1.5 muted, headline
// small 23/600/1.25 ink (spacing -0.21), title large 17/600/1.35 ink, title
// medium 15/600 ink, label large 14/500/1.3 ink, app-bar title 17/600 ink.
TextStyle textStyle(TextRole role);

// The monospaced style: size + 2, letter spacing 0.1, the family "monospace"
// and then "Consolas", "Roboto Mono", "DejaVu Sans Mono", "Menlo", "Courier New".
TextStyle mono(const QColor& colour, qreal size, int weight = QFont::Normal);

// Everything the application style is made of, for one text scale.
struct CartolanTheme {
  qreal textScale = 1.0;
  QPalette palette;
  QFont font;  // body medium: the default of every text
};

// The theme at a text scale (1.0 is the user's normal size).
CartolanTheme buildCartolanTheme(qreal textScale = 1.0);

// Makes the theme the running application's: the Fusion style, the palette,
// the default font and the tool tips' look; call it again when the text scale
// changes. Needs a QApplication.
void applyCartolanTheme(qreal textScale = 1.0);

// The scale applyCartolanTheme was last called with; 1.0 before.
qreal appliedTextScale();

// Gives a widget (usually a QLabel) the text style of a role, now and after
// every later change of the text scale.
void setTextRole(QWidget* widget, TextRole role);

// Gives a widget's texts one colour in every state, on the palette roles a
// style sheet's "color" sets: button text, its foreground role, window text
// and text. A style sheet of its own still wins.
void setTextColour(QWidget* widget, const QColor& colour);

// Styles a push button as the theme's filled button: teal with white 14/600
// text, as wide as its space, at least 46 high, corner radius 23.
void makeFilledButton(QPushButton* button);

// Styles a push button as the theme's text button: teal 600 text on no
// background, a light accent behind it under the pointer.
void makeTextButton(QPushButton* button);

// Styles a push button as an outlined button: teal 600 text inside a rounded,
// 1-wide dark-sand border, a light accent behind it under the pointer.
void makeOutlinedButton(QPushButton* button);
// The same with less room on either side of the text, for a long text in a
// narrow card.
void makeSlimOutlinedButton(QPushButton* button);

// Styles a push button as a tonal button: teal 600 text (and icon) on the
// accent fill, corner radius 20, at least 40 high.
void makeTonalButton(QPushButton* button);

// A horizontal divider: light sand, 1 thick.
QFrame* makeDivider(QWidget* parent = nullptr);

// Draws a tool button that opens a menu without the menu's arrow.
void hideMenuArrow(QToolButton* button);

// Gives every block of the document a line height of `factor` × the size of
// its default font (style sheets cannot express a line height). Call it after
// the text is in place; the font is the document's default font.
void setLineHeight(QTextDocument* document, qreal factor);
// The proportional line height (in percent, for QTextBlockFormat) that gives
// lines of `factor` × the font's size.
qreal proportionalLineHeight(const QFont& font, qreal factor);

// The font's pixel size as device-independent pixels: exact also where the
// size is not whole, since fonts here are sized in points under the hood.
qreal pixelSizeOf(const QFont& font);

}  // namespace cartolan
