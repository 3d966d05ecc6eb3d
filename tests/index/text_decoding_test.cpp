// Plain-text decoding: marks, the UTF-16 guess, strict UTF-8 and the
// Windows-1252 fallback, on hand-made bytes and on files made with iconv.
#include "index/text_decoding.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringEncoder>
#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "support/fixtures.h"

namespace cartolan {
namespace {

QByteArray bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (int v : values) out.append(char(v));
  return out;
}

QString units(std::initializer_list<char16_t> values) {
  QString out;
  for (char16_t v : values) out.append(QChar(v));
  return out;
}

QByteArray utf16le(const QString& text) {
  QByteArray out;
  for (QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

QByteArray utf16be(const QString& text) {
  QByteArray out;
  for (QChar c : text) {
    out.append(char(c.unicode() >> 8));
    out.append(char(c.unicode() & 0xFF));
  }
  return out;
}

struct DecodeCase {
  const char* name;
  QByteArray input;
  QString expected;
};

TEST(DecodeTextBytes, EdgeCases) {
  const QString abcdefg = QStringLiteral("abcdefg");
  QString abcdefgWithNuls;
  for (QChar c : abcdefg) abcdefgWithNuls.append(c).append(QChar(0));
  const QString eightLetters = QStringLiteral("abcdefgh");

  const DecodeCase cases[] = {
      {"empty", QByteArray(), QString()},
      {"utf8 mark alone", bytes({0xEF, 0xBB, 0xBF}), QString()},
      {"utf16le mark alone", bytes({0xFF, 0xFE}), QString()},
      {"utf16le mark and an odd byte", bytes({0xFF, 0xFE, 0x41}), QString()},
      {"utf16be mark, odd byte dropped", bytes({0xFE, 0xFF, 0x00, 0x41, 0x00}), QStringLiteral("A")},
      {"two bytes of a mark are no mark", bytes({0xEF, 0xBB}), units({0xEF, 0xBB})},
      {"14 bytes of utf16le without a mark stay utf8", utf16le(abcdefg), abcdefgWithNuls},
      {"16 bytes of utf16le without a mark", utf16le(eightLetters), eightLetters},
      {"16 bytes of utf16be without a mark", utf16be(eightLetters), eightLetters},
      {"latin-1 e acute and a euro byte", bytes({'c', 'a', 'f', 0xE9, ' ', 0x80, '5'}),
       units({'c', 'a', 'f', 0xE9, ' ', 0x20AC, '5'})},
      {"invalid byte after the mark: all of the rest as windows-1252",
       bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA6, ' ', 0xFF}), units({0xC3, 0xA6, ' ', 0xFF})},
      {"a second mark after the first is text", bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF, 'x'}), units({0xFEFF, 'x'})},
      {"utf-32le mark", bytes({0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00}), QStringLiteral("A")},
      {"utf-32be mark", bytes({0x00, 0x00, 0xFE, 0xFF, 0x00, 0x01, 0xD1, 0x1E, 0x00, 0x00, 0x00, 0x7A}),
       units({0xD834, 0xDD1E, 'z'})},
      {"utf-32 past U+10FFFF or a surrogate", bytes({0, 0, 0xFE, 0xFF, 0, 0x11, 0, 0, 0, 0, 0xD8, 0, 0, 0, 0, 'a'}),
       units({0xFFFD, 0xFFFD, 'a'})},
      {"utf-16le mark and U+0000 first is no utf-32 mark when what follows is no utf-32",
       bytes({0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x42, 0x00}), units({0, 'A', 'B'})},
      {"lone surrogate from utf-16 stays", bytes({0xFF, 0xFE, 0x00, 0xD8, 0x41, 0x00}), units({0xD800, 'A'})},
      {"surrogate pair from utf-16", bytes({0xFE, 0xFF, 0xD8, 0x34, 0xDD, 0x1E}), units({0xD834, 0xDD1E})},
      {"line ends kept", QByteArray("a\r\nb\rc\n"), QStringLiteral("a\r\nb\rc\n")},
      {"utf8 with a four-byte character and NUL", bytes({0xF0, 0x9D, 0x84, 0x9E, 0x00, 'z'}),
       units({0xD834, 0xDD1E, 0, 'z'})},
      {"noncharacter U+FFFF is valid utf8", bytes({0xEF, 0xBF, 0xBF}), units({0xFFFF})},
  };
  for (const DecodeCase& c : cases) {
    const QString decoded = decodeTextBytes(c.input);
    EXPECT_EQ(decoded, c.expected) << c.name;
  }
}

// Each of these fails strict UTF-8, so the whole input comes back as Windows-1252.
TEST(DecodeTextBytes, StrictUtf8ErrorsFallBackToWindows1252) {
  const struct {
    const char* name;
    QByteArray input;
  } cases[] = {
      {"stray continuation byte", bytes({'a', 0x80, 'b'})},
      {"missing continuation", bytes({0xC3, 'a', 'b'})},
      {"overlong slash", bytes({'a', 0xC0, 0xAF})},
      {"overlong three-byte", bytes({0xE0, 0x80, 0xAF})},
      {"encoded surrogate", bytes({'a', 0xED, 0xA0, 0x80})},
      {"above U+10FFFF", bytes({'a', 0xF4, 0x90, 0x80, 0x80})},
      {"cut off at the end", bytes({'a', 'b', 0xE2, 0x82})},
      {"byte FF", bytes({'a', 0xFF})},
  };
  for (const auto& c : cases) {
    const QString decoded = decodeTextBytes(c.input);
    ASSERT_EQ(decoded.size(), c.input.size()) << c.name;
    for (qsizetype i = 0; i < c.input.size(); ++i)
      EXPECT_EQ(decoded[i].unicode(), windows1252Char(static_cast<unsigned char>(c.input[i]))) << c.name << " at " << i;
  }
}

