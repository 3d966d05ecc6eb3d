#include "index/apart_wait.h"

namespace cartolan {

namespace {

int g_waits = 0;

std::list<ApartWait::Listener>& listeners() {
  static std::list<ApartWait::Listener> all;
  return all;
}

}  // namespace

ApartWait::ApartWait() {
  if (g_waits++ == 0) tell(true);
}

ApartWait::~ApartWait() {
  if (--g_waits == 0) tell(false);
}

int ApartWait::count() { return g_waits; }

void ApartWait::tell(bool waiting) {
  // A copy: a listener may come or go while it is told.
  const std::list<Listener> told = listeners();
  for (const Listener& listener : told) {
    try {
      if (listener) listener(waiting);
    } catch (...) {
      // A wait never fails for a listener's sake.
    }
  }
}

ApartWait::Listening::Listening(Listener listener)
    : m_at(listeners().insert(listeners().end(), std::move(listener))) {}

ApartWait::Listening::~Listening() { listeners().erase(m_at); }

}  // namespace cartolan
