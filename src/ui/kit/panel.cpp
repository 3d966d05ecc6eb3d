/*
 * Lays one child out inside a rounded card and paints the card's shadow, fill and border. The
 * setters only store a flag and ask for a repaint, since margins and size are the same in every
 * look; paintEvent then reads the look afresh. The layout margins and cardRect both leave out the
 * same band at the bottom, which keeps the child inside the painted card.
 */
#include "ui/kit/panel.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr qreal kRadius = 14;
constexpr int kBorder = 1;
// The shadow: colour 0x08000000, 1 down, blurred over 2 pixels. Three soft
// layers stand in for the blur; together they reach the shadow's alpha.
constexpr qreal kShadowOffset = 1;
constexpr qreal kShadowBlurSteps[] = {1.5, 0.75, 0};
constexpr int kShadowAlpha = 0x08;

}  // namespace

Panel::Panel(QWidget* child, QMargins padding, bool accent, bool warning, QWidget* parent)
    : QWidget(parent), m_child(child), m_accent(accent), m_warning(warning) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(this);
  // The border and the shadow band come on top of the padding: 12 at the bottom becomes 12 + 1 + 3
  // = 16.
  layout->setContentsMargins(padding + QMargins(kBorder, kBorder, kBorder, kBorder + kShadowSpace));
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
}

void Panel::setAccent(bool accent) {
  if (m_accent == accent) return;
  m_accent = accent;
  update();
}

void Panel::setWarning(bool warning) {
  if (m_warning == warning) return;
  m_warning = warning;
  update();
}

Panel::Look Panel::look() const {
  // Both flags are kept, so an accent panel returns to its accent look once the warning is
  // cleared.
  if (m_warning) return Look::warning;
  if (m_accent) return Look::accent;
  return Look::plain;
}

QRectF Panel::cardRect() const { return QRectF(rect()).adjusted(0, 0, 0, -kShadowSpace); }

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = cardRect();
  QRgb fill = palette::paper;
  QRgb border = palette::sand;
  switch (look()) {
    case Look::warning:
      fill = palette::warningFill;
      border = palette::warningBorder;
      break;
    case Look::accent:
      fill = palette::accentFill;
      border = palette::accentBorder;
      break;
    case Look::plain: {
      painter.setPen(Qt::NoPen);
      const int layers = int(std::size(kShadowBlurSteps));
      for (qreal spread : kShadowBlurSteps) {
        // The widest layer ends 1 + 1.5 = 2.5 pixels below the card, within the 3 kept free there.
        const QRectF shadow = card.translated(0, kShadowOffset).adjusted(-spread, -spread, spread, spread);
        // The division rounds up: (8 + 3 - 1) / 3 gives alpha 3 a layer, where plain division
        // would give 2.
        painter.setBrush(QColor(0, 0, 0, (kShadowAlpha + layers - 1) / layers));
        painter.drawRoundedRect(shadow, kRadius + spread, kRadius + spread);
      }
      break;
    }
  }
  // A pen is centred on its path, so moving the path in by half its width keeps the whole border
  // inside the card.
  const qreal half = kBorder / 2.0;
  painter.setPen(QPen(QColor::fromRgba(border), kBorder));
  painter.setBrush(QColor::fromRgba(fill));
  painter.drawRoundedRect(card.adjusted(half, half, -half, -half), kRadius - half, kRadius - half);
}

}  // namespace cartolan
