// The thread pool for long blocking work: reading office files and e-books,
// the quick read's and the deep read's work beside the window, hashing,
// models, page images. Qt's global pool is left to Qt itself, which draws
// parts of the window on it: a global pool filled with reads that take
// seconds each would hold the window's painting for as long.
#pragma once

#include <QThreadPool>
#include <chrono>

namespace cartolan {

// The process's pool, made on first use and never destroyed (so never waited
// for at exit: work still running then holds only its own values and its own
// SQLite connection). It has one thread fewer than the machine has cores,
// and at least one, so that the window always keeps a core.
QThreadPool* longWorkPool();

// The pool of searches: short work the user waits for, kept apart from the
// long work so that it never queues behind files being read, and from Qt's
// global pool, which the application object waits for without a limit when
// it goes. Made on first use and never destroyed, as the long-work pool.
QThreadPool* searchPool();

// Drops the work of both pools that has not started yet (its awaiters never
// resume: called once nothing awaits any more) and waits up to `wait` in all
// for the work that runs. Returns whether nothing runs any more. Nothing to do
// for a pool that was never made.
bool settleLongWork(std::chrono::milliseconds wait);

}  // namespace cartolan
