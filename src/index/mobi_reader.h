// MOBI e-books: the Palm database container, PalmDOC-compressed text records,
// and the title and author from the MOBI header. Every read is bounds-checked:
// a damaged book gives none or the text up to the damage, never a read past
// the end of the file.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

#include "index/extracted_document.h"

namespace cartolan {

// None for anything but an unencrypted MOBI book without compression or with
// PalmDOC compression, and for a book whose text is empty.
std::optional<ExtractedDocument> extractMobi(const QByteArray& bytes);

// How many bytes at the end of a text record are trailing entries, given the
// extra record data flags of the MOBI header; at most the record's length.
qsizetype mobiTrailingSize(QByteArrayView record, quint16 flags);

// Undoes PalmDOC compression of one record and appends the result to `out`,
// at most `maxBytes` of it when not negative. A back-reference that is cut off
// or points before the record's own output stops the record; what was
// produced so far is kept.
void palmDocDecompress(QByteArrayView record, QByteArray& out, qsizetype maxBytes = -1);

}  // namespace cartolan
