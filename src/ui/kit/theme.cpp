#include "ui/kit/theme.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QStyleOptionComplex>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <optional>

namespace cartolan {

namespace {

constexpr const char* kTextScaleProperty = "cartolanTextScale";
constexpr const char* kTextRoleProperty = "textRole";
constexpr const char* kStyledProperty = "cartolanStyled";
constexpr const char* kMenuArrowProperty = "cartolanMenuArrow";

// Fonts are sized in points so that fractional pixel sizes (11.7 in a number
// disc) stay exact; the points are worked out from the screen's logical DPI,
// so they come out as the intended device-independent pixels.
qreal logicalDpi() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInchY() : 96.0;
}

// Fusion, with a tall scroll bar painted a band of rows at a time. The raster
// painter hands any fill of more than about 96 rows to the global thread pool
// in strips and waits for them; a scroll bar's groove, its edges and its
// handle are such fills, and for them waking the threads costs more than the
// drawing (about half a millisecond a bar). Fusion draws the whole bar into
// each band's own small picture, which ends its fills at the band's edges, and
// the bands go on the screen one under the other: every pixel is the one it
// would draw at once, since the bar's groove is opaque and fills its rect.
class CartolanStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget) const override {
    if (control == CC_ToolButton && widget && widget->property(kMenuArrowProperty) == false) {
      if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
        QStyleOptionToolButton plain(*button);
        plain.features &= ~(QStyleOptionToolButton::Menu | QStyleOptionToolButton::HasMenu);
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        return;
      }
    }
    const qreal ratio = painter && painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRect area = option->rect;
    const int band = std::max(8, int(kDeviceRowsAtOnce / ratio));
    // At a fractional ratio a band would not meet the next on a whole pixel.
    if (control != CC_ScrollBar || area.width() <= 0 || area.height() <= band || ratio != std::floor(ratio)) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    QImage picture(QSize(area.width(), band) * ratio, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    for (int top = area.top(); top <= area.bottom(); top += band) {
      const int rows = std::min(band, area.bottom() + 1 - top);
      picture.fill(Qt::transparent);
      {
        QPainter part(&picture);
        part.translate(-area.left(), -top);
        QProxyStyle::drawComplexControl(control, option, &part, widget);
      }
      painter->drawImage(QRectF(area.left(), top, area.width(), rows), picture,
                         QRectF(0, 0, area.width() * ratio, rows * ratio));
    }
  }

  // A tool tip is paper inside a one-wide sand line, its text four pixels in.
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element != PE_PanelTipLabel) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    painter->save();
    painter->setPen(QPen(QColor::fromRgba(palette::sand), 0));
    painter->setBrush(QColor::fromRgba(palette::paper));
    painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    painter->restore();
  }

  // A line edit without a frame is as tall as its text and margins: Fusion
  // would add four pixels round a frame it does not draw.
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override {
    if (type == CT_LineEdit)
      if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option); frame && frame->lineWidth <= 0)
        return contents;
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_ToolTipLabelFrameWidth) return 4;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

 private:
  // Fills of fewer than 96 rows stay on the painting thread.
  static constexpr int kDeviceRowsAtOnce = 90;
};

qreal pointsOf(qreal pixels) { return pixels * 72.0 / logicalDpi(); }

QString roleName(TextRole role) {
  switch (role) {
    case TextRole::bodyMedium: return QStringLiteral("bodyMedium");
    case TextRole::bodySmall: return QStringLiteral("bodySmall");
    case TextRole::headlineSmall: return QStringLiteral("headlineSmall");
    case TextRole::titleLarge: return QStringLiteral("titleLarge");
    case TextRole::titleMedium: return QStringLiteral("titleMedium");
    case TextRole::labelLarge: return QStringLiteral("labelLarge");
    case TextRole::appBarTitle: return QStringLiteral("appBarTitle");
    case TextRole::groupLabel: return QStringLiteral("groupLabel");
  }
  return {};
}

constexpr TextRole kRoles[] = {TextRole::bodyMedium,  TextRole::bodySmall,   TextRole::headlineSmall,
                               TextRole::titleLarge,  TextRole::titleMedium, TextRole::labelLarge,
                               TextRole::appBarTitle, TextRole::groupLabel};

