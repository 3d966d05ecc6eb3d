// Search rows written or removed beside the window a slice at a time: a big
// store's long work on the full-text index, cut into short transactions on a
// worker's connection, so that the window's connection takes the write lock
// between two of them.
//
// A store beside the window that removes passages (the ones it replaces)
// removes their search rows after its transaction: in it, it records their
// ids in chunk_dropped. A search reaches search rows only through their
// passages, so those rows are never found again; their ids are given to no
// new passage until the rows are gone. What a crash, a kill or a close leaves
// of them, the upkeep removes (CartolanDatabase::tidy), which a start runs
// beside the window once it shows.
#pragma once

#include <functional>

namespace cartolan {

namespace sqlite {
class Connection;
}

// Between two short transactions of a long write on a worker connection:
// leaves the write lock free long enough for a write of the window's
// connection that waits for it to take it (see waitForLockInTurns), 100 ms
// at most. Any thread but the window's.
void pauseBetweenSlices();

// Makes the window's connection wait for a lock another connection holds as
// a busy timeout of `timeoutMs` would, but looking again every millisecond
// and saying that it waits: a worker between two slices then leaves it the
// lock, where SQLite's own wait, ever longer between looks, would miss the
// moment between them again and again.
void waitForLockInTurns(sqlite::Connection& connection, int timeoutMs);

// Whether `connection` was set by waitForLockInTurns: the window's.
bool waitsForLockInTurns(const sqlite::Connection& connection);

// Runs `write` (one statement, or a transaction of its own) on a connection
// set by waitForLockInTurns without waiting for a lock another connection
// holds: true when it ran, false when the lock was held (SQLite said busy,
// and nothing was written). On any other connection it runs as it is, and
// inside a transaction too (the transaction has its locks). Other failures
// pass on.
bool writeWithoutWaiting(sqlite::Connection& connection, const std::function<void()>& write);

// Removes the search rows recorded in chunk_dropped, a few dozen per
// transaction, and frees their ids with the last of them. `betweenSlices`
// runs after each transaction but the last, outside any; what it throws ends
// the removal there and is passed on. Errors of SQLite pass on; a transaction
// cut short is rolled back whole, and its rows stay recorded. Not inside a
// transaction.
void clearDroppedSearchRows(sqlite::Connection& connection, const std::function<void()>& betweenSlices = {});

// The same on a worker connection beside the window, after a store: pausing
// between slices (pauseBetweenSlices) and stopping once the library's writes
// beside the window are cut (a close). `betweenSlices` runs first in each
// pause. True when no recorded row is left; never throws: what is left, a
// later store or the upkeep removes.
bool removeDroppedSearchRowsBeside(sqlite::Connection& connection,
                                   const std::function<void()>& betweenSlices = {}) noexcept;

// The full-text index keeps the entries of removed rows in its segments
// until a merge rewrites them, and its own merging in every write no longer
// looks at them (a rewrite of a whole level, in whichever short transaction
// came upon it, held the write lock for long). This is that upkeep, done
// apart: one step merges a few pages of the segments of a level in which
// removed rows make up a good part, in a short transaction of its own,
// carrying on a merge an earlier step began. True when it did some work,
// and more may be left. Errors of SQLite pass on; not inside a transaction.
bool tidySearchIndexStep(sqlite::Connection& connection);

// Steps of that upkeep on a worker connection beside the window, at most
// `mostSteps`, pausing between them (pauseBetweenSlices) and stopping once
// the library's writes beside the window are cut. `betweenSteps` runs first
// in each pause. True when no work is left; never throws: what is left, the
// next upkeep does.
bool tidySearchIndexBeside(sqlite::Connection& connection, int mostSteps,
                           const std::function<void()>& betweenSteps = {}) noexcept;

}  // namespace cartolan
