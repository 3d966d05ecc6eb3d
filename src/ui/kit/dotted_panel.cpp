/*
 * Draws an empty state's rounded dotted frame behind a column that callers fill.
 */
#include "ui/kit/dotted_panel.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/theme.h"

namespace cartolan {

DottedPanel::DottedPanel(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(20, 28, 20, 28);
  m_column->setSpacing(10);
}

void DottedPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor::fromRgba(palette::darkSand), 1, Qt::DotLine);
  p.setPen(pen);
  p.setBrush(QColor::fromRgba(palette::paper));
  // Half a pixel in, the 1-pixel pen covers whole pixels: 100 wide, the path runs from 0.5 to
  // 99.5.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

}  // namespace cartolan
