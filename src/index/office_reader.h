// Text, title and author of office and e-book files, read from the whole file
// in memory. Every reader is pure and synchronous and never throws: a file it
// cannot read gives none, and the caller treats the file as having no text.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "index/extracted_document.h"

namespace cartolan {

// True for the lower-case extensions handled here: epub, docx, rtf, odt, odp,
// odg, ods, pptx, xlsx and mobi.
bool canExtract(const QString& ext);

// Dispatches on the exact extension to the reader of that format (EPUB, RTF and
// MOBI have their own files); any other extension gives none.
std::optional<ExtractedDocument> extractByExtension(const QByteArray& bytes, const QString& ext);

std::optional<ExtractedDocument> extractDocx(const QByteArray& bytes);
std::optional<ExtractedDocument> extractPptx(const QByteArray& bytes);
std::optional<ExtractedDocument> extractXlsx(const QByteArray& bytes);
// For "odt", "odp", "odg" (prose) and "ods" (spreadsheet).
std::optional<ExtractedDocument> extractOpenDocument(const QByteArray& bytes, const QString& ext);

// Text cells taken from one spreadsheet, over all its sheets.
inline constexpr int kSpreadsheetCellBudget = 20000;

// The document, or none when it holds neither text nor title nor author.
std::optional<ExtractedDocument> documentOrNone(QString text, DocumentMetadata metadata);

}  // namespace cartolan
