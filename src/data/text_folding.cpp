#include "data/text_folding.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringView>

#include <array>
#include <string_view>

namespace cartolan {

namespace {

// Letters that are not a base letter with a mark, so the tokenizer's own
// diacritic removal leaves them alone; a query typed with "aa" must find "å".
QStringView indexReplacement(char32_t c) {
  switch (c) {
    case U'æ': case U'Æ': return u"ae";
    case U'ø': case U'Ø': return u"o";
    case U'å': case U'Å': return u"aa";
    case U'ß': return u"ss";
    case U'œ': case U'Œ': return u"oe";
    case U'đ': case U'Đ': case U'ð': case U'Ð': return u"d";
    case U'þ': case U'Þ': return u"th";
    default: return {};
  }
}

// The n-th letter of kMarked folds to the n-th letter of kBase. All are in the
// Basic Multilingual Plane, so one code unit stands for one letter.
constexpr std::u16string_view kMarked =
    u"àáâãäçèéêëìíîïñòóôõöùúûüýÿāăąćĉċčďēĕėęěĝğġģĥĩīĭįĵķĺļľńņňōŏőŕŗřśŝşšţťũūŭůűųŵŷźżž";
constexpr std::u16string_view kBase =
    u"aaaaaceeeeiiiinooooouuuuyyaaaccccdeeeeegggghiiiijklllnnnooorrrssssttuuuuuuwyzzz";
static_assert(kMarked.size() == 79 && kBase.size() == 79);

const QHash<char16_t, char16_t>& baseLetters() {
  static const QHash<char16_t, char16_t> table = [] {
    QHash<char16_t, char16_t> t;
    for (size_t i = 0; i < kMarked.size(); ++i) t.insert(kMarked[i], kBase[i]);
    return t;
  }();
  return table;
}

const QSet<QString>& stopWords() {
  static const QSet<QString> words = {
      // English
      "a", "an", "and", "are", "as", "at", "be", "been", "but", "by", "can", "did", "do", "does",
      "for", "from", "had", "has", "have", "how", "i", "if", "in", "is", "it", "its", "me", "my",
      "of", "on", "or", "should", "so", "than", "that", "the", "their", "them", "then", "they",
      "this", "to", "was", "we", "were", "what", "when", "where", "which", "who", "why", "will",
      "with", "would", "you", "your",
      // Danish, as foldForIndex leaves them (å as aa, æ as ae)
      "af", "alle", "de", "den", "der", "det", "du", "en", "er", "et", "fra", "har", "han", "hun",
      "hvad", "hvem", "hvor", "hvordan", "hvorfor", "jeg", "kan", "med", "mig", "min", "og", "om",
      "paa", "skal", "som", "til", "var", "vaere", "vi"};
  return words;
}

// Code point at i, and the number of code units it takes (2 only for a whole
// surrogate pair; a lone surrogate is taken as a character of its own).
char32_t codePointAt(const QString& text, qsizetype i, qsizetype* width) {
  const QChar c = text.at(i);
  if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
    *width = 2;
    return QChar::surrogateToUcs4(c, text.at(i + 1));
  }
  *width = 1;
  return c.unicode();
}

QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions options) {
  QRegularExpression expression(pattern, options);
  expression.optimize();
  return expression;
}

}  // namespace

QString foldForIndex(const QString& text) {
  QString replaced;
  replaced.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    qsizetype width = 1;
    const char32_t c = codePointAt(text, i, &width);
    const QStringView replacement = indexReplacement(c);
    if (replacement.isEmpty()) {
      replaced.append(QStringView(text).mid(i, width));
    } else {
      replaced.append(replacement);
    }
    i += width;
  }
  // QString::toLower follows the Unicode tables and never the locale.
  return replaced.toLower();
}

QString foldForCompare(const QString& text) {
  QString folded = foldForIndex(text);
  const auto& table = baseLetters();
  // Surrogate halves are never table keys, so a unit-wise walk is a code point walk here.
  for (QChar& c : folded) {
    const auto it = table.constFind(c.unicode());
    if (it != table.constEnd()) c = QChar(it.value());
  }
  return folded;
}

