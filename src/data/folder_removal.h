// The removal of granted folders beside the window's thread. A folder leaves
// the user's view at once (FileRepository::markForRemoval); its files, their
// passages and search rows then go in short transactions on a connection of
// their own, so that the window's connection takes its turn between two of
// them however big the folder is.
#pragma once

#include <QCoroTask>

namespace cartolan {

namespace sqlite {
class Connection;
}

// Removes what is left of every folder marked for removal in the library of
// `connection`: slice after slice (FileRepository::removeSlice) on a
// connection of its own on the long-work pool, each slice in the turn of the
// writes beside the window, with a pause between two in which a write of the
// window's connection that waits takes the lock. Ends early once the writes
// beside the window are cut (a close): the rest stays marked, out of view,
// and the next start finishes it. An in-memory library is served on
// `connection` itself. Completes with true when nothing is left to remove;
// never throws.
QCoro::Task<bool> finishRemovalsBeside(sqlite::Connection& connection);

}  // namespace cartolan
