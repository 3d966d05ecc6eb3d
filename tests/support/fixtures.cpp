/*
 * Produces PDFs, pictures and script output for tests, mostly by running a child process and
 * waiting for it. The PDF and picture makers hand their arguments to the fixture tool through one
 * shared runner, and turn a non-zero exit code into a recorded test failure plus a false result.
 * Python scripts use the same runner, but their exit code goes back to the caller unjudged. Dense
 * PDFs are instead assembled in memory as numbered PDF objects.
 */
#include "support/fixtures.h"

#include <QFile>
#include <QList>
#include <algorithm>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include "support/pdf_file.h"

namespace cartolan::test {
namespace {

// Returns the child's exit code, or -1 when it could not start or crashed. A failed start replaces
// the text in `errors`, while a child that ran has its standard error appended.
int runTool(const QString& program, const QStringList& args, QString* errors) {
  QProcess p;
  // The helpers only write test files and exit; their leak check adds nothing
  // and its stop-the-world tracer can crash when a helper's threads are still
  // winding down, failing a test that did nothing wrong.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  // Options are separated by colons and a later one wins, so the caller's settings stay:
  // "halt_on_error=0" becomes "halt_on_error=0:detect_leaks=0".
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForStarted(10000)) {
    if (errors) *errors = QStringLiteral("could not start ") + program;
    return -1;
  }
  // A child that reads standard input now meets its end instead of waiting for data.
  p.closeWriteChannel();
  p.waitForFinished(120000);
  if (errors) *errors += QString::fromUtf8(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

bool makePdf(const QString& path, const QStringList& pages) {
  QString err;
  int rc = runTool(QStringLiteral(CARTOLAN_FIXTURE_TOOL), QStringList{"pdf", path} + pages, &err);
  EXPECT_EQ(rc, 0) << err.toStdString();
  return rc == 0;
}

QByteArray densePdf(const QList<int>& charsPerPage, const QString& first, const QString& last) {
  constexpr int kLine = 80;
  const qsizetype pages = charsPerPage.size();
  // Objects: 1 catalogue, 2 page tree, 3 font, then a page and its contents each.
  QList<QByteArray> objects;
  objects.append("<< /Type /Catalog /Pages 2 0 R >>");
  QByteArray kids;
  // Page i is object 4 + 2i and its contents 5 + 2i, so two pages give kids 4 and 6 with contents
  // 5 and 7. The append order below must match these numbers.
  for (qsizetype i = 0; i < pages; ++i) kids += QByteArray::number(4 + 2 * i) + " 0 R ";
  objects.append("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
  objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (qsizetype i = 0; i < pages; ++i) {
    // Each line with its line end (two characters) counts kLine + 2.
    const int lines = std::max(1, charsPerPage[i] / (kLine + 2));
    // The lines share 800 points of height: 16400 characters make 200 lines, 4 points apart and at
    // size 4. At least one line is kept, so this never divides by zero.
    const double leading = 800.0 / lines;
    const double size = std::min(10.0, leading);
    QByteArray content = "BT /F1 " + QByteArray::number(size, 'f', 3) + " Tf " + QByteArray::number(leading, 'f', 4) +
                         " TL 20 820 Td\n";
    // A fixed seed per page gives the same bytes on every run, yet different text on each page.
    quint32 state = 12345 + quint32(i);
    for (int line = 0; line < lines; ++line) {
      QByteArray text;
      if (i == 0 && line == 0) text = first.toLatin1() + ' ';
      static const char* const kWords[] = {
          "the",     "harbour", "master",  "kept",   "a",       "careful", "record",  "of",      "every",
          "ship",    "that",    "came",    "into",   "port",    "during",  "winter",  "and",     "each",
          "cargo",   "was",     "weighed", "before", "it",      "left",    "quay",    "with",    "its",
          "papers",  "signed",  "by",      "two",    "clerks",  "who",     "checked", "ledger",  "against",
          "manifest", "tide",   "tables",  "for",    "morning", "crew",    "lists",   "were",    "filed"};
      while (text.size() < kLine) {
        state = state * 1103515245u + 12345u;
        text += kWords[(state >> 16) % (sizeof(kWords) / sizeof(kWords[0]))];
        text += ' ';
      }
      text.truncate(kLine);
      // The last word replaces the line's tail, keeping it at 80 characters: for "harbour", 72 + 1
      // + 7.
      if (i == pages - 1 && line == lines - 1) text = text.left(kLine - last.size() - 1) + ' ' + last.toLatin1();
      content += "(" + text + ") Tj T*\n";
    }
    content += "ET\n";
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >>"
                   " /Contents " +
                   QByteArray::number(5 + 2 * i) + " 0 R >>");
    objects.append("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  return pdfOfObjects(objects);
}

bool makeScannedPdf(const QString& path, const QStringList& pages) {
  QString err;
  int rc = runTool(QStringLiteral(CARTOLAN_FIXTURE_TOOL), QStringList{"scanpdf", path} + pages, &err);
  EXPECT_EQ(rc, 0) << err.toStdString();
  return rc == 0;
}

bool makeTextImage(const QString& path, int width, int height, const QString& text) {
  QString err;
  int rc = runTool(QStringLiteral(CARTOLAN_FIXTURE_TOOL),
                   {"image", path, QString::number(width), QString::number(height), text}, &err);
  EXPECT_EQ(rc, 0) << err.toStdString();
  return rc == 0;
}

// Width and height are those of the upright picture: 600 × 400 is stored as 400 × 600 pixels.
bool makeTextPhoto(const QString& path, int width, int height, const QString& text) {
  QString err;
  int rc = runTool(QStringLiteral(CARTOLAN_FIXTURE_TOOL),
                   {"photo", path, QString::number(width), QString::number(height), text}, &err);
  EXPECT_EQ(rc, 0) << err.toStdString();
  return rc == 0;
}

int runPython(const QString& script, const QStringList& args, QString* errors) {
  QString python = qEnvironmentVariable("CARTOLAN_PYTHON", QStringLiteral("/usr/bin/python3"));
  return runTool(python, QStringList{script} + args, errors);
}

// A missing file and an empty one give the same result.
QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace cartolan::test
