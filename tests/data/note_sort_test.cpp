// The orders of the notes list: by edit time, and by a text key with empty
// keys last in both directions and ties newest first.
#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include "data/note_sort.h"

namespace cartolan {
namespace {

// A note known by its id, with its words as the key and its edit time.
Note note(qint64 id, const QString& words, qint64 updatedAt) {
  Note n;
  n.id = id;
  n.text = words;
  n.updatedAt = updatedAt;
  return n;
}

QList<qint64> idsOf(const QList<Note>& notes) {
  QList<qint64> ids;
  for (const Note& n : notes) ids << n.id;
  return ids;
}

QString wordsOf(const Note& n) { return n.text; }

TEST(SortNotes, ByEditTimeNewestFirstTiesByHighestIdAndAscendingIsTheExactReverse) {
  const QList<Note> notes = {note(1, {}, 100), note(2, {}, 300), note(3, {}, 200), note(4, {}, 300), note(5, {}, 100)};
  EXPECT_EQ(idsOf(sortNotes(notes, NoteSort::edited, true, wordsOf)), (QList<qint64>{4, 2, 3, 5, 1}));
  EXPECT_EQ(idsOf(sortNotes(notes, NoteSort::edited, false, wordsOf)), (QList<qint64>{1, 5, 3, 2, 4}));
}

TEST(SortNotes, ByKeyPutsEmptyKeysLastInBothDirectionsAndTiesNewestFirst) {
  const QList<Note> notes = {
      note(1, QStringLiteral("apple"), 10),   note(2, QString(), 50),  // blank, newer
      note(3, QStringLiteral("  Zebra "), 20), note(4, QStringLiteral(" \n\t"), 60),  // blank, newest
      note(5, QStringLiteral("mango"), 30),   note(6, QStringLiteral("MANGO"), 40),   // same key, 6 newer
      note(7, QStringLiteral("Mango"), 40),   // same key and time as 6: higher id first
      note(8, QString(), 50),                 // blank, same time as 2: higher id first
  };
  const QList<Note> before = notes;
  EXPECT_EQ(idsOf(sortNotes(notes, NoteSort::title, true, wordsOf)), (QList<qint64>{3, 7, 6, 5, 1, 4, 8, 2}));
  EXPECT_EQ(idsOf(sortNotes(notes, NoteSort::title, false, wordsOf)), (QList<qint64>{1, 7, 6, 5, 3, 4, 8, 2}));
  EXPECT_EQ(idsOf(sortNotes(notes, NoteSort::document, false, wordsOf)), (QList<qint64>{1, 7, 6, 5, 3, 4, 8, 2}));
  EXPECT_EQ(notes, before);  // the input is left as it was
}

TEST(SortNotes, ComparesLowerCasedKeysByUtf16CodeUnitsNotByLocale) {
  // Code units: "b" < "z" < "é" (U+00E9) < a character beyond the BMP (a
  // surrogate pair, D83D DE00) < "Ａ" (U+FF21, lower-cased to U+FF41). By code
  // points the last two would swap, and a collation would put "é" by "e".
  const QList<Note> notes = {
      note(1, QStringLiteral("\uFF21"), 1),
      note(2, QStringLiteral("\U0001F600 smile"), 1),
      note(3, QStringLiteral("\u00e9t\u00e9"), 1),
      note(4, QStringLiteral("Zinc"), 1),
      note(5, QStringLiteral("B"), 1),
  };
  EXPECT_EQ(idsOf(sortNotes(notes, NoteSort::title, false, wordsOf)), (QList<qint64>{5, 4, 3, 2, 1}));
  EXPECT_EQ(idsOf(sortNotes(notes, NoteSort::title, true, wordsOf)), (QList<qint64>{1, 2, 3, 4, 5}));
}

TEST(SortNotes, WorksOutEachKeyOncePerNote) {
  QList<Note> notes;
  for (int i = 0; i < 40; ++i) notes << note(i + 1, QString::number(i % 7), i);
  int calls = 0;
  const QList<Note> sorted = sortNotes(notes, NoteSort::document, true, [&](const Note& n) {
    ++calls;
    return n.text;
  });
  EXPECT_EQ(calls, 40);
  EXPECT_EQ(sorted.size(), 40);
}

TEST(NoteSort, NamesAndLabels) {
  const struct {
    NoteSort sort;
    const char* name;
    const char* descending;
    const char* ascending;
  } cases[] = {
      {NoteSort::edited, "edited", "Edited · newest", "Edited · oldest"},
      {NoteSort::title, "title", "Title · Z to A", "Title · A to Z"},
      {NoteSort::document, "document", "Document · Z to A", "Document · A to Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nameOf(c.sort), QString::fromUtf8(c.name));
    EXPECT_EQ(labelOf(c.sort, true), QString::fromUtf8(c.descending));
    EXPECT_EQ(labelOf(c.sort, false), QString::fromUtf8(c.ascending));
  }
}

}  // namespace
}  // namespace cartolan
