// The orders a list of files can take, each tied to one column of table file,
// and the ORDER BY text of the queries that list files.
#pragma once

#include <QString>
#include <array>

namespace cartolan {

enum class FileSort { name, size, modified, pages };

// Every order, in the order the sort menu lists them.
inline constexpr std::array<FileSort, 4> kFileSorts{FileSort::name, FileSort::size, FileSort::modified, FileSort::pages};

// The value's own name ("name", "size", "modified", "pages"): its remembered form.
QString nameOf(FileSort sort);
// What the sort menu shows: "Name", "Size", "Date", "Length".
QString labelOf(FileSort sort);
// The column of table file it orders by: display_name, size_bytes, modified_at, page_count.
QString columnOf(FileSort sort);

// "f.<column> ASC" or "... DESC", then ", f.display_name" as the tie-break,
// ascending in both directions, for a query whose file table has the alias f.
// Files without a value (unread files by pages) come first ascending, as SQLite
// orders nulls lowest.
QString orderBy(FileSort sort, bool descending);

}  // namespace cartolan
