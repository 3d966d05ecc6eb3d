/*
 * Turns a set of place names into sorted, comma-joined text for the settings and back again. A
 * QSet has no fixed iteration order, so both the stored text and the hash go through names(),
 * which sorts.
 */
#include "search/search_scope.h"

#include <QHashFunctions>
#include <algorithm>

#include "data/settings_repository.h"

namespace cartolan {

SearchScope::SearchScope() : m_names{kLocal} {}

SearchScope::SearchScope(QSet<QString> names) : m_names(std::move(names)) {}

SearchScope SearchScope::parse(const std::optional<QString>& stored) {
  if (!stored) return SearchScope();
  QSet<QString> names;
  // The set folds repeated names: "local,,local" leaves one.
  for (const QString& name : stored->split(QLatin1Char(','), Qt::SkipEmptyParts)) names.insert(name);
  // Text made of commas alone, such as ",,", ends here.
  if (names.isEmpty()) return SearchScope();
  return SearchScope(std::move(names));
}

QStringList SearchScope::names() const {
  QStringList sorted(m_names.cbegin(), m_names.cend());
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

QString SearchScope::serialise() const { return names().join(QLatin1Char(',')); }

SearchScope SearchScope::stored(const SettingsRepository& settings) { return parse(settings.text(kSettingsKey)); }

void SearchScope::store(SettingsRepository& settings) const { settings.setText(kSettingsKey, serialise()); }

size_t qHash(const SearchScope& scope, size_t seed) noexcept {
  const QStringList sorted = scope.names();
  return qHashRange(sorted.cbegin(), sorted.cend(), seed);
}

}  // namespace cartolan
