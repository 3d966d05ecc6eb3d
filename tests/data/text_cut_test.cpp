// Cuts by UTF-16 length never keep half of a surrogate pair.
#include <gtest/gtest.h>

#include "data/text_cut.h"

namespace cartolan {
namespace {

TEST(TextCut, KeepsWholeCharacters) {
  const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
  struct Case {
    QString text;
    qsizetype length;
    QString whole;
    QString withEllipsis;
  };
  const Case cases[] = {
      {"abc", 5, "abc", "abc"},
      {"abc", 3, "abc", "abc"},
      {"abcd", 2, "ab", "ab…"},
      {"abc", 0, "", "…"},
      {"abc", -1, "", "…"},
      {"a" + smile + "b", 2, "a", "a…"},           // the cut falls inside the pair
      {"a" + smile + "b", 3, "a" + smile, "a" + smile + "…"},
      {smile + smile, 3, smile, smile + "…"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leftWhole(c.text, c.length), c.whole) << c.text.toStdString() << " @" << c.length;
    EXPECT_EQ(leftWholeWithEllipsis(c.text, c.length), c.withEllipsis) << c.text.toStdString() << " @" << c.length;
  }
}

}  // namespace
}  // namespace cartolan
