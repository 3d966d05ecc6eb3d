// The garbage test counts, in one pass over the characters and one over the
// words of its prose, how much of the text is replacement or control
// characters and how much of its
// Latin-script vocabulary looks like real European words (function words,
// frequent trigrams, vowels). The lists are fixed and built once.
#include "index/text_quality.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace cartolan {

namespace {

constexpr int kMinVisibleForReplacementTest = 200;
constexpr double kReplacementShare = 0.25;
constexpr int kMinWords = 60;
constexpr int kMinDistinctWords = 25;
constexpr double kMinLatinShare = 0.7;
constexpr double kMaxFunctionWordShare = 0.03;
constexpr double kLowTrigramShare = 0.03;
constexpr double kWeakTrigramShare = 0.1;
constexpr double kMaxNoVowelShare = 0.05;
// The bytes of a program or an archive read as text give one control
// character in eight; text, even a terminal's log, hardly any.
constexpr double kControlShare = 0.1;
constexpr int kMinControls = 20;
// Vietnamese writes one letter in six or seven from Latin Extended Additional;
// transliterations in European text (ḥ, ṣ, ṭ) stay far below this.
constexpr double kMaxLatinAdditionalShare = 0.05;

const QString& vowels() {
  static const QString kVowels = QStringLiteral(u"aeiouyæøåäöüáéíóúàèìòùâêîôûãõëïÿœ");
  return kVowels;
}

// The lists are written as space-separated words; `expected` guards against a typo
// that would merge or duplicate entries.
QSet<QString> setOf(const char16_t* words, [[maybe_unused]] qsizetype expected) {
  const QStringList list = QString::fromUtf16(words).split(u' ', Qt::SkipEmptyParts);
  QSet<QString> set(list.begin(), list.end());
  Q_ASSERT(set.size() == expected);
  return set;
}

// Words of one or two letters are never looked up, so the list has none.
const QSet<QString>& functionWords() {
  static const QSet<QString> kWords = setOf(
        // English
        u"the and that for with was but not this are from which they you his her their have has had will "
        u"would can may all one there when what who than then such into out more does did been were its our "
        u"them these those also about other only some any each "
        // Danish, Norwegian, Swedish
        u"det til som med ikke der var han sig men havde ham hun over fra sin man når været kun ved jeg alle "
        u"dem mig dette eller att och för "
        // German
        u"und der die das den dem des ein eine einer ist nicht von mit sich auf für auch als werden aus hat "
        u"dass sie nach wird bei einem sein nur noch wie einen über durch "
        // Dutch
        u"het een van dat zijn voor aan niet "
        // French
        u"les des une que qui dans pour pas sur elle nous vous plus par avec sont son "
        // Spanish, Italian
        u"los las por con del para che per non della come "
        // Latin
        u"est cum quod sed per quae hoc sunt esse enim autem atque quam nec",
        163);
  return kWords;
}

const QSet<QString>& commonTrigrams() {
  static const QSet<QString> kTrigrams = setOf(
        u"the and ing ion ent tio ati for her ter hat tha ere ate his con res ver all ons nce men ith ted ers "
        u"pro thi wit are ess not ive was ect rea com eve per int est sta cti ist ain one our iti ces ard ord "
        u"sch der ein ich nde die und den end cht gen ung ber ige til med som lig els ede les des que eur ait "
        u"ell ans ius oru rum ibu qua uni sic tur ita ale ora ant",
        89);
  return kTrigrams;
}

// Latin Extended Additional: the stacked vowels of Vietnamese and the dotted
// letters of transliterations, which no language the lists know writes often.
bool isLatinExtendedAdditional(char32_t c) { return c >= 0x1E00 && c <= 0x1EFF; }

// A vowel of the lists, or a letter made of one and its marks ("ế", "ư").
bool isVowel(QChar c) {
  if (vowels().contains(c)) return true;
  if (c.unicode() < 0x80) return false;  // no ASCII character decomposes
  const QString parts = c.decomposition();
  return !parts.isEmpty() && vowels().contains(parts.front());
}

// The code point at i and how many units it takes; a lone surrogate is one
// code point of its own, never a replacement character.
char32_t codePointAt(QStringView text, qsizetype i, qsizetype* width) {
  const QChar c = text[i];
  if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
    *width = 2;
    return QChar::surrogateToUcs4(c, text[i + 1]);
  }
  *width = 1;
  return c.unicode();
}

