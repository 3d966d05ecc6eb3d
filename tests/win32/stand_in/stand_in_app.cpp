// cartolan.exe for the checks: the real entry and host window around a
// stand-in for the application. As the PDF worker it copies its standard
// input to its standard output and ends; otherwise its content is a plain
// child window, and it writes the arguments it received (each followed by a
// NUL byte) to the file named by CARTOLAN_STAND_IN_ARGUMENTS. With
// CARTOLAN_STAND_IN_FAIL set its content cannot be made.
#include <windows.h>

#include <string>
#include <thread>

#include "runner/win32/engine_window.h"
#include "runner/win32/program_entry.h"

namespace cartolan {

namespace {

std::wstring environmentValue(const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 2);
  if (length == 0 || length >= MAX_PATH * 2) return {};
  return std::wstring(value, length);
}

// Reads standard input to its end, then writes all of it to standard output,
// then closes the window, which ends the message loop.
void echoThenClose(HWND host) {
  std::string input;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof(buffer), &got, nullptr) && got > 0)
    input.append(buffer, got);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t written = 0;
  while (written < input.size()) {
    DWORD wrote = 0;
    if (!WriteFile(output, input.data() + written, static_cast<DWORD>(input.size() - written), &wrote, nullptr)) break;
    written += wrote;
  }
  FlushFileBuffers(output);
  PostMessageW(host, WM_CLOSE, 0, 0);
}

void writeArguments(const std::wstring& path, const std::vector<std::string>& arguments) {
  std::string bytes;
  for (const std::string& argument : arguments) {
    bytes += argument;
    bytes += '\0';
  }
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  CloseHandle(file);
}

class StandInApp : public AppPart {
 public:
  HWND start(HWND host, int width, int height, const std::vector<std::string>& arguments, bool worker) override {
    if (!environmentValue(L"CARTOLAN_STAND_IN_FAIL").empty()) return nullptr;
    if (worker) {
      std::thread(echoThenClose, host).detach();
    } else if (const std::wstring path = environmentValue(L"CARTOLAN_STAND_IN_ARGUMENTS"); !path.empty()) {
      writeArguments(path, arguments);
    }
    return makePlainContent(host, width, height);
  }
};

}  // namespace

AppPart& programAppPart() {
  static StandInApp app;
  return app;
}

}  // namespace cartolan
