/*
 * Shows plain text in one colour and a monospaced font, and sets both again when the style
 * changes.
 */
#include "ui/kit/mono_label.h"

#include <QEvent>

#include "ui/kit/theme.h"

namespace cartolan {

MonoLabel::MonoLabel(const QString& text, const QColor& colour, qreal size, QWidget* parent)
    : QLabel(parent), m_colour(colour), m_size(size) {
  setTextFormat(Qt::PlainText);
  setText(text);
  restyle();
}

void MonoLabel::restyle() {
  // Keeps a StyleChange sent while the font and palette are being set from starting another
  // restyle.
  m_restyling = true;
  setFont(mono(m_colour, m_size).font());
  QPalette p = palette();
  p.setColor(QPalette::WindowText, m_colour);
  setPalette(p);
  m_restyling = false;
}

void MonoLabel::changeEvent(QEvent* event) {
  // A new text scale arrives as a new style.
  if (event->type() == QEvent::StyleChange && !m_restyling) restyle();
  QLabel::changeEvent(event);
}

}  // namespace cartolan