TEST(DecodeTextBytes, UtfSixteenGuessLooksOnlyAtTheFirst2048Bytes) {
  QByteArray ascii(2048, 'a');
  const QByteArray mixed = ascii + utf16le(QStringLiteral("later part in UTF-16 ") + QChar(0x20AC));
  const QString decoded = decodeTextBytes(mixed);
  EXPECT_EQ(decoded.size(), mixed.size()) << "read as UTF-8 or Windows-1252, one unit per byte";
  EXPECT_TRUE(decoded.startsWith(QString(2048, u'a')));

  // A UTF-16 file longer than 2048 bytes is still recognised from its start.
  const QString longText = QString(3000, u'x');
  EXPECT_EQ(decodeTextBytes(utf16be(longText)), longText);
}

// ASCII bytes with zero bytes placed in the first `oddZeros` pairs at the odd
// offset and in the first `evenZeros` pairs at the even offset.
QByteArray zeroPattern(int size, int oddZeros, int evenZeros) {
  QByteArray out;
  for (int pair = 0; pair < size / 2; ++pair) {
    out.append(pair < evenZeros ? char(0) : 'a');
    out.append(pair < oddZeros ? char(0) : 'b');
  }
  return out;
}

QByteArray swapPairs(QByteArray b) {
  for (qsizetype i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
  return b;
}

TEST(DecodeTextBytes, UtfSixteenGuessThresholdsAreStrict) {
  // Read as UTF-16, the text has one unit per byte pair; otherwise (valid UTF-8
  // with NULs) one per byte.
  const struct {
    const char* name;
    int size, oddZeros, evenZeros;
    bool utf16;
  } cases[] = {
      {"6 of 8 pairs", 16, 6, 0, true},
      {"5 of 8 pairs is not above 0.66", 16, 5, 0, false},
      {"33 of 50 pairs is exactly 0.66", 100, 33, 0, false},
      {"34 of 50 pairs", 100, 34, 0, true},
      {"other side at the quarter", 100, 40, 10, false},
      {"other side below the quarter", 100, 40, 9, true},
      {"under 16 bytes", 14, 7, 0, false},
  };
  for (const auto& c : cases) {
    const QByteArray little = zeroPattern(c.size, c.oddZeros, c.evenZeros);
    const qsizetype expected = c.utf16 ? c.size / 2 : c.size;
    EXPECT_EQ(decodeTextBytes(little).size(), expected) << c.name << " (little-endian)";
    EXPECT_EQ(decodeTextBytes(swapPairs(little)).size(), expected) << c.name << " (big-endian)";
  }
}

QByteArray encoded(const QString& text, QStringConverter::Encoding encoding) {
  QStringEncoder encoder(encoding);
  return encoder.encode(text);
}

// Text in UTF-16 without a mark in a script with few zero bytes, and UTF-32
// with or without one, comes back as it was written; so does the same text in
// UTF-8. Only a whole file must end on a whole unit.
TEST(DecodeTextBytes, WideTextWithoutAZeroPatternOrAMark) {
  const QString japanese = QString::fromUtf8(
      "この文書は、Debian プロジェクトの歴史と目標について述べます。\n"
      "検索できる言葉がここにあります。ひらがなだけのぶんしょうもよめます。\n");
  const QString chinese = QString::fromUtf8("港务长仔细记录了冬天进入海湾的每一艘船。\n");
  const QString hiragana = QString::fromUtf8("むかしむかし、あるところに、おじいさんとおばあさんがすんでいました。");
  const QString russian = QString::fromUtf8("Капитан порта вёл тщательный учёт каждого судна.\n");
  const QString korean = QString::fromUtf8("대한민국의 수도는 서울이며 가장 큰 도시이기도 하다.\n");
  const QString greek = QString::fromUtf8("Ο λιμενάρχης κρατούσε προσεκτικό αρχείο.\n");
  const QString english = QString::fromUtf8("The harbour master kept a careful record of every ship.\n");
  using E = QStringConverter::Encoding;
  for (const QString& text : {japanese, chinese, hiragana, russian, korean, greek, english}) {
    SCOPED_TRACE(text.left(12).toStdString());
    for (E encoding : {E::Utf16LE, E::Utf16BE, E::Utf32LE, E::Utf32BE, E::Utf8}) {
      const QByteArray raw = encoded(text, encoding);
      EXPECT_EQ(decodeTextBytes(raw), text) << int(encoding);
      // The head of a longer file, cut inside a unit.
      const QString head = decodeTextHead(raw.left(raw.size() - 1), true, 1 << 20);
      EXPECT_TRUE(text.startsWith(head) && head.size() >= text.size() - 2) << int(encoding) << " " << head.toStdString();
    }
    EXPECT_EQ(decodeTextBytes(QByteArray("\xFF\xFE\0\0", 4) + encoded(text, E::Utf32LE)), text);
    EXPECT_EQ(decodeTextBytes(QByteArray("\0\0\xFE\xFF", 4) + encoded(text, E::Utf32BE)), text);
  }
}

// Single-byte text is never taken for UTF-16 or UTF-32: Latin-1 and
// Windows-1252 in several languages, ASCII and UTF-8 with a stray control
// character, short and long, at even and odd lengths.
TEST(DecodeTextBytes, SingleByteTextIsNotReadAsWideText) {
  const char* latin[] = {
      "caf\xE9 au lait, cr\xE8me br\xFBl\xE9" "e et p\xE2tisserie fran\xE7" "aise",
      "Sm\xF8rrebr\xF8" "d p\xE5 \xC6r\xF8 koster 25 kr",
      "Gr\xFC\xDF Gott, sch\xF6ne Gr\xFC\xDF" "e aus M\xFCnchen\r\n",
      "\xC9t\xE9 \xC0 \xC9VREUX \xC9" "COLE \xC8RE",
      "#include <optional>\n// na\xEFve r\xE9sum\xE9 of the code path\n",
      "usr/share/common-licenses/GPL-2\xA7src/3rd/na\xEFve",
      "\x93Quoted\x94 \x96 dashes \x97 and \x80 signs \x85\n",
      "\xDE\xE6r \xE1 \xCDslandi \xED g\xE6r, \xFE" "ar sem \xF0\xFA s\xE1st",
  };
  for (const char* line : latin) {
    for (int copies : {1, 2, 7}) {
      for (const QByteArray& raw : {QByteArray(line).repeated(copies), QByteArray(line).repeated(copies) + ' '}) {
        EXPECT_EQ(decodeTextBytes(raw), decodeWindows1252(raw)) << raw.toStdString();
      }
    }
  }
  const QString prose = QString::fromUtf8("Line one of the notes. \u00C6sir and \u20AC sums.\n").repeated(3);
  for (const QByteArray& raw : {prose.toUtf8(), prose.toUtf8() + '\x1A', QByteArray("plain ascii text\x1A\x1A\n")}) {
    EXPECT_EQ(decodeTextBytes(raw), QString::fromUtf8(raw)) << raw.toStdString();
  }
}

// One word in UTF-16 or UTF-32 without a mark, too short for the zero-byte
// guess, is still read wide when that reading is letters of one script and
// the single-byte one is not words; short single-byte text stays as it is.
TEST(DecodeTextBytes, OneWideWordShorterThanTheGuessLooksAt) {
  using E = QStringConverter::Encoding;
  for (const char* word : {"المكتبة", "ספרייה", "도서관", "图书馆", "كتب"}) {
    const QString text = QString::fromUtf8(word);
    for (E encoding : {E::Utf16LE, E::Utf16BE, E::Utf32LE, E::Utf32BE, E::Utf8})
      EXPECT_EQ(decodeTextBytes(encoded(text, encoding)), text) << word << " " << int(encoding);
  }
  const struct {
    const char* name;
    QByteArray input;
    QString expected;
  } kept[] = {
      {"digits whose pairs are ideographs", QByteArray("3456"), QStringLiteral("3456")},
      {"ascii whose pairs are ideographs", QByteArray("abcdefgh"), QStringLiteral("abcdefgh")},
      {"windows-1252 word", QByteArray("M\xFCller"), QString::fromUtf8("Müller")},
      {"a euro sum", QByteArray("\x80" "500"), QString::fromUtf8("€500")},
      {"a word in curly quotes", QByteArray("\x93" "cool\x94"), QString::fromUtf8("“cool”")},
      {"a word in low and high quotes", QByteArray("\x84" "Haus\x93"), QString::fromUtf8("„Haus“")},
      {"utf-8 ideographs of twelve bytes", QString::fromUtf8("图书馆书").toUtf8(), QString::fromUtf8("图书馆书")},
      {"utf-8 hangul of six bytes", QString::fromUtf8("책책").toUtf8(), QString::fromUtf8("책책")},
      {"ascii in utf-16be", utf16be(QStringLiteral("abc")), units({0, 'a', 0, 'b', 0, 'c'})},
  };
  for (const auto& c : kept) EXPECT_EQ(decodeTextBytes(c.input), c.expected) << c.name;
}

// Texts made at random, in both directions. Windows-1252 prose of 1 to 64
// bytes, with and without its typographic signs of bytes 0x80 to 0x9F, reads
// back as it was written (or as the UTF-8 its bytes happen to be). UTF-16
// without a mark, of several scripts, reads back exactly wherever its bytes
// hold one that no single-byte text holds (a control, DEL, or one of the five
// bytes Windows-1252 leaves unassigned); elsewhere it reads exactly or as its
// single bytes, never as a third text, and mostly exactly.
QByteArray toWindows1252(const QString& text) {
  QByteArray out;
  for (const QChar c : text) {
    if (c.unicode() < 0x100 && !(c.unicode() >= 0x80 && c.unicode() <= 0x9F)) {
      out.append(char(c.unicode()));
      continue;
    }
    bool found = false;
    for (int b = 0x80; b <= 0x9F && !found; ++b)
      if (windows1252Char(static_cast<unsigned char>(b)) == c.unicode()) {
        out.append(char(b));
        found = true;
      }
    EXPECT_TRUE(found) << int(c.unicode());
  }
  return out;
}

QString singleByteReading(const QByteArray& raw) {
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString text = utf8.decode(raw);
  return utf8.hasError() ? decodeWindows1252(raw) : text;
}

// Words of Latin letters, accented ones among them, with punctuation, and,
// `signs` given, Windows-1252's quotation marks, dashes, apostrophes,
// ellipses, bullets, daggers, trade marks and euros where prose has them.
QString randomProse(std::mt19937& random, bool signs, qsizetype atLeast) {
  const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzeeaaiioonnrsst");
  const QString accented = signs ? QString::fromUtf8("éèêàâçñöüäßøåæíóúœšžÿ") : QString::fromUtf8("éèêàâçñöüäßøåæíóú");
  QString text;
  bool capital = pick(2) == 0;
  // A file of one word, quoted or marked, as often as one of running prose.
  const bool oneWord = pick(2) == 0;
  while (text.size() < atLeast) {
    QString word;
    if (signs && pick(12) == 0) {
      word = QString::fromUtf8("€") + QString::number(pick(1000));
    } else if (pick(15) == 0) {
      word = QString::number(pick(100000));
    } else {
      const int letters = 1 + pick(9);
      for (int i = 0; i < letters; ++i)
        word += pick(6) == 0 ? accented[pick(int(accented.size()))] : plain[pick(int(plain.size()))];
      if (capital || pick(6) == 0) word[0] = word[0].toUpper();
      if (pick(25) == 0) word = word.toUpper();
      if (word.contains(QChar(0x178)) || word.contains(QStringLiteral("SS"))) word = word.toLower();
      if (signs && pick(8) == 0) word += QString::fromUtf8("’") + QStringList{"s", "t", "ll", "re"}[pick(4)];
      if (!signs && pick(10) == 0) word += QStringLiteral("'s");
    }
    capital = false;
    if (signs && pick(6) == 0) {
      static const char* const kQuotes[][2] = {{"“", "”"}, {"„", "“"}, {"‘", "’"}, {"‹", "›"}, {"«", "»"}, {"‚", "‘"}};
      const auto& q = kQuotes[pick(6)];
      word = QString::fromUtf8(q[0]) + word + QString::fromUtf8(q[1]);
    } else if (!signs && pick(8) == 0) {
      word = (pick(2) == 0 ? QStringLiteral("\"") : QString::fromUtf8("«")) + word +
             (pick(2) == 0 ? QStringLiteral("\"") : QString::fromUtf8("»"));
    }
    if (signs && pick(10) == 0) word += QString::fromUtf8(QStringList{"™", "…", "†", "‡", "‰"}[pick(5)].toUtf8());
    if (signs && text.isEmpty() && pick(8) == 0) word = QString::fromUtf8("• ") + word;
    text += word;
    if (oneWord) break;
    switch (pick(12)) {
      case 0:
        text += QStringLiteral(", ");
        break;
      case 1:
        text += QStringLiteral(". ");
        capital = true;
        break;
      case 2:
        text += signs ? QString::fromUtf8(" – ") : QStringLiteral(" - ");
        break;
      case 3:
        text += signs ? QString::fromUtf8("—") : QStringLiteral("-");
        break;
      case 4:
        text += pick(2) == 0 ? QStringLiteral("\n") : QStringLiteral("\r\n");
        break;
      default:
        text += QLatin1Char(' ');
    }
  }
  return text;
}

// Characters of one script, in words where the script has spaces.
QString randomWide(std::mt19937& random, int script, int length) {
  const auto in = [&random](char16_t first, char16_t last) {
    return QChar(char16_t(std::uniform_int_distribution<int>(first, last)(random)));
  };
  QString text;
  while (text.size() < length) {
    const int word = 1 + std::uniform_int_distribution<int>(0, 5)(random);
    for (int i = 0; i < word && text.size() < length; ++i) {
      switch (script) {
        case 0: text += in(0x4E00, 0x9FA5); break;  // Chinese
        case 1: text += std::uniform_int_distribution<int>(0, 2)(random) == 0 ? in(0x4E00, 0x9FA5)
                        : std::uniform_int_distribution<int>(0, 1)(random) ? in(0x3041, 0x3093)
                                                                           : in(0x30A1, 0x30F3);
          break;  // Japanese
        case 2: text += in(0xAC00, 0xD7A3); break;  // Korean
        case 3: text += in(0x0430, 0x044F); break;  // Russian
        case 4: text += in(0x03B1, 0x03C9); break;  // Greek
        case 5: text += in(0x0627, 0x064A); break;  // Arabic
        case 6: text += in(0x05D0, 0x05EA); break;  // Hebrew
        case 7: text += in(0x0E01, 0x0E2E); break;  // Thai
        default: text += in(0x0915, 0x0939); break;  // Devanagari
      }
    }
    if (text.size() < length) text += script <= 1 ? (word % 3 == 0 ? QChar(0x3002) : QChar(0x3001)) : QChar(u' ');
  }
  return text;
}

bool holdsByteNoSingleByteTextHolds(const QByteArray& raw) {
  for (const char byte : raw) {
    const auto b = static_cast<unsigned char>(byte);
    if ((b < 0x20 && b != u'\t' && b != u'\n' && b != u'\r' && b != u'\f') || b == 0x7F || b == 0x81 || b == 0x8D ||
        b == 0x8F || b == 0x90 || b == 0x9D)
      return true;
  }
  return false;
}

// The text's units with their bytes swapped: its reading in the other order.
QString swapped(const QString& text) {
  QString out;
  for (const QChar c : text) out += QChar(char16_t((c.unicode() >> 8) | ((c.unicode() & 0xFF) << 8)));
  return out;
}

// Whether a text is letters of one script (kana and ideographs together),
// with spaces and ideographic commas and stops: a reading as good as any.
bool lettersOfOneScript(const QString& text) {
  std::optional<QChar::Script> family;
  for (const QChar c : text) {
    if (c == u' ' || c == QChar(0x3001) || c == QChar(0x3002) || c.isMark()) continue;
    if (!c.isLetter()) return false;
    QChar::Script script = c.script();
    if (script == QChar::Script_Hiragana || script == QChar::Script_Katakana) script = QChar::Script_Han;
    if (family && *family != script) return false;
    family = script;
  }
  return true;
}

// Whether bytes are text in Shift-JIS, GB2312 or EUC-KR as the converter
// reads them: characters beyond ASCII, no control characters, and the same
// bytes again when written back. Such bytes are that text, read as
// Windows-1252, though their pairs may be UTF-16 too.
bool eastAsianDoubleByteText(const QByteArray& raw) {
  static const char* const kNames[] = {"Shift_JIS", "GB2312", "EUC-KR"};
  for (const char* name : kNames) {
    QStringDecoder decoder(name, QStringConverter::Flag::Stateless);
    QStringEncoder encoder(name, QStringConverter::Flag::Stateless);
    EXPECT_TRUE(decoder.isValid() && encoder.isValid()) << name << ": Qt is built without ICU";
    const QString text = decoder.decode(raw);
    const bool clean = std::none_of(text.begin(), text.end(), [](QChar c) {
      return (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c.unicode() == 0x7F ||
             c.unicode() == 0xFFFD;
    });
    const bool beyondAscii = std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80; });
    if (clean && beyondAscii && encoder.encode(text) == raw) return true;
  }
  return false;
}

