// The last steps of a program, once its library is closed: work that still
// runs beside the window must not hold the exit, and must not meet the
// process's static objects being destroyed under it (the PDF engine keeps
// its own library state, and the lock around it, in such objects).
#pragma once

#include <chrono>

namespace cartolan {

// How long the end waits for the PDF engine's work that already runs: a page
// being drawn.
inline constexpr std::chrono::milliseconds kBlockingWorkEndWait{1500};

// Drops the long work and the PDF requests that have not started, and waits
// up to `wait` for the PDF requests that run; the long work that runs (of
// values only: a file being extracted, a search) is not waited for. When any
// still runs then, ends the process at once with `exitCode` (endProcessNow);
// otherwise returns `exitCode`.
// Call it after the library is closed: nothing after it may rely on awaited
// work finishing.
int finishBlockingWork(int exitCode, std::chrono::milliseconds wait = kBlockingWorkEndWait);

// Ends the process with `exitCode` after flushing standard output and error:
// no static destructor and no exit handler runs. The program's children go
// with it (they ask for a signal when it ends).
[[noreturn]] void endProcessNow(int exitCode);

}  // namespace cartolan
