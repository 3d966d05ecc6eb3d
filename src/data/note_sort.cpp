/*
 * Turns a notes list into the order chosen in the sort menu and supplies the texts that name that
 * order. The edited order compares the notes themselves. The other two call the key function once
 * per note, sort a side table of keys and positions, and rebuild the list from those positions.
 */
#include "data/note_sort.h"

#include <algorithm>
#include <vector>

namespace cartolan {

QString nameOf(NoteSort sort) {
  switch (sort) {
    case NoteSort::edited: return QStringLiteral("edited");
    case NoteSort::title: return QStringLiteral("title");
    case NoteSort::document: return QStringLiteral("document");
  }
  return {};
}

QString labelOf(NoteSort sort, bool descending) {
  switch (sort) {
    case NoteSort::edited:
      return QStringLiteral("Edited · ") + (descending ? QStringLiteral("newest") : QStringLiteral("oldest"));
    case NoteSort::title:
      return QStringLiteral("Title · ") + (descending ? QStringLiteral("Z to A") : QStringLiteral("A to Z"));
    case NoteSort::document:
      return QStringLiteral("Document · ") + (descending ? QStringLiteral("Z to A") : QStringLiteral("A to Z"));
  }
  return {};
}

namespace {

// Newest first, then the highest id.
bool newerFirst(const Note& a, const Note& b) {
  if (a.updatedAt != b.updatedAt) return a.updatedAt > b.updatedAt;
  return a.id > b.id;
}

}  // namespace

QList<Note> sortNotes(const QList<Note>& notes, NoteSort sort, bool descending,
                      const std::function<QString(const Note&)>& key) {
  QList<Note> sorted = notes;
  if (sort == NoteSort::edited) {
    std::stable_sort(sorted.begin(), sorted.end(), newerFirst);
    // newerFirst fixes the id order too, so reversing flips both: ids 1 and 2 with equal times
    // come out 2, 1 when descending and 1, 2 when ascending.
    if (!descending) std::reverse(sorted.begin(), sorted.end());
    return sorted;
  }

  struct Keyed {
    QString key;
    qsizetype index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(size_t(notes.size()));
  for (qsizetype i = 0; i < notes.size(); ++i) keyed.push_back({key(notes[i]).trimmed().toLower(), i});
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    // Tested before the direction is looked at, which is what keeps empty keys last both ways.
    if (a.key.isEmpty() != b.key.isEmpty()) return b.key.isEmpty();
    if (a.key != b.key) return descending ? b.key < a.key : a.key < b.key;
    // The positions point into notes, which is never reordered, so they hold throughout the sort.
    return newerFirst(notes[a.index], notes[b.index]);
  });
  sorted.clear();
  for (const Keyed& k : keyed) sorted.append(notes[k.index]);
  return sorted;
}

}  // namespace cartolan
