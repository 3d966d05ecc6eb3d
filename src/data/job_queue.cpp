#include "data/job_queue.h"

#include <QDateTime>
#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "data/sqlite/connection.h"
#include "data/sqlite/transaction.h"

namespace cartolan {

QString codeOf(IndexPass pass) {
  switch (pass) {
    case IndexPass::a: return QStringLiteral("A");
    case IndexPass::b: return QStringLiteral("B");
    case IndexPass::c: return QStringLiteral("C");
  }
  return QString();
}

IndexPass indexPassFromCode(const QString& code) {
  if (code == QLatin1String("A")) return IndexPass::a;
  if (code == QLatin1String("B")) return IndexPass::b;
  if (code == QLatin1String("C")) return IndexPass::c;
  throw std::invalid_argument("no index pass has the code " + code.toStdString());
}

namespace {

// The files of the library, as LibraryCounts counts them: the figures of a run
// are of these. A file gone from its folder, or standing in for a better
// format of itself, keeps its finished or failed job for what it says about
// the file, but it is neither work to do nor work done.
constexpr auto kOfTheLibrary = "fi.present = 1 AND fi.primary_file_id IS NULL";

}  // namespace

qint64 JobQueue::systemNow() { return QDateTime::currentMSecsSinceEpoch(); }

JobQueue::JobQueue(sqlite::Connection& connection, Scope scope, Clock clock)
    : m_connection(connection), m_scope(std::move(scope)), m_clock(std::move(clock)) {}

SqlFragment JobQueue::scopeFragment(const Scope& extra) const {
  const Scope scope = ScopeFilter::every({m_scope, extra});
  return scope ? scope->forAlias(QStringLiteral("fi")) : SqlFragment{};
}

bool JobQueue::enqueue(qint64 fileId) {
  const SqlFragment scope = scopeFragment();
  const QString sql =
      QStringLiteral("INSERT INTO index_job (file_id, pass, priority, state, updated_at)"
                     " SELECT fi.id, ?, ?, ?, ? FROM file fi WHERE fi.id = ?") +
      scope.andClause() +
      QStringLiteral(" ON CONFLICT (file_id, pass) DO UPDATE SET priority = min(priority, excluded.priority),"
                     " state = CASE WHEN state = 'done' THEN 'done' ELSE 'queued' END,"
                     " updated_at = excluded.updated_at");
  sqlite::Statement statement = m_connection.prepare(sql.toStdString());
  statement.bindAll(QStringLiteral("A"), 10, QStringLiteral("queued"), m_clock(), fileId);
  statement.bindValues(scope.arguments, 6);
  return statement.execute() > 0;
}

int JobQueue::enqueuePendingForGrant(qint64 grantId) {
  const SqlFragment scope = scopeFragment();
  const QString sql =
      QStringLiteral("INSERT INTO index_job (file_id, pass, priority, state, updated_at)"
                     " SELECT fi.id, 'A', 5, 'queued', ? FROM file fi WHERE fi.folder_grant_id = ?"
                     " AND fi.present = 1 AND fi.primary_file_id IS NULL AND fi.index_status = 'pending'") +
      scope.andClause() +
      QStringLiteral(" ON CONFLICT (file_id, pass) DO UPDATE SET priority = min(priority, excluded.priority),"
                     " updated_at = excluded.updated_at");
  sqlite::Statement statement = m_connection.prepare(sql.toStdString());
  statement.bindAll(m_clock(), grantId);
  statement.bindValues(scope.arguments, 3);
  return statement.execute();
}

int JobQueue::enqueueAllPending(const Scope& within) {
  const SqlFragment scope = scopeFragment(within);
  const QString sql =
      QStringLiteral("INSERT INTO index_job (file_id, pass, priority, state, updated_at)"
                     " SELECT fi.id, 'A', 100, 'queued', ? FROM file fi WHERE fi.present = 1"
                     " AND fi.primary_file_id IS NULL AND fi.index_status = 'pending'") +
      scope.andClause() + QStringLiteral(" ON CONFLICT (file_id, pass) DO NOTHING");
  sqlite::Statement statement = m_connection.prepare(sql.toStdString());
  statement.bind(1, m_clock());
  statement.bindValues(scope.arguments, 2);
  return statement.execute();
}

namespace {

bool ofKinds(const JobQueue::Kinds& kinds, const QString& ext) { return kinds.exts.contains(ext) == kinds.among; }

// A claimable job of a row whose first columns are id, file_id, attempts and progress_mark.
IndexJob jobOf(const sqlite::Row& row) {
  const qint64 mark = row.isNull(3) ? 0 : -row.integer(3);
  const qint64 suspicion = mark > 0 ? mark & JobQueue::kGroupMask : 0;
  return IndexJob{row.integer(0), row.integer(1), IndexPass::a, static_cast<int>(row.integer(2)),
                  static_cast<int>(std::min<qint64>(suspicion, JobQueue::kAlone))};
}

// JobQueue::kGroupMask as SQL text, for the queries that read a mark's group.
static_assert(JobQueue::kWaitingDeathsAmong <= JobQueue::kFreeAmongMask);

#define CARTOLAN_GROUP_MASK "4294967295"
static_assert(JobQueue::kGroupMask == 4294967295LL);

// The highest stored suspicion of a claim up to `upTo`: a mark written by
// an older Cartolan may hold more than kAlone, and reads as kAlone.
qint64 suspicionBound(int upTo) { return upTo >= JobQueue::kAlone ? JobQueue::kGroupMask : qint64(upTo); }

// The parts of a pass-A progress mark (see JobQueue::kGroupMask).
struct Mark {
  qint64 suspicion = 0;
  qint64 freeDeaths = 0;
  qint64 freeAmong = 0;
  bool waiting = false;
  bool held = false;
  bool advanced = false;

