// The parts of keyword search that need no database: query words, match
// expressions, title scores, locators and rank fusion.
#include <gtest/gtest.h>

#include "search/search_printers.h"
#include "search/search_repository.h"

namespace cartolan {
namespace {

using L = QStringList;

TEST(SearchText, QueryTermsFoldSplitAndKeepEveryWordInItsOrder) {
  const QList<std::pair<QString, L>> cases = {
      {u"Annual Report, 2023!"_qs, L{"annual", "report", "2023"}},
      {u"Ærø  æble — ÆRØ"_qs, L{"aero", "aeble", "aero"}},
      {u"report Report"_qs, L{"report", "report"}},
      {u"x1-y2_z3"_qs, L{"x1", "y2", "z3"}},
      {u"Ελλάδα 東京 straße"_qs, L{u"ελλάδα"_qs, u"東京"_qs, u"strasse"_qs}},
      {u"?! … \t"_qs, L{}},
      {QString(), L{}},
  };
  for (const auto& [query, terms] : cases) EXPECT_EQ(SearchRepository::queryTerms(query), terms) << query.toStdString();
}

TEST(SearchText, MatchExpressionsQuoteTheContentWords) {
  struct Case {
    QString query;
    std::optional<QString> strict;
    std::optional<QString> broad;
  };
  const QList<Case> cases = {
      {u"the annual report"_qs, u"\"annual\" AND \"report\""_qs, u"\"annual\" OR \"report\""_qs},
      // Only stop words: all of them are searched.
      {u"What is it?"_qs, u"\"what\" AND \"is\" AND \"it\""_qs, u"\"what\" OR \"is\" OR \"it\""_qs},
      // One word is the same both ways; a single letter still counts.
      {u"Harbour"_qs, u"\"harbour\""_qs, u"\"harbour\""_qs},
      {u"x"_qs, u"\"x\""_qs, u"\"x\""_qs},
      // Quotes typed by the user never reach the expression.
      {u"\"tide\" OR -wind*"_qs, u"\"tide\" AND \"wind\""_qs, u"\"tide\" OR \"wind\""_qs},
      {u"... ?"_qs, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchRepository::buildMatchExpression(c.query), c.strict) << c.query.toStdString();
    EXPECT_EQ(SearchRepository::buildBroadMatchExpression(c.query), c.broad) << c.query.toStdString();
  }
}

TEST(SearchText, TitleScoreIsTheWordsShareOfTheNamePlusAPhraseBonus) {
  struct Case {
    QString name;
    L words;
    double score;
  };
  const QList<Case> cases = {
      {u"Annual report 2023.pdf"_qs, L{"annual", "report"}, 12.0 / 16 + 0.5},
      {u"report ANNUAL.pdf"_qs, L{"annual", "report"}, 1.0},  // every word, not as a phrase
      {u"Annual reports.pdf"_qs, L{"annual", "report"}, 0.0},  // a word only inside a name word
      {u"Annual.pdf"_qs, L{"annual", "report"}, 0.0},
      {u"Annual report.pdf"_qs, L{}, 0.0},
      {u".profile"_qs, L{"profile"}, 1.5},                // a leading dot is no extension
      {u"archive.tar.gz"_qs, L{"tar"}, 3.0 / 10 + 0.5},   // only the last extension goes
      {u"Ærø guide.txt"_qs, L{"aero"}, 4.0 / 9 + 0.5},
      {u"---.pdf"_qs, L{"pdf"}, 0.0},                      // no name words
      {u"Report report.pdf"_qs, L{"report"}, 6.0 / 12 + 0.5},  // a repeated name word counts twice
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(SearchRepository::titleMatchScore(c.name, c.words), c.score) << c.name.toStdString();
}

TEST(SearchText, LocatorNamesThePagesAfterTheExtension) {
  auto hit = [](std::optional<qint64> from, std::optional<qint64> to, const char* ext) {
    SearchHit h;
    h.ext = QString::fromLatin1(ext);
    h.pageFrom = from;
    h.pageTo = to;
    return h;
  };
  EXPECT_EQ(hit(12, 13, "pdf").locator(), u"pdf · p.12–13"_qs);
  EXPECT_EQ(hit(4, 4, "pdf").locator(), u"pdf · p.4"_qs);
  EXPECT_EQ(hit(4, std::nullopt, "pdf").locator(), u"pdf · p.4"_qs);
  EXPECT_EQ(hit(std::nullopt, std::nullopt, "txt").locator(), u"txt"_qs);
}

TEST(SearchText, OcrFlagsFollowTheSource) {
  FileGroup group;
  SearchHit text;
  text.source = u"text"_qs;
  SearchHit ocr;
  ocr.source = u"ocr"_qs;
  group.hits = {text};
  EXPECT_FALSE(group.hasOcr());
  group.hits.append(ocr);
  EXPECT_TRUE(group.hasOcr());
  EXPECT_TRUE(ocr.isOcr());
}

FileGroup group(qint64 id, bool fromKeyword, double titleScore) {
  FileGroup g;
  g.fileId = id;
  g.fromKeyword = fromKeyword;
  g.titleScore = titleScore;
  return g;
}

TEST(SearchText, FusionAddsReciprocalRanksOfKeywordTitleAndMeaningLists) {
  // Keyword list: 1, 2, 3. Title list: 2 (1.25, held to 1), 4 (0.6), 3 (0.4).
  // Meaning list: 99 (no group), 4, 1. Files 5 and 6 are in no list.
  const QList<FileGroup> groups = {group(1, true, 0), group(2, true, 1.25), group(3, true, 0.4),
                                   group(4, false, 0.6), group(5, false, 0), group(6, false, 0)};
  const double score1 = 1.0 / 61 + 1.0 / 63;
  const double score2 = 1.0 / 62 + 1.0 / 61;
  const double score3 = 1.0 / 63 + 0.4 / 63;
  const double score4 = 0.6 / 62 + 1.0 / 62;
  ASSERT_GT(score2, score1);
  ASSERT_GT(score1, score4);
  ASSERT_GT(score4, score3);

  QList<qint64> order;
  for (const FileGroup& g : SearchRepository::fuseRankings(groups, {99, 4, 1})) order << g.fileId;
  EXPECT_EQ(order, (QList<qint64>{2, 1, 4, 3, 5, 6}));

  // Without the meaning list: 3 (1/63 + 0.4/63) passes 1 (1/61), and 4 keeps
  // only its title rank.
  order.clear();
  for (const FileGroup& g : SearchRepository::fuseRankings(groups, {})) order << g.fileId;
  EXPECT_EQ(order, (QList<qint64>{2, 3, 1, 4, 5, 6}));

  // A file listed twice by meaning gains once, at its first place: 8 has
  // 1/62, not 1/62 + 1/64, and stays behind 7's 1/61.
  order.clear();
  for (const FileGroup& g : SearchRepository::fuseRankings({group(8, false, 0), group(7, false, 0)}, {7, 8, 9, 8}))
    order << g.fileId;
  EXPECT_EQ(order, (QList<qint64>{7, 8}));
}

}  // namespace
}  // namespace cartolan
