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
