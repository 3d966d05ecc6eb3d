/*
 * Guesses the language of a text by counting its words in two lists of common words. With enough
 * hits, a large enough share for one language decides; otherwise a Danish letter does, and without
 * one there is no answer. The lists and the word test hold lower-case forms, so the text is
 * lowered before it is split.
 */
#include "speech/language_of.h"

#include <QSet>

namespace cartolan {

namespace {

const QSet<QString>& danishWords() {
  // The two lists share no word, so a word raises at most one count. Spellings without the Danish
  // letters ("paa" for "på") are listed as well.
  static const QSet<QString> words = {
      QStringLiteral("og"),     QStringLiteral("af"),     QStringLiteral("ikke"),  QStringLiteral("jeg"),
      QStringLiteral("hvad"),   QStringLiteral("hvordan"), QStringLiteral("hvorfor"), QStringLiteral("hvem"),
      QStringLiteral("hvor"),   QStringLiteral("skal"),   QStringLiteral("som"),   QStringLiteral("til"),
      QStringLiteral("med"),    QStringLiteral("mig"),    QStringLiteral("min"),   QStringLiteral("kan"),
      QStringLiteral("har"),    QStringLiteral("han"),    QStringLiteral("hun"),   QStringLiteral("det"),
      QStringLiteral("alle"),   QStringLiteral("fra"),    QStringLiteral("du"),    QStringLiteral("vi"),
      QStringLiteral("være"),   QStringLiteral("vaere"),  QStringLiteral("på"),    QStringLiteral("paa"),
      QStringLiteral("eller"),  QStringLiteral("men"),    QStringLiteral("ved"),   QStringLiteral("sig"),
      QStringLiteral("sin"),    QStringLiteral("deres"),  QStringLiteral("når"),   QStringLiteral("naar"),
      QStringLiteral("også"),   QStringLiteral("ogsaa"),
  };
  return words;
}

const QSet<QString>& englishWords() {
  static const QSet<QString> words = {
      QStringLiteral("the"),   QStringLiteral("and"),   QStringLiteral("of"),     QStringLiteral("is"),
      QStringLiteral("that"),  QStringLiteral("this"),  QStringLiteral("with"),   QStringLiteral("from"),
      QStringLiteral("they"),  QStringLiteral("their"), QStringLiteral("which"),  QStringLiteral("what"),
      QStringLiteral("when"),  QStringLiteral("where"), QStringLiteral("who"),    QStringLiteral("why"),
      QStringLiteral("how"),   QStringLiteral("would"), QStringLiteral("should"), QStringLiteral("have"),
      QStringLiteral("has"),   QStringLiteral("been"),  QStringLiteral("was"),    QStringLiteral("were"),
      QStringLiteral("are"),   QStringLiteral("you"),   QStringLiteral("your"),   QStringLiteral("his"),
      QStringLiteral("her"),   QStringLiteral("not"),   QStringLiteral("but"),    QStringLiteral("all"),
      QStringLiteral("one"),   QStringLiteral("there"), QStringLiteral("about"),  QStringLiteral("them"),
      QStringLiteral("then"),  QStringLiteral("than"),
  };
  return words;
}

// Expects a lowered character. The second range takes in æ, ø and å. The apostrophe keeps "don't"
// one word, which then matches neither list.
bool isWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= 0x00E0 && u <= 0x00FF) || u == u'\'';
}

}  // namespace

std::optional<QString> languageOf(const QString& text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  static const QString danishLetters = QStringLiteral("æøåÆØÅ");
  bool danishLetter = false;
  for (QChar c : text) {
    if (danishLetters.contains(c)) {
      danishLetter = true;
      break;
    }
  }

  int danish = 0;
  int english = 0;
  const QString lower = text.toLower();
  qsizetype start = -1;
  // Runs one step past the end so that a word reaching the end is closed too: for "og", i = 2
  // closes the word with mid(0, 2).
  for (qsizetype i = 0; i <= lower.size(); ++i) {
    if (i < lower.size() && isWordChar(lower[i])) {
      if (start < 0) start = i;
      continue;
    }
    if (start < 0) continue;
    const QString word = lower.mid(start, i - start);
    start = -1;
    // A repeated word counts each time: "det det det" is three hits.
    if (danishWords().contains(word)) ++danish;
    if (englishWords().contains(word)) ++english;
  }

  const int hits = danish + english;
  // Whole-number form of the 60 % test: 3 Danish and 2 English hits give 30 >= 30, Danish. With 3
  // and 3, 30 < 36 on both sides, and neither branch is taken.
  if (hits >= 3) {
    if (danish * 10 >= hits * 6) return QStringLiteral("da-DK");
    if (english * 10 >= hits * 6) return danishLetter ? QStringLiteral("da-DK") : QStringLiteral("en-US");
  }
  // Too few hits or no clear share: "smørrebrød" has no hits but is Danish by its letter, while
  // "hello" gets none.
  if (danishLetter) return QStringLiteral("da-DK");
  return std::nullopt;
}

}  // namespace cartolan