TEST(DecodeTextBytes, GeneratedTextsReadBackInTheEncodingTheyWereWrittenIn) {
  std::mt19937 random(20261218);
  int proseWithSigns = 0;
  for (int round = 0; round < 4000; ++round) {
    const bool signs = round % 2 == 0;
    const int length = 1 + round % 64;
    const QByteArray raw = toWindows1252(randomProse(random, signs, length)).left(length);
    bool hasSign = false;
    for (const char b : raw) hasSign |= static_cast<unsigned char>(b) >= 0x80 && static_cast<unsigned char>(b) <= 0x9F;
    if (hasSign) ++proseWithSigns;
    if (!signs) {
      ASSERT_FALSE(hasSign);
    }
    ASSERT_EQ(decodeTextBytes(raw), singleByteReading(raw)) << raw.toHex(' ').toStdString();
  }
  EXPECT_GT(proseWithSigns, 1000);

  int tried = 0;
  int exact = 0;
  int misread = 0;
  for (int round = 0; round < 4000; ++round) {
    const int script = round % 9;
    const int length = 1 + (round / 9) % 32;
    const QString text = randomWide(random, script, length);
    for (const QByteArray& raw : {utf16le(text), utf16be(text)}) {
      const QString read = decodeTextBytes(raw);
      // The bytes allow one reading only where no single-byte text holds
      // them, their other order is no text of one script, they are no
      // Shift-JIS, GB2312 or EUC-KR (whose lead bytes include the five
      // Windows-1252 leaves unassigned), and they are no UTF-8 (ASCII with
      // a few controls among 16 bytes or more stays the UTF-8 it also is).
      QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
      const QString asUtf8 = utf8.decode(raw);
      const bool beyondAscii = std::any_of(raw.begin(), raw.end(), [](char b) { return b & 0x80; });
      if (holdsByteNoSingleByteTextHolds(raw) && !lettersOfOneScript(swapped(text)) &&
          !eastAsianDoubleByteText(raw) && (utf8.hasError() || (!beyondAscii && raw.size() < 16))) {
        EXPECT_EQ(read, text) << script << " " << raw.toHex(' ').toStdString();
        if (read != text && ++misread > 10) FAIL();
      } else {
        ASSERT_TRUE(read == text || read == swapped(text) || read == singleByteReading(raw) || read == asUtf8)
            << script << " " << raw.toHex(' ').toStdString();
      }
      if (length >= 3) {
        ++tried;
        if (read == text) ++exact;
      }
    }
  }
  std::printf("wide texts of 3 characters or more read exactly: %d of %d\n", exact, tried);
  EXPECT_GE(exact * 100, tried * 95);
}

