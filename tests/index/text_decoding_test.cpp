// Plain-text decoding: marks, the UTF-16 guess, strict UTF-8 and the
// Windows-1252 fallback, on hand-made bytes and on files made with iconv.
#include "index/text_decoding.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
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
      {"utf-32le mark is taken as utf-16le", bytes({0xFF, 0xFE, 0x00, 0x00, 0x41, 0x00, 0x00, 0x00}),
       units({0, 'A', 0})},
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
