/*
 * Checks that blank titles and authors become absent values, so metadata built from blanks alone
 * equals the empty one, while a single real value is enough to make it non-empty.
 */
#include "index/extracted_document.h"

#include <gtest/gtest.h>

namespace cartolan {
namespace {

TEST(DocumentMetadata, BlankValuesBecomeNone) {
  const DocumentMetadata blank(QStringLiteral(""), QStringLiteral(" \t\n"));
  EXPECT_FALSE(blank.title());
  EXPECT_FALSE(blank.author());
  EXPECT_TRUE(blank.isEmpty());
  EXPECT_EQ(blank, DocumentMetadata::empty());

  const DocumentMetadata titled(QStringLiteral("Moby Dick"), std::nullopt);
  EXPECT_EQ(titled.title(), QStringLiteral("Moby Dick"));
  EXPECT_FALSE(titled.author());
  EXPECT_FALSE(titled.isEmpty());
}

}  // namespace
}  // namespace cartolan
