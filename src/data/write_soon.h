// Small writes of the window's connection (a setting, a reading position)
// that never wait for a worker's write. A worker beside the window holds the
// library's write lock for the length of a transaction; the window's
// connection, waiting for it, would hold the click that wrote. Such a write
// is made at once when the lock is free, else beside the window as soon as
// it is free, in the workers' turn; what the window reads meanwhile is its
// writer's business (SettingsRepository keeps the value it waits to write).
#pragma once

#include <QString>
#include <functional>

namespace cartolan {

namespace sqlite {
class Connection;
}

// One small write: a statement, or a transaction of its own. It must own
// everything it uses: it may run on another thread, on a connection of its
// own to the same library.
using SmallWrite = std::function<void(sqlite::Connection&)>;

// Makes `write` on the library of `connection` now when no other connection
// holds its write lock, else beside the window once the lock is free. Writes
// that wait land in the order they were asked, and a later write waits
// behind them. True when it was written now. On an in-memory library, or
// any connection but the window's, it is made now, waiting as the
// connection waits. Failures of a write made now pass on; one made beside
// is given up with a line in the program's log.
bool writeSoon(sqlite::Connection& connection, SmallWrite write);

// Makes the writes of the library of `connection` that still wait, on
// `connection`, waiting for the lock: before the library closes. A write
// being made beside is let finish first. Nothing is thrown.
void landWaitingWrites(sqlite::Connection& connection) noexcept;

// Whether writes of the library at `path` wait to be made.
bool writesWaiting(const QString& path);

}  // namespace cartolan
