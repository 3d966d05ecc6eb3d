// Helpers of the Win32 checks: the registry through the system's own reg
// tool (so the checks do not read back through the code they check), child
// processes, and turning the message loop until something has happened.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace cartolan::testing {

// What a child process wrote on standard output, and its exit code.
struct ProcessResult {
  DWORD exitCode = 0;
  std::string output;
};

// A child process started with an exact command line (the first word is the
// program), its standard input and output on pipes of this process.
class ChildProcess {
 public:
  // extraEnvironment: "NAME=value" entries separated by NUL characters, added
  // to this process's own environment.
  explicit ChildProcess(const std::wstring& commandLine, const std::wstring& extraEnvironment = {});
  ~ChildProcess();  // ends the child when it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_process != nullptr; }
  DWORD id() const { return m_id; }
  // Writes to the child's standard input; closeInput ends it.
  bool write(const std::string& bytes);
  void closeInput();
  // Reads the child's standard output to its end.
  std::string readAllOutput();
  // The exit code once the child has ended, within 120 s; 0xFFFFFFFF when it
  // did not end.
  DWORD wait();
  bool running() const;

 private:
  HANDLE m_process = nullptr;
  DWORD m_id = 0;
  HANDLE m_input = nullptr;
  HANDLE m_output = nullptr;
};

// The visible or hidden HOST_WIN32_WINDOW of the process, if it has one.
HWND hostWindowOf(DWORD processId);

// The folder of this check program, with a trailing backslash.
std::wstring selfFolder();

// Runs commandLine exactly as given (the first word is the program) with
// extraEnvironment added to this process's own, waits at most 120 s, and
// gives its exit code and standard output; exit code 0xFFFFFFFF when it could
// not be started or did not end.
ProcessResult runProcess(const std::wstring& commandLine, const std::wstring& extraEnvironment = {});

// `reg ARGUMENTS`, as `wine reg ARGUMENTS` would run it.
ProcessResult reg(const std::wstring& arguments);

// The DWORD values under HKEY_CURRENT_USER\key by name, as `reg query` lists
// them; none when the key does not exist.
std::optional<std::map<std::string, long long>> registryDwords(const std::wstring& key);

// Sets or deletes one DWORD value under HKEY_CURRENT_USER\key.
void setRegistryDword(const std::wstring& key, const std::wstring& name, long long value);
void deleteRegistryValue(const std::wstring& key, const std::wstring& name);
void deleteRegistryKey(const std::wstring& key);

// Dispatches this thread's messages until done() holds or 20 s have passed;
// gives done()'s last answer.
bool pumpUntil(const std::function<bool()>& done);

// Dispatches the messages that are waiting now, and those posted meanwhile,
// for about ms milliseconds.
void pumpFor(int ms);

// This check program's own path.
std::wstring selfPath();

}  // namespace cartolan::testing
