// Folding for the index and for comparisons, stop words, the reference ratio
// and find-in-text with its offsets back into the unfolded text.
#include "data/text_folding.h"

#include "value_printers.h"

#include <gtest/gtest.h>

namespace cartolan {
namespace {

struct FoldCase {
  QString text;
  QString index;
  QString compare;
};

TEST(TextFolding, FoldsForIndexAndForCompare) {
  const QList<FoldCase> cases = {
      {u"Ærø Æble"_qs, u"aero aeble"_qs, u"aero aeble"_qs},
      {u"Straße"_qs, u"strasse"_qs, u"strasse"_qs},
      // The index leaves ó to the full-text tokenizer; compare strips it.
      {u"Þórr"_qs, u"thórr"_qs, u"thorr"_qs},
      {u"Łódź"_qs, u"łódź"_qs, u"łodz"_qs},
      {u"Ålborg ÅÅ"_qs, u"aalborg aaaa"_qs, u"aalborg aaaa"_qs},
      {u"Œuvre œ Đakovo đ ð Ð"_qs, u"oeuvre oe dakovo d d d"_qs, u"oeuvre oe dakovo d d d"_qs},
      {u"Øresund"_qs, u"oresund"_qs, u"oresund"_qs},
      // Upper-case marked letters are lowered first, then lose their marks.
      {u"ŽŠČ ÉÀÑ Ÿ"_qs, u"žšč éàñ ÿ"_qs, u"zsc ean y"_qs},
      // Beyond U+FFFF: lower-cased as one character (Deseret), left whole (emoji).
      {u"\U00010400😀"_qs, u"\U00010428😀"_qs, u"\U00010428😀"_qs},
      {QString(), QString(), QString()},
  };
  for (const FoldCase& c : cases) {
    EXPECT_EQ(foldForIndex(c.text), c.index) << c.text.toStdString();
    EXPECT_EQ(foldForCompare(c.text), c.compare) << c.text.toStdString();
  }
}

TEST(TextFolding, CompareFoldsEveryMarkedLetterOfItsTable) {
  const QString marked =
      u"àáâãäçèéêëìíîïñòóôõöùúûüýÿāăąćĉċčďēĕėęěĝğġģĥĩīĭįĵķĺļľńņňōŏőŕŗřśŝşšţťũūŭůűųŵŷźżž"_qs;
  const QString base =
      u"aaaaaceeeeiiiinooooouuuuyyaaaccccdeeeeegggghiiiijklllnnnooorrrssssttuuuuuuwyzzz"_qs;
  ASSERT_EQ(marked.size(), 79);
  EXPECT_EQ(foldForCompare(marked), base);
  // Outside the table marks stay.
  EXPECT_EQ(foldForCompare(u"ł ő ǎ ș"_qs), u"ł o ǎ ș"_qs);
}

TEST(TextFolding, ContentTermsDropStopWordsUnlessNothingIsLeft) {
  using L = QStringList;
  EXPECT_EQ(contentTerms(L{"the", "of"}), (L{"the", "of"}));
  EXPECT_EQ(contentTerms(L{"hvad", "er", "kunst"}), L{"kunst"});
  EXPECT_EQ(contentTerms(L{"b", "the", "a2", "and", "c"}), (L{"b", "a2", "c"}));
  // Only the folded spelling is a stop word.
  EXPECT_EQ(contentTerms(L{u"på"_qs, "kunst"}), (L{u"på"_qs, "kunst"}));
  EXPECT_EQ(contentTerms(L{foldForIndex(u"På"_qs), "kunst"}), L{"kunst"});
  EXPECT_EQ(contentTerms(L{"The", "kunst"}), (L{"The", "kunst"}));
  EXPECT_EQ(contentTerms(L{}), L{});

  const L stopWords = {
      "a", "an", "and", "are", "as", "at", "be", "been", "but", "by", "can", "did", "do", "does",
      "for", "from", "had", "has", "have", "how", "i", "if", "in", "is", "it", "its", "me", "my",
      "of", "on", "or", "should", "so", "than", "that", "the", "their", "them", "then", "they",
      "this", "to", "was", "we", "were", "what", "when", "where", "which", "who", "why", "will",
      "with", "would", "you", "your", "af", "alle", "de", "den", "der", "det", "du", "en", "er",
      "et", "fra", "har", "han", "hun", "hvad", "hvem", "hvor", "hvordan", "hvorfor", "jeg",
      "kan", "med", "mig", "min", "og", "om", "paa", "skal", "som", "til", "var", "vaere", "vi"};
  ASSERT_EQ(stopWords.size(), 89);
  for (const QString& word : stopWords) {
    EXPECT_EQ(contentTerms(L{word, "kunst"}), L{"kunst"}) << word.toStdString();
  }
}

TEST(TextFolding, ReferenceRatio) {
  const QList<std::pair<QString, double>> cases = {
      {QString(), 1.0},
      {u" \t\n  "_qs, 1.0},
      {u"ibid. p. 23 xiv"_qs, 1.0},
      {u"see page 12"_qs, 1.0 / 3.0},
      {u"v"_qs, 0.0},  // a single letter is no roman numeral
      {u"iv"_qs, 1.0},
      {u"IV. XLII, mcmxcix"_qs, 1.0},
      {u"ivx ll vv iiii"_qs, 0.0},  // not in the subtractive form
      {u"1 12, 123; 1234: 12345"_qs, 0.8},
      {u"pp. ff. Ibid op. cit cit. No. vol. VOL."_qs, 1.0},
      {u"p ibid.. 12.5"_qs, 0.0},
      {u"\u0663\u0664"_qs, 0.0},  // Arabic-Indic digits are not page numbers
      {u"12\u00a0ibid.\u2003word"_qs, 2.0 / 3.0},  // non-breaking and em spaces split too
  };
  for (const auto& [text, ratio] : cases) {
    EXPECT_DOUBLE_EQ(referenceRatio(text), ratio) << text.toStdString();
  }
}

struct FindCase {
  QString text;
  QString needle;
  QList<FoundRange> ranges;
};

TEST(FindInText, FindAllMapsMatchesToUnfoldedOffsets) {
  const QList<FindCase> cases = {
      {u"Æble"_qs, u"ae"_qs, {{0, 1}}},
      {u"Ålborg"_qs, u"aa"_qs, {{0, 1}}},
      {u"Straße"_qs, u"strasse"_qs, {{0, 6}}},
      {u"straße"_qs, u"STRASSE"_qs, {{0, 6}}},
      {u"Þórr"_qs, u"thor"_qs, {{0, 3}}},
      {u"Łódź"_qs, u"lodz"_qs, {}},
      {u"Łódź"_qs, u"łodz"_qs, {{0, 4}}},
      // A match beginning or ending inside a letter folded to two units takes the whole letter.
      {u"Æble"_qs, u"e"_qs, {{0, 1}, {3, 4}}},
      {u"Æble"_qs, u"eb"_qs, {{0, 2}}},
      {u"aaaa"_qs, u"aa"_qs, {{0, 2}, {2, 4}}},
      {u"aaa"_qs, u"aa"_qs, {{0, 2}}},
      {u"Æble"_qs, u"  ble \t"_qs, {{1, 4}}},
      // Characters above U+FFFF count two units, before and inside a match.
      {u"😀ab"_qs, u"ab"_qs, {{2, 4}}},
      {u"x😀b😀"_qs, u"😀"_qs, {{1, 3}, {4, 6}}},
      {u"\U00010400é"_qs, u"\U00010428e"_qs, {{0, 3}}},
      // A lone surrogate is a character of its own and never breaks the walk.
      {QString(QChar(0xD800)) + u"a"_qs, u"a"_qs, {{1, 2}}},
      {u"abc"_qs, u"   "_qs, {}},
      {u"abc"_qs, QString(), {}},
      {QString(), u"a"_qs, {}},
  };
  for (const FindCase& c : cases) {
    EXPECT_EQ(findAll(c.text, c.needle), c.ranges)
        << "'" << c.needle.toStdString() << "' in '" << c.text.toStdString() << "'";
  }
}

TEST(FindInText, FoldForFindKeepsAnOriginPerFoldedUnit) {
  const FoldedText folded = foldForFind(u"Æb😀É"_qs);
  EXPECT_EQ(folded.text, u"aeb😀e"_qs);
  EXPECT_EQ(folded.starts, (QList<qsizetype>{0, 0, 1, 2, 2, 4}));
  EXPECT_EQ(folded.ends, (QList<qsizetype>{1, 1, 2, 4, 4, 5}));
}

TEST(FindInText, FindAcrossOrdersHitsByBlockThenPosition) {
  const QStringList blocks = {u"Æble og æble"_qs, QString(), u"ingen"_qs, u"aeble"_qs};
  const QList<FindHit> hits = findAcross(blocks, u"ÆBLE"_qs);
  EXPECT_EQ(hits, (QList<FindHit>{{0, {0, 4}}, {0, {8, 12}}, {3, {0, 5}}}));
  EXPECT_TRUE(findAcross(blocks, u" "_qs).isEmpty());
  EXPECT_EQ(hits.last().toString(), u"FindHit(3, FoundRange(0, 5))"_qs);
  EXPECT_EQ((FoundRange{2, 7}).toString(), u"FoundRange(2, 7)"_qs);
}

}  // namespace
}  // namespace cartolan
