// The garbage test and the removal of scanning services' accuracy notices.
#include "index/text_quality.h"

#include <gtest/gtest.h>

#include <QPdfDocument>
#include <QStringList>
#include <QTemporaryDir>

#include "support/fixtures.h"

namespace cartolan {
namespace {

const char kEnglish[] =
    "The harbour master kept a careful record of every ship that entered the bay during the winter. "
    "His notes describe the weather, the cargo and the names of the crews, and they were later given to "
    "the town library, where they can still be read by anyone who asks. Some of the entries are short, "
    "but others run for several pages and tell of storms that kept the fishing boats at home for weeks. "
    "When the ice came, the ships would wait outside the harbour until the channel was cleared, and the "
    "master would write about the men who worked through the night to open it.";
const char kGerman[] =
    "Der Hafenmeister führte ein sorgfältiges Verzeichnis über jedes Schiff, das im Winter in die Bucht "
    "einlief. Seine Notizen beschreiben das Wetter, die Ladung und die Namen der Mannschaften, und sie "
    "wurden später der Stadtbibliothek übergeben, wo sie noch heute von jedem gelesen werden können, der "
    "danach fragt. Manche Einträge sind kurz, andere aber umfassen mehrere Seiten und erzählen von Stürmen, "
    "die die Fischerboote wochenlang im Hafen hielten. Wenn das Eis kam, warteten die Schiffe vor dem "
    "Hafen, bis die Fahrrinne frei war.";
const char kFrench[] =
    "Le capitaine du port tenait un registre soigneux de chaque navire qui entrait dans la baie pendant "
    "l'hiver. Ses notes décrivent le temps, la cargaison et les noms des équipages, et elles furent plus "
    "tard confiées à la bibliothèque de la ville, où elles peuvent encore être lues par tous ceux qui le "
    "demandent. Certaines entrées sont courtes, mais d'autres couvrent plusieurs pages et parlent des "
    "tempêtes qui retenaient les bateaux de pêche au port pendant des semaines. Quand la glace arrivait, "
    "les navires attendaient devant le port que le chenal soit dégagé.";

// Words of consonant clusters, from a fixed generator so the test is repeatable.
QString consonantClusters(int count) {
  const QString consonants = QStringLiteral("bcdfghjklmnpqrstvwxz");
  quint32 state = 12345;
  QStringList words;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const int length = 3 + int((state >> 16) % 5);
    QString word;
    for (int j = 0; j < length; ++j) {
      state = state * 1103515245u + 12345u;
      word.append(consonants[int((state >> 16) % consonants.size())]);
    }
    words.append(word);
  }
  return words.join(u' ');
}

// 64 different three-letter words of the form consonant, "a", consonant; none is
// a function word or a common trigram.
QStringList nonsenseWords() {
  const QString consonants = QStringLiteral("bkzxqjfv");
  QStringList words;
  for (QChar first : consonants)
    for (QChar last : consonants) words.append(QString(first) + u'a' + last);
  return words;
}

QString withExtra(const QStringList& base, const QString& word, int times) {
  QStringList words = base;
  for (int i = 0; i < times; ++i) words.append(word);
  return words.join(u' ');
}

TEST(AssessExtractedText, Verdicts) {
  const QString fffd(1, QChar(0xFFFD));
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one code point, two units
  QStringList fiftyNineNonsense = nonsenseWords().mid(0, 59);
  const QString cyrillic = [] {
    const QString letters = QString::fromUtf8("бвгджзклмнпрстфхцчшщ");
    QStringList words;
    for (int i = 0; i < 80; ++i)
      words.append(QString(letters[i % 20]) + letters[(i * 7 + 3) % 20] + letters[(i * 3 + 11) % 20]);
    return words.join(u' ');
  }();

  const struct {
    const char* name;
    QString text;
    bool garbled;
  } cases[] = {
      {"empty", QString(), false},
      {"199 replacement characters", fffd.repeated(199), false},
      {"200 visible, 50 replacement", fffd.repeated(50) + QString(150, u'x'), true},
      {"200 visible, 49 replacement", fffd.repeated(49) + QString(151, u'x'), false},
      {"surrogate pairs count once", fffd.repeated(50) + emoji.repeated(150), true},
      {"English prose", QString::fromUtf8(kEnglish), false},
      {"German prose", QString::fromUtf8(kGerman), false},
      {"French prose", QString::fromUtf8(kFrench), false},
      {"consonant clusters", consonantClusters(80), true},
      {"Cyrillic without common trigrams", cyrillic, false},
      {"59 distinct nonsense words", fiftyNineNonsense.join(u' '), false},
      {"60 nonsense words, 24 distinct", withExtra(nonsenseWords().mid(0, 24), QStringLiteral("bab"), 36), false},
      {"64 nonsense words and one common trigram", withExtra(nonsenseWords(), QStringLiteral("ing"), 1), true},
      {"trigram share between 0.03 and 0.1, no word without vowels",
       withExtra(nonsenseWords(), QStringLiteral("ing"), 5), false},
      {"trigram share between 0.03 and 0.1, words without vowels",
       withExtra(nonsenseWords(), QStringLiteral("ing"), 5) + QStringLiteral(" xq").repeated(5), true},
      {"function-word share below 0.03", withExtra(nonsenseWords(), QStringLiteral("and"), 1), true},
      {"function-word share at 0.03", withExtra(nonsenseWords(), QStringLiteral("and"), 2), false},
      {"upper case is folded before the lists", withExtra(nonsenseWords(), QStringLiteral("AND"), 2), false},
  };
  for (const auto& c : cases) EXPECT_EQ(assessExtractedText(c.text).garbled, c.garbled) << c.name;
}

// The text layer as QtPdf gives it back, from PDFs made by the fixture tool.
TEST(AssessExtractedText, JudgesRealPdfTextLayers) {
  QTemporaryDir dir;
  const QString path = dir.filePath("pages.pdf");
  ASSERT_TRUE(test::makePdf(path, {QString::fromUtf8(kEnglish), consonantClusters(120)}));
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(path), QPdfDocument::Error::None);
  const QString prose = pdf.getAllText(0).text();
  const QString clusters = pdf.getAllText(1).text();
  ASSERT_TRUE(prose.contains(QStringLiteral("harbour")));
  EXPECT_FALSE(assessExtractedText(prose).garbled);
  EXPECT_TRUE(assessExtractedText(clusters).garbled);
}