// A name with a capital inside it or a digit between its letters ("GmbH",
// "iPad", "B2B"), marked with each of Windows-1252's signs of bytes 0x80 to
// 0xBF (quotation marks, dashes, €, ™, «», ©, °: all but its letters) on
// either side, on both or apart from it, alone or among other names and
// words: short and long, at even and odd lengths, it reads back as the
// single-byte text it is.
QString randomName(std::mt19937& random) {
  const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyzaeioueaio");
  const QString accented = QString::fromUtf8("éöüàñ");
  const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // Accented letters inside a part, never before the capital of the next.
  const auto part = [&](int letters, bool capital) {
    QString out;
    for (int i = 0; i < letters; ++i) {
      if (i == 0 && capital)
        out += upper[pick(26)];
      else if (i > 0 && i + 1 < letters && pick(5) == 0)
        out += accented[pick(int(accented.size()))];
      else
        out += lower[pick(int(lower.size()))];
    }
    return out;
  };
  const auto digits = [&] { return QString::number(pick(2) == 0 ? pick(10) : pick(1000)); };
  switch (pick(7)) {
    case 0:  // iPad, eBay
      return part(1, false) + part(2 + pick(5), true);
    case 1:  // FedEx, PowerPoint
      return part(2 + pick(5), true) + part(2 + pick(5), true);
    case 2:  // GmbH, LaTeX
      return part(2 + pick(3), true) + upper[pick(26)] + (pick(2) == 0 ? part(1, false) + upper[pick(26)] : QString());
    case 3:  // B2B, H2O
      return QString(upper[pick(26)]) + QString::number(pick(10)) + upper[pick(26)];
    case 4:  // Win10Pro, e2e
      return part(1 + pick(4), pick(2) == 0) + digits() + part(1 + pick(4), pick(2) == 0);
    case 5:  // iPhone12, Office365
      return part(1, false) + part(3 + pick(4), true) + digits();
    default:  // McKinsey, YouTube with a second inner capital
      return part(2, true) + part(3 + pick(4), true) + part(2 + pick(3), true);
  }
}

