/*
 * Runs the note editor as a coroutine and turns its result into database writes. Both functions
 * for new notes go through composeNote, which stores nothing itself, while editStoredNote writes
 * the decision on an existing note. Each database passed in must stay valid until the editor
 * closes, since it is used after the wait.
 */
#include "ui/library/note_writing.h"

#include <QPointer>
#include <QWidget>

#include "data/cartolan_database.h"
#include "data/note_repository.h"
#include "model/rich_note.h"
#include "ui/library/note_editor_screen.h"

namespace cartolan {

QCoro::Task<std::optional<QString>> composeNote(QWidget* context) {
  // No temporaries inside a co_await: GCC 12 can destroy them twice.
  const QString title = QStringLiteral("New note");
  QCoro::Task<std::optional<NoteEditorResult>> editing = editNote(context, QString(), title, true);
  const std::optional<NoteEditorResult> result = co_await std::move(editing);
  if (!result || result->deleted) co_return std::nullopt;
  const QString text = result->text.value_or(QString());
  if (RichNote::parse(text).isEmpty()) co_return std::nullopt;
  co_return text;
}

QCoro::Task<bool> editStoredNote(QWidget* context, CartolanDatabase& database, Note note, bool rich) {
  CartolanDatabase* db = &database;
  const QString title = QStringLiteral("Note");
  // `note` is a by-value parameter, so it lives in the coroutine frame and its id and old text can
  // still be used after the wait.
  QCoro::Task<std::optional<NoteEditorResult>> editing = editNote(context, note.text, title, rich);
  const std::optional<NoteEditorResult> result = co_await std::move(editing);
  if (!result) co_return false;
  NoteRepository notes(db->connection());
  if (result->deleted) notes.deleteNote(note.id);
  else if (result->text && *result->text != note.text) notes.edit(note.id, *result->text);
  // True also when the text was unchanged and nothing was written.
  co_return true;
}

QCoro::Task<bool> writeNoteOnFile(QWidget* context, CartolanDatabase& database, qint64 fileId,
                                  std::optional<qint64> pageNo) {
  if (!context) co_return false;
  const std::optional<QString> text = co_await composeNote(context);
  if (!text) co_return false;
  NoteRepository(database.connection()).onFile(fileId, *text, pageNo);
  co_return true;
}

QCoro::Task<bool> writeNoteOnCategory(QWidget* context, qint64 categoryId, CartolanDatabase& database) {
  if (!context) co_return false;
  const std::optional<QString> text = co_await composeNote(context);
  if (!text) co_return false;
  NoteRepository(database.connection()).onCategory(categoryId, *text);
  co_return true;
}

}  // namespace cartolan
