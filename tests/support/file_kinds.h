// A small library of one file of each kind the file parts tell apart: a
// two-page text PDF, a DOCX, a PNG and a file of a type no family knows, all
// real files in a LibraryFixture's granted folder. Header-only, for the ui
// tests and the screen states.
#pragma once

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <stdexcept>

#include "support/fixtures.h"
#include "support/library_fixture.h"

namespace cartolan::test {

// The PNG's colours: the picture is this red with a dark band, so a test can
// tell its cover from a white page's.
inline constexpr QRgb kPictureRed = 0xFFC0392B;

struct FileKinds {
  qint64 pdf = 0;      // "Harbour plans.pdf", two pages of text
  qint64 docx = 0;     // "Quarterly report.docx"
  qint64 png = 0;      // "Chart.png", red
  qint64 unknown = 0;  // "notes.xyz"
};

// Replaces the bytes of a fixture file on disk and its size in the row.
inline void replaceFileBytes(LibraryFixture& library, qint64 fileId, const QByteArray& bytes) {
  QFile file(library.pathOf(fileId));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write a fixture file");
  file.close();
  library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", qint64(bytes.size()), fileId);
}

inline QByteArray redPicturePng(int width = 240, int height = 160) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor::fromRgba(kPictureRed));
  QPainter painter(&image);
  painter.fillRect(QRect(0, height * 2 / 3, width, height / 3), QColor(60, 20, 20));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "png");
  return bytes;
}

// Adds the four files (their names and page counts in the rows as above).
inline FileKinds addFileKinds(LibraryFixture& library) {
  FileKinds kinds;
  kinds.pdf = library.addFile({.name = QStringLiteral("Harbour plans.pdf"), .pages = 2});
  const QString pdfPath = library.pathOf(kinds.pdf);
  if (!makePdf(pdfPath, {QStringLiteral("The harbour plans, first page."), QStringLiteral("The second page.")}))
    throw std::runtime_error("cannot make the PDF");
  {
    QFile made(pdfPath);
    made.open(QIODevice::ReadOnly);
    library.db().execute("UPDATE file SET size_bytes = ? WHERE id = ?", qint64(made.size()), kinds.pdf);
  }
  kinds.docx = library.addFile({.name = QStringLiteral("Quarterly report.docx"), .pages = 1});
  QFile docx(QStringLiteral(CARTOLAN_TEST_SOURCE_DIR "/fixtures/office/harbour.docx"));
  if (!docx.open(QIODevice::ReadOnly)) throw std::runtime_error("no DOCX fixture");
  replaceFileBytes(library, kinds.docx, docx.readAll());
  kinds.png = library.addFile({.name = QStringLiteral("Chart.png"), .pages = 1});
  replaceFileBytes(library, kinds.png, redPicturePng());
  kinds.unknown = library.addFile({.name = QStringLiteral("notes.xyz"), .state = IndexState::skipped});
  return kinds;
}

}  // namespace cartolan::test