  static Mark of(const sqlite::Row& row, int column) {
    const qint64 value = row.isNull(column) ? 0 : -row.integer(column);
    if (value <= 0) return {};
    return Mark{std::min<qint64>(value & JobQueue::kGroupMask, JobQueue::kAlone),
                (value >> JobQueue::kFreeDeathShift) & JobQueue::kFreeDeathMask,
                (value >> JobQueue::kFreeAmongShift) & JobQueue::kFreeAmongMask,
                (value & JobQueue::kWaitingBit) != 0, (value & JobQueue::kHeldBit) != 0,
                (value & JobQueue::kAdvancedBit) != 0};
  }
  // The stored value: NULL (none) when nothing is left to tell.
  sqlite::Value stored() const {
    const qint64 value = suspicion | (freeDeaths << JobQueue::kFreeDeathShift) |
                         (freeAmong << JobQueue::kFreeAmongShift) | (waiting ? JobQueue::kWaitingBit : 0) |
                         (held ? JobQueue::kHeldBit : 0) | (advanced ? JobQueue::kAdvancedBit : 0);
    if (value == 0) return sqlite::Value(nullptr);
    return sqlite::Value(-value);
  }
};

// New groups of suspects of the deep read, numbered after every group its
// jobs hold, so that a new group never takes in the suspects of an older
// death.
class NewGroups {
 public:
  explicit NewGroups(sqlite::Connection& connection) : m_connection(connection) {}

  qint64 next() {
    if (m_next == 0)
      m_next = m_connection.queryInteger(
                   "SELECT ifnull(max((-progress_mark) & " CARTOLAN_GROUP_MASK "), 0) FROM index_job"
                   " WHERE pass = 'B' AND progress_mark < 0") +
               1;
    return m_next++;
  }
  // The groups of the `count` suspects of one death, in the order their
  // reading began: the first half is one new group, the rest another (one
  // suspect, a group of its own). Each death during a group so halves it, down
  // to a file that dies alone.
  QList<qint64> halves(qsizetype count) {
    QList<qint64> groups;
    if (count == 0) return groups;
    const qsizetype firstHalf = (count + 1) / 2;
    const qint64 first = next();
    const qint64 second = count > 1 ? next() : first;
    for (qsizetype i = 0; i < count; ++i) groups << (i < firstHalf ? first : second);
    return groups;
  }

