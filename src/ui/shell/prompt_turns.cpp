#include "ui/shell/prompt_turns.h"

#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#endif

namespace cartolan {

#if defined(Q_OS_LINUX) && defined(SYS_sched_setattr) && defined(SYS_sched_getattr)

namespace {

// The kernel's struct sched_attr (its first version and the later fields).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;
  std::uint64_t deadline;
  std::uint64_t period;
  std::uint32_t utilMin;
  std::uint32_t utilMax;
};

constexpr std::uint64_t kResetOnFork = 0x01;

}  // namespace

bool askForPromptTurns() noexcept {
  SchedAttr now{};
  if (::syscall(SYS_sched_getattr, 0, &now, sizeof now, 0) != 0) return false;
  // Only the ordinary policy has turns of its own length; a thread set
  // otherwise by its user stays so.
  if (now.policy != SCHED_OTHER) return false;
  SchedAttr asked{};
  asked.size = sizeof asked;
  asked.policy = SCHED_OTHER;
  asked.flags = kResetOnFork;
  asked.nice = now.nice;  // a niceness lowered by the user stays lowered
  asked.runtime = std::uint64_t(kWindowTurnNs);
  if (::syscall(SYS_sched_setattr, 0, &asked, 0) != 0) return false;
  return promptTurnOfThisThread() == kWindowTurnNs;
}

long long promptTurnOfThisThread() noexcept {
  SchedAttr now{};
  if (::syscall(SYS_sched_getattr, 0, &now, sizeof now, 0) != 0) return 0;
  return static_cast<long long>(now.runtime);
}

#else

bool askForPromptTurns() noexcept { return false; }
long long promptTurnOfThisThread() noexcept { return 0; }

#endif

}  // namespace cartolan
