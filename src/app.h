// Start-up of the program: the PDF worker, or the application object and the
// main window.
#pragma once

#include <functional>

#include "runner/library_claim.h"
#include "ui/shell/cartolan_app.h"

namespace cartolan {

// Serves PDF requests on standard input and output until it closes, with a
// core application only (no display is needed); returns the exit code.
int runWorker(int argc, char** argv);

// What the windowed program sets once its application object exists: its
// names and version, the theme and the licence entries.
void prepareApplication();

// The program's own parts of the app: the standard window placement and the
// program's screens; the rest is left to the app's defaults.
CartolanAppParts programParts();

// Runs the windowed program until its main window closes; returns the exit
// code. When another program runs on the same library, brings that program's
// window to the front instead and returns at once, the library untouched;
// when that program is closing, waits for it to let the library go (saying
// so on standard error) and then opens the library itself.
// Once the library is closed, work still running beside the window gets a
// moment to end (finishBlockingWork); past it the process ends at once.
int runApp(int argc, char** argv);

// runApp's part once the application object exists (prepareApplication
// done): the program's life on the library of `parts`. A logout, a shutdown,
// `kill` or Ctrl+C (SIGTERM, SIGHUP, SIGINT) closes it as its window's close
// does. `started`, when set, is given the app once its window is shown.
// Where the library's lock is weaker than it should be, or missing, the log
// says so once, and so does File handling. `locks`: the system's unless a
// test gives others.
int runProgram(CartolanAppParts parts, const std::function<void(CartolanApp&)>& started = {},
               LibraryClaim::Locks locks = {});

}  // namespace cartolan