 private:
  sqlite::Connection& m_connection;
  qint64 m_next = 0;
};

}  // namespace

int JobQueue::mostInFlight(int suspicion, int atOnce) {
  if (suspicion <= kFreeLevel) return std::numeric_limits<int>::max();
  if (suspicion - kFreeLevel >= 31) return 1;
  return std::max(1, atOnce >> (suspicion - kFreeLevel));
}

int JobQueue::levelsToAlone(int atOnce) {
  int level = 0;
  while (level < kAlone && mostInFlight(level, atOnce) > 1) ++level;
  return level;
}

int JobQueue::deathsToSetAside(int atOnce, bool waits) {
  return levelsToAlone(atOnce) + kAttemptLimit + (waits ? kWaitingDeathsAmong : 0);
}

int JobQueue::highestToJoin(const QList<int>& inFlight, int atOnce) {
  if (inFlight.isEmpty()) return kAlone;
  const qsizetype after = inFlight.size() + 1;
  for (const int suspicion : inFlight)
    if (mostInFlight(suspicion, atOnce) < after) return -1;
  int highest = 0;
  while (highest + 1 < kAlone && mostInFlight(highest + 1, atOnce) >= after) ++highest;
  return highest;
}

std::optional<IndexJob> JobQueue::claimNext() { return claimNext(nullptr, kAlone); }

std::optional<IndexJob> JobQueue::claimNext(const Kinds& kinds) { return claimNext(&kinds, kAlone); }

std::optional<IndexJob> JobQueue::claimNext(const Kinds* kinds, int upTo) {
  if (kinds && kinds->exts.isEmpty()) {
    if (kinds->among) return std::nullopt;
    kinds = nullptr;
  }
  sqlite::Transaction transaction(m_connection, sqlite::Transaction::Kind::Immediate);
  const qint64 now = m_clock();
  // The suspects of a death come after every other claimable file: few of
  // them are read at once, so they are best read when the rest is done.
  std::optional<IndexJob> best = firstOfQueue(now, kinds, 0, 0);
  // Of the suspects, the least suspected first: more of them are read at
  // once, and none waits behind one read with few beside it.
  if (!best && upTo > 0) {
    best = firstOfQueue(now, kinds, 1, upTo);
    for (int level = 1; best && level < best->suspicion; ++level)
      if (std::optional<IndexJob> less = firstOfQueue(now, kinds, level, level)) best = less;
  }
  if (best) markClaimed(best->id, now);
  transaction.commit();
  return best;
}

void JobQueue::markClaimed(qint64 jobId, qint64 now) {
  sqlite::CachedStatement claim = m_connection.prepareCached(
      "UPDATE index_job SET state = 'running', attempts = attempts + 1, updated_at = ? WHERE id = ?");
  claim->bindAll(now, jobId);
  claim->execute();
}

std::optional<IndexJob> JobQueue::firstOfQueue(qint64 now, const Kinds* kinds, int from, int upTo) {
  std::optional<IndexJob> best;
  const qint64 highest = suspicionBound(upTo);
  if (!m_scope) {
    best = firstClaimable(now, kinds, from, upTo);
  } else if (!kinds) {
    // The plain query: the scope's test on the file narrows the rows, and
    // the planner can start from the scope's files (a folder's by dir_path).
    sqlite::Statement first = passAJobs(
        QStringLiteral("j.id, j.file_id, j.attempts, j.progress_mark"),
        QStringLiteral("j.state = 'queued' AND j.attempts < ? AND j.not_before <= ? AND ((-ifnull(j.progress_mark, 0)) & " CARTOLAN_GROUP_MASK ") BETWEEN ? AND ?"),
        {qint64(kAttemptLimit), now, qint64(from), highest}, QStringLiteral(" ORDER BY j.priority, j.id LIMIT 1"));
    if (first.step()) best = jobOf(first.row());
  } else {
    // The same over the look-ahead, stepped through up to the first job of
    // the kinds: the rows after it are never made.
    const SqlFragment scope = scopeFragment();
    const QString sql = QStringLiteral("SELECT j.id, j.file_id, j.attempts, j.progress_mark, fi.ext FROM index_job j"
                                       " JOIN file fi ON fi.id = j.file_id WHERE j.pass = 'A' AND j.state = 'queued'"
                                       " AND j.attempts < ? AND j.not_before <= ? AND ((-ifnull(j.progress_mark, 0)) & " CARTOLAN_GROUP_MASK ") BETWEEN ? AND ?") +
                        scope.andClause() + QStringLiteral(" ORDER BY j.priority, j.id LIMIT %1").arg(kKindsLookAhead);
    sqlite::Statement ahead = m_connection.prepare(sql.toStdString());
    ahead.bindAll(qint64(kAttemptLimit), now, qint64(from), highest);
    ahead.bindValues(scope.arguments, 5);
    while (!best && ahead.step()) {
      const sqlite::Row row = ahead.row();
      if (ofKinds(*kinds, row.text(4))) best = jobOf(row);
    }
  }
  return best;
}

std::optional<IndexJob> JobQueue::firstClaimable(qint64 now, const Kinds* kinds, int from, int upTo) {
  // The plain form, "... WHERE pass = 'A' AND state = 'queued' AND attempts < 3
  // AND not_before <= now ORDER BY priority, id LIMIT 1", sorts every claimable
  // row: the range on not_before keeps index_job_next (state, not_before,
  // priority, id) from giving the order. Queued jobs share few not_before
  // values (0, a retry time, a recovery time), and for one value the index is
  // ordered by (priority, id); so take the first job of each value and keep the
  // best. Same answer, a few index seeks instead of a sort.
  sqlite::CachedStatement nextValue = m_connection.prepareCached(
      "SELECT min(not_before) FROM index_job WHERE state = 'queued' AND not_before > ? AND not_before <= ?");
  sqlite::CachedStatement firstOfValue = m_connection.prepareCached(
      "SELECT id, file_id, attempts, progress_mark, priority FROM index_job INDEXED BY index_job_next"
      " WHERE state = 'queued' AND not_before = ? AND (priority, id) < (?, ?) AND pass = 'A' AND attempts < ?"
      " AND ((-ifnull(progress_mark, 0)) & " CARTOLAN_GROUP_MASK ") BETWEEN ? AND ? ORDER BY priority, id LIMIT 1");
  // Of some kinds: the look-ahead of each value, stepped through up to the
  // first job of the kinds; the rows after it are never made. The limit is
  // written out: with a bound one the planner sorts every row of the value.
  sqlite::CachedStatement aheadOfValue = m_connection.prepareCached(
      "SELECT id, file_id, attempts, progress_mark, priority,"
      " coalesce((SELECT f.ext FROM file f WHERE f.id = index_job.file_id), '')"
      " FROM index_job INDEXED BY index_job_next"
      " WHERE state = 'queued' AND not_before = ? AND (priority, id) < (?, ?) AND pass = 'A' AND attempts < ?"
      " AND ((-ifnull(progress_mark, 0)) & " CARTOLAN_GROUP_MASK ") BETWEEN ? AND ? ORDER BY priority, id LIMIT " +
      std::to_string(kKindsLookAhead));
  sqlite::Statement& first = kinds ? *aheadOfValue : *firstOfValue;
  std::optional<IndexJob> best;
  qint64 bestPriority = std::numeric_limits<qint64>::max();
  qint64 bestId = std::numeric_limits<qint64>::max();
  qint64 after = std::numeric_limits<qint64>::min();
  for (;;) {
    nextValue->bindAll(after, now);
    if (!nextValue->step() || nextValue->row().isNull(0)) break;
    const qint64 value = nextValue->row().integer(0);
    nextValue->reset();
    first.bindAll(value, bestPriority, bestId, kAttemptLimit, qint64(from), suspicionBound(upTo));
    while (first.step()) {
      const sqlite::Row row = first.row();
      if (kinds && !ofKinds(*kinds, row.text(5))) continue;
      best = jobOf(row);
      bestPriority = row.integer("priority");
      bestId = best->id;
      break;
    }
    first.reset();
    after = value;
  }
  return best;
}

sqlite::Statement JobQueue::passAJobs(const QString& columns, const QString& conditions,
                                      const std::vector<sqlite::Value>& arguments, const QString& tail, Files files) {
  const SqlFragment scope = scopeFragment();
  const bool ofTheLibrary = files == Files::ofTheLibrary;
  const QString sql = QStringLiteral("SELECT ") + columns + QStringLiteral(" FROM index_job j") +
                      (scope.isEmpty() && !ofTheLibrary ? QString() : QStringLiteral(" JOIN file fi ON fi.id = j.file_id")) +
                      QStringLiteral(" WHERE j.pass = 'A'") +
                      (ofTheLibrary ? QStringLiteral(" AND ") + QLatin1String(kOfTheLibrary) : QString()) +
                      (conditions.isEmpty() ? QString() : QStringLiteral(" AND ") + conditions) + scope.andClause() +
                      tail;
  sqlite::Statement statement = m_connection.prepare(sql.toStdString());
  statement.bindValues(arguments, 1);
  statement.bindValues(scope.arguments, static_cast<int>(arguments.size()) + 1);
  return statement;
}

namespace {

// The mark of a job that no longer runs: neither waiting, held back nor advanced.
constexpr auto kMarkAtRest =
    "nullif(-((-ifnull(progress_mark, 0)) & ~(17592186044416 | 35184372088832 | 70368744177664)), 0)";
static_assert(JobQueue::kWaitingBit == 17592186044416 && JobQueue::kHeldBit == 35184372088832 &&
              JobQueue::kAdvancedBit == 70368744177664);

}  // namespace

void JobQueue::release(qint64 jobId) {
  m_connection.execute(
      std::string("UPDATE index_job SET state = 'queued', attempts = max(attempts - 1, 0), progress_mark = ") +
          kMarkAtRest + ", updated_at = ? WHERE id = ?",
      m_clock(), jobId);
}

void JobQueue::releaseRunning(qint64 fileId, const char* pass) {
  // A pass-A job keeps its group and its deaths; a pass-B job's mark is its
  // attempt's page count, which ends with the attempt.
  m_connection.execute(
      std::string("UPDATE index_job SET state = 'queued', attempts = max(attempts - 1, 0),"
                  " progress_mark = CASE WHEN pass = 'A' THEN ") +
          kMarkAtRest +
          " END, updated_at = ?"
          " WHERE file_id = ? AND pass = ? AND state = 'running'",
      m_clock(), fileId, pass);
}

int JobQueue::recoverStale() {
  sqlite::Transaction transaction(m_connection, sqlite::Transaction::Kind::Immediate);
  const qint64 now = m_clock();
  struct Stale {
    qint64 id;
    Mark mark;
    qint64 attempts;
  };
  // The files that were being read when the program died, in claim order;
  // files held back were not.
  QList<Stale> reading;
  QList<Stale> held;
  {
    sqlite::Statement running = m_connection.prepare(
        "SELECT id, progress_mark, attempts FROM index_job WHERE state = 'running' AND pass = 'A'"
        " ORDER BY priority, id");
    while (running.step()) {
      const Stale stale{running.row().integer(0), Mark::of(running.row(), 1), running.row().integer(2)};
      (stale.mark.held ? held : reading).append(stale);
    }
  }
  const auto setJob = [this](qint64 id, const Mark& mark, int attemptsBack) {
    sqlite::CachedStatement update = m_connection.prepareCached(
        "UPDATE index_job SET attempts = max(attempts - ?, 0), progress_mark = ? WHERE id = ?");
    update->bindAll(attemptsBack, mark.stored(), id);
    update->execute();
  };
  for (Stale stale : held) {
    stale.mark.held = false;
    stale.mark.waiting = false;
    stale.mark.advanced = false;
    setJob(stale.id, stale.mark, 1);
  }
  // A file whose reading kept work since its claim had moved on: a file that
  // ends the program ends it at the same place every time, and a reading
  // starts from what was kept, so it has got past the place it was at when
  // the program died before. The death is not charged to it, and the deaths
  // it was suspected for are behind it: it is no suspect any more. Each such
  // death is paid for by work kept, of which a file has a bounded amount, so
  // a guilty file is still found once it has nothing more to keep before
  // its place. It may still have been the cause this time, so the files
  // beside it are charged as files read with others, never as a file read
  // alone.
  const qsizetype inFlight = reading.size();
  for (qsizetype at = reading.size() - 1; at >= 0; --at) {
    const Stale stale = reading.at(at);
    if (!stale.mark.advanced) continue;
    setJob(stale.id, Mark{}, 1);
    reading.removeAt(at);
  }
  int setAside = 0;
  if (inFlight == 1 && reading.size() == 1) {
    Stale& one = reading.front();
    // Nothing of the file's ran in this program while it waited: such a
    // death is counted apart, its attempt given back. Either way it is read
    // alone again, and its deaths alone, counted or apart, are bounded
    // together: whatever kills the program there (a crash of this program's
    // own work meanwhile, the whole program killed for the memory the other
    // process took) kills it at every start.
    const bool waiting = one.mark.waiting;
    one.mark.waiting = false;
    if (waiting) ++one.mark.freeDeaths;
    one.mark.suspicion = kAlone;
    const qint64 attempts = std::max<qint64>(one.attempts - (waiting ? 1 : 0), 0);
    if (attempts + one.mark.freeDeaths >= kAttemptLimit) {
      // A death that was its own keeps the file's own last error, as below;
      // deaths while it waited are the program's stops.
      setAside = m_connection.execute(
          waiting ? "UPDATE index_job SET state = 'failed', attempts = ?, last_error = ?,"
                    " progress_mark = ?, updated_at = ? WHERE id = ?"
                  : "UPDATE index_job SET state = 'failed', attempts = ?, last_error = coalesce(last_error, ?),"
                    " progress_mark = ?, updated_at = ? WHERE id = ?",
          std::max<qint64>(attempts + one.mark.freeDeaths, kAttemptLimit), QString::fromUtf8(kStoppedWhileReading),
          one.mark.stored(), now, one.id);
    } else {
      setJob(one.id, one.mark, waiting ? 1 : 0);
    }
  } else if (!reading.isEmpty()) {
    // Which of them the program died over is not known: each is suspected
    // one level above the most suspected of them, and so read again with
    // fewer beside it (mostInFlight). A file read to its end is cleared; a
    // file that keeps ending the program climbs at every death it causes,
    // since the files beside it were fewer than its level allows, down to a
    // death with it alone.
    // A file that was waiting on another process had nothing of its own
    // running here, and the processes it waits on cannot take this program
    // down with them (a crash ends only the helper, and each is held to its
    // share of memory): the death is counted apart, and charged nothing up
    // to kWaitingDeathsAmong of them. Past those, it is a suspect as the
    // files that ran their own work here.
    const auto charged = [](const Mark& mark) { return !mark.waiting || mark.freeAmong >= kWaitingDeathsAmong; };
    qint64 most = 0;
    for (const Stale& stale : reading)
      if (charged(stale.mark)) most = std::max(most, stale.mark.suspicion);
    for (const Stale& stale : reading) {
      Mark mark = stale.mark;
      if (charged(mark))
        mark.suspicion = std::min<qint64>(most + 1, kAlone);
      else
        ++mark.freeAmong;
      mark.waiting = false;
      setJob(stale.id, mark, 1);
    }
  }
  // A job at its last attempt would otherwise wait in the queue for ever,
  // never claimed and never failed: the file was neither read nor set aside.
  // Its own error is kept when it has one, also when the death came on its
  // last attempt: a damaged file that failed twice by itself is damaged, not
  // a file the program stopped on three times (as the deep read keeps it).
  const int failed = m_connection.execute(
      "UPDATE index_job SET state = 'failed', last_error = coalesce(last_error, ?),"
      " updated_at = ? WHERE pass = 'A' AND state IN ('running', 'queued') AND attempts >= ?",
      QString::fromUtf8(kStoppedWhileReading), now, kAttemptLimit);
  const int requeued = m_connection.execute(
      "UPDATE index_job SET state = 'queued', updated_at = ?, not_before = ? WHERE pass = 'A' AND state = 'running'",
      now, now);
  transaction.commit();
  return setAside + failed + requeued;
}

void JobQueue::markWaitingApart(qint64 jobId, bool waiting) {
  sqlite::CachedStatement mark = m_connection.prepareCached(
      "UPDATE index_job SET progress_mark = nullif(-(CASE WHEN ?1 THEN (-ifnull(progress_mark, 0)) | ?2"
      " ELSE (-ifnull(progress_mark, 0)) & ~?2 END), 0) WHERE id = ?3 AND state = 'running' AND pass = 'A'");
  mark->bindAll(qint64(waiting ? 1 : 0), kWaitingBit, jobId);
  mark->execute();
}

void JobQueue::markAdvanced(qint64 jobId) {
  sqlite::CachedStatement mark = m_connection.prepareCached(
      "UPDATE index_job SET progress_mark = -((-ifnull(progress_mark, 0)) | ?1)"
      " WHERE id = ?2 AND state = 'running' AND pass = 'A'");
  mark->bindAll(kAdvancedBit, jobId);
  mark->execute();
}

void JobQueue::markHeldBack(qint64 jobId, bool held) {
  sqlite::CachedStatement mark = m_connection.prepareCached(
      "UPDATE index_job SET progress_mark = nullif(-(((-ifnull(progress_mark, 0)) & ~(?1 | ?2)) | ?3), 0)"
      " WHERE id = ?4 AND state = 'running' AND pass = 'A'");
  mark->bindAll(kWaitingBit, kHeldBit, held ? kHeldBit : qint64(0), jobId);
  mark->execute();
}

QMap<QString, qint64> JobQueue::counts() {
  QMap<QString, qint64> out;
  sqlite::Statement statement = passAJobs(QStringLiteral("j.state, count(*) c"), QString(), {},
                                          QStringLiteral(" GROUP BY j.state"), Files::ofTheLibrary);
  while (statement.step()) out.insert(statement.row().text("state"), statement.row().integer("c"));
  return out;
}

JobQueue::Tally JobQueue::tally() {
  const SqlFragment scope = scopeFragment();
  const QString sums = QStringLiteral(
      "ifnull(sum(j.state = 'done'), 0) done, ifnull(sum(j.state = 'failed'), 0) failed,"
      " ifnull(sum(j.state = 'queued' AND j.attempts > 0), 0) retrying FROM index_job j");
  // Asked after every file of a run. A whole queue's figures are those of
  // every job less those of the few files that are not the library's: a join
  // with the files would look up every job's file, and take twice as long.
  const QString sql =
      scope.isEmpty()
          ? QStringLiteral("SELECT every.done - other.done, every.failed - other.failed,"
                           " every.retrying - other.retrying FROM (SELECT ") +
                sums + QStringLiteral(" WHERE j.pass = 'A') every, (SELECT ") + sums +
                QStringLiteral(" WHERE j.pass = 'A' AND j.file_id IN (SELECT id FROM file WHERE present = 0 UNION ALL"
                               " SELECT id FROM file WHERE present = 1 AND primary_file_id IS NOT NULL)) other")
          : QStringLiteral("SELECT ") + sums + QStringLiteral(" JOIN file fi ON fi.id = j.file_id WHERE j.pass = 'A' AND ") +
                QLatin1String(kOfTheLibrary) + scope.andClause();
  sqlite::CachedStatement statement = m_connection.prepareCached(sql.toStdString());
  statement->bindValues(scope.arguments, 1);
  Tally tally;
  if (statement->step()) {
    const sqlite::Row row = statement->row();
    tally = Tally{row.integer(0), row.integer(1), row.integer(2)};
  }
  return tally;
}

qint64 JobQueue::claimableNow() {
  sqlite::Statement statement =
      passAJobs(QStringLiteral("count(*)"), QStringLiteral("j.state = 'queued' AND j.attempts < ? AND j.not_before <= ?"),
                {qint64(kAttemptLimit), m_clock()});
  return statement.step() ? statement.row().integer(0) : 0;
}

qint64 JobQueue::retrying() {
  sqlite::Statement statement = passAJobs(QStringLiteral("count(*)"), QStringLiteral("j.state = 'queued' AND j.attempts > 0"),
                                          {}, QString(), Files::ofTheLibrary);
  return statement.step() ? statement.row().integer(0) : 0;
}

std::optional<qint64> JobQueue::nextRetryAt() {
  sqlite::Statement statement =
      passAJobs(QStringLiteral("min(j.not_before)"), QStringLiteral("j.state = 'queued' AND j.attempts < ? AND j.not_before > ?"),
                {qint64(kAttemptLimit), m_clock()});
  if (!statement.step() || statement.row().isNull(0)) return std::nullopt;
  return statement.row().integer(0);
}

void JobQueue::noteError(qint64 fileId, IndexPass pass, const QString& text) {
  m_connection.execute("UPDATE index_job SET last_error = ?, updated_at = ? WHERE file_id = ? AND pass = ?", text,
                       m_clock(), fileId, codeOf(pass));
}

void JobQueue::noteAttempt(qint64 fileId, qint64 progressMark) {
  m_connection.execute(
      "INSERT INTO index_job (file_id, pass, priority, state, attempts, updated_at, progress_mark)"
      " VALUES (?, 'B', 100, 'running', 1, ?, ?)"
      " ON CONFLICT (file_id, pass) DO UPDATE SET attempts = attempts + 1, state = 'running',"
      " updated_at = excluded.updated_at, progress_mark = excluded.progress_mark",
      fileId, m_clock(), progressMark);
}

void JobQueue::clearAttempts(qint64 fileId) {
  m_connection.execute(
      "UPDATE index_job SET attempts = 0, state = 'done', last_error = NULL, updated_at = ? WHERE file_id = ? AND pass = 'B'",
      m_clock(), fileId);
}

void JobQueue::settleDeepRead() {
  sqlite::Transaction transaction(m_connection, sqlite::Transaction::Kind::Immediate);
  const qint64 now = m_clock();
  // Through the jobs by state: a run starts with this on the window's thread,
  // and it must cost the running jobs, not every job of the library.
  const qint64 reading = m_connection.queryInteger(
      "SELECT count(*) FROM index_job INDEXED BY index_job_next WHERE state = 'running' AND pass = 'B'");
  settleDeepReadWhere("", {}, now, reading);
  transaction.commit();
}

void JobQueue::settleDeepRead(qint64 fileId) {
  settleDeepReadWhere(" AND file_id = ?", {fileId}, m_clock(), 0);
}

void JobQueue::settleDeepReadWhere(const char* which, const std::vector<sqlite::Value>& arguments, qint64 now,
                                   qint64 reading) {
  // One file's are kept prepared: the deep read settles each file's job as
  // its reading ends.
  const bool keep = *which != '\0';
  const auto run = [&](const std::string& sql, std::vector<sqlite::Value> values) {
    sqlite::CachedStatement statement =
        keep ? m_connection.prepareCached(sql + which) : sqlite::CachedStatement(m_connection.prepare(sql + which));
    statement->bindValues(values, 1);
    statement->bindValues(arguments, static_cast<int>(values.size()) + 1);
    statement->execute();
  };
  // An attempt that advanced the file's deep-read pages is given back.
  run("UPDATE index_job SET attempts = max(attempts - 1, 0), progress_mark = NULL, updated_at = ?"
      " WHERE pass = 'B' AND state = 'running' AND progress_mark >= 0"
      " AND progress_mark < (SELECT ifnull(f.deep_pages, 0) FROM file f WHERE f.id = index_job.file_id)",
      {now});
  // The program died while these files were being read and none of them
  // moved: they are the suspects of the death. The one file being read is
  // charged, and read alone next (a group of its own). When several were
  // being read it is not known which one the program died over: each gets
  // its attempt back, and they are read again in two groups, each with no
  // other file in flight, so that the next death narrows them down.
  if (reading > 0) {
    QList<qint64> suspects;
    {
      sqlite::Statement running = m_connection.prepare(
          "SELECT id FROM index_job WHERE pass = 'B' AND state = 'running' AND progress_mark >= 0"
          " ORDER BY updated_at, id");
      while (running.step()) suspects << running.row().integer(0);
    }
    const QList<qint64> groups = NewGroups(m_connection).halves(suspects.size());
    for (qsizetype i = 0; i < suspects.size(); ++i)
      m_connection.execute(
          "UPDATE index_job SET attempts = max(attempts - ?, 0), progress_mark = ? WHERE id = ?",
          reading > 1 ? 1 : 0, -groups[i], suspects[i]);
  }
  // A job that fails here without an error of its own was never told one:
  // the program itself stopped while reading the file.
  const QString stopped = QString::fromUtf8(kStoppedWhileReading);
  run("UPDATE index_job SET state = CASE WHEN attempts >= ?1 THEN 'failed' ELSE 'queued' END,"
      " last_error = CASE WHEN attempts >= ?1 THEN coalesce(last_error, ?3) ELSE last_error END, updated_at = ?2"
      " WHERE pass = 'B' AND state = 'running'",
      {qint64(kAttemptLimit), now, stopped});
  run("UPDATE index_job SET state = 'failed', last_error = coalesce(last_error, ?), updated_at = ?"
      " WHERE pass = 'B' AND attempts >= ? AND state <> 'failed' AND file_id IN"
      " (SELECT f.id FROM file f WHERE f.index_status = 'passA' AND f.deep_pages < f.page_count)",
      {stopped, now, qint64(kAttemptLimit)});
}

QMap<qint64, qint64> JobQueue::deepReadGroups() {
  QMap<qint64, qint64> groups;
  sqlite::Statement statement = m_connection.prepare(
      "SELECT file_id, (-progress_mark) & " CARTOLAN_GROUP_MASK " FROM index_job"
      " WHERE pass = 'B' AND state = 'queued' AND progress_mark < 0");
  while (statement.step()) groups.insert(statement.row().integer(0), statement.row().integer(1));
  return groups;
}

qint64 JobQueue::settledCount() {
  return m_connection.queryInteger(
      "SELECT count(*) FROM index_job WHERE pass = 'C' AND state = 'done' AND last_error IS NOT NULL");
}

}  // namespace cartolan
