// What a question is aimed at before it runs: the categories and tags that
// narrow the search of the user's own files (ScopeChoice), whether it looks
// by keyword or by meaning (SearchMode), and the sentence shown where the
// chosen sources leave the user's files out.
#pragma once

#include <QString>
#include <vector>

#include "data/scope_filter.h"

namespace cartolan {

namespace sqlite {
class Connection;
}

enum class SearchMode { keyword, meaning };

// Shown wherever categories and tags cannot apply, because the sources leave
// the user's own files out.
inline const QString kScopeIsLocalOnly = QStringLiteral(
    "Categories and tags are your own, on this computer. Vantorel does not have them, so they do not narrow a "
    "search of its library.");

// The chosen categories and tags, each list in the order chosen. Immutable:
// every change gives a new choice. The empty choice is where every screen
// that holds one starts. Two filters are the same when ScopeFilter::sameChoice
// says so (kind and id); labels are never compared.
class ScopeChoice {
 public:
  ScopeChoice() = default;
  ScopeChoice(std::vector<Scope> categories, std::vector<Scope> tags);

  // The given category filter and the given tag filter, each when there is one.
  static ScopeChoice of(Scope category = nullptr, Scope tag = nullptr);

  const std::vector<Scope>& categories() const { return m_categories; }
  const std::vector<Scope>& tags() const { return m_tags; }
  bool isEmpty() const { return m_categories.empty() && m_tags.empty(); }
  int length() const { return int(m_categories.size() + m_tags.size()); }
  // The categories, then the tags.
  std::vector<Scope> all() const;

  // A file qualifies when it belongs to at least one chosen category and
  // carries at least one chosen tag; an empty list imposes nothing. Null for
  // the empty choice.
  Scope filter() const;

  // The list of the filter's kind (tags for a tag, categories otherwise)
  // without every entry that is the same filter, when it holds one; else with
  // the filter appended. The other list is kept.
  ScopeChoice toggled(const Scope& filter) const;
  // No tags for ScopeKind::tag, no categories otherwise.
  ScopeChoice cleared(ScopeKind kind) const;
  // Some chosen filter is the same as `filter`.
  bool holds(const ScopeFilter& filter) const;

  // The same filters, kind and id, in the same order.
  bool operator==(const ScopeChoice& other) const;

 private:
  std::vector<Scope> m_categories;
  std::vector<Scope> m_tags;
};

// True when the library has at least one category or tag: only then do the
// screens offer the Filter button.
bool hasScopes(sqlite::Connection& connection);

}  // namespace cartolan
