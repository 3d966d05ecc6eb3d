/*
 * Holds the state of the watch and reads SQLite's counters for it. arm() sets the observer and the
 * thread before it raises the flag, and tell() passes work on only while the calling thread is
 * watched. Page and lock counts are running totals, so one run's share is the difference of two
 * readings.
 */
#include "data/sqlite/work_tripwire.h"

#include <sqlite3.h>

#include <utility>

namespace cartolan::sqlite {

std::atomic<bool> WorkTripwire::s_armed{false};
std::atomic<std::thread::id> WorkTripwire::s_thread{};

namespace {

WorkTripwire::Observer& observer() {
  // Allocated once and never freed, so it outlasts static destruction.
  static WorkTripwire::Observer* const kept = new WorkTripwire::Observer;
  return *kept;
}

thread_local long long t_lockLooks = 0;

}  // namespace

void WorkTripwire::arm(Observer told) {
  observer() = std::move(told);
  s_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  s_armed.store(true);
}

void WorkTripwire::disarm() {
  s_armed.store(false);
  observer() = nullptr;
}

long long WorkTripwire::pagesSoFar(sqlite3* db) noexcept {
  long long pages = 0;
  for (const int op : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS, SQLITE_DBSTATUS_CACHE_WRITE}) {
    int current = 0;
    int highest = 0;
    // A failed reading adds nothing. With 5 hits, 2 misses and 1 write the sum is 8.
    if (sqlite3_db_status(db, op, &current, &highest, 0) == SQLITE_OK) pages += current;
  }
  return pages;
}

void WorkTripwire::takeCounters(sqlite3_stmt* stmt, StatementWork& work) noexcept {
  // Adding, and or-ing the flags below, lets several readings build up in one work.
  work.vmSteps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
  work.fullScanSteps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
  work.sorts += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_SORT, 1);
  work.writes = work.writes || sqlite3_stmt_readonly(stmt) == 0;
  work.reprepared = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 1) > 0 || work.reprepared;
}

void WorkTripwire::tell(const StatementWork& work) {
  if (!watching()) return;
  if (const Observer& told = observer()) told(work);
}

void WorkTripwire::lookedForLock() noexcept { ++t_lockLooks; }

long long WorkTripwire::lockLooksSoFar() noexcept { return t_lockLooks; }

}  // namespace cartolan::sqlite
