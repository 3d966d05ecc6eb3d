#include "search/citation_groups.h"

#include <QRegularExpression>
#include <algorithm>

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

QString GrowingRelabel::read(const QString& text, const QHash<int, QString>& labels) {
  const auto labelOf = [&labels](int n) -> std::optional<QString> {
    const auto found = labels.constFind(n - 1);
    if (found == labels.cend()) return std::nullopt;
    return *found;
  };
  const bool grows = labels == m_labels && text.size() >= m_done &&
                     (text.constData() == m_text.constData() ||
                      QStringView(text).first(m_done) == QStringView(m_text).first(m_done));
  if (!grows) {
    m_labels = labels;
    m_done = 0;
    m_labelled.clear();
  }
  m_text = text;
  // A citation is "[", one to three digits and "]": only a "[" among the
  // last four characters followed by nothing but digits may still become
  // one. Every citation before it is whole, and none reaches past it.
  qsizetype open = text.size();
  for (qsizetype at = text.size() - 1; at >= std::max(m_done, text.size() - 4); --at) {
    const QChar c = text[at];
    if (c == QLatin1Char('[')) {
      open = at;
      break;
    }
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
  }
  if (open > m_done) {
    m_labelled += relabelCitationsWith(text.sliced(m_done, open - m_done), labelOf);
    m_done = open;
  }
  // What follows holds no whole citation: it stays as it is.
  if (m_done == text.size()) return m_labelled;
  QString out = m_labelled;
  out.append(QStringView(text).sliced(m_done));
  return out;
}

}  // namespace cartolan
