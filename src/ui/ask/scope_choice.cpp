/*
 * Keeps the chosen filters in two lists, one for each kind, and answers a change with a new value
 * built from copies. Lists given from outside pass through the two-list constructor, which drops
 * nulls, so the other methods dereference entries without testing them. Membership is decided by
 * sameChoice(), so two separate filter objects can count as the same choice.
 */
#include "ui/ask/scope_choice.h"

#include <algorithm>

#include "data/sqlite/connection.h"

namespace cartolan {

namespace {

bool sameLists(const std::vector<Scope>& a, const std::vector<Scope>& b) {
  // Lists of different length compare unequal. If either entry is null the pointers themselves are
  // compared, so null equals only null.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Scope& x, const Scope& y) { return x && y ? x->sameChoice(*y) : x == y; });
}

}  // namespace

ScopeChoice::ScopeChoice(std::vector<Scope> categories, std::vector<Scope> tags)
    : m_categories(std::move(categories)), m_tags(std::move(tags)) {
  // A missing filter stands for nothing chosen.
  std::erase(m_categories, nullptr);
  std::erase(m_tags, nullptr);
}

ScopeChoice ScopeChoice::of(Scope category, Scope tag) {
  std::vector<Scope> categories;
  std::vector<Scope> tags;
  if (category) categories.push_back(std::move(category));
  if (tag) tags.push_back(std::move(tag));
  return ScopeChoice(std::move(categories), std::move(tags));
}

std::vector<Scope> ScopeChoice::all() const {
  std::vector<Scope> out = m_categories;
  out.insert(out.end(), m_tags.begin(), m_tags.end());
  return out;
}

Scope ScopeChoice::filter() const {
  if (isEmpty()) return nullptr;
  // Categories A and B with tag T give (A or B) and T.
  return ScopeFilter::every({ScopeFilter::any(m_categories), ScopeFilter::any(m_tags)});
}

ScopeChoice ScopeChoice::toggled(const Scope& filter) const {
  if (!filter) return *this;
  const bool isTag = filter->kind() == ScopeKind::tag;
  std::vector<Scope> list = isTag ? m_tags : m_categories;
  const auto same = [&](const Scope& entry) { return entry->sameChoice(*filter); };
  // Duplicates are not dropped on construction, so all matches are erased together: toggling A in
  // [A, B, A] gives [B]. Toggling A once more gives [B, A], at the end and not in its old place.
  if (std::any_of(list.begin(), list.end(), same)) std::erase_if(list, same);
  else list.push_back(filter);
  return isTag ? ScopeChoice(m_categories, std::move(list)) : ScopeChoice(std::move(list), m_tags);
}

ScopeChoice ScopeChoice::cleared(ScopeKind kind) const {
  return kind == ScopeKind::tag ? ScopeChoice(m_categories, {}) : ScopeChoice({}, m_tags);
}

bool ScopeChoice::holds(const ScopeFilter& filter) const {
  const auto same = [&](const Scope& entry) { return entry->sameChoice(filter); };
  return std::any_of(m_categories.begin(), m_categories.end(), same) ||
         std::any_of(m_tags.begin(), m_tags.end(), same);
}

bool ScopeChoice::operator==(const ScopeChoice& other) const {
  return sameLists(m_categories, other.m_categories) && sameLists(m_tags, other.m_tags);
}

bool hasScopes(sqlite::Connection& connection) {
  return connection.queryInteger("SELECT count(*) c FROM category") +
             connection.queryInteger("SELECT count(*) c FROM tag") >
         0;
}

}  // namespace cartolan
