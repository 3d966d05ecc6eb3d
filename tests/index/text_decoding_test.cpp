// Plain-text decoding: marks, the UTF-16 guess, strict UTF-8 and the
// Windows-1252 fallback, on hand-made bytes and on files made with iconv.
#include "index/text_decoding.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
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
      {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80})},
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
      {"utf-8 ideographs of twelve bytes", QString::fromUtf8("图书馆书").toUtf8(), QString::fromUtf8("图书馆书")},
      {"utf-8 hangul of six bytes", QString::fromUtf8("책책").toUtf8(), QString::fromUtf8("책책")},
      {"ascii in utf-16be", utf16be(QStringLiteral("abc")), units({0, 'a', 0, 'b', 0, 'c'})},
  };
  for (const auto& c : kept) EXPECT_EQ(decodeTextBytes(c.input), c.expected) << c.name;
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
