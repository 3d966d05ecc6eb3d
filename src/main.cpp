// The cartolan program. With --pdf-worker among its arguments it serves PDF
// requests on standard input and output with no window and no display;
// otherwise it opens the main window.
#include <QCoreApplication>
#include <QFile>
#include <cstring>

#include "app.h"

namespace {

bool isWorkerMode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--pdf-worker") == 0) return true;
  return false;
}

int runPdfWorker(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Until the worker loop serves requests, it drains its input and ends cleanly.
  QFile in;
  if (!in.open(stdin, QIODevice::ReadOnly)) return 0;
  while (!in.atEnd()) {
    if (in.read(64 * 1024).isEmpty() && !in.waitForReadyRead(-1)) break;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (isWorkerMode(argc, argv)) return runPdfWorker(argc, argv);
  return cartolan::runApp(argc, argv);
}
