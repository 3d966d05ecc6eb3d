// Small hostile files that would make the in-process readers take gigabytes or
// minutes: each is read in a child process with a bounded address space, and
// must give the text up to the budget (or none) with a small peak of memory.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <functional>

#include "index/extracted_document.h"
#include "index/image_handle.h"
#include "index/markup_text.h"
#include "index/office_reader.h"
#include "index/reader_test_support.h"
#include "index/text_quality.h"
#include "index/zip_builder.h"
#include "support/bounded_run.h"
#include "support/png_header.h"

using namespace cartolan;
using cartolan::test::makeZip;
using cartolan::test::xmlEntry;
using cartolan::test::ZipEntry;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// What a child may add to its address space: far below what any of these
// files took before their budgets, well above what they take now.
constexpr qint64 kAddressSpace = 768 * kMiB;

QByteArray xlsx(const QString& shared, const QString& rows) {
  return makeZip({xmlEntry("xl/sharedStrings.xml", "<sst><si><t>" + shared + "</t></si></sst>"),
                  xmlEntry("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>")});
}

QByteArray docx(const QByteArray& documentXml) { return makeZip({{"word/document.xml", documentXml}}); }

QByteArray epub(const QString& spine, const QString& chapterName, const QByteArray& chapter) {
  const QString container =
      "<container><rootfiles><rootfile full-path='content.opf'/></rootfiles></container>";
  const QString opf = "<package xmlns:dc='dc'><metadata><dc:title>Loop</dc:title></metadata><manifest>"
                      "<item id='c' href='" + chapterName + "'/></manifest><spine>" + spine + "</spine></package>";
  return makeZip({xmlEntry("META-INF/container.xml", container), xmlEntry("content.opf", opf), {chapterName, chapter}});
}

// "" when the document's text has between `least` and `most` units.
std::string textSized(const std::optional<ExtractedDocument>& document, qsizetype least, qsizetype most) {
  const qsizetype size = document ? document->text.size() : -1;
  if (size >= least && size <= most) return {};
  return "text of " + std::to_string(size) + " units, expected " + std::to_string(least) + " to " +
         std::to_string(most);
}

struct Shape {
  const char* name;
  QString ext;
  QByteArray bytes;
  qint64 peakLimit;
  std::function<std::string(const std::optional<ExtractedDocument>&)> check;
};

}  // namespace

