// The cartolan program. With --pdf-worker among its arguments it serves PDF
// requests on standard input and output with no window and no display;
// otherwise it opens the main window.
#include <string>
#include <vector>

#include "app.h"
#include "runner/program_arguments.h"

int main(int argc, char** argv) {
  // Every argument but the program path, as the Windows entry point sees them.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (cartolan::selectsWorkerMode(arguments)) return cartolan::runWorker(argc, argv);
  return cartolan::runApp(argc, argv);
}
