// One pass over the page text, writing a new text; nothing is looked up
// but the composition of one letter with one combining mark.
#include "index/pdf_text.h"

namespace cartolan {

namespace {

// The combining mark of a spacing accent, or 0 when the character is none.
char16_t combiningFor(char16_t c) {
  switch (c) {
    case 0x00B4: return 0x0301;  // acute
    case 0x0060: return 0x0300;  // grave
    case 0x00A8: return 0x0308;  // diaeresis
    case 0x02C6: return 0x0302;  // circumflex
    case 0x02DC: return 0x0303;  // tilde
    case 0x00B8: return 0x0327;  // cedilla
    case 0x02C7: return 0x030C;  // caron
    case 0x02D8: return 0x0306;  // breve
    case 0x02DA: return 0x030A;  // ring
    case 0x02DD: return 0x030B;  // double acute
    case 0x02DB: return 0x0328;  // ogonek
    case 0x00AF: return 0x0304;  // macron
    case 0x02D9: return 0x0307;  // dot above
    default: return 0;
  }
}

bool isNoncharacter(char32_t c) {
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The one precomposed letter of `letter` with `mark`, or a null QChar. TeX
// puts accents on a dotless i, which composes as a plain i.
QChar composed(QChar letter, char16_t mark) {
  if (!letter.isLetter()) return {};
  const QString pair = QString(letter) + QChar(mark);
  const QString normal = pair.normalized(QString::NormalizationForm_C);
  if (normal.size() == 1 && normal != pair) return normal.front();
  if (letter == QChar(0x0131) && mark != 0x0307) return composed(QLatin1Char('i'), mark);
  return {};
}

}  // namespace

QString tidyPdfPageText(const QString& text) {
  QString out;
  out.reserve(text.size());
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c == u'\r') {
      out += u'\n';
      if (i + 1 < n && text[i + 1] == u'\n') ++i;
      continue;
    }
    if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
      if (!isNoncharacter(QChar::surrogateToUcs4(c, text[i + 1]))) {
        out += c;
        out += text[i + 1];
      }
      ++i;
      continue;
    }
    if (isNoncharacter(c.unicode())) continue;
    const char16_t mark = combiningFor(c.unicode());
    if (mark == 0) {
      out += c;
      continue;
    }
    const bool grave = c == u'`';
    const bool letterBefore = !out.isEmpty() && out.back().isLetter();
    if (i + 1 < n && (!grave || letterBefore)) {
      if (const QChar letter = composed(text[i + 1], mark); !letter.isNull()) {
        out += letter;
        ++i;
        continue;
      }
    }
    if (!grave && letterBefore) {
      if (const QChar letter = composed(out.back(), mark); !letter.isNull()) {
        out.back() = letter;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace cartolan