QString css(QRgb colour) {
  const QColor c = QColor::fromRgba(colour);
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString cssSize(qreal pixels, qreal scale) {
  return QString::number(pointsOf(pixels * scale), 'f', 3) + QStringLiteral("pt");
}

QPalette themePalette() {
  QPalette p;
  auto both = [&p](QPalette::ColorRole role, QRgb colour) {
    p.setColor(QPalette::Active, role, QColor::fromRgba(colour));
    p.setColor(QPalette::Inactive, role, QColor::fromRgba(colour));
    p.setColor(QPalette::Disabled, role, QColor::fromRgba(colour));
  };
  both(QPalette::Window, palette::page);
  both(QPalette::WindowText, palette::bodyText);
  both(QPalette::Base, palette::paper);
  both(QPalette::AlternateBase, palette::lightSand);
  both(QPalette::Text, palette::bodyText);
  both(QPalette::PlaceholderText, palette::mutedText);
  both(QPalette::Button, palette::paper);
  both(QPalette::ButtonText, palette::ink);
  both(QPalette::BrightText, 0xFFFFFFFF);
  both(QPalette::Highlight, palette::teal);
  both(QPalette::HighlightedText, 0xFFFFFFFF);
  both(QPalette::Link, palette::teal);
  both(QPalette::LinkVisited, palette::teal);
  both(QPalette::Light, 0xFFFFFFFF);
  both(QPalette::Midlight, palette::lightSand);
  both(QPalette::Mid, palette::sand);
  both(QPalette::Dark, palette::darkSand);
  both(QPalette::Shadow, 0xFF8A8378);
  both(QPalette::ToolTipBase, palette::paper);
  both(QPalette::ToolTipText, palette::ink);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, QColor::fromRgba(palette::silenced));
  p.setColor(QPalette::Disabled, QPalette::Highlight, QColor::fromRgba(palette::sand));
  return p;
}

// A role's size in points, as the theme has always written it: to three
// decimals.
qreal rolePoints(qreal pixels, qreal scale) {
  return QString::number(pointsOf(pixels * scale), 'f', 3).toDouble();
}

// The filled button's look at a text scale.
QString filledButtonSheet(qreal scale) {
  return QStringLiteral(
             "QPushButton[buttonRole=\"filled\"] { background-color: %1; color: #ffffff; border: none;"
             " border-radius: 23px; min-height: 46px; padding: 0 24px; font-size: %2; font-weight: 600; }\n"
             "QPushButton[buttonRole=\"filled\"]:hover { background-color: #137a80; }\n"
             "QPushButton[buttonRole=\"filled\"]:pressed { background-color: #0b5b5f; }\n"
             "QPushButton[buttonRole=\"filled\"]:disabled { background-color: %3; color: %4; }\n"
             "QPushButton[buttonRole=\"filled\"]:focus { border: 2px solid %5; }\n")
      .arg(css(palette::teal), cssSize(14, scale), css(palette::lightSand), css(palette::silenced),
           css(palette::accentBorder));
}

// Gives the widget its role's size, weight, spacing and colour, on the
// widget itself. A style sheet of the widget's own, or of a widget around it,
// still has the last word: it is polished again over the role.
void applyRole(QWidget* widget, TextRole role, qreal scale) {
  const TextStyle style = textStyle(role);
  widget->style()->unpolish(widget);
  QFont font = widget->font();
  font.setPointSizeF(rolePoints(style.size, scale));
  font.setWeight(QFont::Weight(style.weight));
  font.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
  widget->setFont(font);
  setTextColour(widget, QColor(style.colour.name()));
  widget->style()->polish(widget);
}

std::optional<TextRole> roleOf(const QWidget* widget) {
  const QVariant name = widget->property(kTextRoleProperty);
  if (!name.isValid()) return std::nullopt;
  for (TextRole role : kRoles)
    if (roleName(role) == name.toString()) return role;
  return std::nullopt;
}

}  // namespace

QFont TextStyle::font(std::optional<qreal> scale) const {
  QFont f = QGuiApplication::font();
  if (!families.isEmpty()) f.setFamilies(families);
  if (fixedPitch) {
    f.setFixedPitch(true);
    f.setStyleHint(QFont::Monospace, QFont::PreferDefault);
  }
  f.setPointSizeF(pointsOf(size * scale.value_or(appliedTextScale())));
  f.setWeight(QFont::Weight(weight));
  f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return f;
}

