// Merging the two ranked lists and gathering the online items into numbered
// citation groups, with the service's answer relabelled to match.
#include "search/citation_groups.h"

#include <gtest/gtest.h>

#include <QSet>

#include "search/rank_fusion.h"
#include "search/retrieved_results.h"
#include "search/search_printers.h"

namespace cartolan {
namespace {

// Follows search results from two ranked lists to the labels a reader sees in an answer. The
// fusion tests compare merged order through textsOf(), while the citation tests build small works
// with item(), group them with grouped() and read the labels back. Most of the relabelling rests
// on one sample of four items in which the first, second and fourth are one work, giving the
// labels 1a, 1b, 2 and 1c. GrowingRelabel is held to the result of relabelCitations() on the same
// text, so a change to one has to be matched in the other.
QStringList textsOf(const QList<RankedRef>& refs) {
  QStringList texts;
  for (const RankedRef& ref : refs) texts << ref.text();
  return texts;
}

TEST(RankFusionTest, AlternatesLocalFirstThenTheLongerListsRest) {
  struct Case {
    int local;
    int online;
    QStringList merged;
  };
  // fuseByRank() needs only the two lengths. For 3 local and 1 online, the online list runs out
  // after the first pair, so local[1] and local[2] follow directly; two empty lists merge to an
  // empty one.
  const QList<Case> cases = {
      {2, 3, {"local[0]", "vantorel[0]", "local[1]", "vantorel[1]", "vantorel[2]"}},
      {3, 1, {"local[0]", "vantorel[0]", "local[1]", "local[2]"}},
      {0, 2, {"vantorel[0]", "vantorel[1]"}},
      {0, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(textsOf(fuseByRank(c.local, c.online)), c.merged) << c.local << ' ' << c.online;

  const QList<RankedRef> merged = fuseByRank(2, 3);
  // Compares neighbours with LE and not LT, since entries of equal rank in the two lists may tie.
  for (qsizetype i = 1; i < merged.size(); ++i) EXPECT_LE(merged[i].score(), merged[i - 1].score());
  // The value fits reciprocal rank fusion, 1 / (60 + rank), with ranks counted from 1.
  EXPECT_DOUBLE_EQ(merged.first().score(), 1.0 / 61);
}

TEST(RankFusionTest, RefsAreEqualByOriginAndIndexAndHashAlike) {
  const RankedRef a{SourceOrigin::vantorel, 3};
  EXPECT_EQ(a, (RankedRef{SourceOrigin::vantorel, 3}));
  EXPECT_NE(a, (RankedRef{SourceOrigin::local, 3}));
  EXPECT_NE(a, (RankedRef{SourceOrigin::vantorel, 4}));
  // Equal refs must hash alike, or the QSet below could keep both copies of vantorel[3].
  EXPECT_EQ(qHash(a), qHash(RankedRef{SourceOrigin::vantorel, 3}));
  const QSet<RankedRef> rows{a, {SourceOrigin::local, 3}, {SourceOrigin::vantorel, 3}};
  // Three refs go in and two stay, because the last repeats the first.
  EXPECT_EQ(rows.size(), 2);
  EXPECT_EQ(a.text(), "vantorel[3]");
}

// Derives authors from the author and translators from the title, so each text field of "T" by "X"
// has a value of its own. An empty author still counts as present here; only nullopt leaves
// authors unset.
RetrievedItem item(const QString& title, std::optional<QString> author, std::optional<int> year = std::nullopt) {
  RetrievedItem made;
  made.title = title;
  made.author = std::move(author);
  made.authors = made.author ? std::optional<QString>(*made.author + " et al.") : std::nullopt;
  made.translators = title == "T" ? std::optional<QString>("Tr") : std::nullopt;
  made.year = year;
  return made;
}

// The accessors go in by position, and those for author, authors and translators return the same
// type, so swapping them would still compile. The distinct values from item() make such a swap
// show in the group checks.
GroupedSources<RetrievedItem> grouped(const QList<RetrievedItem>& items) {
  return groupSources<RetrievedItem>(
      items, [](const RetrievedItem& i) { return i.title; }, [](const RetrievedItem& i) { return i.author; },
      [](const RetrievedItem& i) { return i.authors; }, [](const RetrievedItem& i) { return i.translators; },
      [](const RetrievedItem& i) { return i.year; });
}

// Asks for positions 1 to count; a position without a label shows as "-" and keeps its place in
// the list.
QStringList labelsOf(const GroupedSources<RetrievedItem>& sources, int count) {
  QStringList labels;
  for (int n = 1; n <= count; ++n) labels << sources.labelOf(n).value_or("-");
  return labels;
}

TEST(CitationGroupsTest, ItemsOfOneWorkShareANumberedGroupWithLetteredLabels) {
  // A (T, X), B (T, X), C (U, no author), D (T, X).
  const QList<RetrievedItem> items = {item("T", "X", 1990), item("T", "X", 2001), item("U", std::nullopt),
                                      item("T", "X")};
  const GroupedSources<RetrievedItem> sources = grouped(items);
  // Groups are numbered by first appearance. D joins group 1 although C stands between, and the
  // differing years of A and B do not split the work.
  ASSERT_EQ(sources.groups.size(), 2);
  const SourceGroup<RetrievedItem>& first = sources.groups[0];
  EXPECT_EQ(first.number, 1);
  EXPECT_EQ(first.title, "T");
  EXPECT_EQ(first.author, "X");
  EXPECT_EQ(first.authors, "X et al.");
  EXPECT_EQ(first.translators, "Tr");
  EXPECT_EQ(first.year, 1990);  // the first item's
  ASSERT_EQ(first.passages.size(), 3);
  // A passage's index is the item's place in the input counted from 0, whereas labelOf() below
  // counts positions from 1: D has index 3 and is position 4.
  EXPECT_EQ(first.passages[2].index, 3);
  EXPECT_EQ(first.passages[2].item, items[3]);
  const SourceGroup<RetrievedItem>& second = sources.groups[1];
  EXPECT_EQ(second.number, 2);
  EXPECT_EQ(second.author, std::nullopt);
  EXPECT_EQ(second.translators, std::nullopt);
  ASSERT_EQ(second.passages.size(), 1);
  EXPECT_EQ(second.passages[0].index, 2);

  // Letters follow the order inside a group, so D, its third passage, is 1c. C is alone in its
  // group and gets the bare number.
  EXPECT_EQ(labelsOf(sources, 4), (QStringList{"1a", "1b", "2", "1c"}));
  EXPECT_EQ(sources.labelOf(0), std::nullopt);
  EXPECT_EQ(sources.labelOf(5), std::nullopt);

  // The result is an index into groups, one less than the group's printed number.
  EXPECT_EQ(sources.groupOfLabel("1b"), 0);
  EXPECT_EQ(sources.groupOfLabel("2"), 1);
  EXPECT_EQ(sources.groupOfLabel("7"), std::nullopt);
  EXPECT_EQ(sources.groupOfLabel("1"), std::nullopt);  // group 1 has lettered labels only
}

TEST(CitationGroupsTest, TheAuthorSeparatesWorksOfOneTitle) {
  const auto byAuthor = grouped({item("T", "X"), item("T", "Y")});
  EXPECT_EQ(byAuthor.groups.size(), 2);
  EXPECT_EQ(labelsOf(byAuthor, 2), (QStringList{"1", "2"}));

  const auto noAuthor = grouped({item("T", std::nullopt), item("T", std::nullopt)});
  EXPECT_EQ(noAuthor.groups.size(), 1);
  EXPECT_EQ(labelsOf(noAuthor, 2), (QStringList{"1a", "1b"}));

  // An absent author and an empty one are the same key.
  EXPECT_EQ(grouped({item("T", std::nullopt), item("T", QString())}).groups.size(), 1);
  // No items give no groups, not one empty group.
  EXPECT_TRUE(grouped({}).groups.isEmpty());
}

TEST(CitationGroupsTest, AnswerCitationsByPositionBecomeLabels) {
  const auto sources =
      grouped({item("T", "X"), item("T", "X"), item("U", std::nullopt), item("T", "X")});
  struct Case {
    QString answer;
    QString relabelled;
  };
  // In the first case [3] is U and becomes [2], while [1] and [4] become [1a] and [1c]. Numbers
  // outside 1 to 4 stay as written, and leading zeros do not matter: [003] is position 3.
  const QList<Case> cases = {
      {"Ships [3] sail [1][4].", "Ships [2] sail [1a][1c]."},
      {"No such item [9], none [0], [5].", "No such item [9], none [0], [5]."},
      {"Padded [003] is three, [1000] is not a citation.", "Padded [2] is three, [1000] is not a citation."},
      // Digits of other scripts are not citation numbers.
      {QString::fromUtf8("Arabic-Indic [\u0663] and fullwidth [\uff13]."),
       QString::fromUtf8("Arabic-Indic [\u0663] and fullwidth [\uff13].")},
      {"Brackets [ 3 ], [3b], [x] stay.", "Brackets [ 3 ], [3b], [x] stay."},
      {"", ""},
  };
  // The new [2] must not be read as a position again, or it would turn into [1b].
  for (const Case& c : cases) EXPECT_EQ(relabelCitations(c.answer, sources), c.relabelled);
}

// A growing answer relabelled piece by piece reads as the whole relabelled at
// once, wherever a piece ends (inside a citation, after "[1" of "[1000]"), and
// the part it relabelled before is not read again.
TEST(CitationGroupsTest, AGrowingAnswerRelabelsAsTheWholeAndOnlyWhatItAdded) {
  const auto sources = grouped({item("T", "X"), item("T", "X"), item("U", std::nullopt), item("T", "X")});
  const QString whole = QStringLiteral(
      "Ships [3] sail [1][4]. Padded [003], [1000] and [10000] are not all citations; [ 3 ], [3b], [x], [[2]] "
      "and [9] stay as they are, [1");
  GrowingRelabel growing;
  // Runs from the empty text to the whole, one character more each time, on a single object that
  // carries its state along. ASSERT stops at the first mismatch, since later reads build on that
  // state.
  for (qsizetype n = 0; n <= whole.size(); ++n) {
    const QString text = whole.left(n);
    ASSERT_EQ(growing.read(text, sources.labels), relabelCitations(text, sources)) << text.toStdString();
  }
  // Pieces of several characters, as tokens come.
  GrowingRelabel tokens;
  // Steps of three let one piece bring in a complete citation or the end of one and the start of
  // the next, which single characters cannot.
  for (qsizetype n = 0; n <= whole.size(); n += 3) {
    const QString text = whole.left(n);
    ASSERT_EQ(tokens.read(text, sources.labels), relabelCitations(text, sources)) << text.toStdString();
  }

  // Another text, or other labels: relabelled whole.
  const auto fewer = grouped({item("T", "X"), item("U", std::nullopt)});
  // The text is unchanged but the labels are not, so nothing relabelled earlier may be reused: [3]
  // was [2] before and now has no item, so it stays [3].
  EXPECT_EQ(growing.read(whole, fewer.labels), relabelCitations(whole, fewer));
  // Here [2] is U, whose label is also 2, so the text comes out as it went in.
  EXPECT_EQ(growing.read(QStringLiteral("Other [2]."), fewer.labels), QStringLiteral("Other [2]."));
  // Text and labels change together, and [4] has a label again.
  EXPECT_EQ(growing.read(QStringLiteral("Ships [4]"), sources.labels), QStringLiteral("Ships [1c]"));

  // A long answer read again as it stood comes back as the very string it
  // gave, not relabelled anew.
  const QString longer = whole.left(40).repeated(5000) + QStringLiteral(" end");
  GrowingRelabel reader;
  const QString once = reader.read(longer, sources.labels);
  EXPECT_EQ(once, relabelCitations(longer, sources));
  // Compares buffer addresses, because equal contents would also pass after a full second
  // relabelling. QString shares its data on copy and constData() does not detach, so the addresses
  // match only if the kept string is returned.
  EXPECT_EQ(reader.read(longer, sources.labels).constData(), once.constData());
}

}  // namespace
}  // namespace cartolan