TEST(DecodeTextBytes, NamesWithInnerCapitalsAndDigitsInEveryTypographicSign) {
  std::mt19937 random(138001);
  const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  QList<char> signs;
  for (int b = 0x80; b <= 0xBF; ++b) {
    const QChar c(windows1252Char(static_cast<unsigned char>(b)));
    if (c.category() != QChar::Other_Control && !c.isLetter()) signs.append(char(b));
  }
  ASSERT_EQ(signs.size(), 47);
  int tried = 0;
  int wrong = 0;
  int evenShort = 0;
  for (const char sign : signs) {
    for (int round = 0; round < 48; ++round) {
      const QByteArray name = toWindows1252(randomName(random));
      const QByteArray other(1, signs[pick(int(signs.size()))]);
      const QByteArray mine(1, sign);
      QByteArray raw;
      switch (round % 8) {
        case 0: raw = mine + name + mine; break;
        case 1: raw = mine + name + other; break;
        case 2: raw = other + name + mine; break;
        case 3: raw = mine + name; break;
        case 4: raw = name + mine; break;
        case 5: raw = mine + ' ' + name; break;
        case 6: raw = name + ' ' + mine; break;
        default:
          raw = mine + name + other + ' ' + toWindows1252(randomProse(random, true, 1 + pick(40))) + ' ' +
                toWindows1252(randomName(random)) + mine;
          break;
      }
      ++tried;
      if (raw.size() % 2 == 0 && raw.size() >= 6 && raw.size() <= 14) ++evenShort;
      const QString read = decodeTextBytes(raw);
      EXPECT_EQ(read, singleByteReading(raw)) << raw.toHex(' ').toStdString() << " " << read.toStdString();
      if (read != singleByteReading(raw)) ++wrong;
    }
  }
  std::printf("names in signs read wrong: %d of %d (%d of even length 6 to 14)\n", wrong, tried, evenShort);
  EXPECT_GT(evenShort, 300);
}

