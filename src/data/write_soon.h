// Small writes of the window's connection (a setting, a reading position)
// that never wait for a worker's write. A worker beside the window holds the
// library's write lock for the length of a transaction; the window's
// connection, waiting for it, would hold the click that wrote. Such a write
// is made at once when the lock is free, else beside the window as soon as
// it is free, in the workers' turn; what the window reads meanwhile is its
// writer's business (SettingsRepository keeps the value it waits to write).
//
// Also the actions of the user written beside the window (write_beside.h,
// writeBesideOrAtClose): the library's close makes what a close kept from
// being made beside, in the order the writes were asked.
//
// Invariant kept here: every write asked is made once, in the order asked
// with the writes after it, or its asker is told that it was not (GivenUp,
// or the failure passed on).
#pragma once

#include <QString>
#include <functional>
#include <memory>

namespace cartolan {

namespace sqlite {
class Connection;
}

// One small write: a statement, or a transaction of its own. It must own
// everything it uses: it may run on another thread, on a connection of its
// own to the same library.
using SmallWrite = std::function<void(sqlite::Connection&)>;

// Told why a write that waited could not be stored (StoreFailures::reasonOf),
// on the thread that gave it up: undoes what its asker shows meanwhile and
// tells the user. It must own everything it uses.
using GivenUp = std::function<void(const QString& reason)>;

// Makes `write` on the library of `connection` now when no other connection
// holds its write lock, else beside the window once the lock is free. Writes
// that wait land in the order they were asked, and a later write waits
// behind them. True when it was written now. On an in-memory library, or
// any connection but the window's, it is made now, waiting as the
// connection waits. Failures of a write made now pass on; one made beside
// fails for good on anything but a lock held (which it waits out): it is
// given up with a line in the program's log and `givenUp`, and the writes
// after it go on.
bool writeSoon(sqlite::Connection& connection, SmallWrite write, GivenUp givenUp = {});

// Makes the writes of the library of `connection` that still wait, on
// `connection`, waiting for the lock: before the library closes. A write
// being made beside is let finish first, and so is an action that is being
// made beside; one whose making beside has not begun, or which the close's
// cut ended, is made here too, all in the order they were asked. Nothing is
// thrown.
void landWaitingWrites(sqlite::Connection& connection) noexcept;

// Whether writes of the library at `path` wait to be made.
bool writesWaiting(const QString& path);

// An action of the user written beside the window, known to the library's
// close from the moment it is asked (askAction) until it is made.
struct AskedAction;

// Asks `write` as an action on the library at `path`.
std::shared_ptr<AskedAction> askAction(const QString& path, SmallWrite write);

// Makes `action` on a worker connection of its own, in the workers' write
// turn (any thread but the window's). When the library's close took it
// first, or its writes beside were cut before or while it was made (the
// cut rolls it back whole), the close makes it and WritesCut is thrown;
// other failures pass on, and it is not made.
void makeActionBeside(const std::shared_ptr<AskedAction>& action);

}  // namespace cartolan
