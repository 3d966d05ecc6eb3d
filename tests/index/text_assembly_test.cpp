// The joined text of a read, its page list, and the pages and rectangles a
// character range covers.
#include <gtest/gtest.h>

#include "index/text_assembly.h"

namespace cartolan {
namespace {

// Checks how sections added one after another become one text, and how a character range in that
// text leads back to pages and pixel boxes. Each test fills a TextAssembly with a preamble, text
// pages, empty pages or recognised pages and then asks for the text, the page list, the line spans
// or what a range covers. Offsets are half-open and count in the joined text, so each depends on
// everything added before it, the two newlines between sections included. Recognised lines come
// from this helper with a fixed confidence, which no test here looks at.
OcrLine line(const QString& text, int left, int top, int width, int height) {
  return OcrLine{text, left, top, width, height, 0.9};
}

// Ranges that are empty, past the end, negative at the start or reversed must all be answered with
// no page and no box.
TEST(TextAssembly, NewAssemblyIsEmptyForEveryQuestion) {
  TextAssembly assembly;
  EXPECT_TRUE(assembly.text().isEmpty());
  EXPECT_TRUE(assembly.pages().isEmpty());
  for (auto [start, end] : {std::pair{0, 0}, {0, 100}, {-5, 5}, {7, 3}}) {
    EXPECT_EQ(assembly.pageRangeFor(start, end), PageRange(std::nullopt, std::nullopt));
    EXPECT_TRUE(assembly.regionsFor(start, end).isEmpty());
  }
}

// Only the ends are trimmed; the two spaces inside the preamble stay. It is not a page, so the
// list holds page 1 alone.
TEST(TextAssembly, PreambleIsTrimmedAndSeparatedFromTheFirstPage) {
  TextAssembly assembly;
  assembly.addPreamble(QStringLiteral("  Harbour  report \n"));
  assembly.addTextPage(1, QStringLiteral("The tide came in."));
  EXPECT_EQ(assembly.text(), QStringLiteral("Harbour  report\n\nThe tide came in."));
  EXPECT_EQ(assembly.pages(), (QList<PageInfo>{{1, PageTextSource::Text, std::nullopt, std::nullopt}}));
}

// A separator goes in only between sections that have text, so "a" and "b" stand one blank line
// apart despite the three pages between them. Those pages are still listed, and their source tells
// an empty text layer (Text) from a page with no text source (None).
TEST(TextAssembly, SectionsThatAddNoTextAddNoSeparator) {
  TextAssembly assembly;
  assembly.addPreamble(QStringLiteral(" \t\n "));
  assembly.addTextPage(1, QStringLiteral("a"));
  assembly.addTextPage(2, QString());
  assembly.addEmptyPage(3);
  assembly.addOcrPage(4, OcrPage{{}, 1700, 2200});
  assembly.addTextPage(5, QStringLiteral("b"));
  EXPECT_EQ(assembly.text(), QStringLiteral("a\n\nb"));
  const QList<PageInfo> expected{{1, PageTextSource::Text, std::nullopt, std::nullopt},
                                 {2, PageTextSource::Text, std::nullopt, std::nullopt},
                                 {3, PageTextSource::None, std::nullopt, std::nullopt},
                                 {4, PageTextSource::Ocr, 1700, 2200},
                                 {5, PageTextSource::Text, std::nullopt, std::nullopt}};
  EXPECT_EQ(assembly.pages(), expected);
  EXPECT_TRUE(assembly.lineSpans().isEmpty());
}

// A span holds start, end, page and then the box. "Harbour" takes [0, 7), the newline at 7 belongs
// to no line, and "lights" takes [8, 14).
TEST(TextAssembly, FirstOcrPageStartsTheTextWithoutSeparator) {
  TextAssembly assembly;
  assembly.addOcrPage(1, OcrPage{{line("Harbour", 1, 2, 3, 4), line("lights", 5, 6, 7, 8)}, 100, 200});
  EXPECT_EQ(assembly.text(), QStringLiteral("Harbour\nlights"));
  EXPECT_EQ(assembly.lineSpans(),
            (QList<LineSpan>{{0, 7, 1, 1, 2, 3, 4}, {8, 14, 1, 5, 6, 7, 8}}));
}

// "abc" ends at 3 and the separator puts "x" at 5; one newline later "yz" starts at 7. The spans
// carry the page number given by the caller, 3, although this is the second page added.
TEST(TextAssembly, OcrLinesAfterExistingTextGetSpansInTheJoinedText) {
  TextAssembly assembly;
  assembly.addTextPage(1, QStringLiteral("abc"));
  assembly.addOcrPage(3, OcrPage{{line("x", 10, 20, 30, 40), line("yz", 11, 21, 31, 41)}, 600, 800});
  EXPECT_EQ(assembly.text(), QStringLiteral("abc\n\nx\nyz"));
  EXPECT_EQ(assembly.lineSpans(),
            (QList<LineSpan>{{5, 6, 3, 10, 20, 30, 40}, {7, 9, 3, 11, 21, 31, 41}}));
  EXPECT_EQ(assembly.pages().last(), (PageInfo{3, PageTextSource::Ocr, 600, 800}));
}

// The empty line keeps its place between two newlines, at [2, 2), and "b" follows at 3. Because it
// has a span too, the spans stay in step with the recognised lines.
TEST(TextAssembly, EmptyOcrLineGetsAnEmptySpan) {
  TextAssembly assembly;
  assembly.addOcrPage(1, OcrPage{{line("a", 0, 0, 1, 1), line("", 0, 5, 1, 1), line("b", 0, 9, 1, 1)}, 10, 10});
  EXPECT_EQ(assembly.text(), QStringLiteral("a\n\nb"));
  EXPECT_EQ(assembly.lineSpans()[1].start, 2);
  EXPECT_EQ(assembly.lineSpans()[1].end, 2);
}

TEST(TextAssembly, PagesIsACopyUntouchedByLaterAdditions) {
  TextAssembly assembly;
  assembly.addTextPage(1, QStringLiteral("one"));
  const QList<PageInfo> before = assembly.pages();
  assembly.addEmptyPage(2);
  EXPECT_EQ(before.size(), 1);
  EXPECT_EQ(assembly.pages().size(), 2);
}

// Page 4 is added before page 2, so the order in the text and the order of pages differ. A range
// must give the lowest and highest page it touches, and the boxes must come sorted by page.
TEST(TextAssembly, RangesCoverPagesInPageOrderWithUnionBoxes) {
  TextAssembly assembly;
  assembly.addPreamble(QStringLiteral("Title"));                                  // [0, 5)
  assembly.addOcrPage(4, OcrPage{{line("four", 10, 20, 100, 10),                   // [7, 11)
                                  line("more", 5, 40, 50, 10)}, 600, 800});         // [12, 16)
  assembly.addOcrPage(2, OcrPage{{line("two", 1, 2, 3, 4)}, 600, 800});            // [18, 21)
  assembly.addTextPage(5, QStringLiteral("text layer"));                           // [23, 33)
  ASSERT_EQ(assembly.text(), QStringLiteral("Title\n\nfour\nmore\n\ntwo\n\ntext layer"));

  // The text ends at 33, and a range that runs past it simply finds nothing more. The next one
  // stops at 22, before page 5 begins at 23, so its highest page is 4.
  EXPECT_EQ(assembly.pageRangeFor(0, 40), PageRange(2, 5));
  EXPECT_EQ(assembly.pageRangeFor(0, 22), PageRange(2, 4));
  // The lines of page 4 reach from 10 to 110 and from 5 to 55 across, and from 20 to 30 and from
  // 40 to 50 down: one box at 5, 20 of 105 by 30.
  EXPECT_EQ(assembly.regionsFor(0, 40),
            (QList<RegionBox>{{2, 1, 2, 3, 4}, {4, 5, 20, 105, 30}}));

  // Only the first line of page 4.
  EXPECT_EQ(assembly.pageRangeFor(8, 9), PageRange(4, 4));
  EXPECT_EQ(assembly.regionsFor(8, 9), (QList<RegionBox>{{4, 10, 20, 100, 10}}));

  // Ends are exclusive on both sides: touching a span is not overlapping it.
  EXPECT_EQ(assembly.pageRangeFor(16, 18), PageRange(std::nullopt, std::nullopt));
  // Position 11 is the newline between the two lines of page 4. It belongs to neither, so even a
  // place within a page can give no page.
  EXPECT_EQ(assembly.pageRangeFor(11, 12), PageRange(std::nullopt, std::nullopt));
  EXPECT_EQ(assembly.pageRangeFor(20, 21), PageRange(2, 2));

  // The preamble has no page; a text-layer page has a page but no pixels.
  EXPECT_EQ(assembly.pageRangeFor(0, 5), PageRange(std::nullopt, std::nullopt));
  EXPECT_EQ(assembly.pageRangeFor(23, 33), PageRange(5, 5));
  EXPECT_TRUE(assembly.regionsFor(23, 33).isEmpty());
}

// Text pages have no line spans, yet a range must still find them. Pages 8 and 9 add neither text
// nor separator, so "tenth" starts at 23, two after the end of "seventh".
TEST(TextAssembly, TextLayerPagesGiveThePagesARangeTouches) {
  TextAssembly assembly;
  assembly.addPreamble(QStringLiteral("Guide"));                         // [0, 5)
  assembly.addTextPage(6, QStringLiteral("sixth"));                       // [7, 12)
  assembly.addTextPage(7, QStringLiteral("seventh"));                     // [14, 21)
  assembly.addTextPage(8, QString());
  assembly.addEmptyPage(9);
  assembly.addOcrPage(10, OcrPage{{line("tenth", 3, 4, 50, 9)}, 600, 800});  // [23, 28)
  ASSERT_EQ(assembly.text(), QStringLiteral("Guide\n\nsixth\n\nseventh\n\ntenth"));

  struct Case {
    const char* what;
    int start, end;
    PageRange pages;
  };
  // From 10 to 16 takes the last two letters of "sixth" and the first two of "seventh", hence
  // pages 6 to 7. From 20 to 26 runs from the last letter of page 7 into "tenth" and gives 7 to
  // 10, although the two pages between have no text.
  const Case cases[] = {
      {"the preamble alone", 0, 5, {std::nullopt, std::nullopt}},
      {"preamble and the first page", 0, 9, {6, 6}},
      {"inside one page", 15, 18, {7, 7}},
      {"across a page break", 10, 16, {6, 7}},
      {"only the separator between pages", 12, 14, {std::nullopt, std::nullopt}},
      {"touching a page at its end", 12, 12, {std::nullopt, std::nullopt}},
      {"from text into recognised lines", 20, 26, {7, 10}},
      {"everything", 0, 28, {6, 10}},
  };
  for (const Case& c : cases) EXPECT_EQ(assembly.pageRangeFor(c.start, c.end), c.pages) << c.what;

  // Only recognised lines have pixels to point at.
  EXPECT_EQ(assembly.regionsFor(0, 28), (QList<RegionBox>{{10, 3, 4, 50, 9}}));
  EXPECT_TRUE(assembly.regionsFor(7, 21).isEmpty());
}

}  // namespace
}  // namespace cartolan
