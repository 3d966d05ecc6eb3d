// Points the process's standard error at a file while it lives, so a test can
// see what a library or the program wrote to the terminal.
#pragma once

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>

#include <unistd.h>

namespace cartolan::test {

class StandardErrorCapture {
 public:
  StandardErrorCapture() : m_file(m_folder.filePath("stderr.txt")) {
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    FILE* file = std::fopen(m_file.toLocal8Bit().constData(), "w");
    dup2(fileno(file), STDERR_FILENO);
    std::fclose(file);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Gives standard error back and returns what was written to it meanwhile.
  QString finish() {
    restore();
    QFile file(m_file);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("(unreadable)");
  }

 private:
  void restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
  }
  QTemporaryDir m_folder;
  QString m_file;
  int m_saved = -1;
};

}  // namespace cartolan::test
