/*
 * Runs child processes over pipes and builds the registry helpers on top of them: each registry
 * call starts reg.exe through runProcess, and registryDwords parses what it prints. A ChildProcess
 * owns its process handle and its two pipe ends; the caller writes, closes the input, reads the
 * output to its end and then waits, in that order. Apart from these, the pump functions dispatch
 * the calling thread's messages, so windows created on that thread keep working while a test
 * waits.
 */
#include "win32_support.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace cartolan::testing {

// On any failure m_process stays null, which is how started reports it.
ChildProcess::ChildProcess(const std::wstring& commandLine, const std::wstring& extraEnvironment) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE childInput = nullptr;
  HANDLE childOutput = nullptr;
  if (!CreatePipe(&childInput, &m_input, &inherit, 0)) return;
  if (!CreatePipe(&m_output, &childOutput, &inherit, 0)) {
    CloseHandle(childInput);
    CloseHandle(m_input);
    m_input = nullptr;
    return;
  }
  // The pipes are created inheritable for the child's sake, but this process's ends must not be
  // passed on: a child holding the write end of its own input would never see that input end.
  SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);

  std::vector<wchar_t> environment;
  if (!extraEnvironment.empty()) {
    wchar_t* own = GetEnvironmentStringsW();
    // The environment block is a run of NUL-ended strings closed by an empty one. The loop stops
    // on that closing NUL, which is left out so that the extra entries can follow.
    const wchar_t* end = own;
    while (*end) end += wcslen(end) + 1;
    environment.assign(static_cast<const wchar_t*>(own), end);
    FreeEnvironmentStringsW(own);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // The first NUL ends the last entry and the second closes the block.
    environment.push_back(L'\0');
    environment.push_back(L'\0');
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::wstring mutableLine = commandLine;
  if (CreateProcessW(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     environment.empty() ? nullptr : environment.data(), nullptr, &startup, &process)) {
    CloseHandle(process.hThread);
    m_process = process.hProcess;
    m_id = process.dwProcessId;
  }
  // The child has its own copies by now. If this process kept the write end of the output,
  // readAllOutput would never reach the end.
  CloseHandle(childInput);
  CloseHandle(childOutput);
}

ChildProcess::~ChildProcess() {
  // Closed first, so that a child waiting for input sees its end.
  closeInput();
  if (m_process) {
    if (running()) {
      TerminateProcess(m_process, 99);
      WaitForSingleObject(m_process, 10000);
    }
    CloseHandle(m_process);
  }
  if (m_output) CloseHandle(m_output);
}

// Goes on after partial writes. Once the input is closed, only an empty string succeeds.
bool ChildProcess::write(const std::string& bytes) {
  std::size_t written = 0;
  while (m_input && written < bytes.size()) {
    DWORD wrote = 0;
    if (!WriteFile(m_input, bytes.data() + written, static_cast<DWORD>(bytes.size() - written), &wrote, nullptr))
      return false;
    written += wrote;
  }
  return written == bytes.size();
}

// Clearing the handle makes a second call, such as the destructor's, harmless.
void ChildProcess::closeInput() {
  if (m_input) CloseHandle(m_input);
  m_input = nullptr;
}

std::string ChildProcess::readAllOutput() {
  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (m_output && ReadFile(m_output, buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
  return output;
}

DWORD ChildProcess::wait() {
  DWORD code = 0xFFFFFFFF;
  if (m_process && WaitForSingleObject(m_process, 120000) == WAIT_OBJECT_0) GetExitCodeProcess(m_process, &code);
  return code;
}

// A wait of 0 ms returns at once, and a timeout means that the process has not ended.
bool ChildProcess::running() const { return m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT; }

HWND hostWindowOf(DWORD processId) {
  struct Search {
    DWORD id;
    HWND found;
  } search{processId, nullptr};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64];
        // Both the owner and the class must match, since a process can have other top-level
        // windows. Returning FALSE then stops the enumeration at the first match.
        if (owner == search->id && GetClassNameW(window, name, 64) && std::wstring(name) == L"HOST_WIN32_WINDOW") {
          search->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::wstring selfFolder() {
  const std::wstring path = selfPath();
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The input is closed at once, so a child that reads it does not hang. The output is read before
// the wait, because a child blocked on a full pipe would never end.
ProcessResult runProcess(const std::wstring& commandLine, const std::wstring& extraEnvironment) {
  ChildProcess child(commandLine, extraEnvironment);
  child.closeInput();
  if (!child.started()) return ProcessResult{0xFFFFFFFF, {}};
  ProcessResult result;
  result.output = child.readAllOutput();
  result.exitCode = child.wait();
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
    // Lines with fewer than three words, such as the key's path, are passed over. Base 0 lets
    // strtoll accept the 0x prefix, so 0x2bc becomes 700.
    if (words >> name >> type >> value && type == "REG_DWORD") values[name] = std::strtoll(value.c_str(), nullptr, 0);
  }
  return values;
}

// The name is not quoted, so it must not contain spaces. /f overwrites an existing value without
// asking, and a missing key is created.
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
    // Wakes for a message or after 50 ms, so a condition that brings no message here, such as
    // another process's window appearing, is still tested regularly.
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
