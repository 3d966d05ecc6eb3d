// Writing a new note on a file (from the file detail screen, the reader with
// the page in view, or the search screen) or on a category: the note editor
// opens empty, and a note that holds at least one visible character is
// stored.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "data/note_repository.h"

class QWidget;

namespace cartolan {

class CartolanDatabase;

// Opens a rich editor titled "New note" from `context` and gives its text
// when the user chose "Done" over a body with visible words; none for
// "Delete", a blank body, or an editor closed with no result.
QCoro::Task<std::optional<QString>> composeNote(QWidget* context);

// Opens a stored note in the editor (titled "Note") and stores what the user
// decided: a deleted result deletes the note, a text that differs from the
// stored one replaces it. Gives whether the editor closed with a result. The
// decision is stored even when `context` has gone while the editor was open.
QCoro::Task<bool> editStoredNote(QWidget* context, CartolanDatabase& database, Note note, bool rich);

// Gives whether a note was stored. Nothing opens when `context` is null. The
// note is stored even when `context` has gone while the editor was open: the
// database outlives the screens.
QCoro::Task<bool> writeNoteOnFile(QWidget* context, CartolanDatabase& database, qint64 fileId,
                                  std::optional<qint64> pageNo = std::nullopt);
// The same on a category. Mind the order: the id comes before the database.
QCoro::Task<bool> writeNoteOnCategory(QWidget* context, qint64 categoryId, CartolanDatabase& database);

}  // namespace cartolan
