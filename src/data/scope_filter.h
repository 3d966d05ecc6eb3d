// Scope filters: named restrictions on files (one folder, one category, one
// tag, or a combination) that queries splice into their WHERE clause.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "data/sqlite/value.h"

namespace cartolan {

// A boolean SQL expression over the columns of table file under a caller's
// alias, with one "?" per argument in order. It always stands on its own after
// AND (parenthesised or a single comparison); the empty fragment restricts nothing.
struct SqlFragment {
  QString text;
  std::vector<sqlite::Value> arguments;

  bool isEmpty() const { return text.isEmpty(); }
  // " AND <text>" for appending to a WHERE clause; empty for the empty fragment.
  QString andClause() const { return isEmpty() ? QString() : QStringLiteral(" AND ") + text; }
};

enum class ScopeKind { category, tag, folder };

class ScopeFilter;
// Filters are shared and immutable; a missing filter (nullptr) restricts nothing.
using Scope = std::shared_ptr<const ScopeFilter>;

class ScopeFilter {
 public:
  using Builder = std::function<SqlFragment(const QString& alias)>;

  ScopeFilter(QString label, Builder builder, ScopeKind kind, std::optional<qint64> id = std::nullopt)
      : m_label(std::move(label)), m_builder(std::move(builder)), m_kind(kind), m_id(id) {}

  // What the interface shows for the filter.
  const QString& label() const { return m_label; }
  ScopeKind kind() const { return m_kind; }
  // The category's or tag's id; none for folders and combinations.
  std::optional<qint64> id() const { return m_id; }
  // The fragment for a table alias such as "f", "fi" or "file" (a constant of
  // the calling query, never outside input).
  SqlFragment forAlias(const QString& alias) const { return m_builder(alias); }
  // Two filters stand for the same choice when kind and id are equal.
  bool sameChoice(const ScopeFilter& other) const { return m_kind == other.m_kind && m_id == other.m_id; }

  // All of the filters hold. Missing entries are dropped; none left gives
  // nullptr, one left gives that same filter; otherwise the labels are joined
  // with " · " and the fragments with AND, arguments in the same order.
  static Scope every(const std::vector<Scope>& filters);
  // At least one holds: as every, with ", " and OR.
  static Scope any(const std::vector<Scope>& filters);

 private:
  QString m_label;
  Builder m_builder;
  ScopeKind m_kind;
  std::optional<qint64> m_id;
};

// The files in a folder (a path relative to its grant) or anywhere below it:
// "Tax" holds "Tax" and "Tax/2019", never "Taxes" or "Tax_old". The empty
// folder holds every file ("the whole library").
Scope folderScope(const QString& folder);

// The test of folderScope: dir_path equals the folder, or lies in the range
// (folder + "/", folder + "0"), which holds exactly the paths below it ("0"
// follows "/") and lets an index on dir_path serve it. Arguments: folder,
// folder + "/", folder + "0".
SqlFragment folderRangeFragment(const QString& alias, const QString& folder);

}  // namespace cartolan
