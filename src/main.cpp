// The cartolan program. With --pdf-worker among its arguments it serves PDF
// requests on standard input and output with no window and no display;
// otherwise it opens the main window.
#include <QCoreApplication>
#include <cstring>
#include <qcorotask.h>

#include "app.h"
#include "index/pdf_worker_loop.h"

namespace {

bool isWorkerMode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--pdf-worker") == 0) return true;
  return false;
}

// Only a core application: the worker must start where no display exists, and
// nothing but the PDF protocol runs in this process.
int runWorker(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoro::waitFor(cartolan::runPdfWorker());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (isWorkerMode(argc, argv)) return runWorker(argc, argv);
  return cartolan::runApp(argc, argv);
}