// The first letter of each Indic block from U+0900 to U+0DFF, its letters
// and the marks its letters take (vowel signs, virama, nukta), and of its
// letters the consonants, which most syllables of prose begin with: KA to
// HA, at the same place in each block but Sinhala's, and of them the most
// frequent, TA to HA (dentals, labials, semivowels and sibilants).
struct IndicBlock {
  char16_t first;
  QString letters;
  QString marks;
  QString consonants;
  QString frequent;
};

QList<IndicBlock> indicBlocks() {
  QList<IndicBlock> blocks;
  for (char16_t first = 0x0900; first < 0x0E00; first += 0x80) {
    IndicBlock block{first, {}, {}, {}, {}};
    QChar::Script script = QChar::Script_Unknown;
    const bool sinhala = first == 0x0D80;
    const char16_t ka = first + (sinhala ? 0x1A : 0x15);
    const char16_t ta = first + (sinhala ? 0x2D : 0x24);
    const char16_t ha = first + (sinhala ? 0x44 : 0x39);
    for (char16_t c = first; c < first + 0x80; ++c) {
      if (QChar::isLetter(c) && QChar::category(c) == QChar::Letter_Other) {
        if (script == QChar::Script_Unknown) script = QChar::script(c);
        if (QChar::script(c) != script) continue;
        block.letters += QChar(c);
        if (c >= ka && c <= ha) block.consonants += QChar(c);
        if (c >= ta && c <= ha) block.frequent += QChar(c);
      }
    }
    for (char16_t c = first; c < first + 0x80; ++c)
      if (QChar::isMark(c) && QChar::script(c) == script) block.marks += QChar(c);
    blocks.append(block);
  }
  return blocks;
}

