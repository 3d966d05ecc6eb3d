// The short name of the folder a file lies in, shown under its row.
#pragma once

#include <QString>
#include <optional>

namespace cartolan {

// From a file's path relative to its granted folder ("/" between pieces):
// none for a file at the top of the grant (or an empty path); the folder
// pieces joined by "/" when there are one or two ("a", "a/b"); else "…/"
// (one ellipsis character) and the last two ("a/b/c/d/f.pdf" gives "…/c/d").
// Empty pieces are skipped ("a//b/f.pdf" gives "a/b").
std::optional<QString> folderLabel(const QString& relativePath);

}  // namespace cartolan
