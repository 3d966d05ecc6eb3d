// Helpers that make real fixture files for tests: PDFs and pictures through a
// small GUI tool run as a child process, and files made by /usr/bin/python3.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace cartolan::test {

// Writes a PDF with one page per entry of `pages`, each holding that text. An
// entry beginning "[picture]" becomes a scanned page: the rest of its text
// drawn as an image, with no text layer; text after "[layer]" in such an entry
// is not drawn visibly but becomes the page's text layer.
// Fails the current test (and returns false) when the tool fails.
bool makePdf(const QString& path, const QStringList& pages);

// A PDF whose page i holds about `charsPerPage[i]` characters of text (lines
// of 80 ASCII characters in the standard Helvetica font, set small enough to
// fit), beginning with the word `first` and ending with the word `last`;
// the line ends the PDF engine adds between lines count too. Made directly,
// without the fixture tool, so that dense pages cost nothing to draw.
QByteArray densePdf(const QList<int>& charsPerPage, const QString& first, const QString& last);

// Writes a PDF without a text layer: each page is a picture of its entry's
// text, legible for OCR, as a scanner would make it.
bool makeScannedPdf(const QString& path, const QStringList& pages);

// Writes a picture (format from the suffix) of the given size with `text`
// drawn large in black on white, legible for OCR.
bool makeTextImage(const QString& path, int width, int height, const QString& text);

// Writes a HEIC photo that shows a width × height picture like makeTextImage's,
// stored as a phone stores a picture taken upright: its pixels turned a quarter,
// with the rotation that shows them upright recorded in the file.
bool makeTextPhoto(const QString& path, int width, int height, const QString& text);

// Runs a Python script with /usr/bin/python3 (or CARTOLAN_PYTHON); returns its
// exit code, with standard error appended to `errors` when given.
int runPython(const QString& script, const QStringList& args, QString* errors = nullptr);

// Reads a whole file; empty when it cannot be read.
QByteArray readFile(const QString& path);

}  // namespace cartolan::test
