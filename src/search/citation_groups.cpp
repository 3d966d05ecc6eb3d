#include "search/citation_groups.h"

#include <QRegularExpression>

namespace cartolan {

QString citationLabel(int groupNumber, int place, int size) {
  const QString number = QString::number(groupNumber);
  if (size <= 1) return number;
  return number + QChar(char16_t(97 + place));
}

QString relabelCitationsWith(const QString& text, const std::function<std::optional<QString>(int)>& labelOf) {
  // Without the Unicode-properties option \d is 0-9 alone, so digits of
  // other scripts are not taken for citation numbers.
  static const QRegularExpression citation(QStringLiteral("\\[(\\d{1,3})\\]"));
  QString out;
  out.reserve(text.size());
  qsizetype copied = 0;
  auto matches = citation.globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    const std::optional<QString> label = labelOf(match.captured(1).toInt());
    if (!label) continue;
    out += QStringView(text).mid(copied, match.capturedStart() - copied);
    out += QLatin1Char('[') + *label + QLatin1Char(']');
    copied = match.capturedEnd();
  }
  out += QStringView(text).mid(copied);
  return out;
}

}  // namespace cartolan
