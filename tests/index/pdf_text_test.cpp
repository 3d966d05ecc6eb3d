// The engine's marks taken out of a PDF page's text: line ends, the joins of
// hyphenated words, and accents typeset as glyphs of their own.
#include "index/pdf_text.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "index/document_source.h"
#include "index/reader_test_support.h"
#include "support/run_task.h"

namespace cartolan {
namespace {

// Where an accent stands between two letters, the one after it wins: in "propri´et" the i could
// carry the acute too, but the e gets it. The letter before is the fallback, as in "cafe´ noir",
// where a space follows, and "Mu¨ller", where l has no form with a diaeresis. A backquote is held
// to more: after a space or at the end of a word it stays, so "`echo`" does not become "ècho`".
TEST(TidyPdfPageText, Cases) {
  const struct {
    const char* name;
    QString text;
    QString expected;
  } cases[] = {
      {"line ends", QStringLiteral("one\r\ntwo\rthree\nfour\r"), QStringLiteral("one\ntwo\nthree\nfour\n")},
      {"hyphenation join", QString::fromUtf16(u"an exam\uFFFEple of it"), QStringLiteral("an example of it")},
      {"other noncharacters", QString::fromUtf16(u"a\uFFFFb\uFDD0c\uFDEFd\U0001FFFEe\U0010FFFFf"),
       QStringLiteral("abcdef")},
      {"characters beside them stay", QString::fromUtf16(u"\uFFFD\uFDCF\uFDF0\U0001F600\uFFFC"),
       QString::fromUtf16(u"\uFFFD\uFDCF\uFDF0\U0001F600\uFFFC")},
      {"accents before their letters", QString::fromUtf16(u"propri\u00B4et\u00B4es, einf\u00A8ugt, tr`es"),
       QString::fromUtf16(u"propri\u00E9t\u00E9s, einf\u00FCgt, tr\u00E8s")},
      {"every spacing accent",
       QString::fromUtf16(u"\u02C6e \u02DCn \u00B8c \u02C7s \u02D8a \u02DAa \u02DDo \u02DBe \u00AFa \u02D9z \u00A8O"),
       QString::fromUtf16(u"\u00EA \u00F1 \u00E7 \u0161 \u0103 \u00E5 \u0151 \u0119 \u0101 \u017C \u00D6")},
      {"an accent after its letter", QString::fromUtf16(u"cafe\u00B4 noir, Mu\u00A8ller"),
       QString::fromUtf16(u"caf\u00E9 noir, M\u00FCller")},
      {"a dotless i takes the accent", QString::fromUtf16(u"na\u00A8\u0131ve, \u00B4\u0131"),
       QString::fromUtf16(u"na\u00EFve, \u00ED")},
      {"nothing to compose with", QString::fromUtf16(u"12\u00B4 q\u00A8 \u00AF \u00B4"),
       QString::fromUtf16(u"12\u00B4 q\u00A8 \u00AF \u00B4")},
      {"backquotes of code stay", QStringLiteral("run `echo` or `ls`, e`"), QStringLiteral("run `echo` or `ls`, e`")},
      {"Korean untouched", QString::fromUtf8("서울에는 많은 사람들이"), QString::fromUtf8("서울에는 많은 사람들이")},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name tells
  // which one failed.
  for (const auto& c : cases) EXPECT_EQ(tidyPdfPageText(c.text), c.expected) << c.name;
}

// A PDF laid out as typesetters do it, read through the document source: the
// word split at the line end comes back whole, the accents on their letters.
TEST(TidyPdfPageText, AReadPdfPageComesBackAsWritten) {
  const QString path = QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/pdf/typeset.pdf");
  const std::unique_ptr<DocumentSource> source = documentsForPlatform();
  const std::unique_ptr<DocumentHandle> handle = test::runTask(source->open(path, QStringLiteral("pdf"), std::nullopt));
  ASSERT_TRUE(handle);
  const std::optional<QString> text = test::runTask(handle->textOfPage(1));
  // Closed before the text is checked, because a failing ASSERT returns from the test and would
  // skip the close.
  test::runTask(handle->close());
  ASSERT_TRUE(text);
  // The whole page is compared, so a stray line end after the last sentence fails too.
  EXPECT_EQ(*text, QString::fromUtf16(u"The committee read a short example of the rules before the vote.\n"
                                      u"Les propri\u00E9t\u00E9s du groupe sont connues.\n"
                                      u"Er einf\u00FCgt die Zeile, tr\u00E8s bien."));
}

}  // namespace
}  // namespace cartolan