TEST(HostileFiles, OfficeAndEbookShapesStayWithinTheirBudgets) {
  const qsizetype budget = kExtractedTextBudget;

  QString cells;
  for (int i = 0; i < 2000; ++i) cells += "<c t='s'><v>0</v></c>";

  QByteArray spine;
  for (int i = 0; i < 60; ++i) spine += "<itemref idref='c'/>";

  const QByteArray tail = "<w:p><w:r><w:t>end</w:t></w:r></w:p></w:body></w:document>";
  const QByteArray head = "<w:document xmlns:w='w'><w:body>";

  QByteArray entities = "<!DOCTYPE d [<!ENTITY e '" + QByteArray(4000, 'e') + "'>]>" + head + "<w:p><w:r><w:t>";
  for (int i = 0; i < 1000000; ++i) entities += "&e;";
  entities += "</w:t></w:r></w:p></w:body></w:document>";

  // Never closed: not XML, and too deep for the tree long before its end.
  const QByteArray looseLines = "<html><body><p>first" + QByteArray("x<br>\n").repeated(4 * 1024 * 1024 / 6) + "last";

  const QList<Shape> shapes = {
      {"xlsx: one 1 MiB shared string in 2000 cells", "xlsx", xlsx(QString(kMiB, u'x'), "<row>" + cells + "</row>"),
       64 * kMiB, [&](const auto& d) { return textSized(d, budget - 8, budget); }},
      {"epub: one 1 MiB chapter named 60 times", "epub",
       epub(QString::fromUtf8(spine), "c.xhtml",
            "<html><body><p>" + QByteArray(kMiB, 'y') + "</p></body></html>"),
       64 * kMiB, [&](const auto& d) { return textSized(d, kMiB, kMiB); }},
      {"docx: 4 MB of empty elements that no reader looks at", "docx",
       docx(head + QByteArray("<w:x/>").repeated(4 * 1024 * 1024 / 6) + tail), 64 * kMiB,
       [](const auto& d) { return textSized(d, 3, 3); }},
      {"docx: 4 MB of empty paragraphs", "docx", docx(head + QByteArray("<w:p/>").repeated(4 * 1024 * 1024 / 6) + tail),
       100 * kMiB, [](const auto&) { return std::string(); }},
      {"docx: an entity of 4000 characters used a million times", "docx", docx(entities), 64 * kMiB,
       [](const auto& d) { return d ? "the entity was expanded" : std::string(); }},
      {"docx: 64 MiB of text without markup", "docx",
       docx(head + "<w:p><w:r><w:t>" + QByteArray(64 * kMiB, 'z') + tail), 64 * kMiB,
       [](const auto&) { return std::string(); }},
      {"epub: a loose-HTML chapter of 1.4 million lines", "epub",
       epub("<itemref idref='c'/>", "c.html", looseLines), 128 * kMiB,
       [&](const auto& d) { return textSized(d, 2000000, budget); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ASSERT_FALSE(shape.bytes.isEmpty());
    ASSERT_LT(shape.bytes.size(), 2 * kMiB) << "a small file";
    const auto run = test::runBounded(kAddressSpace, [&] { return shape.check(extractByExtension(shape.bytes, shape.ext)); });
    EXPECT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.failure, "");
    EXPECT_LT(run.peakGrowthBytes, shape.peakLimit);
  }
}

// The garbage test walks the words without keeping them: a text at the budget
// costs about its own size again (the lower-cased copy), not a list of words.
TEST(HostileFiles, TheQualityTestKeepsNoListOfWords) {
  QString text;
  text.reserve(kExtractedTextBudget);
  for (int i = 0; text.size() + 8 < kExtractedTextBudget; ++i) text += QStringLiteral("ab%1 ").arg(QChar(u'a' + i % 26));
  const auto run = test::runBounded(kAddressSpace, [&] {
    (void)assessExtractedText(text);
    return std::string();
  });
  EXPECT_TRUE(run.finished) << run.failure;
  EXPECT_LT(run.peakGrowthBytes, 3 * kExtractedTextBudget);
}


// Pictures whose rows would pass the decoding limit give no page image, and
// nothing of their size is allocated nor a row read.
TEST(HostileFiles, PicturesPastTheDecodingLimitAreRefusedUnread) {
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      // Past a gigabyte of decoded rows, at four bytes a pixel or eight.
      {"16400 x 16400 RGBA", test::pngHeaderOnly(16400, 16400, 8)},
      {"30000 x 30000 RGBA", test::pngHeaderOnly(30000, 30000, 8)},
      {"12000 x 12000 RGBA at 16 bits", test::pngHeaderOnly(12000, 12000, 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = test::runBounded(kAddressSpace, [&] {
      return decodePicture(c.bytes, 2200) ? std::string("a page image came back") : std::string();
    });
    EXPECT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.failure, "");
    EXPECT_LT(run.peakGrowthBytes, 32 * kMiB);
  }
}

namespace {

// PNGs of 16 bits a sample are read a row at a time, keeping only what the
// page samples: one up to the pixel limit, interlaced or not, costs its page
// and a few rows, never the whole picture (256 MiB at four bytes a pixel for
// 8191 x 8191).
TEST(HostileFiles, SixteenBitPngsUpToTheLimitTakeTheMemoryOfTheirPage) {
  const struct {
    const char* name;
    std::function<QByteArray()> make;
    int pageWidth, pageHeight;
  } cases[] = {
      {"8191 x 8191 RGB at 16 bits", [] { return test::png16BlackOverWhite(8191, 8191); }, 2200, 2200},
      {"8191 x 8191 RGB at 16 bits, interlaced", [] { return test::png16BlackOverWhite(8191, 8191, true); }, 2200,
       2200},
      {"8000 x 5000 RGB at 16 bits", [] { return test::png16BlackOverWhite(8000, 5000); }, 2200, 1375},
      // Past the pixel limit of a whole decode: drawn all the same, as at 8 bits.
      {"9000 x 9000 RGB at 16 bits", [] { return test::png16BlackOverWhite(9000, 9000); }, 2200, 2200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray bytes = c.make();
    const auto run = test::runBounded(kAddressSpace, [&]() -> std::string {
      const std::optional<RenderedPage> page = decodePicture(bytes, 2200);
      if (!page) return "no page image";
      if (page->width != c.pageWidth || page->height != c.pageHeight) return "a page of the wrong size";
      const auto pixel = [&](int x, int y) { return uchar(page->bgra.at((qsizetype(y) * page->width + x) * 4)); };
      if (pixel(1000, 10) != 0 || pixel(1000, c.pageHeight - 10) != 255) return "the picture's halves are not black and white";
      return {};
    });
    EXPECT_TRUE(run.finished) << run.failure;
    EXPECT_EQ(run.failure, "");
    EXPECT_LT(run.peakGrowthBytes, qint64(c.pageWidth) * c.pageHeight * 4 + 16 * kMiB);
  }
}

TEST(HostileFiles, DamagedSixteenBitPicturesGiveNoPage) {
  const QByteArray whole = test::png16BlackOverWhite(300, 200);
  ASSERT_TRUE(decodePicture(whole, 2200));
  const struct {
    const char* name;
    QByteArray bytes;
  } cases[] = {
      {"pixel data ending after the first row", test::pngHeaderOnly(300, 200, 16)},
      {"cut in the middle", whole.left(whole.size() / 2)},
      {"cut inside its header", whole.left(30)},
  };
  for (const auto& c : cases) EXPECT_FALSE(decodePicture(c.bytes, 2200)) << c.name;
}

}  // namespace
