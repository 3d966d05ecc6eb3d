/*
 * Reads the arguments once, and the worker flag taken from them steers the rest: a worker gets no
 * console, no stored placement and no applied placement. The argument list and the application
 * outlive the window, whose content callback refers to both. Once the window is made, control
 * stays in the message loop until a quit message ends it.
 */
#include "runner/win32/program_entry.h"

#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <iostream>

#include "runner/program_arguments.h"
#include "runner/win32/engine_window.h"
#include "runner/win32/placement_store.h"

namespace cartolan {

namespace {

constexpr int kLongestArgument = 32767;  // UTF-16 units

// Points a standard stream at the console device; when that fails, points its
// descriptor at standard output's.
void reopenOnConsole(FILE* stream, int descriptor) {
  FILE* reopened = nullptr;
  if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stream) != 0) _dup2(_fileno(stdout), descriptor);
}

}  // namespace

std::string toUtf8(const wchar_t* argument) {
  if (!argument) return {};
  const int units = static_cast<int>(std::min<std::size_t>(std::wcslen(argument), kLongestArgument));
  if (units == 0) return {};
  // The first call only measures. With an explicit unit count no terminator is counted: "é" is one
  // unit and gives two bytes. An unpaired surrogate makes the call return 0.
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, units, utf8.data(), bytes, nullptr, nullptr) !=
      bytes)
    return {};
  return utf8;
}

std::vector<std::string> argumentsAsUtf8() {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!split) return arguments;
  // An argument that cannot be converted still takes its place as an empty string, so later ones
  // keep their positions.
  for (int i = 1; i < count; ++i) arguments.push_back(toUtf8(split[i]));
  LocalFree(split);
  return arguments;
}

void openDebugConsole() {
  if (!AllocConsole()) return;
  // Standard output goes first, because a failed reopening of standard error copies its
  // descriptor.
  reopenOnConsole(stdout, 1);
  reopenOnConsole(stderr, 2);
  std::ios::sync_with_stdio();
}

int runProgram(AppPart& app) {
  std::vector<std::string> arguments = argumentsAsUtf8();
  const bool worker = selectsWorkerMode(arguments);
  // A worker keeps the standard streams its parent gave it: they carry the
  // worker's protocol.
  if (!worker && !AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) openDebugConsole();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  int exitCode = 0;
  {
    EngineWindow window([&app, &arguments, worker](HWND host, int width, int height) {
      return app.start(host, width, height, arguments, worker);
    });
    window.setWorker(worker);
    std::optional<SavedPlacement> placement;
    if (!worker) placement = PlacementStore::load();
    if (!placement) placement = defaultPlacement();
    if (!window.create(L"Cartolan", placement->left, placement->top, placement->width, placement->height)) {
      exitCode = 1;  // COM stays initialised on this path; the process ends anyway
    } else {
      if (!worker) window.applyPlacement(*placement);
      window.setQuitOnClose(true);
      MSG message;
      // GetMessageW gives 0 for WM_QUIT and -1 for an error, so the test is for above 0; a plain
      // truth test would keep looping on an error.
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      CoUninitialize();
    }
  }
  return exitCode;
}

}  // namespace cartolan
