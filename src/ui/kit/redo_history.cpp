/*
 * Mirrors the navigator through its observer callbacks: pops add to m_parked, pushes and
 * replacements can empty it, and forward() opens the newest entry again. m_top follows the route
 * on top, and forward() acts only while it equals that entry's `below`.
 */
#include "ui/kit/redo_history.h"

#include <algorithm>

#include "ui/kit/app_scope.h"

namespace cartolan {

RedoHistory::~RedoHistory() { attach(nullptr); }

void RedoHistory::attach(Navigator* navigator) {
  // Only while this is still the observer, so that one set later by someone else stays.
  if (m_navigator && m_navigator->observer() == this) m_navigator->setObserver(nullptr);
  m_navigator = navigator;
  m_top = navigator ? navigator->top() : RouteHandle{};
  if (navigator) navigator->setObserver(this);
}

void RedoHistory::didPush(const RouteHandle& route) {
  m_top = route;
  if (!m_forwarding && route->kind == RouteKind::page) m_parked.clear();
}

void RedoHistory::didPop(const RouteHandle& route, const RouteHandle& nowOnTop) {
  m_top = nowOnTop;
  const bool parkable = route->kind == RouteKind::page && route->standard && !route->givesResult &&
                        route->settings.name != QLatin1String(kOneShotName);
  if (!parkable) return;
  if (int(m_parked.size()) >= kMaxParked) m_parked.erase(m_parked.begin());
  m_parked.push_back({route, nowOnTop});
}

void RedoHistory::didRemove(const RouteHandle& route, const RouteHandle& below) {
  if (m_top == route) m_top = below;
  // forward() would need the removed route on top, so entries popped to it go.
  std::erase_if(m_parked, [&](const Parked& parked) { return parked.below == route; });
}

void RedoHistory::didReplace(const RouteHandle& oldRoute, const RouteHandle& newRoute) {
  if (m_top == oldRoute) m_top = newRoute;
  m_parked.clear();
}

bool RedoHistory::forward() {
  if (!m_navigator || m_parked.empty() || !m_top || m_parked.back().below != m_top) return false;
  const Parked newest = m_parked.back();
  m_parked.pop_back();
  Route again = Route::page(newest.page->settings.name, newest.page->builder);
  again.settings.arguments = newest.page->settings.arguments;
  // Keeps didPush() from clearing the older entries.
  m_forwarding = true;
  try {
    m_navigator->open(std::move(again));
  } catch (...) {
    m_forwarding = false;
    throw;
  }
  m_forwarding = false;
  const RouteHandle pushed = m_navigator->top();
  // The page returns as a new route. With C popped to B, then B to A, opening B again as B2 turns
  // {C, B} into {C, B2}, so the next call can open C.
  for (Parked& parked : m_parked) {
    if (parked.below == newest.page) parked.below = pushed;
  }
  return true;
}

// The first value is only recorded.
void ForgetsForwardOnChange::watch(const QVariant& value) {
  const bool changed = m_value && *m_value != value;
  m_value = value;
  if (!changed || !m_context) return;
  if (RedoHistory* history = RedoScope::maybeOf(m_context)) history->clear();
}

}  // namespace cartolan