TextStyle textStyle(TextRole role) {
  // Every field up to the families is given (the default family: {}).
  switch (role) {
    case TextRole::bodyMedium: return {15, QFont::Normal, 1.6, QColor(palette::bodyText), 0, {}};
    case TextRole::bodySmall: return {13, QFont::Normal, 1.5, QColor(palette::mutedText), 0, {}};
    case TextRole::headlineSmall: return {23, QFont::DemiBold, 1.25, QColor(palette::ink), -0.21, {}};
    case TextRole::titleLarge: return {17, QFont::DemiBold, 1.35, QColor(palette::ink), 0, {}};
    case TextRole::titleMedium: return {15, QFont::DemiBold, std::nullopt, QColor(palette::ink), 0, {}};
    case TextRole::labelLarge: return {14, QFont::Medium, 1.3, QColor(palette::ink), 0, {}};
    case TextRole::appBarTitle: return {17, QFont::DemiBold, std::nullopt, QColor(palette::ink), 0, {}};
    case TextRole::groupLabel: return {13, QFont::DemiBold, std::nullopt, QColor(palette::faintText), 1.1, {}};
  }
  return {};
}

QFont chipLabelFont() {
  TextStyle style;
  style.size = 11;
  style.weight = QFont::DemiBold;
  return style.font();
}

TextStyle mono(const QColor& colour, qreal size, int weight) {
  TextStyle style;
  style.size = size + 2;
  style.weight = weight;
  style.colour = colour;
  style.letterSpacing = 0.1;
  style.families = {QStringLiteral("monospace"), QStringLiteral("Consolas"),        QStringLiteral("Roboto Mono"),
                    QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Menlo"), QStringLiteral("Courier New")};
  style.fixedPitch = true;
  return style;
}

CartolanTheme buildCartolanTheme(qreal textScale) {
  CartolanTheme theme;
  theme.textScale = textScale;
  theme.palette = themePalette();
  theme.font = textStyle(TextRole::bodyMedium).font(textScale);
  return theme;
}

void applyCartolanTheme(qreal textScale) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!app) return;
  const CartolanTheme theme = buildCartolanTheme(textScale);
  const bool changed = app->property(kTextScaleProperty).isValid();
  app->setProperty(kTextScaleProperty, textScale);
  // The style is set once: setting it again would polish every widget twice.
  if (!app->property(kStyledProperty).toBool()) {
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
      QApplication::setStyle(new CartolanStyle(fusion));
    app->setProperty(kStyledProperty, true);
  }
  QApplication::setPalette(theme.palette);
  QApplication::setFont(theme.font);
  QToolTip::setPalette(theme.palette);
  QFont tip = theme.font;
  tip.setPointSizeF(rolePoints(13, textScale));
  QToolTip::setFont(tip);
  if (!changed) return;
  // There is no application style sheet: every widget would go through the
  // style sheet style, which costs each of them at its making, polishing and
  // painting. The texts that carry a role and the filled buttons take the
  // new size one by one, and every widget is told that the style changed, as
  // the custom-painted parts measure themselves again on it.
  // Held weakly: what a widget does on the news may delete others.
  QList<QPointer<QWidget>> widgets;
  for (QWidget* widget : QApplication::allWidgets()) widgets << widget;
  // Qt tells the windows of a new application font only once its event loop
  // has run; they are told here either way.
  QEvent fontChange(QEvent::ApplicationFontChange);
  for (const QPointer<QWidget>& widget : widgets)
    if (widget && widget->isWindow()) QCoreApplication::sendEvent(widget, &fontChange);
  for (const QPointer<QWidget>& widget : widgets) {
    if (!widget) continue;
    const std::optional<TextRole> role = roleOf(widget);
    const bool filled = widget->property("buttonRole").toString() == QLatin1String("filled");
    if (role) applyRole(widget, *role, textScale);
    if (filled) widget->setStyleSheet(filledButtonSheet(textScale));
    if (!role && !filled && widget->testAttribute(Qt::WA_StyleSheet)) {
      // A widget under a style sheet of its own does not take the font of
      // the widget around it until its sheet is polished again.
      widget->style()->polish(widget);
    }
  }
  QEvent styleChange(QEvent::StyleChange);
  for (const QPointer<QWidget>& widget : widgets)
    if (widget) QCoreApplication::sendEvent(widget, &styleChange);
}

