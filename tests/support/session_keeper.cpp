// Keeps a D-Bus session bus of its own and a gnome-keyring-daemon on it for
// one test process, and ends them, with everything they started, when that
// process ends, however it ends: it returns, calls _exit, dies of a signal,
// or is killed at a time-out. Nothing the test process does at its end is
// needed: this program's standard input is a pipe whose writing end only the
// test process holds, and the system closes it when the process is gone.
//
//   standard input:  the keyring's password on the first line, then nothing
//                    until the end
//   standard output: "address <bus address>" once the keyring has started,
//                    or "failed <why>"
//   argument:        the folder the bus and the keyring live in (their home,
//                    given in this program's environment), removed once they
//                    are gone
//
// The daemon the keyring forks into is handed to this program when its
// first process exits (it is the nearest subreaper), and so is anything the
// bus starts: it ends whatever is below it, not only the processes it began.
// It runs in a session of its own, so that a signal to the test's process
// group (Ctrl+C) does not take it before it has ended them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

volatile sig_atomic_t g_asked = 0;

void onTerm(int) { g_asked = 1; }

void report(const std::string& line) {
  const std::string text = line + "\n";
  const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
  (void)written;
}

// Starts `arguments` with its standard input and output on `in` and `out`
// (-1: /dev/null) and its standard error on this program's; its process id,
// or -1.
pid_t start(const std::vector<std::string>& arguments, int in, int out) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in >= 0 ? in : null, STDIN_FILENO);
    ::dup2(out >= 0 ? out : null, STDOUT_FILENO);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(null);
  return pid;
}

// Reads one line from `fd` within `limit`; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string line;
  while (std::chrono::steady_clock::now() < until) {
    pollfd wait{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::poll(&wait, 1, int(std::max<long long>(1, left.count()))) <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// This program's children as /proc tells them now, ended ones included.
std::vector<pid_t> children() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (name) state parent ...": the name may hold spaces and brackets.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    const size_t parentAt = line.find(' ', close + 3);
    if (parentAt == std::string::npos) continue;
    if (std::atoll(line.c_str() + parentAt + 1) == self) found.push_back(pid_t(std::atoll(name.c_str())));
  }
  return found;
}

void collect() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Ends every process below this one: asked first, killed after a grace.
// The children of an ended one come to this program, and are ended in turn.
// A process that a kill cannot end (stuck in the kernel) is given up on
// after a minute.
void endEverything() {
  using namespace std::chrono;
  const auto started = steady_clock::now();
  while (steady_clock::now() - started < minutes(1)) {
    collect();
    const std::vector<pid_t> left = children();
    if (left.empty()) {
      // None left running; the last ones may not have been collected yet.
      if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) return;
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    const bool late = steady_clock::now() - started > seconds(3);
    for (const pid_t pid : left) ::kill(pid, late ? SIGKILL : SIGTERM);
    std::this_thread::sleep_for(milliseconds(late ? 20 : 100));
  }
}

int endAndLeave(const char* home, int status) {
  endEverything();
  std::error_code error;
  if (home && *home) std::filesystem::remove_all(home, error);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const char* home = argc > 1 ? argv[1] : nullptr;
  const pid_t parent = ::getppid();
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction term {};
  term.sa_handler = onTerm;
  ::sigaction(SIGTERM, &term, nullptr);
  ::setsid();
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report("failed no subreaper");
    return 1;
  }
  // The test process may have ended before this program began.
  if (::getppid() != parent || parent == 1) return endAndLeave(home, 1);

  const std::string password = readLine(STDIN_FILENO, std::chrono::seconds(60));

  int busOut[2];
  if (::pipe2(busOut, O_CLOEXEC) != 0) {
    report("failed no pipe");
    return endAndLeave(home, 1);
  }
  // In the foreground: the bus stays a child of this program.
  const pid_t bus = start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, -1, busOut[1]);
  ::close(busOut[1]);
  const std::string address = bus > 0 ? readLine(busOut[0], std::chrono::seconds(120)) : std::string();
  ::close(busOut[0]);
  if (address.empty()) {
    report("failed dbus-daemon printed no address");
    return endAndLeave(home, 1);
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

  int keyringIn[2];
  if (::pipe2(keyringIn, O_CLOEXEC) != 0) {
    report("failed no pipe");
    return endAndLeave(home, 1);
  }
  const pid_t keyring = start({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, keyringIn[0], -1);
  ::close(keyringIn[0]);
  // All it reads up to the end is the password.
  const ssize_t written = ::write(keyringIn[1], password.data(), password.size());
  (void)written;
  ::close(keyringIn[1]);
  // Its first process ends once the daemon it forked runs.
  int status = 0;
  if (keyring <= 0 || ::waitpid(keyring, &status, 0) != keyring || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report("failed gnome-keyring-daemon did not start");
    return endAndLeave(home, 1);
  }
  report("address " + address);

  // Until the test process is gone: its end of the pipe closes, or, should
  // something else hold that end, this program is handed to another parent.
  for (;;) {
    if (g_asked) break;
    pollfd wait{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&wait, 1, 1000);
    collect();
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      char buffer[256];
      if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
    if (::getppid() != parent) break;
  }
  return endAndLeave(home, 0);
}
