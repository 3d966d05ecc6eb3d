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
  // LibreOffice's page-style table is a "\\*" destination outside the skipped
  // list, so its one name comes through; the heading's list tab leaves a space.
  EXPECT_EQ(doc->text,
            "Default Page Style;\n\n Ships at the pier\n\nThe lighthouse keeper counted forty-two ships.\n\n"
            "Fog rolled in at dawn; the café stayed open.\n\nHarbour dues: 12 €.\n\n"
            "High water\n\nLast line of the report.");
  EXPECT_TRUE(doc->metadata.isEmpty());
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
      {"{\\rtf1 {\\*\\bkmkstart mark}shown{\\*\\fldinst HYPERLINK x}}", "markshownHYPERLINK x"},
      {"{\\rtf1 one\\par two\\par\\pard three\\line four\\sect five}", "one\n\ntwo\n\nthree\n\nfour\n\nfive"},
      {"{\\rtf1 a\\tab\\tab b  \t c}", "a b c"},
      {"{\\rtf1 caf\\'e9 \\'80 \\'zz \\'-1 \x80}", QString::fromUtf16(u"café € \u0080")},
      {"{\\rtf1 \\{braces\\} and \\\\ back\\~slash\\-es\\_}", "braces and backslashes"},
      {"{\\rtf1 \\u8364? euro \\u-4064? neg \\u0 zero}", QString::fromUtf16(u"€ euro ? neg zero")},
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