double share(qsizetype part, qsizetype whole) { return whole == 0 ? 0.0 : double(part) / double(whole); }

// A control character that has no place in text. Backspace and escape do:
// they are how a terminal's log or a page printed for a terminal writes bold,
// underlines and colours.
bool isStrayControl(char32_t c) {
  if (c == 0x08 || c == 0x1B || QChar::isSpace(c)) return false;
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || QChar::isSurrogate(c);
}

struct CharCounts {
  qsizetype replacement = 0;
  qsizetype visible = 0;
  qsizetype nonSpace = 0;
  qsizetype controls = 0;  // stray ones, and halves of broken surrogate pairs
  qsizetype letters = 0;       // of every script
  qsizetype latinLetters = 0;  // of the Latin script
  qsizetype latinAdditional = 0;
};

// Adds the characters of `text` to `counts`.
void countCharacters(QStringView text, CharCounts& counts) {
  qsizetype width = 1;
  for (qsizetype i = 0; i < text.size(); i += width) {
    const char32_t c = codePointAt(text, i, &width);
    if (c == 0xFFFD) ++counts.replacement;
    if (c > 0x20) ++counts.visible;
    if (!QChar::isSpace(c)) ++counts.nonSpace;
    if (isStrayControl(c)) ++counts.controls;
    if (QChar::isLetter(c)) {
      ++counts.letters;
      if (QChar::script(c) == QChar::Script_Latin) {
        ++counts.latinLetters;
        if (isLatinExtendedAdditional(c)) ++counts.latinAdditional;
      }
    }
  }
}

CharCounts countCharacters(QStringView text) {
  CharCounts counts;
  countCharacters(text, counts);
  return counts;
}

bool isWordCharacter(char32_t c) { return QChar::isLetter(c) || QChar::isMark(c); }

// The words the test judges: runs of letters (with their marks, so that text in
// decomposed form keeps its words whole), taken from the lower-cased text.
// Codes are left out: a white-space separated token that holds a digit
// ("BRCA1", "NM_000059", "AX-7731"), or whose letters are all capitals, unless
// it is a function word ("KRAS", "EGFR"). Gene, part and product lists are
// written so, and they are not prose gone wrong. Each word is handed to
// `visit` as it is found, without a list of them: a long text would otherwise
// hold each of its words a second time. Beside it goes whether the word is
// ordinary: not from a name ("Fernández-Sanguino", a capital and small
// letters) nor from an address ("jfs@debian.org"). A credits list or a title
// page is mostly such words, and too few ordinary ones leave nothing to judge.
template <typename Visit>
void forEachWord(QStringView text, const QSet<QString>& functionWords, Visit visit) {
  const qsizetype n = text.size();
  qsizetype width = 1;
  qsizetype i = 0;
  while (i < n) {
    while (i < n && QChar::isSpace(codePointAt(text, i, &width))) i += width;
    const qsizetype tokenStart = i;
    bool digit = false;
    bool notCapital = false;
    bool address = false;
    bool capitalFirst = false;
    bool capitalLater = false;
    int letters = 0;
    for (; i < n; i += width) {
      const char32_t c = codePointAt(text, i, &width);
      if (QChar::isSpace(c)) break;
      if (QChar::isDigit(c)) digit = true;
      if (c == U'@' || c == U'/') address = true;
      if (QChar::isLetter(c)) {
        const bool capital = QChar::toLower(c) != c;
        if (letters == 0)
          capitalFirst = capital;
        else if (capital)
          capitalLater = true;
        ++letters;
        if (QChar::toUpper(c) != c || QChar::toLower(c) == c) notCapital = true;
      }
    }
    if (digit || tokenStart == i) continue;
    const bool ordinary = !address && !(capitalFirst && !capitalLater);
    const QString token = text.sliced(tokenStart, i - tokenStart).toString().toLower();
    QStringList pieces;
    qsizetype start = -1;
    for (qsizetype k = 0; k < token.size(); k += width) {
      if (isWordCharacter(codePointAt(token, k, &width))) {
        if (start < 0) start = k;
      } else if (start >= 0) {
        pieces.append(token.sliced(start, k - start));
        start = -1;
      }
    }
    if (start >= 0) pieces.append(token.sliced(start));
    const bool capitals = letters >= 2 && !notCapital;
    for (const QString& piece : pieces)
      if (!capitals || functionWords.contains(piece)) visit(QStringView(piece), ordinary);
  }
}