// Words of syllables (a letter, often with a mark) with spaces between
// them; `longest` syllables to a word at most: Marathi's long words give
// fewer spaces than Hindi's short ones. As `prose`, nine syllables in ten
// begin with a consonant, most of them a frequent one, and most take a mark.
QString randomIndic(std::mt19937& random, const IndicBlock& block, qsizetype length, int longest, bool prose) {
  const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  QString text;
  while (text.size() < length) {
    if (!text.isEmpty()) text += pick(30) == 0 ? QChar(u'\n') : QChar(u' ');
    const int syllables = 1 + pick(longest);
    for (int i = 0; i < syllables && text.size() < length; ++i) {
      const int kind = prose ? pick(10) : 0;
      const QString& letters = kind == 0 ? block.letters : kind <= 2 ? block.consonants : block.frequent;
      text += letters[pick(int(letters.size()))];
      if (pick(prose ? 4 : 2) != 0 && text.size() < length) text += block.marks[pick(int(block.marks.size()))];
    }
  }
  return text;
}

// Whether bytes are single digits between tabs or line breaks, as a column
// of numbers is: single-byte text, though its pairs also read as letters of
// a script of India ("0\n" read little-endian, and "\n0" big-endian, is
// U+0A30).
bool digitsOnePerLine(const QByteArray& raw) {
  for (int digit : {0, 1}) {
    bool numbers = true;
    for (qsizetype i = 0; i < raw.size() && numbers; ++i) {
      const char b = raw[i];
      numbers = i % 2 == digit ? b >= '0' && b <= '9' : b == '\t' || b == '\n' || b == '\r';
    }
    if (numbers) return true;
  }
  return false;
}

TEST(DecodeTextBytes, UtfSixteenOfEveryIndicBlockWithoutAMark) {
  std::mt19937 random(138002);
  const QList<IndicBlock> blocks = indicBlocks();
  ASSERT_EQ(blocks.size(), 10);
  int tried = 0;
  int wrong = 0;
  int numbers = 0;
  for (const IndicBlock& block : blocks) {
    ASSERT_GE(block.letters.size(), 20) << int(block.first);
    ASSERT_GE(block.marks.size(), 3) << int(block.first);
    ASSERT_GE(block.consonants.size(), 18) << int(block.first);
    ASSERT_GE(block.frequent.size(), 12) << int(block.first);
    QList<QString> texts;
    for (int round = 0; round < 200; ++round)
      texts.append(randomIndic(random, block, 2 + round % 11, 1 + round % 6, round % 2 == 0));
    for (int longest : {3, 8}) {
      texts.append(randomIndic(random, block, 6144, longest, false));
      texts.append(randomIndic(random, block, 6144, longest, true));
    }
    for (const QString& text : texts) {
      for (const QByteArray& raw : {utf16le(text), utf16be(text)}) {
        ++tried;
        const QString read = decodeTextBytes(raw);
        const bool column = digitsOnePerLine(raw);
        numbers += column;
        const QString expected = column ? decodeWindows1252(raw) : text;
        if (read != expected) {
          ++wrong;
          ADD_FAILURE() << std::hex << int(block.first) << " " << text.size() << " "
                        << raw.left(32).toHex(' ').toStdString();
        }
        // The head of a longer file, cut inside a unit.
        if (text.size() > 2048) {
          const QString head = decodeTextHead(raw.left(raw.size() - 1), true, 1 << 20);
          EXPECT_TRUE(head.size() == text.size() - 1 && text.startsWith(head)) << std::hex << int(block.first);
        }
      }
    }
  }
  std::printf("indic texts read wrong: %d of %d (%d of them numbers)\n", wrong, tried, numbers);

  // Single-byte texts with a break after every character stay as they are.
  for (const char* kept : {"0\n2\n", "5\t3\t8\t", "\n\n\n\n", "\t\t\t\t\t\t", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
                           "1\n2\n3\n4\n5\n6\n7\n8\n9\n0\n"})
    EXPECT_EQ(decodeTextBytes(kept), QString::fromLatin1(kept)) << QByteArray(kept).toHex(' ').toStdString();
}

