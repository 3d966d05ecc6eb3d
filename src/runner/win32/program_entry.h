// The start of the Windows program: its arguments as UTF-8, the console, COM,
// the host window at its placement and the message loop. The application that
// runs in the window (the screens, or a stand-in in the checks) is an AppPart.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace cartolan {

// The application inside the host window.
class AppPart {
 public:
  virtual ~AppPart() = default;
  // Starts the application with the argument list, unchanged, and makes the
  // host's content window as a child of host at the client size; null when it
  // cannot be made (the program then exits with code 1). In worker mode the
  // window is never shown and the application ends the process itself.
  virtual HWND start(HWND host, int width, int height, const std::vector<std::string>& arguments,
                     bool worker) = 0;
};

// The application of this executable, defined by the program that links the
// host (its wWinMain runs it).
AppPart& programAppPart();

// One argument as UTF-8: at most its first 32,767 UTF-16 units, converted
// with invalid characters refused. Null, empty or not valid UTF-16 (an
// unpaired surrogate) gives "".
std::string toUtf8(const wchar_t* argument);

// The process's arguments after the program path, split by the system's rule
// (CommandLineToArgvW) and each converted by toUtf8, in order; empty when the
// command line cannot be split.
std::vector<std::string> argumentsAsUtf8();

// Opens a console of the program's own and points standard output and error
// at it; for a start under a debugger with no console to attach to.
void openDebugConsole();

// The whole start, in order: arguments, the worker flag, the console (never
// for a worker), COM, the placement (a worker always takes the default),
// the window titled "Cartolan", its placement, and the message loop. Gives 0
// when the loop ends, 1 when the window or its content cannot be made.
int runProgram(AppPart& app);

}  // namespace cartolan
