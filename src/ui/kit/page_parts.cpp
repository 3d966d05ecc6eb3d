/*
 * Builds small widgets that a page puts into its own layouts. The texts of headingRow and
 * mutedPanel go through textLabel, so they wrap and show markup as plain text, while textButton
 * doubles its ampersands instead. No state is kept here; what textLabel and textButton return has
 * no parent, so it belongs to the caller until a layout or parent takes it.
 */
#include "ui/kit/page_parts.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/kit/panel.h"
#include "ui/kit/plain_text.h"

namespace cartolan {

QLabel* textLabel(const QString& text, TextRole role, std::optional<QRgb> colour, bool semibold) {
  QLabel* label = plainLabel(text);
  label->setWordWrap(true);
  setTextRole(label, role);
  QString css;
  // name() gives #rrggbb without the alpha, so 0x80112233 becomes #112233.
  if (colour) css += QStringLiteral("color: %1;").arg(QColor::fromRgba(*colour).name());
  if (semibold) css += QStringLiteral(" font-weight: 600;");
  if (!css.isEmpty()) label->setStyleSheet(css);
  return label;
}

QWidget* headingRow(const QString& text, const QString& name, QWidget* button, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  QLabel* heading = textLabel(text, TextRole::titleMedium);
  heading->setObjectName(name);
  // The stretch of 1 gives the heading the spare width, which keeps the button at the right edge.
  line->addWidget(heading, 1);
  if (button) line->addWidget(button);
  return row;
}

QPushButton* textButton(const QString& text, const QString& name) {
  auto* button = new QPushButton(literalAmpersands(text));
  button->setObjectName(name);
  makeTextButton(button);
  return button;
}

QVBoxLayout* panelColumn(QWidget* inside, int spacing) {
  auto* column = new QVBoxLayout(inside);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(spacing);
  return column;
}

QWidget* mutedPanel(const QString& text, const QString& name, QWidget* parent) {
  auto* inside = new QWidget;
  QVBoxLayout* column = panelColumn(inside);
  QLabel* line = textLabel(text, TextRole::bodyMedium, palette::mutedText);
  line->setObjectName(name);
  column->addWidget(line);
  // The layout in Panel adopts `inside`, which has no parent until then.
  return new Panel(inside, QMargins(14, 12, 14, 12), false, false, parent);
}

QLabel* glyphLabel(Glyph glyph, QRgb colour, int size, QWidget* parent) {
  auto* icon = new QLabel(parent);
  // The pixmap is made once, for the parent's pixel ratio at this moment.
  icon->setPixmap(glyphPixmap(glyph, QColor::fromRgba(colour), size, parent ? parent->devicePixelRatioF() : 1.0));
  icon->setFixedSize(size, size);
  return icon;
}

}  // namespace cartolan