// Japanese in Shift-JIS and Chinese in GB2312, made by the converter: these
// encodings are read as Windows-1252, and never as UTF-16 or UTF-32, whose
// reading of their bytes is ideographs or hangul of another meaning.
TEST(DecodeTextBytes, ShiftJisAndGb2312AreNeverReadAsWideText) {
  std::mt19937 random(138003);
  const auto pick = [&random](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  for (const char* name : {"Shift_JIS", "GB2312"}) {
    QStringEncoder encoder(name, QStringConverter::Flag::Stateless);
    QStringDecoder back(name, QStringConverter::Flag::Stateless);
    ASSERT_TRUE(encoder.isValid() && back.isValid()) << name << ": Qt is built without ICU";
    const bool japanese = QByteArray(name) == "Shift_JIS";
    // The ideographs the encoding has (the others come back as a substitute),
    // the common ones of its first level apart: they make up most of a text.
    QString common;
    QString rare;
    for (char16_t c = 0x4E00; c <= 0x9FA5; ++c) {
      const QByteArray one = encoder.encode(QString(QChar(c)));
      if (back.decode(one) != QString(QChar(c))) continue;
      const auto lead = static_cast<unsigned char>(one[0]);
      (japanese ? lead < 0x99 : lead < 0xD8) ? common += QChar(c) : rare += QChar(c);
    }
    ASSERT_GT(common.size(), 2900) << name;
    ASSERT_GT(rare.size(), 2900) << name;
    int wide = 0;
    int tried = 0;
    for (int round = 0; round < 512; ++round) {
      const int length = round < 256 ? 1 + (round / 2) % 12 : 1 + pick(200);
      // A name or a title is ideographs alone.
      const bool ideographs = round % 2 == 0;
      QString text;
      while (text.size() < length) {
        switch (ideographs ? 3 : pick(japanese ? 8 : 6)) {
          case 0: text += japanese ? QChar(u'、') : QChar(u'，'); break;
          case 1: text += QChar(u'。'); break;
          case 2: text += pick(4) == 0 ? QChar(u' ') : QChar(char16_t(u'a' + pick(26))); break;
          case 6: text += QChar(char16_t(0x3041 + pick(0x3093 - 0x3041 + 1))); break;
          case 7: text += QChar(char16_t(0x30A1 + pick(0x30F6 - 0x30A1 + 1))); break;
          default: text += pick(10) == 0 ? rare[pick(int(rare.size()))] : common[pick(int(common.size()))]; break;
        }
      }
      const QByteArray raw = encoder.encode(text);
      ASSERT_EQ(back.decode(raw), text);
      ++tried;
      const QString read = decodeTextBytes(raw);
      if (read != singleByteReading(raw)) {
        ++wide;
        ADD_FAILURE() << name << " " << raw.toHex(' ').toStdString() << " read as " << read.toStdString();
      }
    }
    std::printf("%s pieces read wide: %d of %d\n", name, wide, tried);
  }
}

TEST(Windows1252, TableMatchesTheEncodingStandard) {
  const struct {
    unsigned char byte;
    char16_t expected;
  } cases[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F},
               {0x90, 0x0090}, {0x93, 0x201C}, {0x96, 0x2013}, {0x9D, 0x009D}, {0x9F, 0x0178}, {0x00, 0x0000},
               {0x7F, 0x007F}, {0xA0, 0x00A0}, {0xE6, 0x00E6}, {0xFF, 0x00FF}};
  for (const auto& c : cases) EXPECT_EQ(windows1252Char(c.byte), c.expected) << int(c.byte);
}

// Files written by iconv in every encoding a user's text files come in.
TEST(DecodeTextBytes, FilesMadeWithIconvDecodeToTheSameText) {
  const QString sample = QString::fromUtf8(
      "Smørrebrød på Ærø koster 25 € – «god» mad.\r\nLine two: æøå ÆØÅ, and plain ASCII.\n");
  const QString latin = QString::fromUtf8(
      "Smørrebrød på Ærø koster 25 kr - «god» mad.\r\nLine two: æøå ÆØÅ, and plain ASCII.\n");
  const QString dir = QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/text/");
  const struct {
    const char* file;
    const QString& expected;
  } cases[] = {{"utf8.txt", sample},        {"utf8-bom.txt", sample},        {"utf16le.txt", sample},
               {"utf16be.txt", sample},     {"utf16le-bom.txt", sample},     {"utf16be-bom.txt", sample},
               {"windows1252.txt", sample}, {"latin1.txt", latin}};
  for (const auto& c : cases) {
    const QByteArray raw = test::readFile(dir + QLatin1String(c.file));
    ASSERT_FALSE(raw.isEmpty()) << c.file;
    EXPECT_EQ(decodeTextBytes(raw), c.expected) << c.file;
  }
}

// The head of a longer file: a character cut off at the end is dropped rather
// than turning the file into Windows-1252, and the text stops at the budget
// without splitting a pair.
TEST(DecodeTextHead, CutCharactersAndTheBudget) {
  const struct {
    QByteArray head;
    bool cut;
    qsizetype maxUnits;
    QString expected;
  } cases[] = {
      {"a\xC3", true, 100, "a"},
      {"a\xC3", false, 100, QString::fromUtf16(u"a\u00C3")},
      {"\xEF\xBB\xBF" "a\xE2\x82", true, 100, "a"},
      {"b\xF0\x9F\x98", true, 100, "b"},
      {"b\xF0\x9F\x98\x80", true, 100, QString::fromUtf16(u"b\U0001F600")},
      {QByteArray("\xFF\xFE" "a\0\x3D\xD8", 6), true, 100, "a"},
      {"abcdef", true, 3, "abc"},
      {"a\xF0\x9F\x98\x80z", false, 2, "a"},
      {"caf\xE9 au lait", true, 100, QString::fromUtf16(u"caf\u00E9 au lait")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decodeTextHead(c.head, c.cut, c.maxUnits), c.expected) << c.head.toHex().toStdString();
}

}  // namespace
}  // namespace cartolan
