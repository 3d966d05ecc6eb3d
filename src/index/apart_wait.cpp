/*
 * Keeps the waits in plain globals, in total and by owner, and tells the listeners once the counts
 * have changed. Nothing here locks, so all of it must stay on one thread.
 */
#include "index/apart_wait.h"

#include <QHash>

namespace cartolan {

namespace {

int g_waits = 0;
qint64 g_owner = 0;

QHash<qint64, int>& waitsByOwner() {
  static QHash<qint64, int> all;
  return all;
}

std::list<ApartWait::Listener>& listeners() {
  static std::list<ApartWait::Listener> all;
  return all;
}

}  // namespace

ApartWait::ApartWait(qint64 owner) : m_owner(owner) {
  ++g_waits;
  if (m_owner != 0) ++waitsByOwner()[m_owner];
  tell(m_owner, true);
}

ApartWait::~ApartWait() {
  --g_waits;
  if (m_owner != 0) {
    auto at = waitsByOwner().find(m_owner);
    // An owner's entry goes with its last wait: two waits on file 7 count 2, then 1, then leave no
    // entry.
    if (at != waitsByOwner().end() && --*at <= 0) waitsByOwner().erase(at);
  }
  tell(m_owner, false);
}

int ApartWait::count() { return g_waits; }

int ApartWait::countOf(qint64 owner) { return owner == 0 ? 0 : waitsByOwner().value(owner, 0); }

qint64 ApartWait::currentOwner() { return g_owner; }

// Owners nest: the one before is put back at the end, so these objects must end in reverse order.
ApartWait::Owning::Owning(qint64 owner) : m_before(g_owner) { g_owner = owner; }

ApartWait::Owning::~Owning() { g_owner = m_before; }

void ApartWait::tell(qint64 owner, bool waiting) {
  // A copy: a listener may come or go while it is told.
  const std::list<Listener> told = listeners();
  for (const Listener& listener : told) {
    try {
      if (listener) listener(owner, waiting);
    } catch (...) {
      // A wait never fails for a listener's sake.
    }
  }
}

// List iterators survive other insertions and removals, so m_at still finds its own entry.
ApartWait::Listening::Listening(Listener listener)
    : m_at(listeners().insert(listeners().end(), std::move(listener))) {}

ApartWait::Listening::~Listening() { listeners().erase(m_at); }

}  // namespace cartolan
