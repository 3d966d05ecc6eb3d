// The Markdown export: everything the user wrote or kept (notes, saved answers
// and sources, the names of categories and free tags) as one text, for the
// settings screen to write to a file of the user's choosing. Reads only.
#pragma once

#include <QString>
#include <QtGlobal>

#include "data/sqlite/connection.h"

namespace cartolan {

// The file name the save dialog suggests.
inline constexpr char kMarkdownExportFileName[] = "cartolan-notes-and-saved-items.md";

// The export, dated with the current time; dates are in the local time zone
// with English month names whatever the system's language. Every query runs to
// completion first: a database error (sqlite::Error) is passed on and no
// partial text is given.
QString exportMarkdown(sqlite::Connection& db);
// The same with the export's own time given (milliseconds since the epoch).
QString exportMarkdown(sqlite::Connection& db, qint64 nowMilliseconds);

}  // namespace cartolan
