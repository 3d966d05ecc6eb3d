// Which files the library reads and how their formats are told apart: the
// extension of a file name, the family of formats it belongs to (for the format
// mark on thumbnails and rows), whether its pages can be drawn as images, and
// which of several same-named files in different formats is preferred.
// Pure functions, safe from any thread.
#pragma once

#include <QString>

namespace cartolan {

enum class FormatFamily { prose, ebook, presentation, spreadsheet, drawing, plain, image, unknown };

// "FormatFamily." and the value's name, e.g. "FormatFamily.prose".
QString toString(FormatFamily family);

// The lower-cased text after the last "." of a file name; empty when the name
// has no dot or ends with one. ".txt" gives "txt".
QString extensionOf(const QString& name);

// The family of an extension, compared in lower case; unknown for anything unlisted.
FormatFamily formatFamily(const QString& extension);

// True when the extension is one of the indexable ones (documents and pictures):
// only such files are taken into the library. Exact: pass a lower-case extension.
bool isIndexable(const QString& extension);

// True for the picture extensions tiff, tif, png, jpg, jpeg, heic. Exact: pass a
// lower-case extension, as extensionOf gives it.
bool isImage(const QString& extension);

// True for "pdf" and the picture extensions: the files whose pages can be drawn
// as images (previews, thumbnails, recognition). Exact, like isImage.
bool canRenderPages(const QString& extension);

// The preference among copies of one document in several formats, lower first:
// pdf 0, epub 1, ... txt 11; then the pictures tiff 12 to heic 17; 999 otherwise.
int formatRank(const QString& extension);

}  // namespace cartolan
