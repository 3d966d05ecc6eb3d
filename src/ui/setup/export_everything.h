// The Markdown export of everything the user wrote and kept: the save dialog
// asks where, the text of exportMarkdown is written there as UTF-8, and a
// snack bar says how it went.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace cartolan {

class CartolanDatabase;

// Asks where to save a file suggested under a name; gives the chosen path, or
// none when the user cancels.
using AskWhereToSave = std::function<QCoro::Task<std::optional<QString>>(QWidget* parent, QString suggestedName)>;

// The system's save dialog over `parent`, with only the suggested name (no
// start folder, no type filter, its own button texts).
QCoro::Task<std::optional<QString>> askWhereToSave(QWidget* parent, QString suggestedName);

// Writes `text` as UTF-8 to `path` through a temporary file that replaces it
// only once complete, so a failed write leaves a file already there as it
// was. A failure ends in UserError with the file system's reason.
void writeTextFile(const QString& path, const QString& text);

// Asks where to save "cartolan-notes-and-saved-items.md" and writes the export
// there, replacing a file of that name. Shows "Saved to <path>", or "The
// export could not be written: <error>" when the dialog, the database or the
// file system failed, in the snack bar of `context`'s window (found before
// the dialog opens; without one both outcomes are silent). A cancelled dialog
// ends it silently. Never fails.
QCoro::Task<> exportEverything(QWidget* context, CartolanDatabase& database, AskWhereToSave ask = askWhereToSave);

}  // namespace cartolan
