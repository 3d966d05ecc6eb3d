// A watch, for tests, over the SQL run on one thread (the window's): each
// run of a statement there is told to an observer with its work, counted as
// SQLite counts it, so that a test can find the statements whose work grows
// with the library. Counted deterministically: the virtual machine's steps,
// the pages the statement fetched (each row of a table or an index lives on
// a page, and a count that SQLite answers from the b-tree alone touches
// every page of it while taking one step), and the looks the window's
// connection made for a lock another connection held.
//
// Off (the program's case), the only cost is one relaxed atomic load per
// step, reset and finalize.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace cartolan::sqlite {

// One run of a statement (from its first step to its reset or finalize), or
// one Connection::exec text, on the watched thread.
struct StatementWork {
  QString sql;
  long long vmSteps = 0;        // SQLITE_STMTSTATUS_VM_STEP (none for an exec text)
  long long fullScanSteps = 0;  // SQLITE_STMTSTATUS_FULLSCAN_STEP
  long long sorts = 0;          // SQLITE_STMTSTATUS_SORT
  long long pages = 0;          // pages fetched from the cache or the file, and written
  long long lockLooks = 0;      // looks for a lock another connection held (about 1 ms each)
  bool writes = false;          // the statement may change the database
  // Prepared again in the run (another connection changed the schema, as
  // ANALYZE does): its pages then include the schema's, read again.
  bool reprepared = false;
};

class WorkTripwire {
 public:
  using Observer = std::function<void(const StatementWork&)>;

  // Watches the calling thread until disarm(): every statement run on it
  // from now is told to `observer`, on this thread. One watch at a time.
  static void arm(Observer observer);
  static void disarm();

  // Whether the calling thread is watched now.
  static bool watching() noexcept {
    return s_armed.load(std::memory_order_relaxed) &&
           std::this_thread::get_id() == s_thread.load(std::memory_order_relaxed);
  }

  // --- For the SQLite layer.
  // The pages db has fetched and written so far (a running count).
  static long long pagesSoFar(sqlite3* db) noexcept;
  // A statement's counters read and set back to zero.
  static void takeCounters(sqlite3_stmt* stmt, StatementWork& work) noexcept;
  // Tells the observer.
  static void tell(const StatementWork& work);
  // The window's connection looked once more for a lock another held; the
  // looks so far on this thread.
  static void lookedForLock() noexcept;
  static long long lockLooksSoFar() noexcept;

 private:
  static std::atomic<bool> s_armed;
  static std::atomic<std::thread::id> s_thread;
};

}  // namespace cartolan::sqlite