// Letters written with combining marks are judged as the letters they make
// (a decomposed Vietnamese text is Vietnamese all the same).
QString composed(const QString& original) {
  const bool marked = std::any_of(original.begin(), original.end(),
                                  [](QChar c) { return c.unicode() >= 0x0300 && c.unicode() <= 0x036F; });
  return marked ? original.normalized(QString::NormalizationForm_C) : original;
}

bool mostlyReplacement(const CharCounts& chars) {
  return chars.visible >= kMinVisibleForReplacementTest && share(chars.replacement, chars.visible) >= kReplacementShare;
}

bool mostlyControl(const CharCounts& chars) {
  return chars.controls >= kMinControls && share(chars.controls, chars.nonSpace) >= kControlShare;
}

template <typename Visit>
void forEachProseLine(QStringView text, Visit visit);

// The word test: Latin-script words that no European language would produce,
// over the prose lines of the text alone. The word lists know the European
// languages, so a text whose letters are mostly of other scripts is not
// judged by them, whether counted over its prose or over the whole of it
// (`whole`): the lines left out of a Japanese manual's contents are its
// Japanese, and its prose may then be the Latin names of its credits.
bool wordsGarbled(QStringView text, const CharCounts& whole) {
  const QSet<QString>& function = functionWords();
  const QSet<QString>& trigrams = commonTrigrams();
  // Only whether there are enough distinct words matters, so the set stops
  // growing there.
  QSet<QString> distinct;
  qsizetype total = 0, ordinaryWords = 0, candidates = 0, functionHits = 0, noVowel = 0, trigramCount = 0,
            commonTrigramCount = 0;
  CharCounts chars;
  forEachProseLine(text, [&](QStringView line) {
    countCharacters(line, chars);
    forEachWord(line, function, [&](QStringView word, bool ordinary) {
      ++total;
      // Too few words besides names and addresses are too few to judge.
      if (ordinary) {
        ++ordinaryWords;
        if (distinct.size() < kMinDistinctWords) distinct.insert(word.toString());
      }
      const qsizetype length = word.size();  // UTF-16 units, as are the trigrams below
      if (length >= 3) {
        ++candidates;
        // Looked up in place: the key borrows the word's characters.
        if (function.contains(QString::fromRawData(word.data(), length))) ++functionHits;
      }
      if (length >= 2 && std::none_of(word.begin(), word.end(), isVowel))
        ++noVowel;
      for (qsizetype i = 0; i + 3 <= length; ++i) {
        ++trigramCount;
        if (trigrams.contains(QString::fromRawData(word.data() + i, 3))) ++commonTrigramCount;
      }
    });
  });
  if (ordinaryWords < kMinWords) return false;

  if (distinct.size() < kMinDistinctWords) return false;
  // The word lists know the European languages; text in other scripts, and
  // Latin text in the alphabet of Vietnamese, is judged by replacement
  // characters alone.
  if (share(chars.latinLetters, chars.letters) < kMinLatinShare) return false;
  if (share(whole.latinLetters, whole.letters) < kMinLatinShare) return false;
  if (share(chars.latinAdditional, chars.latinLetters) >= kMaxLatinAdditionalShare) return false;
  if (share(functionHits, candidates) >= kMaxFunctionWordShare) return false;
  const double trigramShare = share(commonTrigramCount, trigramCount);
  return trigramShare < kLowTrigramShare ||
         (trigramShare < kWeakTrigramShare && share(noVowel, total) > kMaxNoVowelShare);
}

// Marks of program text, markup and addresses; prose uses none of them
// inside a word.
bool isCodeMark(QChar c) { return QStringView(u"{}[]<>=;\\_#$%&|^~*/@+`").contains(c); }