qreal appliedTextScale() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app) return 1.0;
  bool ok = false;
  const qreal scale = app->property(kTextScaleProperty).toReal(&ok);
  return ok && scale > 0 ? scale : 1.0;
}

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette colours = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled, QPalette::Inactive})
    for (QPalette::ColorRole part : {QPalette::ButtonText, widget->foregroundRole(), QPalette::WindowText, QPalette::Text})
      colours.setColor(group, part, colour);
  widget->setPalette(colours);
}

void setTextRole(QWidget* widget, TextRole role) {
  widget->setProperty(kTextRoleProperty, roleName(role));
  applyRole(widget, role, appliedTextScale());
}

void makeFilledButton(QPushButton* button) {
  button->setProperty("buttonRole", QStringLiteral("filled"));
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(filledButtonSheet(appliedTextScale()));
}

void makeTextButton(QPushButton* button) {
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent;"
                                       " padding: 10px 14px; font-weight: 600; }"
                                       "QPushButton:hover { background: %2; border-radius: 8px; }"
                                       "QPushButton:focus { border: 2px solid %3; border-radius: 8px; }"
                                       "QPushButton:disabled { color: %4; }")
                            .arg(QColor::fromRgba(palette::teal).name(), QColor::fromRgba(palette::accentFill).name(),
                                 QColor::fromRgba(palette::accentBorder).name(),
                                 QColor::fromRgba(palette::silenced).name()));
}

namespace {
void outline(QPushButton* button, int sidePadding) {
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; background: transparent;"
                                       " border-radius: 20px; min-height: 38px; padding: 0 %7px; font-weight: 600; }"
                                       "QPushButton:hover { background: %3; }"
                                       "QPushButton:focus { border: 2px solid %4; }"
                                       "QPushButton:disabled { color: %5; border-color: %6; }")
                            .arg(QColor::fromRgba(palette::teal).name(), QColor::fromRgba(palette::darkSand).name(),
                                 QColor::fromRgba(palette::accentFill).name(),
                                 QColor::fromRgba(palette::accentBorder).name(),
                                 QColor::fromRgba(palette::silenced).name(),
                                 QColor::fromRgba(palette::lightSand).name(), QString::number(sidePadding)));
}
}  // namespace

void makeOutlinedButton(QPushButton* button) { outline(button, 20); }
void makeSlimOutlinedButton(QPushButton* button) { outline(button, 10); }

void makeTonalButton(QPushButton* button) {
  button->setCursor(Qt::PointingHandCursor);
  setTextRole(button, TextRole::labelLarge);
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 20px;"
                                       " min-height: 40px; padding: 0 22px; font-weight: 600; }"
                                       "QPushButton:hover { background-color: %3; }"
                                       "QPushButton:focus { border: 2px solid %4; }")
                            .arg(QColor::fromRgba(palette::accentFill).name(), QColor::fromRgba(palette::teal).name(),
                                 QColor(0xDD, 0xEC, 0xEB).name(), QColor::fromRgba(palette::accentBorder).name()));
}

void hideMenuArrow(QToolButton* button) { button->setProperty(kMenuArrowProperty, false); }

QFrame* makeDivider(QWidget* parent) {
  auto* divider = new QFrame(parent);
  divider->setProperty("role", QStringLiteral("divider"));
  divider->setFrameShape(QFrame::NoFrame);
  divider->setFixedHeight(1);
  divider->setAutoFillBackground(true);
  QPalette p = divider->palette();
  p.setColor(QPalette::Window, QColor::fromRgba(palette::lightSand));
  divider->setPalette(p);
  return divider;
}

qreal proportionalLineHeight(const QFont& font, qreal factor) {
  // A proportional height counts in the font's own line height, not its size.
  const qreal fontHeight = QFontMetricsF(font).height();
  return fontHeight > 0 ? factor * pixelSizeOf(font) / fontHeight * 100.0 : factor * 100.0;
}

void setLineHeight(QTextDocument* document, qreal factor) {
  QTextCursor cursor(document);
  cursor.select(QTextCursor::Document);
  QTextBlockFormat format;
  format.setLineHeight(proportionalLineHeight(document->defaultFont(), factor), QTextBlockFormat::ProportionalHeight);
  cursor.mergeBlockFormat(format);
}

qreal pixelSizeOf(const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  return font.pointSizeF() * logicalDpi() / 72.0;
}

}  // namespace cartolan
