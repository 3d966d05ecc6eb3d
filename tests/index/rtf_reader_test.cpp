// RTF: a file written by LibreOffice, and the scanner's rules on small inputs.
#include "index/rtf_reader.h"

#include <gtest/gtest.h>

#include "index/office_reader.h"
#include "index/reader_test_support.h"

using namespace cartolan;

namespace {

std::optional<QString> rtfText(const QByteArray& rtf) {
  const auto doc = extractRtf(rtf);
  if (!doc) return std::nullopt;
  EXPECT_TRUE(doc->metadata.isEmpty());
  return doc->text;
}

}  // namespace

TEST(RtfReader, ReadsAFileWrittenByLibreOffice) {
  const QByteArray bytes =
      cartolan::test::readerFixture("ebooks/harbour.rtf");
  ASSERT_FALSE(bytes.isEmpty());
  const auto doc = extractByExtension(bytes, "rtf");
  ASSERT_TRUE(doc);
  // LibreOffice's page-style table is a "\\*" destination and stays out; the
  // heading's list tab leaves nothing at the start of its line.
  EXPECT_EQ(doc->text,
            "Ships at the pier\n\nThe lighthouse keeper counted forty-two ships.\n\n"
            "Fog rolled in at dawn; the café stayed open.\n\nHarbour dues: 12 €.\n\n"
            "High water\n\nLast line of the report.")
      << doc->text.toStdString();
  EXPECT_TRUE(doc->metadata.isEmpty());
}

// Files as TextEdit and Word write them: line ends escaped as paragraph marks,
// fields, bookmarks, tables and the many "\\*" tables of the header.
TEST(RtfReader, ReadsFilesWrittenByTextEditAndWord) {
  const auto cocoa = extractRtf(cartolan::test::readerFixture("office/cocoa.rtf"));
  ASSERT_TRUE(cocoa);
  EXPECT_EQ(cocoa->text,
            QString::fromUtf16(u"The installer copies the base distribution\n\nsuperclass definitions come from the "
                               u"archive.\n\nCaf\u00e9 and cr\u00e8me \u2014 both work in TextEdit.\n\nColumns: left "
                               u"right\n\nLast line in bold."));
  const auto word = extractRtf(cartolan::test::readerFixture("office/word-fields.rtf"));
  ASSERT_TRUE(word);
  EXPECT_EQ(word->text, QString::fromUtf16(u"See the Debian website for news.\n\nPackage Version\n\n"
                                           u"It\u2019s done \u2013 really."));
}

TEST(RtfReader, ScannerRules) {
  struct Case {
    QByteArray rtf;
    std::optional<QString> expected;
  };
  const QList<Case> cases = {
      {" \r\n\t{\\rtf1 leading space}", "leading space"},
      {"\xEF\xBB\xBF{\\rtf1 after a mark}", std::nullopt},
      {"plain text", std::nullopt},
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\stylesheet{\\s0 Normal;}}"
       "{\\info{\\title T}{\\author A}}{\\*\\generator Gen;}body}",
       "body"},
      // A group opening with "\\*" is a destination to skip unless known; "\\*"
      // elsewhere marks nothing.
      {"{\\rtf1 {\\*\\bkmkstart mark}shown{\\*\\fldinst HYPERLINK x}}", "shown"},
      {"{\\rtf1 x{\\*\\unknown hidden {\\b deeper}}y {\\*}z}", "xy z"},
      {"{\\rtf1 not {\\b\\* marker} first}", "not marker first"},
      // A backslash before a line end is a paragraph mark; cells, rows and
      // pages separate their text.
      {"{\\rtf1 one\\\ntwo\\\r\nthree\\page four}", "one\n\ntwo\n\nthree\n\nfour"},
      {"{\\rtf1 a\\cell b\\cell\\row c\\nestcell d\\nestrow e}", "a b\nc d\ne"},
      {"{\\rtf1 don\\rquote t \\ldblquote q\\rdblquote  1990\\endash 95\\emdash end \\bullet  x}",
       QString::fromUtf16(u"don\u2019t \u201cq\u201d 1990\u201395\u2014end \u2022 x")},
      {"{\\rtf1 one\\par two\\par\\pard three\\line four\\sect five}", "one\n\ntwo\n\nthree\n\nfour\n\nfive"},
      {"{\\rtf1 a\\tab\\tab b  \t c}", "a b c"},
      {"{\\rtf1 caf\\'e9 \\'80 \\'zz \\'-1 \x80}", QString::fromUtf16(u"café € \u0080")},
      {"{\\rtf1 \\{braces\\} and \\\\ back\\~slash\\-es\\_}", "braces and back slashes-"},
      {"{\\rtf1 \\u8364? euro \\u-40000? neg \\u0 zero}", QString::fromUtf16(u"€ euro ? neg zero")},
      {"{\\rtf1 \\uc2\\u8364\\'80\\'80 two {\\uc0\\u233 none}\\u233\\'e9}", QString::fromUtf16(u"€ two énoneé")},
      {"{\\rtf1 \\u128512?}", QString::fromUtf16(u"😀")},
      {"{\\rtf1 \\u8364{x}}", QString::fromUtf16(u"€x")},
      {"{\\rtf1 {\\fonttbl only the table}}", std::nullopt},
      {"{\\rtf1 {\\pict 89504e47}{\\*\\themedata 00}}", std::nullopt},
      {"{\\rtf1 cut off\\", "cut off"},
      {"{\\rtf1 cut off\\'4", "cut off'4"},
      {"{\\rtf1 \\par\\par\\par\\par para\\par\\pard\\par next}", "para\n\nnext"},
  };
  for (const Case& c : cases) EXPECT_EQ(rtfText(c.rtf), c.expected) << c.rtf.toStdString();
}

