// The cartolan program. With --pdf-worker among its arguments it serves PDF
// requests on standard input and output with no window and no display;
// otherwise it opens the main window.
#include <QCoreApplication>
#include <qcorotask.h>
#include <string>
#include <vector>

#include "app.h"
#include "index/pdf_worker_loop.h"
#include "runner/program_arguments.h"

namespace {

// Only a core application: the worker must start where no display exists, and
// nothing but the PDF protocol runs in this process.
int runWorker(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoro::waitFor(cartolan::runPdfWorker());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Every argument but the program path, as the Windows entry point sees them.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (cartolan::selectsWorkerMode(arguments)) return runWorker(argc, argv);
  return cartolan::runApp(argc, argv);
}
