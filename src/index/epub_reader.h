// EPUB e-books: the chapters in reading order, with the package's title and author.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "index/extracted_document.h"

namespace cartolan {

// None when the archive, its container, its package document or all of its
// text and metadata are missing; missing or unreadable chapters are passed over.
std::optional<ExtractedDocument> extractEpub(const QByteArray& bytes);

// The member path of `href` relative to the package's folder `base` (empty, or
// ending in "/"). "." and ".." are applied; a leading "/" means the archive's
// top. Percent escapes and "#" fragments are left as written.
QString resolveEpubPath(const QString& base, const QString& href);

}  // namespace cartolan
