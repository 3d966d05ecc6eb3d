// The wide-character graphical entry of the Windows program. What the system
// passes to it is not used: the arguments are read again from the process's
// command line, and the window decides its own first show.
#include <windows.h>

#include "runner/win32/program_entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return cartolan::runProgram(cartolan::programAppPart()); }