// A token that is no word of prose: it holds a digit (numbers, years, page
// references, versions), a mark of code (`x=1;`, `\section{`, a path or an
// address), a call or a member (`main(void)`, `math.pi`), or it is an initial
// ("A.", as references write the names of authors).
bool isCodeNumberOrReference(QStringView token) {
  qsizetype letters = 0;
  for (qsizetype i = 0; i < token.size(); ++i) {
    const QChar c = token[i];
    if (c.isDigit() || isCodeMark(c)) return true;
    if (c.isLetter()) ++letters;
    const bool inside = i > 0 && i + 1 < token.size();
    // A bracket or a full stop between letters joins the parts of code.
    if (inside && (c == u'(' || c == u'.') && token[i - 1].isLetter() && token[i + 1].isLetterOrNumber()) return true;
  }
  return letters == 1 && token.size() == 2 && token.back() == u'.';
}

// The dots of a leader, as typesetters set them between an entry of an index
// or a table of contents and its page numbers: full stops, middle dots,
// ellipses, one-dot and two-dot leaders.
bool isLeaderDot(QChar c) {
  return c == u'.' || c == u'\u00B7' || c == u'\u2024' || c == u'\u2025' || c == u'\u2026' ||
         c == u'\u22EF' || c == u'\u30FB' || c == u'\uFF0E';
}

// Hands `visit` the tokens of a white-space separated token that are not
// leaders: a run of two or more dots ("....", "…") separates them, and a
// token that is dots alone (the spaced leader ". . .") is none.
template <typename Visit>
void forEachNonLeader(QStringView token, Visit visit) {
  qsizetype start = 0;
  qsizetype i = 0;
  const qsizetype n = token.size();
  while (i < n) {
    if (!isLeaderDot(token[i])) {
      ++i;
      continue;
    }
    qsizetype end = i;
    while (end < n && isLeaderDot(token[end])) ++end;
    const bool alone = i == 0 && end == n;
    if (end - i >= 2 || alone) {
      if (i > start) visit(token.sliced(start, i - start));
      start = end;
    }
    i = end;
  }
  if (start < n) visit(token.sliced(start));
}

// Whether a line reads as prose: a line whose tokens are a third or more
// code, numbers or references (a listing, a table, a bibliography, an index)
// does not. Leaders are no tokens: the dots of an index line would otherwise
// outnumber its names and page numbers, and keep it as prose.
bool isProse(QStringView line) {
  qsizetype tokens = 0, marked = 0;
  const qsizetype n = line.size();
  qsizetype i = 0;
  while (i < n) {
    while (i < n && line[i] == u' ') ++i;
    const qsizetype start = i;
    while (i < n && line[i] != u' ') ++i;
    forEachNonLeader(line.sliced(start, i - start).trimmed(), [&](QStringView part) {
      ++tokens;
      if (isCodeNumberOrReference(part)) ++marked;
    });
  }
  return tokens > 0 && 3 * marked < tokens;
}

// Hands `visit` each line of `text` that reads as prose. Neither the lines
// nor their tokens are gathered in a list: a text of millions of characters
// would otherwise be held several times over.
template <typename Visit>
void forEachProseLine(QStringView text, Visit visit) {
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    const QStringView line = text.sliced(start, end - start);
    if (isProse(line)) visit(line);
    start = end + 1;
  }
}

}  // namespace

TextQuality assessExtractedText(const QString& original) {
  const QString text = composed(original);
  const CharCounts chars = countCharacters(text);
  if (mostlyControl(chars)) return TextQuality{true, true};
  if (mostlyReplacement(chars)) return TextQuality{true, false};
  return TextQuality{wordsGarbled(text, chars), false};
}

QString stripScanBoilerplate(const QString& text) {
  // One compiled copy per thread: callers run on workers as well as the UI thread.
  thread_local const QRegularExpression kNotice(
      QStringLiteral(R"(The text on this page is estimated to be only\s*[\d.]+\s*%\s*accurate)"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  thread_local const QRegularExpression kSpaceRun(QStringLiteral("[ \\t]{2,}"));
  if (!text.contains(kNotice)) return text;
  QString stripped = text;
  stripped.replace(kNotice, QStringLiteral(" "));
  stripped.replace(kSpaceRun, QStringLiteral(" "));
  return stripped;
}

}  // namespace cartolan
