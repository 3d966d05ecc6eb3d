// File-type rules and the number style of the user's texts.
#include "data/file_types.h"
#include "data/number_format.h"
#include "data/size_format.h"

#include <gtest/gtest.h>

#include <QList>

#include <cmath>
#include <limits>

namespace cartolan {
namespace {

// Checks how a file name yields an extension, how an extension yields a family, a rank and yes/no
// answers, and how counts, sizes and decimals are written with a dot between thousands and a comma
// before decimals. The tests share no state, so they can run in any order; most walk a table of
// inputs and expected values, where a new case is a new row. The extension is whatever follows the
// last dot, in lower case. A slash does not end it, so "dir.v2/file" gives "v2/file" and a path
// should be cut to its file name first.
TEST(FileTypes, ExtensionOf) {
  const QList<std::pair<QString, QString>> cases = {
      {"Report.Final.PDF", "pdf"}, {"README", ""},        {"notes.", ""},
      {".txt", "txt"},             {"archive.tar.gz", "gz"}, {"", ""},
      {u"Bilag.ÆØÅ"_qs, u"æøå"_qs}, {"dir.v2/file", "v2/file"},
  };
  for (const auto& [name, extension] : cases) {
    EXPECT_EQ(extensionOf(name), extension) << name.toStdString();
  }
}

TEST(FileTypes, FamiliesRanksAndRenderableFormats) {
  struct Case {
    QString extension;
    FormatFamily family;
    int rank;
    bool image;
    bool renders;
  };
  const QList<Case> cases = {
      {"pdf", FormatFamily::prose, 0, false, true},
      {"epub", FormatFamily::ebook, 1, false, false},
      {"mobi", FormatFamily::ebook, 2, false, false},
      {"docx", FormatFamily::prose, 3, false, false},
      {"odt", FormatFamily::prose, 4, false, false},
      {"rtf", FormatFamily::prose, 5, false, false},
      {"pptx", FormatFamily::presentation, 6, false, false},
      {"odp", FormatFamily::presentation, 7, false, false},
      {"xlsx", FormatFamily::spreadsheet, 8, false, false},
      {"ods", FormatFamily::spreadsheet, 9, false, false},
      {"odg", FormatFamily::drawing, 10, false, false},
      {"txt", FormatFamily::plain, 11, false, false},
      {"tiff", FormatFamily::image, 12, true, true},
      {"tif", FormatFamily::image, 13, true, true},
      {"png", FormatFamily::image, 14, true, true},
      {"jpg", FormatFamily::image, 15, true, true},
      {"jpeg", FormatFamily::image, 16, true, true},
      {"heic", FormatFamily::image, 17, true, true},
      {"zip", FormatFamily::unknown, 999, false, false},
      {"", FormatFamily::unknown, 999, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension.toStdString());
    EXPECT_EQ(formatFamily(c.extension), c.family);
    EXPECT_EQ(formatRank(c.extension), c.rank);
    EXPECT_EQ(isImage(c.extension), c.image);
    // "pdf" is the one row that renders without being an image, so neither test can stand in for
    // the other.
    EXPECT_EQ(canRenderPages(c.extension), c.renders);
    // 999 is the rank given to extensions without a place in the order, which ties being indexable
    // to having a rank: "zip" and "" are refused.
    EXPECT_EQ(isIndexable(c.extension), c.rank != 999);
  }
  // The family is looked up in lower case; the other tests are exact.
  EXPECT_EQ(formatFamily("DOCX"), FormatFamily::prose);
  EXPECT_EQ(formatFamily("HeIc"), FormatFamily::image);
  // These lookups need an extension already in lower case, which extensionOf supplies.
  EXPECT_FALSE(isImage("PNG"));
  EXPECT_FALSE(canRenderPages("PDF"));
  EXPECT_FALSE(isIndexable("PDF"));
  EXPECT_EQ(formatFamily(extensionOf("no extension")), FormatFamily::unknown);
  EXPECT_EQ(toString(FormatFamily::prose), "FormatFamily.prose");
  EXPECT_EQ(toString(FormatFamily::unknown), "FormatFamily.unknown");
}

TEST(NumberFormat, FormatCount) {
  const QList<std::pair<qint64, QString>> cases = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1.000"},
      {12345, "12.345"},
      {123456, "123.456"},
      {1234567, "1.234.567"},
      {-1, "-1"},
      {-999, "-999"},
      {-1234, "-1.234"},
      {std::numeric_limits<qint64>::max(), "9.223.372.036.854.775.807"},
      {std::numeric_limits<qint64>::min(), "-9.223.372.036.854.775.808"},
  };
  // The lowest qint64 has no positive counterpart in the type, so negating it before grouping the
  // digits would overflow.
  for (const auto& [n, text] : cases) EXPECT_EQ(formatCount(n), text) << n;
}

// Under a tenth of a megabyte a size reads in kilobytes, and under one
// kilobyte in bytes: never "0,0 MB" for a file that holds something.
TEST(NumberFormat, FormatSize) {
  // A tenth of a megabyte is 104857.6 bytes, so 104857 still reads in kilobytes (102.4, shown as
  // 102) and 104858 is the first size in megabytes. The last row is exactly 1234.25 MB, a half
  // that rounds up to 1.234,3.
  const QList<std::pair<qint64, QString>> cases = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1023, "1.023 bytes"},
      {1024, "1 KB"},
      {35 * 1024 + 300, "35 KB"},
      {104857, "102 KB"},
      {104858, "0,1 MB"},
      {1572864, "1,5 MB"},
      {1048576LL * 1234 + 1048576 / 4, "1.234,3 MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatSize(bytes), text) << bytes;
}

TEST(NumberFormat, FormatDecimal) {
  struct Case {
    int digits;
    double x;
    QString text;
  };
  // 1e21 is beyond any 64-bit integer, so the digits cannot come from a cast to qint64. Twenty
  // digits of 0.1 show the stored binary value, not zeros. A negative digit count acts as 0: 2.5
  // with -3 gives "3".
  const QList<Case> cases = {
      {1, 1234.56, "1.234,6"},
      {2, 0.5, "0,50"},
      {0, 2500.4, "2.500"},
      {1, -1234.5, "-1.234,5"},
      // Exact halves go away from zero, on either side.
      {2, 0.125, "0,13"},
      {0, 2.5, "3"},
      {0, 0.5, "1"},
      {0, -2.5, "-3"},
      {1, 0.25, "0,3"},
      {2, -0.125, "-0,13"},
      // The binary value decides: 1.005 and 2.675 are stored a little below the
      // half, 999.995 a little above it.
      {2, 1.005, "1,00"},
      {2, 2.675, "2,67"},
      {2, 999.995, "1.000,00"},
      // Carries run through the groups.
      {2, 999.999, "1.000,00"},
      {0, 999999.5, "1.000.000"},
      // Rounded to zero: no sign.
      {1, -0.04, "0,0"},
      {0, -0.4, "0"},
      {0, -0.0, "0"},
      {2, 0.0, "0,00"},
      {3, 5e-324, "0,000"},
      {0, 1e21, "1.000.000.000.000.000.000.000"},
      {20, 0.1, "0,10000000000000000555"},
      {-3, 2.5, "3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatDecimal(c.digits, c.x), c.text) << c.digits << " " << c.x;
  }
  EXPECT_EQ(formatDecimal(2, std::nan("")), "NaN");
  // Infinity keeps its sign, unlike a value that rounds to zero.
  EXPECT_EQ(formatDecimal(2, -HUGE_VAL), "-Infinity");
}

}  // namespace
}  // namespace cartolan
