#include "win32_support.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace cartolan::testing {

ProcessResult runProcess(const std::wstring& commandLine, const std::wstring& extraEnvironment) {
  ProcessResult result{0xFFFFFFFF, {}};
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

  std::vector<wchar_t> environment;
  if (!extraEnvironment.empty()) {
    wchar_t* own = GetEnvironmentStringsW();
    const wchar_t* end = own;
    while (*end) end += wcslen(end) + 1;
    environment.assign(static_cast<const wchar_t*>(own), end);
    FreeEnvironmentStringsW(own);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    environment.push_back(L'\0');
    environment.push_back(L'\0');
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring mutableLine = commandLine;
  const BOOL started = CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_UNICODE_ENVIRONMENT, environment.empty() ? nullptr : environment.data(),
                                      nullptr, &startup, &process);
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return result;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) result.output.append(buffer, got);
  CloseHandle(readEnd);
  if (WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &result.exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

ProcessResult reg(const std::wstring& arguments) { return runProcess(L"reg.exe " + arguments); }

std::optional<std::map<std::string, long long>> registryDwords(const std::wstring& key) {
  const ProcessResult query = reg(L"query \"HKCU\\" + key + L"\"");
  if (query.exitCode != 0) return std::nullopt;
  // Lines such as "    Width    REG_DWORD    0x2bc".
  std::map<std::string, long long> values;
  std::istringstream lines(query.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, type, value;
    if (words >> name >> type >> value && type == "REG_DWORD") values[name] = std::strtoll(value.c_str(), nullptr, 0);
  }
  return values;
}

void setRegistryDword(const std::wstring& key, const std::wstring& name, long long value) {
  reg(L"add \"HKCU\\" + key + L"\" /v " + name + L" /t REG_DWORD /d " + std::to_wstring(value) + L" /f");
}

void deleteRegistryValue(const std::wstring& key, const std::wstring& name) {
  reg(L"delete \"HKCU\\" + key + L"\" /v " + name + L" /f");
}

void deleteRegistryKey(const std::wstring& key) { reg(L"delete \"HKCU\\" + key + L"\" /f"); }

namespace {

void dispatchWaiting() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

bool pumpUntil(const std::function<bool()>& done) {
  const ULONGLONG deadline = GetTickCount64() + 20000;
  while (!done()) {
    if (GetTickCount64() > deadline) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    dispatchWaiting();
  }
  return true;
}

void pumpFor(int ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  while (GetTickCount64() < until) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    dispatchWaiting();
  }
}

std::wstring selfPath() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, length);
}

}  // namespace cartolan::testing