QStringList contentTerms(const QStringList& terms) {
  QStringList kept;
  for (const QString& term : terms) {
    if (!stopWords().contains(term)) kept.append(term);
  }
  return kept.isEmpty() ? terms : kept;
}

double referenceRatio(const QString& text) {
  // Compiled once, up front, so that later matches from any thread only read them.
  static const QRegularExpression kWhiteSpace = compiled(
      QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
  // [0-9] and not \d: only ASCII digits make a page number.
  static const QRegularExpression kReferenceToken = compiled(
      QRegularExpression::anchoredPattern(QStringLiteral(
          "(?:[0-9]{1,4}[.,;:]?"
          "|(?=[ivxlcdm]{2,})m{0,3}(?:cm|cd|d?c{0,3})(?:xc|xl|l?x{0,3})(?:ix|iv|v?i{0,3})[.,]?"
          "|pp?\\.|ff\\.|ibid\\.?|op\\.|cit\\.?|no\\.|vol\\.)")),
      QRegularExpression::CaseInsensitiveOption);

  const QStringList words = text.split(kWhiteSpace, Qt::SkipEmptyParts);
  if (words.isEmpty()) return 1.0;
  qsizetype references = 0;
  for (const QString& word : words) {
    if (kReferenceToken.match(word).hasMatch()) ++references;
  }
  return double(references) / double(words.size());
}

QString FoundRange::toString() const {
  return QStringLiteral("FoundRange(%1, %2)").arg(start).arg(end);
}

QString FindHit::toString() const {
  return QStringLiteral("FindHit(%1, %2)").arg(block).arg(range.toString());
}

FoldedText foldForFind(const QString& text) {
  FoldedText folded;
  folded.text.reserve(text.size());
  folded.starts.reserve(text.size());
  folded.ends.reserve(text.size());
  for (qsizetype i = 0; i < text.size();) {
    qsizetype width = 1;
    const char32_t c = codePointAt(text, i, &width);
    const qsizetype end = i + width;
    if (c < 0x80) {
      // Plain ASCII folds to its lower case; skipping the general path keeps
      // finding in long reader texts cheap.
      folded.text.append(QChar(c).toLower());
      folded.starts.append(i);
      folded.ends.append(end);
    } else {
      const QString piece = foldForCompare(text.mid(i, width));
      folded.text.append(piece);
      for (qsizetype k = 0; k < piece.size(); ++k) {
        folded.starts.append(i);
        folded.ends.append(end);
      }
    }
    i = end;
  }
  return folded;
}

namespace {

QList<FoundRange> findFolded(const QString& text, const QString& foldedNeedle) {
  QList<FoundRange> ranges;
  if (foldedNeedle.isEmpty() || text.isEmpty()) return ranges;
  const FoldedText folded = foldForFind(text);
  qsizetype from = 0;
  while (true) {
    const qsizetype i = folded.text.indexOf(foldedNeedle, from, Qt::CaseSensitive);
    if (i < 0) break;
    const qsizetype last = i + foldedNeedle.size() - 1;
    ranges.append(FoundRange{folded.starts[i], folded.ends[last]});
    from = i + foldedNeedle.size();
  }
  return ranges;
}

QString foldNeedle(const QString& needle) { return foldForFind(needle.trimmed()).text; }

}  // namespace

QList<FoundRange> findAll(const QString& text, const QString& needle) {
  return findFolded(text, foldNeedle(needle));
}

QList<FindHit> findAcross(const QStringList& blocks, const QString& needle) {
  QList<FindHit> hits;
  const QString foldedNeedle = foldNeedle(needle);
  for (qsizetype block = 0; block < blocks.size(); ++block) {
    for (const FoundRange& range : findFolded(blocks[block], foldedNeedle)) {
      hits.append(FindHit{block, range});
    }
  }
  return hits;
}

}  // namespace cartolan
