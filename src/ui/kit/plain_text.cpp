/*
 * Makes label, tooltip and button texts appear literally, each by the means its widget needs: a
 * text format, escaping or doubling.
 */
#include "ui/kit/plain_text.h"

#include <QLabel>

namespace cartolan {

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

QString plainToolTip(const QString& text) {
  return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

QString literalAmpersands(const QString& text) {
  QString out = text;
  // "A & B" becomes "A && B", which a button draws as "A & B".
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

}  // namespace cartolan
