// QtPdf reads page counts and text under a plain QCoreApplication, as the PDF worker does.
#include <gtest/gtest.h>

#include <QPdfDocument>
#include <QTemporaryDir>

#include "support/fixtures.h"

TEST(QtPdf, ReadsPagesAndTextWithoutADisplay) {
  QTemporaryDir dir;
  const QString path = dir.filePath("two-pages.pdf");
  ASSERT_TRUE(cartolan::test::makePdf(path, {"First page of the harbour report", "Second page about lighthouses"}));

  QPdfDocument doc;
  ASSERT_EQ(doc.load(path), QPdfDocument::Error::None);
  EXPECT_EQ(doc.pageCount(), 2);
  EXPECT_TRUE(doc.getAllText(0).text().contains("harbour report"));
  EXPECT_TRUE(doc.getAllText(1).text().contains("lighthouses"));
}
