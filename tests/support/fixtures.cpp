#include "support/fixtures.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace cartolan::test {
namespace {

int runTool(const QString& program, const QStringList& args, QString* errors) {
  QProcess p;
  // The helpers only write test files and exit; their leak check adds nothing
  // and its stop-the-world tracer can crash when a helper's threads are still
  // winding down, failing a test that did nothing wrong.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
  env.insert(QStringLiteral("ASAN_OPTIONS"),
             asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForStarted(10000)) {
    if (errors) *errors = QStringLiteral("could not start ") + program;
    return -1;
  }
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

QByteArray readFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace cartolan::test
