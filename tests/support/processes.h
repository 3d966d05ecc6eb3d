// What /proc tells of processes: every one, whether one still runs, and the
// children of one by name. Linux only, as the tests that ask are.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include <unistd.h>

namespace cartolan::test {

struct ProcessStat {
  qint64 pid = 0;
  QString name;
  char state = '?';
  qint64 parent = 0;
  QByteArray started;  // its start time since boot: tells a reused pid apart
};

// The status line of one process; none when there is no such process.
inline std::optional<ProcessStat> processStat(qint64 pid) {
  QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray line = file.readAll();
  // "pid (name) state parent ...": the name may hold spaces and brackets.
  const qsizetype open = line.indexOf('(');
  const qsizetype close = line.lastIndexOf(')');
  if (open < 0 || close < open || close + 2 >= line.size()) return std::nullopt;
  const QList<QByteArray> rest = line.mid(close + 2).split(' ');
  if (rest.size() < 2) return std::nullopt;
  return ProcessStat{pid, QString::fromUtf8(line.mid(open + 1, close - open - 1)), rest[0].at(0), rest[1].toLongLong(),
                     rest.size() > 19 ? rest[19] : QByteArray()};
}

// Every process there is, ended ones not yet collected included.
inline QList<ProcessStat> everyProcess() {
  QList<ProcessStat> found;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    bool number = false;
    const qint64 pid = entry.toLongLong(&number);
    if (!number) continue;
    if (std::optional<ProcessStat> stat = processStat(pid)) found << std::move(*stat);
  }
  return found;
}

// Whether the process runs: it exists and has not ended (a zombie has ended,
// whether or not anyone has collected it yet).
inline bool processRuns(qint64 pid) {
  const std::optional<ProcessStat> stat = processStat(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

// Every process below `root` (children, theirs, and so on), as /proc tells
// it now; ended ones left out.
inline QList<ProcessStat> descendantsOf(qint64 root) {
  const QList<ProcessStat> all = everyProcess();
  QList<ProcessStat> found;
  QList<qint64> todo{root};
  while (!todo.isEmpty()) {
    const qint64 pid = todo.takeLast();
    for (const ProcessStat& process : all)
      if (process.parent == pid && process.state != 'Z' && process.state != 'X') {
        found << process;
        todo << process.pid;
      }
  }
  return found;
}

// Whether the process seen as `process` still runs (not another one that
// has since taken its pid).
inline bool stillRuns(const ProcessStat& process) {
  const std::optional<ProcessStat> now = processStat(process.pid);
  return now && now->started == process.started && now->state != 'Z' && now->state != 'X';
}

// Every running child of `parent`, whatever its program.
inline QList<qint64> childrenOf(qint64 parent) {
  QList<qint64> found;
  for (const ProcessStat& stat : everyProcess())
    if (stat.parent == parent && stat.state != 'Z' && stat.state != 'X') found << stat.pid;
  return found;
}

// The running children of `parent` whose program is `name` (as the system
// shortens it: at most 15 characters).
inline QList<qint64> childrenNamed(qint64 parent, const QString& name) {
  QList<qint64> found;
  for (const qint64 pid : childrenOf(parent)) {
    const std::optional<ProcessStat> stat = processStat(pid);
    if (stat && stat->name == name.left(15)) found << pid;
  }
  return found;
}

// Every running process whose environment holds `entry` ("NAME=value"), of
// those whose environment this process may read (its user's own): what a
// program started, and all they started in turn, when it set a variable of
// its own.
inline QList<ProcessStat> processesWithVariable(const QByteArray& entry) {
  QList<ProcessStat> found;
  for (ProcessStat& stat : everyProcess()) {
    if (stat.state == 'Z' || stat.state == 'X') continue;
    QFile file(QStringLiteral("/proc/%1/environ").arg(stat.pid));
    if (!file.open(QIODevice::ReadOnly)) continue;
    if (file.readAll().split('\0').contains(entry)) found << std::move(stat);
  }
  return found;
}

// The CPU time every thread of this process has used so far, in seconds
// (user and system); -1 when /proc cannot tell. A thread that spins on after
// its work was given up shows as this growing while the process waits.
inline double cpuSecondsOfThisProcess() {
  QFile file(QStringLiteral("/proc/self/stat"));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = file.readAll();
  const qsizetype close = line.lastIndexOf(')');
  if (close < 0) return -1;
  // After the name: state (field 3) ... utime (14), stime (15).
  const QList<QByteArray> rest = line.mid(close + 2).split(' ');
  if (rest.size() < 13) return -1;
  const double ticks = double(sysconf(_SC_CLK_TCK));
  return (rest[11].toLongLong() + rest[12].toLongLong()) / ticks;
}

}  // namespace cartolan::test