TEST(StripScanBoilerplate, RemovesTheNoticeAndNothingElse) {
  const struct {
    const char* name;
    QString text;
    QString expected;
  } cases[] = {
      {"between two sentences",
       QStringLiteral("The ship sailed. The text on this page is estimated to be only 87.45 % accurate The crew slept."),
       QStringLiteral("The ship sailed. The crew slept.")},
      {"in capitals",
       QStringLiteral("The ship sailed. THE TEXT ON THIS PAGE IS ESTIMATED TO BE ONLY 87.45 % ACCURATE The crew slept."),
       QStringLiteral("The ship sailed. The crew slept.")},
      {"across line breaks, without spaces",
       QStringLiteral("Before.\nThe text on this page is estimated to be only\n12%\naccurate\nAfter."),
       QStringLiteral("Before.\n \nAfter.")},
      {"runs far from the notice collapse too, line breaks stay",
       QStringLiteral("A  \t B\n\nThe text on this page is estimated to be only 3% accurate"),
       QStringLiteral("A B\n\n ")},
      {"without the notice runs stay", QStringLiteral("Columns  \tkept\n\n  as   they are"),
       QStringLiteral("Columns  \tkept\n\n  as   they are")},
      {"a notice without a figure is not the notice",
       QStringLiteral("The text on this page is estimated to be only % accurate  here"),
       QStringLiteral("The text on this page is estimated to be only % accurate  here")},
      {"several notices", QStringLiteral("a The text on this page is estimated to be only 1% accurate b "
                                         "the text on this page is estimated to be only 2.5% accurate c"),
       QStringLiteral("a b c")},
  };
  for (const auto& c : cases) EXPECT_EQ(stripScanBoilerplate(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace cartolan