// Word writes the text of its system's code page as hex escapes, and every
// character from U+8000 up (Hangul, most ideographs) as a negative "\u".
TEST(RtfReader, CodePagesAndCharactersAbove32767) {
  struct Case {
    QByteArray rtf;
    QString expected;
  };
  const QList<Case> cases = {
      // Signed 16-bit "\u", with the double-byte fallback after it skipped.
      {"{\\rtf1\\ansi\\ansicpg1252 {\\uc2\\u-10916\\'c7\\'d1\\u-21139\\'b1\\'b9} one}", QString::fromUtf16(u"\uD55C\uAD6D one")},
      // A character beyond the Basic Multilingual Plane as two halves; a lone
      // half gives nothing.
      {"{\\rtf1 \\u-10179?\\u-8704? smile \\u-10179?x \\u-8704?y}", QString::fromUtf16(u"\U0001F600 smile x y")},
      // The document's code page for hex escapes and 8-bit characters.
      {"{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fcharset204 Times;}}\\f0 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2 world\\par "
       "\\'c4\\'ee\\'ec}",
       QString::fromUtf16(u"\u041F\u0440\u0438\u0432\u0435\u0442 world\n\n\u0414\u043E\u043C")},
      {"{\\rtf1\\ansi\\ansicpg1250 Za\\'bf\\'f3\\'b3\\'e6 g\\'ea\\'9cl\\'b9}",
       QString::fromUtf16(u"Za\u017C\u00F3\u0142\u0107 g\u0119\u015Bl\u0105")},
      // Double-byte code pages: two escapes, or an escape and a plain
      // character, make one letter.
      {"{\\rtf1\\ansi\\ansicpg949 \\'c7\\'d1\\'b1\\'b9\\'be\\'ee\\par {\\uc2\\u-10916\\'c7\\'d1}}", QString::fromUtf16(u"\uD55C\uAD6D\uC5B4\n\n\uD55C")},
      {"{\\rtf1\\ansi\\ansicpg932 \\'83A\\'83C\\'83E}", QString::fromUtf16(u"\u30A2\u30A4\u30A6")},
      // Windows-1252, or a code page the platform does not know: as before.
      {"{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'80}", QString::fromUtf16(u"caf\u00E9 \u20AC")},
      {"{\\rtf1\\ansi\\ansicpg31999 caf\\'e9 \\'80}", QString::fromUtf16(u"caf\u00E9 \u20AC")},
  };
  for (const Case& c : cases) EXPECT_EQ(rtfText(c.rtf), c.expected) << c.rtf.toStdString();
}
