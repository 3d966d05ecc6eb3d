/*
 * Builds SQL restrictions on files, either from a folder path or by joining existing filters.
 * Nothing is queried here: each filter holds a closure that writes its text and arguments once a
 * query passes its table alias. A combination calls its members' closures in turn, so combinations
 * can nest.
 */
#include "data/scope_filter.h"

#include <QStringList>

namespace cartolan {

namespace {

Scope combine(const std::vector<Scope>& filters, const QString& labelSeparator, const QString& sqlOperator) {
  std::vector<Scope> present;
  for (const Scope& f : filters)
    if (f) present.push_back(f);
  if (present.empty()) return nullptr;
  // The filter itself is handed back, not a wrapper, so its id survives and sameChoice still
  // matches it.
  if (present.size() == 1) return present.front();
  QStringList labels;
  for (const Scope& f : present) labels << f->label();
  // Captured by value because the closure outlives this call; the copied pointers keep the member
  // filters alive.
  auto builder = [present, sqlOperator](const QString& alias) {
    QStringList texts;
    SqlFragment out;
    for (const Scope& f : present) {
      SqlFragment part = f->forAlias(alias);
      texts << part.text;
      // Appended in the same order as the texts, since each "?" is bound by position.
      out.arguments.insert(out.arguments.end(), part.arguments.begin(), part.arguments.end());
    }
    // Without the parentheses, "x AND a OR b" would read as "(x AND a) OR b".
    out.text = QStringLiteral("(") + texts.join(sqlOperator) + QStringLiteral(")");
    return out;
  };
  return std::make_shared<const ScopeFilter>(labels.join(labelSeparator), builder, present.front()->kind());
}

}  // namespace

Scope ScopeFilter::every(const std::vector<Scope>& filters) {
  return combine(filters, QStringLiteral(" · "), QStringLiteral(" AND "));
}

Scope ScopeFilter::any(const std::vector<Scope>& filters) {
  return combine(filters, QStringLiteral(", "), QStringLiteral(" OR "));
}

SqlFragment folderRangeFragment(const QString& alias, const QString& folder) {
  const QString column = alias + QStringLiteral(".dir_path");
  // For "Tax" the bounds are "Tax/" and "Tax0": "Tax/2019" lies between, "Tax-old" sorts before
  // and "Taxes" after.
  return SqlFragment{QStringLiteral("(%1 = ? OR (%1 > ? AND %1 < ?))").arg(column),
                     {folder, folder + QLatin1Char('/'), folder + QLatin1Char('0')}};
}

Scope folderScope(const QString& folder) {
  if (folder.isEmpty()) {
    // No caller offers the top of a grant; should one, it restricts nothing
    // (a true test rather than the empty fragment, so that it still combines).
    return std::make_shared<const ScopeFilter>(
        QStringLiteral("the whole library"), [](const QString&) { return SqlFragment{QStringLiteral("1"), {}}; },
        ScopeKind::folder);
  }
  return std::make_shared<const ScopeFilter>(
      folder, [folder](const QString& alias) { return folderRangeFragment(alias, folder); }, ScopeKind::folder);
}

}  // namespace cartolan
