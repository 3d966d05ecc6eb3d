// The orders of the notes list: by the time a note was last edited, by its
// words, or by what it is written on. The sort memory keeps a choice by its
// name.
#pragma once

#include <QList>
#include <QString>
#include <array>
#include <functional>

#include "data/note_repository.h"

namespace cartolan {

enum class NoteSort { edited, title, document };

// Every order, in the order the sort menu lists them.
inline constexpr std::array<NoteSort, 3> kNoteSorts{NoteSort::edited, NoteSort::title, NoteSort::document};

// The value's own name ("edited", "title", "document"): its remembered form.
QString nameOf(NoteSort sort);
// What the sort menu shows: "Edited · newest" / "Edited · oldest", "Title ·
// Z to A" / "Title · A to Z", "Document · Z to A" / "Document · A to Z".
QString labelOf(NoteSort sort, bool descending);

// The notes in a new list, in the order asked for; the input stays as it is.
//
// edited: newest first and, among equal times, highest id first; ascending is
// the exact reverse. title and document: by key(note), trimmed and lower-cased
// once per note, compared by UTF-16 code units in the direction asked for;
// notes with an empty key come after all others in both directions. Equal keys
// (empty ones too) keep the newest first, then the highest id, whatever the
// direction.
QList<Note> sortNotes(const QList<Note>& notes, NoteSort sort, bool descending,
                      const std::function<QString(const Note&)>& key);

}  // namespace cartolan
