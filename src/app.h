// Start-up of the windowed program: the application object and the main window.
#pragma once

namespace cartolan {

// Runs the windowed program until its main window closes; returns the exit code.
int runApp(int argc, char** argv);

}  // namespace cartolan
